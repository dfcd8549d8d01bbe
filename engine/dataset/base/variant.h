// TVariant: the value the application hands to the layer and gets back
// (field and parameter values, key values, lookup results).
//
// Contract:
// - Strings are UTF-8; BLOB contents are the bytes kind and are never
//   converted. An array holds variants of any kind.
// - Text conversions use the decimal separator of the process's format
//   settings (CurrentFormatSettings, a comma on a Slovene machine), through
//   engine/core's number texts. A boolean is the text "True" or "False"; a
//   text reads as a boolean when it is "True" or "False" in any case, or an
//   integer (non-zero is true). A date is written with the short date format,
//   followed by the long time format when it has a time of day, and read
//   with the short date format, with or without a time after a blank.
// - Numbers: a float becomes an integer rounded half to even; a value outside
//   the asked type's range, and a float that is not finite, does not convert.
//   A float becomes a currency rounded half to even at the fourth decimal.
//   Dates convert as the day count of TDateTime. A boolean is 1 or 0 as a
//   number. A single converts through its shortest decimal text, so 12.34f
//   is 12.34 as a double and as a currency.
// - Unassigned reads as 0, the empty text, false and the empty bytes.
// - Null converts to nothing: every typed getter raises. IsNull tells it.
// - A failed conversion raises korvex::os::EConvertError naming the value:
//   "'12a' is not a valid integer value", "'x' is not a valid floating
//   point value", "'x' is not a valid date and time", "'x' is not a valid
//   boolean value"; a kind that converts to nothing names the two kinds:
//   "Could not convert variant of type (Null) into type (Integer)".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/values/date_time.h"
#include "engine/core/values/number_library.h"

namespace rezezo::dataset {

enum class TVarType {
    varEmpty,  // unassigned
    varNull,
    varSmallint,
    varByte,
    varWord,
    varInteger,
    varLongWord,
    varInt64,
    varSingle,
    varDouble,
    varCurrency,
    varDate,
    varBoolean,
    varString,
    varBytes,
    varArray,
};

class TVariant {
public:
    TVariant() = default;  // unassigned
    TVariant(std::int32_t Value);
    TVariant(double Value);
    TVariant(bool Value);
    TVariant(std::string Value);
    TVariant(const char* Value);

    static TVariant Null();
    static TVariant Smallint(std::int16_t Value);
    static TVariant Byte(std::uint8_t Value);
    static TVariant Word(std::uint16_t Value);
    static TVariant Integer(std::int32_t Value);
    static TVariant LongWord(std::uint32_t Value);
    static TVariant Int64(std::int64_t Value);
    static TVariant Single(float Value);
    static TVariant Double(double Value);
    static TVariant Currency(TCurrency Value);  // ten-thousandths
    static TVariant Date(TDateTime Value);
    static TVariant Bytes(std::string Value);
    static TVariant Array(std::vector<TVariant> Elements);

    TVarType VarType() const { return Type; }
    bool IsEmpty() const { return Type == TVarType::varEmpty; }
    bool IsNull() const { return Type == TVarType::varNull; }
    bool IsArray() const { return Type == TVarType::varArray; }
    // The elements of an array; raises EConvertError for any other kind.
    const std::vector<TVariant>& Elements() const;

    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    double AsFloat() const;
    TCurrency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    std::string AsString() const;  // UTF-8
    // The bytes of a bytes or string value (a string gives its UTF-8 bytes).
    std::string AsBytes() const;

    // The same kind and the same value; arrays element by element.
    bool operator==(const TVariant& Other) const;

private:
    [[noreturn]] void CannotConvert(const char* Target) const;
    std::int64_t IntegerInRange(std::int64_t Low, std::int64_t High, const char* Target) const;

    TVarType Type = TVarType::varEmpty;
    std::int64_t Int = 0;      // integer kinds, currency, boolean
    double Float = 0;          // single, double, date
    std::string Text;          // string, bytes
    std::vector<TVariant> Items;  // array
};

// The name of a kind as the conversion errors write it: "Null", "Integer" ...
const char* VarTypeName(TVarType Type);

}  // namespace rezezo::dataset
