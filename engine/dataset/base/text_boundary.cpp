#include "engine/dataset/base/text_boundary.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "engine/core/text/ascii_case.h"
#include "engine/dataset/base/database_error.h"
#include "platform/os/codepage1250.h"

namespace rezezo::dataset {

std::string ToEngineText(std::string_view Utf8, std::string_view What) {
    using korvex::os::TCp1250Conversion;
    TCp1250Conversion converted = korvex::os::ConvertUtf8ToCp1250(Utf8);
    switch (converted.Failure) {
    case TCp1250Conversion::TFailure::None:
        return std::move(converted.Text);
    case TCp1250Conversion::TFailure::InvalidUtf8:
        DatabaseErrorFmt("Invalid UTF-8 text of %s", {What});
    case TCp1250Conversion::TFailure::NoCp1250Form:
        break;
    }
    // The character is well-formed, so its bytes run until the next lead byte.
    std::size_t end = converted.Offset + 1;
    while (end < Utf8.size() && (static_cast<unsigned char>(Utf8[end]) & 0xC0) == 0x80) ++end;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(converted.CodePoint));
    DatabaseErrorFmt("Character '%s' (%s) of %s has no Windows-1250 form",
                     {Utf8.substr(converted.Offset, end - converted.Offset), code, What});
}

std::string ShownEngineText(std::string_view Utf8) {
    try {
        return ToEngineText(Utf8, "the message");
    } catch (const std::exception&) {
        std::string Shown;
        for (unsigned char C : Utf8)
            if (C < 0x80)
                Shown += char(C);
            else if ((C & 0xC0) != 0x80)
                Shown += '?';
        return Shown;
    }
}

std::string FromEngineText(std::string_view Cp1250) { return korvex::os::Cp1250ToUtf8(Cp1250); }

bool SameText(std::string_view A, std::string_view B) {
    // Field and component names are nearly always ASCII, and a look-up by
    // name compares many of them. An ASCII name converts to itself, the code
    // page's case maps keep bytes above 0x7F above it, so against an ASCII
    // name only the ASCII letters decide.
    if (korvex::os::IsAscii(A) || korvex::os::IsAscii(B)) return EqualsAsciiNoCase(A, B);
    std::optional<std::string> a = korvex::os::Utf8ToCp1250(A);
    std::optional<std::string> b = a ? korvex::os::Utf8ToCp1250(B) : std::nullopt;
    if (a && b) return korvex::os::Cp1250Upper(*a) == korvex::os::Cp1250Upper(*b);
    return EqualsAsciiNoCase(A, B);
}

}  // namespace rezezo::dataset
