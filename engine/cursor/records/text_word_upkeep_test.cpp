#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"

namespace text_word_upkeep_test {
namespace {

using korvex::testing::BTreeChecker;
using korvex::testing::CatchEngineError;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::RawRecordLoader;
using korvex::testing::TableAudit;
using korvex::testing::TextIndexEntries;
using rezezo::TDataCursor;
using rezezo::TRecord;
using Entries = std::vector<std::string>;

constexpr int UpkeepNaziv = 1;
constexpr int UpkeepOznaka = 2;
constexpr int UpkeepOpis = 3;

// Naziv string 40 and Opis memo in the word index, Oznaka string 10 not;
// the default primary on RecordID.
rezezo::TTableDefinition UpkeepDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(UpkeepNaziv, "Naziv", rezezo::TypeString, 0, 40),
                CursorField(UpkeepOznaka, "Oznaka", rezezo::TypeString, 0, 10),
                CursorField(UpkeepOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {UpkeepNaziv, UpkeepOpis}, false);
    return D;
}

// The record drivers on record buffers, in the order the edit operations
// call them: words before the BLOB write sequence, memo values opened on
// the caller's buffer, the stored record pinned while it changes.
class TextWordUpkeep : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TDataCursor* Cursor = nullptr;

    void Start(rezezo::TTableDefinition D = UpkeepDefinition()) {
        Create("Besede", D);
        Cursor = &NewCursor("Besede", true);
        Cursor->OpenCursor();
    }

    std::unique_ptr<TRecord> Blank() {
        auto Record = Cursor->Table()->AllocRecord();
        std::memset(Record->Data.get(), 0, Record->DataSize);
        return Record;
    }
    std::unique_ptr<TRecord> Stored(std::uint32_t Number) {
        TRecord* Pinned = nullptr;
        EXPECT_TRUE(Cursor->GetRecordBuffer(Number, Pinned));
        auto Copy = Cursor->Table()->AllocRecord();
        Copy->Assign(*Pinned);
        Cursor->ReleaseRecordBuffer(Pinned);
        return Copy;
    }
    void SetName(TRecord& Record, const char* Name) {
        Cursor->PutField(UpkeepNaziv, Record, Name);
    }
    // The memo opened on Record for writing and given Text.
    void SetMemo(TRecord& Record, const std::string& Text) {
        std::int32_t Size = 0;
        Cursor->OpenBlob(UpkeepOpis, Record, rezezo::BlobModeReadWrite, false, false, Size);
        Cursor->TruncateBlob(UpkeepOpis, Record, 0, false);
        Cursor->PutBlob(UpkeepOpis, Record, 0, Text.data(), std::int32_t(Text.size()), false);
    }
    // The stored record Number pinned for Body, then the BLOB write
    // sequence and a fresh hash.
    template <class Body>
    void Write(std::uint32_t Number, Body&& Run) {
        TRecord* Pinned = nullptr;
        ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Pinned));
        try {
            Run(*Pinned);
            Cursor->AssignBlobIds(*Pinned, true);
            Cursor->WriteChangedBlobs();
            Cursor->StoreOpenBlobs(*Pinned, true);
            Cursor->SetRecordHash(*Pinned, Cursor->CalcRecordHash(*Pinned));
        } catch (...) {
            Cursor->FreeAllBlobs(true);
            Cursor->ReleaseRecordBuffer(Pinned);
            throw;
        }
        Cursor->FreeAllBlobs(true);
        Pinned->Dirty = true;
        Cursor->ReleaseRecordBuffer(Pinned);
    }

    std::uint32_t Append(const char* Name, const std::string& Memo = {}) {
        auto Record = Blank();
        if (Name != nullptr) SetName(*Record, Name);
        if (!Memo.empty()) SetMemo(*Record, Memo);
        const std::uint32_t Number = korvex::testing::AppendTestRecord(*Cursor, *Record);
        Write(Number, [&](TRecord& Slot) { Cursor->AddRecordWords(Slot); });
        RawRecordLoader(*Cursor).InsertKeys(Number);
        return Number;
    }
    // Record Number changed by Edit on a copy of it, then UpdateRecordWords
    // (new, old) on the stored record; a new RecordID moves its primary key.
    template <class Edit>
    bool Modify(std::uint32_t Number, Edit&& Change) {
        const auto Old = Stored(Number);
        auto New = Stored(Number);
        Change(*New);
        const bool Rekeyed = New->GetRecordID() != Old->GetRecordID();
        if (Rekeyed) RawRecordLoader(*Cursor).DeleteKeys(Number);
        bool Changed = false;
        Write(Number, [&](TRecord& Slot) {
            std::memcpy(Slot.Data.get(), New->Data.get(), Slot.DataSize);
            Slot.SetRecordNo(Number);
            Changed = Cursor->UpdateRecordWords(Slot, *Old);
        });
        if (Rekeyed) RawRecordLoader(*Cursor).InsertKeys(Number);
        return Changed;
    }
    void Delete(std::uint32_t Number) {
        Write(Number, [&](TRecord& Slot) {
            Cursor->ClearRecordBlobs(Slot);
            Cursor->RemoveRecordWords(Slot);
        });
        RawRecordLoader(*Cursor).Delete(Number, true);
    }
    std::uint32_t IDOf(std::uint32_t Number) { return Stored(Number)->GetRecordID(); }
    std::string Entry(int Field, const char* Word, std::uint32_t Number) {
        return std::to_string(Field) + " " + Word + " " + std::to_string(IDOf(Number)) + " @" +
               std::to_string(Number);
    }
    std::vector<std::uint8_t> WordKey(int Field, const char* Word, std::uint32_t Number) {
        std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
        Cursor->BuildTextWordKey(std::uint16_t(Field), Word, IDOf(Number), Key.data());
        return Key;
    }
    // Closed, audited and opened again.
    void ExpectAuditClean() {
        Cursor->CloseCursor();
        const auto Findings = TableAudit::Check(directory(), "Besede");
        EXPECT_TRUE(Findings.empty()) << korvex::testing::JoinProblems(Findings);
        Cursor->OpenCursor();
    }
};

