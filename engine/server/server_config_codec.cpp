/*
 * Turns a TConfigContents into the bytes of a configuration file and back, in the layout of a
 * given version. Writing goes from WriteConfigBody, which lays out the plain body, to
 * EncodeConfigFile, which puts the version in front and packs the rest; reading undoes the two
 * steps through DecodeConfigFile and ReadConfigBody. The body carries no field tags, so a value is
 * known only by its position, and writer and reader must make the same version tests in the same
 * order. A field added to a record on one side must be added on the other and in TRecordSizes.
 */
#include "engine/server/server_config_codec.h"

#include <cstring>
#include <memory>

#include "engine/core/data_engine.h"
#include "engine/core/text/string_library.h"
#include "engine/server/server_config_format.h"

namespace rezezo {

namespace {

[[noreturn]] void RaiseFor(TErrorCode Code, std::string_view FileName) {
    Engine().RaiseError(Code, "", "", "", FileName, "", "", "", "", "", 0, 0);
}

// ---- Writing ----

class TBodyWriter {
public:
    TBodyWriter(std::int64_t Version, TByteBuffer& Body) : Version(Version), Body(Body) {}

    void Byte(std::uint8_t Value) { Body.push_back(Value); }
    void Flag(bool Value) { Byte(Value ? 1 : 0); }
    void U16(std::uint16_t Value) { Little(Value, 2); }
    void U32(std::uint32_t Value) { Little(Value, 4); }
    void Date(TDateTime Value) {
        std::uint64_t Bits;
        std::memcpy(&Bits, &Value, sizeof Bits);
        Little(Bits, 8);
    }
    // The length is counted after the cut, so it matches the bytes that follow. In the old layout
    // only the characters are scrambled, not the length, because the reader needs the length to
    // find them.
    void Text(std::string_view Value) {
        const std::string Cut = CutConfigText(Value);
        U32(static_cast<std::uint32_t>(Cut.size()));
        const std::size_t At = Body.size();
        Body.insert(Body.end(), Cut.begin(), Cut.end());
        if (Version < ConfigNewLayoutFrom && !Cut.empty())
            ScrambleBuffer(Body.data() + At, static_cast<std::uint32_t>(Cut.size()), ConfigOldSeed1,
                           ConfigOldSeed2);
    }
    void TextList(const std::vector<std::string>& List) {
        U32(static_cast<std::uint32_t>(List.size()));
        for (const std::string& Item : List) Text(Item);
    }

private:
    void Little(std::uint64_t Value, int Bytes) {
        // Low byte first whatever the host's byte order: 42600 (0xa668) with Bytes 2 gives 0x68,
        // 0xa6.
        for (int i = 0; i < Bytes; ++i) Body.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
    }

    const std::int64_t Version;
    TByteBuffer& Body;
};

// ---- Reading ----

class TBodyReader {
public:
    // Body and FileName are only viewed, so both must outlive the reader. At moves forward from
    // the start towards End and never beyond it, since each read asks Need first.
    TBodyReader(std::int64_t Version, std::span<const std::uint8_t> Body, std::string_view FileName)
        : Version(Version), At(Body.data()), End(Body.data() + Body.size()), FileName(FileName) {}

