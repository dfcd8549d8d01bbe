/*
 * Runs cursors through table definitions that must be refused, accepted or prepared, and checks
 * the error or the normalised result. The helpers find field sizes by asking the engine's own size
 * functions, so the tests can aim at an exact key or record length. Refused definitions are built
 * by changing a fresh sample in one respect, and the folder is compared to show that no file was
 * left. The accepted ones sit at or near the limits, often one step below a refused case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"

namespace table_definition_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::SampleDefinition;
using korvex::testing::TCursorFixture;
using rezezo::TDataCursor;
using rezezo::TFieldDescriptor;
using rezezo::TTableDefinition;

// Collects names from this folder alone, without descending into others. A set makes two listings
// comparable whatever order the system returns; changes inside a file do not show.
std::set<std::string> FolderFiles(const std::filesystem::path& Folder) {
    std::set<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) Names.insert(Entry.path().filename());
    return Names;
}

// What a field of Type and declared Size adds to a record (value and
// null-flag byte) and to a key, by the engine's own size rules.
std::uint32_t RecordShare(std::uint8_t Type, std::uint16_t Size) {
    TFieldDescriptor F = CursorField(1, "X", Type, 0, Size);
    rezezo::SetFieldPhysicalSize(F);
    return F.PhysicalSize() + 1u;
}
std::uint32_t KeyShare(std::uint8_t Type, std::uint16_t Size) {
    TFieldDescriptor F = CursorField(1, "X", Type, 0, Size);
    rezezo::SetFieldPhysicalSize(F);
    return rezezo::KeyFieldSize(1, &F);
}
// The declared size of a bytes field whose key field adds Wanted.
std::uint16_t BytesSizeForKey(std::uint32_t Wanted) {
    // Tries every size a bytes field may have, 1 to 512, rather than turning the size rule round.
    // If none matches, the test is marked as failed but goes on with 1, which is a valid size.
    for (std::uint16_t Size = 1; Size <= 512; ++Size)
        if (KeyShare(rezezo::TypeBytes, Size) == Wanted) return Size;
    ADD_FAILURE() << "no bytes field adds " << Wanted << " to a key";
    return 1;
}

// The declared size of a bytes field that adds Share to a record.
std::uint16_t BytesSizeForShare(std::uint32_t Share) {
    for (std::uint16_t Size = 1; Size <= 512; ++Size)
        if (RecordShare(rezezo::TypeBytes, Size) == Share) return Size;
    ADD_FAILURE() << "no bytes field adds " << Share << " to a record";
    return 1;
}

// Bytes fields whose record (prefix and fields) is Length bytes before
// rounding; only the default primary index.
TTableDefinition RecordOfLength(std::uint32_t Length) {
    // Length must leave room after the prefix for at least two small fields, as the subtraction
    // below is unsigned and two fields are added at the end in every case.
    TTableDefinition D;
    std::uint32_t Left = Length - rezezo::record_layout::Fields;
    const std::uint32_t Full = RecordShare(rezezo::TypeBytes, 512);
    const auto Add = [&D](std::uint16_t Size) {
        // Numbers run from 1, which also keeps the names F1, F2 and so on distinct.
        const auto Number = std::int16_t(D.Fields.size() + 1);
        D.Fields.push_back(CursorField(Number, "F" + std::to_string(Number), rezezo::TypeBytes, 0, Size));
    };
    // Stops while more than one full share is left, so that neither half below is too large for
    // one field or too small to exist. With a full share of 513, say, 65,528 leaves 65,503 after
    // the prefix of 25; 126 full fields bring that to 865, split into 432 and 433.
    while (Left > 2 * Full) {
        Add(512);
        Left -= Full;
    }
    Add(BytesSizeForShare(Left / 2));
    // Takes the odd byte when Left does not halve evenly, so the two shares add up to Left
    // exactly.
    Add(BytesSizeForShare(Left - Left / 2));
    return D;
}

// One way to spoil a valid definition and the error it must raise. Empty text in Field or Index
// means the error must name none.
struct TRejectCase {
    const char* Name;
    std::function<void(TTableDefinition&)> Change;
    rezezo::TErrorCode Code;
    const char* Field;  // the field name or number in the error
    const char* Index;  // the index name in the error
    // True for the checks of single indexes, which hand the cursor's TableName to the error; the
    // other checks leave the name out and the display name is expected.
    bool PhysicalName;  // the table's own name rather than its display name
};

class CursorTableDefinition : public TCursorFixture, public ::testing::Test {};

TEST_F(CursorTableDefinition, EveryRejectedDefinitionRaisesItsCodeAndCreatesNothing) {
    // Found once, outside the table, and captured by the one case that needs it.
    const std::uint16_t Size337 = BytesSizeForKey(337);
    const std::vector<TRejectCase> Cases = {
        {"reserved name, blanks and case", [](auto& D) { D.Fields[1].SetFieldName("  recordid "); },
         rezezo::REZEZO_INVALIDFIELDNAME, "recordid", "", false},
        {"duplicate name without regard to case", [](auto& D) { D.Fields[2].SetFieldName("NAZIV"); },
         rezezo::REZEZO_INVALIDFIELDNAME, "Naziv", "", false},
        {"name starts with a digit", [](auto& D) { D.Fields[2].SetFieldName("1Cena"); },
         rezezo::REZEZO_INVALIDFIELDNAME, "1Cena", "", false},
        {"same field number", [](auto& D) { D.Fields[2].SetFieldNo(2); }, rezezo::REZEZO_INVALIDFLDTYPE, "Zaloga", "", false},
        {"no data type", [](auto& D) { D.Fields[1].SetEngineDataType(0); }, rezezo::REZEZO_INVALIDFLDTYPE, "Zaloga", "",
         false},
        {"string of 513", [](auto& D) { D.Fields[0].SetDeclaredSize(513); }, rezezo::REZEZO_INVALIDFLDTYPE, "Naziv", "",
         false},
        {"wide string of 257",
         [](auto& D) {
             // The subtype is what makes 257 too long; as a narrow string it would pass.
             D.Fields[0].SetEngineDataSubType(rezezo::SubTypeWideChar);
             D.Fields[0].SetDeclaredSize(257);
         },
         rezezo::REZEZO_INVALIDFLDTYPE, "Naziv", "", false},
        {"string of 0", [](auto& D) { D.Fields[0].SetDeclaredSize(0); }, rezezo::REZEZO_INVALIDFLDTYPE, "Naziv", "", false},
        {"bad integer default", [](auto& D) { D.Fields[1].SetDefaultValue("abc"); }, rezezo::REZEZO_INVALIDVCHKSTRUCT,
         "Zaloga", "", false},
        {"bad maximum", [](auto& D) { D.Fields[1].SetMaxValue("1x"); }, rezezo::REZEZO_INVALIDVCHKSTRUCT, "Zaloga", "",
         false},
        {"BLOB compression 10", [](auto& D) { D.Fields[3].SetCompression(10); }, rezezo::REZEZO_INVALIDFLDTYPE, "Opis", "",
         false},
        {"compression on a string", [](auto& D) { D.Fields[0].SetCompression(1); }, rezezo::REZEZO_INVALIDFLDTYPE, "Naziv",
         "", false},
        {"derived field", [](auto& D) { D.Fields[1].SetComputed(true); }, rezezo::REZEZO_INVALIDFLDTYPE, "Zaloga", "",
         false},
        {"blank password", [](auto& D) {
             // Three blanks trim to nothing, so this counts as an empty password.
             D.Encrypted = true;
             D.Password = "   ";
         }, rezezo::REZEZO_INVALIDPASSWORD, "", "",
         false},
        {"password of 129",
         [](auto& D) {
             // One character over the limit of 128.
             D.Encrypted = true;
             D.Password = std::string(129, 'g');
         }, rezezo::REZEZO_INVALIDPASSWORD, "", "",
         false},
        {"locale not installed", [](auto& D) { D.LocaleID = 1033; }, rezezo::REZEZO_CANNOTLOADLDDRV, "", "", false},
        {"no fields", [](auto& D) { D.Fields.clear(); }, rezezo::REZEZO_FLDLIMIT, "", "", false},
        {"page size 16385", [](auto& D) { D.IndexPageSize = 16385; }, rezezo::REZEZO_INDEXLIMIT, "", "", false},
        {"page size 1016", [](auto& D) { D.IndexPageSize = 1016; }, rezezo::REZEZO_INDEXLIMIT, "", "", false},
        {"31 secondary indexes", [](auto& D) { D.IndexCount = 31; }, rezezo::REZEZO_INDEXLIMIT, "", "", false},
        {"block size 56", [](auto& D) { D.BlobBlockSize = 56; }, rezezo::REZEZO_BLOBLIMIT, "", "", false},
        {"block size 65544", [](auto& D) { D.BlobBlockSize = 65544; }, rezezo::REZEZO_BLOBLIMIT, "", "", false},
        {"blank secondary name", [](auto& D) { D.Indexes[1].SetName("  "); }, rezezo::REZEZO_INVALIDINDEXNAME, "", "",
         true},
        {"secondary name not an identifier", [](auto& D) { D.Indexes[1].SetName("9Po"); },
         rezezo::REZEZO_INVALIDINDEXNAME, "", "9Po", true},
        {"duplicate secondary", [](auto& D) { D.Indexes[3].SetName(" pozalogi"); }, rezezo::REZEZO_INDEXEXISTS, "",
         "PoZalogi", true},
        {"slot list 3, 0, 5", [](auto& D) { D.Indexes[1].SetFields({3, 0, 5}); }, rezezo::REZEZO_INVALIDIDXDESC, "0",
         "PoZalogi", true},
        {"primary on no field", [](auto& D) { D.Indexes[0].SetFields({9}); }, rezezo::REZEZO_INVALIDIDXDESC, "9",
         "Primary", true},
        {"key on a BLOB", [](auto& D) { D.Indexes[2].SetFields({4}); }, rezezo::REZEZO_SEARCHCOLREQD, "Opis", "PoCeni",
         true},
        {"secondary without fields", [](auto& D) { D.Indexes[2].SetFields({}); }, rezezo::REZEZO_INVALIDKEY, "", "PoCeni",
         true},
        {"key of 338 on pages of 1024",
         [Size337](auto& D) {
             // The size one above that for a key of 337 gives 338. The next test creates a table
             // with 337 on the same page size, so the two cases enclose the limit. The primary is
             // reported because index 0 is checked first.
             D.IndexPageSize = 1024;
             D.Fields[0] = CursorField(1, "Naziv", rezezo::TypeBytes, 0, Size337 + 1);
         },
         rezezo::REZEZO_INVALIDKEY, "", "Primary", true},
        {"text index on an integer", [](auto& D) { D.Indexes[31].SetFields({2}); }, rezezo::REZEZO_SEARCHCOLREQD, "Zaloga",
         "Sys Text", true},
        {"text index on no field", [](auto& D) { D.Indexes[31].SetFields({7}); }, rezezo::REZEZO_INVALIDIDXDESC, "7",
         "Sys Text", true},
        {"record of 65,529 bytes", [](auto& D) { D = RecordOfLength(65529); }, rezezo::REZEZO_RECTOOBIG, "", "", false},
        {"129 BLOB fields",
         [](auto& D) {
             // Starts from an empty definition so that BLOB fields are all it has. The record must
             // stay within the length limit, since that check comes before the one on the BLOB
             // count.
             D = TTableDefinition{};
             for (std::int16_t n = 1; n <= 129; ++n)
                 D.Fields.push_back(CursorField(n, "B" + std::to_string(n), rezezo::TypeBLOB));
         },
         rezezo::REZEZO_BLOBLIMIT, "", "", false},
    };
    // Taken once before the loop, so a file left by any case also shows in the cases after it.
    const auto Before = FolderFiles(folder().path());
    for (const TRejectCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDataCursor& Cursor = NewCursor("Zaloga", true);
        // Differs from the physical name, so the check below can tell which of the two an error
        // carries.
        Cursor.SetDisplayTableName("Prikaz");
        TTableDefinition D = SampleDefinition();
        Case.Change(D);
        try {
            Cursor.CreateTable(D);
            // Reached when no error was raised. An exception of another type is not caught here
            // and fails the test too.
            ADD_FAILURE() << "created";
        } catch (const rezezo::EREZEZOEngineError& E) {
            EXPECT_EQ(E.ErrorCode, Case.Code);
            EXPECT_EQ(E.ErrorFieldName, Case.Field);
            EXPECT_EQ(E.ErrorIndexName, Case.Index);
            EXPECT_EQ(E.ErrorTableName, Case.PhysicalName ? "Zaloga" : "Prikaz");
            EXPECT_EQ(E.ErrorDatabaseName, directory().GetDatabaseName());
        }
        // A refused definition must leave the cursor closed as well as the folder unchanged.
        EXPECT_FALSE(Cursor.IsOpen());
        EXPECT_EQ(FolderFiles(folder().path()), Before);
        // Ends the cursor within the loop, so the next case starts with a new one under the same
        // table name.
        delete &Cursor;
    }
}

TEST_F(CursorTableDefinition, AcceptedDefinitionsComeBackNormalised) {
    TDataCursor& Cursor = NewCursor("Zaloga", true);
    TTableDefinition D = SampleDefinition();
    // Ten letters more than a field name holds; it must be cut to 60 and not refused.
    D.Fields[0].SetFieldName(std::string(70, 'N'));
    D.Fields[0].SetDeclaredSize(512);
    // Size and decimals mean nothing on this integer field, and both must come back as 0.
    D.Fields[1].SetDeclaredSize(40);
    D.Fields[1].SetDeclaredDecimals(3);
    // The highest level accepted; 10 is among the refused cases.
    D.Fields[3].SetCompression(9);
    D.Fields.push_back(CursorField(5, "Kratko", rezezo::TypeString, rezezo::SubTypeWideChar, 256));
    // A name, no fields and not unique: all three must give way to the default primary index.
    D.Indexes[0] = CursorIndex("Ime", {});
    D.Indexes[0].SetUnique(false);
    D.IndexPageSize = 16384;
    // Validation alone, without CreateTable, so nothing is created and D can be inspected as the
    // checks left it.
    Cursor.ValidateTableDefinition(D, false);
    EXPECT_EQ(D.Fields[0].FieldName(), std::string(60, 'N'));
    EXPECT_EQ(D.Fields[1].DeclaredSize(), 0);
    EXPECT_EQ(D.Fields[1].DeclaredDecimals(), 0);
    // Field 3 is a BCD, the one type that keeps its declared decimals.
    EXPECT_EQ(D.Fields[2].DeclaredDecimals(), 2);
    EXPECT_EQ(D.Fields[0].NullOffset(), 25);
    // The second field starts after the first one's value and null flag.
    EXPECT_EQ(D.Fields[1].NullOffset(), 25 + RecordShare(rezezo::TypeString, 512));
    // The empty primary is the RecordID index, unique and unnamed.
    EXPECT_EQ(D.Indexes[0].Bytes, rezezo::TIndexDescriptor::DefaultPrimary().Bytes);
    EXPECT_EQ(D.Indexes[0].KeyLength(), 5);
    // The 4 is the RecordID that a key which is not unique also counts.
    EXPECT_EQ(D.Indexes[2].KeyLength(), KeyShare(rezezo::TypeBCD, 0) + 4);
    EXPECT_EQ(D.Indexes[31].Name(), "Sys Text");
    // Together with the name, compression and missing counts, this comes from the standard text
    // index and not from the definition.
    EXPECT_EQ(D.Indexes[31].KeyLength(), 68);
    EXPECT_EQ(D.Indexes[31].Compression(), 3);
    EXPECT_TRUE(D.Indexes[31].NoCounts());
    EXPECT_EQ(D.Indexes[31].FieldCount(), 1);

    // Pages of 1020 and blocks of 60 round up and pass; a key of 337 fits
    // pages of 1024; a record of 65,528 bytes is the largest.
    TTableDefinition Small = SampleDefinition();
    Small.IndexPageSize = 1020;
    Small.BlobBlockSize = 60;
    Small.Fields[0] = CursorField(1, "Naziv", rezezo::TypeBytes, 0, BytesSizeForKey(337));
    // Fields 2 and 3 keep the widened field 1 out of this key.
    Small.Indexes[3].SetFields({2, 3});
    Cursor.CreateTable(Small);
    // CreateTable changes the definition it is given, so the key length can be read from Small
    // itself.
    EXPECT_EQ(Small.Indexes[0].KeyLength(), 337);
    EXPECT_FALSE(Cursor.IsOpen());
    EXPECT_EQ(Cursor.GetIndexPageSize(), 1024u);
    EXPECT_EQ(Cursor.GetBlobBlockSize(), 64u);

    TDataCursor& Large = NewCursor("Velika", true);
    // A multiple of 8 already, so rounding adds nothing. One byte more would round to 65,536,
    // which the previous test expects to be refused.
    TTableDefinition Widest = RecordOfLength(65528);
    Large.CreateTable(Widest);
    Large.OpenCursor();
    EXPECT_EQ(Large.GetRecordSize(), 65528);
}

TEST_F(CursorTableDefinition, PreparedIndexesChooseThePageSize) {
    TDataCursor& Cursor = NewCursor("Zaloga");
    // The pairs lie on both sides of the two steps: 256 and 257, 512 and 513.
    for (const auto& [Key, Page] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {256, 4096}, {257, 8192}, {512, 8192}, {513, 16384}}) {
        SCOPED_TRACE(Key);
        std::vector<TFieldDescriptor> Fields = {
            CursorField(1, "Kljuc", rezezo::TypeBytes, 0, BytesSizeForKey(Key))};
        std::array<rezezo::TIndexDescriptor, rezezo::IndexDescriptorCount> Indexes{};
        // Unique, so no RecordID is added and the key length equals Key. Index 0 is left empty and
        // becomes the default primary, whose key of 5 is too short to affect the page size.
        Indexes[1] = CursorIndex("PoKljucu", {1});
        EXPECT_EQ(Cursor.PrepareIndexDefs(Fields, 1, Indexes), Page);
        EXPECT_EQ(Indexes[0].KeyLength(), 5);
        EXPECT_EQ(Indexes[1].KeyLength(), Key);
    }
    // A non-unique key counts its RecordID; a number that names no field
    // adds nothing.
    std::vector<TFieldDescriptor> Fields = {CursorField(1, "Kljuc", rezezo::TypeBytes, 0, BytesSizeForKey(255))};
    std::array<rezezo::TIndexDescriptor, rezezo::IndexDescriptorCount> Indexes{};
    // Field 8 does not exist; the key stays at 255, and PrepareIndexDefs raises nothing.
    Indexes[0] = CursorIndex("", {1, 8});
    Indexes[1] = CursorIndex("Druga", {1}, false);
    // The primary's 255 alone would give 4096. The secondary on the same field counts 255 + 4 =
    // 259 and moves the result to the next step.
    EXPECT_EQ(Cursor.PrepareIndexDefs(Fields, 1, Indexes), 8192u);
    EXPECT_EQ(Indexes[0].KeyLength(), 255);
    EXPECT_EQ(Indexes[1].KeyLength(), 259);
}

}  // namespace
}  // namespace table_definition_test
