// Upgrade of tables written in the old formats 2-5: every value, BLOB and
// RecordID survives, the logs are exact, the result verifies clean, and a
// failure before the swap leaves the old files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/old_table_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/maintenance/table_repair_testsupport.h"

namespace table_upgrade_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::OldValueDouble;
using korvex::testing::OldValueInt32;
using korvex::testing::OldValueScaledBCD;
using korvex::testing::OldValueString;
using korvex::testing::OldField;
using korvex::testing::TOldFieldSpec;
using korvex::testing::TOldIndexSpec;
using korvex::testing::TOldRecordSpec;
using korvex::testing::TOldTableSpec;
using korvex::testing::TOldTableWriter;
using korvex::testing::TOldValue;
using rezezo::TDataCursor;
using Lines = std::vector<std::string>;
using TImages = std::map<std::string, std::vector<std::uint8_t>>;

constexpr const char* UpgradePassword = "Staro";
// The fixture's fixed clock, 2020-06-15 10:20:30, as the Slovene settings print it. The clock
// stands still, so the started and completed lines of a log carry this same text and whole logs
// can be compared exactly.
constexpr const char* Stamp = "15.6.2020 10:20:30";
// With every tenth record deleted, 450 stay live. The count also stands as the literal "500
// records" in the log expected by SampleUpgrade::Run, so the two have to change together.
constexpr std::uint32_t SampleRecords = 500;

// Field numbers run from 1 in the order of the fields and the record values in SampleSpec. A new
// field has to take the same place in all three lists.
enum : std::uint16_t { fZapst = 1, fNaziv, fCena, fDatum, fCas, fKolicina, fOpis, fSlika, fRecordID };

// Text that depends on i alone, so that SampleSpec, BlocksOf and CheckValues can each produce it
// again instead of storing it. The target length lies between 150 and 2,749 bytes, for record 1 it
// is 150 + 97 = 247, and the last word may run past it.
std::string Memo(std::uint32_t i) {
    std::string Text;
    while (Text.size() < 150 + (i * 97) % 2600) Text += "beseda" + std::to_string(i + Text.size()) + " ";
    return Text;
}
// Pictures are 1,002, 2,004 or 3,006 bytes long, which take one, two or three blocks of 1,006
// bytes. Record 7 has 7 % 3 = 1 and so 2,004 bytes.
std::string Picture(std::uint32_t i) { return std::string(1002 * (1 + i % 3), char(i)); }
bool IsDeleted(std::uint32_t i) { return i % 10 == 0; }
// Cena of record i in cents.
std::int64_t Cents(std::uint32_t i) { return std::int64_t(i) * 125 - 3000; }

// The old scaled form: the digits, then the count of decimals.
std::int64_t ScaledCents(std::int64_t CentsValue) {
    // The sign covers the whole number, so the decimals digit is appended to the magnitude. Record
    // 1 has -2875 cents and gives -28752; applying the positive formula to it would give -28748.
    // Record 25 has 125 cents and gives 1252.
    return CentsValue < 0 ? -(-CentsValue * 10 + 2) : CentsValue * 10 + 2;
}

// A BCD value in the current 34-byte form.
std::string CurrentBCD(std::int64_t CentsValue) {
    rezezo::TBcd Bcd;
    // The currency argument counts ten-thousandths, hence the factor of 100 on cents: -2875 cents
    // become -287500, which is -28.75.
    EXPECT_TRUE(rezezo::CurrencyToBCD(2, Bcd, CentsValue * 100));
    std::string Bytes(sizeof(Bcd), '\0');
    // The members are put down one after another in the order they have in a record, because
    // CheckValues compares these 34 bytes directly with the record buffer.
    Bytes[0] = char(Bcd.Precision);
    Bytes[1] = char(Bcd.SignSpecialPlaces);
    std::memcpy(Bytes.data() + 2, Bcd.Fraction.data(), Bcd.Fraction.size());
    return Bytes;
}

