// A number that does not fit a narrower integer column is refused with the
// statement's type-mismatch error, never stored as its low bits; the same
// values within range are stored exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::ColumnTexts;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::RunStatement;
using korvex::testing::TSqlParam;
using korvex::testing::TSqlTableSpec;
using TTexts = std::vector<std::string>;

// Runs SELECT, INSERT, UPDATE and CAST statements that bring integers and floats into the smallint
// column s of sm, and checks how each ends. The fixture fills sm with one row and src with one row
// that fits a smallint and one that does not. Refusals go through ErrorOf, which turns the thrown
// engine error into text, and Stored then reads sm again to show it unchanged. Values that fit are
// read back through Column or Stored. A cast differs from the other statements: it gives null
// where they give an error.
const std::string MismatchPrefix = "REZEZO Engine Error # 11950 SQL execution error - Internal error: type mismatch ";

class Narrowing : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        TSqlTableSpec Small;
        Small.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "s", rezezo::TypeSmallInt)};
        Small.Indexes = {CursorIndex("", {1})};
        Small.Rows = {"Id=1;s=7"};
        korvex::testing::MakeSqlTable(*Own, "sm", Small);
        TSqlTableSpec Source;
        Source.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "n", rezezo::TypeInteger),
                         CursorField(3, "f", rezezo::TypeFloat)};
        Source.Indexes = {CursorIndex("", {1})};
        // Row 1 within a smallint's range, row 2 beyond it.
        Source.Rows = {"Id=1;n=-32768;f=32767", "Id=2;n=800000;f=1000000000"};
        korvex::testing::MakeSqlTable(*Own, "src", Source);
    }

    // A statement that runs through gives "no error", so a missing refusal shows up as a plain
    // text difference. An exception of another type is not caught here and fails the test by
    // itself.
    std::string ErrorOf(const std::string& Text, const std::vector<TSqlParam>& Params = {}) {
        try {
            RunStatement(*Own, Text, Params);
        } catch (const rezezo::EREZEZOEngineError& E) {
            return E.what();
        }
        return "no error";
    }

    TTexts Column(const std::string& Text, const std::string& Name) {
        auto Run = RunStatement(*Own, Text);
        // A statement without a result gives an empty list, so the comparison fails instead of a
        // null result being read.
        return Run.Result ? ColumnTexts(*Run.Result, Name) : TTexts{};
    }
    TTexts Stored() { return Column("SELECT Id, s FROM sm ORDER BY Id", "s"); }
};

TEST_F(Narrowing, OutOfRangeValuesAreRefusedByEachStatement) {
    const std::string Union = MismatchPrefix + "between columns in UNION, INTERSECT, or EXCEPT operation";
    struct TCase {
        std::string Sql;
        std::string Error;
    };
    // Low bits alone would look valid: 800000 is 12 x 65536 + 13568, so a cut value would be
    // stored as 13568. The UPDATE reaches the same number from the stored row, 7 + 799993 =
    // 800000.
    const TCase Cases[] = {
        {"SELECT s FROM sm UNION ALL SELECT n FROM src", Union},
        {"SELECT s FROM sm UNION ALL SELECT f FROM src WHERE Id = 2", Union},
        {"INSERT INTO sm SELECT Id + 10, n FROM src WHERE Id = 2",
         MismatchPrefix + "between column s and constant value s in INSERT statement"},
        {"INSERT INTO sm SELECT Id + 10, f FROM src WHERE Id = 2",
         MismatchPrefix + "between column s and constant value s in INSERT statement"},
        {"UPDATE sm SET s = s + 799993", MismatchPrefix + "between column s and constant value s in UPDATE statement"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Sql);
        EXPECT_EQ(ErrorOf(Case.Sql), Case.Error);
        // Checked after every case, as the cases share one sm: the UPDATE relies on s still being
        // 7.
        EXPECT_EQ(Stored(), TTexts{"7"});
    }
    const std::string Parameter = ErrorOf("INSERT INTO sm VALUES (5, ?)", {TSqlParam::Integer(800000)});
    // rfind from position 0 is a prefix test; the text after "constant value" is left open.
    EXPECT_EQ(Parameter.rfind(MismatchPrefix + "between column s and constant value", 0), 0u) << Parameter;
    EXPECT_EQ(Stored(), TTexts{"7"});
}

TEST_F(Narrowing, ValuesWithinRangeConvertExactly) {
    // The two src branches supply both ends of the smallint range, -32768 from the integer and
    // 32767 from the float.
    EXPECT_EQ(Column("SELECT s FROM sm UNION ALL SELECT n FROM src WHERE Id = 1 UNION ALL SELECT f FROM src "
                     "WHERE Id = 1",
                     "s"),
              (TTexts{"7", "-32768", "32767"}));
    EXPECT_EQ(RunStatement(*Own, "INSERT INTO sm SELECT Id + 10, n FROM src WHERE Id = 1").RowsAffected, 1);
    EXPECT_EQ(RunStatement(*Own, "INSERT INTO sm SELECT Id + 20, f FROM src WHERE Id = 1").RowsAffected, 1);
    EXPECT_EQ(RunStatement(*Own, "INSERT INTO sm VALUES (5, ?)", {TSqlParam::Integer(-5)}).RowsAffected, 1);
    // The Ids are now 1, 5, 11 and 21, which gives this order.
    EXPECT_EQ(Stored(), (TTexts{"7", "-5", "-32768", "32767"}));
    // 7 + 32760 is 32767, the largest smallint, so the sum fits with nothing to spare.
    EXPECT_EQ(RunStatement(*Own, "UPDATE sm SET s = s + 32760 WHERE Id = 1").RowsAffected, 1);
    EXPECT_EQ(Stored(), (TTexts{"32767", "-5", "-32768", "32767"}));
}

TEST_F(Narrowing, ACastThatDoesNotFitIsNull) {
    EXPECT_EQ(Column("SELECT Id, CAST(n AS SMALLINT) AS c FROM src ORDER BY Id", "c"), (TTexts{"-32768", "null"}));
    EXPECT_EQ(Column("SELECT Id, CAST(f AS SMALLINT) AS c FROM src ORDER BY Id", "c"), (TTexts{"32767", "null"}));
    // Row 1 fails here too: -32768 is below the range of an unsigned word, and 800000 is above it.
    EXPECT_EQ(Column("SELECT Id, CAST(n AS WORD) AS c FROM src ORDER BY Id", "c"), (TTexts{"null", "null"}));
}

}  // namespace
