// Backup and restore of tables filled through the editing path: secondary
// indexes, a word-indexed compressed memo and pictures in the BLOB file,
// and an encrypted table. What comes back must equal what went in, row by
// row and file by file, and pass the table audit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"

namespace database_backup_records_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::IntField;
using korvex::testing::IsNullField;
using korvex::testing::NewRecordBuffer;
using korvex::testing::SetIntField;
using korvex::testing::SetTextField;
using korvex::testing::TextField;
using rezezo::TDataCursor;
using RecordsFileSet = std::map<std::string, std::vector<std::uint8_t>>;
// One row: every field as text, nulls marked, BLOBs as their whole bytes.
using RecordsRow = std::vector<std::string>;

constexpr std::uint32_t RecordsRowCount = 5000;
const std::vector<std::string> RecordsTables = {"Artikli", "Tajno"};

// Stock with the memo compressed and word-indexed, and a picture.
rezezo::TTableDefinition RecordsShopDefinition() {
    rezezo::TTableDefinition D = korvex::testing::StockDefinition();
    D.Fields[3].SetCompression(6);
    D.Fields.push_back(korvex::testing::CursorField(5, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic));
    D.Indexes[TDataCursor::TextIndexNumber] = korvex::testing::CursorIndex("", {4}, false);
    return D;
}

// Stock without its memo, so with no BLOB file, and encrypted.
rezezo::TTableDefinition RecordsSecretDefinition() {
    rezezo::TTableDefinition D = korvex::testing::StockDefinition();
    D.Fields.pop_back();
    D.Encrypted = true;
    D.Password = "skrivnost";
    return D;
}

// Words repeat across rows so that the text index holds shared keys.
std::string RecordsMemo(std::uint32_t n) {
    static const char* const Words[] = {"mleko", "kruh", "sir", "jabolka", "moka", "sol", "olje", "kava"};
    std::string Text;
    for (std::uint32_t i = 0; i < 3 + n % 40; ++i) {
        if (!Text.empty()) Text += ' ';
        Text += Words[(n * 5 + i * 3) % 8];
        Text += std::to_string((n + i) % 97);
    }
    return Text;
}

// Bytes of every value, several BLOB blocks long.
std::string RecordsPicture(std::uint32_t n) {
    std::string Bytes(700 + n % 2500, '\0');
    std::uint32_t State = n * 2654435761u + 1;
    for (char& B : Bytes) {
        State = State * 1103515245u + 12345u;
        B = static_cast<char>(State >> 23);
    }
    return Bytes;
}

class DatabaseBackupRecords : public ::testing::Test, public korvex::testing::TCursorFixture {
protected:
    korvex::testing::TempDir Copies;

    DatabaseBackupRecords() { session().AddPassword("skrivnost"); }

    std::string Copy(const std::string& Name) const { return Copies.path().string() + "/" + Name; }

    // Rows From..To appended to Name, a memo on every third and a picture
    // on every 250th where the table has them. The table is opened alone:
    // no other session shares it, so no append needs to write through.
    void AppendRows(const std::string& Name, std::uint32_t From, std::uint32_t To) {
        TDataCursor& C = NewCursor(Name, true);
        C.OpenCursor();
        const bool HasBlobs = C.GetFieldCount() > 3;
        for (std::uint32_t n = From; n <= To; ++n) {
            auto R = NewRecordBuffer(C);
            C.InitRecord(*R);
            SetTextField(C, *R, "Koda", "K" + std::to_string(n) + "-" + Name);
            SetIntField(C, *R, "Kolicina", (n * 7919) % 1000001);
            if (HasBlobs && n % 3 == 0) SetTextField(C, *R, "Opis", RecordsMemo(n));
            if (HasBlobs && n % 250 == 7) SetTextField(C, *R, "Slika", RecordsPicture(n));
            C.AppendRecord(*R, true, true, false, false, false);
            C.FreeRecordBlobs(*R);
        }
        delete &C;
    }

    // Every row of Name in primary order.
    std::vector<RecordsRow> Rows(const std::string& Name) { return RowsIn(directory(), Name); }
    static std::vector<RecordsRow> RowsIn(rezezo::TDataDirectory& Directory, const std::string& Name) {
        std::unique_ptr<TDataCursor> Cursor(new TDataCursor(Directory, false));
        TDataCursor& C = *Cursor;
        C.SetTableName(Name);
        C.OpenCursor();
        const bool HasBlobs = C.GetFieldCount() > 3;
        std::vector<RecordsRow> Out;
        C.SetToBegin();
        auto R = NewRecordBuffer(C);
        while (C.GetNextRecord(R->Data.get()) == 0) {
            RecordsRow Row;
            for (const char* Field : {"Zapst", "Kolicina"}) {
                const auto V = IntField(C, *R, Field);
                Row.push_back(V ? std::to_string(*V) : "<null>");
            }
            Row.push_back(TextField(C, *R, "Koda"));
            if (HasBlobs)
                for (const char* Field : {"Opis", "Slika"})
                    Row.push_back(IsNullField(C, *R, Field) ? "<null>" : TextField(C, *R, Field));
            Out.push_back(std::move(Row));
        }
        return Out;
    }