    std::uint8_t Byte() { return static_cast<std::uint8_t>(Little(1)); }
    bool Flag() { return Byte() != 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
    TDateTime Date() {
        const std::uint64_t Bits = Little(8);
        TDateTime Value;
        std::memcpy(&Value, &Bits, sizeof Value);
        return Value;
    }
    std::string Text() {
        const std::uint32_t Length = U32();
        // A length equal to ConfigTextMax still passes. Both checks come before the string is
        // made, so a damaged length cannot cause a huge allocation.
        if (Length > ConfigTextMax) Fail();
        Need(Length);
        std::string Value(reinterpret_cast<const char*>(At), Length);
        At += Length;
        // Unscrambling works on the copy, as the body is const; the same call with the same seeds
        // undoes the writer's pass.
        if (Version < ConfigNewLayoutFrom && Length > 0)
            ScrambleBuffer(Value.data(), Length, ConfigOldSeed1, ConfigOldSeed2);
        return Value;
    }
    // A count of records of at least MinBytes each, refused when they could
    // not fit in what is left.
    std::uint32_t Count(std::size_t MinBytes) {
        const std::uint32_t Value = U32();
        // The product is taken in 64 bits so that a large count cannot wrap round. With 10 bytes
        // left and MinBytes 4, a count of 2 passes (8) and 3 is refused (12).
        if (std::uint64_t{Value} * MinBytes > Left()) Fail();
        return Value;
    }
    void TextList(std::vector<std::string>& List) {
        const std::uint32_t N = Count(4);
        for (std::uint32_t i = 0; i < N; ++i) List.push_back(Text());
    }
    void Skip(std::size_t Bytes) {
        Need(Bytes);
        At += Bytes;
    }

private:
    std::size_t Left() const { return static_cast<std::size_t>(End - At); }
    void Need(std::size_t Bytes) const {
        // Compares with what is left instead of adding to At first, so no pointer past End is
        // formed.
        if (Bytes > Left()) Fail();
    }
    [[noreturn]] void Fail() const { RaiseFor(REZEZO_READERR, FileName); }
    std::uint64_t Little(int Bytes) {
        Need(static_cast<std::size_t>(Bytes));
        std::uint64_t Value = 0;
        // The byte is widened before the shift; as an int it could not be shifted by 56 for the
        // eighth byte.
        for (int i = 0; i < Bytes; ++i) Value |= std::uint64_t{At[i]} << (8 * i);
        At += Bytes;
        return Value;
    }

    const std::int64_t Version;
    const std::uint8_t* At;
    const std::uint8_t* const End;
    std::string_view FileName;
};

// The shortest record of each kind at a version: texts of length 0.
struct TRecordSizes {
    // Adds up the fixed bytes of a record, with 4 for each text length or nested count. At 42600 a
    // user takes 4 * 4 + 1 + 2 = 19 bytes and a database 4 + 4 + 4 + 4 = 16. A size set too high
    // would make Count refuse good files.
    explicit TRecordSizes(std::int64_t Version) {
        const bool Old = Version < ConfigNewLayoutFrom;
        User = 4 * 4 + 1 + (Version >= ConfigUserMaxConnectionsFrom ? 2 : 0);
        Database = 4 + 4 + 4 + (Version >= ConfigDatabaseDescriptionFrom ? 4 : 0);
        DatabaseUser = 4 + (Old ? 1 : 4);
        Procedure = 4 + 4 + (Version >= ConfigProcedureDescriptionFrom ? 4 : 0);
        ProcedureUser = 4 + 4;
        // Two text lengths, the run kind, four dates, the interval field, seven weekday flags, day
        // of month, weekday, twelve months and the last run: 70 bytes plus
        // ConfigEventIntervalBytes.
        Event = 4 + 4 + 1 + 4 * 8 + ConfigEventIntervalBytes + 7 + 1 + 1 + 12 + 8;
    }
    std::size_t User, Database, DatabaseUser, Procedure, ProcedureUser, Event;
};

}  // namespace

// Appends the sections in a fixed order, each list as a count and then its entries. The version
// tests leave out what a layout lacks, so writing an older version drops those values without an
// error.
void WriteConfigBody(std::int64_t Version, const TConfigContents& Contents, std::string_view FileName,
                     TByteBuffer& Body) {
    const bool Old = Version < ConfigNewLayoutFrom;
    TBodyWriter W(Version, Body);
    W.TextList(Contents.AuthorizedAddresses);
    W.TextList(Contents.BlockedAddresses);
    W.Flag(Contents.DenyLogins);
    W.U16(Contents.MaxConnections);
    W.U16(Contents.ConnectionTimeout);
    W.U16(Contents.DeadSessionInterval);
    W.U16(Contents.DeadSessionExpiration);
    W.U16(Contents.MaxDeadSessions);
    W.Text(Contents.TempDirectory);

    W.U32(static_cast<std::uint32_t>(Contents.Users.size()));
    for (const auto& [Name, User] : Contents.Users) {
        W.Text(Name);
        W.Text(User->Caption);
        W.Text(User->Password);
        W.Text(User->Description);
        W.Flag(User->Administrator);
        if (Version >= ConfigUserMaxConnectionsFrom) W.U16(User->MaxConnections);
    }

    W.U32(static_cast<std::uint32_t>(Contents.Databases.size()));
    for (const auto& [Name, Database] : Contents.Databases) {
        W.Text(Name);
        if (Version >= ConfigDatabaseDescriptionFrom) W.Text(Database->Description);
        W.Text(Database->Directory);
        W.U32(static_cast<std::uint32_t>(Database->Users.size()));
        for (const auto& [UserName, User] : Database->Users) {
            W.Text(UserName);
            // The old layout has one byte for the rights, so only the low eight bits are kept: 259
            // (0x103) would read back as 3.
            if (Old) W.Byte(static_cast<std::uint8_t>(User->Rights));
            else W.U32(User->Rights);
        }
    }

    if (!Old) {
        // Strictly above: a body of exactly ConfigProceduresAbove goes straight from the databases
        // to the events, with no zero count in between.
        if (Version > ConfigProceduresAbove) {
            W.U32(static_cast<std::uint32_t>(Contents.Procedures.size()));
            for (const auto& [Name, Procedure] : Contents.Procedures) {
                W.Text(Name);
                if (Version >= ConfigProcedureDescriptionFrom) W.Text(Procedure->Description);
                W.U32(static_cast<std::uint32_t>(Procedure->Users.size()));
                for (const auto& [UserName, User] : Procedure->Users) {
                    W.Text(UserName);
                    W.U32(User->Rights);
                }
            }
        }
        W.U32(static_cast<std::uint32_t>(Contents.Events.size()));
        for (const auto& [Name, Event] : Contents.Events) {
            const TEventSchedule& S = Event->Schedule;
            W.Text(Name);
            W.Text(S.Description);
            W.Byte(S.RunKind);
            W.Date(S.StartDate);
            W.Date(S.EndDate);
            W.Date(S.StartTime);
            W.Date(S.EndTime);
            W.U16(S.Interval);
            // The interval's field is wider than the two bytes of its value. The first two weekday
            // flags follow the value there and are then written again in the full set of seven;
            // the reader takes only the second set.
            W.Flag(S.Days[0]);
            W.Flag(S.Days[1]);
            for (bool Day : S.Days) W.Flag(Day);
            W.Byte(S.DayOfMonth);
            W.Byte(S.Weekday);
            for (bool Month : S.Months) W.Flag(Month);
            W.Date(Event->LastRun);
        }
    }
    if (Body.size() > ConfigBodyMax) {
        TByteBuffer().swap(Body);
        RaiseFor(REZEZO_WRITEERR, FileName);
    }
}

void ReadConfigBody(std::int64_t Version, std::span<const std::uint8_t> Body, std::string_view FileName,
                    TConfigContents& Contents) {
    const bool Old = Version < ConfigNewLayoutFrom;
    const TRecordSizes Sizes(Version);
    TBodyReader R(Version, Body, FileName);
    R.TextList(Contents.AuthorizedAddresses);
    R.TextList(Contents.BlockedAddresses);
    Contents.DenyLogins = R.Flag();
    Contents.MaxConnections = R.U16();
    Contents.ConnectionTimeout = R.U16();
    Contents.DeadSessionInterval = R.U16();
    Contents.DeadSessionExpiration = R.U16();
    Contents.MaxDeadSessions = R.U16();
    Contents.TempDirectory = R.Text();

    for (std::uint32_t n = R.Count(Sizes.User); n > 0; --n) {
        auto User = std::make_unique<TConfigUser>();
        const std::string Name = R.Text();
        User->Caption = R.Text();
        User->Password = R.Text();
        User->Description = R.Text();
        User->Administrator = R.Flag();
        // Without the field no bytes are taken, since only the chosen side of the conditional
        // runs; the user then gets ConfigOlderUserMaxConnections.
        User->MaxConnections =
            Version >= ConfigUserMaxConnectionsFrom ? R.U16() : ConfigOlderUserMaxConnections;
        Contents.Users.Add(Name, std::move(User));
    }

    for (std::uint32_t n = R.Count(Sizes.Database); n > 0; --n) {
        auto Database = std::make_unique<TConfigDatabase>();
        const std::string Name = R.Text();
        if (Version >= ConfigDatabaseDescriptionFrom) Database->Description = R.Text();
        Database->Directory = R.Text();
        for (std::uint32_t u = R.Count(Sizes.DatabaseUser); u > 0; --u) {
            auto User = std::make_unique<TConfigDatabaseUser>();
            const std::string UserName = R.Text();
            User->Rights = Old ? R.Byte() : R.U32();
            Database->Users.Add(UserName, std::move(User));
        }
        Contents.Databases.Add(Name, std::move(Database));
    }
    // Nothing follows the databases in the old layout, so reading on for an events count would
    // fail on a good file.
    if (Old) return;

    if (Version > ConfigProceduresAbove) {
        for (std::uint32_t n = R.Count(Sizes.Procedure); n > 0; --n) {
            auto Procedure = std::make_unique<TConfigProcedure>();
            const std::string Name = R.Text();
            if (Version >= ConfigProcedureDescriptionFrom) Procedure->Description = R.Text();
            for (std::uint32_t u = R.Count(Sizes.ProcedureUser); u > 0; --u) {
                auto User = std::make_unique<TConfigProcedureUser>();
                const std::string UserName = R.Text();
                User->Rights = R.U32();
                Procedure->Users.Add(UserName, std::move(User));
            }
            Contents.Procedures.Add(Name, std::move(Procedure));
        }
    }

    for (std::uint32_t n = R.Count(Sizes.Event); n > 0; --n) {
        auto Event = std::make_unique<TConfigEvent>();
        TEventSchedule& S = Event->Schedule;
        const std::string Name = R.Text();
        S.Description = R.Text();
        S.RunKind = R.Byte();
        S.StartDate = R.Date();
        S.EndDate = R.Date();
        S.StartTime = R.Date();
        S.EndTime = R.Date();
        S.Interval = R.U16();
        R.Skip(ConfigEventIntervalBytes - 2);  // the repeated weekday flags
        for (bool& Day : S.Days) Day = R.Flag();
        S.DayOfMonth = R.Byte();
        S.Weekday = R.Byte();
        for (bool& Month : S.Months) Month = R.Flag();
        Event->LastRun = R.Date();
        Contents.Events.Add(Name, std::move(Event));
    }
}

// Replaces what File held. The version stays plain in front, because DecodeConfigFile needs it to
// tell whether the rest is packed at all.
void EncodeConfigFile(std::int64_t Version, std::span<const std::uint8_t> Body, void* Context,
                      std::string_view FileName, TByteBuffer& File) {
    File.clear();
    for (std::size_t i = 0; i < ConfigVersionBytes; ++i)
        File.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(Version) >> (8 * i)));
    // Needed here too, since Body need not come from WriteConfigBody; it also comes before the
    // size is narrowed to std::int32_t.
    if (Body.size() > ConfigBodyMax) RaiseFor(REZEZO_WRITEERR, FileName);
    if (Version < ConfigNewLayoutFrom) {
        File.insert(File.end(), Body.begin(), Body.end());
        return;
    }
    TByteBuffer Packed;
    Engine().Compress(Body.data(), static_cast<std::int32_t>(Body.size()), ConfigCompressionLevel, Packed);
    Engine().EncryptBuffer(Context, Packed.data(), static_cast<std::int32_t>(Packed.size()));
    File.insert(File.end(), Packed.begin(), Packed.end());
}

