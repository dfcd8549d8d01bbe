// The scalar functions of the expression language: texts, dates and times,
// numbers. Each rule evaluates its own arguments, then works in a frame of
// its own, so the recursive walk keeps lean frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_library.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/calendar.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_operators.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/value_conversion.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

namespace Code = ExpOperatorCode;


// A numeric argument's bytes, checked to hold its type's native form.
const std::uint8_t* NumericBytes(const TExpToken& Token) {
    // Stands in for types without a fixed size. It is static because the pointer is used after
    // this call returns.
    static constexpr std::uint8_t None[8] = {};
    const std::int32_t Size = FixedValueSize(Token.DataType);
    if (Size == 0) return None;
    // Callers read the full native width through the bare pointer, so a value or buffer shorter
    // than its type is refused first.
    if (!Token.Value() || Token.ValueCapacity() < Size || Token.ValueSize() < Size) RaiseIllegalNode(Token);
    return Token.Value();
}

// Accepts a token of whichever numeric type the argument has, so the functions below need not
// branch on it for counts and positions.
std::int32_t IntegerOf(const TExpToken& Token) { return NumericValueToInteger(Token.DataType, NumericBytes(Token)); }
// Gives the math functions their operands in extended precision; results are narrowed to double
// only when they are written.
long double FloatOf(const TExpToken& Token) { return NumericValueToFloat(Token.DataType, NumericBytes(Token)); }

void SetNull(TExpToken& Token) {
    // The flag alone would leave the bytes of an earlier value in the node, so they are cleared
    // with it.
    Token.IsNull = true;
    ZeroValue(Token);
}

// For arguments a function cannot do without; optional ones are fetched with GetArgument and
// tested by the caller. The result stays in the argument's own node, so text views read from it
// hold while the caller builds its result in Token.
TExpToken& Evaluated(TExpToken& Token, std::int32_t Index, const TEvaluation& E) {
    TExpToken& Argument = NeededArgument(Token, Index);
    EvaluateNode(Argument, E);
    return Argument;
}

// A text result of exactly Text, sized Text + 1; Empty is NULL.
void WriteSizedText(TExpToken& Token, std::string_view Text) {
    // The node gets its size before the text is written into it.
    SetResultSize(Token, static_cast<std::int64_t>(Text.size()) + 1);
    WriteTextValue(Token, Text);
    if (Text.empty()) Token.IsNull = true;
}

// ---- Texts ----

[[gnu::noinline]] void CaseMap(TExpToken& Token, bool Upper, std::uint32_t Locale) {
    // Token already holds a copy of the argument, so a NULL stays NULL without further work.
    if (Token.IsNull) return;
    // The mapping changes characters in place through a bare pointer, so it works on a private,
    // terminated copy that is then written back at the same length.
    std::string Text(ReadTextValue(Token));
    if (Upper) LocaleUpperCase(Locale, Text.data());
    else LocaleLowerCase(Locale, Text.data());
    WriteTextValue(Token, Text);
}

// Positions count from 1. For 'abcdef' FROM 3 FOR 2, Count starts as 6 - 3 + 1 = 4, is cut to 2,
// and substr(2, 2) gives 'cd'. Without a length the text runs to its end.
[[gnu::noinline]] void Substring(TExpToken& Token, const TExpToken& Source, std::int64_t Start,
                                 const TExpToken* Length) {
    const std::string_view Text = ReadTextValue(Source);
    // A start before the text is moved to 1 without shortening the length, so FROM 0 FOR 3 still
    // gives three characters.
    if (Start <= 0) Start = 1;
    std::int64_t Count = static_cast<std::int64_t>(Text.size()) - Start + 1;
    if (Length) Count = std::min<std::int64_t>(Count, IntegerOf(*Length));
    // Covers a length of zero or less and a start past the end: 'abc' FROM 5 gives 3 - 5 + 1 = -1.
    // Cast to an unsigned size, such a count would become huge, and substr throws when the start
    // lies beyond the text.
    if (Count <= 0) {
        WriteSizedText(Token, {});
        return;
    }
    WriteSizedText(Token, Text.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Count)));
}

