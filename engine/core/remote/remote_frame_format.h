// The remote message frame, as both ends write and read it: a 27-byte
// header and a payload of length-prefixed items, padded to a multiple of 8.
// Every number is little-endian and goes through Put/GetLittleEndian, never
// through a struct laid over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rezezo {

// ---- Header ----
inline constexpr std::size_t RemoteDigestOffset = 0;        // 16 bytes: MD5 of the sender's engine signature
inline constexpr std::size_t RemoteDigestSize = 16;
inline constexpr std::size_t RemoteTotalSizeOffset = 16;    // u32: bytes as sent, 27 + payload rounded up to 8
inline constexpr std::size_t RemoteCompressionOffset = 20;  // u8: the compression byte (below)
inline constexpr std::size_t RemoteCodeOffset = 21;         // u16: request code; in a reply 0, 11284 or an error code
inline constexpr std::size_t RemotePayloadSizeOffset = 23;  // u32: payload bytes as sent (after compression)
inline constexpr std::size_t RemoteHeaderSize = 27;         // the payload starts here

// ---- Padding and cipher ----
inline constexpr std::uint32_t RemoteSizeUnit = 8;          // totals are multiples of this
// Enciphered: from here for total - 20 bytes in 8-byte blocks, which
// leaves the first 20 bytes and a 4-byte tail plain.
inline constexpr std::size_t RemoteCipherOffset = 20;

// ---- Items ----
inline constexpr std::size_t RemoteItemLengthSize = 4;      // u32 length n, then n bytes
inline constexpr std::size_t RemoteTextMax = 255;           // a text item is a short string

// ---- Compression byte ----
// U is the zlib level used for the payload, C the sender's configured level
// (0-9): the byte is U when U = C, else U + 10 x C. U = 0: not compressed.
// The server reads C as the level the client wants for the reply.
inline constexpr std::uint8_t RemoteMaxLevel = 9;
constexpr std::uint8_t EncodeCompressionByte(std::uint8_t U, std::uint8_t C) {
    return U == C ? U : std::uint8_t(U + 10 * C);
}
constexpr std::uint8_t CompressionByteUsed(std::uint8_t Byte) { return Byte < 10 ? Byte : Byte % 10; }
constexpr std::uint8_t CompressionByteWanted(std::uint8_t Byte) { return Byte < 10 ? Byte : Byte / 10; }

// ---- Versions the frame depends on ----
// From this peer version on small payloads are sent plain (16 bytes or
// less) or at level 1 (up to 1,024 bytes).
inline constexpr std::uint32_t RemoteSmallPayloadVersion = 41100;
inline constexpr std::uint32_t RemoteSmallPayloadPlain = 16;
inline constexpr std::uint32_t RemoteSmallPayloadFast = 1024;
// From this server version error replies carry line and column.
inline constexpr std::uint32_t RemoteErrorPositionVersion = 40900;

// ---- Transfer ----
inline constexpr std::size_t RemotePieceSize = 65536;   // bytes per send or receive call
inline constexpr std::size_t RemoteBufferStep = 65536;  // buffers grow and shrink in these steps

// ---- Limits ----
// What a message may claim. Tests may lower MaxMessageSize.
inline constexpr std::uint32_t RemoteMaxMessageSize = 64u << 20;
struct TRemoteFrameLimits {
    std::uint32_t MinTotalSize = 32;                    // 27 rounded up to 8
    std::uint32_t MaxMessageSize = RemoteMaxMessageSize;  // total, and 27 + the plain payload
    std::uint8_t MaxCompressionByte = 99;               // U and C are 0-9
};

}  // namespace rezezo
