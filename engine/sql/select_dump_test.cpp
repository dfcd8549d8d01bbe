// Statements against their expected dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CheckParameterList;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

// Parses a list of SELECT statements and compares each resulting query, written out as text, with
// the dump expected for it. A row pairs a statement with its dump; gtest makes one test of every
// row and hands it to the single parameterised body, which looks at the query only once the parse
// is known to have succeeded and then turns to the parameters, the statement kind and the
// prefixes. A separate test outside the list holds two spellings of one statement against each
// other, folding case first because dumps quote the source text.
struct TSelectDumpCase {
    // Dumps count columns of this text from 1, so an added space shifts them: the table stands at
    // column 15 in "SELECT * FROM t" and at 17 in "SELECT t.* FROM t". Long statements are split
    // into adjacent literals that the language joins, so the space ending the first piece belongs
    // to the statement. Text after a semicolon stays unread: "SELECT a FROM t ; 'never read" must
    // parse although its string never closes, and its dump quotes the text up to and including the
    // semicolon.
    std::string Text;
    // Must match line for line, with a newline after the last line too. Flags at their default are
    // left out, so a missing line says something as well: NameGenerated starts as true in a result
    // field and is listed only where an AS name makes it false. Sub-queries and set queries follow
    // their parent's Text line, indented four more spaces per level. Quotes inside a quoted text
    // are not escaped, as the LOCALE "ANSI Standard" row shows.
    std::string Dump;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TSelectDumpCase. Without it a failing row would be reported as the raw bytes of the struct
// instead of the statement that failed.
void PrintTo(const TSelectDumpCase& Case, std::ostream* Out) { *Out << Case.Text; }

class SqlSelectDumpTable : public ::testing::TestWithParam<TSelectDumpCase> {
protected:
    // Built with the fixture before the test body and destroyed after it, so the engine outlasts
    // the parse result, which is local to the body. gtest makes a new fixture object for every
    // row.
    korvex::testing::InstalledEngine Engine_;
};

// Runs once per row of the list below. Only the first check is an ASSERT that ends the test; the
// others are EXPECTs, so a wrong dump does not hide a wrong parameter list, kind or prefix in the
// same run.
TEST_P(SqlSelectDumpTable, ParsesIntoTheExpectedQuery) {
    const TSelectDumpCase& Case = GetParam();
    // Quoting and spelling are settled by this call and the dump shows the outcome: [ORDER]
    // becomes a table named ORDER, [t.dat] a table t that still records Written="t.dat", and
    // "dir/u.DAT" a table u in database dir with its slash turned into a backslash. The password
    // 'it''s' comes out as it's. LOCALE CODE 1060 and LOCALE [Slovenian] both end as LocaleID
    // 1060.
    auto Parsed = ParseSql(Case.Text);
    // Has to stop the test, because the lines below read the statement as a finished parse. The
    // message expression is evaluated only when the assertion fails, that is when Error holds a
    // value, so dereferencing it there is valid.
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    // The whole dump is compared, so a flag set unexpectedly fails the row just as a missing one
    // does. SelectStar is such a flag: "SELECT * FROM t" and "SELECT COUNT(*) FROM t" expect it,
    // while "SELECT *, a FROM t" does not, since the star is not the only item there.
    EXPECT_EQ(DumpDataQuery(Parsed.Statement->Query()), Case.Dump);
    // A ? appears in the dumped trees as "K6 null", with nothing to tell one parameter from
    // another, so the statement's parameter list needs its own check. The row with a = ? and an IN
    // sub-query on d = ? puts one marker in the outer query and one in the inner, both belonging
    // to the same statement.
    EXPECT_EQ(CheckParameterList(*Parsed.Statement), "");
    // The dump's Kind line describes the query; this reads the kind kept by the statement. It has
    // to be Select for SELECT ... INTO, for SELECT @@IDENTITY and for a SELECT followed by a
    // semicolon and a DELETE.
    EXPECT_EQ(Parsed.Statement->StatementKind, StatementKind::Select);
    // Works from the text and not from the parsed statement, so it does not depend on the result
    // above, and a row added to the list brings its own prefixes along.
    EXPECT_EQ(korvex::testing::CheckPrefixes(Case.Text), "");
}

// Some rows are best read in pairs. IN (SELECT c ...) expects an implicit ORDER BY on column 1,
// while the sub-query that writes ORDER BY 1 itself expects no OrderByImplicit. In the long set
// chain the six later SELECTs lie side by side under the first, in text order, and the closing
// ORDER BY 1 TOP 5 goes to that first query. Joins give their table by position: RIGHT OUTER JOIN
// w reads Kind=3 Table=3. Test names use the row index from 0, so a row inserted in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Sql, SqlSelectDumpTable,
    ::testing::ValuesIn(std::vector<TSelectDumpCase>{
        {"SELECT * FROM t",
         "Kind: 1 SELECT\n"
         "SelectStar: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"*\" Text=\"*\" Expression=K5 c:*\n"
         "Text: \"SELECT * FROM t\"\n"},
        {"SELECT t.* FROM t",
         "Kind: 1 SELECT\n"
         "SelectStar: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=17\n"
         "ResultFields:\n"
         "  1. ColumnName=\"*\" TableName=\"t\" Text=\"t.*\" Expression=K5 c:t.*\n"
         "Text: \"SELECT t.* FROM t\"\n"},
        {"SELECT *, a FROM t",
         "Kind: 1 SELECT\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=18\n"
         "ResultFields:\n"
         "  1. ColumnName=\"*\" Text=\"*\" Expression=K5 c:*\n"
         "  2. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT *, a FROM t\"\n"},
        {"SELECT COUNT(*) FROM t",
         "Kind: 1 SELECT\n"
         "SelectStar: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=22\n"
         "ResultFields:\n"
         "  1. ColumnName=\"*\" AggregateKind=8 Text=\"COUNT(*)\" Expression=K8#23 [K5 c:*]\n"
         "Text: \"SELECT COUNT(*) FROM t\"\n"},
        {"SELECT a FROM t x",
         "Kind: 1 SELECT\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"x\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t x\"\n"},
        {"SELECT a FROM t WHERE a = 1",
         "Kind: 1 SELECT\n"
         "WherePresent: true\n"
         "WhereTree: K2#3 t4 [K5 c:a, K6 t6 s4 v:1]\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t WHERE a = 1\"\n"},
        {"SELECT a FROM [ORDER] ORDER BY a",
         "Kind: 1 SELECT\n"
         "OrderByPresent: true\n"
         "OrderByFields:\n"
         "  1. ColumnName=\"a\" Text=\"a\" Token=K5 c:a\n"
         "SourceTables:\n"
         "  1. TableName=\"ORDER\" CorrelationName=\"ORDER\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM [ORDER] ORDER BY a\"\n"},
        {"SELECT a FROM [t.dat], \"dir/u.DAT\" v",
         "Kind: 1 SELECT\n"
         "MultiTable: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" Written=\"t.dat\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "  2. TableName=\"u\" Written=\"dir\\u.DAT\" DatabaseName=\"dir\" CorrelationName=\"v\" Position=2 Line=1 Column=24\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM [t.dat], \"dir/u.DAT\" v\"\n"},
        {"SELECT SUM(a) + 1 AS s FROM t",
         "Kind: 1 SELECT\n"
         "AggregateInside: true\n"
         "Calculated: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=29\n"
         "ResultFields:\n"
         "  1. ResultName=\"s\" NameGenerated=false Calculated=true AggregateInside=true Text=\"SUM(a) + 1 AS s\" Expression=K2#17 [K8#21 [K5 c:a], K6 t6 s4 v:1] Alias=K5 c:s\n"
         "AggregateFields:\n"
         "  1. ColumnName=\"a\" AggregateKind=1 HiddenAggregate=true Text=\"SUM(a)\" Expression=K8#21 [K5 c:a] LinkedFromItem=1\n"
         "Text: \"SELECT SUM(a) + 1 AS s FROM t\"\n"},
        {"SELECT a FROM (t LEFT JOIN u ON t.x = u.x)",
         "Kind: 1 SELECT\n"
         "MultiTable: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=16\n"
         "  2. TableName=\"u\" CorrelationName=\"u\" Position=2 Line=1 Column=28\n"
         "JoinExpressions:\n"
         "  1. Kind=2 Table=2 Condition=K2#3 t4 [K5 c:t.x, K5 c:u.x]\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM (t LEFT JOIN u ON t.x = u.x)\"\n"},
        {"SELECT a INTO [db\\res] FROM t EXCLUSIVE, u AS v EXCLUSIVE RIGHT OUTER JOIN w ON v.k = w.k INNER JOIN y ON y.k = ?",
         "Kind: 1 SELECT\n"
         "MultiTable: true\n"
         "TableName: \"db\\res\"\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Exclusive=1 Position=1 Line=1 Column=29\n"
         "  2. TableName=\"u\" CorrelationName=\"v\" Exclusive=1 Position=2 Line=1 Column=42\n"
         "  3. TableName=\"w\" CorrelationName=\"w\" Position=3 Line=1 Column=76\n"
         "  4. TableName=\"y\" CorrelationName=\"y\" Position=4 Line=1 Column=102\n"
         "JoinExpressions:\n"
         "  1. Kind=3 Table=3 Condition=K2#3 t4 [K5 c:v.k, K5 c:w.k]\n"
         "  2. Kind=1 Table=4 Condition=K2#3 t4 [K5 c:y.k, K6 null]\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a INTO [db\\res] FROM t EXCLUSIVE, u AS v EXCLUSIVE RIGHT OUTER JOIN w ON v.k = w.k INNER JOIN y ON y.k = ?\"\n"},
        {"SELECT DISTINCT t.a AS x, COUNT(*), AVG(b), STDDEV(c), RUNSUM(d), MIN(e), MAX(f) FROM t GROUP BY t.a, 2 "
         "HAVING COUNT(*) > 1 ORDER BY x DESC, 2 ASC NOCASE TOP 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
         "Kind: 1 SELECT\n"
         "Distinct: true\n"
         "UsesAvg: true\n"
         "UsesStdDev: true\n"
         "UsesRunSum: true\n"
         "NoJoinOptimize: true\n"
         "JoinOptimizeCosts: true\n"
         "HavingPresent: true\n"
         "HavingNeedsGroupBy: true\n"
         "OrderByPresent: true\n"
         "OrderByNoCase: true\n"
         "GroupByPresent: true\n"
         "HavingTree: K2#5 t4 [K8#23 [K5 c:*], K6 t6 s4 v:1]\n"
         "TopCount: 10\n"
         "OrderByFields:\n"
         "  1. ColumnName=\"x\" Descending=true Text=\"x DESC\" Token=K5 c:x\n"
         "  2. ColumnNumber=2 Text=\"2 ASC\" Token=K6 t6 s4 v:2\n"
         "GroupByFields:\n"
         "  1. ColumnName=\"a\" TableName=\"t\" Text=\"t.a\" Token=K5 c:t.a\n"
         "  2. ColumnNumber=2 Text=\"2\" Token=K6 t6 s4 v:2\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=87\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" TableName=\"t\" ResultName=\"x\" NameGenerated=false Text=\"t.a AS x\" Expression=K5 c:t.a Alias=K5 c:x\n"
         "  2. ColumnName=\"*\" AggregateKind=8 Text=\"COUNT(*)\" Expression=K8#23 [K5 c:*]\n"
         "  3. ColumnName=\"b\" AggregateKind=5 Text=\"AVG(b)\" Expression=K8#26 [K5 c:b]\n"
         "  4. ColumnName=\"c\" AggregateKind=6 Text=\"STDDEV(c)\" Expression=K8#27 [K5 c:c]\n"
         "  5. ColumnName=\"d\" AggregateKind=2 Text=\"RUNSUM(d)\" Expression=K8#22 [K5 c:d]\n"
         "  6. ColumnName=\"e\" AggregateKind=3 Text=\"MIN(e)\" Expression=K8#24 [K5 c:e]\n"
         "  7. ColumnName=\"f\" AggregateKind=4 Text=\"MAX(f)\" Expression=K8#25 [K5 c:f]\n"
         "Text: \"SELECT DISTINCT t.a AS x, COUNT(*), AVG(b), STDDEV(c), RUNSUM(d), MIN(e), MAX(f) FROM t GROUP BY t.a, 2 HAVING COUNT(*) > 1 ORDER BY x DESC, 2 ASC NOCASE TOP 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS\"\n"},
        {"SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT SELECT c FROM v EXCEPT DISTINCT (SELECT d FROM w) "
         "INTERSECT ALL SELECT e FROM x EXCEPT ALL SELECT f FROM y UNION SELECT g FROM z ORDER BY 1 TOP 5",
         "Kind: 1 SELECT\n"
         "OrderByPresent: true\n"
         "TopCount: 5\n"
         "OrderByFields:\n"
         "  1. ColumnNumber=1 Text=\"1\" Token=K6 t6 s4 v:1\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT SELECT c FROM v EXCEPT DISTINCT (SELECT d FROM w) INTERSECT ALL SELECT e FROM x EXCEPT ALL SELECT f FROM y UNION SELECT g FROM z ORDER BY 1 TOP 5\"\n"
         "SetQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    SetOperation: 2\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"u\" Position=1 Line=1 Column=41\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"b\" ResultName=\"b\" Text=\"b\" Expression=K5 c:b\n"
         "    Text: \"SELECT b FROM u\"\n"
         "SetQuery 2:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    SetOperation: 3\n"
         "    SourceTables:\n"
         "      1. TableName=\"v\" CorrelationName=\"v\" Position=1 Line=1 Column=67\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"c\" ResultName=\"c\" Text=\"c\" Expression=K5 c:c\n"
         "    Text: \"SELECT c FROM v\"\n"
         "SetQuery 3:\n"
         "    Kind: 1 SELECT\n"
         "    Parenthesised: true\n"
         "    RequestLive: true\n"
         "    SetOperation: 5\n"
         "    SourceTables:\n"
         "      1. TableName=\"w\" CorrelationName=\"w\" Position=1 Line=1 Column=100\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"d\" ResultName=\"d\" Text=\"d\" Expression=K5 c:d\n"
         "    Text: \"SELECT d FROM w)\"\n"
         "SetQuery 4:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    SetOperation: 4\n"
         "    SourceTables:\n"
         "      1. TableName=\"x\" CorrelationName=\"x\" Position=1 Line=1 Column=131\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"e\" ResultName=\"e\" Text=\"e\" Expression=K5 c:e\n"
         "    Text: \"SELECT e FROM x\"\n"
         "SetQuery 5:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    SetOperation: 6\n"
         "    SourceTables:\n"
         "      1. TableName=\"y\" CorrelationName=\"y\" Position=1 Line=1 Column=158\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"f\" ResultName=\"f\" Text=\"f\" Expression=K5 c:f\n"
         "    Text: \"SELECT f FROM y\"\n"
         "SetQuery 6:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    SetOperation: 1\n"
         "    SourceTables:\n"
         "      1. TableName=\"z\" CorrelationName=\"z\" Position=1 Line=1 Column=180\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"g\" ResultName=\"g\" Text=\"g\" Expression=K5 c:g\n"
         "    Text: \"SELECT g FROM z\"\n"},
        {"SELECT a FROM t LOCALE CODE 1060",
         "Kind: 1 SELECT\n"
         "LocaleID: 1060\n"
         "LocaleGiven: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t LOCALE CODE 1060\"\n"},
        {"SELECT a FROM t LOCALE [Slovenian]",
         "Kind: 1 SELECT\n"
         "LocaleID: 1060\n"
         "LocaleGiven: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t LOCALE [Slovenian]\"\n"},
        {"SELECT a FROM t LOCALE \"ANSI Standard\"",
         "Kind: 1 SELECT\n"
         "LocaleGiven: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t LOCALE \"ANSI Standard\"\"\n"},
        {"SELECT a FROM t ENCRYPTED WITH ''",
         "Kind: 1 SELECT\n"
         "EncryptedGiven: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t ENCRYPTED WITH ''\"\n"},
        {"SELECT a FROM t ENCRYPTED WITH 'it''s'",
         "Kind: 1 SELECT\n"
         "Encrypted: true\n"
         "Password: \"it's\"\n"
         "EncryptedGiven: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t ENCRYPTED WITH 'it''s'\"\n"},
        {"SELECT @@IDENTITY",
         "Kind: 1 SELECT\n"
         "SelectIdentity: true\n"
         "Text: \"SELECT @@IDENTITY\"\n"},
        {"SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)",
         "Kind: 1 SELECT\n"
         "WherePresent: true\n"
         "WhereTree: K2#10 t4 [K2#3 t4 [K5 c:a, K6 null], K4#30 t4 [K5 c:b, K5]]\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)\"\n"
         "SubQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    WherePresent: true\n"
         "    OrderByPresent: true\n"
         "    OrderByImplicit: true\n"
         "    NestingKind: 2\n"
         "    WhereTree: K2#3 t4 [K5 c:d, K6 null]\n"
         "    OrderByFields:\n"
         "      1. ColumnNumber=1 Text=\"1\" Token=K6 t6 s4 v:1\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"u\" Position=1 Line=1 Column=53\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"c\" ResultName=\"c\" Text=\"c\" Expression=K5 c:c\n"
         "    Text: \"SELECT c FROM u WHERE d = ?\"\n"},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v ORDER BY 1)",
         "Kind: 1 SELECT\n"
         "WherePresent: true\n"
         "WhereTree: K4#30 t4 [K5 c:a, K5]\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v ORDER BY 1)\"\n"
         "SubQuery 1:\n"
         "    Kind: 1 SELECT\n"
         "    RequestLive: true\n"
         "    OrderByPresent: true\n"
         "    NestingKind: 2\n"
         "    OrderByFields:\n"
         "      1. ColumnNumber=1 Text=\"1\" Token=K6 t6 s4 v:1\n"
         "    SourceTables:\n"
         "      1. TableName=\"u\" CorrelationName=\"u\" Position=1 Line=1 Column=43\n"
         "    ResultFields:\n"
         "      1. ColumnName=\"b\" ResultName=\"b\" Text=\"b\" Expression=K5 c:b\n"
         "    Text: \"SELECT b FROM u UNION SELECT c FROM v ORDER BY 1\"\n"
         "    SetQuery 1:\n"
         "        Kind: 1 SELECT\n"
         "        RequestLive: true\n"
         "        SetOperation: 1\n"
         "        SourceTables:\n"
         "          1. TableName=\"v\" CorrelationName=\"v\" Position=1 Line=1 Column=65\n"
         "        ResultFields:\n"
         "          1. ColumnName=\"c\" ResultName=\"c\" Text=\"c\" Expression=K5 c:c\n"
         "        Text: \"SELECT c FROM v\"\n"},
        {"SELECT a FROM t; DELETE FROM u",
         "Kind: 1 SELECT\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t;\"\n"},
        {"SELECT a FROM t ; 'never read",
         "Kind: 1 SELECT\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=15\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT a FROM t ;\"\n"},
        {"(SELECT ALL a FROM t)",
         "Kind: 1 SELECT\n"
         "Parenthesised: true\n"
         "SourceTables:\n"
         "  1. TableName=\"t\" CorrelationName=\"t\" Position=1 Line=1 Column=20\n"
         "ResultFields:\n"
         "  1. ColumnName=\"a\" ResultName=\"a\" Text=\"a\" Expression=K5 c:a\n"
         "Text: \"SELECT ALL a FROM t)\"\n"},
    }),
    [](const ::testing::TestParamInfo<TSelectDumpCase>& Info) { return "Case" + std::to_string(Info.index); });

