// Damaged data files, one case each on a real file: the lines verify logs
// (the file stays byte for byte as it was), the lines repair logs, the
// header and descriptors it leaves for the table to write, and a second
// verification of the written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;
using TLines = std::vector<std::string>;

// The Artikli fields and a Date field: descriptors at 512 + (i - 1) x 768,
// null flags at 25, 30, 62, 71 and 80, records of 88 bytes after a header
// area of 512 + 5 x 768 = 4,352 bytes.
std::vector<TFieldDescriptor> DamageFields() {
    // The BLOB field before it starts at 71 and takes a null flag and 8 bytes, so the date's flag
    // falls at 80. Its value ends short of 88, and the record is rounded up to that multiple of 8.
    std::vector<TFieldDescriptor> Fields = ArtikliFields();
    Fields.push_back(MakeField(5, "Datum", TypeDate, 0, 0, 80));
    return Fields;
}

constexpr std::size_t HeaderArea = 4352;
constexpr std::size_t RecordSize = 88;

// Offset of a byte of descriptor Field (from 1) in the file.
std::size_t Desc(int Field, std::size_t At) { return 512 + std::size_t(Field - 1) * 768 + At; }

// A short string: its length byte, then its bytes.
TBytes Text(const std::string& Value) {
    // The length must fit one byte, so Value stays below 256 characters. "Naziv" gives 6 bytes, 5
    // and then the letters. A patch with the result leaves the rest of the slot as it was, which a
    // reader guided by the length byte does not see.
    TBytes Bytes(Value.size() + 1);
    Bytes[0] = static_cast<std::uint8_t>(Value.size());
    std::copy(Value.begin(), Value.end(), Bytes.begin() + 1);
    return Bytes;
}

// Low byte first, as the header and the descriptors store their numbers: 600 is 0x0258 and gives
// 0x58, 0x02.
TBytes Le16(std::uint16_t Value) { return {std::uint8_t(Value), std::uint8_t(Value >> 8)}; }
TBytes RepairLe32(std::uint32_t Value) {
    TBytes Bytes(4);
    PutLittleEndian(Bytes.data(), Value);
    return Bytes;
}

// The lines of a repair that mends everything it finds: the same faults in the same order as
// verify-only lists them, each with the suffix added. A case with a fault that stays must spell
// its lines out in Repaired.
TLines Fixed(const TLines& Verified) {
    TLines Lines;
    for (const std::string& Line : Verified) Lines.push_back(Line + ", error fixed");
    return Lines;
}

namespace fd = field_descriptor_layout;
namespace dh = data_header_layout;

// One damage and what is expected of it. The entries below fill the members by position, so a new
// member has to be added to each of them or go at the end.
struct Case {
    std::string Name;
    bool WithRecords;  // 10 records; descriptor cases have none
    std::function<void(const std::string& Path)> Damage;
    TLines Verified;  // the verify-only lines
    // Empty stands for Fixed(Verified), not for a repair that logs nothing.
    TLines Repaired;  // the repair lines
    TLines Remaining; // what a second verification still finds
    // Runs on the file as reopened after the repair was written, so it checks what reached the
    // disk and not what the repairing object held.
    std::function<void(TDataFile& Repaired, const std::string& Path)> Mended;
};