std::int64_t DecodeConfigFile(std::span<const std::uint8_t> File, void* Context, std::string_view FileName,
                              TByteBuffer& Body) {
    Body.clear();
    // The lower bound lets the loop and subspan below take the version bytes without a check of
    // their own. A file of just the version passes here, with an empty rest.
    if (File.size() < ConfigVersionBytes || File.size() > ConfigFileMax) RaiseFor(REZEZO_READERR, FileName);
    std::uint64_t Bits = 0;
    for (std::size_t i = 0; i < ConfigVersionBytes; ++i) Bits |= std::uint64_t{File[i]} << (8 * i);
    const auto Version = static_cast<std::int64_t>(Bits);
    const std::span<const std::uint8_t> Rest = File.subspan(ConfigVersionBytes);
    // A signed comparison, so a version with its top bit set is negative and takes the old
    // layout's branch.
    if (Version < ConfigNewLayoutFrom) {
        if (Rest.size() > ConfigBodyMax) RaiseFor(REZEZO_READERR, FileName);
        Body.assign(Rest.begin(), Rest.end());
        return Version;
    }
    try {
        TByteBuffer Packed(Rest.begin(), Rest.end());
        Engine().DecryptBuffer(Context, Packed.data(), static_cast<std::int32_t>(Packed.size()));
        Engine().Decompress(Packed.data(), static_cast<std::int32_t>(Packed.size()), Body,
                            static_cast<std::int32_t>(ConfigBodyMax));
    } catch (...) {
        // Whatever was thrown above, the caller sees one error code and an emptied Body, never a
        // half-filled one.
        TByteBuffer().swap(Body);
        RaiseFor(REZEZO_UNCOMPRESS, FileName);
    }
    return Version;
}

}  // namespace rezezo
