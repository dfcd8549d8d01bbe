/*
 * Exercises the server configuration through real files in a temporary directory and checks its
 * answers, the bytes it writes, the file modes and the log entries. The fixture's Loaded() yields
 * a configuration read from Scf, and a second Loaded() on the same path shows what was really
 * saved. Expected files are sealed by separate oracle helpers, so the loader and saver are not
 * merely checked against each other. The damage table runs each bad file twice: first through the
 * decoder for its exact error code, then through a normal load that must fall back to defaults.
 * Tests share the fixture's Log, so entries add up within one test.
 */
#include "engine/server/configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/text/path_names.h"
#include "engine/server/server_config_codec.h"
#include "engine/server/server_config_format.h"
#include "engine/server/server_config_testsupport.h"
#include "platform/os/os_system.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

namespace fs = std::filesystem;
using korvex::testing::ReadFileBytes;
using korvex::testing::TBodyBytes;
using korvex::testing::WriteFileBytes;

// Compared for equality with the logged message, so a change of wording on either side makes
// LoggedLoadFailure() return false.
constexpr const char* LoadFailed = "Configuration file corrupted or invalid, server starting using default settings";

// Adds to the shared fixture the checks that most load tests end with: the default settings, the
// list of users and the logged load failure.
class ServerConfiguration : public korvex::testing::ConfigurationFixture {
protected:
    // Authorized: the patterns read before a damage, then the default "*".
    static void ExpectDefaults(TConfiguration& Config, const std::vector<std::string>& Authorized = {"*"}) {
        TConfigSettings S;
        Config.GetSettings(S);
        // The list is compared whole and in order. A file whose own "*" was read before the damage
        // therefore gives {"*", "*"}, because the default is added behind what was read.
        EXPECT_EQ(S.AuthorizedAddresses, Authorized);
        EXPECT_TRUE(S.BlockedAddresses.empty());
        EXPECT_FALSE(S.DenyLogins);
        EXPECT_EQ(S.MaxConnections, 5);
        EXPECT_EQ(S.ConnectionTimeout, 300);
        EXPECT_EQ(S.DeadSessionInterval, 30);
        EXPECT_EQ(S.DeadSessionExpiration, 43200);
        EXPECT_EQ(S.MaxDeadSessions, 64);
        EXPECT_EQ(S.TempDirectory, korvex::os::OSTempPath());
        std::string Password, Description;
        std::uint16_t Max = 0;
        bool Admin = false;
        // A failed ASSERT here leaves only this helper. The calling test goes on, but the checks
        // on empty output values below are skipped.
        ASSERT_TRUE(Config.GetUser("Admin", Password, Max, Admin, Description));
        EXPECT_EQ(Password, "TRokvel");
        EXPECT_TRUE(Admin);
        EXPECT_EQ(Max, 100);
        EXPECT_EQ(Description,
                  "Default Administrator - For security reasons please remove after establishing existing users "
                  "and administrators");
    }
    std::vector<std::string> Users(TConfiguration& Config) {
        // The order is the one GetUserNames gives, and callers compare it exactly, so they check
        // sorting as well as membership.
        std::vector<std::string> Names;
        Config.GetUserNames(Names);
        return Names;
    }
    bool LoggedLoadFailure() {
        // Searches the whole log, so once a failure has been logged the answer stays true for the
        // rest of the test. Tests that load several times must also count entries to see a new
        // one.
        for (const auto& Entry : Log.Entries())
            if (Entry.EntryType == leError && Entry.Category == lcConfiguration && Entry.Message == LoadFailed)
                return true;
        return false;
    }
    // A whole file of a plain body at 42600 under the default password.
    static std::vector<std::uint8_t> Sealed(const std::vector<std::uint8_t>& Body) {
        return korvex::testing::OracleConfigFile(42600, Body, korvex::testing::DefaultTestPassword);
    }
};

// ---- Defaults, backup and password ----

TEST_F(ServerConfiguration, MissingFileGivesTheDefaultsAndWritesNothing) {
    auto Config = Loaded();
    ExpectDefaults(*Config);
    EXPECT_EQ(Users(*Config), std::vector<std::string>{"Admin"});
    EXPECT_FALSE(Config->Modified());
    // Nothing was modified, so this save must leave the directory without a file. Defaults reach
    // the disk only with a first real change.
    Config->SaveToFile();
    EXPECT_FALSE(fs::exists(Scf));
    EXPECT_TRUE(Log.Entries().empty());
}

TEST_F(ServerConfiguration, FirstChangeWritesTheFileAndTheNextOneItsBackup) {
    auto Config = Loaded();
    // A change saves at once, with no call to SaveToFile. There was no earlier file, so there is
    // nothing to keep as a backup yet.
    ASSERT_TRUE(Config->AddUser("Bojan", "pw", 2, false, "Blagajnik"));
    EXPECT_TRUE(fs::exists(Scf));
    EXPECT_FALSE(fs::exists(Scb));
    // Taken before the second change, because the backup must hold exactly these bytes afterwards.
    const auto First = ReadFileBytes(Scf);
    ASSERT_TRUE(Config->ChangeUserPassword("bojan", "novo"));
    EXPECT_EQ(ReadFileBytes(Scb), First);
    EXPECT_NE(ReadFileBytes(Scf), First);
    EXPECT_EQ(korvex::testing::FilesEndingIn(Dir.path(), ".tmp"), std::vector<std::string>{});
    // Saved, so the stop's save writes neither file: the backup keeps the
    // configuration from before the last change.
    EXPECT_FALSE(Config->Modified());
    // Contents alone could not tell a skipped save from one that wrote the same bytes again, so
    // the write times are compared too.
    const auto Saved = ReadFileBytes(Scf);
    const auto SavedAt = fs::last_write_time(Scf);
    const auto BackupAt = fs::last_write_time(Scb);
    Config->SaveToFile();
    EXPECT_EQ(ReadFileBytes(Scf), Saved);
    EXPECT_EQ(ReadFileBytes(Scb), First);
    EXPECT_EQ(fs::last_write_time(Scf), SavedAt);
    EXPECT_EQ(fs::last_write_time(Scb), BackupAt);

    auto Again = Loaded();
    // User names match without regard to letter case, while passwords are compared exactly:
    // "BOJAN" gets in with "novo", but "NOVO" is refused.
    EXPECT_TRUE(Again->CheckLogin("BOJAN", "novo"));
    EXPECT_FALSE(Again->CheckLogin("Bojan", "NOVO"));
    EXPECT_FALSE(Log.Entries().size());
}

