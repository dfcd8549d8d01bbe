/*
 * Converts field values between storage types in two ways that share the byte readers, writers and
 * range checks here. ConvertValue works in place: it picks a From function by source type, which
 * reads the value out of the buffer before TInPlace writes the target over the same bytes, and a
 * conversion or floating-point error becomes false with a replacement value. ConvertNumericValue
 * goes from a source to a destination for the pairs HasNumericConversion accepts. It clamps to
 * integer targets narrower than 64 bits, reports that through NotFit, and lets errors reach the
 * caller.
 */
#include "engine/expr/value_conversion.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/little_endian.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/core/values/number_text.h"

namespace rezezo {

namespace {

// 2^63 is a power of two and so exact in floating point, while INT64_MAX may round up to it. The
// range checks therefore use a half-open interval, with this value itself excluded.
constexpr long double TwoTo63 = 9223372036854775808.0L;
// The failure values of text targets: day 693,594 (1899-12-30) at midnight.
constexpr double ZeroDateTimeStamp = double(std::int64_t(DateDelta) * MSecsPerDay);

// A source type missing from this list makes ConvertValue return true with the buffer unchanged. A
// type added here also needs a case in ConvertValue's dispatch, or FromInteger will read it as an
// integer.
bool IsKnownType(std::uint8_t Type) {
    switch (Type) {
    case TypeString: case TypeDate: case TypeBLOB: case TypeBoolean: case TypeSmallInt: case TypeInteger:
    case TypeFloat: case TypeBCD: case TypeBytes: case TypeTime: case TypeTimestamp: case TypeWord:
    case TypeVarBytes: case TypeLargeInt:
        return true;
    default:
        return false;
    }
}

// Boolean is left out although it is stored as a 16-bit integer, so callers must handle it as a
// case of its own.
bool IsIntegerFamily(std::uint8_t Type) {
    return Type == TypeSmallInt || Type == TypeInteger || Type == TypeWord || Type == TypeLargeInt;
}

bool IsBinary(std::uint8_t Type) { return Type == TypeBytes || Type == TypeVarBytes; }

// Signed types are sign-extended and TypeWord is zero-extended: the bytes FF FF give -1 as
// TypeSmallInt and 65535 as TypeWord. A type without a case is read as eight bytes, so the caller
// must pass one that has them.
std::int64_t ReadInteger(std::uint8_t Type, const std::uint8_t* Bytes) {
    switch (Type) {
    case TypeSmallInt: case TypeBoolean: return GetLittleEndian<std::int16_t>(Bytes);
    case TypeWord: return GetLittleEndian<std::uint16_t>(Bytes);
    case TypeInteger: case TypeDate: case TypeTime: return GetLittleEndian<std::int32_t>(Bytes);
    default: return GetLittleEndian<std::int64_t>(Bytes);
    }
}

double ReadDouble(const std::uint8_t* Bytes) { return std::bit_cast<double>(GetLittleEndian<std::uint64_t>(Bytes)); }
void PutDouble(std::uint8_t* Bytes, double Value) { PutLittleEndian(Bytes, std::bit_cast<std::uint64_t>(Value)); }

// Copied rather than cast, because the bytes need not be aligned for a TBcd. The copy also
// survives when an in-place target overwrites them.
TBcd ReadBcd(const std::uint8_t* Bytes) {
    TBcd Value;
    std::memcpy(&Value, Bytes, sizeof Value);
    return Value;
}

// The low bits of V in the integer form of Type, for values known to fit
// (dates, times, booleans); a converted number goes through PutWithin.
void PutInteger(std::uint8_t* Bytes, std::uint8_t Type, std::int64_t V) {
    const auto Bits = static_cast<std::uint64_t>(V);
    switch (Type) {
    case TypeSmallInt: case TypeWord: case TypeBoolean: PutLittleEndian(Bytes, static_cast<std::uint16_t>(Bits)); break;
    case TypeInteger: case TypeDate: case TypeTime: PutLittleEndian(Bytes, static_cast<std::uint32_t>(Bits)); break;
    default: PutLittleEndian(Bytes, Bits); break;
    }
}

// A value outside the range of the integer Type fails the conversion: a
// stored number is never cut to its low bits.
void CheckIntegerRange(std::uint8_t Type, std::int64_t V) {
    bool Fits = true;
    switch (Type) {
    case TypeSmallInt: Fits = V >= INT16_MIN && V <= INT16_MAX; break;
    case TypeWord: Fits = V >= 0 && V <= UINT16_MAX; break;
    case TypeInteger: Fits = V >= INT32_MIN && V <= INT32_MAX; break;
    // A 64-bit target holds every std::int64_t, so it needs no check.
    default: break;
    }
    if (!Fits) RaiseFloatError(InvalidFloatOperation);
}

// Truncated toward zero; NaN and values outside [-2^63, 2^63) raise.
std::int64_t TruncToInt64(long double Value) {
    // The test is negated so that NaN, which fails both comparisons, raises too; casting it would
    // be undefined. -2.9 gives -2, -2^63 is accepted and 2^63 is refused.
    if (!(Value >= -TwoTo63 && Value < TwoTo63)) RaiseFloatError(InvalidFloatOperation);
    return static_cast<std::int64_t>(Value);
}

// Value x 10,000 rounded half to even; NaN and results outside the currency
// range raise.
TCurrency FloatToCurrency(long double Value) {
    // nearbyint follows the current rounding mode, half to even by default: 1/32 is 312.5 units
    // and gives 312, 3/32 is 937.5 units and gives 938.
    const long double Units = std::nearbyint(Value * CurrencyScale);
    if (!(Units >= -TwoTo63 && Units < TwoTo63)) RaiseFloatError(InvalidFloatOperation);
    return static_cast<TCurrency>(Units);
}

TCurrency IntegerToCurrency(std::int64_t Value) {
    // The product is formed in 128 bits because it can overflow 64 before the check could see it.
    // The largest integer that passes is 922,337,203,685,477; one more raises.
    const __int128 Units = static_cast<__int128>(Value) * CurrencyScale;
    if (Units < INT64_MIN || Units > INT64_MAX) RaiseFloatError(FloatOverflow);
    return static_cast<TCurrency>(Units);
}

TBcd MakeBcd(TCurrency Value, std::uint8_t Scale) {
    TBcd Bcd;
    // A refusal becomes a floating-point error, which Attempt turns into a failed conversion and
    // ConvertNumericValue passes on.
    if (!CurrencyToBCD(Scale, Bcd, Value)) RaiseFloatError(FloatOverflow);
    return Bcd;
}

void CheckDayNumber(std::int64_t Day) {
    if (Day < MinDayNumber || Day > MaxDayNumber) RaiseConvertError(DateError, {std::to_string(Day)});
}

// A timestamp's milliseconds rounded half to even and split into its day
// and time of day; NaN, the infinities and days beyond 32 bits raise.
TTimeStamp SplitTimeStamp(double MSecs) {
    // Rounding comes before the split so that the time of day stays below a full day: 86,399,999.6
    // ms becomes 86,400,000 and splits into day 1, time 0. 172,800,005 ms gives day 2, time 5.
    const long double Rounded = std::nearbyint(static_cast<long double>(MSecs));
    const std::int64_t Whole = TruncToInt64(Rounded);
    const std::int64_t Day = Whole / MSecsPerDay;
    if (Day < INT32_MIN || Day > INT32_MAX) RaiseFloatError(InvalidFloatOperation);
    return {static_cast<std::int32_t>(Day), static_cast<std::int32_t>(Whole % MSecsPerDay)};
}

// The day number of "today" from the local clock.
std::int32_t TodayDayNumber() { return DateTimeToStoredDate(std::trunc(LocalNow())); }

// The target side of an in-place conversion. The buffer, which is not owned, still holds the
// source value when this is built, so a From function must take its copy of that value before the
// first Put. BufferSize_ limits text and ToSize_ is the length that gets zeroed.
class TInPlace {
public:
    TInPlace(std::uint8_t* Buffer, std::size_t BufferSize, std::uint16_t ToSize, std::uint8_t ToScale)
        : Buffer_(Buffer), BufferSize_(BufferSize), ToSize_(ToSize), ToScale_(ToScale) {}

