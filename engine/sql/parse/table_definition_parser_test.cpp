// Table definition, maintenance and transaction statements against tables
// of texts: every error with its full message and position, every statement
// kind with its context, and statements against their expected dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/short_string.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CheckParameterList;
using korvex::testing::CheckParseError;
using korvex::testing::CheckPrefixes;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

// Runs SQL text through the parser and checks the outcome in three table-driven suites and two
// single tests. The error suite compares the raised message and position, rebuilding the statement
// part of the message from the text itself. The dump suite parses a text and compares the whole
// query, printed as text, with a literal. The kind suite parses each text twice, the second time
// with a stray word added, to see both the stored kind and the wording of the error. Each test
// holds an InstalledEngine while it parses, either in its fixture or as its first local.
struct TDdlErrorCase {
    // Doubles as the source of the expected context, so it has to begin with its keywords in
    // capitals and separated by single spaces, as DdlContext expects.
    std::string Text;
    // The offending token is repeated as written, with its quotes or brackets: 'b' stays 'b' with
    // quotes, and a 256-character name appears in full.
    std::string Message;  // without " in <context>"
    // Counted from 1. The rows are one-line statements, so each of them gives 1.
    std::int32_t Line;
    // Counted from 1 and usually the start of the offending token: in "CREATE TABLE t (a)" the ")"
    // is character 18. When something is missing at the end, it is one past the last character, so
    // the 19 characters of "ALTER TABLE t ADD x" give 20. A bad length is reported at the column's
    // name instead, which is why VARCHAR(0) gives 17 and not the place of the 0.
    std::int32_t Column;
};

// GoogleTest finds this overload through the namespace of the argument's type, so it has to stay
// in the same namespace as the struct. Without it a failing row would be shown as a dump of raw
// bytes instead of its SQL.
void PrintTo(const TDdlErrorCase& Case, std::ostream* Out) { *Out << Case.Text; }

// The leading keywords the dispatch consumed: one for ROLLBACK and COMMIT,
// two for every other kind.
std::string DdlContext(const std::string& Text) {
    // For "ALTER TABLE t ADD x" this is 5, the blank after ALTER. A text without a blank gives
    // npos, and substr then takes the whole text.
    std::size_t End = Text.find(' ');
    // Compared exactly, so a lower-case "commit work x" would not match below and would wrongly
    // get a two-word context. The rows that use this function write these keywords in capitals.
    const std::string First = Text.substr(0, End);
    // Moves on to the blank after the second word: "CREATE UNIQUE i ON t (a)" goes from 6 to 13
    // and yields "CREATE UNIQUE". The search starts just behind the first blank, so two blanks in
    // a row would end the context after the first word. Texts spaced that way belong in the kind
    // table, where the context is written out.
    if (First != "ROLLBACK" && First != "COMMIT") End = Text.find(' ', End + 1);
    // "COMMIT WORK WORK" becomes "COMMIT SQL statement", and "DROP INDEX t." becomes "DROP INDEX
    // SQL statement".
    return Text.substr(0, End) + " SQL statement";
}

// A fixture of this sort is bound to one parameter type, so each table has its own class. Another
// TEST_P on this class would run once for each row of the error table as well.
class SqlDdlErrorTable : public ::testing::TestWithParam<TDdlErrorCase> {
protected:
    // GoogleTest builds a new fixture object for each row, so this member is constructed before
    // the test body starts and destroyed after it ends, and rows share no engine object.
    korvex::testing::InstalledEngine Engine_;
};

// Passes only if the message matches as a whole, including the " in ..." part, and the line and
// column match too. A change in the wording of a parser message therefore has to be made in the
// table as well.
TEST_P(SqlDdlErrorTable, RaisesWithMessageAndPosition) {
    // The parameter is owned by GoogleTest and outlives the test body, so a reference is enough.
    const TDdlErrorCase& Case = GetParam();
    // The expected message is put together here: "Missing SQL data type" for "ALTER TABLE t ADD x"
    // becomes "Missing SQL data type in ALTER TABLE SQL statement". The check reports through its
    // return value, where an empty string is the pass and any other text is shown by the failed
    // comparison.
    EXPECT_EQ(CheckParseError(Case.Text, Case.Message + " in " + DdlContext(Case.Text), Case.Line, Case.Column),
              "");
}

// One character more than the 255 that still fit. The rows use it for the file names of EXPORT and
// IMPORT, in double quotes and in brackets, where the name has to be refused and not shortened.
const std::string LongFileName(256, 'f');
// Also 256 characters, used wherever the parser stores a text of limited length: column names,
// default values, descriptions and passwords. The counterpart with 255 characters, which must be
// accepted, is the column name test at the end.
const std::string LongText(256, 'd');
// Shared by the rows for VARCHAR(0), BYTES(513) and WIDECHAR(257). The wording names 512 in all
// three, although WIDECHAR is already refused at 257; the dump table shows WIDECHAR(256) and
// CHAR(512) being accepted.
const std::string LengthMessage = "Length argument must be greater than 0 and less than or equal to 512";