TEST_F(ServerConfiguration, FileAndBackupAreForTheServersAccountAlone) {
    const auto ModeOf = [](const std::string& Path) {
        struct stat St {};
        // A failed stat returns 07777, which differs from 0600, so a missing file fails the check
        // instead of passing unnoticed.
        return ::stat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 07777;
    };
    // The umask belongs to the whole process, so the old one is kept and put back at the end.
    // Under 022 a file created with mode 0666 would become 0644, so finding 0600 shows that the
    // save narrows the mode itself.
    const mode_t Saved = ::umask(022);
    auto Config = Loaded();
    ASSERT_TRUE(Config->AddUser("Bojan", "pw", 2, false, ""));
    EXPECT_EQ(ModeOf(Scf), 0600u) << std::oct << ModeOf(Scf);
    ASSERT_TRUE(Config->ChangeUserPassword("Bojan", "novo"));
    EXPECT_EQ(ModeOf(Scf), 0600u) << std::oct << ModeOf(Scf);
    EXPECT_EQ(ModeOf(Scb), 0600u) << std::oct << ModeOf(Scb);
    // Files an older save left readable to all, and leftovers of a killed
    // save, are made private by the next save; a umask that takes the
    // owner's write bit away does not stop it.
    for (const std::string& Path : {Scf, Scb, Scf + ".tmp", Scb + ".tmp"}) {
        // The configuration and its backup exist after the two saves above. The two .tmp names do
        // not, so they are made here to stand for a save that was cut short.
        if (!fs::exists(Path)) WriteFileBytes(Path, {1, 2, 3});
        ASSERT_EQ(::chmod(Path.c_str(), 0666), 0);
    }
    ::umask(0277);
    // Under umask 0277 a file created with 0600 would get 0400, unwritable by its owner once
    // closed. The result is held in a variable so that the mask is back at 022 before the checks
    // run.
    const bool Changed = Config->ChangeUserPassword("Bojan", "tretje");
    ::umask(022);
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Log.Entries().size(), 0u);
    EXPECT_EQ(ModeOf(Scf), 0600u) << std::oct << ModeOf(Scf);
    EXPECT_EQ(ModeOf(Scb), 0600u) << std::oct << ModeOf(Scb);
    EXPECT_EQ(korvex::testing::FilesEndingIn(Dir.path(), ".tmp"), std::vector<std::string>{});
    ::umask(Saved);
    EXPECT_TRUE(Loaded()->CheckLogin("Bojan", "tretje"));
}

TEST_F(ServerConfiguration, BackupNameReplacesOnlyTheScfExtension) {
    TConfiguration Config(&Log);
    // The extension is recognised in any letter case and replaced by lower-case "scb". A name with
    // another extension keeps it and gets ".scb" behind it, so server.cfg gives server.cfg.scb.
    Config.SetFileName(Dir.file("x.SCF"));
    EXPECT_EQ(Config.BackupFileName(), Dir.file("x.scb"));
    Config.SetFileName(Dir.file("server.cfg"));
    EXPECT_EQ(Config.BackupFileName(), Dir.file("server.cfg.scb"));
    // A relative name becomes a full path.
    Config.SetFileName("rel/dbsrvr.scf");
    EXPECT_EQ(Config.FileName(), korvex::os::OSCurrentDirectory() + "/rel/dbsrvr.scf");
}

TEST_F(ServerConfiguration, OtherPasswordGivesTheLogEntryAndTheDefaults) {
    {
        // The inner block ends the writer before the file is opened under another password.
        auto Writer = Loaded("Skrivnost1");
        ASSERT_TRUE(Writer->AddUser("Bojan", "pw", 2, false, ""));
    }
    auto Other = Loaded("Drugo");
    EXPECT_TRUE(LoggedLoadFailure());
    ExpectDefaults(*Other);
    EXPECT_EQ(Users(*Other), std::vector<std::string>{"Admin"});

    // Letter case alone keeps the key.
    auto Same = Make("Skrivnost1");
    // The capitals are set before the load, so the key for this read comes from the new spelling.
    // The file is still readable because the failed load above left it in place.
    Same->SetPassword("SKRIVNOST1");
    Same->LoadFromFile();
    EXPECT_TRUE(Same->CheckLogin("Bojan", "pw"));
    // Only the other password's load logged: its failure and the kept copy.
    EXPECT_EQ(Log.Entries().size(), 2u);
}

TEST_F(ServerConfiguration, UnchangedPasswordKeepsAWorkingKey) {
    {
        auto Writer = Loaded(korvex::testing::DefaultTestPassword);
        ASSERT_TRUE(Writer->AddUser("Bojan", "pw", 2, false, ""));
    }
    // The file is exactly what the oracles make of the body.
    TConfigContents Contents;
    Make()->CopyContents(Contents);
    auto Config = Loaded();
    Config->CopyContents(Contents);
    TByteBuffer Body;
    // The body is laid out by the server's own writer, and the oracle does the rest. Equality
    // therefore vouches for the version header, compression and encryption, while the body layout
    // itself is checked by the golden file.
    WriteConfigBody(42600, Contents, Scf, Body);
    EXPECT_EQ(ReadFileBytes(Scf), Sealed(Body));
}

// ---- The golden file and a large round trip ----

TEST_F(ServerConfiguration, GoldenFileLoadsAndSavesBackToTheSameBytes) {
    // The plain body comes from a stored fixture, so the layout is checked against fixed bytes and
    // not against what the current writer happens to produce.
    const auto File = Sealed(korvex::testing::ServerFixture("config_42600_body.hex"));
    WriteFileBytes(Scf, File);
    auto Config = Loaded();
    EXPECT_TRUE(Log.Entries().empty());
    TConfigContents Read, Golden;
    Config->CopyContents(Read);
    korvex::testing::GoldenContents(Golden);
    // The decoded contents are compared with a separately built structure. This catches a field
    // read into the wrong place, which a load followed by a save could hide by making the same
    // mistake twice.
    EXPECT_TRUE(SameConfigContents(Read, Golden));
    EXPECT_TRUE(Config->IsAddressAllowed("192.168.1.5"));
    EXPECT_FALSE(Config->IsAddressAllowed("10.0.0.13"));
    EXPECT_TRUE(Config->DenyLogins());
    // A change to the same values saves the same bytes.
    ASSERT_TRUE(Config->ModifyUser("\x8Apela", "x", 3, false, ""));
    // The backup holding the same bytes shows that a save did take place. Had the unchanged values
    // skipped it, there would be no backup to read.
    EXPECT_EQ(ReadFileBytes(Scf), File);
    EXPECT_EQ(ReadFileBytes(Scb), File);
}

