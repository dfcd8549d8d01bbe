// CRC-32 as zlib's crc32 computes it (the reflected polynomial 0xEDB88320,
// inverted before and after), so that values chain and compare with it.
// Where the processor multiplies without carries, whole 16-byte blocks are
// folded with that, many times faster than zlib's tables; the rest of the
// bytes, and processors without it, go through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rezezo {

// The CRC of Bytes continued from Crc (0 for a fresh one).
std::uint32_t Crc32(std::uint32_t Crc, const std::uint8_t* Bytes, std::size_t Size);

// The same through zlib alone: the tests' oracle.
std::uint32_t Crc32ByTable(std::uint32_t Crc, const std::uint8_t* Bytes, std::size_t Size);

}  // namespace rezezo
