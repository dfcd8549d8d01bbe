#include "engine/core/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rezezo {

std::uint32_t Crc32ByTable(std::uint32_t Crc, const std::uint8_t* Bytes, std::size_t Size) {
    uLong Value = Crc;
    while (Size > 0) {
        const uInt Step = static_cast<uInt>(std::min<std::size_t>(Size, std::numeric_limits<uInt>::max()));
        Value = crc32(Value, Bytes, Step);
        Bytes += Step;
        Size -= Step;
    }
    return static_cast<std::uint32_t>(Value);
}

#if defined(__x86_64__)

namespace {

// The folding constants of the reflected polynomial: x^(4*128+32),
// x^(4*128-32) mod P for four lanes; x^(128+32), x^(128-32) mod P for one;
// x^64 mod P for the last 64 bits; then P and floor(x^64 / P) for the
// Barrett reduction, all bit-reflected.
constexpr std::uint64_t K1 = 0x154442bd4, K2 = 0x1c6e41596;
constexpr std::uint64_t K3 = 0x1751997d0, K4 = 0x0ccaa009e;
constexpr std::uint64_t K5 = 0x163cd6124;
constexpr std::uint64_t Poly = 0x1db710641, Mu = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i Lane, __m128i K, __m128i Next) {
    const __m128i Low = _mm_clmulepi64_si128(Lane, K, 0x00);
    const __m128i High = _mm_clmulepi64_si128(Lane, K, 0x11);
    return _mm_xor_si128(_mm_xor_si128(Low, High), Next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const std::uint8_t* At) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

// The CRC of Size bytes, Size a multiple of 16 and at least 64, without
// the inversions: Crc is the running remainder.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldBlocks(std::uint32_t Crc, const std::uint8_t* At,
                                                                  std::size_t Size) {
    __m128i X1 = _mm_xor_si128(Load(At), _mm_cvtsi32_si128(static_cast<int>(Crc)));
    __m128i X2 = Load(At + 16), X3 = Load(At + 32), X4 = Load(At + 48);
    At += 64;
    Size -= 64;
    const __m128i K12 = _mm_set_epi64x(static_cast<long long>(K2), static_cast<long long>(K1));
    for (; Size >= 64; At += 64, Size -= 64) {
        X1 = Fold(X1, K12, Load(At));
        X2 = Fold(X2, K12, Load(At + 16));
        X3 = Fold(X3, K12, Load(At + 32));
        X4 = Fold(X4, K12, Load(At + 48));
    }
    const __m128i K34 = _mm_set_epi64x(static_cast<long long>(K4), static_cast<long long>(K3));
    X1 = Fold(X1, K34, X2);
    X1 = Fold(X1, K34, X3);
    X1 = Fold(X1, K34, X4);
    for (; Size >= 16; At += 16, Size -= 16) X1 = Fold(X1, K34, Load(At));
    // 128 bits to 64, with 32 zero bits appended.
    X1 = _mm_xor_si128(_mm_clmulepi64_si128(K34, X1, 0x01), _mm_srli_si128(X1, 8));
    const __m128i Mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i K5x = _mm_set_epi64x(0, static_cast<long long>(K5));
    X1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), K5x, 0x00), _mm_srli_si128(X1, 4));
    // Barrett: 64 bits to 32.
    const __m128i PMu = _mm_set_epi64x(static_cast<long long>(Mu), static_cast<long long>(Poly));
    __m128i T = _mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), PMu, 0x10);
    T = _mm_clmulepi64_si128(_mm_and_si128(T, Mask32), PMu, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(X1, T), 1));
}

bool CanFold() {
    static const bool Can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return Can;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t Crc, const std::uint8_t* Bytes, std::size_t Size) {
    if (Size >= 64 && CanFold()) {
        const std::size_t Blocks = Size & ~std::size_t{15};
        Crc = ~FoldBlocks(~Crc, Bytes, Blocks);
        Bytes += Blocks;
        Size -= Blocks;
    }
    return Crc32ByTable(Crc, Bytes, Size);
}

#else

std::uint32_t Crc32(std::uint32_t Crc, const std::uint8_t* Bytes, std::size_t Size) {
    return Crc32ByTable(Crc, Bytes, Size);
}

#endif

}  // namespace rezezo