    // Runs Convert; a conversion or floating-point error runs Fail instead
    // and gives false. Anything else passes through.
    template <typename Conversion, typename Failure>
    bool Attempt(Conversion&& Convert, Failure&& Fail) {
        // Fail runs after the handlers, outside the try, so an error it raised itself would reach
        // the caller. It must write a complete replacement value, since the buffer may still hold
        // the source bytes.
        try {
            Convert();
            return true;
        } catch (const EConversionError&) {
        } catch (const EFloatingPointError&) {
        }
        Fail();
        return false;
    }

    // For a pair of types without a conversion: the target is zeroed, not left with source bytes
    // that could pass for a result.
    bool NoRule() {
        ZeroTarget();
        return false;
    }
    void ZeroTarget() { std::memset(Buffer_, 0, ToSize_); }
    void PutText(std::string_view Text) {
        // The limit is the whole buffer, not ToSize_. Text that does not go in becomes an error,
        // so Attempt leaves empty text instead.
        if (!PutTerminatedText(reinterpret_cast<char*>(Buffer_), BufferSize_, Text)) RaiseFloatError(FloatOverflow);
    }
    void PutEmptyText() { Buffer_[0] = 0; }
    void PutBcd(TCurrency Value) {
        // The BCD is finished before anything is copied, so an overflow leaves the buffer as it
        // was for Fail. The copy has the size of a TBcd whatever ToSize_ says; ConvertValue's
        // minimum of 256 bytes leaves room for it.
        const TBcd Bcd = MakeBcd(Value, ToScale_);
        std::memcpy(Buffer_, &Bcd, sizeof Bcd);
    }
    // An integer-typed result: the form of ToType, or of a boolean.
    void PutNumber(std::uint8_t ToType, std::int64_t V) { PutInteger(Buffer_, ToType, V); }
    // A number into an integer type, raising when it does not fit.
    void PutWithin(std::uint8_t ToType, std::int64_t V) {
        CheckIntegerRange(ToType, V);
        PutInteger(Buffer_, ToType, V);
    }
    void PutFloat(double V) { PutDouble(Buffer_, V); }