TEST_F(TextWordUpkeep, ChangedWordsOnlyLeaveAndEnter) {
    Start();
    const std::uint32_t r = Append("red green");
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "GREEN", r), Entry(1, "RED", r)}));

    // GREEN's key taken out by hand: an update that touched it would fail
    // to delete it or would bring it back.
    Cursor->SetIndexNumber(TDataCursor::TextIndexNumber);
    Cursor->DeleteKey(WordKey(1, "GREEN", r).data());
    EXPECT_TRUE(Modify(r, [&](TRecord& New) { SetName(New, "green blue"); }));
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "BLUE", r)}));

    Cursor->SetIndexNumber(TDataCursor::TextIndexNumber);
    Cursor->InsertKey(WordKey(1, "GREEN", r).data(), r);
    // The same words in another case and order change no key.
    EXPECT_FALSE(Modify(r, [&](TRecord& New) { SetName(New, "BLUE, Green"); }));
    // A string that becomes null loses its words; one that gets a value
    // gains them.
    EXPECT_TRUE(Modify(r, [&](TRecord& New) { Cursor->PutField(UpkeepNaziv, New, nullptr); }));
    EXPECT_TRUE(TextIndexEntries(*Cursor).empty());
    EXPECT_FALSE(Modify(r, [&](TRecord&) {}));
    EXPECT_TRUE(Modify(r, [&](TRecord& New) { SetName(New, "cyan"); }));
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "CYAN", r)}));
    ExpectAuditClean();
}

