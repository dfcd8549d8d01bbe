/*
 * Rounds, truncates and raises to powers both extended-precision floats and currency held as whole
 * ten-thousandths. The float routines scale the value, cut it toward zero and scale it back,
 * storing scaled values and results in volatile variables. The currency routines stay in integers;
 * where a result can grow past 64 bits it is computed in 128 bits and passes through
 * CheckedCurrency, which raises an error instead of wrapping. The functions share only constants,
 * so they can be called in any order.
 */
#include "engine/core/values/number_library.h"

#include <cmath>
#include <limits>

#include "engine/core/values/conversion_errors.h"

namespace rezezo {

namespace {

constexpr std::int64_t PowersOfTen[5] = {1, 10, 100, 1000, 10000};

// Ten-thousandths per step of the last decimal kept.
std::int64_t CurrencyStep(std::uint8_t Decimals) {
    // Two decimals give a step of 100; four or more give 1, which leaves the amount unchanged.
    return PowersOfTen[4 - (Decimals > 4 ? 4 : Decimals)];
}

__int128 DivideHalfEven128(__int128 Value, __int128 Divisor) {
    __int128 Quotient = Value / Divisor;
    const __int128 Remainder = Value % Divisor;
    const __int128 Twice = 2 * (Remainder < 0 ? -Remainder : Remainder);
    // The remainder has the sign of Value, so its magnitude is compared. With Divisor 10, 25 stays
    // at 2 because 2 is even, 35 goes to 4 and -35 to -4.
    if (Twice > Divisor || (Twice == Divisor && Quotient % 2 != 0))
        Quotient += Value < 0 ? -1 : 1;
    return Quotient;
}

TCurrency CheckedCurrency(__int128 Value) {
    if (Value > std::numeric_limits<std::int64_t>::max() ||
        Value < std::numeric_limits<std::int64_t>::min())
        RaiseFloatError("Currency value out of range");
    return TCurrency(Value);
}

}  // namespace

long double PowerOfTen(std::uint8_t N, long double Base) {
    if (N == 0)
        return 1.0L;
    if (Base == 0.0L || N == 1)
        return Base;
    // volatile keeps every product a rounded extended value, whatever the
    // optimiser would fuse or keep.
    volatile long double Result = 1.0L;
    for (int I = 0; I < N; ++I)
        Result = Result * Base;
    return Result;
}

long double IntPart(long double X) { return std::trunc(X); }

double RoundFloat(std::uint8_t Decimals, long double X) {
    if (X == 0.0L)
        return 0.0;
    const std::uint8_t D = Decimals > 20 ? 20 : Decimals;
    if (D == 0)
        return double(X > 0 ? IntPart(X + 0.5L) : IntPart(X - 0.5L));
    // Dividing by a power of 0.1 is what decides ties. Multiplying by 100 would make 1.125 exactly
    // 112.5 and round it to 1.13 instead of 1.12.
    const long double P = PowerOfTen(D, 0.1L);
    const volatile long double Q = X > 0 ? X / P + 0.5L : X / P - 0.5L;
    const volatile long double Result = IntPart(Q) * P;
    return double(Result);
}

double TruncFloat(std::uint8_t Decimals, long double X) {
    if (X == 0.0L)
        return 0.0;
    const std::uint8_t D = Decimals > 20 ? 20 : Decimals;
    const long double P = D == 0 ? 1.0L : PowerOfTen(D, 10.0L);
    const volatile long double Scaled = X * P;
    // trunc(Scaled) fits a signed 64-bit integer exactly when Scaled lies
    // strictly between -2^63 - 1 and 2^63; both bounds are exact in
    // extended precision. NaN fails both tests.
    if (!(Scaled > -9223372036854775809.0L && Scaled < 9223372036854775808.0L))
        RaiseFloatError("Floating-point value out of the 64-bit integer range");
    const std::int64_t Whole = std::int64_t(Scaled);
    if (D == 0)
        return double(Whole);
    const volatile long double Result = (long double)Whole / P;
    return double(Result);
}

std::int64_t DivideHalfEven(std::int64_t Value, std::int64_t Divisor) {
    return std::int64_t(DivideHalfEven128(Value, Divisor));
}

TCurrency RoundCurrency(std::uint8_t Decimals, TCurrency C) {
    if (C == 0)
        return 0;
    const std::int64_t Step = CurrencyStep(Decimals);
    std::int64_t Units = C / Step;
    const std::int64_t Remainder = C % Step;
    if (2 * (Remainder < 0 ? -Remainder : Remainder) >= Step)
        Units += C < 0 ? -1 : 1;
    // Widened before multiplying, since rounding up near the limit can pass 64 bits.
    return CheckedCurrency(__int128(Units) * Step);
}

TCurrency TruncCurrency(std::uint8_t Decimals, TCurrency C) {
    const std::int64_t Step = CurrencyStep(Decimals);
    // The magnitude never grows, so no range check is needed: 99999 at one decimal gives 99000.
    return C / Step * Step;
}

TCurrency TruncCurrencyUnits(TCurrency C) { return TruncCurrency(0, C); }

TCurrency CurrencyPower(std::uint8_t N, TCurrency Base) {
    if (N == 0)
        return CurrencyScale;
    if (Base == 0 || N == 1)
        return Base;
    TCurrency Result = CurrencyScale;
    for (int I = 0; I < N; ++I)
        Result = CheckedCurrency(DivideHalfEven128(__int128(Result) * Base, CurrencyScale));
    return Result;
}

std::int32_t IncWrapped(std::int32_t V) {
    return V == std::numeric_limits<std::int32_t>::max() ? 1 : V + 1;
}

std::int32_t NegateInt(std::int32_t V) {
    // Unsigned subtraction wraps by definition, while -V would overflow for the smallest value.
    return std::int32_t(0u - std::uint32_t(V));
}

int CompareInts(std::int32_t A, std::int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

}  // namespace rezezo
