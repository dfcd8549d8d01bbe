// INSERT, UPDATE and DELETE against tables of texts: every error with its
// full message and position, and statements against their expected dumps.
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
using korvex::testing::CheckPrefixes;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

// Parses INSERT, UPDATE and DELETE texts and compares the outcome with literal expectations, in
// two groups. One feeds broken statements to CheckParseError, joining a row's short message with a
// context taken from the statement's own keyword or from the row. The other parses good
// statements, checks their parameter list and prefixes, and compares a text dump of the resulting
// query with the expected one. Both fixtures hold an InstalledEngine for the length of a test, and
// no state passes from one case to the next.
struct TChangeErrorCase {
    // Has to start with its keyword and a blank, because ChangeContext cuts the context out of
    // this text. The keyword is copied as typed, so its letter case shows up in the expected
    // message.
    std::string Text;
    // Two shapes recur. Where the text ends too early the rows expect "Missing X"; where another
    // token stands in the place they expect "Expected X but instead found Y", with Y spelled as in
    // the statement, quotes and brackets included.
    std::string Message;  // without " in <context>"
    // Each statement in the table is a single line, so the value is 1 in all rows; it is still
    // handed to the checker.
    std::int32_t Line;
    // Counted from 1 and pointing at the offending token. In "INSERT INTO t (a) VALUES (u.x)" the
    // dot is character 28. When something is missing at the end, it is one past the last
    // character: "DELETE FROM" has 11 characters and reports 12.
    std::int32_t Column;
    // Needed where the error belongs to another statement than the outer one. "INSERT INTO t
    // SELECT a FROM u WHERE" breaks off inside the nested SELECT, so its message names SELECT, not
    // INSERT.
    std::string Context = {};  // the first keyword's when empty
};

// GoogleTest finds this overload by the argument's type, so it must stay in the namespace of
// TChangeErrorCase. With it a failing row is shown as its SQL text; without it the struct would be
// printed as raw bytes.
void PrintTo(const TChangeErrorCase& Case, std::ostream* Out) { *Out << Case.Text; }

// The context names the statement's first keyword.
std::string ChangeContext(const std::string& Text) {
    // "DELETE FROM t COMMIT" has its first blank at index 6, which gives "DELETE SQL statement". A
    // text without a blank is taken whole, as find then returns npos and substr accepts that as
    // "to the end".
    return Text.substr(0, Text.find(' ')) + " SQL statement";
}

// One test instance per row: GetParam hands the row to the test body, and a failing row does not
// stop the others.
class SqlChangeErrorTable : public ::testing::TestWithParam<TChangeErrorCase> {
protected:
    // As a fixture member it is built before the test body and destroyed after it, anew for each
    // row, so no row sees what an earlier one did to the engine.
    korvex::testing::InstalledEngine Engine_;
};

// Some positions are less obvious than the others. A duplicate name is reported at the earlier
// table that bears it: in "DELETE FROM t, u x, v x" that is u at column 16, not v. In "UPDATE t
// SET a = 1 FROM t, t" the first t of the FROM list is the target again, the second is the
// duplicate, and the error sits on the target at column 8.
TEST_P(SqlChangeErrorTable, RaisesWithMessageAndPosition) {
    const TChangeErrorCase& Case = GetParam();
    // A context given in the row wins; otherwise it is derived from the statement, which spares
    // most rows a fifth field.
    const std::string Context = Case.Context.empty() ? ChangeContext(Case.Text) : Case.Context;
    EXPECT_EQ(CheckParseError(Case.Text, Case.Message + " in " + Context, Case.Line, Case.Column), "");
}