// Many rows sit one step past a limit whose last valid value is in the dump table: COMPRESS 256
// against 255, USER MAJOR VERSION 65536 against 65535 for the minor one, LAST AUTOINC 2147483648
// against 2147483647. Keep such pairs together when a limit changes. Other rows fix the order of
// clauses, such as DATE after TIME, by expecting the late clause to be the unexpected token. Tests
// are named by row index, so a row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Sql, SqlDdlErrorTable,
    ::testing::ValuesIn(std::vector<TDdlErrorCase>{
        // After "," only the listed keywords end the columns: INDEX is a name.
        {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)", "Expected SQL data type but instead found PAGE", 1, 34},
        {"CREATE TABLE t (a)", "Expected SQL data type but instead found )", 1, 18},
        {"ALTER TABLE t ADD x", "Missing SQL data type", 1, 20},
        {"CREATE TABLE t (a VARCHAR(0))", LengthMessage, 1, 17},
        {"CREATE TABLE t (a BYTES(513))", LengthMessage, 1, 17},
        {"CREATE TABLE t (a WIDECHAR(257))", LengthMessage, 1, 17},
        {"CREATE TABLE t (a DECIMAL(10, 5))",
         "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0", 1, 31},
        {"CREATE TABLE t (a VARCHAR(?))", "Invalid expression ? found", 1, 27},
        // Names.
        {"CREATE TABLE t ('a' INTEGER)", "Expected column name but instead found 'a'", 1, 17},
        {"CREATE TABLE t (t.a INTEGER)", "Invalid expression . found", 1, 18},
        {"ALTER TABLE t REDEFINE a 'b'", "Expected column name but instead found 'b'", 1, 26},
        // A longer name would be cut into another column's name.
        {"CREATE TABLE t ([" + LongText + "] INTEGER)", "Expected column name but instead found [" + LongText + "]",
         1, 17},
        {"ALTER TABLE t REDEFINE a \"" + LongText + "\"", "Expected column name but instead found \"" + LongText + "\"",
         1, 26},
        {"CREATE INDEX i ON t (" + LongText + ")", "Expected column name but instead found " + LongText, 1, 22},
        {"CREATE INDEX i ON t (UPPER(a))", "Expected column name but instead found UPPER", 1, 22},
        {"EXPORT TABLE t TO f COLUMNS (a, 'b')", "Expected column name but instead found 'b'", 1, 33},
        {"EMPTY TABLE 'x'", "Expected table name but instead found 'x'", 1, 13},
        {"RENAME TABLE t TO 'u'", "Expected table name but instead found 'u'", 1, 19},
        {"START TRANSACTION WITH", "Missing table name", 1, 23},
        {"CREATE INDEX 'i' ON t (a)", "Expected index name but instead found 'i'", 1, 14},
        {"OPTIMIZE TABLE t ON 5", "Expected index name but instead found 5", 1, 21},
        {"DROP INDEX t.'i'", "Expected index name but instead found 'i'", 1, 14},
        {"DROP INDEX t.", "Missing index name", 1, 14},
        {"EXPORT TABLE t TO 'f.txt'", "Expected file name but instead found 'f.txt'", 1, 19},
        // A longer name would be cut into another path.
        {"EXPORT TABLE t TO \"" + LongFileName + "\"",
         "Expected file name but instead found \"" + LongFileName + "\"", 1, 19},
        {"IMPORT TABLE t FROM [" + LongFileName + "]", "Expected file name but instead found [" + LongFileName + "]",
         1, 21},
        {"EXPORT TABLE t TO f DATE \"d\"", "Expected date format string but instead found \"d\"", 1, 26},
        {"EXPORT TABLE t TO f TIME 5", "Expected time format string but instead found 5", 1, 26},
        // Column constraints.
        {"CREATE TABLE t (a INTEGER DEFAULT a)", "Expected default expression but instead found a", 1, 35},
        {"CREATE TABLE t (a INTEGER MIN x)", "Expected minimum expression but instead found x", 1, 31},
        {"CREATE TABLE t (a INTEGER MAXIMUM NULL)", "Expected maximum expression but instead found NULL", 1, 35},
        // A sign takes a number only, never the "," or ")" after it.
        {"CREATE TABLE t (a INTEGER DEFAULT - 'x')", "Expected default expression but instead found 'x'", 1, 37},
        {"CREATE TABLE t (a INTEGER DEFAULT -, b INTEGER)", "Expected default expression but instead found ,", 1, 36},
        {"CREATE TABLE t (a INTEGER DEFAULT '" + LongText + "')",
         "Expected default expression but instead found '" + LongText + "'", 1, 35},
        {"CREATE TABLE t (a INTEGER DESCRIPTION '" + LongText + "')",
         "Expected description but instead found '" + LongText + "'", 1, 39},
        {"CREATE TABLE t (a VARCHAR(5) CHARCASE MIXED)", "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED",
         1, 39},
        {"CREATE TABLE t (a INTEGER COMPRESS x)", "Expected Integer but instead found x", 1, 36},
        {"CREATE TABLE t (a INTEGER COMPRESS 256)", "Expected Integer but instead found 256", 1, 36},
        // Index clauses.
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)",
         "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME", 1, 53},
        {"CREATE TABLE t (a INTEGER, PRIMARY (a))", "Expected KEY but instead found (", 1, 36},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a), PRIMARY KEY (a))", "Expected ) but instead found ,", 1, 43},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a DESC b))", "Expected ) but instead found b", 1, 48},
        {"ALTER TABLE t ADD UNIQUE (a)", "Expected PRIMARY but instead found (", 1, 26},
        {"ALTER TABLE t DROP CONSTRAINT c KEY", "Expected PRIMARY but instead found KEY", 1, 33},
        {"ALTER TABLE t DROP PRIMARY (a)", "Expected KEY but instead found (", 1, 28},
        {"CREATE INDEX i t (a)", "Expected ON but instead found t", 1, 16},
        {"CREATE INDEX i ON t a", "Expected ( but instead found a", 1, 21},
        {"CREATE UNIQUE i ON t (a)", "Expected INDEX but instead found i", 1, 15},
        // Table options, each in its place and within its field.
        {"CREATE TABLE t (a INTEGER USER VERSION 1)", "Expected MAJOR or MINOR but instead found VERSION", 1, 32},
        {"CREATE TABLE t (a INTEGER USER MINOR VERSION 3 USER MAJOR VERSION 2 USER MAJOR VERSION 1)",
         "Expected ) but instead found USER", 1, 69},
        {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 65536)", "Expected Integer but instead found 65536", 1, 46},
        {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 1.5)", "Expected Integer but instead found 1.5", 1, 43},
        {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 99999999999)", "Expected Integer but instead found 99999999999",
         1, 43},
        {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE -1)", "Expected Integer but instead found -", 1, 43},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC 2147483648)", "Expected Integer but instead found 2147483648", 1,
         40},
        {"CREATE TABLE t (a INTEGER ENCRYPTED WITH x)", "Expected String but instead found x", 1, 42},
        {"CREATE TABLE t (a INTEGER ENCRYPTED WITH '" + LongText + "')",
         "Expected password but instead found '" + LongText + "'", 1, 42},
        {"CREATE TABLE t (a INTEGER TEXT (a))", "Expected INDEX but instead found (", 1, 32},
        {"ALTER TABLE t ADD x INTEGER NOBACKUP USER MAJOR VERSION 1", "Expected end of statement but instead found USER",
         1, 38},
        // The string expressions of a full-text index.
        {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 5)",
         "Expected NULL, String expression but instead found 5", 1, 53},
        {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 'a b' + 1)",
         "Expected NULL, FixedChar, GUID, String, or Memo expression but instead found 1", 1, 61},
        {"CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE CHARS NULL)",
         "Expected NULL, String expression but instead found NULL", 1, 54},
        {"CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE CHARS ?)", "Invalid expression ? found", 1, 56},
        // ALTER TABLE items.
        {"ALTER TABLE t ADD x INTEGER, y INTEGER", "Expected end of statement but instead found y", 1, 30},
        {"ALTER TABLE t ADD IF EXISTS x INTEGER", "Expected NOT but instead found EXISTS", 1, 22},
        {"ALTER TABLE t REDEFINE IF NOT EXISTS x", "Expected EXISTS but instead found NOT", 1, 27},
        {"ALTER TABLE t ADD x INTEGER AT 65536", "Expected Integer but instead found 65536", 1, 32},
        // The other statements' keywords.
        {"CREATE TABLE IF EXISTS t (a INTEGER)", "Expected NOT but instead found EXISTS", 1, 17},
        {"DROP TABLE IF NOT EXISTS t", "Expected EXISTS but instead found NOT", 1, 15},
        {"CREATE TABLE t a INTEGER", "Expected ( but instead found a", 1, 16},
        {"OPTIMIZE TABLE t NOBACKUP ON i", "Expected end of statement but instead found ON", 1, 27},
        {"REPAIR TABLE t FORCE", "Expected end of statement but instead found FORCE", 1, 16},
        {"RENAME TABLE t u", "Expected TO but instead found u", 1, 16},
        {"EXPORT TABLE t 'f.txt'", "Expected TO but instead found 'f.txt'", 1, 16},
        {"IMPORT TABLE t TO f", "Expected FROM but instead found TO", 1, 16},
        {"START TRANSACTION WITH a b", "Expected end of statement but instead found b", 1, 26},
        {"ROLLBACK TRANSACTION", "Expected end of statement but instead found TRANSACTION", 1, 10},
        {"COMMIT WORK WORK", "Expected end of statement but instead found WORK", 1, 13},
        // Import and export options, in their order only.
        {"EXPORT TABLE t TO f WITH HEADERS DELIMITER ';'", "Expected end of statement but instead found DELIMITER", 1,
         34},
        {"EXPORT TABLE t TO f TIME 'hh' DATE 'dd'", "Expected end of statement but instead found DATE", 1, 31},
        {"EXPORT TABLE t TO f WITH HEADER", "Expected HEADERS but instead found HEADER", 1, 26},
        {"EXPORT TABLE t TO f COLUMNS a", "Expected ( but instead found a", 1, 29},
        // A delimiter or separator is a character: never byte 0.
        {"EXPORT TABLE t TO f DELIMITER ''", "Expected NULL, String expression but instead found ''", 1, 31},
        {"EXPORT TABLE t TO f DELIMITER #0", "Expected NULL, String expression but instead found #0", 1, 31},
        {"IMPORT TABLE t FROM f DELIMITER x", "Expected NULL, String expression but instead found x", 1, 33},
        {"EXPORT TABLE t TO f DELIMITER ?", "Invalid expression ? found", 1, 31},
        {"EXPORT TABLE t TO f DECIMAL UPPER(',')", "Expected constant value but instead found UPPER", 1, 29},
    }),
    [](const ::testing::TestParamInfo<TDdlErrorCase>& Info) { return "Case" + std::to_string(Info.index); });

