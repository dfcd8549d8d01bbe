/*
 * Checks the number library together with the BCD conversions, the integer text validators and the
 * engine's error code for conversion failures. Most expectations sit in one table of call, result
 * and wanted value; the other tests cover stored bytes, range errors, limits and integer extremes.
 * Each test builds its own values, so the order in which they run does not matter.
 */
#include "engine/core/values/number_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/data_engine.h"
#include "engine/core/values/number_text.h"

namespace rezezo {
namespace {

// The cast truncates, so half a unit is added away from zero first. Without it, a literal whose
// product lands just under a whole number would lose one ten-thousandth.
constexpr TCurrency Curr(long double Value) { return TCurrency(Value * 10000.0L + (Value < 0 ? -0.5L : 0.5L)); }

// Both sides are widened to long double so that bools, integers, currency counts and doubles fit
// one table. Extended precision holds every 64-bit integer exactly. A wanted RoundFloat or
// TruncFloat result must be a double literal such as 0.3, because 0.3L differs from the double
// that is returned.
struct NumberCase {
    template <typename G, typename W>
    NumberCase(const char* Call, G Got, W Want) : Call(Call), Got((long double)Got), Want((long double)Want) {}
    const char* Call;
    long double Got;
    long double Want;
};

// Every documented result of the number library, in one table. Exact ties
// at two or more decimals fall below the half, because 0.1^D in extended
// precision lies slightly above its true value.
TEST(NumberLibrary, DocumentedResults) {
    TBcd Bcd;
    // Converted ahead of the table because the result arrives through the second argument and is
    // read in several rows. The tie 1.2250 is expected to end at 1.22, whereas RoundCurrency would
    // give 1.23.
    const bool Bcd122 = CurrencyToBCD(2, Bcd, Curr(1.2250L));
    const TCurrency Bcd122Value = BCDToCurrency(Bcd);
    const int Bcd122Places = Bcd.SignSpecialPlaces;
    const int Bcd122Precision = Bcd.Precision;
    TBcd Negative;
    CurrencyToBCD(1, Negative, Curr(-0.5L));
    TBcd Empty;
    Empty.Fraction[15] = 0x99;  // digits beyond Precision 0 are not read

    // RoundFloat receives the nearest double, not the decimal as written: 1.005 and 2.675 lie just
    // below their ties and go down. The currency 1.005 is exactly 10050 and goes up to 1.01. The
    // ScaledInt64ToCurrency rows fit a number whose last digit counts the decimals: 1502 is 150
    // with two places, so 1.5.
    const NumberCase Cases[] = {
        {"RoundFloat(0, 2.5)", RoundFloat(0, 2.5), 3},
        {"RoundFloat(0, -2.5)", RoundFloat(0, -2.5), -3},
        {"RoundFloat(1, 0.25)", RoundFloat(1, 0.25), 0.3},
        {"RoundFloat(1, -0.25)", RoundFloat(1, -0.25), -0.3},
        {"RoundFloat(25, 1.23)", RoundFloat(25, 1.23), RoundFloat(20, 1.23)},
        {"RoundFloat(2, 1.125)", RoundFloat(2, 1.125), 1.12},
        {"RoundFloat(2, 10.125)", RoundFloat(2, 10.125), 10.12},
        {"RoundFloat(3, 2.0625)", RoundFloat(3, 2.0625), 2.062},
        {"RoundFloat(2, 1.135)", RoundFloat(2, 1.135), 1.14},
        {"RoundFloat(2, 2.675)", RoundFloat(2, 2.675), 2.67},
        {"RoundFloat(2, 1.005)", RoundFloat(2, 1.005), 1.0},
        {"TruncFloat(2, -1.239)", TruncFloat(2, -1.239), -1.23},
        {"TruncFloat(0, 7.9)", TruncFloat(0, 7.9), 7},
        {"RoundCurrency(2, 1.2350)", RoundCurrency(2, Curr(1.235L)), Curr(1.24L)},
        {"RoundCurrency(2, -1.2350)", RoundCurrency(2, Curr(-1.235L)), Curr(-1.24L)},
        {"RoundCurrency(2, 1.005)", RoundCurrency(2, Curr(1.005L)), Curr(1.01L)},
        {"RoundCurrency(0, -2.5)", RoundCurrency(0, Curr(-2.5L)), Curr(-3)},
        {"TruncCurrency(1, 9.9999)", TruncCurrency(1, Curr(9.9999L)), Curr(9.9L)},
        {"RoundCurrency(9, 1.2346)", RoundCurrency(9, Curr(1.2346L)), Curr(1.2346L)},
        {"CurrencyToBCD(2, 1.2250)", Bcd122, 1},
        {"  holds", Bcd122Value, Curr(1.22L)},
        {"  SignSpecialPlaces", Bcd122Places, 2},
        {"  Precision", Bcd122Precision, 32},
        {"CurrencyToBCD(1, -0.5) SignSpecialPlaces", Negative.SignSpecialPlaces, 129},
        {"BCDToCurrency(Precision 0)", BCDToCurrency(Empty), 0},
        {"IsValidWordStr(65535)", IsValidWordStr("65535"), 1},
        {"IsValidWordStr(65536)", IsValidWordStr("65536"), 0},
        {"IsValidWordStr(-1)", IsValidWordStr("-1"), 0},
        {"IsValidSmallIntStr(-32768)", IsValidSmallIntStr("-32768"), 1},
        {"IsValidIntegerStr($FF)", IsValidIntegerStr("$FF"), 1},
        {"IsValidIntegerStr(\"12 \")", IsValidIntegerStr("12 "), 0},
        {"IncWrapped(2147483647)", IncWrapped(2147483647), 1},
        {"ScaledInt64ToCurrency(0)", ScaledInt64ToCurrency(0), 0},
        {"ScaledInt64ToCurrency(-1502)", ScaledInt64ToCurrency(-1502), Curr(-1.5L)},
        {"ScaledInt64ToCurrency(1502)", ScaledInt64ToCurrency(1502), Curr(1.5L)},
        {"ScaledInt64ToCurrency(12345)", ScaledInt64ToCurrency(12345), Curr(0.0123L)},
        {"ScaledInt64ToCurrency(1500)", ScaledInt64ToCurrency(1500), Curr(150)},
    };
    // EXPECT_EQ does not stop the loop, so each failing row is reported with its call text.
    for (const NumberCase& C : Cases)
        EXPECT_EQ(C.Got, C.Want) << C.Call;
}

// The CurrencyToBCD result above as its exact stored bytes.
TEST(NumberLibrary, CurrencyToBCDBytes) {
    TBcd Bcd;
    ASSERT_TRUE(CurrencyToBCD(2, Bcd, 12250));
    // Starts as all zeros, so the comparison also requires every byte not set below to be zero.
    // The digits 01 22 end at byte 17: the units digit and then two decimals.
    std::array<std::uint8_t, 34> Want{};
    Want[0] = 0x20;
    Want[1] = 0x02;
    Want[16] = 0x01;
    Want[17] = 0x22;
    std::array<std::uint8_t, 34> Got;
    std::memcpy(Got.data(), &Bcd, 34);
    EXPECT_EQ(Got, Want);

    // Reuses the filled Bcd. The expected 0x81 combines the sign bit 0x80 with one decimal place.
    ASSERT_TRUE(CurrencyToBCD(1, Bcd, -5000));
    std::memcpy(Got.data(), &Bcd, 34);
    EXPECT_EQ(Got[1], 0x81);
    EXPECT_EQ(Got[17], 0x05);
}

TEST(NumberLibrary, TruncFloatOutside64BitsIsAFloatError) {
    EXPECT_EQ(TruncFloat(0, -9223372036854775808.0L), -9223372036854775808.0);
    // The argument truncates to 2^63 - 1, which has no exact double; both the result and the
    // wanted literal round to 2^63.
    EXPECT_EQ(TruncFloat(0, 9223372036854775807.5L), 9223372036854775807.0);
    EXPECT_EQ(TruncFloat(2, 92233720368547758.07L), 92233720368547758.07);
    // The first two are the nearest whole numbers outside the accepted range on either side.
    const long double Bad[] = {9223372036854775808.0L, -9223372036854775809.0L, 1e19L,
                               std::numeric_limits<long double>::infinity(),
                               std::numeric_limits<long double>::quiet_NaN()};
    for (long double X : Bad)
        EXPECT_THROW(TruncFloat(0, X), EFloatingPointError) << double(X);
    // The limit applies after scaling: 1e17 times 100 is 1e19, above 2^63.
    EXPECT_THROW(TruncFloat(2, 1e17L), EFloatingPointError);
}

TEST(NumberLibrary, PowersAndCurrencyLimits) {
    EXPECT_EQ(PowerOfTen(0, 10), 1.0L);
    EXPECT_EQ(PowerOfTen(1, 0.1L), 0.1L);
    EXPECT_EQ(PowerOfTen(5, 0), 0.0L);
    EXPECT_EQ(PowerOfTen(3, 10), 1000.0L);
    // 0.1 is held slightly above its true value, and so are its powers.
    EXPECT_GT(PowerOfTen(2, 0.1L), 0.01L - 1e-21L);

    EXPECT_EQ(CurrencyPower(0, Curr(7)), Curr(1));
    EXPECT_EQ(CurrencyPower(3, Curr(10)), Curr(1000));
    // In ten-thousandths the product runs 1000, 100, 10, 1, and a fifth step gives 0.1, which
    // rounds to 0.
    EXPECT_EQ(CurrencyPower(4, Curr(0.1L)), 1);
    EXPECT_EQ(CurrencyPower(5, Curr(0.1L)), 0);  // 0.00001 to the nearest 0.0001
    EXPECT_EQ(CurrencyPower(3, Curr(1.5L)), Curr(3.375L));
    // The fourteenth product is 10^18 ten-thousandths and still fits; the fifteenth, 10^19, does
    // not.
    EXPECT_THROW(CurrencyPower(15, Curr(10)), EFloatingPointError);

    constexpr TCurrency Max = std::numeric_limits<TCurrency>::max();
    EXPECT_EQ(RoundCurrency(4, Max), Max);
    // The largest amount ends in 5807 ten-thousandths. Truncation drops them, while rounding to
    // whole units goes up past the limit and must raise.
    EXPECT_EQ(TruncCurrencyUnits(Max), Max - 5807);
    EXPECT_EQ(TruncCurrencyUnits(Curr(-7.9L)), Curr(-7));
    EXPECT_THROW(RoundCurrency(0, Max), EFloatingPointError);
}

TEST(NumberLibrary, IntegerHelpers) {
    EXPECT_EQ(IncWrapped(-1), 0);
    EXPECT_EQ(NegateInt(5), -5);
    EXPECT_EQ(NegateInt(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(CompareInts(-5, 3), -1);
    EXPECT_EQ(CompareInts(3, 3), 0);
    // Comparing by subtraction would overflow on this pair.
    EXPECT_EQ(CompareInts(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()), 1);
    EXPECT_EQ(SmallIntMin(-3, 2), -3);
    EXPECT_EQ(WordMax(65535, 1), 65535);
    EXPECT_EQ(CurrencyMax(-1, 1), 1);
}

// The conversion and float errors are not engine errors: code 11047.
TEST(NumberLibrary, ConversionErrorsCountAsUnknownOSErrors) {
    EXPECT_EQ(TDataEngine::ExceptionErrorCode(std::make_exception_ptr(EConversionError("x"))), 11047);
    EXPECT_EQ(TDataEngine::ExceptionErrorCode(std::make_exception_ptr(EFloatingPointError("x"))), 11047);
    try {
        // Checks an error that is really thrown, besides the two constructed ones. FAIL() leaves
        // the test, so a missing exception cannot go unnoticed.
        StrToInt("12a");
        FAIL();
    } catch (...) {
        EXPECT_EQ(TDataEngine::ExceptionErrorCode(std::current_exception()), 11047);
    }
}

}  // namespace
}  // namespace rezezo
