/*
 * Checks the BCD conversions at their limits: rounding, the 32-digit capacity, the ends of the
 * currency range and damaged input. MakeBcd builds values digit by digit, so decoding is tested on
 * forms that CurrencyToBCD does not write, such as odd precisions and leading digits in the first
 * nibble. The later tests run the field converters on shared buffers and check both the result and
 * the bytes left behind.
 */
#include "engine/core/values/bcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"

namespace rezezo {
namespace {

// A BCD of the given digits (most significant first) and places.
TBcd MakeBcd(const std::string& Digits, int Places, bool Negative = false) {
    // Digits start at the first nibble and Precision is their count, unlike the right-aligned 32
    // digits of CurrencyToBCD. The nibbles are combined with OR, which relies on Fraction starting
    // as zeros.
    TBcd Bcd;
    Bcd.Precision = std::uint8_t(Digits.size());
    Bcd.SignSpecialPlaces = std::uint8_t(Places | (Negative ? 0x80 : 0));
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        const int Digit = Digits[I] - '0';
        Bcd.Fraction[I / 2] |= std::uint8_t(I % 2 == 0 ? Digit << 4 : Digit);
    }
    return Bcd;
}

// Four or more places lose nothing, so each value must come back exactly. The range ends have 19
// digits, and at 14 places take 29 of the 32.
TEST(Bcd, RoundTripsThroughCurrency) {
    const TCurrency Values[] = {0, 1, -1, 12345, -5000, 99999999,
                                std::numeric_limits<TCurrency>::max(), std::numeric_limits<TCurrency>::min()};
    for (TCurrency Value : Values)
        for (std::uint8_t Decimals : {4, 6, 10, 14}) {
            TBcd Bcd;
            ASSERT_TRUE(CurrencyToBCD(Decimals, Bcd, Value)) << Value;
            EXPECT_EQ(BCDToCurrency(Bcd), Value) << Value << " at " << int(Decimals);
        }
    TBcd Bcd;
    ASSERT_TRUE(CurrencyToBCD(0, Bcd, 25000));  // 2.5 to even
    EXPECT_EQ(BCDToCurrency(Bcd), 20000);
    // 1.2350 is 123.5 hundredths and rounds to the even 124, read back as 12400.
    ASSERT_TRUE(CurrencyToBCD(2, Bcd, 12350));
    EXPECT_EQ(BCDToCurrency(Bcd), 12400);
    ASSERT_TRUE(CurrencyToBCD(2, Bcd, -1));  // rounds to 0: no sign
    EXPECT_EQ(Bcd.SignSpecialPlaces, 2);
}

TEST(Bcd, TooManyDigitsIsRefused) {
    TBcd Bcd = MakeBcd("7", 0);
    const TBcd Before = Bcd;
    EXPECT_TRUE(CurrencyToBCD(32, Bcd, 9999));  // 0.9999 and 28 zeros: 32 digits
    EXPECT_FALSE(CurrencyToBCD(32, Bcd, 10000));  // 1 then 32 places: 33
    // The first call succeeded and overwrote Bcd, so it is reset before checking that a refusal
    // leaves it unchanged.
    Bcd = Before;
    EXPECT_FALSE(CurrencyToBCD(33, Bcd, 0));
    // Comparing raw bytes is valid because the struct consists of 34 single bytes without padding.
    EXPECT_EQ(std::memcmp(&Bcd, &Before, sizeof Bcd), 0);
}

TEST(Bcd, PlacesBeyondFourRoundHalfToEven) {
    // The kept digits are 12345 with exactly half left over; being odd, they round up to 12346.
    EXPECT_EQ(BCDToCurrency(MakeBcd("1234550", 6)), 12346);
    EXPECT_EQ(BCDToCurrency(MakeBcd("1234450", 6)), 12344);
    // The last digit 1 makes the rest more than half, so even 12344 goes up.
    EXPECT_EQ(BCDToCurrency(MakeBcd("1234451", 6)), 12345);
    EXPECT_EQ(BCDToCurrency(MakeBcd("1234450", 6, true)), -12344);
    EXPECT_EQ(BCDToCurrency(MakeBcd("9", 1)), 9000);        // odd precision
    EXPECT_EQ(BCDToCurrency(MakeBcd("000125", 0)), 1250000);
    EXPECT_EQ(BCDToCurrency(MakeBcd(std::string(64, '0') + "", 64)), 0);
}

// A BCD read from a damaged record: invalid, read as 0, and never read
// outside its 34 bytes (the sanitizers would see it).
TEST(Bcd, DamagedValuesReadAsZero) {
    std::vector<std::pair<const char*, TBcd>> Cases;
    TBcd Bcd = MakeBcd("12", 0);
    // Only the count is damaged; the digits remain valid, so the refusal comes from Precision.
    Bcd.Precision = 200;
    Cases.push_back({"Precision 200", Bcd});
    Bcd.Precision = 65;
    Cases.push_back({"Precision 65", Bcd});
    Bcd = MakeBcd("12", 0);
    // The high nibble 1 is a valid digit, so the low nibble must be checked as well.
    Bcd.Fraction[0] = 0x1F;
    Cases.push_back({"nibble 0xF", Bcd});
    // This number is below 2 to the 64th and passes the limit on integer digits; the final range
    // check refuses it.
    Cases.push_back({"20 integer digits", MakeBcd("12345678901234567890", 0)});
    Cases.push_back({"above the currency range", MakeBcd("922337203685478", 0)});
    // In ten-thousandths this is 2 to the 63rd, one above the largest currency value.
    Bcd = MakeBcd("9223372036854775808", 4);
    Cases.push_back({"above the currency range by one", Bcd});
    Bcd = MakeBcd("12", 3);
    Cases.push_back({"places above precision", Bcd});
    for (auto& [Name, Value] : Cases) {
        EXPECT_FALSE(TryBCDToCurrency(Value)) << Name;
        EXPECT_EQ(BCDToCurrency(Value), 0) << Name;
        char Buffer[64];
        std::memcpy(Buffer, &Value, sizeof Value);
        // The buffer has ample room, so false can only come from decoding.
        EXPECT_FALSE(NumberFieldToStr(Buffer, sizeof Buffer, TypeBCD, '.')) << Name;
        EXPECT_EQ(Buffer[0], '\0') << Name;
    }
    // The magnitude refused above is valid when negative, as the lowest currency value.
    EXPECT_EQ(TryBCDToCurrency(MakeBcd("9223372036854775808", 4, true)), std::numeric_limits<TCurrency>::min());
    // Precision 64 is the largest accepted and uses all 32 fraction bytes.
    TBcd Valid64 = MakeBcd(std::string(60, '0') + "1234", 4);
    EXPECT_EQ(TryBCDToCurrency(Valid64), 1234);
}

TEST(Bcd, NumberFieldsConvertInPlace) {
    char Buffer[64];
    std::strcpy(Buffer, "1,5");
    ASSERT_TRUE(StrToNumberField(Buffer, sizeof Buffer, TypeFloat, 0, ','));
    double Float;
    std::memcpy(&Float, Buffer, sizeof Float);
    EXPECT_EQ(Float, 1.5);
    ASSERT_TRUE(NumberFieldToStr(Buffer, sizeof Buffer, TypeFloat, ','));
    EXPECT_STREQ(Buffer, "1,5");

    // -12.345 at 2 places is half way between two hundredths and goes to the even -12.34. The sign
    // byte 0x82 is the negative bit plus 2 places.
    std::strcpy(Buffer, "-12.345");
    ASSERT_TRUE(StrToNumberField(Buffer, sizeof Buffer, TypeBCD, 2, '.'));
    TBcd Bcd;
    std::memcpy(&Bcd, Buffer, sizeof Bcd);
    EXPECT_EQ(BCDToCurrency(Bcd), -123400);
    EXPECT_EQ(Bcd.SignSpecialPlaces, 0x82);
    // A different separator from the one parsed shows that the stored form holds digits only.
    ASSERT_TRUE(NumberFieldToStr(Buffer, sizeof Buffer, TypeBCD, ';'));
    EXPECT_STREQ(Buffer, "-12;34");

    std::strcpy(Buffer, "text");
    EXPECT_TRUE(StrToNumberField(Buffer, sizeof Buffer, TypeInteger, 0, '.'));
    EXPECT_TRUE(NumberFieldToStr(Buffer, sizeof Buffer, TypeInteger, '.'));
    EXPECT_STREQ(Buffer, "text");
}

// Buffers too small for the stored value or for the text (the hostile
// texts are one table in field_values_test.cpp).
TEST(Bcd, BufferCapacities) {
    // Too small for the stored value: untouched.
    char Small[10] = "1.5";
    // The BCD needs 34 bytes and the buffer has 10, so the call must return before parsing or
    // writing.
    EXPECT_FALSE(StrToNumberField(Small, sizeof Small, TypeBCD, 0, '.'));
    EXPECT_STREQ(Small, "1.5");

    // The text does not fit: an empty text.
    char Eight[8];
    // A double fills the buffer exactly, but its text would have to fit in 7 characters and a
    // terminator.
    const double Third = 1.0 / 3;
    std::memcpy(Eight, &Third, sizeof Third);
    EXPECT_FALSE(NumberFieldToStr(Eight, sizeof Eight, TypeFloat, '.'));
    EXPECT_EQ(Eight[0], '\0');
}

// The last digit is taken off as the scale: 7 for the maximum and 8 for the minimum, so their
// results differ by a factor of about ten. In the last case it is 0, which leaves a whole number
// beyond the range.
TEST(Bcd, ScaledInt64BeyondTheCurrencyRange) {
    EXPECT_EQ(ScaledInt64ToCurrency(std::numeric_limits<std::int64_t>::max()), 922337203685478);  // 92233720368.5477580
    EXPECT_EQ(ScaledInt64ToCurrency(std::numeric_limits<std::int64_t>::min()), -92233720368548);
    EXPECT_THROW(ScaledInt64ToCurrency(9223372036854775800), EConversionError);
}

}  // namespace
}  // namespace rezezo
