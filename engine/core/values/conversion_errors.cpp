/*
 * Builds message texts by filling placeholders in one pass over the format, and throws them as the
 * two conversion exceptions.
 */
#include "engine/core/values/conversion_errors.h"

namespace rezezo {

std::string FormatMessageText(std::string_view Format, std::initializer_list<std::string_view> Args) {
    std::string Result;
    auto Next = Args.begin();
    for (std::size_t I = 0; I < Format.size(); ++I) {
        // Any other character after "%", or a "%" at the very end, is copied unchanged.
        if (Format[I] == '%' && I + 1 < Format.size()) {
            if (Format[I + 1] == 's') {
                // Arguments go straight to the result, so a "%s" inside one is not expanded.
                // Surplus arguments are ignored.
                if (Next != Args.end())
                    Result += *Next++;
                ++I;
                continue;
            }
            if (Format[I + 1] == '%') {
                Result += '%';
                ++I;
                continue;
            }
        }
        Result += Format[I];
    }
    return Result;
}

void RaiseConvertError(std::string_view Format, std::initializer_list<std::string_view> Args) {
    throw EConversionError(FormatMessageText(Format, Args));
}

void RaiseFloatError(std::string_view Message) {
    throw EFloatingPointError(std::string(Message));
}

}  // namespace rezezo
