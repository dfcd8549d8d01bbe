// Short strings: the engine's texts (names, messages, log lines) are stored
// and sent with a one-byte length, so none is longer than 255 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rezezo {

inline constexpr std::size_t ShortStringMax = 255;

// The text as a short string: its first 255 bytes.
inline std::string ShortString(std::string_view Text) {
    return std::string(Text.substr(0, ShortStringMax));
}

}  // namespace rezezo