TEST_F(ServerConfiguration, LargeConfigurationRoundTripsBitForBit) {
    TConfigContents Big;
    Big.AuthorizedAddresses = {"*"};
    for (int u = 0; u < 1000; ++u) {
        auto User = std::make_unique<TConfigUser>();
        std::string Text(255, '\0');
        // Each text holds 255 of the 256 byte values and lacks only (u + 255) % 256: user 0 has 0
        // to 254, user 1 has 1 to 255. Zero bytes inside texts must survive, so a reader or writer
        // that stopped at one would fail here.
        for (int i = 0; i < 255; ++i) Text[i] = static_cast<char>((u + i) % 256);
        User->Caption = Text;
        User->Password = Text;
        User->Description = Text;
        User->Administrator = u % 2 == 0;
        // The largest value is 999 * 65 = 64935, so the limits spread over nearly the whole 16-bit
        // range without wrapping.
        User->MaxConnections = static_cast<std::uint16_t>(u * 65);
        // The number in front keeps the names distinct, and the cut keeps them within the 255-byte
        // limit: "u7:" and 255 bytes make 258, of which the last 3 are dropped.
        Big.Users.Add(("u" + std::to_string(u) + ":" + Text).substr(0, 255), std::move(User));
    }
    for (int d = 0; d < 200; ++d) {
        auto Database = std::make_unique<TConfigDatabase>();
        Database->Directory = "\\srv\\baza" + std::to_string(d);
        Database->Description = std::string(d % 256, 'b');
        for (int e = 0; e < 50; ++e) {
            auto Entry = std::make_unique<TConfigDatabaseUser>();
            // The products run far past the eleven bits of AllRights(); for 1 it is already
            // 2654435761. Bits that name no known right must be carried through unchanged.
            Entry->Rights = static_cast<TDatabaseRights>(d * 50 + e) * 2654435761u;
            Database->Users.Add("user" + std::to_string(e) + "*", std::move(Entry));
        }
        Big.Databases.Add("baza" + std::to_string(d), std::move(Database));
    }
    for (int p = 0; p < 100; ++p) {
        auto Procedure = std::make_unique<TConfigProcedure>();
        Procedure->Description = "proc " + std::to_string(p);
        for (int e = 0; e < 20; ++e) {
            auto Entry = std::make_unique<TConfigProcedureUser>();
            Entry->Rights = static_cast<TDatabaseRights>(p + e);
            Procedure->Users.Add("p" + std::to_string(e), std::move(Entry));
        }
        Big.Procedures.Add("proc" + std::to_string(p), std::move(Procedure));
    }
    // These values do not survive a detour through text, a date conversion or a range check. NaN
    // is not equal to itself and -0.0 equals 0.0, so an ordinary comparison would be no proof that
    // they came back bit for bit.
    const double Odd[] = {-1e300, -693594.5, 1e308, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -0.0, 4.9e-324};
    for (int v = 0; v < 500; ++v) {
        auto Event = std::make_unique<TConfigEvent>();
        TEventSchedule& S = Event->Schedule;
        // With 500 events the value passes 255 and starts again, so run kinds that no schedule
        // uses must be kept as they were read.
        S.RunKind = static_cast<std::uint8_t>(v % 256);
        S.StartDate = Odd[v % 7];
        S.EndDate = Odd[(v + 1) % 7];
        std::uint64_t Bits = 0x7FF8000000000000ull | static_cast<std::uint64_t>(v);  // NaN payloads
        // Copying the bits sets the NaN payload exactly, which an arithmetic conversion would not
        // do.
        std::memcpy(&S.StartTime, &Bits, 8);
        S.EndTime = -v * 1.5;
        S.Interval = static_cast<std::uint16_t>(v * 131);
        // The low bits of v choose the days. The months use nine bits and start again at the
        // tenth: v = 1 sets day 0 and months 0 and 9. As v stays below 512, nine bits cover it.
        for (int i = 0; i < 7; ++i) S.Days[i] = ((v >> i) & 1) != 0;
        for (int i = 0; i < 12; ++i) S.Months[i] = ((v >> (i % 9)) & 1) != 0;
        S.DayOfMonth = static_cast<std::uint8_t>(v);
        S.Weekday = static_cast<std::uint8_t>(255 - v % 256);
        Event->LastRun = Odd[(v + 3) % 7];
        Big.Events.Add("event" + std::to_string(v), std::move(Event));
    }
    TByteBuffer Body, File;
    WriteConfigBody(42600, Big, Scf, Body);
    WriteFileBytes(Scf, Sealed(Body));

    auto Config = Loaded();
    EXPECT_TRUE(Log.Entries().empty());
    TConfigContents Read;
    Config->CopyContents(Read);
    EXPECT_EQ(Read.Users.size(), 1000u);
    EXPECT_TRUE(SameConfigContents(Read, Big));
    // Giving the first user the password it already has forces a save without altering the
    // contents, so the written file must equal the one that was loaded.
    ASSERT_TRUE(Config->ChangeUserPassword(Big.Users.begin()->Name, Big.Users.begin()->Value->Password));
    EXPECT_EQ(ReadFileBytes(Scf), Sealed(Body));
}

// ---- Damaged files ----

// A zlib stream of Count zero bytes, made a piece at a time.
std::vector<std::uint8_t> DeflatedZeros(std::size_t Count) {
    // The cleared structure leaves zalloc, zfree and opaque null, which makes zlib use its own
    // allocator. deflateInit reads these fields, so they must be set before the call.
    z_stream S{};
    EXPECT_EQ(deflateInit(&S, 9), Z_OK);
    // One piece of 1 MiB is fed again and again, so 256 MiB of input never sits in memory; only
    // the small compressed result grows.
    std::vector<std::uint8_t> Zeros(1 << 20, 0), Out;
    std::vector<std::uint8_t> Chunk(1 << 16);
    for (std::size_t Done = 0; Done < Count;) {
        const std::size_t Piece = std::min(Zeros.size(), Count - Done);
        // Done moves on before deflate is called, so that it equals Count for the last piece and
        // selects Z_FINISH, which writes the end of the stream. With Count 0 the loop does not run
        // and the result is empty.
        Done += Piece;
        S.next_in = Zeros.data();
        S.avail_in = static_cast<uInt>(Piece);
        // A completely filled Chunk may mean that more output is waiting, so deflate is called
        // again until it leaves room. Going on to the next piece earlier would replace next_in
        // while input might still be unread.
        do {
            S.next_out = Chunk.data();
            S.avail_out = static_cast<uInt>(Chunk.size());
            deflate(&S, Done == Count ? Z_FINISH : Z_NO_FLUSH);
            Out.insert(Out.end(), Chunk.data(), Chunk.data() + (Chunk.size() - S.avail_out));
        } while (S.avail_out == 0);
    }
    deflateEnd(&S);
    return Out;
}

