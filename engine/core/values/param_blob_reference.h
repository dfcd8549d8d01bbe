// The value of a BLOB parameter in a parameter buffer. No file stores
// parameters, and a buffer crosses the wire, so it holds no address: the
// 8 bytes after the has-value byte are the length L (little-endian signed
// 32-bit, L >= 0) and P (little-endian unsigned 32-bit), the 1-based
// position of the bytes in the list of BLOB copies handed over beside the
// buffer. Entry P holds exactly L bytes (a memo's without a terminating
// zero). With the has-value byte 0 both are 0 and ignored.
//
// The list's entries are views valid for the call; their owner is the
// caller. A receiver of the wire form appends each BLOB's bytes to its own
// list and writes the position into P.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rezezo {

namespace param_blob_reference_layout {
inline constexpr std::size_t Length = 0;    // i32, L
inline constexpr std::size_t Position = 4;  // u32, P, 1-based; 0 names no entry
inline constexpr std::size_t Size = 8;      // a BLOB parameter's physical size
}  // namespace param_blob_reference_layout

using TParamBlobView = std::span<const std::uint8_t>;

struct TParamBlobReference {
    std::int32_t Length = 0;
    std::uint32_t Position = 0;
    bool operator==(const TParamBlobReference&) const = default;
};

// Into the first 8 bytes of Value; false (nothing written) when Value is
// shorter.
inline bool WriteParamBlobReference(std::span<std::uint8_t> Value, const TParamBlobReference& Reference) {
    if (Value.size() < param_blob_reference_layout::Size) return false;
    const auto Length = std::uint32_t(Reference.Length);
    for (std::size_t i = 0; i < 4; ++i) {
        Value[param_blob_reference_layout::Length + i] = std::uint8_t(Length >> (8 * i));
        Value[param_blob_reference_layout::Position + i] = std::uint8_t(Reference.Position >> (8 * i));
    }
    return true;
}

// From the first 8 bytes of Value; none when Value is shorter.
inline std::optional<TParamBlobReference> ReadParamBlobReference(std::span<const std::uint8_t> Value) {
    if (Value.size() < param_blob_reference_layout::Size) return std::nullopt;
    std::uint32_t Length = 0;
    TParamBlobReference Reference;
    for (std::size_t i = 0; i < 4; ++i) {
        Length |= std::uint32_t(Value[param_blob_reference_layout::Length + i]) << (8 * i);
        Reference.Position |= std::uint32_t(Value[param_blob_reference_layout::Position + i]) << (8 * i);
    }
    Reference.Length = std::int32_t(Length);
    return Reference;
}

// The entry the reference names: none unless L >= 0 and P names an entry of
// exactly L bytes.
inline std::optional<TParamBlobView> ResolveParamBlob(const TParamBlobReference& Reference,
                                                      std::span<const TParamBlobView> Copies) {
    if (Reference.Length < 0 || Reference.Position == 0 || Reference.Position > Copies.size()) return std::nullopt;
    const TParamBlobView Entry = Copies[Reference.Position - 1];
    if (Entry.size() != std::size_t(Reference.Length)) return std::nullopt;
    return Entry;
}

}  // namespace rezezo
