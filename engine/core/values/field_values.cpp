/*
 * Turns a field's value into the bytes of an index key and decides which texts may serve as a
 * field's default, minimum or maximum. Both functions switch on the engine data type and keep no
 * state. EncodeFieldKey loads a number from the value buffer and passes it to the encoder for its
 * kind, or copies string and raw bytes directly, relying on the physical size already set in the
 * descriptor.
 */
#include "engine/core/values/field_values.h"

#include <algorithm>
#include <cstring>

#include "engine/core/text/ascii_case.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/text/key_encoding.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/number_text.h"

namespace rezezo {

namespace {

// Copies the bytes out because Value is an untyped buffer that need not be aligned for T.
template <typename T>
T Load(const void* Value) {
    T Result;
    std::memcpy(&Result, Value, sizeof Result);
    return Result;
}

// LocaleUpperCase gets no length, so it can work in place only when a #0 lies within Size.
// Otherwise the std::string supplies one after the text, and exactly Size bytes are copied back.
void UpperCaseBounded(char* Text, std::size_t Size, std::uint32_t Locale) {
    if (std::memchr(Text, '\0', Size)) {
        LocaleUpperCase(Locale, Text);
        return;
    }
    // No terminator inside the field: map a terminated copy.
    std::string Copy(Text, Size);
    LocaleUpperCase(Locale, Copy.data());
    std::memcpy(Text, Copy.data(), Size);
}

}  // namespace

void EncodeFieldKey(const TFieldDescriptor& Descriptor, void* Value, std::uint8_t* Key, bool UpperCase,
                    std::uint32_t Locale) {
    std::uint8_t* Dest = Key + 1;
    const std::size_t Size = Descriptor.PhysicalSize();
    switch (Descriptor.EngineDataType()) {
    case TypeString: {
        char* Text = static_cast<char*>(Value);
        // This branch returns before the upper-casing, so UpperCase has no effect on wide strings.
        if (Descriptor.EngineDataSubType() == SubTypeWideChar) {
            std::memcpy(Dest, Text, Size);
            return;
        }
        if (UpperCase)
            UpperCaseBounded(Text, Size, Locale);
        const void* End = std::memchr(Text, '\0', Size);
        // The added 1 counts the #0: "caj" in an 11-byte field gives 4 bytes to copy and 7 to
        // zero.
        const std::size_t Length = End ? std::size_t(static_cast<const char*>(End) - Text) + 1 : Size;
        std::memcpy(Dest, Text, Length);
        // Without this, two equal strings with different leftovers behind the #0 would get
        // different keys.
        std::fill(Dest + Length, Dest + Size, std::uint8_t(0));
        return;
    }
    case TypeDate:
    case TypeInteger:
    case TypeTime:
        EncodeIntegerKey(Load<std::int32_t>(Value), Dest);
        return;
    case TypeBoolean:
    case TypeWord:
        EncodeWordKey(Load<std::uint16_t>(Value), Dest);
        return;
    case TypeSmallInt:
        EncodeSmallIntKey(Load<std::int16_t>(Value), Dest);
        return;
    case TypeFloat:
    case TypeTimestamp:
        EncodeFloatKey(Dest, Load<double>(Value));
        return;
    // Digits beyond the fourth place do not reach the key, so 1.23456 and 1.23459 share one.
    case TypeBCD:
        EncodeCurrencyKey(Dest, BCDToCurrency(Load<TBcd>(Value)));
        return;
    case TypeLargeInt:
        EncodeLargeIntKey(Dest, Load<std::int64_t>(Value));
        return;
    default:
        std::memcpy(Dest, Value, Size);
        return;
    }
}

bool IsValidFieldValueText(std::string_view Text, std::uint8_t DataType) {
    if (DataType == TypeString || DataType == TypeBytes || DataType == TypeVarBytes || Text.empty())
        return true;
    // Compares the whole text, so a keyword with a trailing space does not match.
    const auto Keyword = [&](std::string_view Word) { return EqualsAsciiNoCase(Text, Word); };
    switch (DataType) {
    case TypeDate:
        return Keyword("CURRENT_DATE") || IsValidSQLDateStr(Text);
    case TypeBLOB:
        return false;
    case TypeBoolean:
        return IsValidSQLBooleanStr(Text);
    case TypeSmallInt:
        return IsValidSmallIntStr(Text);
    case TypeInteger:
        return IsValidIntegerStr(Text);
    case TypeFloat:
        return IsValidSQLFloatStr(Text);
    case TypeBCD:
        return IsValidSQLCurrencyStr(Text);
    case TypeTime:
        return Keyword("CURRENT_TIME") || IsValidSQLTimeStr(Text);
    // A timestamp also takes a date or a time alone, whereas Date and Time fields each accept just
    // their own keyword.
    case TypeTimestamp:
        return Keyword("CURRENT_TIMESTAMP") || Keyword("CURRENT_DATE") || Keyword("CURRENT_TIME") ||
               IsValidSQLDateStr(Text) || IsValidSQLTimeStampStr(Text) || IsValidSQLTimeStr(Text);
    case TypeWord:
        return IsValidWordStr(Text);
    case TypeLargeInt:
        return IsValidLargeIntStr(Text);
    default:
        return true;  // 0, 13, 14, 16, 17 and codes above 18
    }
}

}  // namespace rezezo
