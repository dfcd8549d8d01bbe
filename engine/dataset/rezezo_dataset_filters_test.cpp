// Filters, find, key ranges and index switching through the dataset over a
// real table's cursor: the properties become cursor filters, the key
// buffers the cursor's range.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_dataset.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;
using korvex::testing::TCursorDataSetForTests;

// The range and index operations the table component calls.
class RangeDataSet : public TCursorDataSetForTests {
public:
    using TCursorDataSetForTests::TCursorDataSetForTests;
    using TREZEZODataSet::ApplyKeyRange;
    using TREZEZODataSet::GetIndexField;
    using TREZEZODataSet::KeyBufferAt;
    using TREZEZODataSet::ResetKeyRange;
    using TREZEZODataSet::SetIndexFieldValue;
    using TREZEZODataSet::SetKeyBuffer;
    using TREZEZODataSet::SetLinkRange;
    using TREZEZODataSet::SwitchToIndex;
    // Counts the calls that reach the cursor.
    bool ApplyKeyRange() override {
        // ResumeFilters calls ApplyKeyRange virtually, so the ranges it sets are counted here as
        // well.
        const bool Applied = TREZEZODataSet::ApplyKeyRange();
        RangesSet += Applied ? 1 : 0;
        return Applied;
    }
    int RangesSet = 0;
    // From the next allocation on, record buffers cannot be had.
    bool FailAllocation = false;

protected:
    // Stands in for memory running out, which lets a test reach the path where SwitchToIndex has
    // already released the old buffers and cannot get new ones.
    TRecordBuffer AllocRecordBuffer() override {
        if (FailAllocation)
            DatabaseError("Out of memory", this);
        return TCursorDataSetForTests::AllocRecordBuffer();
    }
};

// Every test starts on an open, unfiltered dataset at the first of its 20 records. Kolicina splits
// them into four groups of five: value 2, for example, belongs to 2, 6, 10, 14 and 18.
class DataSetFilters : public korvex::testing::TriggerTableTest {
protected:
    // Id 1..20 appended through the dataset: Naziv "Artikel NN", Kolicina
    // Id mod 4, Cena Id, Opis "opis N" on the odd ones.
    DataSetFilters() {
        D = std::make_unique<RangeDataSet>(*Baza, "Artikli");
        D->Open();
        for (int Id = 1; Id <= 20; ++Id) {
            D->Append();
            // The zero keeps the names in the order of the Ids: without it "Artikel 10" would sort
            // before "Artikel 9".
            D->FieldByName("Naziv")->SetAsString("Artikel " + std::string(Id < 10 ? "0" : "") + std::to_string(Id));
            D->FieldByName("Kolicina")->SetAsInteger(Id % 4);
            D->FieldByName("Cena")->SetAsFloat(Id);
            if (Id % 2 == 1)
                D->FieldByName("Opis")->SetAsString("opis " + std::to_string(Id));
            D->Post();
        }
        D->First();
    }
    // The Ids the dataset shows, walked forward from First (and checked
    // against the walk back from Last).
    std::vector<int> Shown() {
        // Moves the dataset: afterwards it stands on the first record shown. Tests that care about
        // the position set it again after calling this.
        std::vector<int> Forward, Backward;
        for (D->First(); !D->Eof(); D->Next())
            Forward.push_back(Id());
        // Each Id goes in at the front, so the backward walk ends up in forward order and the two
        // lists can be compared.
        for (D->Last(); !D->Bof(); D->Prior())
            Backward.insert(Backward.begin(), Id());
        EXPECT_EQ(Forward, Backward) << "the walk back shows the same records";
        return Forward;
    }
    int Id() const { return D->FieldByName("Id")->AsInteger(); }
    std::unique_ptr<RangeDataSet> D;
};

// The application handler's messages while a test runs.
class CollectedErrors {
public:
    // Errors that FilterRecord shows instead of passing on end up in Messages. The lambda holds
    // this, so the object has to stay where it is while the handler is installed.
    CollectedErrors() {
        Saved = SetApplicationExceptionHandler([this](std::exception_ptr E) {
            try {
                std::rethrow_exception(E);
            } catch (const std::exception& X) {
                Messages.push_back(ExceptionMessage(X));
            }
        });
    }
    // Puts the previous handler back, so later tests are not left with one that refers to a dead
    // object.
    ~CollectedErrors() { SetApplicationExceptionHandler(Saved); }
    std::vector<std::string> Messages;

private:
    TExceptionHandler Saved;
};

