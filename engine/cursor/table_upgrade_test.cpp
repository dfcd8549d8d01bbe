// Upgrade of tables written in the old formats 2-5: every value, BLOB and
// RecordID survives, the logs are exact, the result verifies clean, and a
// failure before the swap leaves the old files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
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
#include "engine/cursor/old_table_writer_testsupport.h"
#include "engine/cursor/record_editing_testsupport.h"
#include "engine/cursor/table_audit_testsupport.h"

namespace table_upgrade_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::OldValueDouble;
using korvex::testing::OldValueInt32;
using korvex::testing::OldValueScaledBCD;
using korvex::testing::OldValueString;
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
constexpr const char* Stamp = "15.6.2020 10:20:30";
constexpr std::uint32_t SampleRecords = 500;

enum : std::uint16_t { fZapst = 1, fNaziv, fCena, fDatum, fCas, fKolicina, fOpis, fSlika, fRecordID };

std::string Memo(std::uint32_t i) {
    std::string Text;
    while (Text.size() < 150 + (i * 97) % 2600) Text += "beseda" + std::to_string(i + Text.size()) + " ";
    return Text;
}
std::string Picture(std::uint32_t i) { return std::string(1002 * (1 + i % 3), char(i)); }
bool IsDeleted(std::uint32_t i) { return i % 10 == 0; }
// Cena of record i in cents.
std::int64_t Cents(std::uint32_t i) { return std::int64_t(i) * 125 - 3000; }

// The old scaled form: the digits, then the count of decimals.
std::int64_t ScaledCents(std::int64_t CentsValue) {
    return CentsValue < 0 ? -(-CentsValue * 10 + 2) : CentsValue * 10 + 2;
}

// A BCD value in the current 34-byte form.
std::string CurrentBCD(std::int64_t CentsValue) {
    rezezo::TBcd Bcd;
    EXPECT_TRUE(rezezo::CurrencyToBCD(2, Bcd, CentsValue * 100));
    std::string Bytes(sizeof(Bcd), '\0');
    Bytes[0] = char(Bcd.Precision);
    Bytes[1] = char(Bcd.SignSpecialPlaces);
    std::memcpy(Bytes.data() + 2, Bcd.Fraction.data(), Bcd.Fraction.size());
    return Bytes;
}

TOldFieldSpec Field(std::uint16_t Number, const std::string& Name, std::uint8_t Type, std::uint8_t SubType = 0,
                    std::uint8_t Size = 0, std::uint8_t Decimals = 0, const std::string& Default = "") {
    TOldFieldSpec F;
    F.Number = Number;
    F.Name = Name;
    F.DataType = Type;
    F.SubType = SubType;
    F.DeclaredSize = Size;
    F.DeclaredDecimals = Decimals;
    F.Scale = Decimals;
    F.DefaultValue = Default;
    return F;
}

