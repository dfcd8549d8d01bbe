// The memo reference: how a long text or a BLOB value is handed to a custom
// function or bound as a statement parameter. It names memory of this
// process and is valid only during the call that receives it; it never goes
// on the wire or into a file, so the address is kept at its full width.
//
// Layout, 12 bytes, packed, host byte order: i32 length, then the address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rezezo {

inline constexpr std::size_t MemoReferenceSize = 12;

struct TMemoReference {
    std::int32_t Length = 0;
    const std::uint8_t* Data = nullptr;
};

inline void EncodeMemoReference(const TMemoReference& Reference, std::uint8_t* Out) {
    static_assert(sizeof(Reference.Data) == 8, "the memo reference holds a 64-bit address");
    std::memcpy(Out, &Reference.Length, 4);
    std::memcpy(Out + 4, &Reference.Data, 8);
}

inline TMemoReference DecodeMemoReference(const std::uint8_t* In) {
    TMemoReference Reference;
    std::memcpy(&Reference.Length, In, 4);
    std::memcpy(&Reference.Data, In + 4, 8);
    return Reference;
}

}  // namespace rezezo