TEST_F(TextWordUpkeep, AChangedRecordIDRekeysEveryWord) {
    Start();
    const std::uint32_t r = Append("red green", "hot tea");
    const std::uint32_t Other = Append("red", "tea");
    const std::uint32_t OldID = IDOf(r);
    // A keep-RecordID modify that gives the record another RecordID; the
    // memo stays as it is.
    EXPECT_TRUE(Modify(r, [&](TRecord& New) {
        SetName(New, "green blue");
        New.SetRecordID(1000);
    }));
    Cursor->SetLastRecordID(1000);
    const Entries After = TextIndexEntries(*Cursor);
    EXPECT_EQ(After, (Entries{Entry(1, "BLUE", r), Entry(1, "GREEN", r), Entry(1, "RED", Other),
                              Entry(3, "HOT", r), Entry(3, "TEA", Other), Entry(3, "TEA", r)}));
    for (const std::string& E : After) EXPECT_EQ(E.find(" " + std::to_string(OldID) + " "), std::string::npos) << E;

    // Both a changed memo and a new RecordID.
    EXPECT_TRUE(Modify(r, [&](TRecord& New) {
        SetMemo(New, "cold tea");
        New.SetRecordID(1001);
    }));
    Cursor->SetLastRecordID(1001);
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "BLUE", r), Entry(1, "GREEN", r), Entry(1, "RED", Other),
                                                  Entry(3, "COLD", r), Entry(3, "TEA", Other), Entry(3, "TEA", r)}));
    ExpectAuditClean();
}

TEST_F(TextWordUpkeep, MemoWordsFollowTheOpenValue) {
    Start();
    const std::uint32_t r = Append(nullptr, "hot tea");
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(3, "HOT", r), Entry(3, "TEA", r)}));
    EXPECT_TRUE(Modify(r, [&](TRecord& New) { SetMemo(New, "cold tea"); }));
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(3, "COLD", r), Entry(3, "TEA", r)}));

    // Opened for writing but not changed: its words stay as they are.
    EXPECT_FALSE(Modify(r, [&](TRecord& New) {
        std::int32_t Size = 0;
        Cursor->OpenBlob(UpkeepOpis, New, rezezo::BlobModeReadWrite, false, false, Size);
    }));
    // Only Oznaka changes: no word moves.
    EXPECT_FALSE(Modify(r, [&](TRecord& New) { Cursor->PutField(UpkeepOznaka, New, "ab"); }));

    const std::uint32_t Second = Append("cup", "cold milk");
    // Deleting the first removes its memo words as read, not the second's.
    Delete(r);
    EXPECT_EQ(TextIndexEntries(*Cursor),
              (Entries{Entry(1, "CUP", Second), Entry(3, "COLD", Second), Entry(3, "MILK", Second)}));
    ExpectAuditClean();
    const auto Blobs = korvex::testing::BlobChainChecker::Check(*Cursor);
    EXPECT_TRUE(Blobs.empty()) << korvex::testing::JoinProblems(Blobs);
}

TEST_F(TextWordUpkeep, AMemoSetNullWithoutItsValueOpenLosesItsWords) {
    Start();
    const std::uint32_t r = Append("mug", "hot cocoa");
    const std::uint32_t Other = Append("cup", "hot tea");
    EXPECT_TRUE(Modify(r, [&](TRecord& New) { Cursor->PutField(UpkeepOpis, New, nullptr); }));
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "CUP", Other), Entry(1, "MUG", r), Entry(3, "HOT", Other),
                                                  Entry(3, "TEA", Other)}));
    EXPECT_TRUE(Cursor->VerifyRecordWords(*Stored(r)));
    // Null already: nothing left to remove.
    EXPECT_FALSE(Modify(r, [&](TRecord& New) { Cursor->PutField(UpkeepOpis, New, nullptr); }));
    // With a new RecordID as well, the old text's keys still go.
    EXPECT_TRUE(Modify(Other, [&](TRecord& New) {
        Cursor->PutField(UpkeepOpis, New, nullptr);
        New.SetRecordID(1000);
    }));
    Cursor->SetLastRecordID(1000);
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "CUP", Other), Entry(1, "MUG", r)}));
}