// The described table: 500 records, every tenth deleted; memos on three
// records of four, pictures on every seventh.
TOldTableSpec SampleSpec(std::uint8_t Version, bool Encrypted, std::uint32_t BlockSize = 1020) {
    // Version 5 already holds the current BCD form and SQL names in its defaults; the versions
    // before it are written with scaled BCD, "DATE", "NOW" and "1,5". CheckValues expects the same
    // result from both.
    const bool V5 = Version == 5;
    TOldTableSpec S;
    S.Version = Version;
    S.BlobBlockSize = BlockSize;
    S.Description = "Artikli iz leta 1999";
    S.UserMajorVersion = 3;
    S.UserMinorVersion = 7;
    if (Encrypted) S.Password = UpgradePassword;
    // The last field is named "recordid" on purpose: the name is reserved, and the upgrade has to
    // rename it to "_recordid" and log that.
    S.Fields = {
        OldField(fZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
        OldField(fNaziv, "Naziv", rezezo::TypeString, 0, 30),
        OldField(fCena, "Cena", rezezo::TypeBCD, 0, 0, 2),
        OldField(fDatum, "Datum", rezezo::TypeDate, 0, 0, 0, V5 ? "CURRENT_DATE" : "DATE"),
        OldField(fCas, "Cas", rezezo::TypeTimestamp, 0, 0, 0, V5 ? "CURRENT_TIMESTAMP" : "NOW"),
        OldField(fKolicina, "Kolicina", rezezo::TypeFloat, 0, 0, 0, V5 ? "1.5" : "1,5"),
        OldField(fOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
        OldField(fSlika, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic),
        OldField(fRecordID, "recordid", rezezo::TypeInteger),
    };
    for (std::uint32_t i = 1; i <= SampleRecords; ++i) {
        TOldRecordSpec R;
        R.RecordID = i;
        R.Deleted = IsDeleted(i);
        // The values stand in field order, and an empty TOldValue is a null. Record 12 has neither
        // Cas, since 12 % 3 = 0, nor Opis, since 12 % 4 = 0. The last value runs from 999 down to
        // 500, so it can be told apart from the real RecordID, which counts up.
        R.Values = {OldValueInt32(std::int32_t(i)),
                    OldValueString("Artikel " + std::to_string(i), 30),
                    V5 ? TOldValue(CurrentBCD(Cents(i))) : TOldValue(OldValueScaledBCD(ScaledCents(Cents(i)))),
                    OldValueInt32(std::int32_t(730000 + i)),
                    i % 3 == 0 ? TOldValue() : OldValueDouble(double(i) * 86400000.0 + 3600000.0),
                    OldValueDouble(i * 0.5),
                    i % 4 == 0 ? TOldValue() : TOldValue(Memo(i)),
                    i % 7 == 0 ? TOldValue(Picture(i)) : TOldValue(),
                    OldValueInt32(std::int32_t(1000 - i))};
        S.Records.push_back(std::move(R));
    }
    // The inner braces at the end of an index hold the numbers of its fields: the primary is on
    // Zapst, the secondary on Naziv.
    S.Primary = {"", 0, false, false, true, 0, {fZapst}};
    S.Secondaries = {{"PoNazivu", 0, false, true, false, 0, {fNaziv}}};
    if (V5) S.TextFields = {fNaziv};
    return S;
}

using TEvents = korvex::testing::repair_table::TRepairEvents;
// These handlers take the owner pointer as a TEvents, so the address given to SetOnLog or
// SetOnProgress along with them must be that of a TEvents.
constexpr auto LogTo = korvex::testing::repair_table::RepairLogTo;
constexpr auto ProgressTo = korvex::testing::repair_table::RepairProgressTo;
constexpr auto Join = korvex::testing::repair_table::RepairJoin;

// Fixture that makes the logs repeatable: it replaces the format settings and the local clock for
// the length of a test and puts both back afterwards. A test writes an old table with Write, runs
// Upgrade, which records into Events, and then compares files, logs and values.
class TableUpgradeCases : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TableUpgradeCases() {
        // The current settings are saved before the Slovene ones replace them. The destructor puts
        // them back; otherwise later tests in the same process would format dates and numbers the
        // Slovene way.
        rezezo::SaveFormatSettings(SavedSettings);
        rezezo::TFormatSettings Slovene;
        rezezo::GetLocaleFormatSettings(1060, Slovene);
        rezezo::RestoreFormatSettings(Slovene);
        // SetLocalClock hands back the clock it replaces, and the destructor needs that one to
        // undo the change.
        SavedClock = rezezo::SetLocalClock([] {
            return *rezezo::TryEncodeDate(2020, 6, 15) + *rezezo::TryEncodeTime(10, 20, 30, 0);
        });
        // Temporary files go to the test's own folder, so that Files() would list one left behind.
        session().SetPrivateDir(path());
    }
    ~TableUpgradeCases() override {
        rezezo::SetLocalClock(SavedClock);
        rezezo::RestoreFormatSettings(SavedSettings);
    }

    std::string FilePath(const std::string& Name, const std::string& Extension) const {
        // The parts are joined without a separator, so path() has to end with one.
        return path() + Name + Extension;
    }
    void Write(const std::string& Name, const TOldTableSpec& Spec) { TOldTableWriter(Spec).Write(path() + Name); }
    // Bytes of the table's current and kept files by extension. A file that does not exist gets no
    // entry, so comparing two results shows files that appeared or vanished as well as changed
    // bytes. Files with other names or extensions are not seen here; Files() covers those.
    TImages Images(const std::string& Name) const {
        TImages All;
        for (const char* Extension : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
            if (fs::exists(FilePath(Name, Extension)))
                All[Extension] = korvex::testing::ReadFileBytes(FilePath(Name, Extension));
        return All;
    }
    // Every file of the folder but the lock file.
    std::set<std::string> Files() const {
        std::set<std::string> All;
        for (const auto& Entry : fs::directory_iterator(path()))
            if (Entry.path().extension() != ".lck") All.insert(Entry.path().filename().string());
        return All;
    }

    // The callbacks are set whatever Handlers says; the flag goes to UpgradeTable, which decides
    // whether to report. The cursor is opened as exclusive because the upgrade refuses any other.
    void Upgrade(const std::string& Name, bool Handlers = true) {
        // Cleared first, so that a test with several upgrades can compare the log of the latest
        // one alone.
        Events = {};
        TDataCursor& C = NewCursor(Name, true);
        C.SetOnLog(&Events, LogTo);
        C.SetOnProgress(&Events, ProgressTo);
        C.UpgradeTable(Handlers, Handlers);
        Cursor = &C;
    }
    rezezo::TErrorCode UpgradeError(const std::string& Name) {
        return korvex::testing::ErrorCodeOf([&] { Upgrade(Name); });
    }

    // M02's verify: true with only its frame.
    void ExpectVerifiesClean(const std::string& Name) {
        // A separate event list keeps the log of the upgrade in Events intact.
        TEvents Verify;
        TDataCursor& C = NewCursor(Name, true);
        C.SetOnLog(&Verify, LogTo);
        EXPECT_TRUE(C.RepairTable(true, false, false, true, false)) << Join(Verify.Log);
        // A finding would add a line, so the log must hold the two frame lines and nothing between
        // them. The parentheses around Lines are needed: without them the preprocessor would split
        // the macro's argument at the comma inside the braces.
        EXPECT_EQ(Verify.Log, (Lines{"Verification of table " + Name + " started at " + Stamp,
                                     "Verification of table " + Name + " completed at " + Stamp}));
        // A second opinion besides the engine's own verify: the audit reads the table by itself
        // and must return no lines.
        EXPECT_EQ(korvex::testing::TableAudit::Check(directory(), Name), Lines{});
    }

    TEvents Events;
    TDataCursor* Cursor = nullptr;

private:
    rezezo::TFormatSettings SavedSettings;
    rezezo::TLocalClock SavedClock;
};

// ---- The described table in each version ----

class SampleUpgrade : public TableUpgradeCases {
protected:
    // Takes one version through the whole path: write, upgrade, exact log, kept files, values,
    // verify. CheckValues reopens an encrypted table's session and adds the password again, and
    // the verify that comes last relies on that.
    void Run(std::uint8_t Version, bool Encrypted) {
        const std::string Name = "Artikli";
        Write(Name, SampleSpec(Version, Encrypted));
        if (Encrypted) session().AddPassword(UpgradePassword);
        Upgrade(Name);
        // The block count is worked out from the generators, not read from the upgraded file, so
        // the log line is checked against an independent number.
        const std::string Blocks = std::to_string(BlocksOf(Version));
        // The order of the lines is part of the check. The record count takes in the deleted
        // records, while the block count covers live values alone. The frame of the repair lies
        // inside that of the upgrade.
        const Lines Expected = {
            "Upgrade of table Artikli to version 4.00 started at " + std::string(Stamp),
            "Field name 'recordid' is a reserved field name and has been changed to '_recordid'",
            "Field definitions of Artikli upgraded to latest table version 4.00",
            "500 records of Artikli upgraded to latest table version 4.00",
            "Index definitions of Artikli upgraded to latest table version 4.00",
            "BLOB header of Artikli upgraded to latest table version 4.00",
            Blocks + " BLOB blocks of Artikli upgraded to latest table version 4.00",
            "Repair of table Artikli started at " + std::string(Stamp),
            "Repair of table Artikli completed at " + std::string(Stamp),
            "Upgrade of table Artikli to version 4.00 completed at " + std::string(Stamp),
        };
        EXPECT_EQ(Events.Log, Expected) << Join(Events.Log);
        for (const char* Kept : {".dup", ".iup", ".bup"}) EXPECT_TRUE(fs::exists(FilePath(Name, Kept))) << Kept;
        CheckValues(Name, Encrypted);
        ExpectVerifiesClean(Name);
    }

    // Blocks of the carried live values at 1,024 bytes (1,006 a block).
    static std::uint32_t BlocksOf(std::uint8_t) {
        // Adding 1,005 before dividing rounds up to whole blocks. Record 7 has a memo of a little
        // over 829 bytes, one block, and a picture of 2,004 bytes, (2004 + 1005) / 1006 = 2
        // blocks, so it adds 3. The version does not matter, since the values are the same in
        // each.
        std::uint32_t Count = 0;
        for (std::uint32_t i = 1; i <= SampleRecords; ++i) {
            if (IsDeleted(i)) continue;
            if (i % 4 != 0) Count += std::uint32_t((Memo(i).size() + 1005) / 1006);
            if (i % 7 == 0) Count += std::uint32_t((Picture(i).size() + 1005) / 1006);
        }
        return Count;
    }

    void CheckValues(const std::string& Name, bool Encrypted) {
        if (Encrypted) {
            // Without the password the table does not open.
            Reopen();
            // Run gave the password to the session before the upgrade, so the lock can be seen
            // only after Reopen. A failure here would mean that the upgrade dropped the
            // encryption.
            TDataCursor& Locked = NewCursor(Name);
            EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Locked.OpenCursor(); }), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
            session().AddPassword(UpgradePassword);
        }
        TDataCursor& C = NewCursor(Name);
        C.OpenCursor();
        EXPECT_EQ(C.GetRecordCount(), std::int32_t(SampleRecords - SampleRecords / 10));
        EXPECT_EQ(C.GetFieldDescByName("_recordid")->FieldNo(), fRecordID);
        // These are the texts expected from every version: "DATE", "NOW" and "1,5" of the older
        // ones must have been turned into the SQL forms that version 5 already uses.
        EXPECT_EQ(C.GetFieldDescByName("Datum")->DefaultValue(), "CURRENT_DATE");
        EXPECT_EQ(C.GetFieldDescByName("Cas")->DefaultValue(), "CURRENT_TIMESTAMP");
        EXPECT_EQ(C.GetFieldDescByName("Kolicina")->DefaultValue(), rezezo::FormatSQLFloat(1.5));
        EXPECT_EQ(C.GetDescription(), "Artikli iz leta 1999");
        EXPECT_EQ(C.GetUserMajorVersion(), 3);
        EXPECT_EQ(C.GetUserMinorVersion(), 7);
        EXPECT_EQ(C.GetLocaleID(), 1060u);
        // The sample was written with blocks of 1,020 bytes, so the upgrade has to change the
        // block size as well.
        EXPECT_EQ(C.GetBlobBlockSize(), 1024u);
        auto R = korvex::testing::NewRecordBuffer(C);
        std::uint32_t Seen = 0;
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            // The expected values follow from the RecordID read back, not from a running count, so
            // the check does not depend on the order of the scan and also shows that RecordIDs
            // survive.
            const std::uint32_t i = C.GetRecordID(*R);
            ASSERT_FALSE(IsDeleted(i)) << i;
            ++Seen;
            EXPECT_EQ(korvex::testing::IntField(C, *R, "Zapst"), std::int64_t(i));
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Naziv"), "Artikel " + std::to_string(i));
            const rezezo::TFieldDescriptor& Cena = *C.GetFieldDescByName("Cena");
            // The value starts one byte after NullOffset, behind the null flag. Comparing the raw
            // bytes also catches a number that is equal but stored in another form.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(R->Data.get()) + Cena.NullOffset() + 1, 34),
                      CurrentBCD(Cents(i)))
                << i;
            EXPECT_EQ(korvex::testing::IntField(C, *R, "Datum"), std::int64_t(730000 + i));
            const rezezo::TFieldDescriptor& Cas = *C.GetFieldDescByName("Cas");
            EXPECT_EQ(korvex::testing::IsNullField(C, *R, "Cas"), i % 3 == 0);
            if (i % 3 != 0) {
                // Compared as 64-bit patterns, so that even a rounding in the last bit shows.
                // Record 1 holds 86400000 + 3600000 = 90000000.
                EXPECT_EQ(rezezo::GetLittleEndian<std::uint64_t>(R->Data.get() + Cas.NullOffset() + 1),
                          rezezo::GetLittleEndian<std::uint64_t>(
                              reinterpret_cast<const std::uint8_t*>(OldValueDouble(double(i) * 86400000.0 + 3600000.0).data())));
            }
            // A null BLOB reads as empty text, so records without a memo or picture are checked by
            // the same line as the others.
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Opis"), i % 4 == 0 ? std::string() : Memo(i)) << i;
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Slika"), i % 7 == 0 ? Picture(i) : std::string()) << i;
            EXPECT_EQ(korvex::testing::IntField(C, *R, "_recordid"), std::int64_t(1000 - i));
            // The BLOBs belonging to this record are released before the loop reads the next one
            // into the same buffer.
            C.FreeRecordBlobs(*R);
        }
        // The loop checks just the records it meets; this count of 450 shows that none was lost on
        // the way.
        EXPECT_EQ(Seen, SampleRecords - SampleRecords / 10);
        C.CloseCursor();
    }
};