TEST_F(DataSetFilters, TheExpressionAndTheHandlerTogetherDecideWhatShows) {
    int Calls = 0;
    std::vector<std::string> MemosRead;
    std::set<int> HandlerSaw;
    D->SetFilter("Cena > 10");
    D->SetOnFilterRecord([&](TDataSet* Set, bool& Accept) {
        ++Calls;
        const int Id = Set->FieldByName("Id")->AsInteger();
        HandlerSaw.insert(Id);
        // Reading the memo opens a BLOB through the record copy. The count of open BLOBs checked
        // below shows that FilterRecord freed it.
        if (Id == 13)
            MemosRead.push_back(Set->FieldByName("Opis")->AsString());
        Accept = Id % 2 == 1;
    });
    // Both properties are set but Filtered is off, so nothing is hidden yet.
    EXPECT_EQ(Shown().size(), 20u) << "not yet filtered";
    D->SetFiltered(true);
    // Above 10 by the expression and odd by the handler: either one alone would leave ten records.
    EXPECT_EQ(Shown(), (std::vector<int>{11, 13, 15, 17, 19}));
    EXPECT_GT(Calls, 0);
    ASSERT_FALSE(MemosRead.empty());
    for (const std::string& Memo : MemosRead)
        EXPECT_EQ(Memo, "opis 13");
    // The set is ordered, so its first element is the smallest Id the handler was asked about.
    // Above 10 means the records the expression refused never reached it.
    EXPECT_TRUE(HandlerSaw.size() > 0 && *HandlerSaw.begin() > 10) << "the expression decides first";
    EXPECT_EQ(D->Cursor()->OpenBlobCount(), 0u) << "the memos the handler read are freed";
    EXPECT_EQ(D->Cursor()->GetRecordCount(), 5);

    // A posted record is tested again: one the handler now refuses goes.
    D->First();
    // The first record shown is 11. With Cena 5 it is still odd, so the handler would accept it,
    // but it no longer meets Cena > 10.
    D->Edit();
    D->FieldByName("Cena")->SetAsFloat(5);
    D->Post();
    EXPECT_EQ(Shown(), (std::vector<int>{13, 15, 17, 19}));
    // Record 11 is hidden now, so filtering goes off to reach it and restore its Cena.
    D->SetFiltered(false);
    D->SetRecNo(11);
    D->Edit();
    D->FieldByName("Cena")->SetAsFloat(11);
    D->Post();
    D->SetFiltered(true);
    EXPECT_EQ(Shown(), (std::vector<int>{11, 13, 15, 17, 19}));

    // A new text replaces the expression and starts from the first record.
    D->Last();
    D->SetFilter("Cena >= 15");
    // The move from the last record to 15 comes from SetFilter itself, which calls First after the
    // replacement.
    EXPECT_EQ(Id(), 15);
    EXPECT_EQ(Shown(), (std::vector<int>{15, 17, 19}));
    // Removing the handler empties its slot at once, and the even Ids come back.
    D->SetOnFilterRecord(nullptr);
    EXPECT_EQ(Shown(), (std::vector<int>{15, 16, 17, 18, 19, 20}));
    D->SetFilter("naziv = 'artikel 16'");
    EXPECT_TRUE(Shown().empty()) << "case counts without the option";
    D->SetFilterOptions(TFilterOptions{foCaseInsensitive});
    EXPECT_EQ(Shown(), std::vector<int>{16});
    // Three texts, a change of options and a removed handler later, only the latest expression is
    // left in the cursor.
    EXPECT_EQ(D->Cursor()->GetFilterCount(), 1u) << "replaced filters are dropped";

    // Switched off, the filter stays in the cursor, inactive.
    D->SetFiltered(false);
    EXPECT_EQ(Shown().size(), 20u);
    EXPECT_FALSE(D->Cursor()->FiltersActive());
    EXPECT_EQ(D->Cursor()->GetFilterCount(), 1u);

    // Opening filtered builds the filters at once.
    D->Close();
    // On a closed dataset the setters only store their values; Open has to turn them into filters.
    D->SetFilter("Cena > 17");
    D->SetFilterOptions({});
    D->SetFiltered(true);
    D->Open();
    EXPECT_EQ(Shown(), (std::vector<int>{18, 19, 20}));
}