// The lambda at the end names the rows Case0, Case1 and so on. GoogleTest wants unique names of
// letters and digits, which the SQL texts with their blanks and signs are not. A row inserted in
// the middle shifts the names of those after it. The COMMIT rows fix the order of its parts:
// INTERVAL with a plain 32-bit number first, then FLUSH, so "-1" stops at the minus sign and
// 99999999999 is refused as too large.
INSTANTIATE_TEST_SUITE_P(
    Sql, SqlChangeErrorTable,
    ::testing::ValuesIn(std::vector<TChangeErrorCase>{
        // Values and targets.
        {"INSERT INTO t (a) VALUES (u.x)", "Invalid expression . found", 1, 28},
        {"INSERT INTO t VALUES (1), (2)", "Expected end of statement but instead found ,", 1, 25},
        {"INSERT INTO t VALUES (a IN (SELECT b FROM u))", "Invalid expression SELECT found", 1, 29},
        {"INSERT INTO t (1) VALUES (1)", "Expected column name but instead found 1", 1, 16},
        {"UPDATE t SET a = (SELECT b FROM u)", "Expected ) but instead found b", 1, 26},
        {"UPDATE t SET 'a' = 1", "Expected column name but instead found 'a'", 1, 14},
        {"UPDATE t SET a = 1 FROM v", "Expected UPDATE table name but instead found v", 1, 25},
        {"UPDATE t SET a = 1 FROM (db\\v", "Expected UPDATE table name but instead found db\\v", 1, 26},
        {"UPDATE t SET a = 1 FROM [v x]", "Expected UPDATE table name but instead found [v x]", 1, 25},
        {"UPDATE t x SET a = 1 FROM t y", "Expected UPDATE table correlation name but instead found y", 1, 29},
        {"UPDATE t SET a = 1 FROM t AS y", "Expected UPDATE table correlation name but instead found y", 1, 30},
        {"UPDATE t SET a = 1 FROM t, t", "Duplicate table or table correlation name t", 1, 8},
        {"DELETE FROM t, u x, v x", "Duplicate table or table correlation name x", 1, 16},
        {"DELETE FROM t COMMIT", "Missing INTERVAL and/or FLUSH", 1, 21},
        {"INSERT INTO t SELECT * FROM u COMMIT x", "Expected INTERVAL and/or FLUSH but instead found x", 1, 38},
        {"DELETE FROM t COMMIT INTERVAL x", "Expected Integer but instead found x", 1, 31},
        {"DELETE FROM t COMMIT INTERVAL 99999999999", "Expected Integer but instead found 99999999999", 1, 31},
        {"UPDATE t SET a = 1 COMMIT INTERVAL -1", "Expected Integer but instead found -", 1, 36},
        {"DELETE FROM t COMMIT FLUSH INTERVAL 5", "Expected end of statement but instead found INTERVAL", 1, 28},
        {"DELETE FROM t JOINOPTIMIZECOSTS NOJOINOPTIMIZE",
         "Expected end of statement but instead found NOJOINOPTIMIZE", 1, 33},
        // FULL ends an item and is refused, never taken as its alias.
        {"DELETE FROM t FULL JOIN u ON k1 = k2", "Invalid expression FULL found", 1, 15},
        {"UPDATE t SET a = 1 FROM t FULL JOIN u ON k1 = k2", "Invalid expression FULL found", 1, 27},
        {"UPDATE t SET a = 1 FROM t, u FULL JOIN v ON k1 = k2", "Invalid expression FULL found", 1, 30},
        // Each expected text.
        {"INSERT INTO 'x' VALUES (1)", "Expected table name but instead found 'x'", 1, 13},
        {"UPDATE 1 SET a = 1", "Expected table name but instead found 1", 1, 8},
        {"DELETE FROM", "Missing table name", 1, 12},
        {"UPDATE t SET a = 1 FROM t, 'u'", "Expected table name but instead found 'u'", 1, 28},
        {"INSERT INTO t AS 1 VALUES (1)", "Expected table correlation name but instead found 1", 1, 18},
        {"UPDATE t AS 'x' SET a = 1", "Expected table correlation name but instead found 'x'", 1, 13},
        {"DELETE FROM t AS , u", "Expected table correlation name but instead found ,", 1, 18},
        {"UPDATE t SET a = 1 FROM t AS 1", "Expected table correlation name but instead found 1", 1, 30},
        {"INSERT INTO t", "Missing VALUES or SELECT", 1, 14},
        {"INSERT INTO t (a) SELEC a FROM u", "Expected VALUES or SELECT but instead found SELEC", 1, 19},
        {"INSERT INTO t (SELECT a FROM u) VALUES (1)", "Expected end of statement but instead found VALUES", 1,
         33},
        {"INSERT t VALUES (1)", "Expected INTO but instead found t", 1, 8},
        {"UPDATE t a = 1", "Expected SET but instead found =", 1, 12},
        {"DELETE t", "Expected FROM but instead found t", 1, 8},
        {"INSERT INTO t VALUES 1", "Expected ( but instead found 1", 1, 22},
        {"INSERT INTO t (a, b VALUES (1, 2)", "Expected ) but instead found VALUES", 1, 21},
        {"INSERT INTO t VALUES (1, 2", "Missing )", 1, 27},
        {"UPDATE t SET a 1", "Expected = but instead found 1", 1, 16},
        // The nested SELECT gives the INSERT its parser state back.
        {"INSERT INTO t (SELECT a FROM u", "Missing )", 1, 31},
        {"INSERT INTO t SELECT a FROM u WHERE", "Missing expression", 1, 36, "SELECT SQL statement"},
        {"DELETE FROM t WHERE a IN (SELECT a FROM u) x", "Expected end of statement but instead found x", 1, 44},
        // Raised after two markers were listed.
        {"UPDATE t SET a = ?, b = ? WHERE c =", "Missing expression", 1, 36},
    }),
    [](const ::testing::TestParamInfo<TChangeErrorCase>& Info) { return "Case" + std::to_string(Info.index); });