TEST_F(SampleUpgrade, Version2Plain) { Run(2, false); }
TEST_F(SampleUpgrade, Version3Plain) { Run(3, false); }
TEST_F(SampleUpgrade, Version3Encrypted) { Run(3, true); }
TEST_F(SampleUpgrade, Version4Plain) { Run(4, false); }
TEST_F(SampleUpgrade, Version4Encrypted) { Run(4, true); }
TEST_F(SampleUpgrade, Version5Plain) { Run(5, false); }
TEST_F(SampleUpgrade, Version5Encrypted) { Run(5, true); }

// ---- A small table for BLOBs, files and failures ----

// Twelve records, the sixth deleted: a memo of 1,500 bytes on each and a
// picture of 2,500 on every third.
TOldTableSpec SmallSpec(std::uint8_t Version, std::uint32_t BlockSize = 1020, bool Blobs = true) {
    TOldTableSpec S;
    S.Version = Version;
    S.BlobBlockSize = BlockSize;
    S.Fields = {OldField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc), OldField(2, "Naziv", rezezo::TypeString, 0, 20)};
    // Without BLOB fields the old table has no .blb file, a case of its own for the upgrade.
    // References needs both fields and cannot be used on such a table.
    if (Blobs) {
        S.Fields.push_back(OldField(3, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo));
        S.Fields.push_back(OldField(4, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic));
    }
    for (std::uint32_t i = 1; i <= 12; ++i) {
        TOldRecordSpec R;
        R.RecordID = i;
        R.Deleted = i == 6;
        R.Values = {OldValueInt32(std::int32_t(i)), OldValueString("Zapis " + std::to_string(i), 20)};
        if (Blobs) {
            // At 1,006 bytes a block a memo takes two blocks and a picture three. Deleted record 6
            // has both, since 6 % 3 = 0, and so owns five.
            R.Values.push_back(std::string(1500, char('a' + i)));
            R.Values.push_back(i % 3 == 0 ? TOldValue(std::string(2500, char(i))) : TOldValue());
        }
        S.Records.push_back(std::move(R));
    }
    S.Primary = {"", 0, false, false, true, 0, {1}};
    return S;
}