// Filtered stays off throughout. Each search switches the filters on and off by itself, so
// ordinary moves in between see all records.
TEST_F(DataSetFilters, FindUsesTheFilterOnlyForTheSearch) {
    D->SetFilter("Kolicina = 2");
    std::vector<int> Found;
    ASSERT_TRUE(D->FindFirst());
    Found.push_back(Id());
    while (D->FindNext())
        Found.push_back(Id());
    EXPECT_EQ(Found, (std::vector<int>{2, 6, 10, 14, 18}));
    // The failed FindNext does no Resync, so the dataset is still on the last match.
    EXPECT_EQ(Id(), 18) << "a search that fails stays put";
    EXPECT_FALSE(D->Found());
    EXPECT_FALSE(D->Filtered());
    EXPECT_FALSE(D->Cursor()->FiltersActive());
    D->Next();
    EXPECT_EQ(Id(), 19) << "moving on is unfiltered";

    // From 19, which the filter hides, the match before it is 18. The next search starts on a
    // match and must leave it, which gives 14.
    ASSERT_TRUE(D->FindPrior());
    EXPECT_EQ(Id(), 18);
    ASSERT_TRUE(D->FindPrior());
    EXPECT_EQ(Id(), 14);
    ASSERT_TRUE(D->FindLast());
    EXPECT_EQ(Id(), 18);
    EXPECT_TRUE(D->Found());
    D->Prior();
    EXPECT_EQ(Id(), 17);

    // From a record the filter hides, each way.
    const struct {
        int From;
        bool Forward;
        int Found;  // 0: none
    } FromHidden[] = {{19, false, 18}, {17, true, 18}, {17, false, 14}, {19, true, 0}, {1, false, 0}, {1, true, 2}};
    // The cases cover both directions from hidden records, with and without a match. From 1 back,
    // for example, activation carries the cursor forward to 2, nothing passes before that, and the
    // dataset stays on 1.
    for (const auto& C : FromHidden) {
        SCOPED_TRACE("from " + std::to_string(C.From) + (C.Forward ? " forward" : " back"));
        D->SetRecNo(C.From);
        ASSERT_EQ(Id(), C.From);
        EXPECT_EQ(C.Forward ? D->FindNext() : D->FindPrior(), C.Found != 0);
        // A search without a match must leave the starting record current, even though the cursor
        // was moved by the filters.
        EXPECT_EQ(Id(), C.Found != 0 ? C.Found : C.From);
    }

    // A handler takes part in the search too.
    D->SetOnFilterRecord([](TDataSet* Set, bool& Accept) { Accept = Set->FieldByName("Id")->AsInteger() > 10; });
    ASSERT_TRUE(D->FindFirst());
    // Kolicina 2 alone would give 2 first; the handler refuses everything up to 10, so 14 is the
    // first to pass both.
    EXPECT_EQ(Id(), 14);
    EXPECT_FALSE(D->Cursor()->FiltersActive());
    EXPECT_EQ(D->Cursor()->OpenBlobCount(), 0u);
}

