/*
 * Drives the parsers and writers with tables of inputs and exact expected results: values to text
 * first, then text to integers, floats and currency. The functions that take a separator argument
 * are tested with it directly, so those cases depend on no process state. The forms that use the
 * process's separator run inside a scope that sets it, except where the outcome is the same with
 * any separator. The last test fixes the exact wording of the raised errors.
 */
#include "engine/core/values/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/conversion_testsupport.h"

namespace rezezo {
namespace {

TEST(NumberText, GeneralFloatText) {
    const struct {
        double Value;
        const char* Text;
    } Cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1.5, "1.5"},
        {-1.5, "-1.5"},
        {100, "100"},
        {12345.678, "12345.678"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345, "123456789012345"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"},
        {1234567890123456789.0, "1.23456789012346E18"},
        {1e-5, "0.00001"},
        {-1.25e-5, "-0.0000125"},
        {1.5e-7, "1.5E-7"},
        {9.99999999999999999e-6, "0.00001"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {std::nan(""), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FloatToText(C.Value, '.'), C.Text) << C.Text;
    // The given separator goes into the mantissa of exponent notation too, not only into fixed
    // notation.
    EXPECT_EQ(FloatToText(-1.5e-7, ','), "-1,5E-7");
}

// A TCurrency counts ten-thousandths, so 15000 is 1.5 and 1 is the smallest step, 0.0001.
TEST(NumberText, CurrencyText) {
    EXPECT_EQ(CurrencyToText(15000, '.'), "1.5");
    EXPECT_EQ(CurrencyToText(1, '.'), "0.0001");
    EXPECT_EQ(CurrencyToText(-5000, ','), "-0,5");
    EXPECT_EQ(CurrencyToText(1500000, '.'), "150");
    EXPECT_EQ(CurrencyToText(0, '.'), "0");
    // The lowest value has no positive counterpart in 64 bits, so a writer that negates it as a
    // signed number to get its digits would overflow.
    EXPECT_EQ(CurrencyToText(std::numeric_limits<TCurrency>::min(), '.'), "-922337203685477.5808");
    // This count is odd and above 2^53, so no double holds it; a writer going through floating
    // point would get the last digit wrong.
    EXPECT_EQ(CurrencyToText(12345678901234567, '.'), "1234567890123.4567");
}

TEST(NumberText, IntegerSyntax) {
    const struct {
        const char* Text;
        // The 32-bit expectation is held in 64 bits as well, so that both columns have one type
        // and an empty optional means refused in either.
        std::optional<std::int64_t> Int32, Int64;
    } Cases[] = {
        {"12", 12, 12},
        {"  12", 12, 12},
        {"+12", 12, 12},
        {"-12", -12, -12},
        {"$FF", 255, 255},
        {"xff", 255, 255},
        {"0x1F", 31, 31},
        {"-$10", -16, -16},
        {"007", 7, 7},
        {"12 ", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" ", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"$", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"$G", std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483648LL, -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"$7FFFFFFF", 2147483647, 2147483647},
        {"$FFFFFFFF", std::nullopt, 4294967295LL},
        {"9223372036854775807", std::nullopt, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"$10000000000000000", std::nullopt, std::nullopt},
    };
    // Both parsers read the same text, which shows where only the range differs: 2147483648 is
    // refused as 32-bit and read as 64-bit. Hexadecimal digits give a magnitude, not a bit
    // pattern, so "$FFFFFFFF" is 4294967295 and does not wrap to -1 in 32 bits.
    for (const auto& C : Cases) {
        const auto Int32 = TryParseInt32(C.Text);
        // Widening keeps an empty result empty, so a refusal compares equal only to an expected
        // refusal.
        EXPECT_EQ(Int32 ? std::optional<std::int64_t>(*Int32) : std::nullopt, C.Int32) << '"' << C.Text << '"';
        EXPECT_EQ(TryParseInt64(C.Text), C.Int64) << '"' << C.Text << '"';
    }
    EXPECT_EQ(IsValidWordStr("0"), true);
    // The value decides, not the sign character: minus zero is within 0 .. 65535.
    EXPECT_EQ(IsValidWordStr("-0"), true);
    EXPECT_EQ(IsValidSmallIntStr("32767"), true);
    EXPECT_EQ(IsValidSmallIntStr("32768"), false);
    EXPECT_EQ(IsValidSmallIntStr("-32769"), false);
}

// The two ends of the range differ: "1e-400" reads as zero, while "1e400" is refused.
// 1.7976931348623157e308 is the largest finite double and must still be read. Values are compared
// exactly, so a result off by one bit fails.
TEST(NumberText, FloatSyntax) {
    const struct {
        const char* Text;
        std::optional<double> Value;
    } Cases[] = {
        {"1.5", 1.5},
        {"  -1.5", -1.5},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1e5", 1e5},
        {"1E+5", 1e5},
        {"2.5e-3", 2.5e-3},
        {"1e-400", 0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.5 ", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.5.2", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1.8e308", std::nullopt},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TryParseFloat(C.Text, '.'), C.Value) << '"' << C.Text << '"';
    // Underflow keeps the sign. Negative zero equals zero in a comparison, so the table could not
    // show this and signbit is needed.
    const auto NegativeTiny = TryParseFloat("-1e-400", '.');
    ASSERT_TRUE(NegativeTiny);
    EXPECT_TRUE(*NegativeTiny == 0 && std::signbit(*NegativeTiny));
    EXPECT_EQ(TryParseFloat("1,5", ','), 1.5);
    // The limits apply to the value, not to the number of digits: 301 digits make 1e300 and are
    // read, 401 digits make 1e400 and are refused.
    EXPECT_EQ(TryParseFloat("1" + std::string(300, '0'), '.'), 1e300);
    EXPECT_EQ(TryParseFloat("1" + std::string(400, '0'), '.'), std::nullopt);
    EXPECT_EQ(TryParseFloat("0." + std::string(400, '0') + "1", '.'), 0.0);
}

// Ties go to the even count: 1.23455 lies midway between 12345 and 12346 and gives 12346, while
// 1.23445 gives 12344. A nonzero digit further on breaks the tie, so 1.234450001 gives 12345; a
// parser that looks at the fifth decimal alone would miss it. The range is judged after rounding:
// 922337203685477.58075 is a tie whose even neighbour is one above the maximum, so it is refused.
TEST(NumberText, CurrencySyntaxKeepsFourPlacesHalfToEven) {
    const struct {
        const char* Text;
        std::optional<TCurrency> Value;
    } Cases[] = {
        {"1.5", 15000},
        {" -0.0001", -1},
        {"1.23456", 12346},
        {"1.23455", 12346},
        {"1.23445", 12344},
        {"1.234450001", 12345},
        {"-1.23445", -12344},
        {"0.00005", 0},
        {"0.00015", 2},
        {"150.", 1500000},
        {"922337203685477.5807", std::numeric_limits<TCurrency>::max()},
        {"-922337203685477.5808", std::numeric_limits<TCurrency>::min()},
        {"922337203685477.58075", std::nullopt},
        {"922337203685477.5808", std::nullopt},
        {"1e5", std::nullopt},
        {"1.5 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TryParseCurrency(C.Text, '.'), C.Value) << '"' << C.Text << '"';
    // Far more digits than 64 bits can hold must end in a refusal, not in a wrapped value.
    EXPECT_EQ(TryParseCurrency(std::string(255, '9'), '.'), std::nullopt);
}

TEST(NumberText, SeparatorsGoThroughTheProcessSettings) {
    korvex::testing::ScopedFormatSettings Scope(0);
    Scope.SetDecimalSeparator(',');
    EXPECT_EQ(StrToFloat("1,5"), 1.5);
    // With a comma set, the point is no fallback separator.
    EXPECT_THROW(StrToFloat("1.5"), EConversionError);
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    EXPECT_EQ(CurrencyToStr(15000), "1,5");
    // The semicolon is first turned into the process's comma, so "1;5" is read as "1,5".
    EXPECT_EQ(ParseFloatWithSeparator("1;5", ';'), 1.5);
    EXPECT_EQ(ParseCurrencyWithSeparator("2;25", ';'), 22500);
    EXPECT_EQ(FormatFloatWithSeparator(';', -2.5), "-2;5");
    // The other direction: the process's text is "2,25", and its comma is then replaced by the
    // point.
    EXPECT_EQ(FormatCurrencyWithSeparator('.', 22500), "2.25");
}

TEST(NumberText, RaisingParsersNameTheText) {
    try {
        StrToFloat("1e400");
        // FAIL records the failure and returns from the test, so a parser that does not raise
        // cannot pass unnoticed.
        FAIL();
    } catch (const EConversionError& E) {
        EXPECT_STREQ(E.what(), "'1e400' is not a valid floating point value");
    }
    try {
        StrToInt64("9223372036854775808");
        FAIL();
    } catch (const EConversionError& E) {
        EXPECT_STREQ(E.what(), "'9223372036854775808' is not a valid integer value");
    }
    // A "%s" in the text is never read as a format.
    try {
        StrToInt("%s%s");
        FAIL();
    } catch (const EConversionError& E) {
        EXPECT_STREQ(E.what(), "'%s%s' is not a valid integer value");
    }
    // Blank, sign and hexadecimal prefix combine in this order; 7F is 127, negated after reading.
    EXPECT_EQ(StrToInt(" -$7F"), -127);
}

}  // namespace
}  // namespace rezezo
