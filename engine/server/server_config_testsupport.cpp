/*
 * Builds the inputs and the expected values of the configuration tests. A TBodyBytes chain spells
 * a plain body, OracleConfigFile deflates and enciphers a body with zlib and OpenSSL instead of
 * the server's own writer, and GoldenContents gives the same configuration as filled-in
 * structures. The fixture's Make sets the file name and password on a configuration, Loaded also
 * reads the file, and TRecordingLog keeps what was reported meanwhile.
 */
#include "engine/server/server_config_testsupport.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_files_testsupport.h"

namespace korvex::testing {

void TRecordingLog::LogEvent(rezezo::TLogEntryType EntryType, rezezo::TLogCategory Category,
                             std::string_view Message) {
    // Entries may come from several threads, so the append is locked; the view is copied because
    // its text need not outlive the call.
    std::lock_guard Guard(Mutex);
    Entries_.push_back({EntryType, Category, std::string(Message)});
}

std::vector<TLoggedEntry> TRecordingLog::Entries() {
    // The copy is made under the lock, so a test can walk it while logging goes on.
    std::lock_guard Guard(Mutex);
    return Entries_;
}

std::vector<std::uint8_t> ServerFixture(const std::string& Name) {
    // The folder is found from this source's own path, so the source tree must be present when the
    // tests run.
    return ReadHexFixture(Name, std::filesystem::path(__FILE__).parent_path() / "testdata");
}

void GoldenContents(rezezo::TConfigContents& C) {
    using namespace rezezo;
    C.AuthorizedAddresses = {"192.168.*", "10.0.0.*"};
    C.BlockedAddresses = {"10.0.0.13"};
    C.DenyLogins = true;
    C.MaxConnections = 7;
    C.ConnectionTimeout = 120;
    C.DeadSessionInterval = 15;
    C.DeadSessionExpiration = 3600;
    C.MaxDeadSessions = 32;
    C.TempDirectory = "/var/tmp/rezezo/";
    auto Admin = std::make_unique<TConfigUser>();
    Admin->Caption = "Skrbnik";
    Admin->Password = "geslo1";
    Admin->Description = "Glavni";
    Admin->Administrator = true;
    Admin->MaxConnections = 10;
    C.Users.Add("Admin", std::move(Admin));
    auto Spela = std::make_unique<TConfigUser>();
    Spela->Password = "x";
    Spela->MaxConnections = 3;
    // The hex escape ends at p, which is no hex digit: the name is the single byte 8A, then
    // "pela", a text outside ASCII.
    C.Users.Add("\x8Apela", std::move(Spela));
    auto Shop = std::make_unique<TConfigDatabase>();
    Shop->Description = "Glavna baza";
    Shop->Directory = "\\srv\\trgovina";
    Shop->Users.Add("*", std::make_unique<TConfigDatabaseUser>());
    auto All = std::make_unique<TConfigDatabaseUser>();
    All->Rights = AllDatabaseRights;
    Shop->Users.Add("\x8Apela", std::move(All));
    C.Databases.Add("Trgovina", std::move(Shop));
    auto Export = std::make_unique<TConfigProcedure>();
    Export->Description = "Dnevni izvoz";
    Export->Users.Add("\x8Apela", std::make_unique<TConfigProcedureUser>());
    C.Procedures.Add("Izvoz", std::move(Export));
    auto Night = std::make_unique<TConfigEvent>();
    TEventSchedule& S = Night->Schedule;
    S.Description = "Varnostna kopija";
    S.RunKind = rtDaily;
    // Dates are day counts and times are fractions of a day: 0.125 is 03:00, and LastRun is the
    // day after the start at that hour. These values are exact in binary, so they survive storage
    // unchanged.
    S.StartDate = 46000.0;
    S.EndDate = 46365.0;
    S.StartTime = 0.125;
    S.EndTime = 0.25;
    S.Interval = 1;
    S.Days = {true, false, false, false, false, false, true};
    S.Months = {true, false, true, false, true, false, true, false, true, false, true, false};
    Night->LastRun = 46001.125;
    C.Events.Add("Nocno", std::move(Night));
}

std::vector<std::uint8_t> OracleConfigFile(std::int64_t Version, const std::vector<std::uint8_t>& Body,
                                           const std::string& Password) {
    // Size goes in as the room available, the worst case for this body, and comes out as the
    // length used; hence the resize below.
    uLongf Size = compressBound(static_cast<uLong>(Body.size()));
    std::vector<std::uint8_t> Packed(Size);
    if (compress2(Packed.data(), &Size, Body.data(), static_cast<uLong>(Body.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    Packed.resize(Size);
    rezezo::TMD5Digest Key;
    rezezo::MD5DigestString(Password, Key);
    std::vector<std::uint8_t> File(8);
    // Low byte first on any host: 42600 is A668 hex and gives 68 A6, then six zeros. The version
    // stays outside the cipher.
    for (int i = 0; i < 8; ++i) File[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(Version) >> (8 * i));
    const std::vector<std::uint8_t> Sealed = OracleBlowfishCBC(Key.data(), 16, Packed);
    File.insert(File.end(), Sealed.begin(), Sealed.end());
    return File;
}

TBodyBytes& TBodyBytes::U8(std::uint8_t Value) {
    Bytes.push_back(Value);
    return *this;
}
// The low half goes first, so U16(0x1234) appends 34 12; U32 and F64 build on this and are
// little-endian too.
TBodyBytes& TBodyBytes::U16(std::uint16_t Value) { return U8(Value & 0xFF).U8(Value >> 8); }
TBodyBytes& TBodyBytes::U32(std::uint32_t Value) { return U16(Value & 0xFFFF).U16(Value >> 16); }
TBodyBytes& TBodyBytes::F64(double Value) {
    std::uint64_t Bits;
    std::memcpy(&Bits, &Value, 8);
    return U32(static_cast<std::uint32_t>(Bits)).U32(static_cast<std::uint32_t>(Bits >> 32));
}
// No limit is applied here, so a text longer than ConfigTextMax can be built as well.
TBodyBytes& TBodyBytes::Text(const std::string& Value) {
    U32(static_cast<std::uint32_t>(Value.size()));
    Bytes.insert(Bytes.end(), Value.begin(), Value.end());
    return *this;
}
TBodyBytes& TBodyBytes::Settings() {
    U32(1).Text("*").U32(0).U8(0);
    for (std::uint16_t Value : {5, 300, 30, 43200, 64}) U16(Value);
    return Text("/tmp/");
}

std::unique_ptr<rezezo::TConfiguration> ConfigurationFixture::Make(const std::string& Password,
                                                                   rezezo::TServerLog* With) {
    auto Config = std::make_unique<rezezo::TConfiguration>(With != nullptr ? With : &Log);
    Config->SetFileName(Scf);
    // An empty Password leaves the one the configuration starts with. It has to be set before
    // Loaded reads the file.
    if (!Password.empty()) Config->SetPassword(Password);
    return Config;
}

std::unique_ptr<rezezo::TConfiguration> ConfigurationFixture::Loaded(const std::string& Password,
                                                                     rezezo::TServerLog* With) {
    auto Config = Make(Password, With);
    Config->LoadFromFile();
    return Config;
}

std::vector<std::string> FilesEndingIn(const std::filesystem::path& Folder, const std::string& Suffix) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        const std::string Name = Entry.path().filename().string();
        // The length test comes first: for a name shorter than Suffix the subtraction would wrap
        // around.
        if (Name.size() >= Suffix.size() && Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            Names.push_back(Name);
    }
    return Names;
}

}  // namespace korvex::testing
