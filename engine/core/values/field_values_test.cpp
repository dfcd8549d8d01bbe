/*
 * Tests key encoding and the checking of value texts, together with the number, date and BCD
 * conversions they rest on. The order test encodes many random pairs per type and requires that
 * comparing the key bytes gives the same result as comparing the values. Further tests fix exact
 * key bytes for strings, raw bytes and BCD, run tables of accepted and refused texts, and feed
 * damaged or oversized input to the conversions. Descriptors come from Field, which also sets the
 * physical size that the encoder and the buffer sizes depend on.
 */
#include "engine/core/values/field_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"

namespace rezezo {
namespace {

// The default Size of 0 suits types of fixed size; strings and bytes need a real one, as their
// physical size is computed from it.
TFieldDescriptor Field(std::uint8_t Type, std::uint8_t SubType = 0, std::uint16_t Size = 0) {
    TFieldDescriptor D;
    D.SetEngineDataType(Type);
    D.SetEngineDataSubType(SubType);
    D.SetDeclaredSize(Size);
    SetFieldPhysicalSize(D);
    return D;
}

// The key part of one value (without the has-value byte).
template <typename T>
std::vector<std::uint8_t> KeyOf(const TFieldDescriptor& D, const T& Value) {
    // Sized by the field, so Value must be no larger than the field's value buffer for the copy
    // below.
    std::vector<std::uint8_t> Buffer(FieldValueBufferSize(D));
    std::memcpy(Buffer.data(), &Value, sizeof Value);
    std::vector<std::uint8_t> Key(FieldKeySize(D) + 1, 0xEE);
    EncodeFieldKey(D, Buffer.data(), Key.data(), false, 0);
    EXPECT_EQ(Key[0], 0xEE);  // the has-value byte is the caller's
    return {Key.begin() + 1, Key.end()};
}

// memcmp promises just the sign of its result, so it is reduced to -1, 0 or 1 before it is
// compared with Order's answer.
int Sign(int V) { return (V > 0) - (V < 0); }

// As KeyOf, into buffers made once for all the pairs: the pairs are many.
template <typename T, typename Generate, typename Order>
void ExpectKeysKeepOrder(const char* Name, const TFieldDescriptor& D, Generate Next, Order Compare) {
    std::vector<std::uint8_t> Buffer(FieldValueBufferSize(D));
    std::vector<std::uint8_t> KeyA(FieldKeySize(D) + 1), KeyB(FieldKeySize(D) + 1);
    const auto Encode = [&](const T& Value, std::vector<std::uint8_t>& Key) {
        std::fill(Buffer.begin(), Buffer.end(), 0);
        std::memcpy(Buffer.data(), &Value, sizeof Value);
        // Wipes the previous pair's key, so bytes that the encoder left unwritten could not pass
        // for part of the new one.
        std::fill(Key.begin(), Key.end(), 0xEE);
        EncodeFieldKey(D, Buffer.data(), Key.data(), false, 0);
        return Key[0] == 0xEE;  // the has-value byte is the caller's
    };
    for (int I = 0; I < 100'000; ++I) {
        const T A = Next();
        const T B = Next();
        if (!Encode(A, KeyA) || !Encode(B, KeyB)) {
            ADD_FAILURE() << Name << ": pair " << I << " wrote the has-value byte";
            return;
        }
        // Leaves out the has-value byte at the front of both keys, which the encoder does not
        // write.
        const int Bytes = Sign(std::memcmp(KeyA.data() + 1, KeyB.data() + 1, KeyA.size() - 1));
        if (Bytes != Compare(A, B)) {
            ADD_FAILURE() << Name << ": pair " << I << " orders by key as " << Bytes;
            return;
        }
    }
}

template <typename T>
int Natural(const T& A, const T& B) {
    // Gives 0 for 0.0 against -0.0, so the order test demands the same key for both zeros.
    return (A > B) - (A < B);
}

TEST(FieldValues, KeysKeepTheOrderOfValues) {
    // The fixed seed repeats the same sequence of random numbers, so a reported pair can be met
    // again in the next run.
    std::mt19937_64 Random(20240307);
    auto Between = [&](std::int64_t Low, std::int64_t High) {
        return std::uniform_int_distribution<std::int64_t>(Low, High)(Random);
    };

    ExpectKeysKeepOrder<std::int16_t>("SmallInt", Field(TypeSmallInt), [&] { return std::int16_t(Between(-32768, 32767)); }, Natural<std::int16_t>);
    // The cast keeps the low 32 bits of the random number, which covers negative and positive
    // values over the full range.
    ExpectKeysKeepOrder<std::int32_t>("Integer", Field(TypeInteger), [&] { return std::int32_t(Random()); }, Natural<std::int32_t>);
    ExpectKeysKeepOrder<std::uint16_t>("Word", Field(TypeWord), [&] { return std::uint16_t(Random()); }, Natural<std::uint16_t>);
    // With only 0 and 1 drawn, about half the pairs are equal, which tests equal keys as much as
    // order.
    ExpectKeysKeepOrder<std::uint16_t>("Boolean", Field(TypeBoolean), [&] { return std::uint16_t(Random() & 1); }, Natural<std::uint16_t>);
    ExpectKeysKeepOrder<std::int64_t>("LargeInt", Field(TypeLargeInt), [&] { return std::int64_t(Random()); }, Natural<std::int64_t>);
    ExpectKeysKeepOrder<std::int32_t>("Date", Field(TypeDate), [&] { return std::int32_t(Between(MinDayNumber, MaxDayNumber)); }, Natural<std::int32_t>);
    ExpectKeysKeepOrder<std::int32_t>("Time", Field(TypeTime), [&] { return std::int32_t(Between(0, MSecsPerDay - 1)); }, Natural<std::int32_t>);
    ExpectKeysKeepOrder<double>("Timestamp", Field(TypeTimestamp), [&] {
        // The upper bound is the last millisecond of the last day: the start of the day after it,
        // less 1.
        return double(Between(std::int64_t(MinDayNumber) * MSecsPerDay, (std::int64_t(MaxDayNumber) + 1) * MSecsPerDay - 1));
    }, Natural<double>);

    // Floats: random bit patterns (NaN left out) and the edges: both zeros,
    // subnormals, the extremes and both infinities, often enough to meet.
    const double Specials[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(), 1e-310, -1e-310,
                               std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1.0, -1.0};
    ExpectKeysKeepOrder<double>("Float", Field(TypeFloat), [&] {
        // A quarter of the draws are special values, so in about one pair of sixteen, some 6,000
        // of the 100,000, both sides are special.
        if (Random() % 4 == 0)
            return Specials[Random() % std::size(Specials)];
        double Value;
        // NaN is drawn again because it is neither less nor greater than anything: Natural would
        // call it equal to every number, which no key order can match.
        do {
            const std::uint64_t Bits = Random();
            std::memcpy(&Value, &Bits, sizeof Value);
        } while (std::isnan(Value));
        return Value;
    }, Natural<double>);

    for (std::uint8_t Places = 0; Places <= 4; ++Places) {
        ExpectKeysKeepOrder<TBcd>("BCD", Field(TypeBCD), [&] {
            TBcd Bcd;
            // One draw in three stays between -100000 and 100000, so that close and equal values
            // meet; the others spread widely, divided by 16 to keep away from the limits of 64
            // bits.
            const TCurrency Value = Random() % 3 == 0 ? Between(-100000, 100000) : std::int64_t(Random()) / 16;
            EXPECT_TRUE(CurrencyToBCD(Places, Bcd, Value));
            // Compares what the BCDs hold and not the numbers drawn, since with few places two
            // different numbers can end up as the same BCD.
            return Bcd;
        }, [](const TBcd& A, const TBcd& B) { return Natural(BCDToCurrency(A), BCDToCurrency(B)); });
    }
}

TEST(FieldValues, BCDKeysKeepFourPlaces) {
    // Builds a BCD by hand with one digit before the point: "123456" has precision 6 and 5 places,
    // which is 1.23456. Digits are packed two to a byte, the first in the high half, giving 0x12,
    // 0x34, 0x56. The |= relies on Fraction starting out as zeros.
    const auto Key = [](const char* Digits) {
        TBcd Bcd;
        Bcd.Precision = std::uint8_t(std::strlen(Digits));
        Bcd.SignSpecialPlaces = std::uint8_t(std::strlen(Digits) - 1);
        for (std::size_t I = 0; Digits[I]; ++I)
            Bcd.Fraction[I / 2] |= std::uint8_t(I % 2 == 0 ? (Digits[I] - '0') << 4 : Digits[I] - '0');
        return KeyOf(Field(TypeBCD), Bcd);
    };
    EXPECT_EQ(Key("123456"), Key("123459"));  // 1.23456 and 1.23459
    EXPECT_NE(Key("12345"), Key("12346"));    // 1.2345 and 1.2346
    EXPECT_EQ(Key("123456").size(), 8u);
}

TEST(FieldValues, StringKeys) {
    // "čaj" in Windows-1250, upper-cased under Slovenian: "ČAJ".
    const TFieldDescriptor D = Field(TypeString, 0, 10);
    std::vector<std::uint8_t> Value(FieldValueBufferSize(D), 0);
    // The first letter is outside ASCII, so turning 0xE8 into 0xC8 shows that the locale's rules
    // are applied and not just those for a to z.
    const std::uint8_t Caj[] = {0xE8, 0x61, 0x6A, 0x00};
    std::memcpy(Value.data(), Caj, sizeof Caj);
    std::vector<std::uint8_t> Key(FieldKeySize(D) + 1, 0x55);
    EncodeFieldKey(D, Value.data(), Key.data(), true, 1060);
    const std::vector<std::uint8_t> Upper = {0xC8, 0x41, 0x4A, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(Key.begin() + 1, Key.begin() + 5), Upper);
    // The upper-casing happens in the caller's buffer, so the value has changed along with the
    // key.
    EXPECT_EQ(std::vector<std::uint8_t>(Value.begin(), Value.begin() + 4), Upper);
    EXPECT_EQ(Key[0], 0x55);
    // The key part after the terminator is zero, whatever the value's tail.
    Value[6] = 'x';
    EncodeFieldKey(D, Value.data(), Key.data(), false, 0);
    // Key[7] belongs to Value[6], where the 'x' was put behind the terminator; copying the whole
    // field would have brought it into the key.
    EXPECT_EQ(Key[7], 0);
    // Ten characters and the #0 make 11 bytes, and the has-value byte makes 12.
    EXPECT_EQ(Key.size(), 12u);

    // Without a terminator inside the field: exactly the physical size,
    // nothing read or written beyond it (heap blocks of exactly that size).
    std::vector<char> Whole(D.PhysicalSize(), 'a');
    std::vector<std::uint8_t> WholeKey(D.PhysicalSize() + 1);
    EncodeFieldKey(D, Whole.data(), WholeKey.data(), true, 1060);
    // Checks that the upper-cased copy made for a text without #0 was written back to the value,
    // all 11 characters of it.
    EXPECT_EQ(std::string(Whole.begin(), Whole.end()), std::string(11, 'A'));
    EXPECT_EQ(std::string(WholeKey.begin() + 1, WholeKey.end()), std::string(11, 'A'));

    // Wide strings hold zero bytes: the whole physical size is copied.
    const TFieldDescriptor Wide = Field(TypeString, SubTypeWideChar, 3);
    // Seven bytes, 2 x 3 + 1, for a declared size of 3. Stopping at the first zero byte would keep
    // the 'a' and lose the 'b'.
    std::vector<std::uint8_t> WideValue = {'a', 0, 'b', 0, 0, 0, 0};
    std::vector<std::uint8_t> WideKey(Wide.PhysicalSize() + 1);
    EncodeFieldKey(Wide, WideValue.data(), WideKey.data(), false, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(WideKey.begin() + 1, WideKey.end()), WideValue);

    // Bytes: raw physical-size bytes.
    const TFieldDescriptor Bytes = Field(TypeBytes, 0, 4);
    // Zeros among the bytes show that raw values are not cut or padded like text.
    const std::uint8_t Raw[4] = {0, 0xFF, 0, 7};
    EXPECT_EQ(KeyOf(Bytes, Raw), std::vector<std::uint8_t>(Raw, Raw + 4));
}

TEST(FieldValues, ValueTexts) {
    // The number rows sit at the edges of the ranges: 70000 is too large for 16 bits with or
    // without sign but fits 32, and 9223372036854775808 is one more than a signed 64-bit number
    // can hold, while its negative is exactly the lowest. The keyword rows vary the case and pair
    // keywords with types that do not take them.
    const struct {
        const char* Text;
        std::uint8_t Type;
        bool Want;
    } Cases[] = {
        {"70000", TypeSmallInt, false},
        {"70000", TypeWord, false},
        {"70000", TypeInteger, true},
        {"-32768", TypeSmallInt, true},
        {"$FFFF", TypeWord, true},
        {"9223372036854775808", TypeLargeInt, false},
        {"-9223372036854775808", TypeLargeInt, true},
        {"current_timestamp", TypeTimestamp, true},
        {"CURRENT_TIME", TypeTimestamp, true},
        {"Current_Date", TypeTimestamp, true},
        {"CURRENT_TIME", TypeDate, false},
        {"CURRENT_DATE", TypeDate, true},
        {"current_time", TypeTime, true},
        {"CURRENT_DATE", TypeTime, false},
        {"CURRENT_TIMESTAMP ", TypeTimestamp, false},
        {"2001-02-03", TypeTimestamp, true},
        {"2001-02-03 10:20 PM", TypeTimestamp, true},
        {"10:20", TypeTimestamp, true},
        {"2001-02-30", TypeTimestamp, false},
        {"2001-02-03", TypeDate, true},
        {"25:00", TypeTime, false},
        {"true", TypeBoolean, true},
        {"yes", TypeBoolean, false},
        {"1.5", TypeFloat, true},
        {"1e400", TypeFloat, false},
        {"1.5", TypeBCD, true},
        {"1e5", TypeBCD, false},
        {"x", TypeBLOB, false},
        {"CURRENT_GUID", TypeString, true},
        {"anything", TypeBytes, true},
        {"anything", TypeVarBytes, true},
        {"anything", 0, true},
        {"anything", 13, true},
        {"anything", 17, true},
        {"anything", 19, true},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(IsValidFieldValueText(C.Text, C.Type), C.Want) << '"' << C.Text << "\" for " << int(C.Type);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end.
    for (int Type = 0; Type < 256; ++Type)
        EXPECT_TRUE(IsValidFieldValueText("", std::uint8_t(Type))) << Type;
}

// Hostile input: each case is refused as its operation says (false and the
// value 0, or the conversion error), or, for 255 digits as a float, read as
// the number it is; nothing is read outside what was given, every buffer
// being a heap block of exactly its capacity.
TEST(FieldValues, HostileInput) {
    const std::string Digits255(255, '9');
    // Catches just EConversionError; an exception of another type passes through and fails the
    // test.
    const auto Raises = [](const std::function<void()>& Convert) {
        try {
            Convert();
        } catch (const EConversionError&) {
            return true;
        }
        return false;
    };
    // Copies Text into a zeroed block of exactly Capacity bytes. A text shorter than that is
    // followed by #0, while one that fills the block has no terminator, which is how the cases
    // below produce unterminated input.
    const auto Buffer = [](const std::string& Text, std::size_t Capacity) {
        std::vector<char> Result(Capacity, '\0');
        std::memcpy(Result.data(), Text.data(), std::min(Text.size(), Capacity));
        return Result;
    };
    const auto StoredFloatIsZero = [](const std::vector<char>& B) {
        double Value;
        std::memcpy(&Value, B.data(), sizeof Value);
        return Value == 0.0;
    };
    const auto StoredBcdIsZero = [](const std::vector<char>& B) {
        TBcd Value;
        std::memcpy(&Value, B.data(), sizeof Value);
        return TryBCDToCurrency(Value) == 0;
    };
    // Starts from a valid BCD and lets Damage alter it, so a refusal can only come from that
    // change.
    const auto DamagedBcd = [](const std::function<void(TBcd&)>& Damage) {
        TBcd Bcd;
        EXPECT_TRUE(CurrencyToBCD(2, Bcd, 12345));
        Damage(Bcd);
        std::vector<char> Result(sizeof Bcd);
        std::memcpy(Result.data(), &Bcd, sizeof Bcd);
        return Result;
    };
    // Takes B by value because NumberFieldToStr overwrites the buffer. A refused BCD must count as
    // 0, get the same key as a zero BCD, and fail to convert to text, leaving an empty string. The
    // check of B[0] has to come last, as it looks at what the conversion left behind.
    const auto BcdRefused = [&](std::vector<char> B) {
        const std::vector<std::uint8_t> Zero = KeyOf(Field(TypeBCD), TBcd());
        TBcd Bcd;
        std::memcpy(&Bcd, B.data(), sizeof Bcd);
        return BCDToCurrency(Bcd) == 0 && KeyOf(Field(TypeBCD), Bcd) == Zero &&
               !NumberFieldToStr(B.data(), B.size(), TypeBCD, '.') && B[0] == '\0';
    };

    const struct {
        const char* Case;
        std::function<bool()> Holds;
    } Cases[] = {
        {"255 digits, Integer", [&] { return !IsValidIntegerStr(Digits255) && Raises([&] { StrToInt(Digits255); }); }},
        {"255 digits, LargeInt", [&] { return !IsValidFieldValueText(Digits255, TypeLargeInt); }},
        {"255 digits, SmallInt and Word",
         [&] { return !IsValidSmallIntStr(Digits255) && !IsValidWordStr(Digits255); }},
        {"255 digits, BCD field",
         [&] {
             // 256 bytes leave room for the #0, so the refusal is due to the number's size and not
             // to a missing terminator.
             auto B = Buffer(Digits255, 256);
             return !StrToNumberField(B.data(), B.size(), TypeBCD, 2, '.') && StoredBcdIsZero(B);
         }},
        {"255 digits, Float field: 1e255 less a little",
         [&] {
             auto B = Buffer(Digits255, 256);
             double Value;
             const bool Result = StrToNumberField(B.data(), B.size(), TypeFloat, 0, '.');
             std::memcpy(&Value, B.data(), sizeof Value);
             // The 255 nines are 1 less than 1e255, far less than the gap between neighbouring
             // doubles of that size, so the nearest double is 1e255 itself.
             return Result && Value == 1e255;
         }},
        {"9223372036854775808, LargeInt",
         [&] {
             return !IsValidLargeIntStr("9223372036854775808") &&
                    !IsValidFieldValueText("9223372036854775808", TypeLargeInt) &&
                    Raises([] { StrToInt64("9223372036854775808"); });
         }},
        {"1e400, Float",
         [&] {
             // The largest double is about 1.8e308. The text and its #0 fit in the 8 bytes, so
             // only the range can be the reason for refusal.
             auto B = Buffer("1e400", 8);
             return !IsValidFieldValueText("1e400", TypeFloat) && Raises([] { ParseSQLFloat("1e400"); }) &&
                    !StrToNumberField(B.data(), B.size(), TypeFloat, 0, '.') && StoredFloatIsZero(B);
         }},
        {"no terminator, Float field",
         [&] {
             // Eight digits fill the 8 bytes that the double itself needs, leaving no room for a
             // #0.
             auto B = Buffer("12345678", 8);
             return !StrToNumberField(B.data(), B.size(), TypeFloat, 0, '.') && StoredFloatIsZero(B);
         }},
        {"no terminator, BCD field",
         [&] {
             auto B = Buffer(std::string(34, '1'), 34);
             return !StrToNumberField(B.data(), B.size(), TypeBCD, 0, '.') && StoredBcdIsZero(B);
         }},
        {"no terminator, Date field",
         [&] {
             auto B = Buffer("2001-02-03", 10);
             std::int32_t Day;
             const bool Result = SQLStrToDateTimeField(B.data(), B.size(), TypeDate);
             std::memcpy(&Day, B.data(), sizeof Day);
             // A refused date leaves the day number DateDelta in the field, unlike the number
             // fields above, which are left at 0.
             return !Result && Day == DateDelta;
         }},
        {"no terminator, Timestamp field in caller formats",
         [&] {
             auto B = Buffer("07.03.2024 14:07", 16);
             return !StrToDateTimeField(B.data(), B.size(), TypeTimestamp, "dd.mm.yyyy", "hh:mm");
         }},
        {"BCD of Precision 200", [&] { return BcdRefused(DamagedBcd([](TBcd& Bcd) { Bcd.Precision = 200; })); }},
        {"BCD with a nibble 0xF", [&] { return BcdRefused(DamagedBcd([](TBcd& Bcd) { Bcd.Fraction[15] = 0x2F; })); }},
        {"BCD of 20 integer digits",
         [&] {
             // Each digit is a valid 9, so only the size is wrong: twenty nines exceed the 64-bit
             // limit of about 9.2e18 even before any decimal places are added.
             return BcdRefused(DamagedBcd([](TBcd& Bcd) {
                 Bcd.SignSpecialPlaces = 0;
                 Bcd.Precision = 20;
                 Bcd.Fraction.fill(0x99);
             }));
         }},
    };
    for (const auto& C : Cases)
        EXPECT_TRUE(C.Holds()) << C.Case;
}

TEST(FieldValues, PhysicalDecimalsCopyTheDeclaredOnes) {
    TFieldDescriptor D = Field(TypeBCD);
    D.SetDeclaredDecimals(3);
    // Field sets just the physical size, so the decimals need this call of their own.
    SetFieldPhysicalDecimals(D);
    EXPECT_EQ(D.PhysicalDecimals(), 3);
}

}  // namespace
}  // namespace rezezo