[[gnu::noinline]] void Replace(TExpToken& Token, std::string_view Search, std::string_view Replacement,
                               std::string_view Text) {
    // An empty search text is found everywhere without moving the scan forward, so the loops below
    // would never end. Replacing a text by itself changes nothing.
    if (Search.empty() || Search == Replacement) {
        WriteSizedText(Token, Text);
        return;
    }
    // The result's size, in 64 bits, before anything is built.
    std::int64_t Occurrences = 0;
    // The scan jumps over each match, so matches do not overlap: 'aaa' contains 'aa' once. The
    // building loop below must step the same way, or the computed size would be wrong.
    for (std::size_t At = Text.find(Search); At != std::string_view::npos; At = Text.find(Search, At + Search.size()))
        ++Occurrences;
    // The sizes are made signed first, because a shorter replacement gives a negative difference.
    // 'abab' with 'a' replaced by 'xyz' gives 4 + 2 * (3 - 1) = 8.
    const std::int64_t Length = static_cast<std::int64_t>(Text.size()) +
                                Occurrences * (static_cast<std::int64_t>(Replacement.size()) -
                                               static_cast<std::int64_t>(Search.size()));
    // Checked ahead of the reserve, so that a result too large for a value is refused before
    // memory is taken for it.
    CheckedValueSize(Length + 1);
    std::string Result;
    Result.reserve(static_cast<std::size_t>(Length));
    std::size_t From = 0;
    // Searches the source text, not the result, so a replacement that contains the search text is
    // not replaced again.
    for (std::size_t At = Text.find(Search); At != std::string_view::npos; At = Text.find(Search, From)) {
        Result.append(Text.substr(From, At - From)).append(Replacement);
        From = At + Search.size();
    }
    // The rest after the last match, or the whole text when there was none.
    Result.append(Text.substr(From));
    WriteSizedText(Token, Result);
}

std::int32_t TextPosition(std::string_view Sub, std::string_view Text) {
    // find reports an empty text at offset 0, which would come out as position 1.
    if (Sub.empty()) return 0;
    const std::size_t At = Text.find(Sub);
    // Offsets count from 0 and positions from 1, which leaves 0 free to mean not found.
    return At == std::string_view::npos ? 0 : static_cast<std::int32_t>(At + 1);
}

std::int32_t TextOccurrences(std::string_view Sub, std::string_view Text) {
    // Needed for the loop to end: an empty text would be found again at the same place. Matches do
    // not overlap, so 'aaaa' holds 'aa' twice.
    if (Sub.empty()) return 0;
    std::int32_t Count = 0;
    for (std::size_t At = Text.find(Sub); At != std::string_view::npos; At = Text.find(Sub, At + Sub.size())) ++Count;
    return Count;
}

[[gnu::noinline]] void Trim(TExpToken& Token, const TExpToken& CharToken, const TExpToken& Source) {
    // The copy comes first, and the trimming then works on Token's own value.
    Token.AssignValue(Source);
    // The trim character is a constant's first byte; 0 removes nothing.
    const char Ch = CharToken.Value() && CharToken.ValueCapacity() > 0 && CharToken.ValueSize() > 0
                        ? static_cast<char>(CharToken.Value()[0])
                        : 0;
    std::string_view Text = ReadTextValue(Token);
    if (Ch != 0) {
        // Each side is skipped only by the code for the opposite side, so AllTrim passes both
        // tests and trims both ends.
        if (Token.Code != Code::RTrim)
            while (!Text.empty() && Text.front() == Ch) Text.remove_prefix(1);
        if (Token.Code != Code::LTrim)
            while (!Text.empty() && Text.back() == Ch) Text.remove_suffix(1);
    }
    // Text is a view into Token's own buffer; it has to be copied out before the write below goes
    // into that same buffer.
    const std::string Trimmed(Text);
    WriteTextValue(Token, Trimmed);
    // A text made up only of the trim character ends as NULL, as with the other text results.
    if (Trimmed.empty()) Token.IsNull = true;
}

[[gnu::noinline]] void LeftRight(TExpToken& Token, std::string_view Text, std::int32_t N) {
    // The size follows the text, never the asked-for count.
    const std::size_t Count = std::min(static_cast<std::size_t>(std::max(N, 0)), Text.size());
    WriteSizedText(Token, Token.Code == Code::Left ? Text.substr(0, Count) : Text.substr(Text.size() - Count));
}

