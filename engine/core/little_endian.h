// Little-endian numbers in byte buffers: what streams and messages carry on
// every host. The caller bounds the buffer; these touch exactly sizeof(T)
// bytes and never align or alias.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rezezo {

template <std::integral T>
void PutLittleEndian(std::uint8_t* Out, T Value) {
    using U = std::make_unsigned_t<T>;
    U Bits = static_cast<U>(Value);
    // On a little-endian host the bytes are the value's own: one move, where
    // the byte loop stayed a loop in the optimised build.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(Out, &Bits, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            Out[i] = static_cast<std::uint8_t>(Bits & 0xFF);
            if constexpr (sizeof(T) > 1) Bits = static_cast<U>(Bits >> 8);
        }
    }
}

template <std::integral T>
T GetLittleEndian(const std::uint8_t* In) {
    using U = std::make_unsigned_t<T>;
    U Bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&Bits, In, sizeof(T));
    } else {
        for (std::size_t i = sizeof(T); i-- > 0;) {
            if constexpr (sizeof(T) > 1) Bits = static_cast<U>(Bits << 8);
            Bits = static_cast<U>(Bits | In[i]);
        }
    }
    return static_cast<T>(Bits);
}

}  // namespace rezezo
