// The zlib wrapper: one-shot compression of whole memory buffers into
// complete zlib streams (RFC 1950) and back. Failures throw
// std::runtime_error with zlib's message; TDataEngine.Compress and
// Decompress turn any failure into the engine's coded error.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace rezezo {

using TByteBuffer = std::vector<std::uint8_t>;

// Output sizes are 32-bit signed, as the callers count them.
inline constexpr std::int32_t MaxCompressedBytes = std::numeric_limits<std::int32_t>::max();

// Compresses InBytes bytes at Level (0-9) into OutBuffer, sized to what was
// written. Throws "Compression error: ..." on a zlib failure, a negative
// InBytes or an output beyond MaxCompressedBytes.
void CompressBuffer(const void* InBuffer, std::int32_t InBytes, int Level, TByteBuffer& OutBuffer);

// Decompresses one zlib stream into OutBuffer, sized to what was produced.
// An output of more than MaxOutBytes is refused before it is allocated, so
// the limit also bounds memory. Throws "Decompression error: ..." on damaged
// or truncated input, and on an output beyond the limit.
void DecompressBuffer(const void* InBuffer, std::int32_t InBytes, TByteBuffer& OutBuffer,
                      std::int32_t MaxOutBytes = MaxCompressedBytes);

}  // namespace rezezo