// The chains of the BLOB file of a plain table: for each first block, its
// blocks' numbers.
struct TNewBlock {
    // The number of the following block; 0 ends the chain.
    std::uint32_t Next;
    std::uint16_t Used;
    std::uint32_t BlobID;
};
TNewBlock NewBlockAt(const std::vector<std::uint8_t>& Blob, std::uint32_t BlockSize, std::uint32_t Number) {
    // Blocks are numbered from 1 behind a header of 512 bytes: with blocks of 1,024, number 2
    // starts at 512 + 1024 = 1536. Number 0 means no block and must not be passed, because Number
    // - 1 would wrap around.
    const std::uint8_t* B = Blob.data() + 512 + std::size_t(Number - 1) * BlockSize;
    return {rezezo::GetLittleEndian<std::uint32_t>(B + 4), rezezo::GetLittleEndian<std::uint16_t>(B + 8),
            rezezo::GetLittleEndian<std::uint32_t>(B + 10)};
}

class UpgradeFiles : public TableUpgradeCases {
protected:
    // The stored references of the live record with RecordID ID: first
    // block and BLOB id of each BLOB field.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> References(const std::string& Name, std::uint32_t ID) {
        // Scans the whole table for the record. A deleted or unknown ID gives an empty list;
        // otherwise the pairs come in the order Opis, Slika, which the callers rely on.
        TDataCursor& C = NewCursor(Name);
        C.OpenCursor();
        auto R = korvex::testing::NewRecordBuffer(C);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> All;
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            if (C.GetRecordID(*R) != ID) continue;
            for (const char* F : {"Opis", "Slika"}) {
                // Behind the null flag come four bytes of first block and four bytes of BLOB id,
                // both little-endian.
                const std::uint8_t* At = R->Data.get() + C.GetFieldDescByName(F)->NullOffset() + 1;
                All.emplace_back(rezezo::GetLittleEndian<std::uint32_t>(At), rezezo::GetLittleEndian<std::uint32_t>(At + 4));
            }
        }
        C.CloseCursor();
        return All;
    }
};