std::vector<std::uint8_t> EncipheredWithDefaultKey(std::vector<std::uint8_t> Bytes) {
    TMD5Digest Key;
    MD5DigestString(korvex::testing::DefaultTestPassword, Key);
    // The version stands in front, unencrypted, as eight little-endian bytes: 0xA668 is 42600.
    // Only what follows is enciphered, so a reader can learn the version before it needs the key.
    std::vector<std::uint8_t> File{0x68, 0xa6, 0, 0, 0, 0, 0, 0};
    const auto Sealed = korvex::testing::OracleBlowfishCBC(Key.data(), 16, Bytes);
    File.insert(File.end(), Sealed.begin(), Sealed.end());
    return File;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> Bytes, std::size_t Size) {
    // Works on its own copy, so the caller's bytes stay whole. A Size above the present one would
    // add zero bytes, so callers pass a smaller one to get a cut.
    Bytes.resize(Size);
    return Bytes;
}

struct DamagedFile {
    const char* Name;
    // The bytes are made only when the case runs, so building the table costs little even with the
    // 256 MiB case in it.
    std::function<std::vector<std::uint8_t>()> Make;
    // The code tells where the file was refused. REZEZO_UNCOMPRESS means that no usable body came
    // out of it, REZEZO_READERR that the file was too short for its version or the body could not
    // be read.
    TErrorCode Code;
    bool ReadsSettings = false;  // the authorized "*" of Settings() was read
};

std::vector<DamagedFile> DamagedFiles() {
    // The cases are called after this function has returned, so they capture these helpers by
    // copy; a reference would point to a dead local.
    const auto Valid = [] {
        return korvex::testing::OracleConfigFile(42600, korvex::testing::ServerFixture("config_42600_body.hex"),
                                                 korvex::testing::DefaultTestPassword);
    };
    const auto Sealed = [](const TBodyBytes& Body) {
        return korvex::testing::OracleConfigFile(42600, Body.Bytes, korvex::testing::DefaultTestPassword);
    };
    return {
        {"empty", [] { return std::vector<std::uint8_t>{}; }, REZEZO_READERR},
        {"seven bytes", [] { return std::vector<std::uint8_t>{0x68, 0xa6, 0, 0, 0, 0, 0}; }, REZEZO_READERR},
        {"version alone", [] { return std::vector<std::uint8_t>{0x68, 0xa6, 0, 0, 0, 0, 0, 0}; }, REZEZO_UNCOMPRESS},
        {"other password",
         [] {
             // The version is readable and valid here. The wrong key gives bytes that do not
             // inflate, so a wrong password and a damaged file end in the same code.
             return korvex::testing::OracleConfigFile(42600, korvex::testing::ServerFixture("config_42600_body.hex"),
                                                      "nekaj drugega");
         },
         REZEZO_UNCOMPRESS},
        {"cut at 10 %", [=] { auto F = Valid(); return Cut(F, F.size() / 10); }, REZEZO_UNCOMPRESS},
        {"cut at 50 %", [=] { auto F = Valid(); return Cut(F, F.size() / 2); }, REZEZO_UNCOMPRESS},
        {"one byte short", [=] { auto F = Valid(); return Cut(F, F.size() - 1); }, REZEZO_UNCOMPRESS},
        {"byte flipped in the middle",
         [=] {
             auto F = Valid();
             // In CBC mode one changed bit garbles its whole 8-byte cipher block and flips the
             // same bit in the next one, so a single flip is enough to spoil the compressed
             // stream.
             F[F.size() / 2] ^= 0x20;
             return F;
         },
         REZEZO_UNCOMPRESS},
        // Whole but for the one text over 255: the limit alone refuses it.
        {"text length 256",
         [=] {
             TBodyBytes Body;
             Body.U32(1).Text(std::string(256, 'a')).U32(0).U8(0);
             // The five values follow the order of the settings: maximum connections, connection
             // timeout, then the interval, expiration and maximum of dead sessions. They equal the
             // defaults, so nothing here but the long text can cause the refusal.
             for (std::uint16_t Value : {5, 300, 30, 43200, 64}) Body.U16(Value);
             return Sealed(Body.Text("/tmp/").U32(0).U32(0).U32(0).U32(0));
         },
         REZEZO_READERR},
        {"text length 0xFFFFFFFF", [=] { return Sealed(TBodyBytes().U32(1).U32(0xFFFFFFFF)); }, REZEZO_READERR},
        {"user count 0xFFFFFFFF", [=] { return Sealed(TBodyBytes().Settings().U32(0xFFFFFFFF)); }, REZEZO_READERR, true},
        {"database user count 0xFFFFFFFF",
         [=] {
             // No users, then one database whose own list claims 4294967295 entries. The count of
             // a nested list must be refused just as that of an outer one, before anything is
             // reserved for it.
             return Sealed(TBodyBytes().Settings().U32(0).U32(1).Text("db").Text("").Text("").U32(0xFFFFFFFF));
         },
         REZEZO_READERR, true},
        {"event count 0xFFFFFFFF",
         [=] { return Sealed(TBodyBytes().Settings().U32(0).U32(0).U32(0).U32(0xFFFFFFFF)); }, REZEZO_READERR, true},
        {"body ends inside an event",
         [=] {
             TBodyBytes Body;
             Body.Settings().U32(0).U32(0).U32(0).U32(1).Text("ev").Text("").U8(1).F64(1).F64(2);
             for (int i = 0; i < 60; ++i) Body.U8(0);  // room for the count, not the record
             auto Bytes = Body.Bytes;
             // Sixty zero bytes were added and all but forty of them go again, so the body breaks
             // off inside the event's fixed fields. It is sealed afterwards, so decryption and
             // inflating succeed and the reader itself must notice the end.
             Bytes.resize(Bytes.size() - 60 + 40);
             Body.Bytes = Bytes;
             return Sealed(Body);
         },
         REZEZO_READERR, true},
        {"inflates to 256 MiB", [] { return EncipheredWithDefaultKey(DeflatedZeros(std::size_t{256} << 20)); },
         REZEZO_UNCOMPRESS},
        {"old layout cut inside a text",
         [] {
             // The expected code is REZEZO_READERR although the file is cut: in the old layout the
             // shortage shows while a text is read, not while the body is inflated.
             auto F = korvex::testing::ServerFixture("config_39999_file.hex");
             return Cut(F, 16);  // inside the first pattern, "*"
         },
         REZEZO_READERR},
    };
}