// One accepted statement together with everything the parser should have stored for it.
struct TDdlDumpCase {
    // Backslashes are doubled for C++ only: "db\\t" reaches the parser as db, one backslash and t.
    // It is a qualified table name and holds no tab.
    std::string Text;
    // The complete dump, with a newline after each line. Settings left at their default do not
    // appear, so a value equal to the default is visible only through its "Given" line: LOCALE
    // CODE 0 leaves just "LocaleGiven: true", while LOCALE CODE 1060 adds "LocaleID: 1060". AT 0
    // has no such flag and leaves no trace at all.
    std::string Dump;
};

// Keeps the long dump out of the test output and shows just the SQL.
void PrintTo(const TDdlDumpCase& Case, std::ostream* Out) { *Out << Case.Text; }

// Separate from the error fixture because its rows carry a dump instead of a message and a
// position.
class SqlDdlDumpTable : public ::testing::TestWithParam<TDdlDumpCase> {
protected:
    // Built anew for each row, so no statement in the table can depend on one parsed before it.
    korvex::testing::InstalledEngine Engine_;
};

// Compares the whole dump and not chosen fields, so a setting that turns up where it was not
// written fails the row just as a missing one does.
TEST_P(SqlDdlDumpTable, ParsesIntoTheExpectedQuery) {
    const TDdlDumpCase& Case = GetParam();
    // Kept as a local until the end of the body, because the lines below read the query through
    // Parsed.Statement.
    auto Parsed = ParseSql(Case.Text);
    // Has to be an ASSERT: after a parse error the body must not go on to use Parsed.Statement.
    // The text behind << is evaluated only when the assertion fails, which is exactly when Error
    // has a value to read.
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    // An exact text comparison, so the order of lines, the spacing and the final newline all
    // count. A field added to the dump format changes the literals of the rows that set it.
    EXPECT_EQ(DumpDataQuery(Parsed.Statement->Query()), Case.Dump);
    // No statement of these kinds takes parameters.
    EXPECT_TRUE(Parsed.Statement->Parameters.empty());
    // This and the next check return a description of what is wrong, so an empty string is the
    // pass.
    EXPECT_EQ(CheckParameterList(*Parsed.Statement), "");
    // Gets the SQL text and not the parsed statement, so it does not depend on Parsed.
    EXPECT_EQ(CheckPrefixes(Case.Text), "");
}

