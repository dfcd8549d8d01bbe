// The SELECT grammar against tables of texts: every error with its full
// message and position, and statements against their expected dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CheckParameterList;
using korvex::testing::CheckParseError;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

// One row of the error table. The test builds the expected message as Message, then " in ", then
// Context, so a row never repeats the suffix itself.
struct TSelectErrorCase {
    std::string Text;
    std::string Message;  // without " in <context>"
    // Both positions count from 1 and name the token the error is raised at. When the text ends
    // too early they point just behind it: "SELECT a FROM" has 13 characters, so its missing table
    // name is reported at column 14.
    std::int32_t Line;
    std::int32_t Column;
    // Stands last so that rows can leave it out. Rows that fail while the leading keywords are
    // still being read must give "SQL statement" instead, because the parser takes on the
    // statement's own context only after those keywords.
    std::string Context = "SELECT SQL statement";
};

// GoogleTest finds this by argument-dependent lookup and prints the SQL text of a failing case.
// Without it the struct would be shown as raw bytes.
void PrintTo(const TSelectErrorCase& Case, std::ostream* Out) { *Out << Case.Text; }

// GoogleTest builds a new fixture object for each row, so each text is parsed with an engine set
// up for it alone and no row depends on the order of the table.
class SqlSelectErrorTable : public ::testing::TestWithParam<TSelectErrorCase> {
protected:
    korvex::testing::InstalledEngine Engine_;
};

// Runs once per row. The comparison covers the full message with its context as well as line and
// column, so a change of wording in the parser has to be made in the table too.
TEST_P(SqlSelectErrorTable, RaisesWithMessageAndPosition) {
    const TSelectErrorCase& Case = GetParam();
    // CheckParseError answers with a text, and an empty one means that everything matched.
    // Comparing with "" makes GoogleTest print that text when a row fails.
    EXPECT_EQ(CheckParseError(Case.Text, Case.Message + " in " + Case.Context, Case.Line, Case.Column), "");
}

