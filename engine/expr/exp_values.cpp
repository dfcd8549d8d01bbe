/*
 * Moves typed values in and out of an expression node's byte buffer and bounds how large they may
 * grow. Fixed-size reads go through FixedBytes and fixed-size writes through ResultBytes, so the
 * size checks sit in two places only. Integers and floats lie little-endian, while a BCD is copied
 * as it lies in memory. GrowValue and SetResultSize first pass CheckedValueSize, which holds a
 * size against the lower of a process-wide limit and the calling thread's own.
 */
#include "engine/expr/exp_values.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <bit>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/short_string.h"
#include "engine/core/values/field_types.h"

namespace rezezo {

namespace {

// The node's first Size bytes, or the internal error.
const std::uint8_t* FixedBytes(const TExpToken& Token, std::int32_t Size) {
    // Buffer and declared size are tested apart because they can differ: SetResultSize declares a
    // size while the buffer follows only what is written.
    if (!Token.Value() || Token.ValueCapacity() < Size || Token.ValueSize() < Size) RaiseIllegalNode(Token);
    return Token.Value();
}

// Raises a ValueSize that is too small but never lowers a larger one, then tests the buffer
// itself, since a node may already declare the size without having the bytes.
std::uint8_t* ResultBytes(TExpToken& Token, std::int32_t Size) {
    if (Token.ValueSize() < Size) Token.SetValueSize(Size);
    if (!Token.Value() || Token.ValueCapacity() < Size) RaiseIllegalNode(Token);
    return Token.Value();
}

}  // namespace

void RaiseExpressionInternalError(std::string_view Text) {
    Engine().RaiseError(REZEZO_SQLPARSE, "", "", "", "", "", "", ShortString("Internal error: " + std::string(Text)),
                        "", "", 0, 0);
}

void RaiseIllegalNode(const TExpToken& Token) {
    RaiseExpressionInternalError("Expression node \"" + Token.Text + "\" specified illegally");
}

std::int32_t FixedValueSize(std::uint8_t DataType) {
    switch (DataType) {
    case TypeString: case TypeBLOB: case TypeBytes: case TypeVarBytes: return 0;
    default: return NativeValueSize(DataType, SubTypeNone);
    }
}

std::int16_t ReadSmallIntValue(const TExpToken& Token) { return GetLittleEndian<std::int16_t>(FixedBytes(Token, 2)); }
std::uint16_t ReadWordValue(const TExpToken& Token) { return GetLittleEndian<std::uint16_t>(FixedBytes(Token, 2)); }
std::int32_t ReadIntegerValue(const TExpToken& Token) { return GetLittleEndian<std::int32_t>(FixedBytes(Token, 4)); }
std::int64_t ReadLargeIntValue(const TExpToken& Token) { return GetLittleEndian<std::int64_t>(FixedBytes(Token, 8)); }

double ReadFloatValue(const TExpToken& Token) {
    return std::bit_cast<double>(GetLittleEndian<std::uint64_t>(FixedBytes(Token, 8)));
}

TBcd ReadBCDValue(const TExpToken& Token) {
    TBcd Value;
    std::memcpy(&Value, FixedBytes(Token, BCDValueSize), BCDValueSize);
    return Value;
}

TCurrency ReadCurrencyValue(const TExpToken& Token) { return BCDToCurrency(ReadBCDValue(Token)); }

std::int64_t ReadIntegerFamilyValue(const TExpToken& Token) {
    switch (Token.DataType) {
    case TypeSmallInt: return ReadSmallIntValue(Token);
    case TypeWord: return ReadWordValue(Token);
    case TypeInteger: return ReadIntegerValue(Token);
    case TypeLargeInt: return ReadLargeIntValue(Token);
    default: RaiseIllegalNode(Token);
    }
}

std::string_view ReadTextValue(const TExpToken& Token) {
    if (!Token.Value() || Token.ValueSize() <= 0) return {};
    // Of ValueSize, one byte is the terminator's. A ValueSize of 10 over a buffer of 4 gives a
    // limit of 4, so the scan ends inside the buffer even when no zero is found.
    const std::size_t Limit = static_cast<std::size_t>(std::min(Token.ValueSize() - 1, Token.ValueCapacity()));
    const char* Text = reinterpret_cast<const char*>(Token.Value());
    return {Text, strnlen(Text, Limit)};
}

void WriteSmallIntValue(TExpToken& Token, std::int16_t Value) { PutLittleEndian(ResultBytes(Token, 2), Value); }
void WriteWordValue(TExpToken& Token, std::uint16_t Value) { PutLittleEndian(ResultBytes(Token, 2), Value); }
void WriteIntegerValue(TExpToken& Token, std::int32_t Value) { PutLittleEndian(ResultBytes(Token, 4), Value); }
void WriteLargeIntValue(TExpToken& Token, std::int64_t Value) { PutLittleEndian(ResultBytes(Token, 8), Value); }

void WriteFloatValue(TExpToken& Token, double Value) {
    PutLittleEndian(ResultBytes(Token, 8), std::bit_cast<std::uint64_t>(Value));
}

void WriteBCDValue(TExpToken& Token, const TBcd& Value) {
    std::memcpy(ResultBytes(Token, BCDValueSize), &Value, BCDValueSize);
}

void WriteBooleanValue(TExpToken& Token, bool Value) { WriteSmallIntValue(Token, Value ? 1 : 0); }

void WriteTextValue(TExpToken& Token, std::string_view Text) {
    if (Token.ValueSize() <= 0) return;
    // A ValueSize of 5 keeps 4 bytes of "abcdefg" and puts the terminator at index 4.
    const std::size_t Length = std::min(Text.size(), static_cast<std::size_t>(Token.ValueSize() - 1));
    // Text may lie in the node's own buffer, which growing replaces.
    if (static_cast<std::int64_t>(Length) + 1 > Token.ValueCapacity()) {
        const std::string Copy(Text.substr(0, Length));
        GrowValue(Token, static_cast<std::int64_t>(Length) + 1);
        std::memcpy(Token.Value(), Copy.data(), Length);
    } else {
        if (!Token.Value()) return;
        // Source and target may overlap when Text is part of this same buffer, which memcpy does
        // not permit.
        if (Length != 0) std::memmove(Token.Value(), Text.data(), Length);
    }
    Token.Value()[Length] = 0;
}

namespace {
std::atomic<std::int32_t> MaxEvaluatedValueSize_{std::numeric_limits<std::int32_t>::max()};
thread_local std::int32_t ThreadValueLimit_ = std::numeric_limits<std::int32_t>::max();
}  // namespace

std::int32_t MaxEvaluatedValueSize() {
    // Relaxed order is enough: the limit is a lone number, and no other data is published through
    // it.
    return std::min(MaxEvaluatedValueSize_.load(std::memory_order_relaxed), ThreadValueLimit_);
}

// Previous_ is set before the body runs, so it holds the limit found. Guards must end in the
// reverse order of their making, as scoped objects do, or an older limit would be put back too
// early.
TThreadValueLimit::TThreadValueLimit(std::int32_t Limit) : Previous_(ThreadValueLimit_) {
    ThreadValueLimit_ = std::min(Limit, Previous_);
}

TThreadValueLimit::~TThreadValueLimit() { ThreadValueLimit_ = Previous_; }

std::int32_t SetMaxEvaluatedValueSize(std::int32_t Limit) {
    return MaxEvaluatedValueSize_.exchange(Limit, std::memory_order_relaxed);
}

void RaiseOutOfMemory() {
    Engine().RaiseError(REZEZO_OSENOMEM, "", "", "", "", "", "", "", "", "", 0, 0);
}

std::int32_t CheckedValueSize(std::int64_t Size) {
    // The size comes in as 64 bits so that a sum past the 32-bit range is still seen here:
    // 3,000,000,000 would turn negative if it were narrowed first.
    if (Size < 0 || Size > MaxEvaluatedValueSize()) RaiseOutOfMemory();
    return static_cast<std::int32_t>(Size);
}

void GrowValue(TExpToken& Token, std::int64_t Bytes) {
    const std::int32_t Size = CheckedValueSize(Bytes);
    try {
        // A failed allocation leaves as the engine's own error, so callers have one kind of
        // failure to expect for a limit passed and for memory refused.
        Token.ReserveValue(Size);
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}

void SetResultSize(TExpToken& Token, std::int64_t Size) {
    const std::int32_t Checked = CheckedValueSize(Size);
    try {
        Token.DeclareValueSize(Checked);
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}

void ZeroValue(TExpToken& Token) {
    // The declared size may exceed the buffer, so the smaller of the two bounds the write.
    const std::int32_t Size = std::min(Token.ValueSize(), Token.ValueCapacity());
    if (Token.Value() && Size > 0) std::memset(Token.Value(), 0, static_cast<std::size_t>(Size));
}

}  // namespace rezezo
