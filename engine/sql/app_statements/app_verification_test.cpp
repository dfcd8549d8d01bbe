// The application's SELECT statements verified on a database shaped like
// the application's: every one verifies, and the result columns of a few
// reports are what the reports read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/engine_error.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/app_statements.h"

namespace {

using korvex::testing::TAppStatement;
using rezezo::sql::TDataQuery;

class AppVerification : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
        RequestLive = true;
    }

    // "name:type" of each visible result column, then "live" or "canned".
    static std::string Columns(const TDataQuery& Q) {
        std::string Out;
        for (const auto& Field : Q.ResultFields)
            if (!Field->HiddenAggregate)
                Out += Field->ResultName + ":" + std::to_string(Field->ResultType) + " ";
        return Out + (Q.LiveResult ? "live" : "canned");
    }

    std::vector<TAppStatement> Entries_ = korvex::testing::LoadAppStatements();
};

TEST_F(AppVerification, EverySelectVerifies) {
    int Selects = 0;
    for (const TAppStatement& Entry : Entries_) {
        SCOPED_TRACE(Entry.Name);
        TDataQuery& Q = Parsed(Entry.Text);
        if (Q.StatementKind != rezezo::sql::StatementKind::Select) continue;
        ++Selects;
        try {
            Q.VerifyStatement();
        } catch (const rezezo::EREZEZOEngineError& Error) {
            ADD_FAILURE() << Error.what();
            continue;
        }
        EXPECT_NE(Q.ResultCursor, nullptr);
    }
    EXPECT_GE(Selects, 30);
}

TEST_F(AppVerification, ReportColumns) {
    const struct {
        std::string Name;
        std::string Columns;
    } Cases[] = {
        // Grouped or joined: every one canned, with the names the reports
        // read and the types their fields need (2 date, 1 text, 7 float).
        {"NaciniPlacila", "datum:2 gotovina:7 kartice:7 negotovina:7 obroki:7 boni:7 ostalo:7 canned"},
        {"Promet", "datum:2 skupaj20:7 skupaj85:7 skupaj0:7 skupaj:7 popusti:7 canned"},
        {"SeznamKuponov", "ostalo:7 vrstakupona:1 stevilkakupona:1 opiskupona:1 canned"},
        {"ZbirPoGrupah", "datum:2 sifra:1 opis1:1 ddv:7 znesek:7 canned"},
        // One table without grouping stays live.
        {"MizeNazivi", "Zapst:6 Stevilka:1 Naziv:1 Cena:7 Status:6 live"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Case.Name);
        ASSERT_NE(Entry, nullptr);
        EXPECT_EQ(Columns(Verified(Entry->Text)), Case.Columns);
    }
}

}  // namespace