[[gnu::noinline]] void Repeat(TExpToken& Token, const TExpToken& Source, std::int32_t N) {
    // A negative count repeats nothing. Held in 64 bits, so the products below cannot overflow.
    const std::int64_t Times = std::max(N, 0);
    // The size counts one more than the characters it has room for.
    const std::int64_t Unit = std::max(Source.ValueSize() - 1, 0);
    // Checked before the node changes: the declared size, then the text.
    CheckedValueSize(Times * Unit + 1);
    const std::string_view Text = ReadTextValue(Source);
    const std::int64_t Length = Times * static_cast<std::int64_t>(Text.size());
    CheckedValueSize(Length + 1);
    std::string Result;
    Result.reserve(static_cast<std::size_t>(Length));
    // The test for an empty text avoids up to two billion passes that would append nothing.
    for (std::int64_t Index = 0; Index < Times && !Text.empty(); ++Index) Result.append(Text);
    // The node is sized by the argument's size rather than by the text now in it.
    SetResultSize(Token, Times * Unit + 1);
    WriteTextValue(Token, Result);
    if (Result.empty()) Token.IsNull = true;
}

// Evaluates the arguments a text function uses and leaves the work to the helpers above. True
// means the code was handled, also when the result is NULL; false lets EvaluateScalarFunction try
// the next family.
bool EvaluateTextFunction(TExpToken& Token, const TEvaluation& E) {
    switch (Token.Code) {
    case Code::Upper: case Code::Lower:
        Token.AssignValue(Evaluated(Token, 0, E));
        CaseMap(Token, Token.Code == Code::Upper, E.Locale);
        return true;
    case Code::Substring: {
        TExpToken& Source = Evaluated(Token, 0, E);
        TExpToken& Start = Evaluated(Token, 1, E);
        // The length is optional, so a missing third argument is passed on as a null pointer and
        // means up to the end.
        TExpToken* Length = Token.GetArgument(2);
        if (Length) EvaluateNode(*Length, E);
        Substring(Token, Source, IntegerOf(Start), Length);
        return true;
    }
    case Code::Replace: {
        // The arguments are stored as search, replacement, text, in the order of REPLACE(a WITH b
        // IN c), and are evaluated from last to first.
        TExpToken& Text = Evaluated(Token, 2, E);
        TExpToken& Replacement = Evaluated(Token, 1, E);
        TExpToken& Search = Evaluated(Token, 0, E);
        Replace(Token, ReadTextValue(Search), ReadTextValue(Replacement), ReadTextValue(Text));
        return true;
    }
    case Code::Pos: case Code::Occurs: {
        TExpToken& Sub = Evaluated(Token, 0, E);
        TExpToken& Text = Evaluated(Token, 1, E);
        std::int32_t Result = 0;
        // A NULL text gives 0, not NULL: nothing is found in it.
        if (!Text.IsNull)
            Result = Token.Code == Code::Pos ? TextPosition(ReadTextValue(Sub), ReadTextValue(Text))
                                             : TextOccurrences(ReadTextValue(Sub), ReadTextValue(Text));
        WriteIntegerValue(Token, Result);
        return true;
    }
    case Code::LTrim: case Code::RTrim: case Code::AllTrim: {
        // The trim character is fetched but not evaluated, so its node must already hold its
        // value; only the text is evaluated.
        TExpToken& CharToken = NeededArgument(Token, 0);
        Trim(Token, CharToken, Evaluated(Token, 1, E));
        return true;
    }
    case Code::Length: {
        TExpToken& Text = Evaluated(Token, 0, E);
        // LENGTH of NULL is 0, unlike the date and most number functions, which pass NULL on.
        WriteIntegerValue(Token, Text.IsNull ? 0 : static_cast<std::int32_t>(ReadTextValue(Text).size()));
        return true;
    }
    case Code::Left: case Code::Right: {
        TExpToken& Text = Evaluated(Token, 0, E);
        TExpToken& Count = Evaluated(Token, 1, E);
        LeftRight(Token, ReadTextValue(Text), IntegerOf(Count));
        return true;
    }
    case Code::Repeat: {
        TExpToken& Text = Evaluated(Token, 0, E);
        TExpToken& Count = Evaluated(Token, 1, E);
        Repeat(Token, Text, IntegerOf(Count));
        return true;
    }
    case Code::Concat: {
        TExpToken& First = Evaluated(Token, 0, E);
        TExpToken& Second = Evaluated(Token, 1, E);
        // Both sizes include the extra one, and the result needs it once: 41 + 41 - 1 = 81. The
        // lower bound of 1 keeps room for an empty text.
        SetResultSize(Token, std::max<std::int64_t>(std::int64_t{First.ValueSize()} + Second.ValueSize() - 1, 1));
        Token.Scale = 0;
        // CONCAT is carried out as the + operator on the two arguments, so a change to text
        // addition changes it too.
        EvaluateBinaryOperator(Code::Add, First, Second, Token, E.Locale);
        return true;
    }
    default:
        return false;
    }
}

