// Groups held in memory against groups found through the result's group
// index: the same result tables, byte for byte and in the same physical
// order, wherever the two could part (texts equal under the locale but not
// in their bytes, NULL and float keys, a bound passed half-way, an abort and
// an error in the middle of the rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/results/held_groups.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CannedRows;
using korvex::testing::CannedRowsText;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TSqlTableSpec;

// Each group through the table (a bound nothing fits in), a bound passed
// after a few groups, one passed after some dozens, and the product's.
constexpr std::size_t Bounds[] = {1, 400, 4000, 0};

struct TAbortAt {
    int Percent = 1000;
};

void AbortingProgress(void* Data, std::uint16_t Percent, bool& Abort) {
    if (Percent >= static_cast<TAbortAt*>(Data)->Percent) Abort = true;
}

// What a run left in its result: each record's bytes in physical order,
// then the visible rows in the result's order; the error's text if any.
struct TOutcome {
    std::vector<std::string> Records;
    std::string Rows;
    std::string Error;
    bool Completed = false;
};

class HeldGroups : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // Texts that the Slovene locale orders as equal though their bytes
        // differ: a mark (é, 0xE9) and an ignorable soft hyphen (0xAD). Keys
        // also NULL, and floats with both zeros.
        const char* Texts[] = {"cafe", "caf\xE9", "ca\xAD" "fe", "Cafe", "\xC8" "aj", "caj", "", nullptr};
        const char* Floats[] = {"=0", "=-0", "=1.5", "", "=-2.25", "=1e308"};
        TSqlTableSpec G;
        G.LocaleID = 1060;
        G.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "t", rezezo::TypeString, 0, 12),
                    CursorField(3, "k", rezezo::TypeInteger), CursorField(4, "f", rezezo::TypeFloat),
                    CursorField(5, "v", rezezo::TypeInteger)};
        G.Indexes = {CursorIndex("", {1})};
        for (int i = 1; i <= 120; ++i) {
            const char* Text = Texts[i * 7 % 8];
            std::string Row = "Id=" + std::to_string(i) + ";t" + (Text ? std::string("=") + Text : "");
            Row += ";k" + (i % 11 == 0 ? std::string() : "=" + std::to_string(i * 13 % 47));
            // The huge floats come last, so that only a late row overflows.
            Row += std::string(";f") + (i > 110 ? Floats[5] : Floats[i % 5]);
            Row += ";v" + (i % 9 == 0 ? std::string() : "=" + std::to_string(i % 17 - 5));
            G.Rows.push_back(Row);
        }
        korvex::testing::MakeSqlTable(*Own, "g", G);
        Sessions.session().SetProgressSteps(10);
    }
    void TearDown() override {
        rezezo::sql::HeldGroupBytesSeam = 0;
        SqlStatementTest::TearDown();
    }

    TOutcome Run(const std::string& Text, std::size_t Bound, int AbortPercent = 1000) {
        rezezo::sql::HeldGroupBytesSeam = Bound;
        TOutcome Out;
        TAbortAt Abort{AbortPercent};
        rezezo::sql::TDataQuery& Query = Verified(Text);
        Statement->SetQueryProgressCallback(&Abort, &AbortingProgress);
        rezezo::TDataCursor* Result = nullptr;
        try {
            Out.Completed = Query.ExecuteStatement(Result);
        } catch (const std::exception& Error) {
            Out.Error = Error.what();
        }
        rezezo::TDataCursor* Left = Query.ResultCursor;
        if (!Left || !Left->IsOpen()) return Out;
        Left->SetActiveIndex(rezezo::TDataCursor::NoIndex);
        auto Record = Left->Table()->AllocRecord();
        Record->SetSize(Left->GetRecordSize());
        Left->SetToBegin();
        while (Left->GetNextRecord(Record->Data.get()) == 0)
            Out.Records.emplace_back(reinterpret_cast<const char*>(Record->Data.get()), Left->GetRecordSize());
        Left->SetIndexName("");
        Out.Rows = CannedRowsText(CannedRows(*Left));
        return Out;
    }

    // Text under every bound: each outcome the one of the table's path.
    void ExpectSameUnderEveryBound(const std::string& Text, int AbortPercent = 1000) {
        SCOPED_TRACE(Text);
        const TOutcome Table = Run(Text, Bounds[0], AbortPercent);
        EXPECT_FALSE(Table.Records.empty());
        for (std::size_t Bound : Bounds) {
            SCOPED_TRACE("bound " + std::to_string(Bound));
            const TOutcome Held = Run(Text, Bound, AbortPercent);
            EXPECT_EQ(Held.Error, Table.Error);
            EXPECT_EQ(Held.Completed, Table.Completed);
            EXPECT_EQ(Held.Rows, Table.Rows);
            EXPECT_TRUE(Held.Records == Table.Records) << Held.Records.size() << " records against "
                                                       << Table.Records.size();
        }
    }
};

TEST_F(HeldGroups, TheHeldGroupsEqualTheGroupsFoundThroughTheTable) {
    // The texts meet as the index makes them meet: more spellings than
    // groups, so that the search beside the bytes is what joins them.
    const TOutcome ByText = Run("SELECT t, COUNT(*) FROM g GROUP BY t", 0);
    std::set<std::string> Spellings;
    for (const char* Text : {"cafe", "caf\xE9", "ca\xAD" "fe", "Cafe", "\xC8" "aj", "caj", "", "NULL"})
        Spellings.insert(Text);
    const std::size_t Groups = static_cast<std::size_t>(std::count(ByText.Rows.begin(), ByText.Rows.end(), '\n'));
    EXPECT_LT(Groups, Spellings.size()) << ByText.Rows;
    EXPECT_GE(Groups, 5u) << ByText.Rows;


    for (const char* Text : {
             "SELECT t, COUNT(*), SUM(v), MIN(v), MAX(f), COUNT(v) FROM g GROUP BY t",
             "SELECT k, COUNT(k), COUNT(*), SUM(v), AVG(v), MIN(t), MAX(t) FROM g WHERE f < 100 GROUP BY k",
             "SELECT f, COUNT(*), SUM(k) FROM g WHERE f < 100 GROUP BY f",
             "SELECT t, k, SUM(v), COUNT(*) FROM g GROUP BY t, k HAVING COUNT(*) > 1",
             "SELECT k, RUNSUM(v), STDDEV(v) FROM g GROUP BY k",
             "SELECT k, SUM(v) * 2 + COUNT(*) FROM g GROUP BY k ORDER BY 2 DESC",
         })
        ExpectSameUnderEveryBound(Text);
}

TEST_F(HeldGroups, AnAbortOrAnErrorHalfWayLeavesTheSameGroups) {
    // Stopped by the progress callback after about 40 of the 120 rows.
    ExpectSameUnderEveryBound("SELECT k, COUNT(*), SUM(v), MAX(t) FROM g GROUP BY k", 40);
    ExpectSameUnderEveryBound("SELECT t, COUNT(*) FROM g GROUP BY t", 40);
    // The float sum overflows at the second huge value of its group.
    const TOutcome Failed = Run("SELECT t, COUNT(*), SUM(f) FROM g GROUP BY t", 0);
    EXPECT_NE(Failed.Error.find("Floating point overflow"), std::string::npos) << Failed.Error;
    ExpectSameUnderEveryBound("SELECT t, COUNT(*), SUM(f) FROM g GROUP BY t");
}

}  // namespace