// Index positions tell where an index was declared. In "CREATE TABLE t (a INTEGER PRIMARY KEY, b
// INTEGER UNIQUE)" they are the columns of PRIMARY (27) and UNIQUE (50), and the unique index
// takes the name of its column, b. For CREATE INDEX the position is that of the statement, column
// 1. Defaults and limits are kept as text: -5 stays "-5", +20 keeps its sign, 'it''s' loses the
// doubled quote, and CURRENT_DATE is stored as the word. In the IMPORT row the expected delimiter
// is a real tab, the character that #9 stands for.
INSTANTIATE_TEST_SUITE_P(
    Sql, SqlDdlDumpTable,
    ::testing::ValuesIn(std::vector<TDdlDumpCase>{
        {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a) COMPRESS FULL INDEX PAGE SIZE 8192)",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IndexPageSize: 8192\n"
         "IndexPageSizeGiven: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "  2. ColumnName=\"b\" DataType=1 Size=20 Required=true RequiredGiven=true DefaultValue=\"x\" DefaultValueGiven=true Text=\"b\" NameToken=K5 t1 s21 c:b [-, K6 t6 s4 v:20]\n"
         "CreateIndexes:\n"
         "  1. Compression=3 Line=1 Column=64 Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 c:a]\n"
         "Text: \"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a) COMPRESS FULL INDEX PAGE SIZE 8192)\"\n"},
        {"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER UNIQUE)",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "  2. ColumnName=\"b\" DataType=6 Text=\"b\" NameToken=K5 t6 s4 c:b\n"
         "CreateIndexes:\n"
         "  1. Line=1 Column=27 Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 t6 s4 c:a]\n"
         "  2. IndexName=\"b\" Unique=true Line=1 Column=50 Fields=[ColumnName=\"b\" Text=\"b\" Token=K5 t6 s4 c:b]\n"
         "Text: \"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER UNIQUE)\"\n"},
        {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 8192)",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IndexPageSize: 8192\n"
         "IndexPageSizeGiven: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "Text: \"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 8192)\"\n"},
        {"CREATE TABLE t (a INTEGER DEFAULT -5, b DATE DEFAULT CURRENT_DATE)",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 DefaultValue=\"-5\" DefaultValueGiven=true Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "  2. ColumnName=\"b\" DataType=2 DefaultValue=\"CURRENT_DATE\" DefaultValueGiven=true Text=\"b\" NameToken=K5 t2 s4 c:b\n"
         "Text: \"CREATE TABLE t (a INTEGER DEFAULT -5, b DATE DEFAULT CURRENT_DATE)\"\n"},
        {"CREATE TABLE t (a INTEGER USER MINOR VERSION 3 USER MAJOR VERSION 2)",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "UserMajorVersion: 2\n"
         "UserMinorVersion: 3\n"
         "UserMajorVersionGiven: true\n"
         "UserMinorVersionGiven: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "Text: \"CREATE TABLE t (a INTEGER USER MINOR VERSION 3 USER MAJOR VERSION 2)\"\n"},
        {"CREATE TABLE IF NOT EXISTS db\\t (a DECIMAL(10, 2), b GUID, c BYTES(10), d WIDECHAR(256), e CHAR(512), f VARBYTES(7), g MONEY, h INTEGER IDENTITY, i AUTOINC, j SMALLINT, k WORD, l LARGEINT, m TIME, n TIMESTAMP, o MEMO, p GRAPHIC, q BLOB, r NUMERIC)",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"db\\t\"\n"
         "IfNotExists: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=8 Scale=2 Text=\"a\" NameToken=K5 t8 s34 c:a [-, K6 t6 s4 v:10, K6 t6 s4 v:2]\n"
         "  2. ColumnName=\"b\" DataType=1 SubType=50 Size=38 Text=\"b\" NameToken=K5 t1.50 s39 c:b\n"
         "  3. ColumnName=\"c\" DataType=9 Size=10 Text=\"c\" NameToken=K5 t9 s10 c:c [-, K6 t6 s4 v:10]\n"
         "  4. ColumnName=\"d\" DataType=1 SubType=32 Size=256 Text=\"d\" NameToken=K5 t1.32 s257 c:d [-, K6 t6 s4 v:256]\n"
         "  5. ColumnName=\"e\" DataType=1 SubType=31 Size=512 Text=\"e\" NameToken=K5 t1.31 s513 c:e [-, K6 t6 s4 v:512]\n"
         "  6. ColumnName=\"f\" DataType=15 Size=7 Text=\"f\" NameToken=K5 t15 s7 c:f [-, K6 t6 s4 v:7]\n"
         "  7. ColumnName=\"g\" DataType=7 SubType=21 Text=\"g\" NameToken=K5 t7.21 s8 c:g\n"
         "  8. ColumnName=\"h\" DataType=6 SubType=29 Text=\"h\" NameToken=K5 t6.29 s4 c:h\n"
         "  9. ColumnName=\"i\" DataType=6 SubType=29 Text=\"i\" NameToken=K5 t6.29 s4 c:i\n"
         "  10. ColumnName=\"j\" DataType=5 Text=\"j\" NameToken=K5 t5 s2 c:j\n"
         "  11. ColumnName=\"k\" DataType=12 Text=\"k\" NameToken=K5 t12 s2 c:k\n"
         "  12. ColumnName=\"l\" DataType=18 Text=\"l\" NameToken=K5 t18 s8 c:l\n"
         "  13. ColumnName=\"m\" DataType=10 Text=\"m\" NameToken=K5 t10 s4 c:m\n"
         "  14. ColumnName=\"n\" DataType=11 Text=\"n\" NameToken=K5 t11 s8 c:n\n"
         "  15. ColumnName=\"o\" DataType=3 SubType=22 Text=\"o\" NameToken=K5 t3.22 c:o\n"
         "  16. ColumnName=\"p\" DataType=3 SubType=26 Text=\"p\" NameToken=K5 t3.26 c:p\n"
         "  17. ColumnName=\"q\" DataType=3 Text=\"q\" NameToken=K5 t3 c:q\n"
         "  18. ColumnName=\"r\" DataType=8 Text=\"r\" NameToken=K5 t8 s34 c:r\n"
         "Text: \"CREATE TABLE IF NOT EXISTS db\\t (a DECIMAL(10, 2), b GUID, c BYTES(10), d WIDECHAR(256), e CHAR(512), f VARBYTES(7), g MONEY, h INTEGER IDENTITY, i AUTOINC, j SMALLINT, k WORD, l LARGEINT, m TIME, n TIMESTAMP, o MEMO, p GRAPHIC, q BLOB, r NUMERIC)\"\n"},
        {"CREATE TABLE t (a INTEGER DESCRIPTION 'Prva' NULLABLE UNIQUE DEFAULT 'it''s' MIN -1.5 MAX +20 CHARCASE LOWER COMPRESS 9, b CHAR(3) DESCRIPTION Opis NOT NULL PRIMARY KEY DEFAULT CURRENT_TIMESTAMP MINIMUM CURRENT_DATE MAXIMUM CURRENT_GUID CHARCASE UPPER COMPRESS 255, c BOOLEAN DEFAULT TRUE MIN FALSE MAX TRUE CHARCASE NOCHANGE, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (b DESC, a ASC) COMPRESS TRAILBYTE TEXT INDEX (b, a) DESCRIPTION \"Tabela\" INDEX PAGE SIZE 1024 BLOB BLOCK SIZE 2048 LOCALE CODE 1060 ENCRYPTED WITH 'skrivno' USER MAJOR VERSION 3 USER MINOR VERSION 65535 LAST AUTOINC 2147483647);",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "Encrypted: true\n"
         "Password: \"skrivno\"\n"
         "LocaleID: 1060\n"
         "IndexPageSize: 1024\n"
         "BlobBlockSize: 2048\n"
         "Description: \"Tabela\"\n"
         "UserMajorVersion: 3\n"
         "UserMinorVersion: 65535\n"
         "LastAutoInc: 2147483647\n"
         "EncryptedGiven: true\n"
         "LocaleGiven: true\n"
         "IndexPageSizeGiven: true\n"
         "BlobBlockSizeGiven: true\n"
         "DescriptionGiven: true\n"
         "UserMajorVersionGiven: true\n"
         "UserMinorVersionGiven: true\n"
         "LastAutoIncGiven: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Description=\"Prva\" RequiredGiven=true CharCase=1 CharCaseGiven=true CompressionLevel=9 CompressionGiven=true MinValue=\"-1.5\" MinValueGiven=true MaxValue=\"+20\" MaxValueGiven=true DefaultValue=\"it's\" DefaultValueGiven=true Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "  2. ColumnName=\"b\" DataType=1 SubType=31 Size=3 Description=\"Opis\" Required=true RequiredGiven=true CharCase=2 CharCaseGiven=true CompressionLevel=255 CompressionGiven=true MinValue=\"CURRENT_DATE\" MinValueGiven=true MaxValue=\"CURRENT_GUID\" MaxValueGiven=true DefaultValue=\"CURRENT_TIMESTAMP\" DefaultValueGiven=true Text=\"b\" NameToken=K5 t1.31 s4 c:b [-, K6 t6 s4 v:3]\n"
         "  3. ColumnName=\"c\" DataType=4 CharCaseGiven=true MinValue=\"FALSE\" MinValueGiven=true MaxValue=\"TRUE\" MaxValueGiven=true DefaultValue=\"TRUE\" DefaultValueGiven=true Text=\"c\" NameToken=K5 t4 s2 c:c\n"
         "CreateIndexes:\n"
         "  1. IndexName=\"a\" Unique=true Line=1 Column=55 Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 t6 s4 c:a]\n"
         "  2. Line=1 Column=158 Fields=[ColumnName=\"b\" Text=\"b\" Token=K5 t1.31 s4 c:b]\n"
         "  3. Unique=true NoCase=true Compression=2 Line=1 Column=328 Fields=[ColumnName=\"b\" Descending=true Text=\"b DESC\" Token=K5 c:b; ColumnName=\"a\" Text=\"a ASC\" Token=K5 c:a]\n"
         "TextIndex: Fields=[ColumnName=\"b\" Text=\"b\" Token=K5 c:b; ColumnName=\"a\" Text=\"a\" Token=K5 c:a]\n"
         "Text: \"CREATE TABLE t (a INTEGER DESCRIPTION 'Prva' NULLABLE UNIQUE DEFAULT 'it''s' MIN -1.5 MAX +20 CHARCASE LOWER COMPRESS 9, b CHAR(3) DESCRIPTION Opis NOT NULL PRIMARY KEY DEFAULT CURRENT_TIMESTAMP MINIMUM CURRENT_DATE MAXIMUM CURRENT_GUID CHARCASE UPPER COMPRESS 255, c BOOLEAN DEFAULT TRUE MIN FALSE MAX TRUE CHARCASE NOCHANGE, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (b DESC, a ASC) COMPRESS TRAILBYTE TEXT INDEX (b, a) DESCRIPTION \"Tabela\" INDEX PAGE SIZE 1024 BLOB BLOCK SIZE 2048 LOCALE CODE 1060 ENCRYPTED WITH 'skrivno' USER MAJOR VERSION 3 USER MINOR VERSION 65535 LAST AUTOINC 2147483647);\"\n"},
        {"CREATE TABLE t (a INTEGER TEXT INDEX () LOCALE CODE 0 ENCRYPTED WITH '')",
         "Kind: 5 CREATE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "EncryptedGiven: true\n"
         "LocaleGiven: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "TextIndex: Fields=[]\n"
         "Text: \"CREATE TABLE t (a INTEGER TEXT INDEX () LOCALE CODE 0 ENCRYPTED WITH '')\"\n"},
        {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS x VARCHAR(10) AT 2 NOT NULL DEFAULT 'a', REDEFINE COLUMN IF EXISTS a b VARCHAR(30) AT 1 DESCRIPTION 'opis', REDEFINE c INTEGER, REDEFINE d e, DROP COLUMN IF EXISTS f, DROP g, DROP PRIMARY KEY, ADD PRIMARY KEY (x) COMPRESS DUPBYTE, DROP CONSTRAINT pk PRIMARY KEY, REDEFINE CONSTRAINT p NOCASE PRIMARY KEY (b) DESCRIPTION 'nova' USER MAJOR VERSION 2 NOBACKUP",
         "Kind: 6 ALTER TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "Description: \"nova\"\n"
         "UserMajorVersion: 2\n"
         "NoBackup: true\n"
         "DescriptionGiven: true\n"
         "UserMajorVersionGiven: true\n"
         "IfExists: true\n"
         "CreateFields:\n"
         "  1. ColumnName=\"x\" DataType=1 Size=10 Required=true RequiredGiven=true DefaultValue=\"a\" DefaultValueGiven=true Add=true Position=2 Text=\"x\" NameToken=K5 t1 s11 c:x [-, K6 t6 s4 v:10] IfNotExists=true\n"
         "  2. ColumnName=\"a\" NewColumnName=\"b\" DataType=1 Size=30 Description=\"opis\" Redefine=true Position=1 Text=\"a\" NameToken=K5 c:a NewNameToken=K5 t1 s31 c:b [-, K6 t6 s4 v:30] IfExists=true\n"
         "  3. ColumnName=\"c\" DataType=6 Redefine=true Text=\"c\" NameToken=K5 t6 s4 c:c\n"
         "  4. ColumnName=\"d\" NewColumnName=\"e\" Redefine=true Text=\"d\" NameToken=K5 c:d NewNameToken=K5 c:e\n"
         "  5. ColumnName=\"f\" Drop=true Text=\"f\" NameToken=K5 c:f IfExists=true\n"
         "  6. ColumnName=\"g\" Drop=true Text=\"g\" NameToken=K5 c:g\n"
         "CreateIndexes:\n"
         "  1. Drop=true Line=1 Column=230 Fields=[]\n"
         "  2. Compression=1 Add=true Line=1 Column=247 Fields=[ColumnName=\"x\" Text=\"x\" Token=K5 c:x]\n"
         "  3. Drop=true Line=1 Column=286 Fields=[]\n"
         "  4. NoCase=true Redefine=true Line=1 Column=322 Fields=[ColumnName=\"b\" Text=\"b\" Token=K5 c:b]\n"
         "Text: \"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS x VARCHAR(10) AT 2 NOT NULL DEFAULT 'a', REDEFINE COLUMN IF EXISTS a b VARCHAR(30) AT 1 DESCRIPTION 'opis', REDEFINE c INTEGER, REDEFINE d e, DROP COLUMN IF EXISTS f, DROP g, DROP PRIMARY KEY, ADD PRIMARY KEY (x) COMPRESS DUPBYTE, DROP CONSTRAINT pk PRIMARY KEY, REDEFINE CONSTRAINT p NOCASE PRIMARY KEY (b) DESCRIPTION 'nova' USER MAJOR VERSION 2 NOBACKUP\"\n"},
        {"ALTER TABLE t REDEFINE a b VARCHAR(30)",
         "Kind: 6 ALTER TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" NewColumnName=\"b\" DataType=1 Size=30 Redefine=true Text=\"a\" NameToken=K5 c:a NewNameToken=K5 t1 s31 c:b [-, K6 t6 s4 v:30]\n"
         "Text: \"ALTER TABLE t REDEFINE a b VARCHAR(30)\"\n"},
        {"ALTER TABLE t REDEFINE a VARCHAR(30) NOT NULL",
         "Kind: 6 ALTER TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=1 Size=30 Required=true RequiredGiven=true Redefine=true Text=\"a\" NameToken=K5 t1 s31 c:a [-, K6 t6 s4 v:30]\n"
         "Text: \"ALTER TABLE t REDEFINE a VARCHAR(30) NOT NULL\"\n"},
        {"ALTER TABLE t REDEFINE a, DROP b INTEGER",
         "Kind: 6 ALTER TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" Redefine=true Text=\"a\" NameToken=K5 c:a\n"
         "  2. ColumnName=\"b\" DataType=6 Drop=true Text=\"b\" NameToken=K5 t6 s4 c:b\n"
         "Text: \"ALTER TABLE t REDEFINE a, DROP b INTEGER\"\n"},
        {"ALTER TABLE t ADD a INTEGER AT 0 TEXT INDEX (a)",
         "Kind: 6 ALTER TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateFields:\n"
         "  1. ColumnName=\"a\" DataType=6 Add=true Text=\"a\" NameToken=K5 t6 s4 c:a\n"
         "TextIndex: Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 c:a]\n"
         "Text: \"ALTER TABLE t ADD a INTEGER AT 0 TEXT INDEX (a)\"\n"},
        {"EMPTY TABLE IF EXISTS t",
         "Kind: 7 EMPTY TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IfExists: true\n"
         "Text: \"EMPTY TABLE IF EXISTS t\"\n"},
        {"OPTIMIZE TABLE IF EXISTS t ON [Opis 1] NOBACKUP",
         "Kind: 8 OPTIMIZE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IndexName: \"Opis 1\"\n"
         "NoBackup: true\n"
         "IfExists: true\n"
         "Text: \"OPTIMIZE TABLE IF EXISTS t ON [Opis 1] NOBACKUP\"\n"},
        {"OPTIMIZE TABLE t",
         "Kind: 8 OPTIMIZE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "Text: \"OPTIMIZE TABLE t\"\n"},
        {"EXPORT TABLE IF EXISTS t EXCLUSIVE TO \"c:\\izvoz\\t.txt\"",
         "Kind: 9 EXPORT TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "ImportExportExclusive: true\n"
         "FileName: \"c:\\izvoz\\t.txt\"\n"
         "IfExists: true\n"
         "Text: \"EXPORT TABLE IF EXISTS t EXCLUSIVE TO \"c:\\izvoz\\t.txt\"\"\n"},
        {"EXPORT TABLE t TO \"t.txt\" DELIMITER ';' WITH HEADERS COLUMNS (a, b) DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','",
         "Kind: 9 EXPORT TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "FileName: \"t.txt\"\n"
         "Delimiter: \";\"\n"
         "WithHeaders: true\n"
         "ColumnNames: \"a;b\"\n"
         "DateFormat: \"dd.mm.yyyy\"\n"
         "TimeFormat: \"hh:mm\"\n"
         "DecimalSeparator: \",\"\n"
         "Text: \"EXPORT TABLE t TO \"t.txt\" DELIMITER ';' WITH HEADERS COLUMNS (a, b) DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','\"\n"},
        {"IMPORT TABLE IF EXISTS db\\t FROM [t.txt] DELIMITER #9 COLUMNS (\"x\")",
         "Kind: 10 IMPORT TABLE\n"
         "RequestLive: true\n"
         "TableName: \"db\\t\"\n"
         "FileName: \"t.txt\"\n"
         "Delimiter: \"\t\"\n"
         "ColumnNames: \"x\"\n"
         "IfExists: true\n"
         "Text: \"IMPORT TABLE IF EXISTS db\\t FROM [t.txt] DELIMITER #9 COLUMNS (\"x\")\"\n"},
        {"VERIFY TABLE IF EXISTS t",
         "Kind: 11 VERIFY TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IfExists: true\n"
         "Text: \"VERIFY TABLE IF EXISTS t\"\n"},
        {"REPAIR TABLE IF EXISTS t FORCEINDEXREBUILD",
         "Kind: 12 REPAIR TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "ForceIndexRebuild: true\n"
         "IfExists: true\n"
         "Text: \"REPAIR TABLE IF EXISTS t FORCEINDEXREBUILD\"\n"},
        {"UPGRADE TABLE IF EXISTS t",
         "Kind: 13 UPGRADE TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IfExists: true\n"
         "Text: \"UPGRADE TABLE IF EXISTS t\"\n"},
        {"DROP TABLE IF EXISTS db\\t",
         "Kind: 14 DROP TABLE\n"
         "RequestLive: true\n"
         "TableName: \"db\\t\"\n"
         "IfExists: true\n"
         "Text: \"DROP TABLE IF EXISTS db\\t\"\n"},
        {"RENAME TABLE IF EXISTS t TO db\\u",
         "Kind: 15 RENAME TABLE\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "NewTableName: \"db\\u\"\n"
         "IfExists: true\n"
         "Text: \"RENAME TABLE IF EXISTS t TO db\\u\"\n"},
        {"CREATE INDEX i ON t (a)",
         "Kind: 16 CREATE INDEX\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateIndexes:\n"
         "  1. IndexName=\"i\" Line=1 Column=1 Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 c:a]\n"
         "Text: \"CREATE INDEX i ON t (a)\"\n"},
        {"CREATE UNIQUE INDEX IF NOT EXISTS [i j] ON t (a DESCENDING, b) COMPRESS NONE",
         "Kind: 16 CREATE INDEX\n"
         "CreateIndexUnique: true\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IfNotExists: true\n"
         "CreateIndexes:\n"
         "  1. IndexName=\"i j\" Unique=true Line=1 Column=1 Fields=[ColumnName=\"a\" Descending=true Text=\"a DESCENDING\" Token=K5 c:a; ColumnName=\"b\" Text=\"b\" Token=K5 c:b]\n"
         "Text: \"CREATE UNIQUE INDEX IF NOT EXISTS [i j] ON t (a DESCENDING, b) COMPRESS NONE\"\n"},
        {"CREATE NOCASE INDEX i ON t (a)",
         "Kind: 16 CREATE INDEX\n"
         "CreateIndexNoCase: true\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "CreateIndexes:\n"
         "  1. IndexName=\"i\" NoCase=true Line=1 Column=1 Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 c:a]\n"
         "Text: \"CREATE NOCASE INDEX i ON t (a)\"\n"},
        {"DROP INDEX IF EXISTS t.i",
         "Kind: 17 DROP INDEX\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "IndexName: \"i\"\n"
         "IfExists: true\n"
         "Text: \"DROP INDEX IF EXISTS t.i\"\n"},
        {"DROP INDEX t",
         "Kind: 17 DROP INDEX\n"
         "RequestLive: true\n"
         "TableName: \"t\"\n"
         "Text: \"DROP INDEX t\"\n"},
        {"START TRANSACTION",
         "Kind: 18 START TRANSACTION\n"
         "RequestLive: true\n"
         "Text: \"START TRANSACTION\"\n"},
        {"START TRANSACTION WITH a, db\\b",
         "Kind: 18 START TRANSACTION\n"
         "RequestLive: true\n"
         "TransactionTables: \"a;db\\b\"\n"
         "Text: \"START TRANSACTION WITH a, db\\b\"\n"},
        {"ROLLBACK WORK",
         "Kind: 19 ROLLBACK\n"
         "RequestLive: true\n"
         "Text: \"ROLLBACK WORK\"\n"},
        {"COMMIT WORK FLUSH",
         "Kind: 20 COMMIT\n"
         "RequestLive: true\n"
         "Flush: true\n"
         "Text: \"COMMIT WORK FLUSH\"\n"},
        {"COMMIT FLUSH;",
         "Kind: 20 COMMIT\n"
         "RequestLive: true\n"
         "Flush: true\n"
         "Text: \"COMMIT FLUSH;\"\n"},
    }),
    [](const ::testing::TestParamInfo<TDdlDumpCase>& Info) { return "Case" + std::to_string(Info.index); });


