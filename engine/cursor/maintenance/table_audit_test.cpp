/*
 * Checks that the table audit finds nothing in a sound table and names the fault in a damaged one.
 * Load builds a small table with raw record writes and deletes one record, so that the free chain
 * is not empty. Each damage is then made through the open cursor, flushed, and audited after the
 * cursor is closed, with the findings searched for an expected piece of text. The expected counts
 * follow from the loaded data, so a change to the data changes them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"

namespace table_audit_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::JoinProblems;
using korvex::testing::RawRecordLoader;
using korvex::testing::TableAudit;
using rezezo::TDataCursor;
using rezezo::TRecord;

constexpr int AuditStevilka = 1;
constexpr int AuditNaziv = 2;
constexpr int AuditOznaka = 3;
constexpr int AuditZaloga = 4;
constexpr int AuditOpis = 5;
// Records loaded, not records live: Load deletes number 4, which leaves five.
constexpr int AuditRecords = 6;

// Stevilka auto-increment, Naziv string 30 and Opis memo in the word
// index, Oznaka string 10 with a unique index, Zaloga integer in none; the
// default primary on RecordID; blocks of 512 bytes.
rezezo::TTableDefinition AuditDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(AuditStevilka, "Stevilka", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(AuditNaziv, "Naziv", rezezo::TypeString, 0, 30),
                CursorField(AuditOznaka, "Oznaka", rezezo::TypeString, 0, 10),
                CursorField(AuditZaloga, "Zaloga", rezezo::TypeInteger),
                CursorField(AuditOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // Slot 0 stays as the definition makes it, which gives the default primary; IndexCount counts
    // this one secondary index.
    D.Indexes[1] = CursorIndex("PoOznaki", {AuditOznaka}, true);
    D.IndexCount = 1;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {AuditNaziv, AuditOpis}, false);
    return D;
}

class TableAuditCases : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    // Table Name created and loaded through RawRecordLoader, its words and
    // memos through AddRecordWords; left open in Cursor.
    TDataCursor& Load(const std::string& Name) {
        Create(Name, AuditDefinition());
        TDataCursor& Cursor = NewCursor(Name, true);
        Cursor.OpenCursor();
        RawRecordLoader Loader(Cursor);
        // Odd records are named "red green 1" and so on, even ones "the blue one". The damage
        // cases rely on it: record 3 must have the word green.
        for (int i = 1; i <= AuditRecords; ++i) {
            auto Image = Loader.NewImage();
            Loader.SetInteger(Image, AuditStevilka, i);
            Loader.SetString(Image, AuditNaziv, i % 2 ? "red green " + std::to_string(i) : "the blue one");
            Loader.SetString(Image, AuditOznaka, "o" + std::to_string(i));
            Loader.SetInteger(Image, AuditZaloga, 10 * i);
            const std::uint32_t Number = Loader.Append(Image, true);
            // Memos of two and three blocks on some records.
            const std::string Memo = i % 3 ? std::string(size_t(400 * i), 'x') + " \xE8" "aj tea " : std::string();
            // Records 1, 2, 4 and 5 have memos of 409, 809, 1609 and 2009 bytes; for 3 and 6 the
            // field number 0 says there is none. The memo literal is split after \xE8 because the
            // hex escape would otherwise take in the letter a.
            korvex::testing::AddRecordWordsOf(Cursor, Number, Memo.empty() ? 0 : AuditOpis, Memo);
        }
        // The values were set by hand, so the counter is brought to the highest of them, 6; a
        // lower one is a finding, as the AutoInc case shows.
        Cursor.SetLastAutoInc(AuditRecords);
        // A deleted record on the free chain, its words and memo gone.
        Patch(Cursor, 4, [&](TRecord& Record) {
            // Done before the record is deleted. Otherwise the text index would keep words of a
            // deleted record, and its memo blocks would stay in use, and the table would not be
            // sound to begin with.
            Cursor.ClearRecordBlobs(Record);
            Cursor.RemoveRecordWords(Record);
            Cursor.AssignBlobIds(Record, true);
            Cursor.WriteChangedBlobs();
            Cursor.StoreOpenBlobs(Record, true);
            Cursor.FreeAllBlobs(false);
        });
        // Puts record 4 on the free chain, where the Chain case expects to miss it.
        Loader.Delete(4, true);
        return Cursor;
    }
    std::vector<std::string> Audit(TDataCursor& Cursor) {
        // The name is taken while the cursor is still open. The cursor object itself survives the
        // close and can be opened again.
        const std::string Name = Cursor.GetTableName();
        Cursor.CloseCursor();
        return TableAudit::Check(directory(), Name);
    }
    // Record Number pinned for Change and marked changed.
    static void Patch(TDataCursor& Cursor, std::uint32_t Number, const std::function<void(TRecord&)>& Change) {
        // Change works directly on the record buffer, and nothing here renews the checksum; the
        // Hash case depends on that. Dirty must be set before the release, while the buffer is
        // still pinned.
        TRecord* Record = nullptr;
        ASSERT_TRUE(Cursor.GetRecordBuffer(Number, Record));
        Change(*Record);
        Record->Dirty = true;
        Cursor.ReleaseRecordBuffer(Record);
    }
};

// Looks for a part of a finding, so one damage may cause further findings, and an expected text
// may leave out a number.
bool AuditHas(const std::vector<std::string>& Findings, const std::string& Part) {
    for (const std::string& F : Findings)
        if (F.find(Part) != std::string::npos) return true;
    return false;
}

TEST_F(TableAuditCases, ASoundTableHasNoFinding) {
    TDataCursor& Cursor = Load("Zdrava");
    const auto Findings = Audit(Cursor);
    EXPECT_TRUE(Findings.empty()) << JoinProblems(Findings);
    // The audit writes nothing and leaves the table closed.
    const auto Files = [&] {
        std::string All;
        for (const char* Extension : {".dat", ".idx", ".blb"}) {
            std::ifstream In(folder().path() / (std::string("Zdrava") + Extension), std::ios::binary);
            All.append(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
            // The separator keeps the file borders in the comparison.
            All += '|';
        }
        return All;
    };
    const std::string Before = Files();
    // A file that cannot be opened reads as empty, and empty equals empty; this floor keeps the
    // comparison from passing on nothing.
    ASSERT_GT(Before.size(), 3 * 512u);
    EXPECT_TRUE(TableAudit::Check(directory(), "Zdrava").empty());
    // Compared as a bool, so a failure does not print the binary contents.
    EXPECT_TRUE(Files() == Before);
    Cursor.OpenCursor();
    EXPECT_EQ(Cursor.Table()->GetRecordCount(), std::uint32_t(AuditRecords - 1));
}

TEST_F(TableAuditCases, EachDamageIsFound) {
    // The value starts one byte after the null flag. In the Hash case Zaloga of record 2 goes from
    // 20 to 999; it is in no index, so only the checksum is wrong.
    const auto PatchInt = [](TDataCursor& C, std::uint32_t n, int Field, std::int32_t Value) {
        TableAuditCases::Patch(C, n, [&](TRecord& R) {
            rezezo::PutLittleEndian<std::int32_t>(R.Data.get() + C.GetFieldDesc(Field)->NullOffset() + 1, Value);
        });
    };
    // Builds the key from the RecordID in the record, not from its physical number, and leaves the
    // text index selected for the InsertKey or DeleteKey that follows. It uses EXPECT because
    // ASSERT cannot stand in a lambda that returns a value.
    const auto WordKey = [](TDataCursor& C, const char* Word, std::uint32_t n) {
        TRecord* R = nullptr;
        EXPECT_TRUE(C.GetRecordBuffer(n, R));
        const std::uint32_t ID = R->GetRecordID();
        C.ReleaseRecordBuffer(R);
        std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
        C.BuildTextWordKey(AuditNaziv, Word, ID, Key.data());
        C.SetIndexNumber(TDataCursor::TextIndexNumber);
        return Key;
    };
    // Each damage gets its own table, named after Name, so the names must differ. Count turns the
    // five live records into 6, and LiveOnChain can use record 5 because only 4 is deleted.
    struct TDamage {
        const char* Name;
        std::function<void(TDataCursor&)> Apply;
        std::string Expected;
    } Damages[] = {
        {"Hash", [&](TDataCursor& C) { PatchInt(C, 2, AuditZaloga, 999); }, "verify: Checksum for physical record # 2 (logical record ID of 2)"},
        {"DupID",
         [&](TDataCursor& C) {
             Patch(C, 3, [&](TRecord& R) { R.SetRecordID(2); });
         },
         "verify: Record ID 2 for physical record # 3 is invalid"},
        {"HighID", [&](TDataCursor& C) { C.SetLastRecordID(3); }, "verify: Invalid next available record ID of"},
        {"AutoInc", [&](TDataCursor& C) { C.SetLastAutoInc(2); }, "verify: Invalid next available auto-increment value of 2"},
        {"Count", [&](TDataCursor& C) { C.IncRecordCount(); }, "verify: Invalid total record count of 6"},
        {"Chain", [&](TDataCursor& C) { C.Table()->SetFreeRecord(0); }, "deleted record 4 is not on it"},
        {"LiveOnChain", [&](TDataCursor& C) { C.Table()->SetFreeRecord(5); }, "free chain: record 5 is live"},
        {"MissingKey",
         [&](TDataCursor& C) {
             // Chosen before BuildKey, so that both the key and its deletion belong to the unique
             // index on Oznaka.
             C.SetIndexNumber(1);
             TRecord* R = nullptr;
             ASSERT_TRUE(C.GetRecordBuffer(5, R));
             std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
             C.BuildKey(*R, Key.data());
             C.ReleaseRecordBuffer(R);
             C.DeleteKey(Key.data());
         },
         "verify: Indexes do not match record data and are invalid"},
        {"StaleWord",
         [&](TDataCursor& C) {
             // The records have 22 words and this key makes 23. Both numbers are in the expected
             // text, so other names or memos in Load mean new numbers here.
             const auto Key = WordKey(C, "GHOST", 1);
             C.InsertKey(Key.data(), 1);
         },
         "text index: 23 keys, the records' words 22"},
        {"MissingWord",
         [&](TDataCursor& C) {
             const auto Key = WordKey(C, "GREEN", 3);
             C.DeleteKey(Key.data());
         },
         "verify: Indexes do not match record data and are invalid"},
        {"BlobChain",
         [&](TDataCursor& C) {
             // The memo's first block claims 100 bytes more than its chain
             // holds.
             rezezo::TBlock* Block = nullptr;
             // Block 1 begins the first memo stored, that of record 1: the total goes from 409 to
             // 509 bytes while the blocks hold what they held.
             ASSERT_TRUE(C.GetBlobBlock(1, Block));
             Block->SetBlobSize(Block->GetBlobSize() + 100);
             C.ReleaseBlobBlock(Block);
         },
         "BLOB file: "},
    };
    for (const TDamage& D : Damages) {
        SCOPED_TRACE(D.Name);
        TDataCursor& Cursor = Load(std::string("T") + D.Name);
        D.Apply(Cursor);
        // Brings the damage from the buffers to the files before Audit closes the cursor and reads
        // the table anew.
        Cursor.FlushBuffers(true, false);
        const auto Findings = Audit(Cursor);
        EXPECT_TRUE(AuditHas(Findings, D.Expected)) << D.Expected << "\n" << JoinProblems(Findings);
    }
}

}  // namespace
}  // namespace table_audit_test