TEST_F(TextWordUpkeep, RebuildAndVerifyAgreeWithTheAddedWords) {
    Start();
    std::vector<std::uint32_t> Records;
    for (const auto& [Name, Memo] : std::vector<std::pair<const char*, std::string>>{
             {"red green", "hot tea"}, {"\xE8" "aj in kava", "\xC8" "aj \xE8" "aj"}, {nullptr, "milk"}, {"blue", ""}})
        Records.push_back(Append(Name, Memo));
    const Entries Added = TextIndexEntries(*Cursor);
    for (std::uint32_t r : Records) {
        auto Record = Stored(r);
        EXPECT_TRUE(Cursor->VerifyRecordWords(*Record)) << r;
    }

    // Every key out: each record with words fails; rebuilding reads the
    // memos from the file and gives the same keys back.
    Cursor->SetIndexNumber(TDataCursor::TextIndexNumber);
    BTreeChecker Checker(*Cursor);
    ASSERT_TRUE(Checker.Check().empty());
    for (const auto& Key : Checker.Keys()) Cursor->DeleteKey(Key.data());
    for (std::uint32_t r : Records) {
        auto Record = Stored(r);
        EXPECT_FALSE(Cursor->VerifyRecordWords(*Record)) << r;
        Cursor->RebuildRecordWords(*Record);
        EXPECT_TRUE(Cursor->VerifyRecordWords(*Record)) << r;
    }
    EXPECT_EQ(TextIndexEntries(*Cursor), Added);
    // Verify reads only: nothing stays open, the record keeps its
    // reference.
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);

    // A key under another record number is not this record's.
    Cursor->SetIndexNumber(TDataCursor::TextIndexNumber);
    Cursor->DeleteKey(WordKey(1, "BLUE", Records[3]).data());
    Cursor->InsertKey(WordKey(1, "BLUE", Records[3]).data(), Records[0]);
    EXPECT_FALSE(Cursor->VerifyRecordWords(*Stored(Records[3])));
}

TEST_F(TextWordUpkeep, StopWordsNeverEnter) {
    Start();
    const std::uint32_t r = Append("The cat and the hat", "is it a dog");
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "CAT", r), Entry(1, "HAT", r), Entry(3, "DOG", r)}));
    // Changing only stop words changes no key (none of them is there to
    // delete).
    EXPECT_FALSE(Modify(r, [&](TRecord& New) { SetName(New, "a cat or a hat"); }));
    EXPECT_TRUE(Modify(r, [&](TRecord& New) { SetName(New, "what cat"); }));
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{Entry(1, "CAT", r), Entry(3, "DOG", r)}));
    ExpectAuditClean();
}

TEST_F(TextWordUpkeep, WithoutWordFieldsNothingIsTouched) {
    rezezo::TTableDefinition D = UpkeepDefinition();
    D.Indexes[TDataCursor::TextIndexNumber] = {};
    Start(D);
    const std::uint32_t r = Append("red green", "hot tea");
    auto Record = Stored(r);
    Cursor->SetIndexNumber(0);
    EXPECT_FALSE(Cursor->UpdateRecordWords(*Record, *Record));
    Cursor->RemoveRecordWords(*Record);
    Cursor->RebuildRecordWords(*Record);
    EXPECT_TRUE(Cursor->VerifyRecordWords(*Record));
    EXPECT_EQ(Cursor->GetIndexNumber(), 0);
    EXPECT_TRUE(TextIndexEntries(*Cursor).empty());
    ExpectAuditClean();
}

TEST_F(TextWordUpkeep, AnAlterCursorKeysUnderTheSourceNumber) {
    Start();
    Cursor->CloseCursor();
    Cursor->AlterMode = true;
    Cursor->OpenCursor();
    Cursor->GetFieldDesc(UpkeepNaziv)->SetSourceFieldNo(7);
    const std::uint32_t r = Append("red");
    EXPECT_EQ(TextIndexEntries(*Cursor), (Entries{"7 RED " + std::to_string(IDOf(r)) + " @" + std::to_string(r)}));
}

TEST_F(TextWordUpkeep, AMissingOldKeyIsADamagedIndex) {
    Start();
    const std::uint32_t r = Append("red green");
    Cursor->SetIndexNumber(TDataCursor::TextIndexNumber);
    Cursor->DeleteKey(WordKey(1, "RED", r).data());
    EXPECT_EQ(CatchEngineError([&] { Modify(r, [&](TRecord& New) { SetName(New, "green"); }); }).ErrorCode,
              rezezo::REZEZO_INDEXCORRUPT);
    // Removal deletes only what is there.
    auto Record = Stored(r);
    SetName(*Record, "red green");
    Cursor->RemoveRecordWords(*Record);
    EXPECT_TRUE(TextIndexEntries(*Cursor).empty());
}

}  // namespace
}  // namespace text_word_upkeep_test