// Each kind with the keywords that name it in messages.
struct TDdlKindCase {
    // Must be complete by itself and also leave no room for one more word, since the test appends
    // " x". "ALTER TABLE t REDEFINE a" would not do here: the x would be taken as the column's new
    // name, and no error would follow.
    std::string Text;
    // Takes the StatementKind constants. The dumps print the same value as a number, for example 5
    // for CREATE TABLE.
    std::uint8_t Kind;
    // Written out and not derived with DdlContext, because these rows vary case and spacing.
    // Keywords appear in capitals however they were typed, so "alter table" gives "ALTER TABLE",
    // but the blanks between them are kept, so "DROP  TABLE" keeps both. Only two words count,
    // which is why CREATE UNIQUE INDEX is reported as "CREATE UNIQUE".
    std::string Context;
};

// Names a failing row by its SQL, which tells apart the rows that share the CreateIndex kind.
void PrintTo(const TDdlKindCase& Case, std::ostream* Out) { *Out << Case.Text; }

// The third parameter type, with a numeric kind and a literal context, needs its own fixture too.
class SqlDdlKindTable : public ::testing::TestWithParam<TDdlKindCase> {
protected:
    // Serves both parses of a row, the valid one and the one with the extra word.
    korvex::testing::InstalledEngine Engine_;
};

