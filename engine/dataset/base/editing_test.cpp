/*
 * Checks the editing side of a dataset by recording the order of its steps. TEditFixture hooks the
 * events, the source's state changes and a link's notices so that they all write to DataSet.Calls,
 * where the in-memory dataset also logs its internal steps; one list then shows how they
 * interleave. The tests cover edit, insert, post, cancel and delete, error handlers, old and new
 * values and temporary states, then searching, the key state and master-detail links. Calls is
 * cleared after the preparation and before the action, or the preparation would appear in the
 * comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/memory_dataset_testsupport.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

// Names the states that the expected lists use; the rest all appear as "other".
const char* EditStateName(TDataSetState State) {
    switch (State) {
        case dsBrowse: return "dsBrowse";
        case dsEdit: return "dsEdit";
        case dsInsert: return "dsInsert";
        case dsInactive: return "dsInactive";
        default: return "other";
    }
}

// Writes what the links hear into the dataset's own recording.
class TEditRecordingLink : public TDataLink {
public:
    // Not owned. It has to be set before the link joins a source, since the notices write through
    // it without testing for null.
    std::vector<std::string>* Log = nullptr;

protected:
    void DataSetChanged() override { Log->push_back("DataSetChanged"); }
    void DataSetScrolled(int) override { Log->push_back("DataSetScrolled"); }
    // Kept silent, so field writes leave no entry and the expected lists hold just the steps of
    // the operation.
    void RecordChanged(TField*) override {}
    void UpdateData() override { Log->push_back("UpdateData"); }
};

// Records 1..Count (Id, Naziv required), every event and state change
// recorded in DataSet.Calls next to the dataset's own steps.
struct TEditFixture {
    // Declared first and therefore destroyed last: Source refers to it, and the link's Log points
    // into its Calls.
    TMemoryDataSetForTests DataSet;
    TDataSource Source{nullptr};
    TEditRecordingLink Link;

    explicit TEditFixture(int Count, int Buffers = 3) {
        DataSet.FieldDefs().Add("Id", ftInteger);
        DataSet.FieldDefs().Add("Naziv", ftString, 20);
        Source.SetDataSet(&DataSet);
        Link.SetBufferCount(Buffers);
        Link.Log = &DataSet.Calls;
        Link.SetDataSource(&Source);
        DataSet.Open();
        // The field object is made by Open, so it cannot be marked as required any earlier.
        DataSet.FieldByName("Naziv")->SetRequired(true);
        for (int I = 1; I <= Count; ++I)
            DataSet.AddStoredRecord({TVariant::Integer(I), TVariant("Artikel " + std::to_string(I))});
        DataSet.First();
        // Builds a handler that logs the given name. The handlers capture this, so the fixture has
        // to stay where it was built and must not be copied or moved.
        auto Record = [this](const char* Name) {
            return [this, Name](TDataSet*) { DataSet.Calls.push_back(Name); };
        };
        DataSet.BeforeEdit = Record("BeforeEdit");
        DataSet.AfterEdit = Record("AfterEdit");
        DataSet.BeforeInsert = Record("BeforeInsert");
        DataSet.AfterInsert = Record("AfterInsert");
        DataSet.BeforePost = Record("BeforePost");
        DataSet.AfterPost = Record("AfterPost");
        DataSet.BeforeCancel = Record("BeforeCancel");
        DataSet.AfterCancel = Record("AfterCancel");
        DataSet.BeforeDelete = Record("BeforeDelete");
        DataSet.AfterDelete = Record("AfterDelete");
        DataSet.BeforeScroll = Record("BeforeScroll");
        DataSet.AfterScroll = Record("AfterScroll");
        DataSet.OnNewRecord = Record("OnNewRecord");
        Source.OnStateChange = [this](TDataSource* S) {
            DataSet.Calls.push_back(std::string("state ") + EditStateName(S->State()));
        };
        // Last step of the set-up, so that opening and First leave no trace in the log.
        DataSet.Calls.clear();
    }
    std::string Naziv() { return DataSet.FieldByName("Naziv")->AsString(); }
};

// Each case lists the complete log of one operation, so an additional step fails the comparison as
// surely as a missing one. An empty Error means that no exception is expected.
TEST(DataSetEditing, EachOperationRunsItsStepsInOrder) {
    struct TCase {
        const char* Name;
        std::function<void(TEditFixture&)> Run;
        std::vector<std::string> Expected;
        TDataSetState EndState;
        int Stored;
        std::string Error;
    };
    auto Write = [](TEditFixture& F, const char* Value) { F.DataSet.FieldByName("Naziv")->SetAsString(Value); };
    const std::vector<TCase> Cases = {
        {"Edit+Post",
         [&](TEditFixture& F) {
             // UpdateData comes before BeforePost: controls hand over their pending input first,
             // so the event sees the final values. The state is back to browse before the links
             // are told to redraw and before AfterPost runs.
             F.DataSet.Edit();
             Write(F, "Novo");
             F.DataSet.Post();
         },
         {"BeforeEdit", "InternalEdit 2", "state dsEdit", "AfterEdit", "UpdateData", "BeforePost", "InternalPost",
          "Stored 2", "state dsBrowse", "DataSetChanged", "AfterPost"},
         dsBrowse, 5, ""},
        {"Edit+Cancel",
         [](TEditFixture& F) {
             // Cancel sends no UpdateData, because input still waiting in a control is to be
             // dropped, not collected.
             F.DataSet.Edit();
             F.DataSet.Cancel();
         },
         {"BeforeEdit", "InternalEdit 2", "state dsEdit", "AfterEdit", "BeforeCancel", "InternalCancel",
          "state dsBrowse", "DataSetChanged", "AfterCancel"},
         dsBrowse, 5, ""},
        {"Insert+Post",
         [&](TEditFixture& F) {
             // An insert counts as leaving the current record, hence the scroll events around it.
             // OnNewRecord runs after the state change, when fields can be written. The new record
             // takes place 2, as "Stored 2" shows, and the count goes from 5 to 6.
             F.DataSet.Insert();
             Write(F, "Novo");
             F.DataSet.Post();
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "InitRecord", "state dsInsert", "OnNewRecord",
          "DataSetChanged", "AfterInsert", "AfterScroll", "UpdateData", "BeforePost", "InternalPost", "Stored 2",
          "state dsBrowse", "DataSetChanged", "AfterPost"},
         dsBrowse, 6, ""},
        {"Append+Cancel",
         [](TEditFixture& F) {
             // Cancelling an appended record logs nothing about storing, and the count remains 5.
             F.DataSet.Append();
             F.DataSet.Cancel();
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "InitRecord", "state dsInsert", "OnNewRecord",
          "DataSetChanged", "AfterInsert", "AfterScroll", "BeforeCancel", "InternalCancel", "state dsBrowse",
          "DataSetChanged", "AfterCancel"},
         dsBrowse, 5, ""},
        {"Delete", [](TEditFixture& F) { F.DataSet.Delete(); },
         {"BeforeDelete", "BeforeScroll", "InternalDelete 2", "DataSetChanged", "AfterDelete", "AfterScroll"},
         dsBrowse, 4, ""},
        {"Insert+Delete",
         [](TEditFixture& F) {
             // Deleting a record that was never stored is simply a cancel: no delete events, no
             // InternalDelete, and still 5 records.
             F.DataSet.Insert();
             F.DataSet.Delete();
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "InitRecord", "state dsInsert", "OnNewRecord",
          "DataSetChanged", "AfterInsert", "AfterScroll", "BeforeCancel", "InternalCancel", "state dsBrowse",
          "DataSetChanged", "AfterCancel"},
         dsBrowse, 5, ""},
        {"Edit+Delete",
         [](TEditFixture& F) {
             // An edited record does exist in the store, so this is a real delete. The edit ends
             // without InternalCancel, and 4 records remain.
             F.DataSet.Edit();
             F.DataSet.Delete();
         },
         {"BeforeEdit", "InternalEdit 2", "state dsEdit", "AfterEdit", "BeforeDelete", "BeforeScroll",
          "InternalDelete 2", "state dsBrowse", "DataSetChanged", "AfterDelete", "AfterScroll"},
         dsBrowse, 4, ""},
        {"OnNewRecord writes",
         [&](TEditFixture& F) {
             // Links are told of the new record after OnNewRecord, so they show the default value
             // at once. The insert stays open, as the end state shows.
             F.DataSet.OnNewRecord = [&](TDataSet*) {
                 F.DataSet.Calls.push_back("OnNewRecord");
                 Write(F, "Privzeto");
             };
             F.DataSet.Append();
             EXPECT_EQ(F.Naziv(), "Privzeto");
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "InitRecord", "state dsInsert", "OnNewRecord",
          "DataSetChanged", "AfterInsert", "AfterScroll"},
         dsInsert, 5, ""},
        {"OnNewRecord raises",
         [](TEditFixture& F) {
             // An error here undoes the insert: the state returns to browse, the links are
             // refreshed, and neither AfterInsert nor AfterScroll runs. The error itself still
             // reaches the caller.
             F.DataSet.OnNewRecord = [&](TDataSet*) {
                 F.DataSet.Calls.push_back("OnNewRecord");
                 DatabaseError("Ni dovoljeno");
             };
             F.DataSet.Insert();
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "InitRecord", "state dsInsert", "OnNewRecord",
          "state dsBrowse", "DataSetChanged"},
         dsBrowse, 5, "Ni dovoljeno"},
        {"Post with a required field null",
         [](TEditFixture& F) {
             // The required field is checked inside InternalPost, so BeforePost still has the
             // chance to fill it. On failure nothing is stored and the insert stays open for
             // correction.
             F.DataSet.Insert();
             F.DataSet.Post();
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "InitRecord", "state dsInsert", "OnNewRecord",
          "DataSetChanged", "AfterInsert", "AfterScroll", "UpdateData", "BeforePost", "InternalPost"},
         dsInsert, 5, "Field 'Naziv' must have a value"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A new fixture for each case, standing on record 2 of 5, which is why the logs say
        // "InternalEdit 2". Next itself writes to the log, so the log is cleared after it.
        TEditFixture F(5);
        F.DataSet.Next();
        F.DataSet.Calls.clear();
        std::string Error;
        try {
            Case.Run(F);
        } catch (const EDatabaseError& E) {
            Error = E.Message();
        }
        EXPECT_EQ(Error, Case.Error);
        EXPECT_EQ(F.DataSet.Calls, Case.Expected);
        EXPECT_EQ(F.DataSet.State(), Case.EndState);
        EXPECT_EQ(F.DataSet.StoredCount(), Case.Stored);
    }
}

TEST(DataSetEditing, StoredValuesAndWhereTheyGo) {
    TEditFixture F(3);
    TField* Naziv = F.DataSet.FieldByName("Naziv");
    // Outside edit or insert the dataset refuses a write.
    try {
        Naziv->SetAsString("x");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Table is not in edit or insert mode");
    }
    F.DataSet.Next();
    // Insert places the new record in front of the active one. With record 2 active, the new
    // record becomes number 2 and the old one number 3.
    F.DataSet.Insert();
    F.DataSet.FieldByName("Id")->SetAsInteger(99);
    Naziv->SetAsString("Vstavljen");
    F.DataSet.Post();
    EXPECT_EQ(F.DataSet.RecNo(), 2);
    EXPECT_EQ(F.Naziv(), "Vstavljen");
    // AppendRecord opens, fills and posts in one call. Four records are stored by now, so the new
    // one is number 5.
    F.DataSet.AppendRecord({TVariant::Integer(100), TVariant("Zadnji")});
    EXPECT_EQ(F.DataSet.RecNo(), 5);
    F.DataSet.First();
    F.DataSet.InsertRecord({TVariant::Integer(0), TVariant("Prvi")});
    std::vector<std::string> Names;
    F.DataSet.First();
    // Eof turns true when Next finds nothing more, not on arrival at the last record, so the last
    // name is collected too.
    while (!F.DataSet.Eof()) {
        Names.push_back(F.Naziv());
        F.DataSet.Next();
    }
    EXPECT_EQ(Names, (std::vector<std::string>{"Prvi", "Artikel 1", "Vstavljen", "Artikel 2", "Artikel 3", "Zadnji"}));

    // Edit, change and Cancel: the stored record keeps its value.
    F.DataSet.First();
    F.DataSet.Edit();
    Naziv->SetAsString("Spremenjen");
    EXPECT_TRUE(F.DataSet.Modified());
    F.DataSet.Cancel();
    EXPECT_EQ(F.Naziv(), "Prvi");
    EXPECT_FALSE(F.DataSet.Modified());

    F.DataSet.ReadOnlyData = true;
    // Pointers to members let one loop put the three calls through the same check. The refusal
    // must come before the state changes, as the check after the loop confirms.
    for (auto Op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append}) {
        try {
            (F.DataSet.*Op)();
            FAIL() << "no error";
        } catch (const EDatabaseError& E) {
            EXPECT_EQ(E.Message(), "Cannot modify a read-only dataset");
        }
    }
    EXPECT_EQ(F.DataSet.State(), dsBrowse);

    // Moving on posts a changed record and drops an unchanged one.
    F.DataSet.ReadOnlyData = false;
    F.DataSet.Edit();
    // Cleared after Edit, so that the counts below concern the move alone.
    F.DataSet.Calls.clear();
    F.DataSet.Next();
    EXPECT_EQ(F.DataSet.State(), dsBrowse);
    // True when the step was logged exactly once since the log was last cleared.
    auto Ran = [&](const char* Step) {
        return std::count(F.DataSet.Calls.begin(), F.DataSet.Calls.end(), Step) == 1;
    };
    EXPECT_TRUE(Ran("InternalCancel"));
    EXPECT_FALSE(Ran("InternalPost"));
    F.DataSet.Edit();
    // This write marks the record as modified, and that decides whether the move posts it or
    // cancels it.
    Naziv->SetAsString("Ob premiku");
    F.DataSet.Calls.clear();
    F.DataSet.Next();
    EXPECT_TRUE(Ran("InternalPost"));
    EXPECT_FALSE(Ran("InternalCancel"));
    F.DataSet.Prior();
    EXPECT_EQ(F.Naziv(), "Ob premiku");

    TEditFixture Empty(0);
    for (auto Op : {&TDataSet::Delete, &TDataSet::Edit}) {
        try {
            (Empty.DataSet.*Op)();
            FAIL() << "no error";
        } catch (const EDatabaseError& E) {
            EXPECT_EQ(E.Message(), "Cannot perform this operation on an empty dataset");
        }
    }
}

TEST(DataSetEditing, EditAndDeleteActOnTheActiveRecordNotTheLastOneRead) {
    TEditFixture F(30, 7);
    // Ten moves from record 1 lead to 11, past the seven-row window, so the row within the window
    // and the record number differ. Edit and delete must name 11.
    for (int I = 0; I < 10; ++I) F.DataSet.Next();
    ASSERT_EQ(F.DataSet.RecNo(), 11);
    F.DataSet.Calls.clear();
    F.DataSet.Edit();
    F.DataSet.Cancel();
    F.DataSet.Delete();
    // Entry 0 is BeforeEdit, so the internal step with its record number is entry 1.
    EXPECT_EQ(F.DataSet.Calls[1], "InternalEdit 11");
    // Delete ends with InternalDelete, DataSetChanged, AfterDelete and AfterScroll, which puts the
    // wanted entry fourth from the end.
    EXPECT_EQ((std::vector<std::string>(F.DataSet.Calls.end() - 4, F.DataSet.Calls.end() - 3)),
              std::vector<std::string>{"InternalDelete 11"});
    // The record after the deleted one moves up and becomes the active record.
    EXPECT_EQ(F.DataSet.FieldByName("Id")->AsInteger(), 12);
}

TEST(DataSetEditing, ErrorActionsRetryFailAndAbort) {
    TEditFixture F(3);
    F.DataSet.Edit();
    F.DataSet.FieldByName("Naziv")->Clear();  // the required field makes InternalPost fail
    int Asked = 0;
    F.DataSet.OnPostError = [&](TDataSet*, const std::exception& E, TDataAction& Action) {
        EXPECT_EQ(ExceptionMessage(E), "Field 'Naziv' must have a value");
        // The first two failures ask for another try and the third gives up. That makes three runs
        // of InternalPost and one error for the caller.
        Action = ++Asked <= 2 ? daRetry : daFail;
    };
    F.DataSet.Calls.clear();
    try {
        F.DataSet.Post();
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Field 'Naziv' must have a value");
    }
    EXPECT_EQ(std::count(F.DataSet.Calls.begin(), F.DataSet.Calls.end(), "InternalPost"), 3);
    // Fail keeps the edit and its values.
    EXPECT_EQ(F.DataSet.State(), dsEdit);
    EXPECT_TRUE(F.DataSet.FieldByName("Naziv")->IsNull());
    F.DataSet.FieldByName("Naziv")->SetAsString("Popravljen");
    // Once the value is filled in, the same edit can be posted; the failed attempts did not use it
    // up.
    F.DataSet.Post();
    EXPECT_EQ(F.Naziv(), "Popravljen");

    // Abort: a silent EAbort that the application's handler drops.
    F.DataSet.OnDeleteError = [](TDataSet*, const std::exception&, TDataAction& Action) { Action = daAbort; };
    F.DataSet.RemoveStoredRecord(0);  // the cursor's record is gone behind its back
    bool Aborted = false;
    int Shown = 0;
    // Setting a handler returns the former one. It must be put back afterwards, because this one
    // refers to the local Shown.
    TExceptionHandler Old = SetApplicationExceptionHandler([&](std::exception_ptr) { ++Shown; });
    try {
        F.DataSet.Delete();
    } catch (const korvex::os::EAbort&) {
        Aborted = true;
        // Hands over the exception as an application's outermost catch would. Shown stays 0, since
        // an abort has done its work by interrupting the operation and is not to be displayed.
        HandleException(std::current_exception());
    }
    SetApplicationExceptionHandler(Old);
    EXPECT_TRUE(Aborted);
    EXPECT_EQ(Shown, 0);
}

TEST(DataSetEditing, OldNewAndCurrentValuesAndTemporaryStates) {
    TEditFixture F(3);
    TField* Naziv = F.DataSet.FieldByName("Naziv");
    F.DataSet.Edit();
    Naziv->SetAsString("Nov");
    // During the edit the old and the current value are still the stored one, and the new value is
    // the pending one. After Post the current value follows.
    EXPECT_EQ(Naziv->OldValue().AsString(), "Artikel 1");
    EXPECT_EQ(Naziv->NewValue().AsString(), "Nov");
    EXPECT_EQ(Naziv->CurValue().AsString(), "Artikel 1");
    // Writes the pending value just like an ordinary assignment, so AsString reads it back.
    Naziv->SetNewValue(TVariant("Novejši"));
    EXPECT_EQ(Naziv->AsString(), "Novejši");
    F.DataSet.Post();
    EXPECT_EQ(Naziv->CurValue().AsString(), "Novejši");

    // Remembered to show that a temporary state merely redirects which record the fields read and
    // that the active buffer is the same one afterwards.
    TRecordBuffer Active = F.DataSet.ActiveBuffer();
    // Returns the state in force before; that value has to be passed to RestoreState.
    TDataSetState Saved = F.DataSet.SetTempState(dsFilter);
    EXPECT_EQ(F.DataSet.State(), dsFilter);
    // The index counts from 0, so 2 is the third record. Under dsFilter the fields read it, while
    // the active record is still the first.
    F.DataSet.SetFilterRecord(2);
    EXPECT_EQ(Naziv->AsString(), "Artikel 3");
    F.DataSet.RestoreState(Saved);
    EXPECT_EQ(F.DataSet.State(), dsBrowse);
    EXPECT_EQ(F.DataSet.ActiveBuffer(), Active);
    // A read that raises under the temporary state still restores it.
    F.DataSet.SetFilterRecord(-1);
    EXPECT_THROW(F.DataSet.GetStateFieldValue(dsFilter, Naziv), EDatabaseError);
    EXPECT_EQ(F.DataSet.State(), dsBrowse);
    EXPECT_EQ(F.DataSet.ActiveBuffer(), Active);
    EXPECT_EQ(Naziv->AsString(), "Novejši");
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

TEST(DataSetSearching, FindLocateLookupAndTheKeyState) {
    TEditFixture F(3);
    TMemoryDataSetForTests& D = F.DataSet;
    D.FindAnswer = true;
    EXPECT_TRUE(D.FindFirst());
    EXPECT_TRUE(D.Found());
    D.FindAnswer = false;
    EXPECT_FALSE(D.FindNext());
    EXPECT_FALSE(D.Found());
    D.FindPrior();
    D.FindLast();
    // The two arguments are told by the four calls: the first is 1 for the searches that start
    // from an end of the set, First and Last, and the second is 1 for those that run forwards,
    // First and Next. Found repeats the latest answer.
    EXPECT_EQ(D.Calls,
              (std::vector<std::string>{"FindRecord(1,1)", "FindRecord(0,1)", "FindRecord(0,0)", "FindRecord(1,0)"}));

    // The key count is checked before anything is searched.
    const TVariant Two = TVariant::Array({TVariant::Integer(1), TVariant("Artikel 1")});
    for (auto Search : std::vector<std::function<void()>>{
             [&] { D.Locate("Id;Naziv;Id", Two, TLocateOptions{loCaseInsensitive}); },
             [&] { D.Lookup("Id;Naziv;Id", Two, "Naziv"); }}) {
        try {
            Search();
            FAIL() << "no error";
        } catch (const EDatabaseError& E) {
            EXPECT_EQ(E.Message(), "Number of key values does not match the number of key fields");
        }
    }
    // With matching counts the calls go through. They still find nothing, although record 1 holds
    // exactly these values: this dataset brings no search of its own, and the answers are false
    // and null.
    EXPECT_FALSE(D.Locate("Id;Naziv", Two, TLocateOptions()));
    EXPECT_TRUE(D.Lookup("Id", TVariant::Integer(1), "Naziv").IsNull());

    // Filter properties keep what their setters were given.
    D.SetFilter("Id > 1");
    D.SetFiltered(true);
    D.SetFilterOptions(TFilterOptions{foCaseInsensitive, foNoPartialCompare});
    // Assigning a handler and switching the filter on does not by itself hide records here; the
    // store still counts 3 further down.
    D.SetOnFilterRecord([](TDataSet*, bool& Accept) { Accept = false; });
    EXPECT_EQ(D.Filter(), "Id > 1");
    EXPECT_TRUE(D.Filtered());
    EXPECT_TRUE(D.FilterOptions().Contains(foNoPartialCompare));
    EXPECT_TRUE(bool(D.OnFilterRecord()));

    // The key state writes the key buffer, never the record; Delete there cancels.
    D.SetKey();
    EXPECT_EQ(D.State(), dsSetKey);
    D.FieldByName("Id")->SetAsInteger(7);
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 7);
    D.Delete();
    EXPECT_EQ(D.State(), dsBrowse);
    EXPECT_EQ(D.StoredCount(), 3);
    // Once the key state ends, the field reads the active record again and the 7 is no longer
    // visible.
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 1);
    D.SetKey();
    // Post ends the key state as well.
    D.Post();
    EXPECT_EQ(D.State(), dsBrowse);
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

TEST(DataSetLinking, MasterLinkFollowsItsFieldsAndRingsAreFound) {
    TMemoryDataSetForTests Master, Detail;
    Master.FieldDefs().Add("Koda", ftInteger);
    Master.FieldDefs().Add("Naziv", ftString, 20);
    TDataSource Source(nullptr);
    Source.SetDataSet(&Master);
    TMasterDataLink Link(&Detail);
    EXPECT_EQ(Link.GetDetailDataSet(), &Detail);
    // The master is still closed, so the names are only kept; they are turned into field pointers
    // when it opens.
    Link.SetFieldNames("Koda");
    std::vector<std::string> Heard;
    Link.OnMasterChange = [&](TMasterDataLink*) { Heard.push_back("change"); };
    Link.OnMasterDisable = [&](TMasterDataLink*) { Heard.push_back("disable"); };
    Link.SetDataSource(&Source);
    Master.Open();
    ASSERT_EQ(Link.Fields().size(), 1u);
    EXPECT_EQ(Link.Fields()[0], Master.FieldByName("Koda"));
    for (int I = 1; I <= 3; ++I) Master.AddStoredRecord({TVariant::Integer(I), TVariant("M")});
    Master.First();
    Master.Next();
    Master.Next();
    // Opening the master, First and the two Next calls account for one change each.
    EXPECT_EQ(Heard, (std::vector<std::string>{"change", "change", "change", "change"}));
    Master.Edit();
    Heard.clear();
    // Naziv is not among the link's fields, so writing it leaves the detail alone; writing Koda
    // does not.
    Master.FieldByName("Naziv")->SetAsString("drugo");
    EXPECT_TRUE(Heard.empty());
    Master.FieldByName("Koda")->SetAsInteger(30);
    EXPECT_EQ(Heard, std::vector<std::string>{"change"});
    Master.Post();
    // Cleared after Post, so that what is heard next comes from Close alone.
    Heard.clear();
    Master.Close();
    EXPECT_EQ(Heard, std::vector<std::string>{"disable"});
    // The default fields go when the master closes, so the link must not keep pointers to them.
    EXPECT_TRUE(Link.Fields().empty());

    // An unknown master field is named when the master opens.
    Link.SetFieldNames("Nic");
    try {
        Master.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Field 'Nic' not found");
    }
    Link.SetDataSource(nullptr);

    // Three datasets in a ring: each is a detail of the one before.
    TMemoryDataSetForTests A, B, C, Apart;
    TDataSource SourceA(nullptr), SourceB(nullptr), SourceC(nullptr), SourceApart(nullptr);
    SourceA.SetDataSet(&A);
    SourceB.SetDataSet(&B);
    SourceC.SetDataSet(&C);
    SourceApart.SetDataSet(&Apart);
    // Each link belongs to the detail dataset and takes the master's source: B is a detail of A,
    // and C a detail of B.
    TMasterDataLink AB(&B), BC(&C);
    AB.SetDataSource(&SourceA);
    BC.SetDataSource(&SourceB);
    // The search follows masters upwards from the source's dataset: C leads to B and B to A, so A
    // is found. Asked the other way round, A has no master yet and C is not found.
    EXPECT_TRUE(A.IsLinkedTo(&SourceC));  // C below A: A under C would close the ring
    EXPECT_TRUE(A.IsLinkedTo(&SourceA));
    EXPECT_FALSE(C.IsLinkedTo(&SourceA));
    EXPECT_FALSE(A.IsLinkedTo(&SourceApart));
    TMasterDataLink CA(&A);
    // Now the ring is closed on purpose: A becomes a detail of C.
    CA.SetDataSource(&SourceC);
    EXPECT_TRUE(C.IsLinkedTo(&SourceB));
    // Apart is not in the ring, so the search never meets it and must notice that it has come
    // round instead of circling for ever.
    EXPECT_FALSE(Apart.IsLinkedTo(&SourceB));
}

}  // namespace
}  // namespace rezezo::dataset
