/*
 * Drives a data cursor through selecting, building, deleting and recreating table indexes, and
 * through reading a table's stop words and character sets. A test describes a table, creates and
 * opens it through the fixture, loads raw records with their keys, runs one index operation, and
 * then checks both the cursor and the files on disk. Many tests reopen the table before the last
 * check, so that the answers come from what was written and not from the old cursor. Byte
 * snapshots show that refused, stopped or failed operations changed nothing, and recording
 * callbacks steer builds while they run. Index 0 is the primary and the secondaries follow from 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"

namespace index_management_test {
namespace {

using korvex::testing::BlobChainChecker;
using korvex::testing::BTreeChecker;
using korvex::testing::CatchEngineError;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::JoinProblems;
using korvex::testing::RawRecordLoader;
using rezezo::TDataCursor;
using rezezo::TIndexDescriptor;
using Bytes = std::vector<std::uint8_t>;

// Enough records to give the index on Kolicina more than one tree level, which the secondary build
// test asserts through the checker's depth.
constexpr int MgmtLoaded = 10000;

// Gives an empty string when the file cannot be opened, so two missing files compare as equal. It
// sees just what is on disk: flush or close the cursor first.
std::string MgmtFileBytes(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Kolicina integer, Naziv string 10, Oznaka string 10; the default primary
// unless a user primary is asked for; Extra a memo field (BLOBs).
rezezo::TTableDefinition MgmtDefinition(bool UserPrimary = false, bool Extra = false, std::uint32_t PageSize = 4096) {
    rezezo::TTableDefinition D;
    // The stop word tests pass the same 1060 to LocaleCompareText when they sort their expected
    // lists; change it here and there together.
    D.LocaleID = 1060;
    D.IndexPageSize = PageSize;
    D.Fields = {CursorField(1, "Kolicina", rezezo::TypeInteger), CursorField(2, "Naziv", rezezo::TypeString, 0, 10),
                CursorField(3, "Oznaka", rezezo::TypeString, 0, 10)};
    // The memo becomes field 4, after the three fixed ones, and index definitions refer to it by
    // that number.
    if (Extra) D.Fields.push_back(CursorField(4, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo));
    // Slot 0 holds the primary, which goes without a name; left untouched, the table gets its
    // default primary.
    if (UserPrimary) D.Indexes[0] = CursorIndex("", {3});
    return D;
}

// Holds the one cursor most tests work with and the helpers around it. Start must run before Load,
// Reopen, Flush or ExpectIndexesSound, since they use Cursor without a null check.
class IndexManagement : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    // Replaced by Reopen and by tests that delete it themselves, so a reference or loader made
    // from the old cursor must not be used afterwards.
    TDataCursor* Cursor = nullptr;

    // Bound to the table name Zaloga; a test that creates another table cannot use it.
    std::filesystem::path File(const std::string& Extension) const { return folder().path() / ("Zaloga" + Extension); }

    // Creates Zaloga from D and opens it exclusively.
    void Start(const rezezo::TTableDefinition& D) {
        Create("Zaloga", D);
        // Exclusive, because adding or deleting an index on a shared table is refused with
        // REZEZO_NEEDEXCLACCESS.
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
    }
    void Reopen(bool Exclusive = true) {
        Cursor->CloseCursor();
        // The old object goes as well as its open table, so nothing it kept in memory can answer
        // for the files in later checks.
        delete Cursor;
        Cursor = &NewCursor("Zaloga", Exclusive);
        Cursor->OpenCursor();
    }
    // Records with Kolicina from Values, Naziv "n<i>", Oznaka Tags[i] (or
    // "o<i>"), keys in every index.
    void Load(const std::vector<std::int32_t>& Values, const std::vector<std::string>& Tags = {}) {
        RawRecordLoader Loader(*Cursor);
        for (std::size_t i = 0; i < Values.size(); ++i) {
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, Values[i]);
            Loader.SetString(Image, 2, "n" + std::to_string(i + 1));
            // Tags may be shorter than Values: three values with the tags {"a"} give Oznaka "a",
            // "o2" and "o3". The fallback values differ from each other, so a unique index on
            // Oznaka finds no duplicates among them.
            Loader.SetString(Image, 3, i < Tags.size() ? Tags[i] : "o" + std::to_string(i + 1));
            Loader.Append(Image, true);
        }
    }
    void Flush() { Cursor->FlushBuffers(true, false); }
    // Every index sound, every live record's key present, Count in each.
    void ExpectIndexesSound(std::int64_t Count) {
        // The count leaves out the primary, so the loop runs up to and including it: with two
        // secondaries it visits 0, 1 and 2.
        for (std::uint8_t n = 0; n <= Cursor->GetIndexCount(); ++n) {
            // The selection decides which tree the checker walks and which key BuildKey and
            // KeyPresent work with, so it has to come first.
            Cursor->SetIndexNumber(n);
            BTreeChecker Checker(*Cursor);
            const auto Problems = Checker.Check(Count);
            EXPECT_TRUE(Problems.empty()) << "index " << int(n) << "\n" << JoinProblems(Problems);
            EXPECT_EQ(std::int64_t(Checker.Records().size()), Count) << "index " << int(n);
            Bytes Key(TDataCursor::KeyImageSize);
            // Runs over physical slots, deleted ones included, so Count may be smaller than the
            // last record number. After record 2 of 3 is dropped, slots 1 to 3 are visited and
            // keys are expected for 1 and 3.
            for (std::uint32_t r = 1; r <= Cursor->Table()->GetPhysicalRecordCount(); ++r) {
                rezezo::TRecord* Record = nullptr;
                ASSERT_TRUE(Cursor->GetRecordBuffer(r, Record));
                const bool Live = Record->GetStatus() != rezezo::record_layout::StatusDeleted;
                // The key is copied out while the record buffer is still held; the lookup below
                // then needs only Key, after the buffer has been released.
                if (Live) Cursor->BuildKey(*Record, Key.data());
                Cursor->ReleaseRecordBuffer(Record);
                if (Live) {
                    EXPECT_TRUE(Cursor->KeyPresent(Key.data(), r)) << "index " << int(n) << " record " << r;
                }
            }
        }
        // Leaves the cursor on the primary whatever was selected before, so a test that goes on
        // with a secondary must select it again.
        Cursor->SetIndexNumber(0);
    }
    // Looks for the .ibk file beside the table, which must be gone once a build has finished,
    // stopped or failed.
    bool BackupExists() const { return std::filesystem::exists(File(".ibk")); }
};

TIndexDescriptor MgmtIndex(const std::string& Name, std::initializer_list<std::int16_t> Fields, bool Unique,
                           bool CaseInsensitive = false) {
    TIndexDescriptor D = CursorIndex(Name, Fields, Unique);
    D.SetCaseInsensitive(CaseInsensitive);
    return D;
}

// ---- Selection ----

// The cursor keeps each index's facts between switches; a definition
// changed meanwhile, or the table opened again, is still seen.
TEST_F(IndexManagement, KeptIndexFactsFollowAChangedDefinitionAndAReopenedTable) {
    rezezo::TTableDefinition D = MgmtDefinition(true);
    D.Indexes[1] = MgmtIndex("PoKolicini", {1}, false);
    D.Indexes[2] = MgmtIndex("PoNazivu", {2, 1}, false);
    D.IndexCount = 2;
    Start(D);
    // Compares descriptors by address, not by content: facts kept from before a reopen would point
    // at descriptors the table no longer uses, even if their contents were equal.
    const auto FieldsAreTheTables = [&] {
        const rezezo::TCursorIndexInfo& Info = Cursor->IndexInfo();
        for (std::size_t k = 0; k < Info.FieldCount; ++k)
            EXPECT_EQ(Info.Fields[k], Cursor->GetPhysicalFieldDesc(Info.FieldNumbers[k])) << k;
    };
    // Visiting index 2 and then leaving it makes the cursor gather its facts before the definition
    // changes, so the later switch back could find outdated ones.
    Cursor->SetIndexNumber(2);
    EXPECT_EQ(Cursor->IndexInfo().Name, "PoNazivu");
    EXPECT_FALSE(Cursor->IndexInfo().FieldDescending[1]);
    Cursor->SetIndexNumber(1);

    TIndexDescriptor Changed = Cursor->Table()->GetIndexDesc(2);
    Changed.SetName("Obratno");
    // Positions within an index count from 0, while field numbers count from 1: position 1 here is
    // Kolicina, field number 1, and position 0 is Naziv, field number 2.
    Changed.SetFieldDescending(1, true);
    Cursor->UpdateIndexDesc(2, Changed);
    Cursor->SetIndexNumber(2);
    EXPECT_EQ(Cursor->IndexInfo().Name, "Obratno");
    EXPECT_TRUE(Cursor->IndexInfo().FieldDescending[1]);
    EXPECT_EQ(Cursor->IndexInfo().FieldNumbers[0], 2);
    FieldsAreTheTables();

    Cursor->CloseCursor();
    Cursor->OpenCursor();
    // Index 2 comes twice, so it is checked both on its first selection after the reopen and when
    // it is selected again.
    for (const std::uint8_t n : {1, 2, 0, 2}) {
        Cursor->SetIndexNumber(n);
        FieldsAreTheTables();
    }
    EXPECT_EQ(Cursor->IndexInfo().Name, "Obratno");
}

// Checks that an index can be picked by name, by number and by its fields, and that switching
// order keeps the cursor on its record while the logical record number changes.
TEST_F(IndexManagement, SelectionByNameNumberAndFields) {
    rezezo::TTableDefinition D = MgmtDefinition(true);
    D.Indexes[1] = MgmtIndex("PoKolicini", {1}, false);
    D.Indexes[2] = MgmtIndex("PoNazivuInOznaki", {2, 3}, true, true);
    D.IndexCount = 2;
    Start(D);
    // By Kolicina the physical records run 2, 3, 1 (10, 20, 30); by Oznaka they run 1, 3, 2 ("a",
    // "b", "c"). The record numbers below follow from these two orders.
    Load({30, 10, 20}, {"a", "c", "b"});
    EXPECT_EQ(Cursor->GetIndexCount(), 2);
    EXPECT_FALSE(Cursor->HasDefaultPrimaryIndex());
    EXPECT_TRUE(Cursor->IndexExists("pokolicini"));
    EXPECT_FALSE(Cursor->IndexExists("PoCeni"));
    EXPECT_EQ(Cursor->GetIndexDesc(2).Name(), "PoNazivuInOznaki");

    Cursor->SetIndexName("POKOLICINI");
    EXPECT_EQ(Cursor->GetIndexNumber(), 1);
    EXPECT_EQ(Cursor->IndexInfo().KeyLength, 9);
    Cursor->MoveFirst();
    Cursor->ReadCurrentRecord(rezezo::TReadDirection::None);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 2);  // Kolicina 10
    // The cursor keeps the record it read in the new order.
    Cursor->SetIndexName("");
    EXPECT_EQ(Cursor->GetIndexNumber(), 0);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 2);
    EXPECT_EQ(Cursor->GetRecordNumber(), 3);  // Oznaka "c"
    Cursor->MoveFirst();
    Cursor->ReadCurrentRecord(rezezo::TReadDirection::None);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 1);  // Oznaka "a"
    Cursor->SetIndexName("pokolicini");
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 1);
    EXPECT_EQ(Cursor->GetRecordNumber(), 3);  // Kolicina 30
    Cursor->SetActiveIndex(2);
    EXPECT_EQ(Cursor->GetIndexNumber(), 2);

    // A name that is not found must leave the selection alone, so the cursor is still on index 2
    // afterwards, and the message has to name both the index and the table.
    const auto Error = CatchEngineError([&] { Cursor->SetIndexName("PoCeni"); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_INVALIDINDEXNAME);
    EXPECT_NE(std::string(Error.what()).find("PoCeni"), std::string::npos) << Error.what();
    EXPECT_NE(std::string(Error.what()).find("Zaloga"), std::string::npos) << Error.what();
    EXPECT_EQ(Cursor->GetIndexNumber(), 2);

    // Fields as the leading fields of an index, in order.
    struct TCase {
        std::vector<std::int16_t> Fields;
        bool CaseInsensitive;
        bool Found;
        // Compared only when Found is true; the zeros in the other rows mean nothing.
        std::uint8_t Index;
    };
    // Fields {2} match index 2 as its leading field, but only when case is ignored, as that index
    // does. {3, 2} fails because the primary holds field 3 alone and index 2 has the two in the
    // other order. {2, 3, 1} and {1, 2} ask for more fields than the index that starts with them
    // has.
    const TCase Cases[] = {
        {{1}, false, true, 1},      {{3}, false, true, 0},     {{2}, true, true, 2},
        {{2, 3}, true, true, 2},    {{2}, false, false, 0},    {{3, 2}, true, false, 0},
        {{2, 3, 1}, true, false, 0}, {{1, 2}, false, false, 0},
    };
    for (const TCase& C : Cases) {
        // No index here has the number 99, so a search that reports success without setting the
        // number fails the check below.
        std::uint8_t Found = 99;
        EXPECT_EQ(Cursor->FindIndexForFields(std::uint8_t(C.Fields.size()), C.Fields.data(), C.CaseInsensitive, false,
                                             Found),
                  C.Found)
            << C.Fields.size() << " fields from " << C.Fields[0];
        if (C.Found) {
            EXPECT_EQ(Found, C.Index);
        }
    }
    // Without the prefix rule the field counts must agree; with
    // MatchDescending the flags must.
    TIndexDescriptor Wanted = MgmtIndex("", {2}, false, true);
    EXPECT_TRUE(Cursor->IndexMatchesFields(Wanted, Cursor->GetIndexDesc(2), false, true));
    EXPECT_FALSE(Cursor->IndexMatchesFields(Wanted, Cursor->GetIndexDesc(2), false, false));
    Wanted = MgmtIndex("", {1}, false);
    // The wanted field is descending and index 1 is ascending; they match until the third argument
    // asks for the flags to agree.
    Wanted.SetFieldDescending(0, true);
    EXPECT_TRUE(Cursor->IndexMatchesFields(Wanted, Cursor->GetIndexDesc(1), false, false));
    EXPECT_FALSE(Cursor->IndexMatchesFields(Wanted, Cursor->GetIndexDesc(1), true, false));
}

// ---- Building ----

struct MgmtProgress {
    std::vector<std::int32_t> Percents;
    // A negative value switches the exception off; otherwise the first percentage at or above it
    // throws, after being recorded.
    std::int32_t RaiseAt = -1;
    // When set, the cursor is flushed before the value is recorded or the exception thrown, so the
    // half-built state has gone to the files by the time the build has to be undone.
    TDataCursor* Flushed = nullptr;
    // Owner is the object registered with SetOnPercent. It must outlive the registration, which is
    // why a test with a shorter-lived one registers null afterwards.
    static void Percent(void* Owner, std::int32_t Value) {
        auto* Self = static_cast<MgmtProgress*>(Owner);
        if (Self->Flushed != nullptr) Self->Flushed->FlushBuffers(true, false);
        Self->Percents.push_back(Value);
        if (Self->RaiseAt >= 0 && Value >= Self->RaiseAt) throw std::runtime_error("stopped by the caller");
    }
};

// Records every data-loss question a build asks and answers it from a script, so a test can let
// some duplicates go and then stop.
struct MgmtDataLost {
    std::vector<bool> Answers;  // Continue for each call; true after them
    bool SetStopAsking = false;
    // Flushed before each answer, so that a stop must undo what reached
    // the files.
    TDataCursor* Flushed = nullptr;
    std::vector<std::int32_t> Causes;
    std::vector<std::string> Texts;
    static void Lost(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool& StopAsking) {
        auto* Self = static_cast<MgmtDataLost*>(Owner);
        // Taken before this call is recorded, so it is the zero-based number of the call: with
        // Answers {true, false} the second call reads false and a third would get true.
        const std::size_t Call = Self->Causes.size();
        if (Self->Flushed != nullptr) Self->Flushed->FlushBuffers(true, false);
        Self->Causes.push_back(Cause);
        Self->Texts.emplace_back(Text);
        Continue = Call < Self->Answers.size() ? Self->Answers[Call] : true;
        // Only ever raises the flag; otherwise StopAsking keeps the value the caller gave it.
        if (Self->SetStopAsking) StopAsking = true;
    }
};

TEST_F(IndexManagement, SecondaryBuildOverTenThousandRecords) {
    Start(MgmtDefinition());
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 Random(14);
    std::vector<std::int32_t> Values(MgmtLoaded);
    // 10,000 records over 500 values give about 20 records per value, so the order among equal
    // keys is really tested.
    for (auto& V : Values) V = std::int32_t(Random() % 500);
    Load(Values);
    session().SetProgressSteps(8);  // a step of 12
    MgmtProgress Progress;
    Cursor->SetOnPercent(&Progress, &MgmtProgress::Percent);
    Cursor->AddSecondaryIndex(MgmtIndex("PoKolicini", {1}, false), false);
    ASSERT_FALSE(Progress.Percents.empty());
    EXPECT_EQ(Progress.Percents.back(), 100);
    // The last step is left out because the closing 100 may follow sooner than 12 after the one
    // before it, as 96 to 100 would.
    for (std::size_t i = 1; i + 1 < Progress.Percents.size(); ++i)
        EXPECT_GE(Progress.Percents[i] - Progress.Percents[i - 1], 12) << i;
    EXPECT_EQ(Progress.Percents.front(), 12);
    EXPECT_FALSE(BackupExists());
    EXPECT_EQ(Cursor->GetIndexNumber(), 0);
    EXPECT_TRUE(Cursor->Bof());

    Reopen();
    ASSERT_EQ(Cursor->GetIndexCount(), 1);
    Cursor->SetIndexNumber(1);
    EXPECT_EQ(Cursor->IndexInfo().KeyLength, 9);
    BTreeChecker Checker(*Cursor);
    ASSERT_TRUE(Checker.Check(MgmtLoaded).empty());
    EXPECT_GT(Checker.Depth(), 1u);
    // Equal values in RecordID order, which is the load order here.
    std::vector<std::pair<std::int32_t, std::uint32_t>> Model;
    // Pairing the value with the record number makes the plain sort order by value first and by
    // record number among equals, which is the order the tree has to show.
    for (std::uint32_t i = 0; i < Values.size(); ++i) Model.emplace_back(Values[i], i + 1);
    std::sort(Model.begin(), Model.end());
    std::vector<std::uint32_t> Expected;
    for (const auto& M : Model) Expected.push_back(M.second);
    EXPECT_EQ(Checker.Records(), Expected);
    ExpectIndexesSound(MgmtLoaded);
}

// Runs builds and deletions that must be refused, for a bad key, a shared table and a read-only
// cursor, and then compares the index file byte for byte with its state before them.
TEST_F(IndexManagement, GuardsChangeNothing) {
    rezezo::TTableDefinition D = MgmtDefinition();
    for (std::int16_t f = 4; f <= 6; ++f) D.Fields.push_back(CursorField(f, "Dolgo" + std::to_string(f), rezezo::TypeString, 0, 498));
    Start(D);
    Load({1, 2, 3});
    Flush();
    const std::string Index = MgmtFileBytes(File(".idx"));
    std::uint32_t Size = 0;
    // Three fields of length 498 take 500 key bytes each. The total of 1,500 is asserted first, so
    // the refusals below are known to concern a key of that size.
    for (std::int16_t f = 4; f <= 6; ++f) Size += rezezo::KeyFieldSize(f, Cursor->GetPhysicalFieldDesc(f));
    ASSERT_EQ(Size, 1500u);
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddSecondaryIndex(MgmtIndex("Dolgo", {4, 5, 6}, false), false); }).ErrorCode,
              rezezo::REZEZO_INVALIDKEY);
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddPrimaryIndex(MgmtIndex("", {4, 5, 6}, true), false); }).ErrorCode,
              rezezo::REZEZO_INVALIDKEY);
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddSecondaryIndex(MgmtIndex("Prazen", {}, false), false); }).ErrorCode,
              rezezo::REZEZO_INVALIDKEY);
    Cursor->CloseCursor();
    delete Cursor;
    Cursor = &NewCursor("Zaloga", false);
    Cursor->OpenCursor();
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddSecondaryIndex(MgmtIndex("PoKolicini", {1}, false), false); })
                  .ErrorCode,
              rezezo::REZEZO_NEEDEXCLACCESS);
    EXPECT_EQ(CatchEngineError([&] { Cursor->DeleteIndex(""); }).ErrorCode, rezezo::REZEZO_NEEDEXCLACCESS);
    Cursor->CloseCursor();
    delete Cursor;
    // Opened exclusively, so that the refusals come from ReadOnly and not from the missing
    // exclusive access tested just before. ReadOnly is set before the table is opened.
    Cursor = &NewCursor("Zaloga", true);
    Cursor->ReadOnly = true;
    Cursor->OpenCursor();
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddSecondaryIndex(MgmtIndex("PoKolicini", {1}, false), false); })
                  .ErrorCode,
              rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(CatchEngineError([&] { Cursor->DeleteAllIndexes(); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    Cursor->CloseCursor();
    EXPECT_EQ(MgmtFileBytes(File(".idx")), Index);
    EXPECT_FALSE(BackupExists());
}

// With case ignored "abc" and "ABC" are the same key, so the unique build keeps record 1 and
// deletes record 2; without a callback nobody is asked.
TEST_F(IndexManagement, UniqueBuildWithoutCallbackDropsLaterDuplicatesSilently) {
    Start(MgmtDefinition());
    Load({1, 2, 3}, {"abc", "ABC", "x"});
    Cursor->AddSecondaryIndex(MgmtIndex("PoOznaki", {3}, true, true), false);
    EXPECT_EQ(Cursor->Table()->GetRecordCount(), 2u);
    rezezo::TRecord* Record = nullptr;
    ASSERT_TRUE(Cursor->GetRecordBuffer(2, Record));
    EXPECT_EQ(Record->GetStatus(), rezezo::record_layout::StatusDeleted);
    Cursor->ReleaseRecordBuffer(Record);
    ExpectIndexesSound(2);
    // The freed slot is the next one taken.
    RawRecordLoader Loader(*Cursor);
    Bytes Image = Loader.NewImage();
    Loader.SetString(Image, 3, "novo");
    // Record number 2 comes back because the dropped duplicate left its slot free; the live count
    // then rises from 2 to 3.
    EXPECT_EQ(Loader.Append(Image, true), 2u);
    Reopen();
    ExpectIndexesSound(3);
}

// Undoes a build in two ways, by an answer from the data-loss callback and by an exception from
// the progress callback, and expects the records and the whole index file to be unchanged.
TEST_F(IndexManagement, StoppedOrFailedBuildLeavesBothFilesAsTheyWere) {
    Start(MgmtDefinition());
    Load({1, 2, 3, 4, 5, 6}, {"a", "b", "a", "a", "c", "a"});
    Flush();
    // The callbacks flush, which moves the data header's counters: the
    // records must stay as they were.
    const std::size_t Records = 6 * std::size_t(Cursor->Table()->DataFile.GetDataSize());
    // Takes the tail of the data file, where the six records lie, and so leaves out the header in
    // front of them.
    const auto RecordArea = [&] {
        const std::string All = MgmtFileBytes(File(".dat"));
        return All.substr(All.size() - Records);
    };
    const std::string Data = RecordArea();
    const std::string Index = MgmtFileBytes(File(".idx"));
    {
        // Continue for the first duplicate, then a stop at the second.
        MgmtDataLost Lost;
        // Oznaka "a" is in records 1, 3, 4 and 6. Record 3 is let go and the question for record 4
        // stops the build, so the deletion of record 3 has to be undone too.
        Lost.Answers = {true, false};
        Lost.Flushed = Cursor;
        Cursor->SetOnDataLost(&Lost, &MgmtDataLost::Lost);
        // A stop by answer is no error: the call returns normally, with no index added and all six
        // records live.
        Cursor->AddSecondaryIndex(MgmtIndex("PoOznaki", {3}, true), true);
        EXPECT_EQ(Lost.Causes, (std::vector<std::int32_t>{1, 1}));
        EXPECT_NE(Lost.Texts[0].find("PoOznaki"), std::string::npos) << Lost.Texts[0];
        EXPECT_EQ(Cursor->GetIndexCount(), 0);
        EXPECT_EQ(Cursor->Table()->GetRecordCount(), 6u);
        EXPECT_EQ(Cursor->GetIndexNumber(), 0);
        // Lost ends with this block, so the cursor must not keep a pointer to it.
        Cursor->SetOnDataLost(nullptr, nullptr);
    }
    {
        MgmtProgress Progress;
        Progress.RaiseAt = 50;
        Progress.Flushed = Cursor;
        Cursor->SetOnPercent(&Progress, &MgmtProgress::Percent);
        // The callback's own exception has to reach the caller with its type intact, after the
        // build has been undone.
        EXPECT_THROW(Cursor->AddSecondaryIndex(MgmtIndex("PoOznaki", {3}, true), true), std::runtime_error);
        EXPECT_EQ(Cursor->GetIndexCount(), 0);
        Cursor->SetOnPercent(nullptr, nullptr);
    }
    EXPECT_FALSE(BackupExists());
    ExpectIndexesSound(6);
    Cursor->CloseCursor();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print the binary contents into the
    // test log.
    EXPECT_TRUE(RecordArea() == Data);
    EXPECT_TRUE(MgmtFileBytes(File(".idx")) == Index);
    Reopen();
    EXPECT_EQ(Cursor->Table()->GetRecordCount(), 6u);
    ExpectIndexesSound(6);
}

// The duplicates are records 2, 4 and 5. The first question is answered with StopAsking, the other
// two go unasked, and records 1 and 3 remain.
TEST_F(IndexManagement, StopAskingRemovesTheRemainingDuplicatesWithoutAsking) {
    Start(MgmtDefinition());
    Load({1, 2, 3, 4, 5}, {"a", "a", "b", "a", "b"});
    MgmtDataLost Lost;
    Lost.SetStopAsking = true;
    Cursor->SetOnDataLost(&Lost, &MgmtDataLost::Lost);
    Cursor->AddSecondaryIndex(MgmtIndex("PoOznaki", {3}, true), false);
    EXPECT_EQ(Lost.Causes.size(), 1u);
    EXPECT_EQ(Cursor->GetIndexCount(), 1);
    EXPECT_EQ(Cursor->Table()->GetRecordCount(), 2u);
    ExpectIndexesSound(2);
}

// The blocks of the chain from First, and of the free chain (First 0), as
// the BLOB file at Path holds them.
std::vector<std::uint32_t> MgmtBlobBlocks(const std::filesystem::path& Path, std::uint32_t First = 0) {
    const std::string File = MgmtFileBytes(Path);
    // Reads past the end of the file give 0, which also ends a chain, so a link leading outside
    // the file stops the walk.
    const auto Word = [&](std::size_t At) {
        return At + 4 <= File.size() ? rezezo::GetLittleEndian<std::uint32_t>(
                                           reinterpret_cast<const std::uint8_t*>(File.data()) + At)
                                     : 0u;
    };
    constexpr std::size_t Block = 512;
    std::vector<std::uint32_t> Blocks;
    std::uint32_t At = First != 0 ? First : Word(rezezo::blob_header_layout::FirstFreeBlock);
    // A cycle would run on: no chain of the test is that long.
    while (At != 0 && Blocks.size() < 1000) {
        Blocks.push_back(At);
        // Block numbers start at 1 and the blocks follow a 512-byte header, so block 3 begins at
        // 512 + 2 * 512 = 1,536.
        At = Word(512 + (At - 1) * Block + rezezo::block_layout::NextBlock);
    }
    // Sorted, so that chains can be compared as sets of blocks whatever order they are linked in.
    std::sort(Blocks.begin(), Blocks.end());
    return Blocks;
}

TEST_F(IndexManagement, DuplicatesWithBlobsGo) {
    Start(MgmtDefinition(false, true));
    ASSERT_EQ(Cursor->GetBlobBlockSize(), 512u);
    constexpr int Opis = 4;
    // Records 2 and 4 repeat record 1's Oznaka; every memo spans blocks.
    const std::vector<std::string> Tags = {"a", "a", "b", "a"};
    std::mt19937 Random(4711);
    std::vector<Bytes> Memos;
    RawRecordLoader Loader(*Cursor);
    for (std::size_t i = 0; i < Tags.size(); ++i) {
        // The memos are 700, 1,300, 1,900 and 2,500 bytes long, which at 494 bytes a block takes
        // 2, 3, 4 and 6 blocks.
        Bytes Memo(700 + 600 * i);
        for (std::uint8_t& Byte : Memo) Byte = std::uint8_t(Random());
        Memos.push_back(Memo);
        Bytes Image = Loader.NewImage();
        Loader.SetInteger(Image, 1, std::int32_t(i + 1));
        Loader.SetString(Image, 3, Tags[i]);
        EXPECT_EQ(Loader.Append(Image, {{Opis, Memo}}, true), i + 1);
    }
    // The field's data begins one byte after its null flag, and its first four bytes hold the
    // number of the memo's first block.
    const std::uint32_t Offset = Cursor->GetPhysicalFieldDesc(Opis)->NullOffset() + 1;
    const auto FirstBlock = [&](std::uint32_t Number) {
        rezezo::TRecord* Record = nullptr;
        // An EXPECT rather than an ASSERT, because an ASSERT returns without a value and this
        // lambda has to return one.
        EXPECT_TRUE(Cursor->GetRecordBuffer(Number, Record));
        const std::uint32_t First = rezezo::GetLittleEndian<std::uint32_t>(Record->Data.get() + Offset);
        Cursor->ReleaseRecordBuffer(Record);
        return First;
    };
    for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(Loader.ReadBlob(n, Opis), Memos[n - 1]) << n;
    Flush();
    const std::filesystem::path Blb = File(".blb");
    // The chains of records 2 and 4 are collected before the build, while those records still
    // point to them.
    std::vector<std::uint32_t> Dropped = MgmtBlobBlocks(Blb, FirstBlock(2));
    const std::vector<std::uint32_t> Fourth = MgmtBlobBlocks(Blb, FirstBlock(4));
    Dropped.insert(Dropped.end(), Fourth.begin(), Fourth.end());
    std::sort(Dropped.begin(), Dropped.end());
    ASSERT_EQ(Dropped.size(), 3u + 6u) << "1,300 and 2,500 bytes in blocks of 494";
    // The free chain must start empty; only then does finding exactly Dropped in it later prove
    // that the build freed these blocks and no others.
    ASSERT_TRUE(MgmtBlobBlocks(Blb).empty());
    ASSERT_TRUE(BlobChainChecker::Check(*Cursor).empty());
    const std::uint32_t Blocks = Cursor->Table()->BlobFile.GetBlockCount();

    Cursor->AddSecondaryIndex(MgmtIndex("PoOznaki", {3}, true), true);
    EXPECT_EQ(Cursor->Table()->GetRecordCount(), 2u);
    ExpectIndexesSound(2);
    Flush();
    EXPECT_EQ(MgmtBlobBlocks(Blb), Dropped) << "the duplicates' blocks, and only they, are free";
    // Freed blocks stay in the file for reuse, so the block count does not shrink.
    EXPECT_EQ(Cursor->Table()->BlobFile.GetBlockCount(), Blocks);

    Reopen();
    const auto Faults = BlobChainChecker::Check(*Cursor);
    EXPECT_TRUE(Faults.empty()) << JoinProblems(Faults);
    RawRecordLoader Again(*Cursor);
    EXPECT_EQ(Again.ReadBlob(1, Opis), Memos[0]);
    EXPECT_EQ(Again.ReadBlob(3, Opis), Memos[2]);
}

TEST_F(IndexManagement, WordIndexedDuplicatesGoWithTheirWords) {
    // A removed duplicate takes its string and memo words out of the word
    // index with it.
    rezezo::TTableDefinition D = MgmtDefinition(false, true);
    // The text index has its own fixed slot and is not part of IndexCount, which is why the count
    // is 1 after the build below.
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {2, 4}, false);
    Create("Besede", D);
    Cursor = &NewCursor("Besede", true);
    Cursor->OpenCursor();
    Load({1, 2, 3}, {"a", "a", "b"});
    const char* Memos[] = {"hot tea", "cold milk", "hot milk"};
    // The memo words are entered one record at a time, since Load fills in only the number and the
    // two strings.
    for (std::uint32_t r = 1; r <= 3; ++r) korvex::testing::AddRecordWordsOf(*Cursor, r, 4, Memos[r - 1]);
    // Three words from Naziv and two from each of the three memos make 9. Dropping record 2 takes
    // out N2, COLD and its MILK, which leaves the 6 entries listed below.
    EXPECT_EQ(korvex::testing::TextIndexEntries(*Cursor).size(), 9u);
    Cursor->AddSecondaryIndex(MgmtIndex("PoOznaki", {3}, true), true);
    EXPECT_EQ(Cursor->GetIndexCount(), 1);
    EXPECT_EQ(Cursor->Table()->GetRecordCount(), 2u);
    EXPECT_EQ(korvex::testing::TextIndexEntries(*Cursor),
              (std::vector<std::string>{"2 N1 1 @1", "2 N3 3 @3", "4 HOT 1 @1", "4 HOT 3 @3", "4 MILK 3 @3",
                                        "4 TEA 1 @1"}));
    Cursor->CloseCursor();
    const auto Findings = korvex::testing::TableAudit::Check(directory(), "Besede");
    EXPECT_TRUE(Findings.empty()) << JoinProblems(Findings);
}

TEST_F(IndexManagement, PrimaryOverTheDefaultOneFreesItsTree) {
    Start(MgmtDefinition());
    std::vector<std::int32_t> Values(MgmtLoaded);
    // 7919 shares no factor with 10,000, so the values are a permutation of 0 to 9,999: scrambled,
    // but without duplicates that a unique primary would drop. Record 1 gets 0 and record 2 gets
    // 7,919.
    for (int i = 0; i < MgmtLoaded; ++i) Values[std::size_t(i)] = (i * 7919) % MgmtLoaded;
    Load(Values);
    Cursor->AddPrimaryIndex(MgmtIndex("", {1}, true), false);
    EXPECT_FALSE(Cursor->HasDefaultPrimaryIndex());
    Reopen();
    ExpectIndexesSound(MgmtLoaded);  // page accounting: the old tree is on the free chain
    Cursor->MoveFirst();
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 1);  // Kolicina 0
    // The default primary may be replaced, but a user-defined one may not be defined again on top.
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddPrimaryIndex(MgmtIndex("", {2}, true), false); }).ErrorCode,
              rezezo::REZEZO_PRIMARYKEYREDEFINE);
    EXPECT_FALSE(BackupExists());
}

// ---- Removing ----

TEST_F(IndexManagement, DeletingTheMiddleSecondaryKeepsTheOthers) {
    rezezo::TTableDefinition D = MgmtDefinition();
    D.Indexes[1] = MgmtIndex("PoKolicini", {1}, false);
    D.Indexes[2] = MgmtIndex("PoNazivu", {2}, true);
    D.Indexes[3] = MgmtIndex("PoOznaki", {3}, true);
    D.IndexCount = 3;
    Start(D);
    Load({5, 3, 9, 1});
    // Selected so that the deletion below has to move the cursor back to the primary, even though
    // this index itself survives.
    Cursor->SetIndexName("PoOznaki");
    EXPECT_EQ(CatchEngineError([&] { Cursor->DeleteIndex("PoCeni"); }).ErrorCode, rezezo::REZEZO_INVALIDINDEXNAME);
    const std::uint32_t FreeBefore = Cursor->Table()->GetFreeIndexPage();
    // The name is matched without regard to case or surrounding blanks. PoOznaki then moves down
    // from number 3 to 2, so index numbers held from before are out of date.
    Cursor->DeleteIndex(" ponazivu ");
    EXPECT_NE(Cursor->Table()->GetFreeIndexPage(), FreeBefore);
    EXPECT_EQ(Cursor->GetIndexNumber(), 0);
    EXPECT_TRUE(Cursor->Bof());
    ASSERT_EQ(Cursor->GetIndexCount(), 2);
    EXPECT_EQ(Cursor->GetIndexDesc(1).Name(), "PoKolicini");
    EXPECT_EQ(Cursor->GetIndexDesc(2).Name(), "PoOznaki");
    Reopen();
    ExpectIndexesSound(4);
}

TEST_F(IndexManagement, DeleteAllIndexesLeavesTheDefaultPrimaryOverEveryRecord) {
    for (const bool UserPrimary : {true, false}) {
        SCOPED_TRACE(UserPrimary ? "user primary" : "default primary");
        rezezo::TTableDefinition D = MgmtDefinition(UserPrimary);
        D.Indexes[1] = MgmtIndex("PoKolicini", {1}, false);
        D.Indexes[2] = MgmtIndex("PoNazivu", {2}, true);
        D.IndexCount = 2;
        // On the second pass the table of the first one has to be closed and its files removed
        // before Start creates it anew.
        if (Cursor != nullptr) {
            Cursor->CloseCursor();
            delete Cursor;
            Cursor = nullptr;
            for (const char* Extension : {".dat", ".idx"}) std::filesystem::remove(File(Extension));
        }
        Start(D);
        std::vector<std::int32_t> Values(600);
        for (std::size_t i = 0; i < Values.size(); ++i) Values[i] = std::int32_t(i % 7);
        Load(Values);
        // Leaves a deleted slot among the 600, so the rebuilt primary must cover the 599 live
        // records and skip number 5.
        RawRecordLoader(*Cursor).Delete(5, true);
        Cursor->DeleteAllIndexes();
        EXPECT_TRUE(Cursor->HasDefaultPrimaryIndex());
        EXPECT_EQ(Cursor->GetIndexCount(), 0);
        EXPECT_EQ(Cursor->GetIndexNumber(), 0);
        EXPECT_EQ(Cursor->Table()->GetRecordCount(), 599u);
        Reopen();
        ExpectIndexesSound(599);
    }
}

TEST_F(IndexManagement, RecreatedIndexFileGetsTheDefaultIndexes) {
    rezezo::TTableDefinition D = MgmtDefinition(true);
    D.Indexes[1] = MgmtIndex("PoKolicini", {1}, false);
    D.IndexCount = 1;
    D.HasStopWords = true;
    D.StopWords = {"in", "ali"};
    Start(D);
    Load({4, 2, 8, 6});
    RawRecordLoader(*Cursor).Delete(2, true);
    Cursor->CloseCursor();
    // The definitions of the indexes and the stop words are lost with this file, so opening the
    // table can bring back only defaults: no user primary, no PoKolicini, and the standard words
    // in place of the two given above.
    std::filesystem::remove(File(".idx"));
    delete Cursor;
    Cursor = &NewCursor("Zaloga", false);
    Cursor->OpenCursor();
    EXPECT_TRUE(Cursor->HasDefaultPrimaryIndex());
    EXPECT_EQ(Cursor->GetIndexCount(), 0);
    EXPECT_EQ(Cursor->GetIndexDesc(TDataCursor::TextIndexNumber).Name(), "Sys Text");
    EXPECT_EQ(Cursor->GetIndexDesc(TDataCursor::TextIndexNumber).FieldCount(), 0);
    EXPECT_EQ(Cursor->GetStopWords().size(), 22u);
    EXPECT_EQ(Cursor->Table()->GetRecordCount(), 3u);
    // A second cursor on the open table finds the same tree.
    TDataCursor& Other = NewCursor("Zaloga", false);
    EXPECT_NO_THROW(Other.OpenCursor());
    Other.CloseCursor();
    // The second cursor must be closed and gone before Reopen asks for exclusive access.
    delete &Other;
    Reopen();
    ExpectIndexesSound(3);
}

// ---- Text-index parameters ----

TEST_F(IndexManagement, StopWordsAcrossPagesComeBackInLocaleOrder) {
    rezezo::TTableDefinition D = MgmtDefinition(false, false, 1024);
    D.HasStopWords = true;
    // The numbers run down from 499, so the words go in unsorted: "beseda499", then the \xC8 word
    // with 498. Together they take 3,890 bytes, more than one page of 1,024 holds.
    for (int i = 0; i < 500; ++i) D.StopWords.push_back((i % 2 ? "\xC8" "rka" : "beseda") + std::to_string(499 - i));
    D.SpaceChars = rezezo::StringToCharSet(" ;");
    D.IncludeChars = rezezo::StringToCharSet("q\xC8");
    Start(D);
    Reopen();
    std::vector<std::string> Expected = D.StopWords;
    // The expected order comes from the locale comparison, as plain byte order would put the words
    // starting with \xC8 after all the others whatever the locale says.
    std::sort(Expected.begin(), Expected.end(), [](const std::string& A, const std::string& B) {
        return rezezo::LocaleCompareText(1060, A.c_str(), B.c_str(), true, 0) < 0;
    });
    EXPECT_EQ(Cursor->GetStopWords(), Expected);
    EXPECT_EQ(Cursor->GetSpaceChars(), D.SpaceChars);
    EXPECT_EQ(Cursor->GetIncludeChars(), D.IncludeChars);
    EXPECT_NE(Cursor->Table()->GetIndexDataRootPage(TDataCursor::TextIndexNumber), 0u);
}

TEST_F(IndexManagement, TableWithoutAChainGivesTheDefaultWordsAndSets) {
    Start(MgmtDefinition());
    Cursor->CloseCursor();
    std::filesystem::remove(File(".idx"));
    // The same cursor opens the table again, now without an index file, so the words and sets it
    // reports have to come from the defaults.
    Cursor->OpenCursor();
    std::vector<std::string> Expected = rezezo::DefaultStopWords();
    std::sort(Expected.begin(), Expected.end(), [](const std::string& A, const std::string& B) {
        return rezezo::LocaleCompareText(1060, A.c_str(), B.c_str(), true, 0) < 0;
    });
    EXPECT_EQ(Cursor->GetStopWords(), Expected);
    const rezezo::TCharSet Spaces = Cursor->GetSpaceChars();
    const rezezo::TCharSet Includes = Cursor->GetIncludeChars();
    for (int c = 0; c < 256; ++c) {
        // The ranges are tested on the integer c, because char may be signed and would make codes
        // from 128 up negative.
        const char Ch = char(c);
        const bool Space = (c >= 1 && c <= 32) || c == '*';
        const bool Include = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             c == '_' || (c >= 128 && c <= 254);
        // One-way on purpose: listed characters must be spaces, but others such as a comma may be
        // spaces too. The include set, in contrast, is checked exactly, and no character may be
        // both.
        EXPECT_TRUE(!Space || rezezo::InCharSet(Spaces, Ch)) << c;
        EXPECT_EQ(rezezo::InCharSet(Includes, Ch), Include) << c;
        EXPECT_FALSE(Include && rezezo::InCharSet(Spaces, Ch)) << c;
        const bool Neither = c == 0 || c == 127 || c == 255;
        EXPECT_FALSE(Neither && (rezezo::InCharSet(Spaces, Ch) || rezezo::InCharSet(Includes, Ch))) << c;
    }
}

TEST_F(IndexManagement, DamagedChainRaises8965NamingTheTable) {
    rezezo::TTableDefinition D = MgmtDefinition();
    D.HasStopWords = true;
    D.StopWords = {"in"};
    Start(D);
    const std::uint32_t Chain = Cursor->Table()->GetIndexDataRootPage(TDataCursor::TextIndexNumber);
    ASSERT_NE(Chain, 0u);
    // Changes the type of the chain's first page behind the cursor's back, so that reading the
    // words meets a page that is not of the expected kind.
    korvex::testing::EditIndexPage(*Cursor, Chain, [](rezezo::TPage& Page) { Page.SetPageType(2); });
    const auto Error = CatchEngineError([&] { (void)Cursor->GetStopWords(); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_INDEXCORRUPT);
    EXPECT_NE(std::string(Error.what()).find("Zaloga"), std::string::npos) << Error.what();
    // The damage must not keep the table from being closed afterwards.
    EXPECT_NO_THROW(Cursor->CloseCursor());
}

}  // namespace
}  // namespace index_management_test