// The context can be seen only in an error message, so a valid statement cannot show it. The test
// therefore checks the kind on the text as given and then provokes an error at its very end, where
// the whole statement has already been accepted.
TEST_P(SqlDdlKindTable, HasItsKindAndContext) {
    const TDdlKindCase& Case = GetParam();
    // The unchanged text, which has to parse without error before its kind can be looked at.
    auto Parsed = ParseSql(Case.Text);
    // Ends the test on a parse error, before the statement is used below.
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    // The kind is held twice, on the statement and on its query, and the two have to agree.
    // Checking only one would let the other go stale unnoticed.
    EXPECT_EQ(Parsed.Statement->StatementKind, Case.Kind);
    EXPECT_EQ(Parsed.Statement->Query().StatementKind, Case.Kind);
    // The query keeps the source exactly as typed. The row in lower case and the one with two
    // blanks would fail if the stored text were normalised.
    EXPECT_EQ(Parsed.Statement->Query().Text, Case.Text);

    // A lone x cannot continue any of the rows, so the parser should have finished the statement
    // and then complain about the end.
    auto Extra = ParseSql(Case.Text + " x");
    // Stops here if the longer text was accepted, since the next two lines read through Error and
    // need it to hold a value.
    ASSERT_TRUE(Extra.Error.has_value());
    // The x is reported as found, and the message ends with the context, so this one comparison
    // covers both the wording and the keywords.
    EXPECT_EQ(Extra.Error->ErrorMessage, "Expected end of statement but instead found x in " + Case.Context);
    // The text, one blank and then the x, counted from 1: "COMMIT" has 6 characters, the blank is
    // column 7 and the x is column 8.
    EXPECT_EQ(Extra.Error->ErrorColumn, static_cast<std::int32_t>(Case.Text.size() + 2));
}