// Every line of a dump but the statement texts, which differ.
std::string WithoutTexts(const std::string& Dump) {
    // The kept lines are collected in their order, so the comparison still notices a line that
    // moved or is missing.
    std::string Out;
    std::size_t Start = 0;
    while (Start < Dump.size()) {
        const std::size_t End = Dump.find('\n', Start);
        const std::string Line = Dump.substr(Start, End - Start);
        // Drops a line when its first non-blank characters are the Text label with a colon: in a
        // nested query's line both searches give the same indent. Field lines such as
        // ColumnName="a" Text="a" use an equals sign and stay, and so does a line that holds the
        // label further to the right.
        if (Line.find("Text: \"") == std::string::npos || Line.find("Text: \"") != Line.find_first_not_of(' '))
            Out += Line + "\n";
        Start = End + 1;
    }
    return Out;
}

// Shared by the tests on statements that must parse. Dump does the work; the engine lives as long
// as the fixture, hence through all Dump calls of one test.
class SqlChangeDumps : public ::testing::Test {
protected:
    // Turns a statement into the text that the tests compare. The two checks in the middle are
    // EXPECTs: a failure is recorded under the statement's text and the dump is still returned, so
    // one run shows both.
    std::string Dump(const std::string& Text) {
        auto Parsed = ParseSql(Text);
        // Tested before Statement is dereferenced. The error text is returned in place of the
        // dump, so an unexpected refusal appears in the comparison with its message.
        if (Parsed.Error) return std::string("error: ") + Parsed.Error->what();
        EXPECT_EQ(CheckParameterList(*Parsed.Statement), "") << Text;
        // Takes the statement text and not the parse result, so each statement that reaches this
        // point is also put through the prefix check.
        EXPECT_EQ(CheckPrefixes(Text), "") << Text;
        return DumpDataQuery(Parsed.Statement->Query());
    }
    korvex::testing::InstalledEngine Engine_;
};

