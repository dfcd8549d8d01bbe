// MD5 message digest (RFC 1321). The engine uses it for the signature mark
// of table files and remote messages, for password keys and check values
// and for record hashes. No routine allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rezezo {

// The running state of one digest: 88 bytes, as laid out here.
struct TMD5Context {
    std::uint32_t State[4];
    std::uint32_t BitCount[2];  // bits hashed so far, low word first
    std::uint8_t Buffer[64];    // input not yet making a whole block
};
static_assert(sizeof(TMD5Context) == 88);

// The 16 digest bytes in RFC 1321 byte order.
using TMD5Digest = std::array<std::uint8_t, 16>;

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count);
// Writes the digest and zeroes the context, so no input stays behind in it.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);

void MD5DigestBuffer(const void* Data, std::size_t Count, TMD5Digest& Digest);
// The digest of the text's bytes (its length, no terminator).
void MD5DigestString(std::string_view Text, TMD5Digest& Digest);
bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B);

}  // namespace rezezo
