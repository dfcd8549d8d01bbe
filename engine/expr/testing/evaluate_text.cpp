/*
 * Runs an expression tree over one record of a fake column source and turns a node's value into
 * text that a test can compare. Evaluation returns nothing itself, so a test calls
 * EvaluateOverSource first and then passes a node to ShowValue, which reads it without changing
 * it.
 */
#include "engine/expr/testing/evaluate_text.h"

#include <charconv>
#include <cstdio>

#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_values.h"

namespace korvex::testing {

using namespace rezezo;

void EvaluateOverSource(TExpToken& Tree, TFakeColumnSource& Source, const std::vector<std::uint8_t>& Record,
                        std::uint32_t Locale) {
    EvaluateExpression(&Tree, Record.data(), Source.Owner(), TFakeColumnSource::ReadCallback, Locale);
}

namespace {

std::string ShortestDouble(double Value) {
    char Buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // so 0.1 stays 0.1. It adds no terminating zero, hence the end pointer.
    const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    return std::string(Buffer, Result.ptr);
}

}  // namespace

std::string ShowValue(const TExpToken& Token) {
    // Tested before the type, so no value bytes are read from a NULL.
    if (Token.IsNull) return "NULL";
    switch (Token.DataType) {
    case TypeString: case TypeBLOB: return "'" + std::string(ReadTextValue(Token)) + "'";
    case TypeBoolean: return "bool:" + std::to_string(ReadSmallIntValue(Token));
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        return std::to_string(ReadIntegerFamilyValue(Token));
    case TypeFloat: return ShortestDouble(ReadFloatValue(Token));
    case TypeDate: {
        int Year = 0, Month = 0, Day = 0;
        const std::int32_t Number = ReadIntegerValue(Token);
        if (!DecodeDayNumber(Number, Year, Month, Day)) return "day:" + std::to_string(Number);
        char Buffer[16];
        std::snprintf(Buffer, sizeof Buffer, "%04d-%02d-%02d", Year, Month, Day);
        return Buffer;
    }
    case TypeTime: return "time:" + std::to_string(ReadIntegerValue(Token));
    case TypeTimestamp: return "ts:" + ShortestDouble(ReadFloatValue(Token));
    case TypeBCD:
        // The mask keeps the low six bits, which hold the scale: 12.34 at scale 2 gives
        // bcd:123400/2.
        return "bcd:" + std::to_string(ReadCurrencyValue(Token)) + "/" + std::to_string(ReadBCDValue(Token).SignSpecialPlaces & 0x3F);
    default: return "type:" + std::to_string(Token.DataType);
    }
}

}  // namespace korvex::testing
