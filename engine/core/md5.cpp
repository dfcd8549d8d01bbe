/*
 * Computes MD5 digests by two routes that share one block function, Transform. The streaming route
 * keeps the chaining words, the bit count and the leftover bytes in a context the caller owns:
 * MD5Init first, then MD5Update as often as needed, then MD5Final, which pads, writes the digest
 * and zeroes the context, so the next digest needs MD5Init again. MD5DigestBuffer keeps its state
 * on the stack and gives the same digest for the same bytes. The calls share no mutable state
 * beyond the context passed in.
 */
#include "engine/core/md5.h"

#include <bit>
#include <cstring>
#include <strings.h>

namespace rezezo {

namespace {

// Built from single bytes, so neither the host's byte order nor the alignment of p matters;
// Transform may be handed a pointer into the caller's data.
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The four round functions, in the forms with fewest operations.
inline std::uint32_t RoundF(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// A bitwise choice: where z has a 1 the result takes the bit of x, elsewhere that of y. RoundF
// chooses in the same way between y and z, by x.
inline std::uint32_t RoundG(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t RoundH(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t RoundI(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The round function is a template argument, so each round gets its own Step with the call open to
// inlining.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                 int s, std::uint32_t t) {
    // The sums wrap modulo 2^32, which MD5 relies on; b is added after the rotation, not before
    // it.
    a = std::rotl(a + Fn(b, c, d) + x + t, s) + b;
}

// Folds one 64-byte block into state; block must have 64 readable bytes.
void Transform(std::uint32_t state[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The four variables change places in the argument list from step to step instead of having
    // their values moved. Each step overwrites only its first argument, so the order of the lines
    // matters.
    Step<RoundF>(a, b, c, d, x[0], 7, 0xd76aa478);
    Step<RoundF>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<RoundF>(c, d, a, b, x[2], 17, 0x242070db);
    Step<RoundF>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<RoundF>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<RoundF>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<RoundF>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<RoundF>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<RoundF>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<RoundF>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<RoundF>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<RoundF>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<RoundF>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<RoundF>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<RoundF>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<RoundF>(b, c, d, a, x[15], 22, 0x49b40821);

    // This round takes the words in steps of five from 1, modulo 16: 1, 6, 11, 0, 5 and so on.
    Step<RoundG>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<RoundG>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<RoundG>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<RoundG>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<RoundG>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<RoundG>(d, a, b, c, x[10], 9, 0x02441453);
    Step<RoundG>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<RoundG>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<RoundG>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<RoundG>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<RoundG>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<RoundG>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<RoundG>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<RoundG>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<RoundG>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<RoundG>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Steps of three from 5, modulo 16: 5, 8, 11, 14, 1.
    Step<RoundH>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<RoundH>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<RoundH>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<RoundH>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<RoundH>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<RoundH>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<RoundH>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<RoundH>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<RoundH>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<RoundH>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<RoundH>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<RoundH>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<RoundH>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<RoundH>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<RoundH>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<RoundH>(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Steps of seven from 0, modulo 16: 0, 7, 14, 5.
    Step<RoundI>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<RoundI>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<RoundI>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<RoundI>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<RoundI>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<RoundI>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<RoundI>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<RoundI>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<RoundI>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<RoundI>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<RoundI>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<RoundI>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<RoundI>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<RoundI>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<RoundI>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<RoundI>(b, c, d, a, x[9], 21, 0xeb86d391);

    // The old state is added in, not replaced, which chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& Context) {
    Context.State[0] = 0x67452301;
    Context.State[1] = 0xefcdab89;
    Context.State[2] = 0x98badcfe;
    Context.State[3] = 0x10325476;
    // With a zero count no byte of Buffer counts as filled, so Buffer needs no clearing.
    Context.BitCount[0] = 0;
    Context.BitCount[1] = 0;
}

void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count) {
    if (Count == 0) return;
    const auto* input = static_cast<const std::uint8_t*>(Data);
    // Bytes waiting in Buffer, taken from the count before this call: after 100 bytes it is 800
    // bits, 800 >> 3 = 100, and 100 & 63 = 36.
    std::size_t used = (Context.BitCount[0] >> 3) & 63;

    // The bit count wraps modulo 2^64, as RFC 1321 has it.
    std::uint64_t bits = (std::uint64_t(Context.BitCount[1]) << 32) | Context.BitCount[0];
    bits += std::uint64_t(Count) << 3;
    Context.BitCount[0] = std::uint32_t(bits);
    Context.BitCount[1] = std::uint32_t(bits >> 32);

    if (used != 0) {
        std::size_t room = 64 - used;
        // Strictly less: input that exactly fills the block is transformed at once, so Buffer
        // never holds a full block between calls.
        if (Count < room) {
            std::memcpy(Context.Buffer + used, input, Count);
            return;
        }
        std::memcpy(Context.Buffer + used, input, room);
        Transform(Context.State, Context.Buffer);
        input += room;
        Count -= room;
    }
    // Whole blocks are hashed straight from the input, without a copy through Buffer.
    for (; Count >= 64; input += 64, Count -= 64) Transform(Context.State, input);
    // Goes to the start of Buffer, which is empty here: either nothing was waiting or the waiting
    // block was just transformed.
    if (Count != 0) std::memcpy(Context.Buffer, input, Count);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
    std::uint8_t length[8];
    // Saved before the padding goes in, because MD5Update adds the padding to BitCount too.
    StoreLE32(length, Context.BitCount[0]);
    StoreLE32(length + 4, Context.BitCount[1]);

    static constexpr std::uint8_t kPadding[64] = {0x80};
    std::size_t used = (Context.BitCount[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes used it adds 53; with 60
    // it adds 60, reaching 120 and so a second block. At least one byte is always added, the 0x80.
    MD5Update(Context, kPadding, used < 56 ? 56 - used : 120 - used);
    MD5Update(Context, length, sizeof length);

    for (int i = 0; i < 4; ++i) StoreLE32(Digest.data() + 4 * i, Context.State[i]);
    // explicit_bzero: a plain memset of a context about to die may be optimised away.
    explicit_bzero(&Context, sizeof Context);
}

void MD5DigestBuffer(const void* Data, std::size_t Count, TMD5Digest& Digest) {
    // In one go, without a context: a record's hash is a short buffer, and
    // the context's copies of its tail, the padding's two updates and the
    // context's wiping cost as much as a block's transform.
    std::uint32_t State[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* Input = static_cast<const std::uint8_t*>(Data);
    // The bit count modulo 2^64, as RFC 1321 has it.
    const std::uint64_t Bits = std::uint64_t(Count) << 3;
    // Count ends as the remainder, 0 to 63, which is why Bits is taken before the loop.
    for (; Count >= 64; Input += 64, Count -= 64) Transform(State, Input);
    // The rest, the 0x80 behind it and the bit count end one block, or two
    // when fewer than 9 bytes of the first are free.
    std::uint8_t Tail[128] = {};
    std::memcpy(Tail, Input, Count);
    Tail[Count] = 0x80;
    // With 55 bytes left, 0x80 lands at 55 and the length fills 56 to 63, one block; with 56 the
    // length no longer fits and moves to 120.
    const std::size_t End = Count < 56 ? 64 : 128;
    StoreLE32(Tail + End - 8, std::uint32_t(Bits));
    StoreLE32(Tail + End - 4, std::uint32_t(Bits >> 32));
    Transform(State, Tail);
    if (End == 128) Transform(State, Tail + 64);
    for (int i = 0; i < 4; ++i) StoreLE32(Digest.data() + 4 * i, State[i]);
    // As MD5Final wipes its context: the bytes may be a password's.
    explicit_bzero(Tail, sizeof Tail);
    explicit_bzero(State, sizeof State);
}

void MD5DigestString(std::string_view Text, TMD5Digest& Digest) {
    MD5DigestBuffer(Text.data(), Text.size(), Digest);
}

bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B) {
    return std::memcmp(A.data(), B.data(), A.size()) == 0;
}

}  // namespace rezezo
