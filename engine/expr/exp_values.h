// Typed access to an expression node's value buffer, shared by the
// conversions, the operators, the evaluator and the verifier, so that one
// piece of code reads and writes node values.
//
// Trees from a remote client reach the evaluator unverified, so a node's
// buffer is never trusted: a fixed-size read needs a buffer of at least the
// type's native size and a ValueSize of at least that size (a new node has
// a buffer at ValueSize 0, a node freed by SetValueSize(0) has none), and
// otherwise raises the module's internal error naming the node. Texts are
// read within both the ValueSize and the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/values/bcd.h"
#include "engine/core/values/number_library.h"
#include "engine/expr/exp_token.h"

namespace rezezo {

// Engine error 11949 with the message "Internal error: " + Text at line and
// column 0.
[[noreturn]] void RaiseExpressionInternalError(std::string_view Text);
// The internal error for a node whose value cannot be what its type says:
// Expression node "<Text>" specified illegally.
[[noreturn]] void RaiseIllegalNode(const TExpToken& Token);

// The native size of a fixed-size type (date, boolean, smallint, integer,
// float, BCD, time, timestamp, word, largeint); 0 for string, BLOB, bytes,
// varbytes and codes without a form.
std::int32_t FixedValueSize(std::uint8_t DataType);

// Fixed-size reads; each raises RaiseIllegalNode when the node's buffer or
// ValueSize is below the size read.
std::int16_t ReadSmallIntValue(const TExpToken& Token);  // also booleans
std::uint16_t ReadWordValue(const TExpToken& Token);
std::int32_t ReadIntegerValue(const TExpToken& Token);   // also dates and times
std::int64_t ReadLargeIntValue(const TExpToken& Token);
double ReadFloatValue(const TExpToken& Token);           // also timestamps
TBcd ReadBCDValue(const TExpToken& Token);
// The BCD's currency value; a damaged BCD reads 0.
TCurrency ReadCurrencyValue(const TExpToken& Token);
// A value of the integer family (smallint sign-extended, word
// zero-extended, integer, largeint) by the node's DataType; other types
// raise RaiseIllegalNode.
std::int64_t ReadIntegerFamilyValue(const TExpToken& Token);

// The bytes before the first zero, at most ValueSize - 1 of them and never
// past the buffer; empty for ValueSize 0 or no buffer. Never raises.
std::string_view ReadTextValue(const TExpToken& Token);

// Fixed-size writes: ValueSize is first raised to the native size when it
// is below it (the buffer grows with it).
void WriteSmallIntValue(TExpToken& Token, std::int16_t Value);
void WriteWordValue(TExpToken& Token, std::uint16_t Value);
void WriteIntegerValue(TExpToken& Token, std::int32_t Value);
void WriteLargeIntValue(TExpToken& Token, std::int64_t Value);
void WriteFloatValue(TExpToken& Token, double Value);
void WriteBCDValue(TExpToken& Token, const TBcd& Value);
// A boolean written as 0 or 1.
void WriteBooleanValue(TExpToken& Token, bool Value);
// Text and its terminator, cut to ValueSize - 1 bytes; nothing for
// ValueSize 0. The buffer grows to the text and its terminator only
// (GrowValue), however large the declared size.
void WriteTextValue(TExpToken& Token, std::string_view Text);

// The largest value evaluation makes on the calling thread: the process's
// limit (2,147,483,647 bytes unless lowered), or the innermost
// TThreadValueLimit alive on the thread when that is lower. Setting the
// process's limit is a test seam for the fuzz targets; the engine never
// does. SetMaxEvaluatedValueSize answers the previous limit.
std::int32_t MaxEvaluatedValueSize();
std::int32_t SetMaxEvaluatedValueSize(std::int32_t Limit);

// Lowers the limit for the calling thread while it lives, whatever other
// threads evaluate meanwhile: a parse that evaluates a constant bounds what
// the evaluation may build. Nests; each restores the limit it found.
class TThreadValueLimit {
public:
    explicit TThreadValueLimit(std::int32_t Limit);
    ~TThreadValueLimit();
    TThreadValueLimit(const TThreadValueLimit&) = delete;
    TThreadValueLimit& operator=(const TThreadValueLimit&) = delete;

private:
    std::int32_t Previous_;
};
// Engine error 11016, insufficient memory.
[[noreturn]] void RaiseOutOfMemory();
// Size as a value size, or 11016 when it is negative or above the limit.
std::int32_t CheckedValueSize(std::int64_t Size);
// The buffer grown to hold Bytes: 11016 beyond the limit or when the
// memory cannot be had, the node unchanged.
void GrowValue(TExpToken& Token, std::int64_t Bytes);
// A result's size, checked, declared (the buffer follows what is written).
void SetResultSize(TExpToken& Token, std::int64_t Size);
// Zeroes the first ValueSize bytes (within the buffer).
void ZeroValue(TExpToken& Token);

}  // namespace rezezo
