// Every SELECT the application sends, prepared and executed through a
// handle of its own on a database shaped like the application's, its
// markers given texts as the query component sends an empty field: all
// blanks, which reach the engine as NULL; a marker the application gives a
// number is a NULL number. (The data changes, whose markers meet typed
// columns, run with typed values in their own tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/sql/app_statements/app_cases_testsupport.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/app_statements.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/testing/run_statement.h"

namespace {

using korvex::testing::TAppStatement;
using korvex::testing::TSqlParam;

class AppThroughTheHandle : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
    }
};

TEST_F(AppThroughTheHandle, EverySelectPreparesAndExecutes) {
    const std::vector<TAppStatement> Entries = korvex::testing::LoadAppStatements();
    int Results = 0;
    for (const TAppStatement& Entry : Entries) {
        SCOPED_TRACE(Entry.Name);
        rezezo::sql::TQueryStatement Statement(*Own);
        Statement.RequestLive = true;
        try {
            Statement.Prepare(Entry.Text);
            EXPECT_EQ(Statement.ParamCount, static_cast<std::int32_t>(Entry.Markers.size()));
            if (Statement.StatementKind != rezezo::sql::StatementKind::Select) continue;
            std::vector<TSqlParam> Empty(Entry.Markers.size(), TSqlParam::Text("   "));
            const auto& Values = korvex::testing::AppMarkerValues(Entry.Name);
            for (std::size_t I = 0; I < Values.size() && I < Empty.size(); ++I) {
                if (Values[I].Setter == "Integer") Empty[I] = TSqlParam::Null(rezezo::TypeInteger);
                if (Values[I].Setter == "Float") Empty[I] = TSqlParam::Null(rezezo::TypeFloat);
            }
            const korvex::testing::TBuiltParams Params = korvex::testing::BuildStatementParams(Empty);
            rezezo::TDataCursor* Result = nullptr;
            std::string Plan;
            EXPECT_TRUE(Statement.Execute(Result, Params.View(), false, Plan));
            for (const rezezo::TExpToken* Marker : Statement.Parameters) EXPECT_TRUE(Marker->IsNull);
            EXPECT_NE(Result, nullptr);
            ++Results;
        } catch (const rezezo::EREZEZOEngineError& Error) {
            ADD_FAILURE() << Error.what();
        }
    }
    EXPECT_GE(Results, 30);
}

}  // namespace