TEST_F(UpgradeFiles, Version3BlobIdsAndRepackedBlocks) {
    Write("Stari", SmallSpec(3));
    Upgrade("Stari");
    const auto Refs = References("Stari", 5);
    ASSERT_EQ(Refs.size(), 2u);
    // Ids are given two to a record in RecordID order, even where the picture is null as it is
    // here: record 5 gets (5 - 1) * 2 + 1 = 9 for the memo and 10 for the picture.
    EXPECT_EQ(Refs[0].second, 9u);
    EXPECT_EQ(Refs[1].second, 10u);
    const auto Data = korvex::testing::ReadFileBytes(FilePath("Stari", ".dat"));
    // The counter ends at 24 because deleted record 6 and null pictures use up ids too.
    EXPECT_EQ(rezezo::GetLittleEndian<std::uint32_t>(Data.data() + rezezo::data_header_layout::BlobCounter), 2u * 12u);
    EXPECT_EQ(rezezo::GetLittleEndian<std::uint32_t>(Data.data() + rezezo::data_header_layout::BlobBlockSize), 1024u);
    // Every chain of the live records: full blocks of 1,006 bytes but the
    // last, each stamped with the record's BLOB id.
    const auto Blob = korvex::testing::ReadFileBytes(FilePath("Stari", ".blb"));
    for (std::uint32_t ID = 1; ID <= 12; ++ID) {
        if (ID == 6) continue;
        for (const auto& [First, BlobID] : References("Stari", ID)) {
            std::uint32_t Total = 0;
            // The limit on steps ends the loop should a damaged chain lead back into itself. A
            // first block of 0, a null picture, skips the loop.
            for (std::uint32_t n = First, Steps = 0; n != 0 && Steps < 100; ++Steps) {
                const TNewBlock B = NewBlockAt(Blob, 1024, n);
                EXPECT_EQ(B.BlobID, BlobID) << ID;
                // A memo splits into 1006 + 494 bytes and a picture into 1006 + 1006 + 488, so
                // each block with a successor has to be full.
                if (B.Next != 0) {
                    EXPECT_EQ(B.Used, 1006) << ID;
                }
                Total += B.Used;
                n = B.Next;
            }
            if (First != 0) {
                // Odd ids belong to memos and even ones to pictures, which follows from two ids
                // for each record.
                EXPECT_EQ(Total, BlobID % 2 == 1 ? 1500u : 2500u) << ID;
            }
        }
    }
    for (const std::string& Line : Events.Log) EXPECT_EQ(Line.find("Invalid block size"), std::string::npos) << Line;
    ExpectVerifiesClean("Stari");
}