TEST_F(ServerConfiguration, DamagedFilesGiveTheirCodeAndLoadAsDefaultsLeavingFilesAlone) {
    const std::vector<std::uint8_t> Backup{1, 2, 3};
    for (const DamagedFile& Case : DamagedFiles()) {
        SCOPED_TRACE(Case.Name);
        const std::vector<std::uint8_t> Bytes = Case.Make();

        void* Key = nullptr;
        std::int32_t KeySize = 0;
        TMD5Digest Digest;
        MD5DigestString(korvex::testing::DefaultTestPassword, Digest);
        // A normal load only logs one general message, so the decoder is called directly with its
        // own key to see the exact error code.
        Engine().CryptoInit(Digest.data(), 16, Key, KeySize);
        const auto Error = korvex::testing::CatchEngineError([&] {
            TByteBuffer Body;
            // Either step may raise the error: decoding for a bad envelope, reading the body for
            // bad contents. Which of them did shows in the code.
            const std::int64_t Version = DecodeConfigFile(Bytes, Key, Scf, Body);
            TConfigContents Contents;
            ReadConfigBody(Version, Body, Scf, Contents);
        });
        // CatchEngineError has already caught the error, so this line is reached in the failing
        // cases too and the key is released each time.
        FreeCryptoContext(Key, KeySize);
        EXPECT_EQ(Error.ErrorCode, Case.Code);
        EXPECT_EQ(Error.ErrorTableName, Scf);

        WriteFileBytes(Scf, Bytes);
        WriteFileBytes(Scb, Backup);
        // The log still holds the entries of earlier cases, so this case is judged by the two that
        // it adds. LoggedLoadFailure() alone would be true from the second case on.
        const std::size_t Before = Log.Entries().size();
        auto Config = Loaded();
        // The failure, then the copy kept beside the file.
        ASSERT_EQ(Log.Entries().size(), Before + 2);
        EXPECT_TRUE(LoggedLoadFailure());
        EXPECT_EQ(Log.Entries().back().Category, lcConfiguration);
        ExpectDefaults(*Config, Case.ReadsSettings ? std::vector<std::string>{"*", "*"} : std::vector<std::string>{"*"});
        // A failed load must write neither file. The user may still have the right password, and
        // saving defaults over the data would destroy it.
        EXPECT_EQ(ReadFileBytes(Scf), Bytes);
        EXPECT_EQ(ReadFileBytes(Scb), Backup);
        EXPECT_EQ(ReadFileBytes(Scf + ".bad"), Bytes);
        // The three are the file, its backup and the .bad copy, so a forgotten temporary file
        // would show up here as a fourth.
        EXPECT_EQ(std::distance(fs::directory_iterator(Dir.path()), fs::directory_iterator()), 3);
        // Removed so that the next case has to make its own copy and the count of three holds
        // again.
        fs::remove(Scf + ".bad");
    }
}

TEST_F(ServerConfiguration, SparseFileOfThreeGigabytesIsRefusedByItsSize) {
    {
        const int Fd = ::open(Scf.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(Fd, 0);
        // The remaining six bytes are zero, which makes this a valid header for version 42600, so
        // the header gives no reason to refuse the file.
        const std::uint8_t Version[8] = {0x68, 0xa6};
        ASSERT_EQ(::write(Fd, Version, 8), 8);
        // The file grows to 3221225472 bytes as a hole, without that much being written. The load
        // has to judge the size before it tries to take the contents into memory.
        ASSERT_EQ(::ftruncate(Fd, off_t{3} << 30), 0);
        ::close(Fd);
    }
    auto Config = Loaded();
    EXPECT_TRUE(LoggedLoadFailure());
    ExpectDefaults(*Config);
    EXPECT_EQ(fs::file_size(Scf), std::uintmax_t{3} << 30);
}

TEST_F(ServerConfiguration, WholeEntriesReadBeforeTheDamageStay) {
    TBodyBytes Body;
    // The pattern and the 9 connections differ from the defaults, so the checks below can tell
    // what was kept from what was reset.
    Body.U32(1).Text("192.*").U32(0).U8(0);
    for (std::uint16_t Value : {9, 300, 30, 43200, 64}) Body.U16(Value);
    // Three users are announced, but only two of them follow whole.
    Body.Text("/tmp/").U32(3);
    Body.Text("Ana").Text("").Text("a").Text("").U8(0).U16(4);
    Body.Text("Bor").Text("").Text("b").Text("").U8(0).U16(4);
    Body.Text("Cvet").Text("").Text("c").Text("").U8(0);  // ends early
    Body.U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0);
    auto Bytes = Body.Bytes;
    // Takes off the fifteen zero bytes just added, so the body ends right after Cvet's one-byte
    // flag, where the two bytes of the connection limit should come.
    Bytes.resize(Bytes.size() - 15);
    WriteFileBytes(Scf, Sealed(Bytes));
    auto Config = Loaded();
    EXPECT_TRUE(LoggedLoadFailure());
    // The two whole users stay, Cvet is dropped instead of being kept half read, and the default
    // Admin is added so that someone can still log in.
    EXPECT_EQ(Users(*Config), (std::vector<std::string>{"Admin", "Ana", "Bor"}));
    TConfigSettings S;
    Config->GetSettings(S);
    EXPECT_EQ(S.AuthorizedAddresses, (std::vector<std::string>{"192.*", "*"}));
    // The file said 9. Single settings return to their defaults after a failed load, while lists
    // keep what was read and have the default added.
    EXPECT_EQ(S.MaxConnections, 5);
}

// ---- Rights, patterns and lists ----

