// The two errors a conversion of the runtime library raises. They stand
// where a Windows run-time would trap: a text that is not a number, date or
// time (EConversionError), and a floating-point or currency value that does
// not fit where it must go (EFloatingPointError). Neither is an engine
// error: TDataEngine::ExceptionErrorCode counts both as 11047.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rezezo {

class EConversionError : public std::runtime_error {
public:
    explicit EConversionError(const std::string& Message) : std::runtime_error(Message) {}
};

class EFloatingPointError : public std::runtime_error {
public:
    explicit EFloatingPointError(const std::string& Message) : std::runtime_error(Message) {}
};

// Each "%s" of Format takes the next of Args, "%%" is one "%"; the
// arguments are never read as formats. Missing arguments read as empty.
std::string FormatMessageText(std::string_view Format, std::initializer_list<std::string_view> Args);

// The messages of a text that is not a date, a time or both.
inline constexpr std::string_view DateError = "'%s' is not a valid date";
inline constexpr std::string_view TimeError = "'%s' is not a valid time";
inline constexpr std::string_view DateTimeError = "'%s' is not a valid date and time";

// The messages of a floating-point result that is not a number or too large.
inline constexpr std::string_view InvalidFloatOperation = "Invalid floating point operation";
inline constexpr std::string_view FloatOverflow = "Floating point overflow";

[[noreturn]] void RaiseConvertError(std::string_view Format, std::initializer_list<std::string_view> Args);
[[noreturn]] void RaiseFloatError(std::string_view Message);

// Runs Convert and tells whether it succeeded: false when it raised
// EConversionError. The validity checks of value texts are built on it.
template <typename Conversion>
bool Succeeds(Conversion&& Convert) {
    try {
        Convert();
        return true;
    } catch (const EConversionError&) {
        return false;
    }
}

}  // namespace rezezo