TEST_F(UpgradeFiles, BlocksOfAnUnchangedSizeAreCopiedOneToOne) {
    Write("Stari", SmallSpec(5, 1024));
    Upgrade("Stari");
    const auto Old = korvex::testing::ReadFileBytes(FilePath("Stari", ".bup"));
    const auto New = korvex::testing::ReadFileBytes(FilePath("Stari", ".blb"));
    // Must stop the test here, since the loop below indexes both files with offsets bounded by the
    // size of the new one.
    ASSERT_EQ(Old.size(), New.size());
    // The deleted record's blocks went onto the free chain: only their
    // next-block links differ.
    std::set<std::uint32_t> Free;
    // The four bytes at offset 25 of the header name the first free block; the rest follow through
    // Next.
    for (std::uint32_t n = rezezo::GetLittleEndian<std::uint32_t>(New.data() + 25); n != 0 && Free.size() < 100;
         n = NewBlockAt(New, 1024, n).Next)
        Free.insert(n);
    // Two blocks of the memo and three of the picture of deleted record 6.
    EXPECT_EQ(Free.size(), 5u);
    for (std::uint32_t n = 1; 512 + n * 1024 <= New.size(); ++n) {
        std::vector<std::uint8_t> A(Old.begin() + 512 + (n - 1) * 1024, Old.begin() + 512 + n * 1024);
        std::vector<std::uint8_t> B(New.begin() + 512 + (n - 1) * 1024, New.begin() + 512 + n * 1024);
        // Bytes 4 to 7, the link, are zeroed in both copies, so the remaining bytes of a freed
        // block are still compared.
        if (Free.count(n) != 0) std::fill(A.begin() + 4, A.begin() + 8, 0), std::fill(B.begin() + 4, B.begin() + 8, 0);
        EXPECT_EQ(A, B) << "block " << n;
    }
    ExpectVerifiesClean("Stari");
}