TEST_F(DataSetFilters, FilteredAgainMovesFirstAndAFailingHandlerIsShown) {
    // Filtered is already false here, so the move to the first record cannot come from a change of
    // value.
    D->SetRecNo(7);
    D->SetFiltered(false);
    EXPECT_EQ(Id(), 1) << "the same value still moves to the first record";

    CollectedErrors Errors;
    D->SetOnFilterRecord([](TDataSet* Set, bool& Accept) {
        const int Id = Set->FieldByName("Id")->AsInteger();
        // Two failures with different answers: 4 is refused before the throw and stays hidden,
        // while 5 throws with Accept still true and is shown.
        if (Id == 4) {
            Accept = false;
            throw std::runtime_error("ne 4");
        }
        if (Id == 5)
            throw std::runtime_error("ne 5");
        Accept = Id <= 6;
    });
    D->SetFiltered(true);
    // The answer given before the failure stands, and the scan goes on.
    EXPECT_EQ(Shown(), (std::vector<int>{1, 2, 3, 5, 6}));
    // At least two, because the scans repeat and each may report both again. The first pass runs
    // in Id order, so 4 comes before 5.
    ASSERT_GE(Errors.Messages.size(), 2u);
    EXPECT_EQ(Errors.Messages[0], "ne 4");
    EXPECT_EQ(Errors.Messages[1], "ne 5");
    // The handler's exceptions did not leave the dataset in the filter state.
    EXPECT_EQ(D->State(), dsBrowse);
    D->SetRecNo(3);
    D->SetFiltered(true);
    EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetFilters, AFilterThatCannotBeBuiltLeavesTheDataSetAsItWas) {
    // Gives the engine's error code, or 0 when nothing was thrown. Other exceptions pass through,
    // so a database error is not taken for an engine error.
    auto EngineCode = [](const std::function<void()>& Fn) {
        try {
            Fn();
        } catch (const EREZEZOEngineError& E) {
            return int(E.ErrorCode);
        }
        return 0;
    };
    // Unfiltered: switching on with a broken text stays unfiltered.
    D->SetFilter("Cena >");
    // The broken text was accepted while unfiltered. The error appears only now, and SetFiltered
    // has to take its flag back.
    EXPECT_NE(EngineCode([&] { D->SetFiltered(true); }), 0);
    EXPECT_FALSE(D->Filtered());
    EXPECT_FALSE(D->Cursor()->FiltersActive());
    EXPECT_EQ(Shown().size(), 20u);

    // Filtered: a broken text keeps the filter in force.
    D->SetFilter("Cena > 18");
    D->SetFiltered(true);
    // The new filter is built before the old one is dropped, so the failure leaves the old text
    // and the old filter together.
    EXPECT_NE(EngineCode([&] { D->SetFilter("Cena > > 3"); }), 0);
    EXPECT_EQ(D->Filter(), "Cena > 18");
    EXPECT_EQ(Shown(), (std::vector<int>{19, 20}));
    EXPECT_NE(EngineCode([&] { D->SetFilter("Naziv"); }), 0) << "not a condition";
    // This one fails in the conversion to the engine's text, before the cursor sees it, and so is
    // a database error and not an engine error.
    EXPECT_EQ(DatabaseErrorMessage([&] { D->SetFilter("Naziv = 'Smørrebrød'"); }),
              "Character 'ø' (U+00F8) of the filter has no Windows-1250 form");
    EXPECT_EQ(D->Filter(), "Cena > 18");
    EXPECT_EQ(Shown(), (std::vector<int>{19, 20}));
    // A text with the code page's letters reaches the cursor converted.
    D->Last();
    // The last record shown is 20, which becomes the single match for the new name.
    D->Edit();
    D->FieldByName("Naziv")->SetAsString("Čebula");
    D->Post();
    D->SetFilter("Naziv = 'Čebula'");
    EXPECT_EQ(Shown(), std::vector<int>{20});
}

// Goes through the life of a range: set from two key buffers, left alone when nothing changed,
// reset, built from another dataset's field and dropped by a change of index.
TEST_F(DataSetFilters, ARangeIsSetOnceAndALinkRangeMatchesTheLeadingFields) {
    D->SwitchToIndex("PoKolicini");
    D->First();
    ASSERT_EQ(D->IndexFieldCount(), 1);
    // While a key buffer is being set, field writes go into it and not into a record; Post keeps
    // the key and Cancel gives it up.
    D->SetKeyBuffer(1, true);
    D->FieldByName("Kolicina")->SetAsInteger(1);
    D->Post();
    D->SetKeyBuffer(2, true);
    D->FieldByName("Kolicina")->SetAsInteger(2);
    D->Post();
    // Start 1 and end 2 are both included. The index orders by Kolicina, so the five records with
    // 1 come before the five with 2.
    EXPECT_TRUE(D->ApplyKeyRange());
    EXPECT_FALSE(D->ApplyKeyRange()) << "the range in force is not set again";
    D->First();
    EXPECT_EQ(Shown(), (std::vector<int>{1, 5, 9, 13, 17, 2, 6, 10, 14, 18}));
    EXPECT_TRUE(D->Cursor()->RangeActive());

    // A key set and cancelled leaves the range as it is.
    D->SetKeyBuffer(2, false);
    D->FieldByName("Kolicina")->SetAsInteger(3);
    D->Cancel();
    // Cancel restored buffer 2, so it again equals the end in force and the cursor is not called.
    EXPECT_FALSE(D->ApplyKeyRange());

    EXPECT_TRUE(D->ResetKeyRange());
    // The second call finds no active range and reports that nothing was dropped.
    EXPECT_FALSE(D->ResetKeyRange());
    D->First();
    EXPECT_EQ(Shown().size(), 20u);

    // A link range: Kolicina 3 of another dataset's record.
    RangeDataSet Master(*Baza, "Artikli");
    // A second dataset on the same table moves on its own and leaves the position of D alone.
    Master.Open();
    Master.SetRecNo(3);
    // Record 3 has Kolicina 3, which becomes both the start and the end of the range in D.
    D->SetLinkRange({Master.FieldByName("Kolicina")});
    EXPECT_EQ(D->KeyBufferAt(1).FieldCount, 1);
    EXPECT_TRUE(D->ApplyKeyRange());
    D->First();
    EXPECT_EQ(Shown(), (std::vector<int>{3, 7, 11, 15, 19}));
    // SetLinkRange works in the key-setting state and has to restore the state it found.
    EXPECT_EQ(D->State(), dsBrowse);

    // On the primary index a link range is one record, not a prefix.
    D->SwitchToIndex("");
    D->First();
    EXPECT_FALSE(D->Cursor()->RangeActive()) << "switching drops the range";
    Master.SetRecNo(2);
    D->SetLinkRange({Master.FieldByName("Id")});
    D->ApplyKeyRange();
    D->First();
    // Ids are unique, so equal start and end leave a single record.
    EXPECT_EQ(Shown(), std::vector<int>{2});
}

