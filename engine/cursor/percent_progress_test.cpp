/*
 * Checks which percents reach a cursor's callbacks for given totals, step settings and rounding,
 * and checks the integer rounding by itself. Each run sets the session's steps, registers a
 * callback, builds a TPercentProgress, records 1 to Total and calls Finish. The callbacks collect
 * what they receive in a PpReports, reached through the untyped owner pointer.
 */
#include "engine/cursor/percent_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor_testsupport.h"

namespace {

using rezezo::TPercentProgress;
using Rounding = TPercentProgress::TRounding;

// The callbacks are static and find their object through Owner, so it has to live as long as
// reports may come. OnProgress copies the text, since the view need not outlast the call.
struct PpReports {
    std::vector<std::int32_t> Percents;
    std::vector<std::string> Texts;
    static void OnPercent(void* Owner, std::int32_t Value) { static_cast<PpReports*>(Owner)->Percents.push_back(Value); }
    static void OnProgress(void* Owner, std::string_view Text, std::int32_t Value) {
        auto* Self = static_cast<PpReports*>(Owner);
        Self->Texts.emplace_back(Text);
        Self->Percents.push_back(Value);
    }
};

struct PpCase {
    const char* Name;
    std::uint32_t Total;
    std::uint16_t ProgressSteps;
    Rounding Mode;
    std::vector<std::int32_t> Expected;
};

class PercentProgressTest : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    std::vector<std::int32_t> Run(const PpCase& Case) {
        // Has to come before the progress object is built, whose constructor reads the step. The
        // value is a number of steps, not their size: 4 steps report at every 25 percent.
        session().SetProgressSteps(Case.ProgressSteps);
        rezezo::TDataCursor& Cursor = NewCursor("Tabela");
        PpReports Reports;
        Cursor.SetOnPercent(&Reports, &PpReports::OnPercent);
        TPercentProgress Progress(Cursor, Case.Total, Case.Mode);
        for (std::uint32_t n = 1; n <= Case.Total; ++n) Progress.Record(n);
        Progress.Finish();
        return Reports.Percents;
    }
};

TEST_F(PercentProgressTest, ReportSequences) {
    // In the first case each record adds 4 percent. 12 is the first value to reach 10, the next
    // report needs 22 and comes at 24, and so on up to 96; 100 falls short of 106, so it comes
    // from Finish.
    const std::vector<PpCase> Cases = {
        {"25 records at steps of 10", 25, 10, Rounding::Nearest, {12, 24, 36, 48, 60, 72, 84, 96, 100}},
        {"8 records at steps of 1, ties to even", 8, 100, Rounding::Nearest, {12, 25, 38, 50, 62, 75, 88, 100}},
        {"ProgressSteps 0", 25, 0, Rounding::Nearest, {100}},
        {"no records", 0, 10, Rounding::Nearest, {100}},
        {"one record", 1, 20, Rounding::Nearest, {100}},
        {"3 records rounded", 3, 100, Rounding::Nearest, {33, 67, 100}},
        {"3 records truncated", 3, 100, Rounding::Truncate, {33, 66, 100}},
        {"8 records truncated", 8, 100, Rounding::Truncate, {12, 25, 37, 50, 62, 75, 87, 100}},
        // A step that the last record reaches: 100 comes once.
        {"4 records at steps of 25", 4, 4, Rounding::Nearest, {25, 50, 75, 100}},
        // 100 div 3 = 33: the last record falls short of the step, Finish adds 100.
        {"100 records at steps of 33", 100, 3, Rounding::Nearest, {33, 66, 99, 100}},
    };
    for (const PpCase& Case : Cases) EXPECT_EQ(Run(Case), Case.Expected) << Case.Name;
}

TEST_F(PercentProgressTest, PercentRoundsInIntegers) {
    // 7,000 of 10,000 is exact; half of an odd count rounds to the even side.
    EXPECT_EQ(TPercentProgress::Percent(7000, 10000, Rounding::Nearest), 70);
    // 12.5 goes down to 12 and, in the next check, 37.5 goes up to 38.
    EXPECT_EQ(TPercentProgress::Percent(1, 8, Rounding::Nearest), 12);
    EXPECT_EQ(TPercentProgress::Percent(3, 8, Rounding::Nearest), 38);
    EXPECT_EQ(TPercentProgress::Percent(2, 3, Rounding::Nearest), 67);
    EXPECT_EQ(TPercentProgress::Percent(2, 3, Rounding::Truncate), 66);
    // Counts near the 32-bit limit do not overflow the product.
    EXPECT_EQ(TPercentProgress::Percent(4294967294u, 4294967295u, Rounding::Nearest), 100);
    // Just under 100 percent: truncating keeps it at 99, while the nearest value above is already
    // 100.
    EXPECT_EQ(TPercentProgress::Percent(4294967294u, 4294967295u, Rounding::Truncate), 99);
    // A table that grew during the run never reports past 100.
    EXPECT_EQ(TPercentProgress::Percent(12, 10, Rounding::Nearest), 100);
    // An empty total counts as done, which also avoids a division by zero.
    EXPECT_EQ(TPercentProgress::Percent(5, 0, Rounding::Truncate), 100);
}

TEST_F(PercentProgressTest, ProgressFormCarriesItsText) {
    // Two steps make a step of 50, so the records at 25 and 75 percent report nothing. The last
    // record reaches 100 itself and Finish adds no third report.
    session().SetProgressSteps(2);
    rezezo::TDataCursor& Cursor = NewCursor("Tabela");
    PpReports Reports;
    Cursor.SetOnProgress(&Reports, &PpReports::OnProgress);
    TPercentProgress Progress(Cursor, "Preverjanje", 4);
    for (std::uint32_t n = 1; n <= 4; ++n) Progress.Record(n);
    Progress.Finish();
    EXPECT_EQ(Reports.Percents, (std::vector<std::int32_t>{50, 100}));
    EXPECT_EQ(Reports.Texts, (std::vector<std::string>{"Preverjanje", "Preverjanje"}));
}

}  // namespace