TEST_F(UpgradeFiles, CurrentAndNewerTablesOnlyLog) {
    Create("Novi");
    const TImages Before = Images("Novi");
    Upgrade("Novi");
    EXPECT_EQ(Events.Log, Lines{"Novi is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_TRUE(Images("Novi") == Before);

    Write("Prihodnji", SmallSpec(5));
    // Version 9 lies above anything the engine knows. The rest of the file stays a version 5
    // table, so the version byte alone has to stop the upgrade.
    korvex::testing::PatchFile(FilePath("Prihodnji", ".dat"), rezezo::old_data_header_layout::Version, {9});
    const TImages Future = Images("Prihodnji");
    Upgrade("Prihodnji");
    EXPECT_EQ(Events.Log,
              Lines{"Prihodnji is already at a higher table version then the current engine version, upgrade aborted"});
    EXPECT_TRUE(Images("Prihodnji") == Future);
}

TEST_F(UpgradeFiles, OldFilesAreKeptAndAnOlderUpgradeFileReplaced) {
    Write("Stari", SmallSpec(4));
    const TImages Old = Images("Stari");
    // A leftover of an earlier upgrade, planted after Old was read. The kept .dup must equal the
    // old .dat, not these three bytes.
    korvex::testing::WriteFileBytes(FilePath("Stari", ".dup"), {1, 2, 3});
    Upgrade("Stari");
    const TImages After = Images("Stari");
    EXPECT_TRUE(After.at(".dup") == Old.at(".dat"));
    EXPECT_TRUE(After.at(".iup") == Old.at(".idx"));
    EXPECT_TRUE(After.at(".bup") == Old.at(".blb"));

    Write("Brez", SmallSpec(4, 1020, false));
    Upgrade("Brez");
    EXPECT_FALSE(fs::exists(FilePath("Brez", ".bup")));
    EXPECT_FALSE(fs::exists(FilePath("Brez", ".blb")));
    ExpectVerifiesClean("Brez");
}

TEST_F(UpgradeFiles, NoPrimaryFlagAndMissingIndexFileGiveTheDefaultPrimary) {
    TOldTableSpec Spec = SmallSpec(4);
    Spec.NoPrimary = true;
    Write("BrezPrimarnega", Spec);
    Upgrade("BrezPrimarnega");
    ExpectVerifiesClean("BrezPrimarnega");
    {
        TDataCursor& C = NewCursor("BrezPrimarnega");
        C.OpenCursor();
        // Index 0 is the primary. With none in the old table it must have been built on the
        // RecordID.
        EXPECT_EQ(C.Table()->IndexFile.GetIndexDesc(0).FieldNumber(0), rezezo::RecordIDFieldNo);
        C.CloseCursor();
    }
    Spec.NoPrimary = false;
    Spec.WriteIndex = false;
    Write("BrezIndeksa", Spec);
    Upgrade("BrezIndeksa");
    // There was no old index file to keep, hence no .iup, yet a new .idx must have been made.
    EXPECT_FALSE(fs::exists(FilePath("BrezIndeksa", ".iup")));
    EXPECT_TRUE(fs::exists(FilePath("BrezIndeksa", ".idx")));
    ExpectVerifiesClean("BrezIndeksa");
}

TEST_F(UpgradeFiles, TemporariesInTheDatabaseFolderOrAPrivateDirOnAnotherFileSystem) {
    engine().CreateTempTablesInDatabase = true;
    Write("VBazi", SmallSpec(3));
    Upgrade("VBazi");
    engine().CreateTempTablesInDatabase = false;
    // The exact list proves that no temporary file stayed in the database folder.
    EXPECT_EQ(Files(), (std::set<std::string>{"VBazi.dat", "VBazi.idx", "VBazi.blb", "VBazi.dup", "VBazi.iup", "VBazi.bup"}));
    ExpectVerifiesClean("VBazi");

    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path Shm = fs::path("/dev/shm") / ("korvex-upgrade-" + std::to_string(::getpid()));
    std::error_code Error;
    if (!fs::is_directory("/dev/shm") || !fs::create_directory(Shm, Error)) GTEST_SKIP() << "no /dev/shm here";
    // Removes the folder on every way out of the test, including an exception from Upgrade. It is
    // set up after the skip, so a folder this test did not create is left alone.
    struct TRemove {
        fs::path P;
        ~TRemove() { fs::remove_all(P); }
    } Remove{Shm};
    // A rename cannot cross file systems, so finished temporaries have to reach the database
    // folder by another way than in the first half of the test.
    session().SetPrivateDir(Shm.string());
    Write("Drugje", SmallSpec(4));
    Upgrade("Drugje");
    EXPECT_TRUE(fs::is_empty(Shm));
    ExpectVerifiesClean("Drugje");
}

TEST_F(UpgradeFiles, AnInMemoryTableUpgradesInMemory) {
    // In-memory names under the test's own folder: a file that reached the
    // disk would land there, where the check below sees it.
    rezezo::TOpenDirectoryOptions InFolder;
    InFolder.DatabaseName = "Memory";
    InFolder.Directory = path();
    InFolder.MatchName = true;
    rezezo::TDataDirectory& Memory = *session().OpenDataDirectory(InFolder);
    const korvex::testing::TOldTableFiles Old = TOldTableWriter(SmallSpec(3)).Build();
    const std::pair<const char*, const std::vector<std::uint8_t>*> Images[] = {
        {".dat", &Old.Data}, {".idx", &Old.Index}, {".blb", &Old.Blob}};
    for (const auto& [Extension, Bytes] : Images) {
        rezezo::TEngineFile F;
        F.InMemory = true;
        F.FileName = Memory.Path + "Spomin" + Extension;
        F.CreateFile();
        F.WriteBuffer(Bytes->data(), static_cast<std::int32_t>(Bytes->size()));
        F.CloseFile();
    }
    // Taken before the upgrade and compared at the end, so a file that slipped to disk in between
    // shows up.
    const std::set<std::string> OnDisk = Files();
    {
        // The block ends the cursor's life before the audit opens the table and before the
        // directory is closed.
        std::unique_ptr<TDataCursor> C(new TDataCursor(Memory, false));
        C->SetTableName("Spomin");
        C->Exclusive = true;
        C->UpgradeTable(false, false);
        TEvents Verify;
        C->SetOnLog(&Verify, LogTo);
        EXPECT_TRUE(C->RepairTable(true, false, false, true, false)) << Join(Verify.Log);
        C->OpenCursor();
        // Twelve records less the deleted one.
        EXPECT_EQ(C->GetRecordCount(), 11);
    }
    EXPECT_EQ(korvex::testing::TableAudit::Check(Memory, "Spomin"), Lines{});
    std::set<std::string> InMemory;
    for (const auto& [Name, Bytes] : korvex::testing::MemoryDirectoryFiles(Memory)) InMemory.insert(Name);
    EXPECT_EQ(InMemory, (std::set<std::string>{"Spomin.dat", "Spomin.idx", "Spomin.blb", "Spomin.dup", "Spomin.iup",
                                               "Spomin.bup"}));
    // Nothing of it, temporary or kept, went to disk.
    EXPECT_EQ(Files(), OnDisk);
    session().CloseDataDirectory(&Memory);
}

// ---- Failures ----

TEST_F(UpgradeFiles, ABadBlobOffsetLeavesTheOldFilesAsTheyWere) {
    Write("Pokvarjen", SmallSpec(4));
    const TImages Before = Images("Pokvarjen");
    const std::set<std::string> Listed = Files();
    // Block 1's next-block offset far past the file.
    const std::size_t At = rezezo::old_blob_header_layout::Size + rezezo::old_block_layout::NextBlock;
    const auto Saved = korvex::testing::FileBytes(FilePath("Pokvarjen", ".blb"), At, 4);
    // Read as little-endian these bytes are 0x00100000, an offset of 1,048,576.
    korvex::testing::PatchFile(FilePath("Pokvarjen", ".blb"), At, {0x00, 0x00, 0x10, 0x00});
    const TImages Damaged = Images("Pokvarjen");
    EXPECT_EQ(UpgradeError("Pokvarjen"), rezezo::REZEZO_MEMOCORRUPT);
    // Compared with the damaged state: the upgrade must neither repair the old files nor leave
    // .dup, .iup or .bup. The file list then rules out temporaries.
    EXPECT_TRUE(Images("Pokvarjen") == Damaged);
    EXPECT_EQ(Files(), Listed);

    // Putting the four bytes back shows that they alone caused the failure and that a failed
    // attempt does not stand in the way of a later one.
    korvex::testing::PatchFile(FilePath("Pokvarjen", ".blb"), At, Saved);
    EXPECT_TRUE(Images("Pokvarjen") == Before);
    Upgrade("Pokvarjen");
    ExpectVerifiesClean("Pokvarjen");
}

// A password hook returns whether it supplied a password. With false the upgrade gives up with the
// rights error; with true it goes on with what the session now holds.
bool NoPassword(void*) { return false; }
bool GivePassword(void* Data) {
    // Data is the pointer given to SetPasswordHook, so this hook must be set with the session and
    // not with null.
    static_cast<rezezo::TDataSession*>(Data)->AddPassword(UpgradePassword);
    return true;
}

TEST_F(UpgradeFiles, AMissingPasswordAsksTheHook) {
    TOldTableSpec Spec = SmallSpec(5);
    Spec.Password = UpgradePassword;
    Write("Skrit", Spec);
    const TImages Before = Images("Skrit");
    session().SetPasswordHook(nullptr, NoPassword);
    EXPECT_EQ(UpgradeError("Skrit"), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(Images("Skrit") == Before);

    session().SetPasswordHook(&session(), GivePassword);
    Upgrade("Skrit");
    ExpectVerifiesClean("Skrit");
}

TEST_F(UpgradeFiles, Guards) {
    Write("Stari", SmallSpec(5));
    const TImages Before = Images("Stari");
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { NewCursor("Stari").UpgradeTable(false, false); }),
              rezezo::REZEZO_NEEDEXCLACCESS);
    TDataCursor& ReadOnly = NewCursor("Stari", true);
    // The cursor is exclusive, so the check for exclusive access passes and the error can only
    // come from the read-only flag.
    ReadOnly.ReadOnly = true;
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { ReadOnly.UpgradeTable(false, false); }), rezezo::REZEZO_OSEACCES);
    EXPECT_TRUE(Images("Stari") == Before);
    // Without handlers nothing is reported, and the result is the same.
    Upgrade("Stari", false);
    EXPECT_TRUE(Events.Log.empty());
    EXPECT_TRUE(Events.Progress.empty());
    ExpectVerifiesClean("Stari");
}