// Covers the sixteen kinds from CREATE TABLE to COMMIT. CREATE INDEX has three rows because UNIQUE
// or NOCASE as the second word changes the context but not the kind. A new kind needs a row here,
// and its text has to meet the rule for Text above.
INSTANTIATE_TEST_SUITE_P(
    Sql, SqlDdlKindTable,
    ::testing::ValuesIn(std::vector<TDdlKindCase>{
        {"CREATE TABLE t (a INTEGER)", StatementKind::CreateTable, "CREATE TABLE SQL statement"},
        {"alter table t add a integer", StatementKind::AlterTable, "ALTER TABLE SQL statement"},
        {"EMPTY TABLE t", StatementKind::EmptyTable, "EMPTY TABLE SQL statement"},
        {"OPTIMIZE TABLE t", StatementKind::OptimizeTable, "OPTIMIZE TABLE SQL statement"},
        {"EXPORT TABLE t TO f", StatementKind::ExportTable, "EXPORT TABLE SQL statement"},
        {"IMPORT TABLE t FROM f", StatementKind::ImportTable, "IMPORT TABLE SQL statement"},
        {"VERIFY TABLE t", StatementKind::VerifyTable, "VERIFY TABLE SQL statement"},
        {"REPAIR TABLE t", StatementKind::RepairTable, "REPAIR TABLE SQL statement"},
        {"UPGRADE TABLE t", StatementKind::UpgradeTable, "UPGRADE TABLE SQL statement"},
        {"DROP  TABLE t", StatementKind::DropTable, "DROP  TABLE SQL statement"},
        {"RENAME TABLE t TO u", StatementKind::RenameTable, "RENAME TABLE SQL statement"},
        {"CREATE INDEX i ON t (a)", StatementKind::CreateIndex, "CREATE INDEX SQL statement"},
        {"CREATE UNIQUE INDEX i ON t (a)", StatementKind::CreateIndex, "CREATE UNIQUE SQL statement"},
        {"Create NoCase Index i ON t (a)", StatementKind::CreateIndex, "CREATE NOCASE SQL statement"},
        {"DROP INDEX t", StatementKind::DropIndex, "DROP INDEX SQL statement"},
        {"START TRANSACTION", StatementKind::StartTransaction, "START TRANSACTION SQL statement"},
        {"ROLLBACK", StatementKind::Rollback, "ROLLBACK SQL statement"},
        {"COMMIT", StatementKind::Commit, "COMMIT SQL statement"},
    }),
    [](const ::testing::TestParamInfo<TDdlKindCase>& Info) { return "Case" + std::to_string(Info.index); });