TEST_F(DataSetFilters, IndexFieldsAnswerOrNameWhatIsMissing) {
    EXPECT_EQ(D->GetIndexField(0)->FieldName(), "Id");
    // The primary index has the one field Id, so 0 is its only valid position.
    EXPECT_EQ(DatabaseErrorMessage([&] { D->GetIndexField(1); }), "Field index out of range");
    EXPECT_EQ(DatabaseErrorMessage([&] { D->GetIndexField(-1); }), "Field index out of range");
    D->SetKeyBuffer(0, true);
    D->SetIndexFieldValue(0, TVariant::Integer(12));
    // During key setting the field reads from the key buffer, so it shows the 12 just written and
    // not the current record's Id.
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 12);
    D->Cancel();

    // A table without a key of its own has the RecordID index.
    TTableDefinition Definition = korvex::testing::StockDefinition();
    Definition.Fields[0].SetFieldName("Stevilka");
    // This index is on the RecordID, for which the dataset has no field object.
    Definition.Indexes[0] = TIndexDescriptor::DefaultPrimary();
    korvex::testing::CreateTableInFolder(Dir.path().string() + "/", "Brez", Definition);
    RangeDataSet NoKey(*Baza, "Brez");
    NoKey.Open();
    // The count is still 1, so position 0 passes the bounds check. The lookup of the field is what
    // fails, and the error has to find a name by the field number.
    ASSERT_EQ(NoKey.IndexFieldCount(), 1);
    EXPECT_EQ(DatabaseErrorMessage([&] { NoKey.GetIndexField(0); }), "Cannot access index field 'RecordID'");
}

TEST_F(DataSetFilters, SwitchingTheIndexRelaysTheBuffersAndItsBookmarks) {
    const int PrimarySize = D->BookmarkSize();
    D->SwitchToIndex("Naziv");
    // The bookmark's size depends on the index, so the buffers must be laid out anew for it to fit
    // at their end.
    EXPECT_NE(D->BookmarkSize(), PrimarySize);
    EXPECT_EQ(D->BufferSize(), D->BookmarkOffset() + D->BookmarkSize());
    D->First();
    // Renamed so that Naziv orders them against their Ids.
    D->Locate("Id", TVariant::Integer(2), {});
    D->Edit();
    D->FieldByName("Naziv")->SetAsString("Zadnji");
    D->Post();
    // Record 4 is still "Artikel 04" and sorts before "Zadnji", although its Id is higher than 2.
    // A comparison by Id would give the opposite sign.
    D->Locate("Id", TVariant::Integer(4), {});
    const TBookmark Fourth = D->GetBookmark();
    D->Locate("Id", TVariant::Integer(2), {});
    const TBookmark Second = D->GetBookmark();
    EXPECT_EQ(D->CompareBookmarks(Fourth, Second), -1) << "by Naziv, not by Id";
    EXPECT_EQ(D->CompareBookmarks(Second, Fourth), 1);
    D->GotoBookmark(Fourth);
    EXPECT_EQ(Id(), 4);
    D->Last();
    // "Zadnji" sorts after every "Artikel" name, so record 2 is last in this index.
    EXPECT_EQ(Id(), 2);

    // Buffers that cannot be had close the dataset.
    D->FailAllocation = true;
    EXPECT_EQ(DatabaseErrorMessage([&] { D->SwitchToIndex(""); }), "Out of memory");
    // The old buffers are gone by the time the allocation fails, so SwitchToIndex closes the
    // dataset before passing the error on.
    EXPECT_FALSE(D->Active());
    EXPECT_EQ(D->State(), dsInactive);
    D->FailAllocation = false;
    // Closing was clean enough to open again once allocation works.
    D->Open();
    EXPECT_EQ(Shown().size(), 20u);
}