TEST_F(ServerConfiguration, RightsPatternsAndListsFollowTheSortedFirstMatch) {
    auto Config = Loaded();
    bool Failed = false;
    ASSERT_TRUE(Config->AddUser("Bob", "b", 2, false, ""));
    ASSERT_TRUE(Config->AddUser("Zero", "z", 0, false, ""));
    // The default "Admin" already has this name in another letter case, so it counts as a
    // duplicate.
    ASSERT_FALSE(Config->AddUser("ADMIN", "x", 1, false, ""));
    ASSERT_TRUE(Config->AddDatabase("Shop", "", "", Failed));
    ASSERT_TRUE(Config->AddDatabaseUser("Shop", "*", RightBit(drRead)));
    ASSERT_TRUE(Config->AddDatabaseUser("shop", "Bob", AllDatabaseRights));
    ASSERT_FALSE(Config->AddDatabaseUser("Shop", "BOB", 0));
    ASSERT_FALSE(Config->AddDatabaseUser("Nope", "Bob", 0));
    ASSERT_TRUE(Config->AddDatabase("Hidden", "", "", Failed));
    // Hidden gives Bob insert but not read. The directory and name checks below rely on this to
    // show that some rights are not enough to see a database.
    ASSERT_TRUE(Config->AddDatabaseUser("Hidden", "B*", RightBit(drInsert)));
    ASSERT_TRUE(Config->AddDatabase("Other", "", "", Failed));
    ASSERT_TRUE(Config->AddDatabaseUser("Other", "Bo*", RightBit(drDelete)));
    ASSERT_TRUE(Config->AddDatabaseUser("Other", "Bob", AllDatabaseRights));
    ASSERT_TRUE(Config->AddProcedure("Izvoz", "d"));
    ASSERT_TRUE(Config->AddProcedureUser("Izvoz", "Bo*", 0));
    ASSERT_TRUE(Config->AddProcedureUser("Izvoz", "Bob", ProcedureExecuteRight));

    struct RightsCase {
        const char* User;
        const char* Database;
        TDatabaseRights Rights;
    };
    // The first matching entry in sorted order decides, not the closest one, and rights of several
    // matches are not joined. On Shop, "*" gives Bob read alone although his own entry holds all
    // rights.
    const RightsCase Cases[] = {
        {"Bob", "Shop", RightBit(drRead)},           // "*" sorts before "Bob" and wins
        {"bob", "Shop", RightBit(drRead)},
        {"Eva", "Shop", RightBit(drRead)},           // "*" for everyone
        {"Bob", "Other", RightBit(drDelete)},         // "Bo*" before "Bob"
        {"Eva", "Other", 0},                          // no match
        {"Bob", "Hidden", RightBit(drInsert)},
        {"Bob", "Missing", 0},
        {"Admin", "Missing", AllDatabaseRights},     // administrators hold all, everywhere
        {"admin", "Shop", AllDatabaseRights},
    };
    for (const RightsCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.User) + " on " + Case.Database);
        EXPECT_EQ(Config->GetDatabaseRights(Case.User, Case.Database), Case.Rights);
    }
    EXPECT_EQ(TConfiguration::AllRights(), 0x7FFu);

    std::string Directory;
    // Administrators hold all rights even on a name that does not exist, so existence has to be
    // checked apart from rights.
    EXPECT_FALSE(Config->GetDatabaseDirectory("Admin", "Missing", Directory));
    EXPECT_FALSE(Config->GetDatabaseDirectory("Bob", "Hidden", Directory));
    EXPECT_TRUE(Config->GetDatabaseDirectory("Bob", "Shop", Directory));
    EXPECT_TRUE(Config->GetDatabaseDirectory("Admin", "Hidden", Directory));

    std::vector<std::string> Names;
    // With true the list is narrowed to what the user may read, which leaves Shop. With false it
    // holds every database, and each call replaces the previous contents of Names.
    Config->GetDatabaseNames("Bob", true, Names);
    EXPECT_EQ(Names, std::vector<std::string>{"Shop"});
    Config->GetDatabaseNames("Bob", false, Names);
    EXPECT_EQ(Names, (std::vector<std::string>{"Hidden", "Other", "Shop"}));
    Config->GetDatabaseNames("Admin", true, Names);
    EXPECT_EQ(Names.size(), 3u);

    EXPECT_FALSE(Config->CanExecuteProcedure("Bob", "Izvoz"));  // "Bo*" comes first
    EXPECT_TRUE(Config->CanExecuteProcedure("Admin", "Izvoz"));
    // As with databases, an administrator's rights do not make up for a procedure that is not
    // there.
    EXPECT_FALSE(Config->CanExecuteProcedure("Admin", "Missing"));
    EXPECT_FALSE(Config->CanExecuteProcedure("Eva", "Izvoz"));
    Config->GetProcedureNames("Eva", true, Names);
    EXPECT_TRUE(Names.empty());

    // Addresses: blocked beats authorized.
    TConfigSettings S;
    // SetSettings takes the whole set, so the current values are read first and only the two
    // address lists are changed.
    Config->GetSettings(S);
    S.AuthorizedAddresses = {"192.168.*"};
    S.BlockedAddresses = {"192.168.1.*"};
    Config->SetSettings(S);
    EXPECT_TRUE(Config->IsAddressAllowed("192.168.2.1"));
    EXPECT_FALSE(Config->IsAddressAllowed("192.168.1.1"));
    EXPECT_FALSE(Config->IsAddressAllowed("10.0.0.1"));

    // Connections.
    EXPECT_FALSE(Config->AcquireUserConnection("Zero"));
    // Bob's limit is 2 and both spellings count against it, so the third request fails until one
    // is released. Zero's limit of 0 refuses even the first, so 0 does not mean unlimited.
    EXPECT_TRUE(Config->AcquireUserConnection("Bob"));
    EXPECT_TRUE(Config->AcquireUserConnection("BOB"));
    EXPECT_FALSE(Config->AcquireUserConnection("Bob"));
    Config->ReleaseUserConnection("Bob");
    EXPECT_TRUE(Config->AcquireUserConnection("Bob"));
    EXPECT_FALSE(Config->AcquireUserConnection("Nobody"));

    // A deleted user's entries stay and serve a new user of that name.
    ASSERT_TRUE(Config->DeleteUser("bob"));
    EXPECT_FALSE(Config->CheckLogin("Bob", "b"));
    ASSERT_TRUE(Config->AddUser("Bob", "new", 1, false, ""));
    EXPECT_EQ(Config->GetDatabaseRights("Bob", "Other"), RightBit(drDelete));
    EXPECT_FALSE(Config->DeleteUser("bob2"));
}

TEST_F(ServerConfiguration, ListsSortInTheSlovenianOrder) {
    auto Config = Loaded();
    bool Failed = false;
    ASSERT_TRUE(Config->AddDatabase("Baza", "", "", Failed));
    // The literal is split because "a" is a hexadecimal digit: written together, the escape would
    // take it in and no longer stand for the single byte 0xC8.
    for (const char* User : {"Dan", "\xC8" "arli", "Cene"}) ASSERT_TRUE(Config->AddDatabaseUser("Baza", User, 1));
    std::vector<std::string> Names;
    ASSERT_TRUE(Config->GetDatabaseUserNames("baza", Names));
    // By plain byte value 0xC8 would come after "D". Its place between "Cene" and "Dan" shows that
    // the lists follow the alphabet.
    EXPECT_EQ(Names, (std::vector<std::string>{"Cene", "\xC8" "arli", "Dan"}));
    EXPECT_FALSE(Config->GetDatabaseUserNames("none", Names));
    // "Špela" and "Spela" are two users.
    ASSERT_TRUE(Config->AddUser("\x8Apela", "1", 1, false, ""));
    ASSERT_TRUE(Config->AddUser("Spela", "2", 1, false, ""));
    // 0x9A is the small letter of 0x8A, so this is the same name as the first one and is refused,
    // though its bytes differ.
    ASSERT_FALSE(Config->AddUser("\x9Apela", "3", 1, false, ""));
    Config->GetUserNames(Names);
    EXPECT_EQ(Names, (std::vector<std::string>{"Admin", "Spela", "\x8Apela"}));
}