// The index part of a dump: from its "CreateIndexes:" line to the next
// line that is not an item.
std::string DdlIndexLines(const std::string& Dump) {
    // The newline is part of the search text, so a match is the complete end of a line and the
    // search for '\n' below is certain to succeed.
    const std::size_t Start = Dump.find("CreateIndexes:\n");
    // A dump without indexes gives an empty string. Compared with a non-empty expectation, that is
    // reported as an ordinary mismatch.
    if (Start == std::string::npos) return {};
    // Starts at the first character after the heading line. The loop then goes line by line as
    // long as a line begins with two blanks, which is how the dump indents its items, and stops at
    // the first unindented one, such as "TextIndex:" or "Text:". It relies on each line ending in
    // a newline, as the dumps above do.
    std::size_t End = Dump.find('\n', Start) + 1;
    while (End < Dump.size() && Dump.compare(End, 2, "  ") == 0) End = Dump.find('\n', End) + 1;
    // Start is the heading and End the first character not wanted, so the heading and the newline
    // of the last item are both included.
    return Dump.substr(Start, End - Start);
}

// Whole dumps cannot be compared here: each ends with the statement's own text, and the two texts
// differ in the order of their keywords. Only the index part is meant to be equal.
TEST(SqlDdlCreateIndex, UniqueAndNoCaseInEitherOrderGiveTheSameIndex) {
    // Plain tests have no fixture, so the engine is a local. It is declared first and therefore
    // destroyed last, after the parse results.
    korvex::testing::InstalledEngine Engine;
    // Uses a descending column and a compression clause as well, so the comparison covers more
    // than the two flags.
    auto First = ParseSql("CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b) COMPRESS DUPBYTE");
    auto Second = ParseSql("CREATE NOCASE UNIQUE INDEX i ON t (a DESC, b) COMPRESS DUPBYTE");
    // Both parses are checked before either statement is used, and each failure prints its own
    // parser message.
    ASSERT_FALSE(First.Error.has_value()) << First.Error->what();
    ASSERT_FALSE(Second.Error.has_value()) << Second.Error->what();
    // DUPBYTE is stored as 1, as TRAILBYTE is 2 and FULL is 3 in the dumps above. The index is
    // placed at column 1, where CREATE stands, so swapping the two keywords does not move it.
    const std::string Expected =
        "CreateIndexes:\n"
        "  1. IndexName=\"i\" Unique=true NoCase=true Compression=1 Line=1 Column=1 Fields=[ColumnName=\"a\" "
        "Descending=true Text=\"a DESC\" Token=K5 c:a; ColumnName=\"b\" Text=\"b\" Token=K5 c:b]\n";
    // Each result is compared with the literal and not with the other one. Two dumps that were
    // wrong in the same way, or that both lacked the index part, would otherwise pass as equal.
    EXPECT_EQ(DdlIndexLines(DumpDataQuery(First.Statement->Query())), Expected);
    EXPECT_EQ(DdlIndexLines(DumpDataQuery(Second.Statement->Query())), Expected);
}

// The accepting side of the length limit: the error table refuses column names of 256 characters,
// and this test makes sure that 255 are neither refused nor cut.
TEST(SqlDdlColumnNames, AShortStringLongNameIsKeptWhole) {
    korvex::testing::InstalledEngine Engine;
    // The longest name that is accepted, one character below LongText.
    const std::string Name(255, 'n');
    // The name is written once in brackets and once bare, and the two places are read by different
    // parts of the grammar, the column list and the key's field list. Brackets must not count
    // towards the length: with them the first form is 257 characters long.
    auto Parsed = ParseSql("CREATE TABLE t ([" + Name + "] INTEGER, PRIMARY KEY (" + Name + "))");
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    // Only a shorter way to reach the query. Parsed stays in scope to the end of the test, so the
    // reference remains usable.
    const TDataQuery& Query = Parsed.Statement->Query();
    // An ASSERT, because reading element 0 of an empty list would be undefined behaviour.
    ASSERT_EQ(Query.CreateFields.size(), 1u);
    // Comparing with the full 255 characters reveals a cut of even one character, which a check of
    // the beginning would miss.
    EXPECT_EQ(Query.CreateFields[0]->ColumnName, Name);
    // The PRIMARY KEY clause has to give exactly one index, and element 0 is read right after
    // this.
    ASSERT_EQ(Query.CreateIndexes.size(), 1u);
    // The key has its own copy of the name to get right, and a cut here would make the key refer
    // to a column that does not exist.
    EXPECT_EQ(Query.CreateIndexes[0]->Fields[0]->ColumnName, Name);
}

}  // namespace
}  // namespace rezezo::sql