    RecordsFileSet Files() const {
        RecordsFileSet Out;
        for (const auto& Entry : fs::directory_iterator(folder().path()))
            if (Entry.path().extension() != ".lck") Out[Entry.path().filename().string()] = korvex::testing::ReadFileBytes(Entry.path().string());
        return Out;
    }

    // Names and bytes; only the names and sizes are printed.
    static void ExpectSameFiles(const RecordsFileSet& Expected, const RecordsFileSet& Actual) {
        std::vector<std::string> ExpectedNames, ActualNames;
        for (const auto& [Name, Bytes] : Expected) ExpectedNames.push_back(Name);
        for (const auto& [Name, Bytes] : Actual) ActualNames.push_back(Name);
        ASSERT_EQ(ActualNames, ExpectedNames);
        for (const auto& [Name, Bytes] : Expected) {
            EXPECT_EQ(Actual.at(Name).size(), Bytes.size()) << Name;
            EXPECT_TRUE(Actual.at(Name) == Bytes) << Name << " differs";
        }
    }

    static void ExpectSameRows(const std::vector<RecordsRow>& Expected, const std::vector<RecordsRow>& Actual) {
        ASSERT_EQ(Actual.size(), Expected.size());
        for (std::size_t i = 0; i < Expected.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i + 1));
            ASSERT_EQ(Actual[i].size(), Expected[i].size());
            for (std::size_t f = 0; f < Expected[i].size(); ++f) ASSERT_EQ(Actual[i][f], Expected[i][f]) << "field " << f;
        }
    }
};

TEST_F(DatabaseBackupRecords, EditedTablesComeBackRowForRowAndFileForFile) {
    Create("Artikli", RecordsShopDefinition());
    Create("Tajno", RecordsSecretDefinition());
    for (const std::string& Name : RecordsTables) AppendRows(Name, 1, RecordsRowCount);

    std::map<std::string, std::vector<RecordsRow>> Before;
    for (const std::string& Name : RecordsTables) {
        Before[Name] = Rows(Name);
        ASSERT_EQ(Before[Name].size(), RecordsRowCount);
        ASSERT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(directory(), Name)), "");
    }
    // The rows hold what they claim: memos on a third, a few pictures.
    std::size_t Memos = 0, Pictures = 0;
    for (const RecordsRow& Row : Before["Artikli"]) {
        Memos += Row[3] != "<null>";
        Pictures += Row[4] != "<null>";
    }
    EXPECT_EQ(Memos, RecordsRowCount / 3);
    EXPECT_EQ(Pictures, RecordsRowCount / 250);
    const RecordsFileSet BeforeFiles = Files();
    // The memos are stored compressed: a long one is not in the file as text.
    ASSERT_EQ(RecordsMemo(39).size(), Before["Artikli"][38][3].size());
    const std::vector<std::uint8_t>& Blobs = BeforeFiles.at("Artikli.blb");
    const std::string Plain = RecordsMemo(39);
    EXPECT_EQ(std::search(Blobs.begin(), Blobs.end(), Plain.begin(), Plain.end()), Blobs.end());
    // Artikli.dat/.idx/.blb and Tajno.dat/.idx: the table without BLOB
    // fields has no BLOB file.
    ASSERT_EQ(BeforeFiles.size(), 5u);

    for (std::uint8_t Level : {0, 6})
        ASSERT_TRUE(directory().Backup(Copy("kopija" + std::to_string(Level) + ".bak"), "Noc", Level, RecordsTables,
                                       false, false));

    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE("level " + std::to_string(Level));
        // One table gone, the other changed since the backup.
        directory().DeleteTable("Tajno");
        AppendRows("Artikli", RecordsRowCount + 1, RecordsRowCount + 30);
        ASSERT_FALSE(Files() == BeforeFiles);

        ASSERT_TRUE(directory().Restore(Copy("kopija" + std::to_string(Level) + ".bak"), RecordsTables, false, false));
        ExpectSameFiles(BeforeFiles, Files());
        for (const std::string& Name : RecordsTables) {
            SCOPED_TRACE(Name);
            EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(directory(), Name)), "");
            ExpectSameRows(Before[Name], Rows(Name));
        }
    }

    // The same backup restores into the in-memory database.
    rezezo::TDataDirectory& Memory = Open("", "Memory");
    ASSERT_TRUE(Memory.IsMemory());
    ASSERT_TRUE(Memory.Restore(Copy("kopija6.bak"), RecordsTables, false, false));
    ExpectSameFiles(BeforeFiles, korvex::testing::MemoryDirectoryFiles(Memory));
    for (const std::string& Name : RecordsTables) {
        SCOPED_TRACE("memory " + Name);
        EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(Memory, Name)), "");
        ExpectSameRows(Before[Name], RowsIn(Memory, Name));
    }
}

}  // namespace
}  // namespace database_backup_records_test