// The long UPDATE names its target twice, as "t x" and in the FROM list as "[T.dat] AS X". Its
// dump lists t once, followed by u at position 2 and v at 3: the second mention is matched to the
// target in spite of letter case and the .dat ending, and adds no source table.
TEST_F(SqlChangeDumps, StatementsMatchTheirDumps) {
    // Columns count from the start of the whole statement, in nested queries too: u in "INSERT
    // INTO t SELECT * FROM u" has Column=29 although the sub-query's Text starts at SELECT.
    // INTERVAL 0 shows as CommitIntervalGiven without a CommitInterval line. An IN sub-query gets
    // an implicit order by column 1, while the SELECT of an INSERT gets none.
    const std::pair<std::string, std::string> Cases[] = {
        {"INSERT INTO t VALUES (1, 'a')",
         "Kind: 2 INSERT\n"
         "RequestLive: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=13\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"*\" Text=\"*\" Token=K5 c:*\n"
         "UpdateValues:\n"
         "  1. Text=\"1\" Expression=K6 t6 s4 v:1\n"
         "  2. Text=\"'a'\" Expression=K6 t1 s2 v:'a'\n"
         "Text: \"INSERT INTO t VALUES (1, 'a')\"\n"},
        {"INSERT INTO t (a, b) VALUES (1, ?)",
         "Kind: 2 INSERT\n"
         "RequestLive: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=13\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"a\" Text=\"a\" Token=K5 c:a\n"
         "  2. ColumnName=\"b\" Text=\"b\" Token=K5 c:b\n"
         "UpdateValues:\n"
         "  1. Text=\"1\" Expression=K6 t6 s4 v:1\n"
         "  2. Text=\"?\" Expression=K6 null\n"
         "Text: \"INSERT INTO t (a, b) VALUES (1, ?)\"\n"},
        {"INSERT INTO t SELECT * FROM u COMMIT INTERVAL 100",
         "Kind: 2 INSERT\n"
         "RequestLive: true\n"
         "CommitIntervalGiven: true\n"
         "CommitInterval: 100\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=13\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"*\" Text=\"*\" Token=K5 c:*\n"
         "Text: \"INSERT INTO t SELECT * FROM u COMMIT INTERVAL 100\"\n"
         "SubQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    NestingKind: 1\n"
         "    SelectStar: true\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"u\" Position=1 Line=1 Column=29\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"*\" Text=\"*\" Expression=K5 c:*\n"
         "    Text: \"SELECT * FROM u\"\n"},
        {"INSERT INTO t AS x EXCLUSIVE SELECT a FROM u y COMMIT INTERVAL 0 FLUSH",
         "Kind: 2 INSERT\n"
         "RequestLive: true\n"
         "CommitIntervalGiven: true\n"
         "Flush: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"x\" Exclusive=1 Position=1 Line=1 Column=13\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"*\" Text=\"*\" Token=K5 c:*\n"
         "Text: \"INSERT INTO t AS x EXCLUSIVE SELECT a FROM u y COMMIT INTERVAL 0 FLUSH\"\n"
         "SubQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    NestingKind: 1\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"y\" Position=1 Line=1 Column=44\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "    Text: \"SELECT a FROM u y\"\n"},
        {"INSERT INTO t SELECT a FROM u UNION SELECT a FROM v COMMIT FLUSH",
         "Kind: 2 INSERT\n"
         "RequestLive: true\n"
         "Flush: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=13\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"*\" Text=\"*\" Token=K5 c:*\n"
         "Text: \"INSERT INTO t SELECT a FROM u UNION SELECT a FROM v COMMIT FLUSH\"\n"
         "SubQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    NestingKind: 1\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"u\" Position=1 Line=1 Column=29\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "    Text: \"SELECT a FROM u UNION SELECT a FROM v\"\n"
         "    SetQuery 1:\n"
         "        Kind: 1 SELECT\n"
         "        RequestLive: true\n"
         "        SetOperation: 1\n"
         "        SourceTables:\n"
         "          1. TableName=\"v\" CorrelationName=\"v\" Position=1 Line=1 Column=51\n"
         "        ResultFields:\n"
         "          1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "        Text: \"SELECT a FROM v\"\n"},
        {"UPDATE t SET a = 1, b = ? WHERE c IN (SELECT c FROM u)",
         "Kind: 3 UPDATE\n"
         "RequestLive: true\n"
         "WherePresent: true\n"
         "WhereTree: K4#30 t4 [K5 c:c, K5]\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=8\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"a\" Text=\"a\" Token=K5 c:a\n"
         "  2. ColumnName=\"b\" Text=\"b\" Token=K5 c:b\n"
         "UpdateValues:\n"
         "  1. Text=\"1\" Expression=K6 t6 s4 v:1\n"
         "  2. Text=\"?\" Expression=K6 null\n"
         "Text: \"UPDATE t SET a = 1, b = ? WHERE c IN (SELECT c FROM u)\"\n"
         "SubQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    OrderByPresent: true\n"
         "    OrderByImplicit: true\n"
         "    NestingKind: 2\n"
         "    OrderByFields:\n"
         "      1. ColumnNumber=1 Text=\"1\" Token=K6 t6 s4 v:1\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"u\" Position=1 Line=1 Column=53\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"c\" ResultName=\"c\" Text=\"c\" Expression=K5 c:c\n"
         "    Text: \"SELECT c FROM u\"\n"},
        {"UPDATE t SET a = u.b FROM t INNER JOIN u ON t.k = u.k",
         "Kind: 3 UPDATE\n"
         "RequestLive: true\n"
         "MultiTable: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=8\n"
         "  2. TableName=\"u\" CorrelationName=\"u\" Position=2 Line=1 Column=40\n"
         "JoinExpressions:\n"
         "  1. Kind=1 Table=2 Condition=K2#3 t4 [K5 c:t.k, K5 c:u.k]\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"a\" Text=\"a\" Token=K5 c:a\n"
         "UpdateValues:\n"
         "  1. Text=\"u.b\" Expression=K5 c:u.b\n"
         "Text: \"UPDATE t SET a = u.b FROM t INNER JOIN u ON t.k = u.k\"\n"},
        {"UPDATE t x EXCLUSIVE SET x.a = 1 FROM ([T.dat] AS X EXCLUSIVE LEFT JOIN u ON x.k = u.k), v z "
         "WHERE z.c = 1 COMMIT INTERVAL 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
         "Kind: 3 UPDATE\n"
         "RequestLive: true\n"
         "MultiTable: true\n"
         "NoJoinOptimize: true\n"
         "JoinOptimizeCosts: true\n"
         "WherePresent: true\n"
         "WhereTree: K2#3 t4 [K5 c:z.c, K6 t6 s4 v:1]\n"
         "CommitIntervalGiven: true\n"
         "CommitInterval: 5\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"x\" Exclusive=1 Position=1 Line=1 Column=8\n"
         "  2. TableName=\"u\" CorrelationName=\"u\" Position=2 Line=1 Column=73\n"
         "  3. TableName=\"v\" CorrelationName=\"z\" Position=3 Line=1 Column=90\n"
         "JoinExpressions:\n"
         "  1. Kind=2 Table=2 Condition=K2#3 t4 [K5 c:x.k, K5 c:u.k]\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"a\" TableName=\"x\" Text=\"x.a\" Token=K5 c:x.a\n"
         "UpdateValues:\n"
         "  1. Text=\"1\" Expression=K6 t6 s4 v:1\n"
         "Text: \"UPDATE t x EXCLUSIVE SET x.a = 1 FROM ([T.dat] AS X EXCLUSIVE LEFT JOIN u ON x.k = u.k), v z WHERE z.c = 1 COMMIT INTERVAL 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS\"\n"},
        {"DELETE FROM t COMMIT FLUSH",
         "Kind: 4 DELETE\n"
         "RequestLive: true\n"
         "Flush: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=13\n"
         "Text: \"DELETE FROM t COMMIT FLUSH\"\n"},
        {"delete from T where A = 1",
         "Kind: 4 DELETE\n"
         "RequestLive: true\n"
         "WherePresent: true\n"
         "WhereTree: K2#3 t4 [K5 c:A, K6 t6 s4 v:1]\n"
         "SourceTables:\n"
         "  1. TableName=\"T\" CorrelationName=\"T\" Position=1 Line=1 Column=13\n"
         "Text: \"delete from T where A = 1\"\n"},
        {"DELETE FROM t x EXCLUSIVE, (u RIGHT OUTER JOIN v ON u.k = v.k) WHERE x.k = u.k COMMIT INTERVAL 10 "
         "FLUSH NOJOINOPTIMIZE",
         "Kind: 4 DELETE\n"
         "RequestLive: true\n"
         "MultiTable: true\n"
         "NoJoinOptimize: true\n"
         "WherePresent: true\n"
         "WhereTree: K2#3 t4 [K5 c:x.k, K5 c:u.k]\n"
         "CommitIntervalGiven: true\n"
         "CommitInterval: 10\n"
         "Flush: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"x\" Exclusive=1 Position=1 Line=1 Column=13\n"
         "  2. TableName=\"u\" CorrelationName=\"u\" Position=2 Line=1 Column=29\n"
         "  3. TableName=\"v\" CorrelationName=\"v\" Position=3 Line=1 Column=48\n"
         "JoinExpressions:\n"
         "  1. Kind=3 Table=3 Condition=K2#3 t4 [K5 c:u.k, K5 c:v.k]\n"
         "Text: \"DELETE FROM t x EXCLUSIVE, (u RIGHT OUTER JOIN v ON u.k = v.k) WHERE x.k = u.k COMMIT INTERVAL 10 FLUSH NOJOINOPTIMIZE\"\n"},
    };
    // EXPECT rather than ASSERT, so a wrong dump does not hide the statements after it; the text
    // is appended to tell which one failed.
    for (const auto& [Text, Expected] : Cases) EXPECT_EQ(Dump(Text), Expected) << Text;
}