TEST_F(ServerConfiguration, ChangesKeepConnectionsAndLastRunAndDropEntries) {
    auto Config = Loaded();
    ASSERT_TRUE(Config->AddUser("Ana", "a", 2, false, "d"));
    ASSERT_TRUE(Config->AcquireUserConnection("Ana"));
    // The limit drops from 2 to 1 while one connection is held. Had the change set the count back
    // to 0, the request below would succeed.
    ASSERT_TRUE(Config->ModifyUser("ANA", "b", 1, true, "e"));
    EXPECT_FALSE(Config->AcquireUserConnection("Ana"));  // the held connection stayed
    std::string Password, Description;
    std::uint16_t Max = 0;
    bool Admin = false;
    ASSERT_TRUE(Config->GetUser("ana", Password, Max, Admin, Description));
    EXPECT_EQ(std::tie(Password, Max, Admin, Description), std::make_tuple(std::string("b"), std::uint16_t{1}, true, std::string("e")));
    EXPECT_FALSE(Config->ModifyUser("Nobody", "b", 1, true, "e"));

    TEventSchedule S;
    S.RunKind = rtDaily;
    ASSERT_TRUE(Config->AddEvent("Ev", S));
    EXPECT_FALSE(Config->AddEvent("EV", S));
    ASSERT_TRUE(Config->SetEventRunning("Ev", true));
    ASSERT_TRUE(Config->SetEventCompleted("Ev"));
    TEventSchedule Got;
    TDateTime LastRun = 0, Before = 0;
    bool Running = false;
    ASSERT_TRUE(Config->GetEvent("ev", Got, Before, Running));
    // Completing an event stores its last run but does not end its running state; that takes
    // SetEventRunning with false.
    EXPECT_TRUE(Running);
    S.Description = "nov";
    // A new schedule replaces the description and timing but must keep the last run, which is the
    // server's own record and not part of what is edited.
    ASSERT_TRUE(Config->ModifyEvent("Ev", S));
    ASSERT_TRUE(Config->GetEvent("ev", Got, LastRun, Running));
    EXPECT_EQ(LastRun, Before);
    EXPECT_EQ(Got.Description, "nov");

    bool Failed = false;
    ASSERT_TRUE(Config->AddDatabase("Db", "", "", Failed));
    ASSERT_TRUE(Config->AddDatabaseUser("Db", "Ana", 1));
    // Unlike the entries naming a deleted user, a database's own user list goes with it, so a new
    // database of the same name starts empty.
    ASSERT_TRUE(Config->DeleteDatabase("db"));
    ASSERT_TRUE(Config->AddDatabase("Db", "", "", Failed));
    std::vector<std::string> Names;
    ASSERT_TRUE(Config->GetDatabaseUserNames("Db", Names));
    EXPECT_TRUE(Names.empty());
    EXPECT_FALSE(Config->DeleteDatabase("Nope"));
    EXPECT_FALSE(Config->ModifyDatabaseUser("Db", "Ana", 1));
    EXPECT_FALSE(Config->DeleteDatabaseUser("Db", "Ana"));

    // Everything reloads as it was left.
    TConfigContents Memory, File;
    Config->CopyContents(Memory);
    Loaded()->CopyContents(File);
    EXPECT_TRUE(SameConfigContents(Memory, File));
}

TEST_F(ServerConfiguration, NamesOverTheShortStringAreRefusedAndChangeNothing) {
    auto Config = Loaded();
    const std::string Fits(255, 'a');
    // The first 255 of its 300 characters equal Fits. Cutting the name to size would therefore hit
    // the other entry, which the checks below would notice.
    const std::string Long = Fits + std::string(45, 'b');
    bool Failed = false;
    ASSERT_TRUE(Config->AddUser("Ana", "a", 1, false, ""));
    ASSERT_TRUE(Config->AddDatabase("Db", "", "", Failed));
    ASSERT_TRUE(Config->AddProcedure("Pr", ""));
    TEventSchedule S;
    S.RunKind = rtDaily;
    const std::string LongDirectory = Dir.path().string() + "/longname";
    struct TCase {
        const char* What;
        std::function<bool(const std::string&)> Add;
    };
    const TCase Cases[] = {
        {"user", [&](const std::string& Name) { return Config->AddUser(Name, "p", 1, false, ""); }},
        {"database",
         [&](const std::string& Name) {
             // Only the long name comes with a directory, so the test can see that the name is
             // refused before anything is created on disk.
             return Config->AddDatabase(Name, "", Name.size() > Fits.size() ? LongDirectory : "", Failed);
         }},
        {"procedure", [&](const std::string& Name) { return Config->AddProcedure(Name, ""); }},
        {"event", [&](const std::string& Name) { return Config->AddEvent(Name, S); }},
        {"database user", [&](const std::string& Name) { return Config->AddDatabaseUser("Db", Name, 1); }},
        {"procedure user", [&](const std::string& Name) { return Config->AddProcedureUser("Pr", Name, 1); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TConfigContents Before, After;
        Config->CopyContents(Before);
        EXPECT_FALSE(Case.Add(Long));
        Config->CopyContents(After);
        EXPECT_TRUE(SameConfigContents(Before, After));
        EXPECT_FALSE(fs::exists(LongDirectory));
        // A name of the whole short string is stored as it is; the longer
        // one is still refused beside it, never taken for it.
        EXPECT_TRUE(Case.Add(Fits));
        // Taken again now that Fits is stored. From here a shortened Long would meet an existing
        // entry instead of adding a new one, which is a different way to go wrong.
        Config->CopyContents(Before);
        EXPECT_FALSE(Case.Add(Long));
        Config->CopyContents(After);
        EXPECT_TRUE(SameConfigContents(Before, After));
    }
    std::string Password, Description;
    std::uint16_t Max = 0;
    bool Admin = false;
    EXPECT_TRUE(Config->GetUser(Fits, Password, Max, Admin, Description));
    // Lookups must not shorten the name either, or Long would find, log in as or delete the user
    // stored under Fits.
    EXPECT_FALSE(Config->GetUser(Long, Password, Max, Admin, Description));
    EXPECT_TRUE(Config->CheckLogin(Fits, "p"));
    EXPECT_FALSE(Config->CheckLogin(Long, "p"));
    EXPECT_FALSE(Config->DeleteUser(Long));
    TDatabaseRights Rights = 0;
    EXPECT_TRUE(Config->GetDatabaseUser("Db", Fits, Rights));
    EXPECT_FALSE(Config->GetDatabaseUser("Db", Long, Rights));

    TConfigContents Memory, File;
    Config->CopyContents(Memory);
    Loaded()->CopyContents(File);
    EXPECT_TRUE(SameConfigContents(Memory, File));
}

// ---- Directories ----

TEST_F(ServerConfiguration, DatabaseDirectoriesAreCreatedAndStoredWithBackslashes) {
    auto Config = Loaded();
    // Starts as true to show that a successful call clears it and does not just leave it alone.
    bool Failed = true;
    const std::string Deep = (Dir.path() / "a/b/c").string();
    ASSERT_TRUE(Config->AddDatabase("Deep", "opis", Deep, Failed));
    EXPECT_FALSE(Failed);
    EXPECT_TRUE(fs::is_directory(Deep));
    std::string Description, Stored, Full;
    ASSERT_TRUE(Config->GetDatabase("deep", Description, Stored));
    // The stored form uses backslashes whatever the platform, while GetDatabaseDirectory turns
    // them back into a path that the system can open.
    std::string Expected = Deep;
    std::replace(Expected.begin(), Expected.end(), '/', '\\');
    EXPECT_EQ(Stored, Expected);
    ASSERT_TRUE(Config->GetDatabaseDirectory("Admin", "Deep", Full));
    EXPECT_EQ(Full, Deep);

    ASSERT_TRUE(Config->AddDatabase("Rel", "", "rel/x", Failed));
    ASSERT_TRUE(Config->GetDatabaseDirectory("Admin", "Rel", Full));
    EXPECT_EQ(Full, korvex::os::OSCurrentDirectory() + "/rel/x");
    // The relative directory was created under the current directory, outside the test's temporary
    // one, so it has to be removed by hand.
    fs::remove_all(fs::path(korvex::os::OSCurrentDirectory()) / "rel");

    // The configuration and its backup both exist after the two earlier changes, so a further save
    // adds no entry and any difference would be a created directory.
    const auto Entries = std::distance(fs::directory_iterator(Dir.path()), fs::directory_iterator());
    ASSERT_TRUE(Config->AddDatabase("Empty", "", "", Failed));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.path()), fs::directory_iterator()), Entries);

    // A regular file where a parent should be.
    WriteFileBytes(Dir.file("file"), {1});
    const auto Saved = ReadFileBytes(Scf);
    // No directory can be created below a regular file. The failure must come before the entry is
    // stored and saved, so lookup and file stay as they were.
    EXPECT_FALSE(Config->AddDatabase("Bad", "", Dir.file("file/sub"), Failed));
    EXPECT_TRUE(Failed);
    EXPECT_FALSE(Config->GetDatabase("Bad", Description, Stored));
    EXPECT_FALSE(Config->ModifyDatabase("Deep", "x", Dir.file("file/sub"), Failed));
    EXPECT_TRUE(Failed);
    EXPECT_EQ(ReadFileBytes(Scf), Saved);
    // The call fails but Failed is false, which lets a caller tell a taken or missing name from a
    // directory that could not be made.
    EXPECT_FALSE(Config->AddDatabase("deep", "", "", Failed));
    EXPECT_FALSE(Failed);
    EXPECT_FALSE(Config->ModifyDatabase("Missing", "", "", Failed));
    EXPECT_FALSE(Failed);
}

