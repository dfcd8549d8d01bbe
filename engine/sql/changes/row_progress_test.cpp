// Progress and abort of the candidate loop, and the statement's callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/row_walker.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;

// Walks the candidate rows of a join with a progress callback set and checks which percentages are
// reported and where an abort stops the walk. WalkWithProgress verifies the statement, sets
// RecordProgress with a TProgressLog as its data, and then walks; the log collects the percentages
// and asks for the abort once AbortAt is reached. The default AbortAt lies above 100, so it asks
// for none. The last test calls the statement's log and progress functions directly, without a
// walk.
struct TProgressLog {
    std::vector<int> Percents;
    int AbortAt = 1000;  // none
    void* SeenData = nullptr;
};

// The percentage is logged before the abort is decided, so the one that aborts is the last in the
// list. Abort is set but not cleared here.
void RecordProgress(void* Data, std::uint16_t Percent, bool& Abort) {
    auto& Log = *static_cast<TProgressLog*>(Data);
    Log.Percents.push_back(Percent);
    if (Percent >= Log.AbortAt) Abort = true;
}

class RowProgress : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // Every row of d joins both rows of e.
        korvex::testing::TSqlTableSpec D;
        D.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "n", rezezo::TypeInteger)};
        for (int i = 1; i <= 1000; ++i) D.Rows.push_back("Id=" + std::to_string(i) + ";n=1");
        korvex::testing::MakeSqlTable(*Own, "d", D);
        // The copy takes over the fields of d; its rows are then replaced by two with the same n.
        korvex::testing::TSqlTableSpec E = D;
        E.Rows = {"Id=5001;n=1", "Id=5002;n=1"};
        korvex::testing::MakeSqlTable(*Own, "e", E);
        // Ten steps make one report for every 10 percent, which is every 100 records of d.
        Sessions.session().SetProgressSteps(10);
    }

    // The percentages the tests expect are counted on the 1000 records of d, so d must stay the
    // driving table of the join.
    korvex::testing::TWalkedRows WalkWithProgress(TProgressLog& Log) {
        rezezo::sql::TDataQuery& Q = Verified("SELECT d.Id FROM d JOIN e ON d.n = e.n NOJOINOPTIMIZE");
        Statement->SetQueryProgressCallback(&Log, &RecordProgress);
        return korvex::testing::WalkCandidateRows(Q);
    }
};

TEST_F(RowProgress, ReportsEachStepOncePerDrivingRecord) {
    TProgressLog Log;
    const auto Walked = WalkWithProgress(Log);
    EXPECT_TRUE(Walked.Completed);
    EXPECT_EQ(Walked.Rows.size(), 2000u);
    // 2000 joined rows give ten reports: the second row joined to the same record of d does not
    // repeat a step.
    EXPECT_EQ(Log.Percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(RowProgress, AbortStopsBeforeTheNextRow) {
    TProgressLog Log;
    Log.AbortAt = 30;
    const auto Walked = WalkWithProgress(Log);
    EXPECT_FALSE(Walked.Completed);
    EXPECT_EQ(Log.Percents, (std::vector<int>{10, 20, 30}));
    // round(295 / 1000 x 100) is 30: reached on the first joined row of the
    // 295th record of d, after which no row is read.
    EXPECT_EQ(Walked.Rows.size(), 294u * 2u + 1u);
}

TEST_F(RowProgress, NoCallbackNoProgressAndTheFinalHundredOnce) {
    // Without a callback nothing is reported; a loop shorter than one step
    // still ends with 100, once.
    rezezo::sql::TDataQuery& Q = Verified("SELECT e.Id FROM e");
    EXPECT_EQ(korvex::testing::WalkCandidateRows(Q).Rows.size(), 2u);
    TProgressLog Log;
    // Replaces the ten steps of SetUp, so that the closing 100 is all that is left to report.
    Sessions.session().SetProgressSteps(0);
    Statement->SetQueryProgressCallback(&Log, &RecordProgress);
    EXPECT_TRUE(korvex::testing::WalkCandidateRows(Q).Completed);
    EXPECT_EQ(Log.Percents, (std::vector<int>{100}));
}

void RecordLog(void* Data, std::string_view Text) { static_cast<std::vector<std::string>*>(Data)->emplace_back(Text); }

// Writes the data pointer into the place it points to, so the caller can see which data the
// callback was given.
void RecordThread(void* Data, std::uint16_t, bool&) { *static_cast<void**>(Data) = Data; }

TEST_F(RowProgress, CallbacksSetClearedAndMovedToAThread) {
    Verified("SELECT e.Id FROM e");
    std::vector<std::string> Lines;
    Statement->SetLogCallback(&Lines, &RecordLog);
    Statement->DoLog("one");
    Statement->SetLogCallback(&Lines, nullptr);
    Statement->DoLog("two");
    EXPECT_EQ(Lines, std::vector<std::string>{"one"});
    // Only a callback that is set takes the thread as its data.
    void* Slot = nullptr;
    // Set with null data, through which RecordThread could not write: the call below works because
    // SetCallbackThread replaces the data first.
    Statement->SetQueryProgressCallback(nullptr, &RecordThread);
    // The address is not used as a thread; it comes back to RecordThread as plain data.
    Statement->SetCallbackThread(reinterpret_cast<rezezo::TBaseThread*>(&Slot));
    bool Abort = false;
    Statement->DoQueryProgress(50, Abort);
    EXPECT_EQ(Slot, &Slot);
    // The log callback was cleared above, and setting the thread must not bring it back.
    Statement->DoLog("three");
    EXPECT_EQ(Lines, std::vector<std::string>{"one"});
}

}  // namespace