// ---- Dates and times ----

[[noreturn]] void RaiseInvalidDate(std::int64_t Day) {
    // The message shows the bare day number, since a day outside the calendar has no date to
    // print.
    RaiseConvertError("'%s' is not a valid date", {std::to_string(Day)});
}

// The date (day number, 0 for none) and time (-1 for none) of a date,
// time or timestamp, checked to lie within the calendar and one day.
[[gnu::noinline]] void ExtractPart(TExpToken& Token, const TExpToken& Source) {
    // These defaults mean no date and no time; the switch fills in what the source type has.
    std::int64_t Day = 0, Time = -1;
    switch (Source.DataType) {
    case TypeDate:
        Day = ReadIntegerValue(Source);
        break;
    case TypeTime:
        Time = ReadIntegerValue(Source);
        // The last allowed time is one millisecond before midnight.
        if (Time < 0 || Time >= MSecsPerDay)
            RaiseConvertError("'%s' is not a valid time", {std::to_string(Time)});
        break;
    case TypeTimestamp: {
        const double Stamp = ReadFloatValue(Source);
        // Infinities and NaN are refused before the rounding and the cast to an integer, which is
        // undefined for them.
        if (!std::isfinite(Stamp)) RaiseFloatError(InvalidFloatOperation);
        // Rounding comes before the range test, because it can carry a stamp just below midnight
        // into the next day.
        const double Rounded = std::round(Stamp);
        // The first millisecond after the last calendar day. The first allowed one is MSecsPerDay,
        // the start of day 1.
        const double Limit = (static_cast<double>(MaxDayNumber) + 1) * MSecsPerDay;
        if (Rounded < MSecsPerDay || Rounded >= Limit)
            RaiseInvalidDate(static_cast<std::int64_t>(std::clamp(std::floor(Rounded / MSecsPerDay), -1e15, 1e15)));
        // From here the value is known to fit. A stamp of 172,805,000 splits into day 2 and 5,000
        // ms, five seconds after midnight.
        const auto Total = static_cast<std::int64_t>(Rounded);
        Day = Total / MSecsPerDay;
        Time = Total % MSecsPerDay;
        break;
    }
    default:
        WriteIntegerValue(Token, 0);
        return;
    }
    // The calendar functions below get only days inside the calendar, and the casts to 32 bits
    // lose nothing. A time has no day and skips the test.
    if (Source.DataType != TypeTime && (Day <= 0 || Day > MaxDayNumber)) RaiseInvalidDate(Day);

    std::int32_t Result = 0;
    // A part the source does not have comes out as 0: the hour of a plain date, or the year of a
    // plain time.
    const bool HasDate = Source.DataType != TypeTime, HasTime = Time >= 0;
    const TDateTime Date = HasDate ? StoredDateToDateTime(static_cast<std::int32_t>(Day)) : 0;
    int Year = 0, Month = 0, DayOfMonth = 0;
    if (HasDate) DecodeDayNumber(static_cast<std::int32_t>(Day), Year, Month, DayOfMonth);
    switch (Token.Code) {
    case Code::ExtractYear: Result = Year; break;
    case Code::ExtractMonth: Result = Month; break;
    case Code::ExtractDay: Result = DayOfMonth; break;
    case Code::ExtractWeek: Result = HasDate ? ISOWeekNumber(Date) : 0; break;
    case Code::ExtractDayOfWeek: Result = HasDate ? ISODayOfWeek(Date) : 0; break;
    case Code::ExtractDayOfYear: Result = HasDate ? DayNumberOfYear(Date) : 0; break;
    // Each part divides by its unit and drops the larger ones. For 45,296,789 ms the hour is 12,
    // the minute 754 % 60 = 34, the second 45,296 % 60 = 56, and 789 ms remain.
    case Code::ExtractHour: Result = HasTime ? static_cast<std::int32_t>(Time / 3'600'000) : 0; break;
    case Code::ExtractMinute: Result = HasTime ? static_cast<std::int32_t>(Time / 60'000 % 60) : 0; break;
    case Code::ExtractSecond: Result = HasTime ? static_cast<std::int32_t>(Time / 1000 % 60) : 0; break;
    default: Result = HasTime ? static_cast<std::int32_t>(Time % 1000) : 0; break;
    }
    WriteIntegerValue(Token, Result);
}

// The argument truncated toward zero to a 64-bit count, refused when it
// does not fit.
std::int64_t TruncatedCount(long double Value) {
    // Compared with >= above and < below, because 2^63 itself does not fit while -2^63 does.
    constexpr long double Limit = 9223372036854775808.0L;  // 2^63
    if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
    // Cuts toward zero, so -2.7 becomes -2; the range test then applies to the whole number.
    const long double Whole = std::trunc(Value);
    if (Whole >= Limit || Whole < -Limit) RaiseFloatError(InvalidFloatOperation);
    return static_cast<std::int64_t>(Whole);
}

[[gnu::noinline]] void MSecsPart(TExpToken& Token, const TExpToken& Source) {
    // Going through a float lets any numeric argument serve; 1234.9 counts as 1234 ms.
    const std::int64_t MSecs = TruncatedCount(FloatOf(Source));
    std::int64_t Result = 0;
    switch (Token.Code) {
    case Code::YearsFromMSecs: Result = YearsFromMSecs(MSecs); break;
    case Code::DaysFromMSecs: Result = DaysFromMSecs(MSecs); break;
    case Code::HoursFromMSecs: Result = HoursFromMSecs(MSecs); break;
    case Code::MinsFromMSecs: Result = MinutesFromMSecs(MSecs); break;
    case Code::SecsFromMSecs: Result = SecondsFromMSecs(MSecs); break;
    default: Result = MSecsFromMSecs(MSecs); break;
    }
    WriteIntegerValue(Token, static_cast<std::int32_t>(Result));
}

[[gnu::noinline]] void CurrentValue(TExpToken& Token) {
    switch (Token.Code) {
    // The clock is read anew for each node, so two of these functions in one expression may see
    // different moments.
    case Code::CurrentDate: WriteIntegerValue(Token, DateTimeToStoredDate(LocalNow())); return;
    case Code::CurrentTime: WriteIntegerValue(Token, DateTimeToStoredTime(LocalNow())); return;
    case Code::CurrentTimestamp: WriteFloatValue(Token, DateTimeToStoredTimeStamp(LocalNow())); return;
    // CurrentGUID is the one code left, as the caller passes only four. Each evaluation makes a
    // new value and sizes the node to fit it.
    default: {
        const std::string Guid = korvex::os::NewGUIDString();
        SetResultSize(Token, static_cast<std::int64_t>(Guid.size()) + 1);
        WriteTextValue(Token, Guid);
        return;
    }
    }
}

bool EvaluateDateFunction(TExpToken& Token, const TEvaluation& E) {
    switch (Token.Code) {
    case Code::ExtractYear: case Code::ExtractMonth: case Code::ExtractWeek: case Code::ExtractDay:
    case Code::ExtractDayOfWeek: case Code::ExtractDayOfYear: case Code::ExtractHour: case Code::ExtractMinute:
    case Code::ExtractSecond: case Code::ExtractMSecond: {
        TExpToken& Source = Evaluated(Token, 0, E);
        // NULL is settled here, so ExtractPart and MSecsPart can rely on a real value.
        if (Source.IsNull) SetNull(Token);
        else ExtractPart(Token, Source);
        return true;
    }
    case Code::YearsFromMSecs: case Code::DaysFromMSecs: case Code::HoursFromMSecs: case Code::MinsFromMSecs:
    case Code::SecsFromMSecs: case Code::MSecsFromMSecs: {
        TExpToken& Source = Evaluated(Token, 0, E);
        if (Source.IsNull) SetNull(Token);
        else MSecsPart(Token, Source);
        return true;
    }
    case Code::CurrentDate: case Code::CurrentTime: case Code::CurrentTimestamp: case Code::CurrentGUID:
        CurrentValue(Token);
        return true;
    default:
        return false;
    }
}

// ---- Numbers ----

// A float result, refused when it is not a number or too large a double.
void WriteCheckedFloat(TExpToken& Token, long double Value) {
    // NaN is tested first, since it fails each comparison and would slip past the range test
    // below.
    if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
    // A long double can be finite and still too large for a double; the cast would then lose the
    // value, so it is reported as an overflow here.
    if (std::isinf(Value) || std::fabs(Value) > std::numeric_limits<double>::max()) RaiseFloatError(FloatOverflow);
    WriteFloatValue(Token, static_cast<double>(Value));
}

// A float result where a failure is NULL (ACOS, ASIN, COT, EXP, LOG, LOG10).
void WriteFloatOrNull(TExpToken& Token, long double Value) {
    // Takes in NaN, infinity and finite values beyond a double, so EXP(1000) is NULL and not an
    // error.
    if (!std::isfinite(Value) || std::fabs(Value) > std::numeric_limits<double>::max()) SetNull(Token);
    else WriteFloatValue(Token, static_cast<double>(Value));
}

void WriteBcdResult(TExpToken& Token, TCurrency Value, std::uint8_t Scale) {
    TBcd Bcd{};
    // A value that cannot be stored at the given scale is reported as an overflow, not stored cut
    // short.
    if (!CurrencyToBCD(Scale, Bcd, Value)) RaiseFloatError(FloatOverflow);
    WriteBCDValue(Token, Bcd);
}

[[gnu::noinline]] void Absolute(TExpToken& Token, const TExpToken& Source) {
    switch (Source.DataType) {
    case TypeSmallInt: {
        // Unsigned, so the most negative value stays as it is.
        const auto Value = static_cast<std::uint16_t>(ReadSmallIntValue(Source));
        // -5 is FFFB, and 0 - FFFB leaves 5 in the low 16 bits. For -32768 the result is the same
        // bit pattern again.
        WriteSmallIntValue(Token, static_cast<std::int16_t>(Value & 0x8000 ? 0u - Value : Value));
        return;
    }
    case TypeInteger: {
        const auto Value = static_cast<std::uint32_t>(ReadIntegerValue(Source));
        WriteIntegerValue(Token, static_cast<std::int32_t>(Value & 0x80000000u ? 0u - Value : Value));
        return;
    }
    case TypeLargeInt: {
        const auto Value = static_cast<std::uint64_t>(ReadLargeIntValue(Source));
        WriteLargeIntValue(Token, static_cast<std::int64_t>(Value >> 63 ? 0u - Value : Value));
        return;
    }
    case TypeWord: WriteWordValue(Token, ReadWordValue(Source)); return;
    case TypeBCD: {
        const TCurrency Value = ReadCurrencyValue(Source);
        // Unlike the integer types, money raises an error for its lowest value, which has no
        // positive counterpart.
        if (Value == std::numeric_limits<TCurrency>::min()) RaiseFloatError(FloatOverflow);
        // The result keeps the scale of the argument.
        WriteBcdResult(Token, Value < 0 ? -Value : Value, Source.Scale);
        return;
    }
    case TypeFloat: {
        const double Value = ReadFloatValue(Source);
        if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
        WriteFloatValue(Token, std::fabs(Value));
        return;
    }
    default: return;
    }
}

[[gnu::noinline]] void RoundOrTruncate(TExpToken& Token, const TExpToken& Source, std::uint8_t Places) {
    const bool Round = Token.Code == Code::Round;
    switch (Source.DataType) {
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        // Whole numbers have no decimals to drop, so they are copied as they are, whatever the
        // number of places.
        Token.AssignValue(Source);
        return;
    case TypeFloat: {
        const double Value = ReadFloatValue(Source);
        // The argument is tested before the rounding, so a NaN is reported as invalid and an
        // infinity as overflow, whatever the rounding would make of them.
        if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
        if (std::isinf(Value)) RaiseFloatError(FloatOverflow);
        WriteCheckedFloat(Token, Round ? RoundFloat(Places, Value) : TruncFloat(Places, Value));
        return;
    }
    case TypeBCD: {
        const TCurrency Value = ReadCurrencyValue(Source);
        // Rounding writes at the scale set on the result node, truncation at the scale of the
        // argument.
        WriteBcdResult(Token, Round ? RoundCurrency(Places, Value) : TruncCurrency(Places, Value),
                       Round ? Token.Scale : Source.Scale);
        return;
    }
    default: return;
    }
}

// CEILING and FLOOR: in 32 bits, widened to a largeint.
[[gnu::noinline]] void CeilingFloor(TExpToken& Token, long double Value) {
    const std::int64_t Whole = TruncatedCount(Token.Code == Code::Ceiling ? std::ceil(Value) : std::floor(Value));
    // Only the low 32 bits are kept and read as signed, so a whole value of 3,000,000,000 comes
    // out as -1,294,967,296.
    WriteLargeIntValue(Token, static_cast<std::int32_t>(static_cast<std::uint32_t>(Whole)));
}

[[gnu::noinline]] void RandomValue(TExpToken& Token, const TExpToken* Range) {
    TEngineRandom& Random = Engine().Random();
    // A missing range and a NULL one mean the same here: a fraction, not a NULL result.
    if (!Range || Range->IsNull) {
        // 53 random bits: every double of [0, 1) on its grid.
        const std::uint64_t High = Random.Next(1u << 26), Low = Random.Next(1u << 27);
        // 26 high and 27 low bits make a whole number below 2^53. Dividing by 2^53 is exact and
        // never reaches 1.
        WriteFloatValue(Token, static_cast<double>((High << 27) | Low) / 9007199254740992.0);
        return;
    }
    const std::int32_t N = IntegerOf(*Range);
    // Zero and negative ranges give 0; cast to unsigned, a negative one would turn into a very
    // large range.
    WriteFloatValue(Token, N <= 0 ? 0.0 : static_cast<double>(Random.Next(static_cast<std::uint32_t>(N))));
}

// A math function of one argument x (extended precision).
[[gnu::noinline]] void MathFunction(TExpToken& Token, long double X) {
    // These six codes must match the cases below that write through WriteFloatOrNull, or a NaN
    // argument would be treated differently from a failed result.
    const bool NullOnFailure = Token.Code == Code::ACos || Token.Code == Code::ASin || Token.Code == Code::Cot ||
                               Token.Code == Code::Exp || Token.Code == Code::Log || Token.Code == Code::Log10;
    // Handled ahead of the switch because comparisons with NaN are false: SIGN, for one, would
    // answer 0.
    if (std::isnan(X)) {
        if (NullOnFailure) SetNull(Token);
        else RaiseFloatError(InvalidFloatOperation);
        return;
    }
    switch (Token.Code) {
    // Outside -1 to 1 there is no angle; the NAN passed on becomes NULL, so ACOS(2) is NULL.
    case Code::ACos: WriteFloatOrNull(Token, X < -1 || X > 1 ? NAN : std::acos(X)); return;
    case Code::ASin: WriteFloatOrNull(Token, X < -1 || X > 1 ? NAN : std::asin(X)); return;
    case Code::Cot: {
        const long double Tangent = std::tan(X);
        // COT(0) would divide by a zero tangent and is NULL instead.
        WriteFloatOrNull(Token, Tangent == 0 ? NAN : 1 / Tangent);
        return;
    }
    case Code::Exp: WriteFloatOrNull(Token, std::exp(X)); return;
    // Zero and negative numbers have no logarithm and give NULL.
    case Code::Log: WriteFloatOrNull(Token, X <= 0 ? NAN : std::log(X)); return;
    case Code::Log10: WriteFloatOrNull(Token, X <= 0 ? NAN : std::log10(X)); return;
    case Code::ATan: WriteCheckedFloat(Token, std::atan(X)); return;
    // An infinite angle has no cosine; NAN makes WriteCheckedFloat raise an invalid operation. SIN
    // and TAN do the same.
    case Code::Cos: WriteCheckedFloat(Token, std::isinf(X) ? NAN : std::cos(X)); return;
    case Code::Sin: WriteCheckedFloat(Token, std::isinf(X) ? NAN : std::sin(X)); return;
    case Code::Tan: WriteCheckedFloat(Token, std::isinf(X) ? NAN : std::tan(X)); return;
    case Code::Degrees: WriteCheckedFloat(Token, X * 57.29577951308232L); return;
    case Code::Radians: WriteCheckedFloat(Token, X * 0.017453292519943295L); return;
    // A negative argument raises an error here, where LOG of the same number is NULL.
    case Code::Sqrt: WriteCheckedFloat(Token, X < 0 ? NAN : std::sqrt(X)); return;
    // The one function here with an integer result.
    case Code::Sign: WriteIntegerValue(Token, X < 0 ? -1 : X > 0 ? 1 : 0); return;
    default: return;
    }
}

[[gnu::noinline]] void TwoArgumentMath(TExpToken& Token, long double A, long double B) {
    // Must come before pow, which returns 1 for NaN to the power 0 and for 1 to the power NaN.
    if (std::isnan(A) || std::isnan(B)) RaiseFloatError(InvalidFloatOperation);
    if (Token.Code == Code::ATan2) {
        WriteCheckedFloat(Token, std::atan2(A, B));
        return;
    }
    // Zero to a negative power is a division by zero, not a NaN.
    if (A == 0 && B < 0) RaiseFloatError(FloatOverflow);
    // A negative base with a fractional exponent, as in POWER(-8, 0.5), gives NaN and so an
    // invalid operation; a result too large for a double raises an overflow.
    WriteCheckedFloat(Token, std::pow(A, B));
}

bool EvaluateNumberFunction(TExpToken& Token, const TEvaluation& E) {
    switch (Token.Code) {
    case Code::Abs: {
        TExpToken& Source = Evaluated(Token, 0, E);
        if (Source.IsNull) SetNull(Token);
        else Absolute(Token, Source);
        return true;
    }
    case Code::Round: case Code::Truncate: {
        TExpToken& Source = Evaluated(Token, 0, E);
        TExpToken* Places = Token.GetArgument(1);
        if (Places) EvaluateNode(*Places, E);
        // Missing places mean 0, that is, rounding to a whole number. The places are evaluated
        // even when the source turns out NULL.
        if (Source.IsNull) SetNull(Token);
        else RoundOrTruncate(Token, Source, Places ? static_cast<std::uint8_t>(IntegerOf(*Places)) : 0);
        return true;
    }
    case Code::Mod: {
        TExpToken& First = Evaluated(Token, 0, E);
        TExpToken& Second = Evaluated(Token, 1, E);
        // MOD shares the operator's code, so its zero divisors and NULL operands are dealt with
        // there and not here.
        EvaluateBinaryOperator(Code::Mod, First, Second, Token, E.Locale);
        return true;
    }
    case Code::ATan2: case Code::Power: {
        TExpToken& First = Evaluated(Token, 0, E);
        TExpToken& Second = Evaluated(Token, 1, E);
        // One NULL operand is enough to make the result NULL.
        if (First.IsNull || Second.IsNull) SetNull(Token);
        else TwoArgumentMath(Token, FloatOf(First), FloatOf(Second));
        return true;
    }
    case Code::Ceiling: case Code::Floor: {
        TExpToken& Source = Evaluated(Token, 0, E);
        if (Source.IsNull) SetNull(Token);
        else CeilingFloor(Token, FloatOf(Source));
        return true;
    }
    case Code::Pi: WriteFloatValue(Token, 3.141592653589793); return true;
    case Code::Rand: {
        TExpToken* Range = Token.GetArgument(0);
        if (Range) EvaluateNode(*Range, E);
        // No NULL test here: RandomValue gives a NULL range its own meaning.
        RandomValue(Token, Range);
        return true;
    }
    case Code::ACos: case Code::ASin: case Code::ATan: case Code::Cos: case Code::Cot: case Code::Degrees:
    case Code::Exp: case Code::Log: case Code::Log10: case Code::Radians: case Code::Sign: case Code::Sin:
    case Code::Sqrt: case Code::Tan: {
        TExpToken& Source = Evaluated(Token, 0, E);
        if (Source.IsNull) SetNull(Token);
        else MathFunction(Token, FloatOf(Source));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// The families are tried in turn, and || stops at the first that knows the code, so a token is
// evaluated at most once. False means no family has the code, and Token is unchanged.
bool EvaluateScalarFunction(TExpToken& Token, const TEvaluation& E) {
    return EvaluateTextFunction(Token, E) || EvaluateDateFunction(Token, E) || EvaluateNumberFunction(Token, E);
}

}  // namespace rezezo