// ---- The text index ----

TEST_F(UpgradeFiles, StopWordsAcrossSeveralChainPagesAreKept) {
    TOldTableSpec Spec = SmallSpec(5);
    // One string field and one memo, so words from a BLOB are indexed too.
    Spec.TextFields = {2, 3};
    std::vector<std::string> Words;
    // The number makes each word unique, and up to 19 added letters vary the length from 10 to 29
    // characters, so words do not line up evenly with the page ends.
    for (int i = 0; i < 300; ++i) Words.push_back("beseda" + std::to_string(1000 + i) + std::string(i % 20, 'x'));
    Spec.StopWords = Words;
    std::string Space(32, '\0');
    Space[0] = char(0xFE);
    Space[4] = 0x01;
    Spec.SpaceChars = Space;
    std::string Include(32, '\0');
    Include[12] = char(0xFF);
    Spec.IncludeChars = Include;
    // With fewer than two pages the upgrade would not have to follow the chain and the test would
    // prove nothing.
    ASSERT_GE(TOldTableWriter(Spec).Build().ParamPages.size(), 2u);
    Write("Besede", Spec);
    Upgrade("Besede");
    ExpectVerifiesClean("Besede");
    TDataCursor& C = NewCursor("Besede");
    C.OpenCursor();
    std::vector<std::string> Sorted = C.GetStopWords();
    std::vector<std::string> Expected = Words;
    // Both lists are sorted because the words must survive, not their order.
    std::sort(Sorted.begin(), Sorted.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Sorted, Expected);
    auto R = korvex::testing::NewRecordBuffer(C);
    C.SetToBegin();
    std::uint32_t Checked = 0;
    while (C.GetNextRecord(R->Data.get()) == 0) {
        EXPECT_TRUE(C.VerifyRecordWords(*R)) << C.GetRecordID(*R);
        C.FreeRecordBlobs(*R);
        ++Checked;
    }
    // Guards against a scan that ends early, which would pass without checking all eleven live
    // records.
    EXPECT_EQ(Checked, 11u);
    C.CloseCursor();
}

}  // namespace
}  // namespace table_upgrade_test