    std::uint8_t* Buffer_;
    std::size_t BufferSize_;
    std::uint16_t ToSize_;
    std::uint8_t ToScale_;
};

bool FromString(TInPlace& P, std::uint16_t FromSize, std::uint8_t ToType) {
    std::uint8_t* Buffer = P.Buffer_;
    // FromSize counts the terminator, so at most FromSize - 1 characters are read and a size of 1
    // gives empty text. A size of 0 would wrap to a huge limit; ConvertValue has refused it by
    // then.
    const std::size_t Length = strnlen(reinterpret_cast<const char*>(Buffer), FromSize - 1u);
    // The text is copied out because the target is written over the same bytes.
    const std::string Text(reinterpret_cast<const char*>(Buffer), Length);
    switch (ToType) {
    case TypeSmallInt: case TypeWord: case TypeInteger:
        // StrToInt rejects bad text and PutWithin rejects a number too large for the type: "70000"
        // toward TypeSmallInt stores 0 and returns false.
        return P.Attempt([&] { P.PutWithin(ToType, StrToInt(Text)); }, [&] { P.PutNumber(ToType, 0); });
    case TypeLargeInt:
        return P.Attempt([&] { P.PutNumber(ToType, StrToInt64(Text)); }, [&] { P.PutNumber(ToType, 0); });
    case TypeFloat:
        return P.Attempt([&] { P.PutFloat(ParseSQLFloat(Text)); }, [&] { P.PutFloat(0.0); });
    case TypeBCD:
        return P.Attempt([&] { P.PutBcd(StrToCurrency(Text)); }, [&] { P.ZeroTarget(); });
    case TypeBoolean:
        return P.Attempt([&] { P.PutNumber(TypeBoolean, ParseSQLBoolean(Text) ? 1 : 0); },
                         [&] { P.PutNumber(TypeBoolean, 0); });
    case TypeDate:
        // Text that is no date leaves day DateDelta, not day 0, in line with the timestamp case
        // below.
        return P.Attempt([&] { P.PutNumber(TypeDate, DateTimeToStoredDate(ParseSQLDate(Text))); },
                         [&] { P.PutNumber(TypeDate, DateDelta); });
    case TypeTime:
        return P.Attempt([&] { P.PutNumber(TypeTime, DateTimeToStoredTime(ParseSQLTime(Text))); },
                         [&] { P.PutNumber(TypeTime, 0); });
    case TypeTimestamp:
        return P.Attempt([&] { P.PutFloat(DateTimeToStoredTimeStamp(ParseSQLTimeStamp(Text))); },
                         [&] { P.PutFloat(ZeroDateTimeStamp); });
    case TypeBytes: case TypeVarBytes: {
        // The text with its zero padding up to FromSize.
        const std::size_t Kept = std::min<std::size_t>(FromSize, P.ToSize_);
        // The characters already stand where the target wants them, so only what follows them is
        // cleared. With "abc", FromSize 11 and ToSize 8, Kept is 8 and bytes 3 to 7 become zero.
        if (Length < Kept) std::memset(Buffer + Length, 0, Kept - Length);
        return true;
    }
    default:
        return P.NoRule();
    }
}

bool FromBoolean(TInPlace& P, std::uint8_t ToType) {
    // Any non-zero value counts as true, so a stored -1 and a stored 1 both convert to the number
    // 1.
    const bool Value = GetLittleEndian<std::int16_t>(P.Buffer_) != 0;
    switch (ToType) {
    case TypeString:
        return P.Attempt([&] { P.PutText(Value ? "True" : "False"); }, [&] { P.PutEmptyText(); });
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        P.PutNumber(ToType, Value ? 1 : 0);
        return true;
    case TypeFloat:
        P.PutFloat(Value ? 1.0 : 0.0);
        return true;
    case TypeBCD:
        // CurrencyScale units are the currency value 1.0000.
        return P.Attempt([&] { P.PutBcd(Value ? CurrencyScale : 0); }, [&] { P.ZeroTarget(); });
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

bool FromInteger(TInPlace& P, std::uint8_t FromType, std::uint8_t ToType) {
    // Value is taken before any Put, since a wider or textual target overwrites these bytes.
    const std::int64_t Value = ReadInteger(FromType, P.Buffer_);
    switch (ToType) {
    case TypeString:
        return P.Attempt([&] { P.PutText(std::to_string(Value)); }, [&] { P.PutEmptyText(); });
    case TypeBoolean:
        // True is written as -1 here, but as 1 from text and in ConvertNumericValue, so readers of
        // a boolean should compare it with zero, not with 1.
        P.PutNumber(TypeBoolean, Value != 0 ? -1 : 0);
        return true;
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        // Nothing is clamped on this path: 40000 toward TypeSmallInt or -1 toward TypeWord stores
        // 0 and returns false.
        return P.Attempt([&] { P.PutWithin(ToType, Value); }, [&] { P.PutNumber(ToType, 0); });
    case TypeFloat:
        // Integers beyond 2^53 may be rounded and this still counts as success:
        // 9,007,199,254,740,993 becomes 9,007,199,254,740,992.
        P.PutFloat(static_cast<double>(Value));
        return true;
    case TypeBCD:
        return P.Attempt([&] { P.PutBcd(IntegerToCurrency(Value)); }, [&] { P.ZeroTarget(); });
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

bool FromFloat(TInPlace& P, std::uint8_t ToType) {
    const double Value = ReadDouble(P.Buffer_);
    switch (ToType) {
    case TypeString:
        return P.Attempt([&] { P.PutText(FormatSQLFloat(Value)); }, [&] { P.PutEmptyText(); });
    case TypeBoolean:
        // NaN differs from zero and so becomes true.
        P.PutNumber(TypeBoolean, Value != 0.0 ? -1 : 0);
        return true;
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        // Two checks follow each other: TruncToInt64 stops NaN and values beyond 64 bits,
        // PutWithin those beyond the target. 32767.9 toward TypeSmallInt gives 32767, while
        // 32768.0 fails.
        return P.Attempt([&] { P.PutWithin(ToType, TruncToInt64(Value)); }, [&] { P.PutNumber(ToType, 0); });
    case TypeBCD:
        return P.Attempt([&] { P.PutBcd(FloatToCurrency(Value)); }, [&] { P.ZeroTarget(); });
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

bool FromBcd(TInPlace& P, std::uint8_t ToType) {
    // A BCD without a currency value fails only for a text target. The boolean, integer and float
    // targets take it as zero and report success.
    const std::optional<TCurrency> Checked = TryBCDToCurrency(ReadBcd(P.Buffer_));
    const TCurrency Value = Checked.value_or(0);
    switch (ToType) {
    case TypeString:
        return P.Attempt(
            [&] {
                if (!Checked) RaiseFloatError(InvalidFloatOperation);
                P.PutText(CurrencyToStr(*Checked));
            },
            [&] { P.PutEmptyText(); });
    case TypeBoolean:
        P.PutNumber(TypeBoolean, Value != 0 ? -1 : 0);
        return true;
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        // Integer division drops the fraction toward zero: -2.75 is -27,500 units and gives -2.
        return P.Attempt([&] { P.PutWithin(ToType, Value / CurrencyScale); }, [&] { P.PutNumber(ToType, 0); });
    case TypeFloat:
        // Dividing in long double leaves a single rounding, the one to double, where that type
        // holds 64-bit integers exactly.
        P.PutFloat(static_cast<double>(static_cast<long double>(Value) / CurrencyScale));
        return true;
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

bool FromDate(TInPlace& P, std::uint8_t ToType) {
    const std::int32_t Day = GetLittleEndian<std::int32_t>(P.Buffer_);
    switch (ToType) {
    case TypeString:
        return P.Attempt(
            [&] {
                CheckDayNumber(Day);
                P.PutText(FormatSQLDate(StoredDateToDateTime(Day)));
            },
            [&] { P.PutEmptyText(); });
    case TypeTimestamp:
        return P.Attempt(
            [&] {
                CheckDayNumber(Day);
                // The product needs 64 bits: day 693,594 is 59,926,521,600,000 ms.
                P.PutFloat(double(std::int64_t(Day) * MSecsPerDay));
            },
            [&] { P.PutFloat(0.0); });
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

bool FromTime(TInPlace& P, std::uint8_t ToType) {
    const std::int32_t MSecs = GetLittleEndian<std::int32_t>(P.Buffer_);
    switch (ToType) {
    case TypeString:
        return P.Attempt(
            [&] {
                if (MSecs < 0) RaiseConvertError("'%s' is not a valid time", {std::to_string(MSecs)});
                P.PutText(FormatSQLTime(1, StoredTimeToDateTime(MSecs)));
            },
            [&] { P.PutEmptyText(); });
    case TypeTimestamp:
        return P.Attempt(
            [&] {
                if (MSecs < 0) RaiseConvertError("'%s' is not a valid time", {std::to_string(MSecs)});
                // A time has no date of its own, so it is placed on today's. The result therefore
                // depends on the local clock at the moment of conversion.
                P.PutFloat(double(std::int64_t(TodayDayNumber()) * MSecsPerDay + MSecs));
            },
            [&] { P.PutFloat(0.0); });
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

bool FromTimeStamp(TInPlace& P, std::uint8_t ToType) {
    const double MSecs = ReadDouble(P.Buffer_);
    switch (ToType) {
    case TypeString:
        return P.Attempt(
            [&] {
                const TTimeStamp Stamp = SplitTimeStamp(MSecs);
                // Only the text target requires a day within MinDayNumber to MaxDayNumber; the
                // date and time targets below accept each day that fits 32 bits.
                CheckDayNumber(Stamp.Date);
                P.PutText(FormatSQLTimeStamp(1, TimeStampToDateTime(Stamp)));
            },
            [&] { P.PutEmptyText(); });
    case TypeDate:
        return P.Attempt([&] { P.PutNumber(TypeDate, SplitTimeStamp(MSecs).Date); }, [&] { P.ZeroTarget(); });
    case TypeTime:
        return P.Attempt([&] { P.PutNumber(TypeTime, SplitTimeStamp(MSecs).Time); }, [&] { P.ZeroTarget(); });
    case TypeBytes: case TypeVarBytes:
        return true;
    default:
        return P.NoRule();
    }
}

}  // namespace

// Gives false with the buffer untouched when the arguments are unusable, and false with a
// replacement value or zeros when the conversion fails. FromSize and ToSize are byte counts within
// the one buffer, and the source scale plays no part.
bool ConvertValue(std::uint8_t FromType, std::uint16_t FromSize, std::uint8_t /*FromScale*/, std::uint8_t ToType,
                  std::uint16_t ToSize, std::uint8_t ToScale, std::uint8_t* Buffer, std::size_t BufferSize) {
    // A text result is written whole (255 characters and the terminator).
    if (!Buffer || BufferSize < 256 || FromSize == 0 || ToSize == 0 || FromSize > BufferSize || ToSize > BufferSize)
        return false;
    // Equal types need no conversion, but text that is cut needs a new terminator: from size 21 to
    // size 11, byte 10 becomes zero and ten characters remain.
    if (FromType == ToType) {
        if (FromType == TypeString && FromSize > ToSize) Buffer[ToSize - 1] = 0;
        return true;
    }
    TInPlace P(Buffer, BufferSize, ToSize, ToScale);
    // Binary bytes are not interpreted: they stay in place and are taken as the target type's own
    // form. This comes before the dispatch, which has no case for binary sources.
    if (IsBinary(FromType)) {
        if (ToType == TypeBLOB) return P.NoRule();
        if (FromSize > ToSize) Buffer[ToSize - 1] = 0;
        return true;
    }
    // The buffer is left alone for these sources, so true does not mean here that the target
    // type's form was produced.
    if (FromType == TypeBLOB || !IsKnownType(FromType)) return true;
    switch (FromType) {
    case TypeString: return FromString(P, FromSize, ToType);
    case TypeBoolean: return FromBoolean(P, ToType);
    case TypeFloat: return FromFloat(P, ToType);
    case TypeBCD: return FromBcd(P, ToType);
    case TypeDate: return FromDate(P, ToType);
    case TypeTime: return FromTime(P, ToType);
    case TypeTimestamp: return FromTimeStamp(P, ToType);
    // Reached by the four integer types, the ones IsKnownType lists that have no case above.
    default: return FromInteger(P, FromType, ToType);
    }
}

namespace {

// Value clamped to [Min, Max], NotFit set when it was outside.
std::int64_t Clamp(std::int64_t Value, std::int64_t Min, std::int64_t Max, bool& NotFit) {
    // NotFit is set but not cleared in the clamping helpers; ConvertNumericValue clears it once
    // before it calls them.
    if (Value < Min) {
        NotFit = true;
        return Min;
    }
    if (Value > Max) {
        NotFit = true;
        return Max;
    }
    return Value;
}

// A float toward a target of [Min, Max] (within 32 bits): compared with the
// bounds before truncation, so the infinities clamp; NaN raises.
std::int64_t ClampFloat(double Value, std::int64_t Min, std::int64_t Max, bool& NotFit) {
    // NaN has to be caught first: it would fail both comparisons below and reach the cast, which
    // is undefined for it.
    if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
    // The test is against Max + 1 because the fraction is dropped anyway: toward TypeSmallInt
    // 32767.9 gives 32767 and fits, 32768.0 is clamped. Likewise -0.9 toward TypeWord gives 0
    // without NotFit, and -1.0 sets it. With bounds inside 32 bits these sums are exact in a
    // double.
    if (Value >= static_cast<double>(Max) + 1.0) {
        NotFit = true;
        return Max;
    }
    if (Value <= static_cast<double>(Min) - 1.0) {
        NotFit = true;
        return Min;
    }
    return static_cast<std::int64_t>(Value);
}

// The value of an integer-family, float or BCD source within [Min, Max]
// (a target narrower than 64 bits); nullopt for other sources.
std::optional<std::int64_t> ClampedSource(std::uint8_t FromType, const std::uint8_t* Bytes, std::int64_t Min,
                                          std::int64_t Max, bool& NotFit) {
    if (IsIntegerFamily(FromType)) return Clamp(ReadInteger(FromType, Bytes), Min, Max, NotFit);
    if (FromType == TypeFloat) return ClampFloat(ReadDouble(Bytes), Min, Max, NotFit);
    // The fraction goes before the clamp: 70000.5 is 700,005,000 units, becomes 70000 and, toward
    // TypeSmallInt, 32767 with NotFit set.
    if (FromType == TypeBCD) return Clamp(BCDToCurrency(ReadBcd(Bytes)) / CurrencyScale, Min, Max, NotFit);
    return std::nullopt;
}

}  // namespace

// The gate of ConvertNumericValue. Equal types give false because there is nothing to convert, so
// a caller must copy such a value itself. The pairs are not symmetric: a boolean goes to the
// integer types but not to float or BCD, and only the integer types go to boolean.
bool HasNumericConversion(std::uint8_t FromType, std::uint8_t ToType) {
    if (FromType == ToType) return false;
    const bool FromInteger = IsIntegerFamily(FromType);
    switch (ToType) {
    case TypeBoolean:
        return FromInteger;
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        return FromInteger || FromType == TypeBoolean || FromType == TypeFloat || FromType == TypeBCD;
    case TypeFloat:
        return FromInteger || FromType == TypeBCD;
    case TypeBCD:
        return FromInteger || FromType == TypeFloat;
    case TypeTimestamp:
        return FromType == TypeDate;
    case TypeDate:
        return FromType == TypeTimestamp;
    default:
        return false;
    }
}

// Dest must have room for the form of ToType; ToScale matters for BCD alone. Values that cannot be
// clamped raise instead: NaN, a float beyond 64 bits, a number beyond the currency range, or a bad
// day number. Dest is then left unwritten.
void ConvertNumericValue(std::uint8_t FromType, const void* Source, std::uint8_t ToType, std::uint8_t ToScale,
                         void* Dest, bool& NotFit) {
    const auto* From = static_cast<const std::uint8_t*>(Source);
    auto* To = static_cast<std::uint8_t*>(Dest);
    // Cleared before the gate, so NotFit is also false when the pair has no conversion and Dest
    // was not written. Callers tell the two apart with HasNumericConversion.
    NotFit = false;
    if (!HasNumericConversion(FromType, ToType)) return;
    const bool FromBoolean = FromType == TypeBoolean;
    switch (ToType) {
    case TypeBoolean:
        if (IsIntegerFamily(FromType)) PutInteger(To, TypeBoolean, ReadInteger(FromType, From) != 0 ? 1 : 0);
        return;
    case TypeSmallInt:
        // Booleans are handled before ClampedSource, which has no value for them. Any non-zero
        // source becomes 1.
        if (FromBoolean) {
            PutInteger(To, ToType, GetLittleEndian<std::int16_t>(From) != 0 ? 1 : 0);
        } else if (FromType == TypeSmallInt) {
            return;
        } else if (auto V = ClampedSource(FromType, From, INT16_MIN, INT16_MAX, NotFit)) {
            PutInteger(To, ToType, *V);
        }
        return;
    // The range is unsigned: -5 is clamped to 0 and 70000 to 65535, both with NotFit set.
    case TypeWord:
        if (FromBoolean) {
            PutInteger(To, ToType, GetLittleEndian<std::int16_t>(From) != 0 ? 1 : 0);
        } else if (FromType == TypeWord) {
            return;
        } else if (auto V = ClampedSource(FromType, From, 0, UINT16_MAX, NotFit)) {
            PutInteger(To, ToType, *V);
        }
        return;
    case TypeInteger:
        if (FromBoolean) {
            PutInteger(To, ToType, GetLittleEndian<std::int16_t>(From) != 0 ? 1 : 0);
        } else if (FromType == TypeSmallInt || FromType == TypeWord) {
            // Both 16-bit ranges lie within 32 bits, so no clamping is needed.
            PutInteger(To, ToType, ReadInteger(FromType, From));
        } else if (FromType != TypeInteger) {
            if (auto V = ClampedSource(FromType, From, INT32_MIN, INT32_MAX, NotFit)) PutInteger(To, ToType, *V);
        }
        return;
    case TypeLargeInt:
        if (FromBoolean) {
            PutInteger(To, ToType, GetLittleEndian<std::int16_t>(From) != 0 ? 1 : 0);
        } else if (FromType == TypeSmallInt || FromType == TypeWord || FromType == TypeInteger) {
            PutInteger(To, ToType, ReadInteger(FromType, From));
        } else if (FromType == TypeFloat) {
            // ClampFloat works for bounds within 32 bits only, so a float such as 1e19 raises here
            // and NotFit stays false.
            PutInteger(To, ToType, TruncToInt64(ReadDouble(From)));
        } else if (FromType == TypeBCD) {
            PutInteger(To, ToType, BCDToCurrency(ReadBcd(From)) / CurrencyScale);
        }
        return;
    case TypeFloat:
        if (IsIntegerFamily(FromType)) {
            PutDouble(To, static_cast<double>(ReadInteger(FromType, From)));
        } else if (FromType == TypeBCD) {
            PutDouble(To, static_cast<double>(static_cast<long double>(BCDToCurrency(ReadBcd(From))) / CurrencyScale));
        }
        return;
    case TypeBCD: {
        std::optional<TCurrency> Value;
        // A number beyond the currency range raises; NotFit is not used for BCD targets.
        if (IsIntegerFamily(FromType)) Value = IntegerToCurrency(ReadInteger(FromType, From));
        else if (FromType == TypeFloat) Value = FloatToCurrency(ReadDouble(From));
        if (Value) {
            const TBcd Bcd = MakeBcd(*Value, ToScale);
            std::memcpy(To, &Bcd, sizeof Bcd);
        }
        return;
    }
    case TypeTimestamp:
        if (FromType == TypeDate) {
            const std::int32_t Day = GetLittleEndian<std::int32_t>(From);
            // No Attempt surrounds this call, so a day out of range reaches the caller as an error
            // and not as a zero timestamp.
            CheckDayNumber(Day);
            PutDouble(To, double(std::int64_t(Day) * MSecsPerDay));
        }
        return;
    case TypeDate:
        // The time of day is dropped after rounding to whole milliseconds: 172,800,005 ms gives
        // day 2.
        if (FromType == TypeTimestamp) PutInteger(To, TypeDate, SplitTimeStamp(ReadDouble(From)).Date);
        return;
    default:
        return;
    }
}

// Types outside the integer family, float and BCD give 0, booleans included, so a result of 0 does
// not prove that the value was a number.
long double NumericValueToFloat(std::uint8_t Type, const void* Value) {
    const auto* Bytes = static_cast<const std::uint8_t*>(Value);
    if (IsIntegerFamily(Type)) return static_cast<long double>(ReadInteger(Type, Bytes));
    if (Type == TypeFloat) return ReadDouble(Bytes);
    if (Type == TypeBCD) return static_cast<long double>(BCDToCurrency(ReadBcd(Bytes))) / CurrencyScale;
    return 0;
}

// Float and BCD values give 0 here, unlike in NumericValueToFloat. A 64-bit value is reduced to
// its low 32 bits without an error: 4,294,967,301 gives 5.
std::int32_t NumericValueToInteger(std::uint8_t Type, const void* Value) {
    if (!IsIntegerFamily(Type)) return 0;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(ReadInteger(Type, static_cast<const std::uint8_t*>(Value)))));
}

}  // namespace rezezo