// The list is built when the parameterized tests are registered, before any fixture has started an
// engine. Entries therefore do no file work themselves; they keep it in lambdas that run later
// with the fixture's path.
std::vector<Case> Cases() {
    // 5 letters and 65 zero bytes make the 70 that the patched length byte claims. The zeros need
    // the counted constructor, since a string built from a plain literal ends at the first one.
    // The lambda that uses this name copies it, because it runs after this function has returned.
    const std::string NulName = "Naziv" + std::string(65, '\0');
    // One wrong type shifts what follows: with Cena taking only its flag, the offsets of Opis and
    // Datum and then the record length no longer agree with the fields before them. The faults
    // come in field order, the record length last.
    const TLines TypeZero = {"Invalid field data type (Unknown) for field Cena in table header",
                             "Invalid field offset for field Opis in table header",
                             "Invalid field offset for field Datum in table header",
                             "Invalid physical record length in table header"};
    // The stored offsets still belong to the old size of Naziv, so a single patched number makes
    // each later field and the record length disagree as well.
    const TLines Size600 = {"Invalid field length for field Naziv in table header (600)",
                            "Invalid field offset for field Cena in table header",
                            "Invalid field offset for field Opis in table header",
                            "Invalid field offset for field Datum in table header",
                            "Invalid physical record length in table header"};
    return {
        {"half a record appended", true,
         [](const std::string& Path) {
             TBytes Bytes = ReadFileBytes(Path);
             // 44 bytes are added to the 10 records of 88, so the file no longer ends on a record
             // boundary while the header's next record number still fits the whole records.
             Bytes.resize(Bytes.size() + RecordSize / 2, 0x5A);
             WriteFileBytes(Path, Bytes);
         },
         {"Physical records not aligned on even record size boundaries"}, {}, {},
         [](TDataFile& File, const std::string& Path) {
             // The repair cuts the odd tail off and does not fill it up to a record: 4,352 + 880 =
             // 5,232 bytes remain, and the next number stays 11.
             EXPECT_EQ(ReadFileBytes(Path).size(), HeaderArea + 10 * RecordSize);
             EXPECT_EQ(File.GetNextRecordNumber(), 11u);
         }},
        // Judged by the length the fields give, so nothing divides by 0.
        {"stored record length 0", true,
         [](const std::string& Path) { PatchFile(Path, dh::RecordLength, Le16(0)); },
         {"Invalid physical record length in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetRecordSize(), RecordSize); }},
        {"blank name", false, [](const std::string& Path) { PatchFile(Path, Desc(2, fd::FieldName), {0}); },
         {"Invalid field name (blank) for field # 2 in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(2)->FieldName(), "Repaired_Fld2"); }},
        {"leading digit", false,
         [](const std::string& Path) { PatchFile(Path, Desc(2, fd::FieldName), Text("9Naziv")); },
         {"Invalid field name (first character) for field 9Naziv in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(2)->FieldName(), "_9Naziv"); }},
        // The field's number goes in front of the name, behind "_" so that
        // the new name passes the first-character check.
        {"duplicate name", false,
         [](const std::string& Path) { PatchFile(Path, Desc(3, fd::FieldName), Text("Naziv")); },
         {"Invalid field name (duplicate) for field Naziv in table header"}, {}, {},
         [](TDataFile& File, const std::string&) {
             // The field that comes first keeps the name; only the later one is renamed.
             EXPECT_EQ(File.GetFieldDesc(2)->FieldName(), "Naziv");
             EXPECT_EQ(File.GetFieldDesc(3)->FieldName(), "_3Naziv");
         }},
        // The name is read as its length byte says, within the descriptor:
        // "Naziv", the zero rest of its slot and the start of the empty
        // description.
        {"name length byte 70", false, [](const std::string& Path) { PatchFile(Path, Desc(2, fd::FieldName), {70}); },
         {"Invalid field name (too long) for field " + NulName + " in table header"}, {}, {},
         [NulName](TDataFile& File, const std::string&) {
             // The cut to 60 keeps "Naziv" and 55 of the zero bytes. The lookup below has to find
             // the field all the same, so those zeros may not count when names are compared.
             EXPECT_EQ(File.GetFieldDesc(2)->FieldName(), NulName.substr(0, 60));
             EXPECT_EQ(File.GetFieldNumber("Naziv"), 2);
         }},
        // Type 0 takes no room, so the fields after it move up.
        {"type 0", false, [](const std::string& Path) { PatchFile(Path, Desc(3, fd::EngineDataType), {0}); },
         TypeZero,
         {TypeZero[0] + ", error cannot be fixed", TypeZero[1] + ", error fixed", TypeZero[2] + ", error fixed",
          TypeZero[3] + ", error fixed"},
         {TypeZero[0]},
         [](TDataFile& File, const std::string&) {
             // Cena's flag stays at 62 and no value follows it, so Opis starts at 63. Its flag and
             // 8 bytes put Datum at 72, and the record, ending short of 80, is rounded up to it.
             EXPECT_EQ(File.GetFieldDesc(4)->NullOffset(), 63);
             EXPECT_EQ(File.GetFieldDesc(5)->NullOffset(), 72);
             EXPECT_EQ(File.GetRecordSize(), 80);
         }},
        // The physical size follows the declared one, and the fields after
        // it move: 600 characters take 601 bytes, 512 take 513.
        {"string size 600", false,
         [](const std::string& Path) { PatchFile(Path, Desc(2, fd::DeclaredSize), Le16(600)); }, Size600, {}, {},
         [](TDataFile& File, const std::string&) {
             // The offsets are computed again from the mended size: 30 + 1 + 513 = 544 for Cena,
             // then 9 bytes each for Cena and Opis give 553 and 562. The record is rounded up to
             // 568.
             EXPECT_EQ(File.GetFieldDesc(2)->DeclaredSize(), 512);
             EXPECT_EQ(File.GetFieldDesc(2)->PhysicalSize(), 513);
             EXPECT_EQ(File.GetFieldDesc(3)->NullOffset(), 544);
             EXPECT_EQ(File.GetFieldDesc(4)->NullOffset(), 553);
             EXPECT_EQ(File.GetFieldDesc(5)->NullOffset(), 562);
             EXPECT_EQ(File.GetRecordSize(), 568);
         }},
        {"integer with size 4", false,
         [](const std::string& Path) { PatchFile(Path, Desc(1, fd::DeclaredSize), Le16(4)); },
         {"Invalid field length for field Zapst in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(1)->DeclaredSize(), 0); }},
        {"default abc on a date", false,
         [](const std::string& Path) { PatchFile(Path, Desc(5, fd::DefaultValue), Text("abc")); },
         {"Invalid default value for field Datum in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(5)->DefaultValue(), ""); }},
        {"decimals on an integer", false,
         [](const std::string& Path) { PatchFile(Path, Desc(1, fd::DeclaredDecimals), {2}); },
         {"Invalid field decimals for field Zapst in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(1)->DeclaredDecimals(), 0); }},
        {"wrong offset", false, [](const std::string& Path) { PatchFile(Path, Desc(3, fd::NullOffset), Le16(61)); },
         {"Invalid field offset for field Cena in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(3)->NullOffset(), 62); }},
        {"wrong number", false, [](const std::string& Path) { PatchFile(Path, Desc(3, fd::FieldNo), Le16(7)); },
         {"Invalid field number for field Cena in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFieldDesc(3)->FieldNo(), 3); }},
        {"wrong next record number", true, [](const std::string& Path) { PatchFile(Path, dh::NextRecord, RepairLe32(15)); },
         {"Physical record count not correct"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetNextRecordNumber(), 11u); }},
        {"first free record above the count", true,
         [](const std::string& Path) { PatchFile(Path, dh::FirstFreeRecord, RepairLe32(11)); },
         {"Invalid next free record pointer"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetFreeRecord(), 11u); }},
        {"wrong BLOB field count", true, [](const std::string& Path) { PatchFile(Path, dh::BlobFieldCount, Le16(2)); },
         {"Invalid BLOB field count in table header"}, {}, {},
         [](TDataFile& File, const std::string&) { EXPECT_EQ(File.GetBlobFieldCount(), 1); }},
    };
}

// Members are built in the order they stand here and destroyed in reverse, so the engine is up
// before the others exist and outlives them.
class DataFileRepair : public ::testing::TestWithParam<Case> {
protected:
    StartedEngine Started;
    TempDir Dir;
    ScopedLocalClock Clock{36526.0};
    TTestTableOwner Owner;
    // Has to stand below Dir, which its initializer uses.
    std::string Path = Dir.file("Artikli.dat");
};

// Each case goes through create, damage, verify-only, repair, write and reopen. Every stage uses
// its own TDataFile in its own scope, so no stage can pass on what an earlier object still held in
// memory.
TEST_P(DataFileRepair, VerifyChangesNothingRepairMendsAndTheRepairedFileVerifies) {
    const Case& C = GetParam();
    CreateDataFile(Owner, Path, ArtikliInfo(), DamageFields());
    if (C.WithRecords) {
        TDataFile File(Owner);
        File.FileName = Path;
        File.OpenFile();
        AppendRecords(File, 10);
    }
    // The undamaged file has to verify first; otherwise the lines logged later could not be put
    // down to the damage alone.
    ASSERT_NO_THROW({
        TDataFile File(Owner);
        File.FileName = Path;
        File.OpenFile();
        File.VerifyFile();
    });
    C.Damage(Path);
    // Taken after the damage, so the comparison below shows only what verifying did to the file.
    const TMD5Digest Damaged = FileDigest(Path);

    // Verify only: the lines, and nothing changed in memory or on disk.
    {
        TDataFile File(Owner);
        File.FileName = Path;
        // Opening has to succeed on the damaged file, so a case may only damage what OpenFile does
        // not check. A wrong version, signature or field count would raise here already.
        File.OpenFile();
        // VerifyFile stops at the first fault by raising, while RepairFile goes on and lists them
        // all; both have to notice the same damage.
        EXPECT_THROW(File.VerifyFile(), EREZEZOEngineError);
        TLogCursor Log;
        EXPECT_FALSE(File.RepairFile(&Log, true));
        EXPECT_EQ(Log.Lines, C.Verified);
        // With either mark set, a later flush would write to a file that was only being verified.
        EXPECT_FALSE(File.GetHeaderMarked());
        EXPECT_FALSE(File.GetFieldDescsChanged());
    }
    // Compared after the file object is gone, so a write made while it was destroyed would show
    // too.
    EXPECT_EQ(FileDigest(Path), Damaged);

    // Repair, then write as the table's flush does.
    std::uint32_t Counter = 0;
    {
        TDataFile File(Owner);
        File.FileName = Path;
        File.OpenFile();
        // Read before the repair, as the base for the check that exactly one counted write
        // follows.
        Counter = File.GetChangeCounter();
        TLogCursor Log;
        EXPECT_FALSE(File.RepairFile(&Log, false));
        EXPECT_EQ(Log.Lines, C.Repaired.empty() ? Fixed(C.Verified) : C.Repaired);
        // The header is marked even when only a descriptor was wrong, so that its write raises the
        // change counter and other openers learn of the new descriptors.
        EXPECT_TRUE(File.GetHeaderMarked());
        EXPECT_EQ(File.GetFreeRecord(), File.GetNextRecordNumber());  // the chain is rebuilt later
        // Not forced, so it returns true only because the repair left its mark; likewise the
        // descriptors are written only because they are flagged as changed.
        EXPECT_TRUE(File.WriteHeader(false));
        EXPECT_TRUE(File.WriteFieldDescs());
    }

    TDataFile File(Owner);
    File.FileName = Path;
    File.OpenFile();
    // The repair itself and the write of the descriptors do not count; the one header write does.
    EXPECT_EQ(File.GetChangeCounter(), Counter + 1);
    C.Mended(File, Path);
    TLogCursor Log;
    // Only the field of type 0 keeps a fault, as no type can be derived for it. Its offsets and
    // record length were mended around it, so one line is left of four.
    EXPECT_EQ(File.RepairFile(&Log, true), C.Remaining.empty());
    EXPECT_EQ(Log.Lines, C.Remaining);
    if (C.Remaining.empty()) EXPECT_NO_THROW(File.VerifyFile());
    else EXPECT_THROW(File.VerifyFile(), EREZEZOEngineError);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFileRepair, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& Info) {
                             std::string Name;
                             // Test names may hold only letters, digits and underscores, so "type
                             // 0" becomes "type_0". Two case names that differ only in other
                             // characters would collide. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (char C : Info.param.Name) Name += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                             return Name;
                         });

// The damage is a name so long that its log line goes past the limit, while the start of the line
// still has to tell which field is meant.
TEST(DataFileRepairLog, LinesAreCutTo255Characters) {
    StartedEngine Started;
    TempDir Dir;
    TTestTableOwner Owner;
    const std::string Path = Dir.file("Artikli.dat");
    std::vector<TFieldDescriptor> Fields = DamageFields();
    CreateDataFile(Owner, Path, ArtikliInfo(), Fields);
    // A name length byte of 255 reads 255 bytes of the descriptor.
    PatchFile(Path, 512 + 2, {255});
    TDataFile File(Owner);
    File.FileName = Path;
    File.OpenFile();
    TLogCursor Log;
    EXPECT_FALSE(File.RepairFile(&Log, false));
    ASSERT_FALSE(Log.Lines.empty());
    // Uncut the line would have 324 characters: 40 before the name, 255 of the name, 16 for " in
    // table header" and 13 for ", error fixed". The cut falls inside the name, so the suffix is
    // lost.
    EXPECT_EQ(Log.Lines[0].size(), 255u);
    EXPECT_EQ(Log.Lines[0].substr(0, 45), "Invalid field name (too long) for field Zapst");
}

}  // namespace
}  // namespace rezezo
