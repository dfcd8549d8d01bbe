// What a field's type decides about its values: the key image of one value
// and which texts a field accepts as its default, minimum or maximum.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/values/field_descriptor.h"

namespace rezezo {

// Writes the key image of one value from Key + 1 (Key[0], the has-value
// byte, is the caller's); Key holds FieldKeySize + 1 bytes. Value holds the
// field's physical size.
//  - String: with UpperCase, the value is first upper-cased in place under
//    Locale (the caller's buffer changes); then the characters up to and
//    including the #0 are copied and the rest of the field's key part is
//    zeroed. A value without #0 within the physical size is taken whole.
//    Wide strings (subtype 32) hold zero bytes: all of the physical size is
//    copied.
//  - Numbers, dates and times: their order-preserving images; BCD as its
//    currency value (four places), 8 bytes.
//  - Anything else: the raw physical-size bytes.
// Nothing beyond the physical size is read or written.
void EncodeFieldKey(const TFieldDescriptor& Descriptor, void* Value, std::uint8_t* Key, bool UpperCase,
                    std::uint32_t Locale);

// A field's default, minimum or maximum value text is acceptable for the
// type: any text for String, Bytes and VarBytes; an empty text for all;
// any text for codes without rules (0, 13, 14, 16, 17, above 18); none for
// BLOB; otherwise the fixed-format literal of the type, or one of the
// keywords CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP where the type
// allows it (without regard to case).
bool IsValidFieldValueText(std::string_view Text, std::uint8_t DataType);

}  // namespace rezezo