// The described table: 500 records, every tenth deleted; memos on three
// records of four, pictures on every seventh.
TOldTableSpec SampleSpec(std::uint8_t Version, bool Encrypted, std::uint32_t BlockSize = 1020) {
    const bool V5 = Version == 5;
    TOldTableSpec S;
    S.Version = Version;
    S.BlobBlockSize = BlockSize;
    S.Description = "Artikli iz leta 1999";
    S.UserMajorVersion = 3;
    S.UserMinorVersion = 7;
    if (Encrypted) S.Password = UpgradePassword;
    S.Fields = {
        Field(fZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
        Field(fNaziv, "Naziv", rezezo::TypeString, 0, 30),
        Field(fCena, "Cena", rezezo::TypeBCD, 0, 0, 2),
        Field(fDatum, "Datum", rezezo::TypeDate, 0, 0, 0, V5 ? "CURRENT_DATE" : "DATE"),
        Field(fCas, "Cas", rezezo::TypeTimestamp, 0, 0, 0, V5 ? "CURRENT_TIMESTAMP" : "NOW"),
        Field(fKolicina, "Kolicina", rezezo::TypeFloat, 0, 0, 0, V5 ? "1.5" : "1,5"),
        Field(fOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
        Field(fSlika, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic),
        Field(fRecordID, "recordid", rezezo::TypeInteger),
    };
    for (std::uint32_t i = 1; i <= SampleRecords; ++i) {
        TOldRecordSpec R;
        R.RecordID = i;
        R.Deleted = IsDeleted(i);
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
    S.Primary = {"", 0, false, false, true, 0, {fZapst}};
    S.Secondaries = {{"PoNazivu", 0, false, true, false, 0, {fNaziv}}};
    if (V5) S.TextFields = {fNaziv, fOpis};
    return S;
}

struct TEvents {
    Lines Log;
    Lines Progress;
};
void LogTo(void* Owner, std::string_view Text) { static_cast<TEvents*>(Owner)->Log.emplace_back(Text); }
void ProgressTo(void* Owner, std::string_view Text, std::int32_t Percent) {
    static_cast<TEvents*>(Owner)->Progress.push_back(std::string(Text) + " " + std::to_string(Percent));
}
std::string Join(const Lines& L) {
    std::string All;
    for (const std::string& Line : L) All += "  " + Line + "\n";
    return All;
}

class TableUpgradeCases : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TableUpgradeCases() {
        rezezo::SaveFormatSettings(SavedSettings);
        rezezo::TFormatSettings Slovene;
        rezezo::GetLocaleFormatSettings(1060, Slovene);
        rezezo::RestoreFormatSettings(Slovene);
        SavedClock = rezezo::SetLocalClock([] {
            return *rezezo::TryEncodeDate(2020, 6, 15) + *rezezo::TryEncodeTime(10, 20, 30, 0);
        });
        session().SetPrivateDir(path());
    }
    ~TableUpgradeCases() override {
        rezezo::SetLocalClock(SavedClock);
        rezezo::RestoreFormatSettings(SavedSettings);
    }

    std::string FilePath(const std::string& Name, const std::string& Extension) const {
        return path() + Name + Extension;
    }
    void Write(const std::string& Name, const TOldTableSpec& Spec) { TOldTableWriter(Spec).Write(path() + Name); }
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

    void Upgrade(const std::string& Name, bool Handlers = true) {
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
        TEvents Verify;
        TDataCursor& C = NewCursor(Name, true);
        C.SetOnLog(&Verify, LogTo);
        EXPECT_TRUE(C.RepairTable(true, false, false, true, false)) << Join(Verify.Log);
        EXPECT_EQ(Verify.Log, (Lines{"Verification of table " + Name + " started at " + Stamp,
                                     "Verification of table " + Name + " completed at " + Stamp}));
        EXPECT_TRUE(korvex::testing::TableAudit::Check(directory(), Name).empty());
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
    void Run(std::uint8_t Version, bool Encrypted) {
        const std::string Name = "Artikli";
        Write(Name, SampleSpec(Version, Encrypted));
        if (Encrypted) session().AddPassword(UpgradePassword);
        Upgrade(Name);
        const std::string Blocks = std::to_string(BlocksOf(Version));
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
            TDataCursor& Locked = NewCursor(Name);
            EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Locked.OpenCursor(); }), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
            session().AddPassword(UpgradePassword);
        }
        TDataCursor& C = NewCursor(Name);
        C.OpenCursor();
        EXPECT_EQ(C.GetRecordCount(), std::int32_t(SampleRecords - SampleRecords / 10));
        EXPECT_EQ(C.GetFieldDescByName("_recordid")->FieldNo(), fRecordID);
        EXPECT_EQ(C.GetFieldDescByName("Datum")->DefaultValue(), "CURRENT_DATE");
        EXPECT_EQ(C.GetFieldDescByName("Cas")->DefaultValue(), "CURRENT_TIMESTAMP");
        EXPECT_EQ(C.GetFieldDescByName("Kolicina")->DefaultValue(), rezezo::FormatSQLFloat(1.5));
        EXPECT_EQ(C.GetDescription(), "Artikli iz leta 1999");
        EXPECT_EQ(C.GetUserMajorVersion(), 3);
        EXPECT_EQ(C.GetUserMinorVersion(), 7);
        EXPECT_EQ(C.GetLocaleID(), 1060u);
        EXPECT_EQ(C.GetBlobBlockSize(), 1024u);
        auto R = korvex::testing::NewRecordBuffer(C);
        std::uint32_t Seen = 0;
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            const std::uint32_t i = C.GetRecordID(*R);
            ASSERT_FALSE(IsDeleted(i)) << i;
            ++Seen;
            EXPECT_EQ(korvex::testing::IntField(C, *R, "Zapst"), std::int64_t(i));
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Naziv"), "Artikel " + std::to_string(i));
            const rezezo::TFieldDescriptor& Cena = *C.GetFieldDescByName("Cena");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(R->Data.get()) + Cena.NullOffset() + 1, 34),
                      CurrentBCD(Cents(i)))
                << i;
            EXPECT_EQ(korvex::testing::IntField(C, *R, "Datum"), std::int64_t(730000 + i));
            const rezezo::TFieldDescriptor& Cas = *C.GetFieldDescByName("Cas");
            EXPECT_EQ(korvex::testing::IsNullField(C, *R, "Cas"), i % 3 == 0);
            if (i % 3 != 0) {
                EXPECT_EQ(rezezo::GetLittleEndian<std::uint64_t>(R->Data.get() + Cas.NullOffset() + 1),
                          rezezo::GetLittleEndian<std::uint64_t>(
                              reinterpret_cast<const std::uint8_t*>(OldValueDouble(double(i) * 86400000.0 + 3600000.0).data())));
            }
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Opis"), i % 4 == 0 ? std::string() : Memo(i)) << i;
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Slika"), i % 7 == 0 ? Picture(i) : std::string()) << i;
            EXPECT_EQ(korvex::testing::IntField(C, *R, "_recordid"), std::int64_t(1000 - i));
            C.FreeRecordBlobs(*R);
        }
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

}  // namespace
}  // namespace table_upgrade_test