TEST_F(ServerConfiguration, TemporaryDirectoryIsCreatedOrFallsBack) {
    auto Config = Loaded();
    TConfigSettings S;
    Config->GetSettings(S);
    S.TempDirectory = (Dir.path() / "t1/t2/").string();
    Config->SetSettings(S);
    Config->CheckTempDirectory();
    EXPECT_TRUE(fs::is_directory(Dir.path() / "t1/t2"));
    Config->GetSettings(S);
    // The trailing slash is part of the setting and stays, although the directory was checked and
    // created.
    EXPECT_EQ(S.TempDirectory, (Dir.path() / "t1/t2/").string());

    WriteFileBytes(Dir.file("plain"), {1});
    S.TempDirectory = Dir.file("plain/t");
    Config->SetSettings(S);
    const std::size_t Logged = Log.Entries().size();
    Config->CheckTempDirectory();
    Config->GetSettings(S);
    // The fallback replaces the setting itself, so later readers get the system's temporary path
    // without checking again. It is not logged.
    EXPECT_EQ(S.TempDirectory, korvex::os::OSTempPath());
    EXPECT_EQ(Log.Entries().size(), Logged);
}

// ---- Events ----

TEST_F(ServerConfiguration, RunningEventsFixTheirPendingLastRun) {
    auto Config = Loaded();
    TDateTime Now = 0;
    // The clock reads Now by reference, so assigning to Now moves the time for the configuration.
    // The former clock must be put back before the test ends, because Now is a local variable.
    const TLocalClock Previous = SetLocalClock([&Now] { return Now; });
    // Times are counted in days, so the whole part is the date and the fraction the time of day:
    // 2.0 / 24 is 02:00.
    const TDateTime Day = 46100.0;
    TEventSchedule Daily;
    Daily.RunKind = rtDaily;
    Daily.StartTime = 2.0 / 24;
    TEventSchedule Hourly;
    Hourly.RunKind = rtHourly;
    Hourly.StartTime = 5.0 / 24;
    ASSERT_TRUE(Config->AddEvent("Daily", Daily));
    ASSERT_TRUE(Config->AddEvent("Hourly", Hourly));

    struct EventCase {
        const char* Event;
        TDateTime Now;
        TDateTime LastRun;
    };
    // At 01:30 the daily run of 02:00 still belongs to the day before, so 46100.0625 gives
    // 46099.0833. At 02:30 it is today's 02:00. An hourly event takes the current time, 01:15,
    // despite its start at 05:00.
    const EventCase Cases[] = {
        {"Daily", Day + 1.5 / 24, Day - 1 + 2.0 / 24},
        {"Daily", Day + 2.5 / 24, Day + 2.0 / 24},
        {"Hourly", Day + 1.25 / 24, Day + 1.25 / 24},
    };
    for (const EventCase& Case : Cases) {
        SCOPED_TRACE(Case.Event);
        Now = Case.Now;
        // The last run is fixed when running starts and stored by SetEventCompleted, which must
        // still find it after the running flag has been cleared.
        ASSERT_TRUE(Config->SetEventRunning(Case.Event, true));
        ASSERT_TRUE(Config->SetEventRunning(Case.Event, false));
        ASSERT_TRUE(Config->SetEventCompleted(Case.Event));
        TEventSchedule S;
        TDateTime LastRun = 0;
        bool Running = true;
        ASSERT_TRUE(Config->GetEvent(Case.Event, S, LastRun, Running));
        // The expected value is built by adding fractions of a day, so rounding is allowed for;
        // 1e-9 of a day is less than a tenth of a millisecond.
        EXPECT_NEAR(LastRun, Case.LastRun, 1e-9);
        EXPECT_FALSE(Running);
        TEventSchedule Saved;
        TDateTime SavedRun = 0;
        ASSERT_TRUE(Loaded()->GetEvent(Case.Event, Saved, SavedRun, Running));
        // No tolerance here: the number must come back from the file exactly as it was in memory.
        EXPECT_EQ(SavedRun, LastRun);
    }
    EXPECT_FALSE(Config->SetEventRunning("Missing", true));
    EXPECT_FALSE(Config->SetEventCompleted("Missing"));
    SetLocalClock(Previous);
}

}  // namespace
}  // namespace rezezo
