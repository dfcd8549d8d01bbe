/*
 * These tests compare the engine's Blowfish with known block vectors and with OpenSSL's
 * implementation, which the oracle helper wraps. Keys and data come from hex text, MD5 digests or
 * seeded random bytes, so each run sees the same input. A context carries its chaining value from
 * block to block, so a test that deciphers or repeats a chain must reset it first.
 */
#include "engine/core/blowfish.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/md5.h"

namespace rezezo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time, so "4E" becomes 78; an odd last digit is dropped.
Bytes FromHex(const std::string& Hex) {
    Bytes Out;
    for (std::size_t i = 0; i + 1 < Hex.size(); i += 2)
        Out.push_back(static_cast<std::uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return Out;
}

Bytes RandomBytes(std::size_t Count, unsigned Seed) {
    std::mt19937 Gen(Seed);
    Bytes Out(Count);
    for (auto& B : Out) B = static_cast<std::uint8_t>(Gen());
    return Out;
}

Bytes Md5(const std::string& Text) {
    TMD5Digest Digest;
    MD5DigestString(Text, Digest);
    return Bytes(Digest.begin(), Digest.end());
}

Bytes OracleCBC(const Bytes& Key, const Bytes& Plain, const std::uint8_t* IV = nullptr) {
    return korvex::testing::OracleBlowfishCBC(Key.data(), static_cast<int>(Key.size()), Plain, IV);
}

// Data is a copy that is enciphered in place and returned. C is left at the end of the chain, and
// a tail shorter than 8 bytes stays plain, as the oracle leaves it.
Bytes EncipherChain(TBlowfishContext& C, Bytes Data) {
    for (std::size_t i = 0; i + 8 <= Data.size(); i += 8)
        BlowfishEncryptCBC(C, &Data[i], &Data[i]);
    return Data;
}

TEST(Blowfish, PublishedVectorsThroughCbcWithZeroIV) {
    struct Case { const char* Key; const char* Plain; const char* Cipher; };
    const Case Cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Key);
        TBlowfishContext Ctx;
        const Bytes Key = FromHex(C.Key);
        // Without an IV the chaining value is zero, and xor with zero changes nothing, so the
        // first chained block equals the bare block cipher's result that the vectors give.
        BlowfishInit(Ctx, Key.data(), static_cast<int>(Key.size()));
        const Bytes Plain = FromHex(C.Plain);
        Bytes Out(8);
        BlowfishEncryptCBC(Ctx, Plain.data(), Out.data());
        EXPECT_EQ(Out, FromHex(C.Cipher));
        // The chaining value moved on; a reset deciphers from the start.
        BlowfishResetIV(Ctx);
        BlowfishDecryptCBC(Ctx, Out.data(), Out.data());
        EXPECT_EQ(Out, Plain);
    }
}

TEST(Blowfish, MegabyteMatchesOracleAndDecipherRestores) {
    const Bytes Key = Md5("x");
    // One chain of 131,072 blocks: an error in carrying the chaining value would spread into the
    // blocks that follow.
    const Bytes Plain = RandomBytes(1 << 20, 1);
    TBlowfishContext Ctx;
    BlowfishInit(Ctx, Key.data(), 16);
    Bytes Cipher = EncipherChain(Ctx, Plain);
    EXPECT_EQ(Cipher, OracleCBC(Key, Plain));

    // Enciphering left the chaining value at the last cipher block; without the reset the first
    // block would decipher wrongly.
    BlowfishResetIV(Ctx);
    for (std::size_t i = 0; i < Cipher.size(); i += 8)
        BlowfishDecryptCBC(Ctx, &Cipher[i], &Cipher[i]);
    EXPECT_EQ(Cipher, Plain);
}

TEST(Blowfish, KeyBytesAreTakenCyclicallyAndIVIsKept) {
    const Bytes Plain = RandomBytes(64, 2);
    // Key lengths that do not divide 72 bytes of P-array, and the longest.
    for (int Length : {1, 5, 16, 56, 72}) {
        SCOPED_TRACE(Length);
        // The seed is fixed, so a shorter key is the beginning of a longer one and only the length
        // varies. With 5 bytes the key goes 14 times into the 72 bytes of P and breaks off after 2
        // more.
        const Bytes Key = RandomBytes(static_cast<std::size_t>(Length), 3);
        TBlowfishContext Ctx;
        BlowfishInit(Ctx, Key.data(), Length);
        EXPECT_EQ(EncipherChain(Ctx, Plain), OracleCBC(Key, Plain));
    }
    const Bytes Key = Md5("iv");
    const std::uint8_t IV[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TBlowfishContext Ctx;
    BlowfishInit(Ctx, Key.data(), 16, IV);
    EXPECT_EQ(EncipherChain(Ctx, Plain), OracleCBC(Key, Plain, IV));
    // The reset must return to the IV given at the start, not to zero. Without it the second chain
    // would go on from the last cipher block and differ from the first.
    BlowfishResetIV(Ctx);
    EXPECT_EQ(EncipherChain(Ctx, Plain), OracleCBC(Key, Plain, IV));
}

TEST(Blowfish, EmptyKeyIsRefused) {
    TBlowfishContext Ctx;
    // The first call has a valid pointer and no length, the second a length and no pointer, so
    // each condition is refused by itself.
    const std::uint8_t Key[1] = {0};
    EXPECT_THROW(BlowfishInit(Ctx, Key, 0), std::invalid_argument);
    EXPECT_THROW(BlowfishInit(Ctx, nullptr, 16), std::invalid_argument);
}

TEST(Blowfish, XorBytesInPlace) {
    std::uint8_t A[3] = {0x0F, 0xF0, 0xAA};
    const std::uint8_t M[3] = {0xFF, 0xFF, 0x0F};
    // Source and target are the same array, and 3 bytes do not fill a block or a machine word. The
    // last byte gives 0xAA xor 0x0F = 0xA5.
    XorBytes(A, M, A, 3);
    EXPECT_EQ(A[0], 0xF0);
    EXPECT_EQ(A[1], 0x0F);
    EXPECT_EQ(A[2], 0xA5);
}

}  // namespace
}  // namespace rezezo