// Compares the two spellings of INSERT with a SELECT. They may differ in the statement texts and
// in nothing else, table positions included.
TEST_F(SqlChangeDumps, ASelectInParenthesesIsTheSelectAlone) {
    // The second blank keeps the FROM list's columns those of the "(" form.
    const std::string Plain = Dump("INSERT INTO t  SELECT a FROM u");
    // In both spellings SELECT starts at column 16 and u stands at column 30, so the Column values
    // can be compared as they are.
    EXPECT_EQ(WithoutTexts(Dump("INSERT INTO t (SELECT a FROM u)")), WithoutTexts(Plain));
    // Equality alone would also hold if neither dump had the nested SELECT, so its presence is
    // asserted separately.
    EXPECT_NE(Plain.find("NestingKind: 1"), std::string::npos) << Plain;
}

// The statement keeps one list of markers across all its queries. The marker of the sub-query has
// to stand between those of the outer ON and the outer WHERE's last term, where it occurs in the
// text.
TEST_F(SqlChangeDumps, MarkersAreListedInTextOrder) {
    const std::string Text =
        "UPDATE t SET a = ? FROM t INNER JOIN u ON u.k = ? WHERE t.c IN (SELECT c FROM v WHERE d = ?) AND e = ?";
    EXPECT_EQ(CheckPrefixes(Text), "");
    auto Parsed = ParseSql(Text);
    // ASSERT leaves the test here on an error, before Statement is dereferenced. The message is
    // evaluated only on failure, when Error does hold a value.
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    const TQueryStatement& Statement = *Parsed.Statement;
    // Also an ASSERT, as the loop below indexes four entries and a shorter list would be read past
    // its end.
    ASSERT_EQ(Statement.Parameters.size(), 4u);
    EXPECT_EQ(CheckParameterList(Statement), "");
    // The columns of the markers: SET, ON, the sub-query's WHERE, WHERE.
    const std::int32_t Columns[] = {18, 49, 91, 102};
    // Columns identify the markers, since all four look alike. The first is the question mark in
    // "UPDATE t SET a = ?", character 18.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Statement.Parameters[i]->Column, Columns[i]) << i;
}

}  // namespace
}  // namespace rezezo::sql