TEST_F(DataSetFilters, SuspendingPutsFiltersAndRangeAsideAndResumingBringsThemBack) {
    // Sets up a range and a filter together, so that the test can tell which of them is in force
    // at each step.
    D->SwitchToIndex("PoKolicini");
    D->SetKeyBuffer(1, true);
    D->FieldByName("Kolicina")->SetAsInteger(2);
    D->Post();
    D->SetKeyBuffer(2, true);
    D->FieldByName("Kolicina")->SetAsInteger(2);
    D->Post();
    D->ApplyKeyRange();
    D->SetFilter("Cena > 8");
    D->SetFilterOptions(TFilterOptions{foCaseInsensitive});
    D->SetFiltered(true);
    // The range leaves 2, 6, 10, 14 and 18, and Cena > 8 takes away the first two.
    EXPECT_EQ(Shown(), (std::vector<int>{10, 14, 18}));
    const int RangesBefore = D->RangesSet;
    const double Time = D->FilterExecutionTime();
    EXPECT_GE(Time, 0.0);

    D->SuspendFilters();
    EXPECT_EQ(D->FilterExecutionTime(), 0.0);
    EXPECT_FALSE(D->Filtered());
    EXPECT_EQ(D->Filter(), "");
    EXPECT_TRUE(D->FilterOptions() == TFilterOptions());
    EXPECT_TRUE(D->Cursor()->FiltersActive()) << "the cursor keeps its filters";
    EXPECT_TRUE(D->Cursor()->RangeActive()) << "and its range";
    EXPECT_FALSE(D->KeyBufferAt(1).Modified) << "the key buffers are put aside";
    // A caller drops the range meanwhile; the filter still holds.
    D->Cursor()->ResetRange();
    D->First();
    // Without the range, Cena > 8 alone leaves 9 to 20, which is twelve records. The suspended
    // filter therefore still works in the cursor although the dataset's properties are empty.
    EXPECT_EQ(Shown().size(), 12u);

    D->ResumeFilters();
    // Resuming marks the range as not in force, so it is sent to the cursor again even though its
    // keys are the same as before.
    EXPECT_EQ(D->RangesSet, RangesBefore + 1) << "one range set again";
    EXPECT_EQ(D->FilterExecutionTime(), Time);
    EXPECT_TRUE(D->Filtered());
    EXPECT_EQ(D->Filter(), "Cena > 8");
    EXPECT_TRUE(D->FilterOptions() == TFilterOptions{foCaseInsensitive});
    EXPECT_TRUE(D->Cursor()->RangeActive());
    D->First();
    EXPECT_EQ(Shown(), (std::vector<int>{10, 14, 18}));
    // Switched off through the dataset, the resumed filter goes off too.
    D->SetFiltered(false);
    // Works only because ResumeFilters put the filter back into its slot; DeactivateFilters
    // reaches filters through the slots alone.
    EXPECT_FALSE(D->Cursor()->FiltersActive());

    // Clearing drops the handler, the text and the range.
    D->SetOnFilterRecord([](TDataSet*, bool& Accept) { Accept = false; });
    D->SetFiltered(true);
    // The handler refuses every record, so the full list after ClearFilters shows that it no
    // longer counts.
    EXPECT_TRUE(Shown().empty());
    D->ClearFilters();
    EXPECT_FALSE(D->Filtered());
    EXPECT_FALSE(bool(D->OnFilterRecord()));
    EXPECT_EQ(D->Filter(), "");
    EXPECT_FALSE(D->Cursor()->RangeActive());
    EXPECT_FALSE(D->Cursor()->FiltersActive());
    EXPECT_EQ(Shown().size(), 20u);
}

}  // namespace
}  // namespace rezezo::dataset
