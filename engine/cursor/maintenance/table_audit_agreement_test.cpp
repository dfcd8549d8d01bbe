// TableAudit, the tests' oracle of a sound table, and the engine's own verify
// must call the same tables unsound. Each case damages a fresh copy of one
// table through TableDamage and asks both. Verify does not look, by design,
// at a free chain that misses deleted records, at text-index keys no record
// has, or at blocks no chain holds: there the audit alone reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/maintenance/table_repair_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace table_audit_agreement_test {
namespace {

using korvex::testing::TableAudit;
using korvex::testing::TableDamage;
using rezezo::TDataCursor;
using Counter = TableDamage::TCounter;
using BlockField = TableDamage::TBlockField;

// These numbers serve as field numbers in AgreeDefinition and again as the field argument of the
// damage calls, so a field moved here moves in every case that names it.
enum : int { agZapst = 1, agKoda, agNaziv, agKolicina, agOpis };
constexpr const char* AgreeTable = "Ujemanje";
constexpr const char* AgreePassword = "Ujemanje";
// The counter cases lean on this number: 61 is a record count one too high, while 30 and 40 lie
// below the ids already in use.
constexpr std::uint32_t AgreeRecords = 60;

// An auto-increment primary, a unique code, a name under a second index and
// in the word index, a memo of one to four blocks on every third record;
// pages of 1024, blocks of 512.
rezezo::TTableDefinition AgreeDefinition(bool Encrypted) {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Encrypted = Encrypted;
    if (Encrypted) D.Password = AgreePassword;
    D.Fields = {korvex::testing::CursorField(agZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                korvex::testing::CursorField(agKoda, "Koda", rezezo::TypeString, 0, 12),
                korvex::testing::CursorField(agNaziv, "Naziv", rezezo::TypeString, 0, 40),
                korvex::testing::CursorField(agKolicina, "Kolicina", rezezo::TypeInteger),
                korvex::testing::CursorField(agOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[0] = korvex::testing::CursorIndex("", {agZapst});
    D.Indexes[1] = korvex::testing::CursorIndex("PoKodi", {agKoda});
    D.Indexes[2] = korvex::testing::CursorIndex("PoNazivu", {agNaziv}, false);
    // Counts the two secondary indexes only. The primary in slot 0 and the text index in its own
    // slot are not part of it.
    D.IndexCount = 2;
    D.Indexes[TDataCursor::TextIndexNumber] = korvex::testing::CursorIndex("", {agNaziv}, false);
    return D;
}

// Two words from a cycle of five by five, then the number: record 7 is "omara stol 7". Records 1
// and 26 share both words and differ in the number alone, so a word has many records in the text
// index while every name stays distinct.
std::string AgreeName(std::uint32_t i) {
    static const char* const Words[] = {"miza", "stol", "omara", "polica", "zavesa"};
    return std::string(Words[i % 5]) + " " + Words[(i / 5) % 5] + " " + std::to_string(i);
}

// The two opinions on one table. For the audit, sound means that Findings is empty; VerifyLines
// decides nothing and only explains a failed expectation.
struct TAgreeVerdicts {
    bool VerifySound = false;
    std::vector<std::string> VerifyLines;
    std::vector<std::string> Findings;
};

// Owner must be the very vector given to SetOnLog, since the cast from void* checks nothing. The
// text is copied into a string of its own, so the view need not outlive the call.
void AgreeLogTo(void* Owner, std::string_view Text) {
    static_cast<std::vector<std::string>*>(Owner)->emplace_back(Text);
}

class TableAuditAgreement : public korvex::testing::TCursorFixture, public ::testing::Test {
public:
    // The session must know the password before the encrypted variant is opened; for the plain one
    // it makes no difference.
    TableAuditAgreement() { session().AddPassword(AgreePassword); }

    // The table as built, written afresh for each case.
    void Lay(bool Encrypted = false) {
        // Kept for the whole test process, one set of files per variant. The first call for a
        // variant builds the table through the engine; later calls only write the kept bytes back,
        // so each case starts from identical files. No cursor may hold the table open at that
        // moment.
        static std::map<bool, std::map<std::string, std::vector<std::uint8_t>>> Built;
        auto& Kept = Built[Encrypted];
        if (Kept.empty()) {
            // The folder may still hold the other variant under the same name, as when the
            // encrypted table follows the plain one in a single test.
            for (const char* Extension : {".dat", ".idx", ".blb"})
                std::filesystem::remove(path() + AgreeTable + Extension);
            Create(AgreeTable, AgreeDefinition(Encrypted));
            Append(1, AgreeRecords);
            for (const char* Extension : {".dat", ".idx", ".blb"})
                Kept[Extension] = korvex::testing::ReadFileBytes(path() + AgreeTable + Extension);
        } else {
            for (const auto& [Extension, Bytes] : Kept)
                korvex::testing::WriteFileBytes(path() + AgreeTable + Extension, Bytes);
        }
        // Damage() picks its password by this flag, so Lay has to come before Damage.
        Encrypted_ = Encrypted;
    }
    // Records From..To through record editing.
    void Append(std::uint32_t From, std::uint32_t To) {
        {
            TDataCursor& C = NewCursor(AgreeTable, true);
            C.OpenCursor();
            for (std::uint32_t i = From; i <= To; ++i) {
                // A fresh buffer for each record, so a record without a memo cannot inherit the
                // one before it.
                auto R = korvex::testing::NewRecordBuffer(C);
                C.InitRecord(*R);
                korvex::testing::SetTextField(C, *R, "Koda", "K" + std::to_string(1000 + i));
                korvex::testing::SetTextField(C, *R, "Naziv", AgreeName(i));
                korvex::testing::SetIntField(C, *R, "Kolicina", i % 7);
                if (i % 3 == 0) {
                    // The length varies with the number: record 9 gets at least 150 + 369 = 519
                    // bytes, record 36 at least 1626, and record 42 wraps round to 172. The cases
                    // pick their records by these lengths, so a change here can take away the
                    // blocks they need.
                    std::string Memo;
                    while (Memo.size() < 150 + (i * 41) % 1700) Memo += AgreeName(i + Memo.size()) + " ";
                    korvex::testing::SetTextField(C, *R, "Opis", Memo);
                }
                C.AppendRecord(*R, false, true, false, false, false);
                C.FreeRecordBlobs(*R);
            }
            C.CloseCursor();
            // The cursor goes first: while it exists the table counts as used, and
            // CloseUnusedTables would leave the files open.
            delete &C;
        }
        directory().CloseUnusedTables();
    }
    // Works on the files of the table, so they should be closed and complete when its calls run.
    TableDamage Damage() { return TableDamage(folder().path(), AgreeTable, Encrypted_ ? AgreePassword : ""); }

    // Verify and audit each open the table for themselves, with the directory emptied in between,
    // so the audit judges the files and not what verify left in memory.
    TAgreeVerdicts Ask() {
        TAgreeVerdicts V;
        {
            TDataCursor& C = NewCursor(AgreeTable, true);
            // The log writes into V, which outlives the cursor deleted at the end of this block.
            C.SetOnLog(&V.VerifyLines, AgreeLogTo);
            V.VerifySound = C.RepairTable(true, false, false, true, false);
            delete &C;
        }
        directory().CloseUnusedTables();
        V.Findings = TableAudit::Check(directory(), AgreeTable);
        // Leaves the files free for the next Lay to overwrite.
        directory().CloseUnusedTables();
        return V;
    }

private:
    bool Encrypted_ = false;
};

struct TAgreeCase {
    const char* Name;
    // Gets the fixture for damage done through the engine and TableDamage for damage done to the
    // files; most cases need just one of the two.
    std::function<void(TableAuditAgreement&, TableDamage&)> Apply;
};

// The last block of record Number's memo chain.
std::uint32_t AgreeLastBlock(const TableDamage& D, std::uint32_t Number) {
    // Word 0 of the memo field is the number of its first block. Record Number must have a memo,
    // so it has to be a multiple of 3.
    std::uint32_t Block = D.FieldWord(Number, agOpis, 0);
    // The step limit ends the walk even on a chain that loops, since no sound chain is longer than
    // the block count.
    for (std::uint32_t Steps = 0; D.Block(Block, BlockField::Next) != 0 && Steps < D.BlockCount(); ++Steps)
        Block = D.Block(Block, BlockField::Next);
    return Block;
}

// The damage table of verify and repair, and the faults the plain reading
// of verify would miss.
std::vector<TAgreeCase> AgreeUnsoundCases() {
    // Record numbers are chosen to fit the fault. Record 30 holds 30 % 7 = 2 in Kolicina, so 0x55
    // is a real change, and that field is in no index, so no key is touched. Records 12, 15, 21,
    // 24, 27, 33 and 36 are multiples of 3 and thus have memos.
    return {
        {"two records with one RecordID", [](auto&, TableDamage& D) { D.SetRecordID(20, 10); }},
        {"a changed field byte", [](auto&, TableDamage& D) { D.SetFieldBytes(30, agKolicina, 0, {0x55}); }},
        {"a missing key in a secondary index",
         [](TableAuditAgreement& T, TableDamage&) { TableDamage::RemoveKey(T.directory(), AgreeTable, 2, 50); }},
        {"a missing word in the text index",
         [](TableAuditAgreement& T, TableDamage&) {
             // Record 45 is "miza zavesa 45", so the word is there to remove; the text index holds
             // it in capitals.
             TableDamage::RemoveWord(T.directory(), AgreeTable, agNaziv, "MIZA", 45);
         }},
        {"a last block 100 bytes short of the total",
         [](auto&, TableDamage& D) {
             // The last block must hold at least 100 bytes, or the unsigned subtraction would wrap
             // to a huge number.
             const std::uint32_t Last = AgreeLastBlock(D, 27);
             D.SetBlock(Last, BlockField::Used, D.Block(Last, BlockField::Used) - 100);
         }},
        {"a next-block number beyond the block count",
         [](auto&, TableDamage& D) { D.SetBlock(D.FieldWord(12, agOpis, 0), BlockField::Next, D.BlockCount() + 5); }},
        {"a first block of another BLOB",
         [](auto&, TableDamage& D) {
             const std::uint32_t First = D.FieldWord(15, agOpis, 0);
             D.SetBlock(First, BlockField::BlobID, D.Block(First, BlockField::BlobID) + 1000);
         }},
        {"a reference beyond the block count",
         [](auto&, TableDamage& D) { D.SetFieldWord(21, agOpis, 0, D.BlockCount() + 3); }},
        {"a deleted record that still holds a reference", [](auto&, TableDamage& D) { D.MarkDeleted(24); }},
        {"a null BLOB field with a first block", [](auto&, TableDamage& D) { D.SetNullFlag(33, agOpis, 0); }},
        {"a damaged text-parameter chain",
         [](auto&, TableDamage& D) {
             // The header word leads to the first page of the chain, and that page is then typed
             // as a leaf, which does not belong there.
             const std::uint32_t First = D.IndexHeaderWord(rezezo::index_header_layout::DataRootPages + 4 * 31);
             D.SetPageBytes(First, rezezo::index_page_layout::PageType, {rezezo::PageLeaf});
         }},
        {"an index root and the free-page head past the page count",
         [](auto&, TableDamage& D) {
             D.SetRoot(1, D.PageCount() + 10);
             D.SetIndexHeaderWord(rezezo::index_header_layout::FirstFreePage, D.PageCount() + 10);
         }},
        {"a record count one above the live records",
         [](auto&, TableDamage& D) { D.SetCounter(Counter::RecordCount, AgreeRecords + 1); }},
        {"counters below the values in use",
         [](auto&, TableDamage& D) {
             // Both counters say 30 while the records go up to 60, so the next values handed out
             // would be taken already.
             D.SetCounter(Counter::LastRecordID, 30);
             D.SetCounter(Counter::LastAutoInc, 30);
         }},
        {"ids reused after the counter was set back",
         [](TableAuditAgreement& T, TableDamage& D) {
             // With the counter at 40, the five new records get ids that older records hold. Their
             // codes, K1061 to K1065, are new, so the unique index does not refuse them.
             D.SetCounter(Counter::LastRecordID, 40);
             T.Append(AgreeRecords + 1, AgreeRecords + 5);
         }},
        {"a cycle of empty blocks past the total",
         [](auto&, TableDamage& D) {
             // Record 36 has at least 1626 bytes in blocks of 512, so the first block surely has
             // two more behind it.
             const std::uint32_t First = D.FieldWord(36, agOpis, 0);
             const std::uint32_t A = D.Block(First, BlockField::Next);
             const std::uint32_t B = D.Block(A, BlockField::Next);
             // The total is met by the first block alone. A reader that stops there never sees
             // that A and B are empty and point at each other; only one that follows the chain to
             // its end does.
             D.SetBlock(First, BlockField::Total, D.Block(First, BlockField::Used));
             D.SetBlock(A, BlockField::Used, 0);
             D.SetBlock(B, BlockField::Used, 0);
             D.SetBlock(B, BlockField::Next, A);
         }},
        {"records deleted under their keys",
         [](auto&, TableDamage& D) {
             // None of the three is a multiple of 3, so no memo reference remains and the fault
             // lies in the keys and the count, unlike the deleted record 24 above.
             for (std::uint32_t n : {1u, 2u, 4u}) D.MarkDeleted(n);
         }},
        {"a memo offset past the record",
         [](auto&, TableDamage& D) {
             // Only 4 bytes are left from the new offset to the end of the record, while the null
             // flag and the first block number alone need 5.
             D.SetDescriptorWord(agOpis, rezezo::field_descriptor_layout::NullOffset,
                                 std::uint16_t(D.RecordImage(1).size() - 4));
         }},
    };
}

TEST_F(TableAuditAgreement, SoundTablesAreSoundToBoth) {
    for (const bool Encrypted : {false, true}) {
        SCOPED_TRACE(Encrypted ? "encrypted" : "plain");
        Lay(Encrypted);
        const TAgreeVerdicts V = Ask();
        EXPECT_TRUE(V.VerifySound) << korvex::testing::repair_table::RepairJoin(V.VerifyLines);
        EXPECT_TRUE(V.Findings.empty()) << korvex::testing::repair_table::RepairJoin(V.Findings);
    }
    // Records of status 3 are live to every reader: sound to both.
    Lay();
    // Lay() without an argument has switched back to the plain table, so this damage needs no
    // password.
    Damage().SetStatus(8, 3);
    const TAgreeVerdicts V = Ask();
    EXPECT_TRUE(V.VerifySound) << korvex::testing::repair_table::RepairJoin(V.VerifyLines);
    EXPECT_TRUE(V.Findings.empty()) << korvex::testing::repair_table::RepairJoin(V.Findings);
}

TEST_F(TableAuditAgreement, EachDamageIsUnsoundToBoth) {
    for (const TAgreeCase& Case : AgreeUnsoundCases()) {
        SCOPED_TRACE(Case.Name);
        Lay();
        {
            // The damage object is gone before Ask opens the table.
            TableDamage D = Damage();
            Case.Apply(*this, D);
        }
        const TAgreeVerdicts V = Ask();
        EXPECT_FALSE(V.VerifySound) << korvex::testing::repair_table::RepairJoin(V.VerifyLines);
        // Prints the lines of verify, which show what the audit should have seen when it found
        // nothing.
        EXPECT_FALSE(V.Findings.empty()) << korvex::testing::repair_table::RepairJoin(V.VerifyLines);
    }
}

TEST_F(TableAuditAgreement, WhatVerifyDoesNotLookAtTheAuditAloneReports) {
    // An ASSERT inside one of these lambdas leaves only the lambda: the failure is recorded, but
    // the loop below still asks both for their verdict.
    const TAgreeCase Cases[] = {
        {"a free chain that misses a deleted record",
         [](TableAuditAgreement& T, TableDamage& D) {
             // Record 5 deleted as the engine deletes, then cut off the chain.
             TDataCursor& C = T.NewCursor(AgreeTable, true);
             C.OpenCursor();
             C.SetActiveIndex(TDataCursor::NoIndex);
             C.SetToBegin();
             // Ends at record 5 or at the end of the table; the assertion after it tells the two
             // apart.
             while (C.GetNextRecord(nullptr) == 0 && C.GetPhysicalRecordNumber() != 5) {
             }
             ASSERT_EQ(C.GetPhysicalRecordNumber(), 5);
             auto R = korvex::testing::NewRecordBuffer(C);
             std::memcpy(R->Data.get(), C.GetCurrentRecord().Data.get(), C.GetRecordSize());
             ASSERT_EQ(C.GetCurRecord(*R, true), 0);
             C.DeleteRecord(*R, false);
             C.CloseCursor();
             delete &C;
             // The deletion has to reach the files before D reads and changes the counter there.
             T.directory().CloseUnusedTables();
             // All 60 records were live, so record 5 is the whole chain. Setting the head to 0
             // leaves it deleted but unreachable, and as it has no memo no block is involved.
             ASSERT_EQ(D.Counter(Counter::FirstFreeRecord), 5u);
             D.SetCounter(Counter::FirstFreeRecord, 0);
         }},
        {"an extra key in the text index",
         [](TableAuditAgreement& T, TableDamage&) {
             TDataCursor& C = T.NewCursor(AgreeTable, true);
             C.OpenCursor();
             std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
             // Record 3 is live but named "polica miza 3", so no word of it accounts for this key.
             C.BuildTextWordKey(agNaziv, "DUH", 3, Key.data());
             C.SetIndexNumber(TDataCursor::TextIndexNumber);
             C.InsertKey(Key.data(), 3);
             C.CloseCursor();
             delete &C;
             T.directory().CloseUnusedTables();
         }},
        {"an orphaned block",
         [](auto&, TableDamage& D) {
             // Record 9's memo of two blocks ends after its first: the
             // second belongs to no chain.
             const std::uint32_t First = D.FieldWord(9, agOpis, 0);
             ASSERT_NE(D.Block(First, BlockField::Next), 0u);
             D.SetBlock(First, BlockField::Next, 0);
             // The total is cut to what the first block holds. Otherwise the chain would fall
             // short of its total, and verify would rightly object.
             D.SetBlock(First, BlockField::Total, D.Block(First, BlockField::Used));
         }},
    };
    for (const TAgreeCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Lay();
        {
            TableDamage D = Damage();
            Case.Apply(*this, D);
        }
        const TAgreeVerdicts V = Ask();
        // Both halves matter: should verify learn to see one of these faults, the case belongs in
        // AgreeUnsoundCases.
        EXPECT_TRUE(V.VerifySound) << korvex::testing::repair_table::RepairJoin(V.VerifyLines);
        EXPECT_FALSE(V.Findings.empty());
    }
}

}  // namespace
}  // namespace table_audit_agreement_test