// The same words in the same order as the list TDataQuery::ParseStatement passes to RaiseExpected.
// The two are kept in step by hand: a new statement kind must be added to both.
const std::string FirstKeywords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Cases are named by their index because test names may hold only letters and digits, which SQL
// texts do not; a row inserted in the middle therefore renumbers those behind it. Some rows pin
// down less obvious positions. A duplicate table is reported at the first table of the FROM
// clause, not at the repeated name: "SELECT a FROM t x, u X" gives column 15, where t stands,
// while the message shows the later spelling X. The row that starts with "create" and a line break
// expects a context with two blanks and no line break.
INSTANTIATE_TEST_SUITE_P(
    Sql, SqlSelectErrorTable,
    ::testing::ValuesIn(std::vector<TSelectErrorCase>{
        // The dispatch.
        {"", "Missing " + FirstKeywords, 1, 1, "SQL statement"},
        {"SHOW TABLES", "Expected " + FirstKeywords + " but instead found SHOW", 1, 1, "SQL statement"},
        {"[SELECT] a FROM t", "Expected " + FirstKeywords + " but instead found [SELECT]", 1, 1, "SQL statement"},
        {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW", 1, 8, "SQL statement"},
        {"ALTER t", "Expected TABLE but instead found t", 1, 7, "SQL statement"},
        {"REPAIR", "Missing TABLE", 1, 7, "SQL statement"},
        {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW", 1, 6, "SQL statement"},
        {"START WORK", "Expected TRANSACTION but instead found WORK", 1, 7, "SQL statement"},
        {"(INSERT INTO t", "Expected SELECT but instead found INSERT", 1, 2, "SQL statement"},
        {"DELETE t", "Expected FROM but instead found t", 1, 8, "DELETE SQL statement"},
        {"create\r\n  table t (a INTEGER", "Missing )", 2, 21, "CREATE  TABLE SQL statement"},
        // Names and the end of the statement.
        {"SELECT a FROM", "Missing table name", 1, 14},
        {"SELECT a FROM 'x'", "Expected table name but instead found 'x'", 1, 15},
        {"SELECT a FROM db\\'x'", "Expected table name but instead found 'x'", 1, 18},
        {"SELECT a FROM t AS 'x'", "Expected table correlation name but instead found 'x'", 1, 20},
        {"SELECT a FROM t LEFT JOIN u AS 1 ON t.k = u.k", "Expected table correlation name but instead found 1",
         1, 32},
        {"SELECT a FROM t x y", "Expected end of statement but instead found y", 1, 19},
        {"SELECT a FROM t INTO u", "Expected end of statement but instead found u", 1, 22},
        {"SELECT a FROM (t LEFT JOIN u ON t.x = u.x", "Missing )", 1, 42},
        {"SELECT a FROM (t LEFT JOIN u ON t.x = u.x WHERE a = 1", "Expected ) but instead found WHERE", 1, 43},
        {"SELECT a FROM t JOIN u", "Missing ON", 1, 23},
        {"SELECT a FROM t LEFT OUTER u ON t.k = u.k", "Expected JOIN but instead found u", 1, 28},
        {"SELECT a FROM t GROUP a", "Expected BY but instead found a", 1, 23},
        {"SELECT a FROM t ORDER a", "Expected BY but instead found a", 1, 23},
        {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY", 1, 9},
        {"SELECT @@ROWCOUNT", "Expected IDENTITY but instead found ROWCOUNT", 1, 10},
        {"SELECT @@IDENTITY FROM t", "Expected end of statement but instead found FROM", 1, 19},
        {"(SELECT a FROM t", "Missing )", 1, 17},
        {"SELECT a FROM t UNION INSERT INTO u", "Expected SELECT but instead found INSERT", 1, 23},
        {"SELECT a FROM t UNION (DELETE FROM u)", "Expected SELECT but instead found DELETE", 1, 24},
        {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 UNION SELECT b FROM v",
         "Expected end of statement but instead found UNION", 1, 50},
        // The three invalid constructs.
        {"SELECT a FROM t WHERE a IN (SELECT b INTO u FROM v)", "Invalid expression INTO found", 1, 38},
        {"SELECT a FROM t UNION SELECT b INTO u FROM v", "Invalid expression INTO found", 1, 32},
        {"SELECT a FROM t INNER JOIN u ON t.k = u.k FULL JOIN v ON u.k = v.k", "Invalid expression FULL found",
         1, 43},
        {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u", "Expected end of statement but instead found UNION",
         1, 28},
        // What TOP, INTO and the select list read.
        {"SELECT TOP 10 a FROM t", "Expected FROM but instead found 10", 1, 12},
        {"SELECT a FROM t TOP x", "Expected Integer but instead found x", 1, 21},
        {"SELECT a FROM t TOP 1.5", "Expected Integer but instead found 1.5", 1, 21},
        {"SELECT a FROM t TOP 2147483648", "Expected Integer but instead found 2147483648", 1, 21},
        {"SELECT a FROM t LOCALE CODE 1031", "Expected locale code but instead found 1031", 1, 29},
        {"SELECT a FROM t LOCALE CODE 99999999999", "Expected locale code but instead found 99999999999", 1, 29},
        {"SELECT a FROM t LOCALE Klingon", "Expected locale constant but instead found Klingon", 1, 24},
        {"SELECT a FROM t LOCALE 'Slovenian'", "Expected locale constant but instead found 'Slovenian'", 1, 24},
        {"SELECT a FROM t ENCRYPTED WITH \"pw\"", "Expected String but instead found \"pw\"", 1, 32},
        {"SELECT a FROM t ENCRYPTED 'pw'", "Expected WITH but instead found 'pw'", 1, 27},
        {"SELECT a FROM t TOP 5 TOP 6", "Expected end of statement but instead found TOP", 1, 23},
        // Duplicates, aggregates, aliases and items.
        {"SELECT a FROM t, t", "Duplicate table or table correlation name t", 1, 15},
        {"SELECT a FROM t x, u X", "Duplicate table or table correlation name X", 1, 15},
        {"SELECT a FROM t JOIN [T.dat] ON a = b", "Duplicate table or table correlation name T", 1, 15},
        {"SELECT SUM(a) + b FROM t", "Invalid use of non-aggregated column in expression", 1, 17},
        {"SELECT SUM(MAX(a)) FROM t", "Invalid nesting of aggregate functions", 1, 12},
        {"SELECT 1 + SUM(COUNT(a) + 1) FROM t", "Invalid nesting of aggregate functions", 1, 27},
        {"SELECT a AS 'x' FROM t", "Expected column name but instead found 'x'", 1, 13},
        {"SELECT a AS UPPER(b) FROM t", "Expected column name but instead found UPPER", 1, 13},
        {"SELECT a FROM t ORDER BY UPPER(a)", "Expected column name, or constant value but instead found UPPER",
         1, 26},
        {"SELECT a FROM t GROUP BY 'x'", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression "
                                          "but instead found 'x'", 1, 26},
        // Raised after hidden aggregates or join conditions were made.
        {"SELECT SUM(a) + 1 AS 'x' FROM t", "Expected column name but instead found 'x'", 1, 22},
        {"SELECT a FROM t JOIN u ON t.k = u.k WHERE", "Missing expression", 1, 42},
        // Markers and sub-queries where the clause forbids them.
        {"SELECT ? FROM t", "Invalid expression ? found", 1, 8},
        {"SELECT a FROM t GROUP BY a HAVING a > ?", "Invalid expression ? found", 1, 39},
        {"SELECT a FROM t JOIN u ON t.x IN (SELECT b FROM v)", "Invalid expression SELECT found", 1, 35},
        {"SELECT a IN (SELECT b FROM v) FROM t", "Invalid expression SELECT found", 1, 14},
        {"SELECT a FROM t GROUP BY a HAVING a IN (SELECT b FROM v)", "Invalid expression SELECT found", 1, 41},
        // Mended: numbers no narrow field holds, FULL after a plain table.
        {"SELECT a FROM t ORDER BY 0", "Expected column number but instead found 0", 1, 26},
        {"SELECT a FROM t ORDER BY 65536", "Expected column number but instead found 65536", 1, 26},
        {"SELECT a FROM t ORDER BY 65537", "Expected column number but instead found 65537", 1, 26},
        {"SELECT a FROM t ORDER BY 99999999999", "Expected column number but instead found 99999999999", 1, 26},
        {"SELECT a FROM t GROUP BY 0", "Expected column number but instead found 0", 1, 26},
        {"SELECT a FROM t TOP 99999999999", "Expected Integer but instead found 99999999999", 1, 21},
        {"SELECT * FROM t FULL JOIN u ON k1 = k2", "Invalid expression FULL found", 1, 17},
        {"SELECT * FROM t x FULL OUTER JOIN u ON k1 = k2", "Invalid expression FULL found", 1, 19},
        // The daily closing's text as printed, with a comma before FROM:
        // "from" is read as one more item and "dokumenti" as its alias.
        {"select datum,\r\n"
         "round(sum(gotovina),2) as gotovina,\r\n"
         "round(sum(kartica1+kartica2),2) as kartice,\r\n"
         "round(sum(negotovina),2) as negotovina,\r\n"
         "round(sum(obroki),2) as obroki,\r\n"
         "round(sum(boni),2) as boni,\r\n"
         "round(sum(ostalo),2) as ostalo,\r\n"
         "from dokumenti where dokument = ? and datum = ?\r\n"
         "group by datum",
         "Expected FROM but instead found where", 8, 16},
    }),
    [](const ::testing::TestParamInfo<TSelectErrorCase>& Info) { return "Case" + std::to_string(Info.index); });

// An SQL text may be a part of a larger one, and its errors must then be located in the larger
// text.
TEST(SqlParsePosition, APieceOfALargerTextCountsFromItsStart) {
    korvex::testing::InstalledEngine Engine;
    auto Parsed = ParseSql("SELECT a\r\nFROM t\r\nWHERE b = ", 5, 3);
    // An assertion rather than an expectation, since the next statement dereferences the optional
    // and must not run when it is empty.
    ASSERT_TRUE(Parsed.Error.has_value());
    // what() holds the whole text with the engine's error number in front and the position behind.
    // ErrorMessage, which the next test reads, has neither of them.
    EXPECT_EQ(std::string(Parsed.Error->what()),
              "REZEZO Engine Error # 11949 SQL parsing error - Missing expression in SELECT SQL statement at "
              "line 7, column 11");
}

// Table names, correlation names and INTO targets may have at most 255 characters. A longer one
// has to raise an error at the name itself rather than be shortened.
TEST(SqlParseNames, NamesLongerThanAShortStringAreRefused) {
    korvex::testing::InstalledEngine Engine;
    // With 250 letters here, the backslash and "Artikli" bring the name to 258 characters, while
    // the backslash and "Arti" bring it to exactly 255. The two names lie on either side of the
    // limit.
    const std::string Database(250, 'd');
    // Cut at 255 this would name another table, "...\Arti".
    auto Qualified = ParseSql("SELECT a FROM " + Database + "\\Artikli");
    ASSERT_TRUE(Qualified.Error.has_value());
    // Each part is short enough alone. The message names Artikli because the length of the joined
    // name is checked while that second part is still the current token.
    EXPECT_EQ(Qualified.Error->ErrorMessage, "Expected table name but instead found Artikli in SELECT SQL statement");
    // The database name starts at column 15, behind the 14 characters of "SELECT a FROM ". Its 250
    // letters and the backslash follow, which puts Artikli at column 266.
    EXPECT_EQ(Qualified.Error->ErrorColumn, 15 + 250 + 1);
    // 255 in all is a name.
    auto Fits = ParseSql("SELECT a FROM " + std::string(250, 'd') + "\\Arti");
    // Asserted, because the lines below reach into the statement that only a successful parse can
    // be expected to fill.
    ASSERT_FALSE(Fits.Error.has_value());
    // The limit counts the name as written, with database and backslash: 250 + 1 + 4 = 255.
    EXPECT_EQ(Fits.Statement->Query().SourceTables[0]->NameAsWritten().size(), 255u);
    // TableName gives only the part behind the backslash.
    EXPECT_EQ(Fits.Statement->Query().SourceTables[0]->TableName(), "Arti");

    // One character over the limit in a single unqualified name. The reported column is that of
    // the opening bracket, not of the first letter inside it.
    auto Long = ParseSql("SELECT a FROM [" + std::string(256, 't') + "]");
    ASSERT_TRUE(Long.Error.has_value());
    EXPECT_EQ(Long.Error->ErrorColumn, 15);
    // The correlation name obeys the same limit. "SELECT a FROM t AS " has 19 characters, so the
    // bracket stands at column 20.
    auto LongAlias = ParseSql("SELECT a FROM t AS [" + std::string(256, 'x') + "]");
    ASSERT_TRUE(LongAlias.Error.has_value());
    EXPECT_EQ(LongAlias.Error->ErrorColumn, 20);
    // The target of INTO is checked as well, here before the FROM clause has been read. "SELECT a
    // INTO " has 14 characters, which gives column 15.
    auto LongInto = ParseSql("SELECT a INTO [" + std::string(256, 'u') + "] FROM t");
    ASSERT_TRUE(LongInto.Error.has_value());
    EXPECT_EQ(LongInto.Error->ErrorColumn, 15);
}

}  // namespace
}  // namespace rezezo::sql