// Uses no fixture, so it installs the engine itself, and does so before parsing: locals are
// destroyed in reverse order, which lets the engine outlive both results.
TEST(SqlSelectDumps, KeywordsIgnoreCase) {
    korvex::testing::InstalledEngine Engine;
    // The two texts differ in case alone and have the same length, so every line and column in
    // their dumps agrees; the table is at column 15 in both. An extra space in one of them would
    // break the comparison below.
    auto Lower = ParseSql("select * from t order by 1");
    auto Upper = ParseSql("SELECT * FROM T ORDER BY 1");
    ASSERT_FALSE(Lower.Error || Upper.Error);
    std::string A = DumpDataQuery(Lower.Statement->Query());
    std::string B = DumpDataQuery(Upper.Statement->Query());
    // Folding is needed because the dumps repeat names and text as typed, TableName="t" against
    // TableName="T". The price is that a difference in case alone goes unnoticed here. The cast to
    // unsigned char matters, since std::toupper is undefined for negative values other than EOF,
    // which a plain char may hold.
    for (char& C : A) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    for (char& C : B) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    EXPECT_EQ(A, B);
    // Equality alone would also hold if both parses had dropped the ORDER BY, so its presence is
    // checked separately. The search text is in capitals because A has been folded by now: the
    // dump's "OrderByPresent: true" reads "ORDERBYPRESENT: TRUE".
    EXPECT_NE(A.find("ORDERBYPRESENT: TRUE"), std::string::npos);
}

}  // namespace
}  // namespace rezezo::sql
