/*
 * Runs native engine values through the conversion functions and compares the results byte for
 * byte with expected ones. For ConvertValue, a case states source bytes, sizes, answer and
 * resulting bytes, and ExpectConversion replays it in a filled buffer, so that a stray write shows
 * as clearly as a wrong value. The pair test builds its cases from a table of representative
 * values, while the later tests list bounds, failures and separators by hand. ConvertNumericValue
 * has its own runner, ExpectNumeric, plus tests of its coverage query and its errors. The clock
 * and the format settings are shared by the process, so the tests that change them put the old
 * ones back.
 */
#include "engine/expr/value_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/expr/testing/value_bytes.h"

namespace rezezo {
namespace value_conversion_test {
namespace {

using TBytes = korvex::testing::TValueBytes;
using korvex::testing::Bcd;
using korvex::testing::F64;
using korvex::testing::I16;
using korvex::testing::I32;
using korvex::testing::I64;
using korvex::testing::Text;

TBytes Zeros(std::size_t N) { return TBytes(N, 0); }

// The result of TryEncodeDayNumber is dereferenced without a check, so pass only dates that exist
// in the calendar.
std::int32_t Day(int Year, int Month, int D) { return *TryEncodeDayNumber(Year, Month, D); }

// The pair test crosses this list with itself, giving 14 x 14 = 196 pairs. A type added here also
// needs a representative value in SourceOf, whose default is an empty source, and a text in
// TextFor if "ab" does not suit it.
constexpr std::uint8_t AllTypes[] = {TypeString, TypeDate,  TypeBLOB,     TypeBoolean, TypeSmallInt,
                                     TypeInteger, TypeFloat, TypeBCD,      TypeBytes,   TypeTime,
                                     TypeTimestamp, TypeWord, TypeVarBytes, TypeLargeInt};

// Gives the FromSize and ToSize of the pair test. For the types other than string it has to agree
// with the length of what SourceOf returns: 8 bytes for a BLOB, 10 for the two byte types. Ten is
// longer than the integer, float and date forms but shorter than a string or a BCD, so the byte
// sources meet both the cutting and the non-cutting case.
std::uint16_t SizeOf(std::uint8_t Type) {
    switch (Type) {
    case TypeString: return 256;
    case TypeBLOB: return 8;
    case TypeBytes: case TypeVarBytes: return 10;
    default: return NativeValueSize(Type, 0);
    }
}

// One ConvertValue call with its expected outcome. Source may be shorter or longer than Result:
// ExpectConversion lays Result over a buffer that already holds Source, so source bytes behind
// Result are expected to survive.
struct TConversion {
    std::uint8_t From;
    TBytes Source;
    std::uint16_t FromSize;
    std::uint8_t To;
    std::uint16_t ToSize;
    std::uint8_t ToScale;
    bool Converts;
    TBytes Result;  // the buffer's first bytes afterwards; the rest stays as it was
};

// Neither zero nor a likely result byte, so a byte that was cleared can be told from one that was
// left alone.
constexpr std::uint8_t Filler = 0xA5;

// Runs one conversion in a 513-byte buffer filled with Filler behind the
// source, and checks the answer and every byte of the buffer.
void ExpectConversion(const TConversion& C, const std::string& Name) {
    SCOPED_TRACE(Name);
    std::array<std::uint8_t, MaxNativeValueSize> Buffer;
    Buffer.fill(Filler);
    std::memcpy(Buffer.data(), C.Source.data(), C.Source.size());
    // Copied after the source went in, which makes leftovers of the source part of the
    // expectation. The text "9000000000" takes 11 bytes with its terminator; as a largeint it
    // becomes 8 bytes, and the last two digits and the terminator must still stand behind them.
    std::array<std::uint8_t, MaxNativeValueSize> Expected = Buffer;
    std::memcpy(Expected.data(), C.Result.data(), C.Result.size());
    EXPECT_EQ(ConvertValue(C.From, C.FromSize, 0, C.To, C.ToSize, C.ToScale, Buffer.data(), Buffer.size()),
              C.Converts);
    EXPECT_EQ(TBytes(Buffer.begin(), Buffer.end()), TBytes(Expected.begin(), Expected.end()));
}

// The representative value of each source type.
TBytes SourceOf(std::uint8_t Type) {
    // The values are picked so that a wrong method gives a visibly different answer. 70000 does
    // not fit 16 bits, -7.9 and -12.9 tell truncation toward zero (-7, -12) from rounding or
    // flooring (-8, -13), and 4294967301 is 2^32 + 5, which would turn into a plausible 5 if cut
    // to 32 bits. Strings fall to the empty default because the pair test takes their source from
    // TextFor.
    switch (Type) {
    case TypeDate: return I32(Day(2020, 1, 5));
    case TypeBLOB: return {1, 2, 3, 4, 5, 6, 7, 8};
    case TypeBoolean: return I16(1);
    case TypeSmallInt: return I16(-5);
    case TypeInteger: return I32(70000);
    case TypeFloat: return F64(-7.9);
    case TypeBCD: return Bcd(-129000, 1);  // -12.9
    case TypeBytes: case TypeVarBytes: return {'a', 'b', 0, 0, 9, 9, 9, 9, 9, 9};
    case TypeTime: return I32((13 * 60 + 45) * 60000);
    // The last millisecond of the day: a conversion that rounded up would land on 2020-01-06 at
    // 00:00 instead of giving 2020-01-05 and 23:59:59.999.
    case TypeTimestamp: return F64(double(std::int64_t(Day(2020, 1, 5)) * MSecsPerDay + MSecsPerDay - 1));
    case TypeWord: return I16(-1);  // 65,535
    case TypeLargeInt: return I64(4294967301LL);
    default: return {};
    }
}

// The string sources, one text for each target.
std::string TextFor(std::uint8_t To) {
    // The BCD text has a comma and the float text a point, since BCD text follows the process's
    // decimal separator and float text does not. "70000" for smallint is out of range on purpose
    // and is listed in NarrowingFailures; "65535" is the largest word.
    switch (To) {
    case TypeSmallInt: return "70000";
    case TypeWord: return "65535";
    case TypeInteger: return "-42";
    case TypeLargeInt: return "9000000000";
    case TypeFloat: return "1.5";
    case TypeBCD: return "1,5";
    case TypeBoolean: return "true";
    case TypeDate: return "2020-01-05";
    case TypeTime: return "13:45";
    case TypeTimestamp: return "2020-01-05 13:45:30";
    default: return "ab";
    }
}

constexpr double ClockNow = 43831.25;  // 2020-01-01 06:00 as a date-time

// The converted bytes of every pair that has a rule (scale 2 for BCD
// targets); a pair missing here has none.
std::map<std::pair<std::uint8_t, std::uint8_t>, TBytes> RuleCells() {
    const std::int32_t D = Day(2020, 1, 5);
    const std::int32_t Time = (13 * 60 + 45) * 60000;
    // A time has no date of its own, so its timestamp takes the date of the clock that the fixture
    // installs. The clock stands at 06:00, and the expected value has just the time's 13:45, so a
    // conversion that added the clock's time of day would fail.
    const std::int32_t Today = Day(2020, 1, 1);
    // Points to know when editing the table: a word of 65,535 is written as I16(-1), the same two
    // bytes FF FF. A number that is not zero becomes the boolean -1, whereas the text "true" gives
    // 1 and a boolean 1 stays 1 in the numeric targets. BCD results carry the target scale 2, but
    // a BCD copied to bytes keeps its own scale 1. The text of a float has a point, that of a BCD
    // a comma.
    std::map<std::pair<std::uint8_t, std::uint8_t>, TBytes> Cells = {
        {{TypeString, TypeWord}, I16(-1)},
        {{TypeString, TypeInteger}, I32(-42)},
        {{TypeString, TypeLargeInt}, I64(9000000000LL)},
        {{TypeString, TypeFloat}, F64(1.5)},
        {{TypeString, TypeBCD}, Bcd(15000, 2)},
        {{TypeString, TypeBoolean}, I16(1)},
        {{TypeString, TypeDate}, I32(D)},
        {{TypeString, TypeTime}, I32(Time)},
        {{TypeString, TypeTimestamp}, F64(double(std::int64_t(D) * MSecsPerDay + Time + 30000))},
        {{TypeString, TypeBytes}, {'a', 'b', 0}},
        {{TypeString, TypeVarBytes}, {'a', 'b', 0}},

        {{TypeBoolean, TypeString}, Text("True")},
        {{TypeBoolean, TypeSmallInt}, I16(1)},
        {{TypeBoolean, TypeWord}, I16(1)},
        {{TypeBoolean, TypeInteger}, I32(1)},
        {{TypeBoolean, TypeLargeInt}, I64(1)},
        {{TypeBoolean, TypeFloat}, F64(1.0)},
        {{TypeBoolean, TypeBCD}, Bcd(10000, 2)},
        {{TypeBoolean, TypeBytes}, I16(1)},
        {{TypeBoolean, TypeVarBytes}, I16(1)},

        {{TypeSmallInt, TypeString}, Text("-5")},
        {{TypeSmallInt, TypeBoolean}, I16(-1)},
        {{TypeSmallInt, TypeInteger}, I32(-5)},
        {{TypeSmallInt, TypeLargeInt}, I64(-5)},
        {{TypeSmallInt, TypeFloat}, F64(-5.0)},
        {{TypeSmallInt, TypeBCD}, Bcd(-50000, 2)},
        {{TypeSmallInt, TypeBytes}, I16(-5)},
        {{TypeSmallInt, TypeVarBytes}, I16(-5)},

        {{TypeInteger, TypeString}, Text("70000")},
        {{TypeInteger, TypeBoolean}, I16(-1)},
        {{TypeInteger, TypeLargeInt}, I64(70000)},
        {{TypeInteger, TypeFloat}, F64(70000.0)},
        {{TypeInteger, TypeBCD}, Bcd(700000000, 2)},
        {{TypeInteger, TypeBytes}, I32(70000)},
        {{TypeInteger, TypeVarBytes}, I32(70000)},

        {{TypeWord, TypeString}, Text("65535")},
        {{TypeWord, TypeBoolean}, I16(-1)},
        {{TypeWord, TypeInteger}, I32(65535)},
        {{TypeWord, TypeLargeInt}, I64(65535)},
        {{TypeWord, TypeFloat}, F64(65535.0)},
        {{TypeWord, TypeBCD}, Bcd(655350000, 2)},
        {{TypeWord, TypeBytes}, I16(-1)},
        {{TypeWord, TypeVarBytes}, I16(-1)},

        {{TypeLargeInt, TypeString}, Text("4294967301")},
        {{TypeLargeInt, TypeBoolean}, I16(-1)},
        {{TypeLargeInt, TypeFloat}, F64(4294967301.0)},
        {{TypeLargeInt, TypeBCD}, Bcd(42949673010000LL, 2)},
        {{TypeLargeInt, TypeBytes}, I64(4294967301LL)},
        {{TypeLargeInt, TypeVarBytes}, I64(4294967301LL)},

        {{TypeFloat, TypeString}, Text("-7.9")},
        {{TypeFloat, TypeBoolean}, I16(-1)},
        {{TypeFloat, TypeSmallInt}, I16(-7)},
        {{TypeFloat, TypeInteger}, I32(-7)},
        {{TypeFloat, TypeLargeInt}, I64(-7)},
        {{TypeFloat, TypeBCD}, Bcd(-79000, 2)},
        {{TypeFloat, TypeBytes}, F64(-7.9)},
        {{TypeFloat, TypeVarBytes}, F64(-7.9)},

        {{TypeBCD, TypeString}, Text("-12,9")},
        {{TypeBCD, TypeBoolean}, I16(-1)},
        {{TypeBCD, TypeSmallInt}, I16(-12)},
        {{TypeBCD, TypeInteger}, I32(-12)},
        {{TypeBCD, TypeLargeInt}, I64(-12)},
        {{TypeBCD, TypeFloat}, F64(-12.9)},
        {{TypeBCD, TypeBytes}, Bcd(-129000, 1)},
        {{TypeBCD, TypeVarBytes}, Bcd(-129000, 1)},

        {{TypeDate, TypeString}, Text("2020-01-05")},
        {{TypeDate, TypeTimestamp}, F64(double(std::int64_t(D) * MSecsPerDay))},
        {{TypeDate, TypeBytes}, I32(D)},
        {{TypeDate, TypeVarBytes}, I32(D)},

        {{TypeTime, TypeString}, Text("13:45")},
        {{TypeTime, TypeTimestamp}, F64(double(std::int64_t(Today) * MSecsPerDay + Time))},
        {{TypeTime, TypeBytes}, I32(Time)},
        {{TypeTime, TypeVarBytes}, I32(Time)},

        {{TypeTimestamp, TypeString}, Text("2020-01-05 23:59:59.999")},
        {{TypeTimestamp, TypeDate}, I32(D)},
        {{TypeTimestamp, TypeTime}, I32(MSecsPerDay - 1)},
        {{TypeTimestamp, TypeBytes}, SourceOf(TypeTimestamp)},
        {{TypeTimestamp, TypeVarBytes}, SourceOf(TypeTimestamp)},
    };
    return Cells;
}

// The pairs with a rule whose representative value lies outside the
// target's range: each fails with 0 rather than keep the low bits.
std::set<std::pair<std::uint8_t, std::uint8_t>> NarrowingFailures() {
    // Follows from the values in SourceOf and TextFor, so a change there may move a pair between
    // this set and RuleCells. 70000 exceeds both 32,767 and 65,535, the word 65,535 exceeds
    // 32,767, 4294967301 exceeds all three narrower targets, and -5, -7.9 and -12.9 are below the
    // word's minimum of 0.
    return {{TypeString, TypeSmallInt}, {TypeInteger, TypeSmallInt}, {TypeInteger, TypeWord},
            {TypeWord, TypeSmallInt},   {TypeLargeInt, TypeSmallInt}, {TypeLargeInt, TypeWord},
            {TypeLargeInt, TypeInteger}, {TypeSmallInt, TypeWord},    {TypeFloat, TypeWord},
            {TypeBCD, TypeWord}};
}

// Fixes the local clock for the ConvertValue tests, as the time to timestamp conversion depends on
// today's date. SetLocalClock hands back the clock it replaces; the destructor reinstalls it, so
// tests outside the fixture run with the clock they had before.
class ConvertValueTest : public ::testing::Test {
protected:
    ConvertValueTest() : Saved(SetLocalClock([] { return ClockNow; })) {}
    ~ConvertValueTest() override { SetLocalClock(Saved); }
    TLocalClock Saved;
};

// Derives the expectation of a pair from the first branch that matches, so the order of the
// branches matters: the pairs that leave the buffer alone come first, then the byte sources, then
// the table, then the failures.
TEST_F(ConvertValueTest, EveryPairOfTheFourteenTypes) {
    const auto Cells = RuleCells();
    const auto Narrowing = NarrowingFailures();
    int Rules = 0;
    for (std::uint8_t From : AllTypes)
        for (std::uint8_t To : AllTypes) {
            const std::string Name = std::string(DataTypeName(From)) + " -> " + std::string(DataTypeName(To));
            TConversion C{From, SourceOf(From), SizeOf(From), To, SizeOf(To), 2, true, {}};
            if (From == TypeString) {
                C.Source = Text(TextFor(To));
                // The length includes the terminator that Text appends, so "-42" counts as 4
                // bytes.
                C.FromSize = std::uint16_t(C.Source.size());
            }
            const auto Cell = Cells.find({From, To});
            // Both groups answer true and change nothing, not even by cutting: a BLOB of 8 bytes
            // into a 2-byte smallint keeps all 8, and "ab" into a 256-byte string stays as it is.
            if (From == To || From == TypeBLOB) {
                C.Result = C.Source;  // left as it is
            } else if ((From == TypeBytes || From == TypeVarBytes) && To != TypeBLOB) {
                // Kept, the byte at ToSize - 1 cleared when the source is longer.
                C.Result = C.Source;
                // Ten source bytes into a 4-byte integer lose the byte at index 3, while into a
                // 34-byte BCD or a 256-byte string nothing is cleared. The index lies inside
                // Result because the branch requires a source longer than ToSize. Bytes into a
                // BLOB do not come here; they fall through to the pairs without a rule.
                if (C.FromSize > C.ToSize) C.Result[C.ToSize - 1] = 0;
            } else if (Cell != Cells.end()) {
                C.Result = Cell->second;
                ++Rules;
            } else if (Narrowing.count({From, To})) {
                // The bytes equal those of a pair without a rule, as 0 is the failure value of the
                // integer targets. The set is kept apart to record that these pairs do convert
                // when the value fits.
                C.Converts = false;
                C.Result = Zeros(C.ToSize);
            } else {
                C.Converts = false;
                C.Result = Zeros(C.ToSize);
            }
            ExpectConversion(C, Name);
        }
    // Proves that each table entry was used. An entry for a pair caught by an earlier branch, such
    // as a type into itself, would leave the count below the size of the table.
    EXPECT_EQ(Rules, int(Cells.size()));
}

// Covers what one representative value per type cannot: rounding, both ends of the ranges,
// malformed text and type codes outside the list. The failure value depends on the source as well
// as on the target: bad text gives DateDelta as a date and ZeroDateTime as a timestamp, but a date
// after 9999 gives a timestamp of plain 0.
TEST_F(ConvertValueTest, EdgeCasesAndFailureValues) {
    const double ZeroDateTime = 59926521600000.0;  // day 693,594 at midnight
    // The first value above the 64-bit range, and exact as a double. Its negative is the smallest
    // 64-bit integer and still converts.
    const double TwoTo63 = 9223372036854775808.0;
    // Builds a case with a string source; the extra 1 in FromSize is the terminator, and the scale
    // 2 matters just for BCD targets.
    const auto FromText = [](std::string_view S, std::uint8_t To, std::uint16_t ToSize, bool Converts,
                             TBytes Result) {
        return TConversion{TypeString, Text(S), std::uint16_t(S.size() + 1), To, ToSize, 2, Converts, Result};
    };
    // Some cases worked out. 5e9 exceeds 32 bits but fits 64, while 1e20 and 2^63 exceed both, so
    // the two range limits are tested apart. 0.03125 is 312.5 units of 1/10,000 and goes to the
    // even 312; a time 2.5 ms after midnight likewise gives 2. "abcdef" cut to size 4 gets a
    // terminator at index 3 and keeps "ef" behind it. Type 13 as a source leaves the buffer alone
    // and answers true, but as a target it fails and clears ToSize bytes.
    const std::pair<std::string, TConversion> Cases[] = {
        {"12.5 to integer", FromText("12.5", TypeInteger, 4, false, I32(0))},
        {"yes to boolean", FromText("yes", TypeBoolean, 2, false, I16(0))},
        {"TRUE to boolean", FromText("TRUE", TypeBoolean, 2, true, I16(1))},
        {"FALSE to boolean", FromText("fAlSe", TypeBoolean, 2, true, I16(0))},
        {"bad text to largeint", FromText("x", TypeLargeInt, 8, false, I64(0))},
        {"bad text to float", FromText("1e", TypeFloat, 8, false, F64(0.0))},
        {"1.5 to BCD under the comma", FromText("1.5", TypeBCD, 34, false, Zeros(34))},
        {"bad date", FromText("2020-13-01", TypeDate, 4, false, I32(DateDelta))},
        {"bad time", FromText("25:00", TypeTime, 4, false, I32(0))},
        {"bad timestamp", FromText("x", TypeTimestamp, 8, false, F64(ZeroDateTime))},
        {"24-hour time with AM", FromText("01:30 PM", TypeTime, 4, true, I32(13 * 3600000 + 30 * 60000))},
        {"abcdef cut to size 4",
         {TypeString, Text("abcdef"), 7, TypeString, 4, 0, true, {'a', 'b', 'c', 0, 'e', 'f', 0}}},
        {"integer 5 to boolean", {TypeInteger, I32(5), 4, TypeBoolean, 2, 0, true, I16(-1)}},
        {"float 5e9 to integer", {TypeFloat, F64(5e9), 8, TypeInteger, 4, 0, false, I32(0)}},
        {"float 1e20 to integer", {TypeFloat, F64(1e20), 8, TypeInteger, 4, 0, false, I32(0)}},
        {"float 2^63 to integer", {TypeFloat, F64(TwoTo63), 8, TypeInteger, 4, 0, false, I32(0)}},
        {"float NaN to integer",
         {TypeFloat, F64(std::numeric_limits<double>::quiet_NaN()), 8, TypeInteger, 4, 0, false, I32(0)}},
        {"float -2^63 to largeint",
         {TypeFloat, F64(-TwoTo63), 8, TypeLargeInt, 8, 0, true, I64(std::numeric_limits<std::int64_t>::min())}},
        {"float 1e300 to BCD", {TypeFloat, F64(1e300), 8, TypeBCD, 34, 2, false, Zeros(34)}},
        {"float 1/32 to BCD, ties to even", {TypeFloat, F64(0.03125), 8, TypeBCD, 34, 4, true, Bcd(312, 4)}},
        {"integer 7 to BCD scale 2", {TypeInteger, I32(7), 4, TypeBCD, 34, 2, true, Bcd(70000, 2)}},
        {"largeint beyond currency to BCD",
         {TypeLargeInt, I64(std::numeric_limits<std::int64_t>::max()), 8, TypeBCD, 34, 2, false, Zeros(34)}},
        {"date to integer", {TypeDate, I32(737000), 4, TypeInteger, 4, 0, false, I32(0)}},
        {"date 0 to string", {TypeDate, I32(0), 4, TypeString, 256, 0, false, {0}}},
        {"date after 9999 to timestamp", {TypeDate, I32(MaxDayNumber + 1), 4, TypeTimestamp, 8, 0, false, F64(0)}},
        {"negative time to timestamp", {TypeTime, I32(-1), 4, TypeTimestamp, 8, 0, false, F64(0)}},
        {"time with seconds and milliseconds", {TypeTime, I32(3723004), 4, TypeString, 256, 0, true, Text("01:02:03.4")}},
        {"NaN timestamp to date",
         {TypeTimestamp, F64(std::numeric_limits<double>::quiet_NaN()), 8, TypeDate, 4, 0, false, I32(0)}},
        {"timestamp beyond 32-bit days to string", {TypeTimestamp, F64(1e300), 8, TypeString, 256, 0, false, {0}}},
        {"timestamp of day 0 to string", {TypeTimestamp, F64(5000.0), 8, TypeString, 256, 0, false, {0}}},
        {"timestamp half a millisecond, ties to even",
         {TypeTimestamp, F64(double(std::int64_t(Day(2020, 1, 5)) * MSecsPerDay) + 2.5), 8, TypeTime, 4, 0, true,
          I32(2)}},
        {"bytes of size 10 to integer of size 4",
         {TypeBytes, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, TypeInteger, 4, 0, true, {1, 2, 3, 0, 5, 6, 7, 8, 9, 10}}},
        {"bytes to BLOB", {TypeBytes, {1, 2, 3, 4}, 4, TypeBLOB, 4, 0, false, Zeros(4)}},
        {"unknown source type", {13, {1, 2, 3}, 3, TypeInteger, 4, 0, true, {1, 2, 3}}},
        {"unknown target type", {TypeInteger, I32(1), 4, 13, 4, 0, false, Zeros(4)}},
    };
    for (const auto& [Name, C] : Cases) ExpectConversion(C, Name);

    // A damaged BCD (a digit nibble above 9) converts to no text.
    TBytes Damaged = Bcd(15000, 2);
    // 0xAB places 10 and 11 in the two nibbles of this byte. The expected {0} says that a failed
    // text is just a terminator at the start: the other bytes of the damaged BCD stay in the
    // buffer, and the 256 bytes of the target are not cleared.
    Damaged[2 + 15] = 0xAB;
    ExpectConversion({TypeBCD, Damaged, 34, TypeString, 256, 0, false, {0}}, "damaged BCD to string");
}

// Each narrower integer target from every numeric source and from text:
// its bounds convert exactly, one beyond fails with 0 and keeps no low bits.
TEST_F(ConvertValueTest, NarrowerIntegerTargetsHoldTheirRangeAndRefuseTheRest) {
    struct TTarget {
        std::uint8_t Type;
        std::int64_t Min, Max;
    };
    const TTarget Targets[] = {{TypeSmallInt, INT16_MIN, INT16_MAX},
                               {TypeWord, 0, UINT16_MAX},
                               {TypeInteger, INT32_MIN, INT32_MAX}};
    // V in the native form of Type; none when Type cannot hold it.
    const auto SourceValue = [](std::uint8_t Type, std::int64_t V) -> std::optional<TBytes> {
        // The range checks keep the probe honest: without them the cast would wrap V, and the test
        // would convert another number than the one it names. Largeint, float, BCD and text need
        // no check, since the values tried lie within one of the 32-bit bounds and are exact in
        // all four.
        switch (Type) {
        case TypeSmallInt:
            if (V < INT16_MIN || V > INT16_MAX) return std::nullopt;
            return I16(std::int16_t(V));
        case TypeWord:
            if (V < 0 || V > UINT16_MAX) return std::nullopt;
            // Cast in two steps to keep the 16 bits: 65,535 becomes FF FF, which I16 takes as -1.
            return I16(std::int16_t(std::uint16_t(V)));
        case TypeInteger:
            if (V < INT32_MIN || V > INT32_MAX) return std::nullopt;
            return I32(std::int32_t(V));
        case TypeLargeInt: return I64(V);
        case TypeFloat: return F64(double(V));
        case TypeBCD: return Bcd(V * CurrencyScale, 0);
        default: return Text(std::to_string(V));
        }
    };
    const std::uint8_t Sources[] = {TypeSmallInt, TypeWord,  TypeInteger, TypeLargeInt,
                                    TypeFloat,    TypeBCD,   TypeString};
    int Tried = 0;
    for (const TTarget& T : Targets)
        for (const std::uint8_t From : Sources)
            for (const auto& [V, Fits] : std::vector<std::pair<std::int64_t, bool>>{
                     {T.Min, true}, {T.Max, true}, {T.Min - 1, false}, {T.Max + 1, false}}) {
                // A type into itself is left alone and answers true, so the expectation of a range
                // check would not apply.
                if (From == T.Type) continue;
                const std::optional<TBytes> Source = SourceValue(From, V);
                if (!Source) continue;
                // The text length varies with the number of digits and the sign, so it comes from
                // the source itself; the other forms have a fixed size.
                const std::uint16_t FromSize = From == TypeString ? std::uint16_t(Source->size()) : SizeOf(From);
                const std::uint16_t ToSize = SizeOf(T.Type);
                TBytes Result = Zeros(ToSize);
                // Smallint and word share one expression because just the 16 bits count: -32768
                // gives 00 80 and 65,535 gives FF FF. When the value does not fit, Result keeps
                // its zeros.
                if (Fits) Result = T.Type == TypeInteger ? I32(std::int32_t(V)) : I16(std::int16_t(std::uint16_t(V)));
                ExpectConversion({From, *Source, FromSize, T.Type, ToSize, 0, Fits, Result},
                                 std::string(DataTypeName(From)) + " " + std::to_string(V) + " to " +
                                     std::string(DataTypeName(T.Type)));
                ++Tried;
            }
    // Guards against a loop that skips nearly everything and passes. With the present lists
    // smallint and word get 22 conversions each and integer 16, which makes 60; the rest are
    // skipped because the source type cannot hold the value or equals the target.
    EXPECT_GT(Tried, 50);

    // The fraction is dropped before the range is checked: 32767.9 becomes 32767 and fits, -0.9
    // becomes 0 and fits a word, and the BCD 65535.99 becomes 65535. The refused values have low
    // bits that are not zero, so a cut would show: 800000 would leave 13568 and 70000 would leave
    // 4464.
    const std::pair<std::string, TConversion> Cases[] = {
        {"integer 800000 to smallint", {TypeInteger, I32(800000), 4, TypeSmallInt, 2, 0, false, I16(0)}},
        {"float 1e9 to smallint", {TypeFloat, F64(1e9), 8, TypeSmallInt, 2, 0, false, I16(0)}},
        {"float 32767.9 to smallint, truncated", {TypeFloat, F64(32767.9), 8, TypeSmallInt, 2, 0, true, I16(32767)}},
        {"float -0.9 to word, truncated", {TypeFloat, F64(-0.9), 8, TypeWord, 2, 0, true, I16(0)}},
        {"BCD 65535.99 to word", {TypeBCD, Bcd(655359900, 2), 34, TypeWord, 2, 0, true, I16(-1)}},
        {"text 70000 to smallint", {TypeString, Text("70000"), 6, TypeSmallInt, 2, 0, false, I16(0)}},
        {"text 1e9 float to largeint", {TypeFloat, F64(1e9), 8, TypeLargeInt, 8, 0, true, I64(1000000000)}},
    };
    for (const auto& [Name, C] : Cases) ExpectConversion(C, Name);
}

// Relies on the process having a comma as decimal separator when the test starts. BCD text follows
// the separator in both directions, and a text with the wrong one is refused rather than read in
// part; float text has a point under either setting.
TEST_F(ConvertValueTest, DecimalSeparatorOfTheProcess) {
    ExpectConversion({TypeBCD, Bcd(15000, 1), 34, TypeString, 256, 0, true, Text("1,5")}, "BCD 1.5 under ,");
    ExpectConversion({TypeString, Text("1,5"), 4, TypeBCD, 34, 1, true, Bcd(15000, 1)}, "1,5 to BCD under ,");
    ExpectConversion({TypeString, Text("1.5"), 4, TypeBCD, 34, 1, false, Zeros(34)}, "1.5 to BCD under ,");
    ExpectConversion({TypeFloat, F64(1.5), 8, TypeString, 256, 0, true, Text("1.5")}, "float 1.5 under ,");

    TFormatSettings Before;
    SaveFormatSettings(Before);
    // Starts from a copy of the current settings so that nothing but the separator differs; the
    // setting applies to the whole process.
    TFormatSettings Point = Before;
    Point.DecimalSeparator = '.';
    RestoreFormatSettings(Point);
    ExpectConversion({TypeString, Text("1.5"), 4, TypeBCD, 34, 1, true, Bcd(15000, 1)}, "1.5 to BCD under .");
    ExpectConversion({TypeBCD, Bcd(15000, 1), 34, TypeString, 256, 0, true, Text("1.5")}, "BCD 1.5 under .");
    ExpectConversion({TypeFloat, F64(1.5), 8, TypeString, 256, 0, true, Text("1.5")}, "float 1.5 under .");
    // Put back before the test ends, as other tests expect the comma in BCD text. The checks above
    // are EXPECT and do not leave the function on failure, so this line is reached after a failed
    // comparison too.
    RestoreFormatSettings(Before);
    TFormatSettings After;
    SaveFormatSettings(After);
    EXPECT_EQ(After, Before);
}

TEST_F(ConvertValueTest, BufferOutsideItsLimitsIsRefusedUntouched) {
    // The array holds 300 bytes, also in the case that declares a capacity of 255, so that case
    // tests the declared minimum and not the real memory.
    std::array<std::uint8_t, 300> Buffer;
    Buffer.fill(Filler);
    PutLittleEndian(Buffer.data(), std::int32_t(7));
    const auto Before = Buffer;
    struct TCase {
        std::string_view Name;
        std::uint16_t FromSize, ToSize;
        std::size_t BufferSize;
    };
    // Each case breaks one limit and keeps the others, so no refusal can hide behind another one.
    const TCase Cases[] = {
        {"ToSize 0", 4, 0, 300},
        {"FromSize 0", 0, 4, 300},
        {"ToSize beyond the buffer", 4, 301, 300},
        {"FromSize beyond the buffer", 301, 4, 300},
        {"buffer below 256 bytes", 4, 4, 255},
    };
    // Two pairs are tried per case. Integer to string has a rule and would write; string to string
    // would normally answer true. Both must be refused, which requires the sizes to be checked
    // before the pair is looked at.
    for (const TCase& C : Cases) {
        EXPECT_FALSE(ConvertValue(TypeInteger, C.FromSize, 0, TypeString, C.ToSize, 0, Buffer.data(), C.BufferSize))
            << C.Name;
        EXPECT_EQ(Buffer, Before) << C.Name;
        // A string cut at ToSize - 1 would write before the buffer.
        EXPECT_FALSE(ConvertValue(TypeString, C.FromSize, 0, TypeString, C.ToSize, 0, Buffer.data(), C.BufferSize))
            << C.Name;
        EXPECT_EQ(Buffer, Before) << C.Name;
    }
}

// ---- ConvertNumericValue ----

struct TNumeric {
    std::uint8_t From;
    TBytes Source;
    std::uint8_t To;
    TBytes Result;  // empty: Dest is not written
    bool NotFit;
};

// Runs one ConvertNumericValue call with a target scale of 2 and compares the whole destination.
// Its 40 bytes exceed the longest form used here, the 34-byte BCD, so a write a little past the
// end shows as well.
void ExpectNumeric(const TNumeric& C, const std::string& Name) {
    SCOPED_TRACE(Name);
    std::array<std::uint8_t, 40> Dest;
    Dest.fill(0xCD);
    // With an empty Result this copy of the filler stays unchanged, which is how a pair without a
    // rule is expected to behave.
    auto Expected = Dest;
    if (!C.Result.empty()) std::memcpy(Expected.data(), C.Result.data(), C.Result.size());
    // Starts as the opposite of the expected answer, so the call has to set the flag itself. For a
    // case that fits, or a pair without a rule, this proves that an old true is reset to false.
    bool NotFit = !C.NotFit;
    ConvertNumericValue(C.From, C.Source.data(), C.To, 2, Dest.data(), NotFit);
    EXPECT_EQ(Dest, Expected);
    EXPECT_EQ(NotFit, C.NotFit);
}

// A BCD of scale 0 holding the whole number Units; Bcd takes its value in units of 1/10,000.
TBytes BcdUnits(std::int64_t Units) { return Bcd(Units * CurrencyScale, 0); }

TEST(ConvertNumericValueTest, EveryRowAtItsBounds) {
    struct TBounds {
        std::uint8_t To;
        std::int64_t Min, Max;
        // Writes a bound in the target's native form. It is a plain function pointer, so the
        // lambdas in the table must not capture anything.
        TBytes (*Put)(std::int64_t);
    };
    const TBounds Targets[] = {
        {TypeSmallInt, -32768, 32767, [](std::int64_t V) { return I16(std::int16_t(V)); }},
        {TypeWord, 0, 65535, [](std::int64_t V) { return korvex::testing::LittleEndianBytes(std::uint16_t(V)); }},
        {TypeInteger, INT32_MIN, INT32_MAX, [](std::int64_t V) { return I32(std::int32_t(V)); }},
    };
    // Clamping sources: each at the target's minimum - 1, minimum, maximum
    // and maximum + 1, in every form that holds those values.
    for (const TBounds& T : Targets) {
        for (std::uint8_t From : {TypeInteger, TypeLargeInt, TypeFloat, TypeBCD, TypeSmallInt, TypeWord}) {
            if (From == T.To) continue;
            // Pairs the value given with the value expected. For smallint that is -32769 to
            // -32768, -32768 and 32767 to themselves, and 32768 to 32767. The flag is expected
            // just where the two differ, so a value exactly on a bound must not set it.
            const std::pair<std::int64_t, std::int64_t> Values[] = {
                {T.Min - 1, T.Min}, {T.Min, T.Min}, {T.Max, T.Max}, {T.Max + 1, T.Max}};
            for (const auto& [Value, Clamped] : Values) {
                TBytes Source;
                switch (From) {
                case TypeSmallInt:
                    // The continue belongs to the loop over Values, not to the switch: a number
                    // that the source form cannot hold is skipped without a conversion.
                    if (Value < INT16_MIN || Value > INT16_MAX) continue;
                    Source = I16(std::int16_t(Value));
                    break;
                case TypeWord:
                    if (Value < 0 || Value > UINT16_MAX) continue;
                    Source = korvex::testing::LittleEndianBytes(std::uint16_t(Value));
                    break;
                case TypeInteger:
                    if (Value < INT32_MIN || Value > INT32_MAX) continue;
                    Source = I32(std::int32_t(Value));
                    break;
                case TypeLargeInt: Source = I64(Value); break;
                case TypeFloat: Source = F64(double(Value)); break;
                default: Source = BcdUnits(Value); break;
                }
                // Widening into integer from smallint and word extends.
                const bool Extends = T.To == TypeInteger && (From == TypeSmallInt || From == TypeWord);
                ExpectNumeric({From, Source, T.To, T.Put(Clamped), !Extends && Value != Clamped},
                              std::string(DataTypeName(From)) + " " + std::to_string(Value) + " -> " +
                                  std::string(DataTypeName(T.To)));
            }
        }
    }
    const double TwoTo63 = 9223372036854775808.0;
    const std::int64_t Int64Min = std::numeric_limits<std::int64_t>::min();
    // Booleans are normalised to 1 here, from any number but 0 and from the booleans -1, 2 and 7,
    // where ConvertValue writes -1 for numbers. The largest largeint becomes 2^63 as a float, the
    // nearest double. Timestamps are rounded to whole milliseconds before the day is taken:
    // 172,799,999.5 goes to the even 172,800,000, which is day 2, and 172,799,998.5 to
    // 172,799,998, still day 1. -32768.5 loses its fraction first and so fits a smallint.
    const std::pair<std::string, TNumeric> Rows[] = {
        {"smallint 5 to boolean", {TypeSmallInt, I16(5), TypeBoolean, I16(1), false}},
        {"word 0 to boolean", {TypeWord, I16(0), TypeBoolean, I16(0), false}},
        {"integer -1 to boolean", {TypeInteger, I32(-1), TypeBoolean, I16(1), false}},
        {"largeint 2^32 to boolean", {TypeLargeInt, I64(1LL << 32), TypeBoolean, I16(1), false}},
        {"boolean -1 to smallint", {TypeBoolean, I16(-1), TypeSmallInt, I16(1), false}},
        {"boolean 2 to word", {TypeBoolean, I16(2), TypeWord, I16(1), false}},
        {"boolean 0 to integer", {TypeBoolean, I16(0), TypeInteger, I32(0), false}},
        {"boolean 7 to largeint", {TypeBoolean, I16(7), TypeLargeInt, I64(1), false}},
        {"smallint -32768 to largeint", {TypeSmallInt, I16(-32768), TypeLargeInt, I64(-32768), false}},
        {"word 65535 to largeint", {TypeWord, I16(-1), TypeLargeInt, I64(65535), false}},
        {"integer min to largeint", {TypeInteger, I32(INT32_MIN), TypeLargeInt, I64(INT32_MIN), false}},
        {"float -2^63 to largeint", {TypeFloat, F64(-TwoTo63), TypeLargeInt, I64(Int64Min), false}},
        {"float -7.9 to largeint", {TypeFloat, F64(-7.9), TypeLargeInt, I64(-7), false}},
        {"BCD -12.9 to largeint", {TypeBCD, Bcd(-129000, 1), TypeLargeInt, I64(-12), false}},
        {"largeint max to float", {TypeLargeInt, I64(INT64_MAX), TypeFloat, F64(TwoTo63), false}},
        {"word 65535 to float", {TypeWord, I16(-1), TypeFloat, F64(65535.0), false}},
        {"BCD 1.2345 to float", {TypeBCD, Bcd(12345, 4), TypeFloat, F64(1.2345), false}},
        {"smallint -5 to BCD", {TypeSmallInt, I16(-5), TypeBCD, Bcd(-50000, 2), false}},
        {"largeint 10^14 to BCD", {TypeLargeInt, I64(100000000000000LL), TypeBCD, Bcd(100000000000000LL * 10000, 2), false}},
        {"float 2.345 to BCD", {TypeFloat, F64(2.345), TypeBCD, Bcd(23450, 2), false}},
        {"date to timestamp", {TypeDate, I32(2), TypeTimestamp, F64(2.0 * MSecsPerDay), false}},
        {"date 9999-12-31 to timestamp",
         {TypeDate, I32(MaxDayNumber), TypeTimestamp, F64(double(std::int64_t(MaxDayNumber) * MSecsPerDay)), false}},
        {"timestamp to date, rounded", {TypeTimestamp, F64(2.0 * MSecsPerDay - 0.5), TypeDate, I32(2), false}},
        {"timestamp to date, ties to even", {TypeTimestamp, F64(2.0 * MSecsPerDay - 1.5), TypeDate, I32(1), false}},
        // The cases of the Part.
        {"integer 100000 to smallint", {TypeInteger, I32(100000), TypeSmallInt, I16(32767), true}},
        {"smallint -1 to word", {TypeSmallInt, I16(-1), TypeWord, I16(0), true}},
        {"float 2.9 to integer", {TypeFloat, F64(2.9), TypeInteger, I32(2), false}},
        {"integer -5 to largeint", {TypeInteger, I32(-5), TypeLargeInt, I64(-5), false}},
        // Floats beyond every bound clamp.
        {"+infinity to smallint",
         {TypeFloat, F64(std::numeric_limits<double>::infinity()), TypeSmallInt, I16(32767), true}},
        {"-infinity to word", {TypeFloat, F64(-std::numeric_limits<double>::infinity()), TypeWord, I16(0), true}},
        {"1e300 to integer", {TypeFloat, F64(1e300), TypeInteger, I32(INT32_MAX), true}},
        {"-32768.5 to smallint", {TypeFloat, F64(-32768.5), TypeSmallInt, I16(-32768), false}},
        // Pairs without a rule leave Dest alone.
        {"time to date", {TypeTime, I32(5), TypeDate, {}, false}},
        {"float to boolean", {TypeFloat, F64(1.0), TypeBoolean, {}, false}},
        {"string to integer", {TypeString, Text("5"), TypeInteger, {}, false}},
        {"integer to integer", {TypeInteger, I32(5), TypeInteger, {}, false}},
        {"date to date", {TypeDate, I32(5), TypeDate, {}, false}},
    };
    for (const auto& [Name, Row] : Rows) ExpectNumeric(Row, Name);
}

// Ties HasNumericConversion to the real behaviour over all 196 pairs, so a rule added to one of
// the two functions and not to the other fails here.
TEST(ConvertNumericValueTest, CoverageQueryMatchesWhatIsWritten) {
    // A source of value 1 (day 1000 for dates and timestamps) in each form;
    // a pair is covered exactly when the conversion writes its target.
    auto One = [](std::uint8_t Type) -> TBytes {
        switch (Type) {
        case TypeBoolean: case TypeSmallInt: case TypeWord: return I16(1);
        case TypeInteger: return I32(1);
        case TypeLargeInt: return I64(1);
        case TypeFloat: return F64(1);
        case TypeBCD: return Bcd(10000, 2);
        case TypeDate: return I32(1000);
        // Day 1000 in milliseconds. Dates and timestamps need a day inside the calendar, because
        // day 0 toward a timestamp raises an error and would end the test.
        case TypeTimestamp: return F64(1000.0 * 86400000.0);
        default: return I32(1);
        }
    };
    const std::uint8_t Types[] = {TypeString, TypeDate, TypeBLOB, TypeBoolean, TypeSmallInt, TypeInteger, TypeFloat,
                                  TypeBCD, TypeBytes, TypeTime, TypeTimestamp, TypeWord, TypeVarBytes, TypeLargeInt};
    for (std::uint8_t From : Types) {
        for (std::uint8_t To : Types) {
            TBytes Source = One(From);
            // Padded so that a read of the source in any of the native forms stays inside the
            // vector, whichever type it is declared as.
            Source.resize(64);
            TBytes Dest(64, 0xAB);
            bool NotFit = true;
            ConvertNumericValue(From, Source.data(), To, 2, Dest.data(), NotFit);
            // A write is recognised by a changed byte. This works because neither 1 nor day 1000
            // has a native form made up entirely of 0xAB bytes.
            const bool Written = Dest != TBytes(64, 0xAB);
            EXPECT_EQ(HasNumericConversion(From, To), Written) << int(From) << " -> " << int(To);
            // The flag went in as true and must come out false for pairs with and without a rule,
            // since the value 1 and day 1000 fit all the targets.
            EXPECT_FALSE(NotFit);
        }
    }
}

TEST(ConvertNumericValueTest, RaisesWhatATrapWouldRaise) {
    // Returns the error's class and text as one string, or "no error", so a single comparison
    // checks both. It also checks that Dest is untouched, which means the error has to be raised
    // before anything is written.
    const auto MessageOf = [](std::uint8_t From, TBytes Source, std::uint8_t To) -> std::string {
        std::array<std::uint8_t, 40> Dest;
        Dest.fill(0xCD);
        const auto Before = Dest;
        bool NotFit = false;
        std::string Message = "no error";
        try {
            ConvertNumericValue(From, Source.data(), To, 2, Dest.data(), NotFit);
        } catch (const EFloatingPointError& Error) {
            Message = std::string("float: ") + Error.what();
        } catch (const EConversionError& Error) {
            Message = std::string("conversion: ") + Error.what();
        }
        EXPECT_EQ(Dest, Before) << "Dest written before the error";
        return Message;
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const std::string Invalid = "float: Invalid floating point operation";
    EXPECT_EQ(MessageOf(TypeFloat, F64(NaN), TypeInteger), Invalid);
    EXPECT_EQ(MessageOf(TypeFloat, F64(NaN), TypeSmallInt), Invalid);
    EXPECT_EQ(MessageOf(TypeFloat, F64(NaN), TypeLargeInt), Invalid);
    EXPECT_EQ(MessageOf(TypeFloat, F64(NaN), TypeBCD), Invalid);
    EXPECT_EQ(MessageOf(TypeFloat, F64(1e19), TypeLargeInt), Invalid);
    EXPECT_EQ(MessageOf(TypeFloat, F64(9223372036854775808.0), TypeLargeInt), Invalid);
    // 1e15 times 10,000 is 1e19, above the 64-bit limit of about 9.22e18, while the 10^14 that
    // converts in the table of rows gives 1e18. The same amount as a largeint raises the other
    // message, "Floating point overflow".
    EXPECT_EQ(MessageOf(TypeFloat, F64(1e15), TypeBCD), Invalid);
    EXPECT_EQ(MessageOf(TypeLargeInt, I64(1000000000000000LL), TypeBCD), "float: Floating point overflow");
    EXPECT_EQ(MessageOf(TypeDate, I32(0), TypeTimestamp), "conversion: '0' is not a valid date");
    EXPECT_EQ(MessageOf(TypeDate, I32(-3), TypeTimestamp), "conversion: '-3' is not a valid date");
    EXPECT_EQ(MessageOf(TypeTimestamp, F64(NaN), TypeDate), Invalid);
    // Infinity as a timestamp raises an error, unlike a float infinity toward smallint or word,
    // which is clamped to the nearer bound.
    EXPECT_EQ(MessageOf(TypeTimestamp, F64(std::numeric_limits<double>::infinity()), TypeDate), Invalid);
    EXPECT_EQ(MessageOf(TypeTimestamp, F64(1e300), TypeDate), Invalid);
}

TEST(NumericValueReadersTest, FloatAndInteger) {
    const TBytes LargeInt = I64(4294967301LL), Word = I16(-1), Float = F64(2.75), Bcd12345 = Bcd(12345, 4);
    EXPECT_EQ(NumericValueToInteger(TypeLargeInt, LargeInt.data()), 5);
    EXPECT_EQ(NumericValueToInteger(TypeWord, Word.data()), 65535);
    EXPECT_EQ(NumericValueToInteger(TypeSmallInt, Word.data()), -1);
    EXPECT_EQ(NumericValueToInteger(TypeFloat, Float.data()), 0);
    EXPECT_EQ(NumericValueToInteger(TypeBCD, Bcd12345.data()), 0);
    EXPECT_EQ(NumericValueToFloat(TypeBCD, Bcd12345.data()), 12345.0L / 10000.0L);
    EXPECT_EQ(NumericValueToFloat(TypeFloat, Float.data()), 2.75L);
    EXPECT_EQ(NumericValueToFloat(TypeWord, Word.data()), 65535.0L);
    // An intermediate double would turn this number into 9007199254740992, so the comparison
    // notices a detour through double where long double has more than 53 bits of precision.
    const TBytes Big = I64(9007199254740993LL);  // 2^53 + 1: exact in extended precision
    EXPECT_EQ(NumericValueToFloat(TypeLargeInt, Big.data()), 9007199254740993.0L);
    // The bytes still hold the large number; the date type code by itself makes the reader answer
    // 0.
    EXPECT_EQ(NumericValueToFloat(TypeDate, Big.data()), 0.0L);
}

}  // namespace
}  // namespace value_conversion_test
}  // namespace rezezo
