/*
 * Runs scalar expressions through the parser, the verifier and the evaluator, and compares the
 * printed outcome with expected text. The fixture's Result does the whole round for one expression
 * and turns conversion and float exceptions into text, so a failure can be expected just like a
 * value. The first test stores column values in the fixture's Record and then walks a table; the
 * second replaces the local clock and puts it back; the third checks properties of unpredictable
 * values, evaluating one verified tree many times. Columns have to be stored before the expression
 * that reads them is evaluated.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/expr/testing/value_bytes.h"

namespace rezezo {
namespace exp_scalar_functions_test {
namespace {

using korvex::testing::ShowValue;
using korvex::testing::TFakeColumnSource;

// Result evaluates under this locale because two rows expect case mapping outside ASCII: byte \xE8
// pairs with \xC8, \x9A with \x8A and \x9E with \x8E.
constexpr std::uint32_t SlovenianLocale = 1060;

// GoogleTest builds a new fixture for each test, so the columns that one test puts into Record are
// not seen by the next.
class ScalarFunctionTest : public ::testing::Test {
protected:
    ScalarFunctionTest() {
        // Runs after the members are constructed, so Parser and Verifier already exist here; the
        // functions are in place before a test body can call Result.
        korvex::testing::StartEngineWithFunctions(Installed.engine(), korvex::testing::TestFunctions());
        Record = Source.EmptyRecord();
    }

    // The value, or "error:" and the message of a conversion or float error
    // (an engine error, which no case expects, shows as one).
    std::string Result(std::string_view Text) {
        // Declared outside the try block because ShowValue reads the evaluated tree after it.
        TExpTreePtr Tree;
        try {
            Tree = korvex::testing::VerifyExpressionText(Parser, Verifier, Source, Text, false);
            korvex::testing::EvaluateOverSource(*Tree, Source, Record, SlovenianLocale);
        } catch (const EREZEZOEngineError& Error) {
            // The longer prefix keeps an engine error from ever equaling an expected text that
            // starts with "error:".
            return std::string("engine error:") + Error.what();
        } catch (const EConversionError& Error) {
            return std::string("error:") + Error.what();
        } catch (const EFloatingPointError& Error) {
            return std::string("error:") + Error.what();
        }
        return ShowValue(*Tree);
    }

    // Declared first, so it is constructed before the parser, verifier and source and destroyed
    // after them.
    korvex::testing::InstalledEngine Installed;
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    TFakeColumnSource Source;
    std::vector<std::uint8_t> Record;
};

// Both views point at string literals or the constants below, which live for the whole program, so
// the table owns no text.
struct TFunctionCase {
    std::string_view Text;
    std::string_view Expected;
};

// Includes the prefix that Result adds, since a row is compared as a whole string.
constexpr std::string_view InvalidOperation = "error:Invalid floating point operation";
constexpr std::string_view Overflow = "error:Floating point overflow";

TEST_F(ScalarFunctionTest, FunctionTable) {
    using korvex::testing::I16;
    using korvex::testing::I32;
    using korvex::testing::F64;
    // The null operand for the text rows: UPPER gives NULL, but LENGTH and POS give 0 and CONCAT
    // keeps the other operand.
    Source.PutNull(Record, "Name");
    Source.Put(Record, "Qty", I32(7));
    // The lowest 16-bit value has no positive counterpart in 16 bits; the ABS row expects it back
    // unchanged.
    Source.Put(Record, "SmallCol", I16(-32768));
    // The rows show four implied decimals: -12500 is -1.25, so ROUND to one place gives -13000
    // (-1.3) and TRUNC gives -12000 (-1.2). The 2 after the slash stays as it was.
    Source.Put(Record, "BCDCol", korvex::testing::Bcd(-12500, 2));
    // Day number 0 is refused as a date, which the two DateCol rows expect as a conversion error,
    // even when only the hour is asked for.
    Source.Put(Record, "DateCol", I32(0));
    // The last day of a leap year is day 366, yet it is a Tuesday that belongs to ISO week 1 of
    // the next year.
    Source.Put(Record, "OrderDate", I32(*TryEncodeDayNumber(2024, 12, 31)));
    Source.Put(Record, "TimeCol", I32(3'723'004));  // 01:02:03.004
    // 13 h is 46,800,000 ms, 45 min 2,700,000 and 30.250 s 30,250, together 49,530,250. The date
    // is a Thursday, hence DAYOFWEEK 4 with Monday as 1, and day 31 + 29 = 60.
    const double Stamp = double(*TryEncodeDayNumber(2024, 2, 29)) * MSecsPerDay + 49'530'250;  // 13:45:30.250
    Source.Put(Record, "TimestampCol", F64(Stamp));
    // 400 days split into 1 year of 365 days and 35 days, so the YEARS and DAYS rows expect 1 and
    // 35; the rest, 18,367,008 ms, gives 5, 6, 7 and 8.
    Source.Put(Record, "FloatCol", F64(34'578'367'008.0));  // 400 days 05:06:07.008

    // Rows worth knowing before a change: a text function whose result would be empty expects
    // NULL. Matches do not overlap, so 'ana' occurs once in 'banana'. ROUND takes ties away from
    // zero, 2.5 to 3 and -2.5 to -3. CEILING keeps the low 32 bits as a signed number: 3000000001
    // - 4294967296 = -1294967295, while 1e30 is an error. Some domain errors give NULL, as in
    // LOG(0), others a float error, as in SQRT(-1).
    const TFunctionCase Cases[] = {
        // Texts.
        {"UPPER('abc')", "'ABC'"},
        {"UCASE('aBc')", "'ABC'"},
        {"LOWER('ABC')", "'abc'"},
        {"LCASE('AbC')", "'abc'"},
        {"UPPER('\xE8\x9A\x9E')", "'\xC8\x8A\x8E'"},  // čšž
        {"LOWER('\xC8\x8A\x8E')", "'\xE8\x9A\x9E'"},
        {"UPPER(Name)", "NULL"},
        {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
        {"SUBSTRING('abcdef', 3, 2)", "'cd'"},
        {"SUBSTRING('abcdef' FROM 3)", "'cdef'"},
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
        {"SUBSTRING('abcdef' FROM 10)", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR 0)", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR -3)", "NULL"},
        {"REPLACE('a' WITH 'xy' IN 'banana')", "'bxynxynxy'"},
        {"REPLACE('ana' WITH 'X' IN 'banana')", "'bXna'"},
        {"REPLACE('' WITH 'x' IN 'abc')", "'abc'"},
        {"REPLACE('a' WITH 'a' IN 'abc')", "'abc'"},
        {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
        {"POS('an' IN 'banana')", "2"},
        {"POSITION('an' IN 'banana')", "2"},
        {"POS('x' IN 'banana')", "0"},
        {"POS('' IN 'banana')", "0"},
        {"POS('x' IN Name)", "0"},
        {"OCCURS('ana' IN 'banana')", "1"},
        {"OCCURS('a' IN 'banana')", "3"},
        {"OCCURS('' IN 'banana')", "0"},
        {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
        {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
        {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'"},
        {"TRIM(LEADING '' FROM 'abc')", "'abc'"},
        {"LTRIM('  a ')", "'a '"},
        {"RTRIM(' a  ')", "' a'"},
        {"ALLTRIM('   ')", "NULL"},
        {"ALLTRIM(' a ')", "'a'"},
        {"LENGTH('abc')", "3"},
        {"LENGTH(Name)", "0"},
        {"LENGTH(NULL)", "0"},
        {"LEFT('abc' FOR 5)", "'abc'"},
        {"LEFT('abc', 2)", "'ab'"},
        {"LEFT('abc' FOR -1)", "NULL"},
        {"RIGHT('abc' FOR 5)", "'abc'"},
        {"RIGHT('abc' FOR 2)", "'bc'"},
        {"RIGHT('abc' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR 3)", "'ababab'"},
        {"REPEAT('ab' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR -2)", "NULL"},
        {"CONCAT('ab' WITH 'cd')", "'abcd'"},
        {"CONCAT('ab', Name)", "'ab'"},
        // Dates and times.
        {"EXTRACT(YEAR FROM TimestampCol)", "2024"},
        {"EXTRACT(MONTH FROM TimestampCol)", "2"},
        {"EXTRACT(DAY FROM TimestampCol)", "29"},
        {"EXTRACT(HOUR FROM TimestampCol)", "13"},
        {"EXTRACT(MINUTE FROM TimestampCol)", "45"},
        {"EXTRACT(SECOND FROM TimestampCol)", "30"},
        {"EXTRACT(MSECOND FROM TimestampCol)", "250"},
        {"EXTRACT(WEEK, TimestampCol)", "9"},
        {"EXTRACT(DAYOFWEEK FROM TimestampCol)", "4"},
        {"EXTRACT(DAYOFYEAR FROM TimestampCol)", "60"},
        {"EXTRACT(DAYOFYEAR FROM OrderDate)", "366"},
        {"EXTRACT(WEEK FROM OrderDate)", "1"},
        {"EXTRACT(WEEK FROM '2021-01-03')", "53"},
        {"EXTRACT(DAYOFWEEK FROM '2024-01-07')", "7"},
        {"EXTRACT(HOUR FROM OrderDate)", "0"},
        {"EXTRACT(YEAR FROM TimeCol)", "0"},
        {"EXTRACT(WEEK FROM TimeCol)", "0"},
        {"EXTRACT(HOUR FROM TimeCol)", "1"},
        {"EXTRACT(MINUTE FROM TimeCol)", "2"},
        {"EXTRACT(SECOND FROM TimeCol)", "3"},
        {"EXTRACT(MSECOND FROM TimeCol)", "4"},
        {"EXTRACT(YEAR FROM DateCol)", "error:'0' is not a valid date"},
        {"EXTRACT(HOUR FROM DateCol)", "error:'0' is not a valid date"},
        {"YEARSFROMMSECS(FloatCol)", "1"},
        {"DAYSFROMMSECS(FloatCol)", "35"},
        {"HOURSFROMMSECS(FloatCol)", "5"},
        {"MINSFROMMSECS(FloatCol)", "6"},
        {"SECSFROMMSECS(FloatCol)", "7"},
        {"MSECSFROMMSECS(FloatCol)", "8"},
        {"YEARSFROMMSECS(1e30)", InvalidOperation},
        // Numbers.
        {"ABS(-5)", "5"},
        {"ABS(-2.5)", "2.5"},
        {"ABS(SmallCol)", "-32768"},
        {"ABS(BCDCol)", "bcd:12500/2"},
        {"ROUND(2.5)", "3"},
        {"ROUND(-2.5)", "-3"},
        {"ROUND(1.2345 TO 2)", "1.23"},
        {"ROUND(1.2345, 3)", "1.234"},  // 1.2345 is held just below the tie
        {"ROUND(2.5 TO (-256))", "3"},
        {"ROUND(Qty)", "7"},
        {"ROUND(BCDCol TO 1)", "bcd:-13000/2"},
        {"TRUNC(-1.99)", "-1"},
        {"TRUNCATE(1.999 TO 2)", "1.99"},
        {"TRUNC(BCDCol TO 1)", "bcd:-12000/2"},
        {"MOD(7, 3)", "1"},
        {"MOD(-7, 3)", "-1"},
        {"MOD(7, 0)", "NULL"},
        {"ACOS(1)", "0"},
        {"ACOS(2)", "NULL"},
        {"ASIN(-2)", "NULL"},
        {"ASIN(1)", "1.5707963267948966"},
        {"ATAN(1)", "0.7853981633974483"},
        {"ATAN2(1, 1)", "0.7853981633974483"},
        {"ATAN2(1, -1)", "2.356194490192345"},
        {"CEILING(-2.5)", "-2"},
        {"CEIL(2.1)", "3"},
        {"CEILING(3000000000.5)", "-1294967295"},
        {"CEILING(1e30)", InvalidOperation},
        {"FLOOR(-2.5)", "-3"},
        {"FLOOR(Qty)", "7"},
        {"COS(0)", "1"},
        {"SIN(0)", "0"},
        {"TAN(0)", "0"},
        {"COT(0)", "NULL"},
        {"COT(1)", "0.6420926159343308"},  // extended precision: nearer cot(1) than double's
        {"DEGREES(PI)", "180"},
        {"DEGREES(1e308)", Overflow},
        {"RADIANS(180)", "3.141592653589793"},
        {"EXP(0)", "1"},
        {"EXP(1000)", "NULL"},
        {"LOG(1)", "0"},
        {"LOG(0)", "NULL"},
        {"LOG(-1)", "NULL"},
        {"LOG10(100)", "2"},
        {"LOG10(0)", "NULL"},
        {"PI", "3.141592653589793"},
        {"PI()", "3.141592653589793"},
        {"POWER(2 TO 10)", "1024"},
        {"POWER(2, 0.5)", "1.4142135623730951"},
        {"POWER(-8, 0.5)", InvalidOperation},
        {"POWER(0, -1)", Overflow},
        {"SIGN(-0.5)", "-1"},
        {"SIGN(0)", "0"},
        {"SIGN(Qty)", "1"},
        {"SQRT(16)", "4"},
        {"SQRT(-1)", InvalidOperation},
        {"RAND(0)", "0"},
        {"RAND(-4)", "0"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the expression is printed
    // because the line number is the same for every row.
    for (const TFunctionCase& Case : Cases) EXPECT_EQ(Result(Case.Text), Case.Expected) << Case.Text;
}

// The clock stands one millisecond before midnight on a leap day, so rounding the time upward
// would carry into the next day and show in the results.
TEST_F(ScalarFunctionTest, CurrentValuesReadTheClockOnce) {
    // 2024-02-29 23:59:59.999
    const TDateTime Now = *TryEncodeDate(2024, 2, 29) + *TryEncodeTime(23, 59, 59, 999);
    // The lambda holds its own copy of Now, and the clock it replaces is kept for the restore
    // below.
    const TLocalClock Previous = SetLocalClock([Now] { return Now; });
    // Restoring in a destructor also covers leaving the test by an exception; otherwise later
    // tests in the process would keep the fixed time.
    struct TRestore {
        TLocalClock Clock;
        ~TRestore() { SetLocalClock(Clock); }
    } Restore{Previous};
    // Held in 64 bits because it is multiplied by the milliseconds of a day, and 25 days of them
    // already exceed a signed 32-bit integer.
    const std::int64_t Day = *TryEncodeDayNumber(2024, 2, 29);
    EXPECT_EQ(Result("CURRENT_DATE"), "2024-02-29");
    EXPECT_EQ(Result("CURRENT_TIME"), "time:86399999");
    EXPECT_EQ(Result("CURRENT_TIMESTAMP"), "ts:" + std::to_string(Day * MSecsPerDay + 86'399'999));
}

TEST_F(ScalarFunctionTest, GuidsAndRandomNumbers) {
    const std::string First = Result("CURRENT_GUID"), Second = Result("CURRENT_GUID");
    EXPECT_NE(First, Second);
    for (const std::string& Guid : {First, Second}) {
        // 36 characters of GUID, two braces and two quotes make 40. ASSERT ends the test on a
        // wrong size, as substr(38) would throw on a text shorter than 38.
        ASSERT_EQ(Guid.size(), 40u) << Guid;  // quoted
        EXPECT_EQ(Guid.substr(0, 2), "'{");
        EXPECT_EQ(Guid.substr(38), "}'");
    }
    // Verified once and evaluated in the loop, so the test also fails if the first draw were kept
    // in the tree.
    TExpTreePtr Tree = korvex::testing::VerifyExpressionText(Parser, Verifier, Source, "RAND(10)", false);
    std::set<double> Seen;
    for (int Draw = 0; Draw < 10'000; ++Draw) {
        korvex::testing::EvaluateOverSource(*Tree, Source, Record);
        const double Value = ReadFloatValue(*Tree);
        ASSERT_TRUE(Value >= 0 && Value <= 9 && Value == std::floor(Value)) << Value;
        Seen.insert(Value);
    }
    // With ten equally likely values, the chance that 10,000 draws miss one of them is about ten
    // times 0.9 to the power 10,000, too small to matter.
    EXPECT_EQ(Seen.size(), 10u);
    // Without an argument the range is a fraction from 0 up to but not including 1, not whole
    // numbers.
    TExpTreePtr Unit = korvex::testing::VerifyExpressionText(Parser, Verifier, Source, "RAND", false);
    for (int Draw = 0; Draw < 1000; ++Draw) {
        korvex::testing::EvaluateOverSource(*Unit, Source, Record);
        const double Value = ReadFloatValue(*Unit);
        ASSERT_TRUE(Value >= 0 && Value < 1) << Value;
    }
}

}  // namespace
}  // namespace exp_scalar_functions_test
}  // namespace rezezo
