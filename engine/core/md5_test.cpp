/*
 * Checks the MD5 functions against known digests and against OpenSSL's result for the same bytes.
 * The one-call functions are tried on strings and on buffers of 0 to 200 bytes, the sequence of
 * Init, Update and Final on a mebibyte cut into random pieces. Two further tests cover the context
 * left behind by Final and the comparison of digests.
 */
#include "engine/core/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace rezezo {
namespace {

std::string Hex(const TMD5Digest& digest) {
    std::string out;
    // Room for two hex digits and the terminating zero. The width in %02x keeps leading zeros:
    // 0x0c gives "0c", so a digest always becomes 32 characters.
    char byte[3];
    for (std::uint8_t b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

// OpenSSL serves as the oracle only.
TMD5Digest OpenSslMD5(const void* data, std::size_t size) {
    TMD5Digest digest{};
    // Starts at 0, so the check for 16 below holds only once EVP_Digest has written the length.
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, digest.data(), &length, EVP_md5(), nullptr), 1);
    EXPECT_EQ(length, 16u);
    return digest;
}

TEST(MD5, RfcTestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        TMD5Digest digest;
        MD5DigestString(c.text, digest);
        // Hex answers a std::string, so this compares characters, not pointers.
        EXPECT_EQ(Hex(digest), c.digest) << '"' << c.text << '"';
    }
}

TEST(MD5, EngineSignatureMatchesOpenSsl) {
    TMD5Digest digest;
    MD5DigestString("QZSOPB_ACO", digest);
    EXPECT_EQ(Hex(digest), "20d938fe737b6fed42b0298d812c9663");
    EXPECT_EQ(digest, OpenSslMD5("QZSOPB_ACO", 10));
}

// Every length around the padding edges (55, 56, 63, 64, 119, 120, 128 ...).
TEST(MD5, EveryLengthUpTo200MatchesOpenSsl) {
    std::vector<std::uint8_t> data(200);
    // 37 is odd, so i * 37 + 11 modulo 256 repeats only after 256 steps: the 200 bytes all differ,
    // and a skipped or swapped byte changes the input.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 37 + 11);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        TMD5Digest digest;
        MD5DigestBuffer(data.data(), n, digest);
        EXPECT_EQ(digest, OpenSslMD5(data.data(), n)) << "length " << n;
    }
}

TEST(MD5, OneMebibyteInRandomPiecesMatchesOpenSsl) {
    const unsigned seed = std::random_device{}();
    // The seed differs on each run; the trace prints it with a failure so that the same pieces can
    // be replayed.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(1 << 20);
    for (auto& b : data) b = std::uint8_t(random());

    // Pieces from empty to a few blocks, so that every buffer offset occurs.
    std::uniform_int_distribution<std::size_t> pieceSize(0, 300);
    TMD5Context context;
    MD5Init(context);
    std::size_t offset = 0;
    while (offset < data.size()) {
        // The last piece is cut to what remains. A piece of 0 bytes leaves the offset where it is,
        // and the loop simply draws again.
        std::size_t n = std::min(pieceSize(random), data.size() - offset);
        MD5Update(context, data.data() + offset, n);
        offset += n;
    }
    TMD5Digest digest;
    MD5Final(digest, context);
    EXPECT_EQ(digest, OpenSslMD5(data.data(), data.size()));
}

TEST(MD5, FinalZeroesTheContext) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, "some secret password text", 25);
    TMD5Digest digest;
    MD5Final(digest, context);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
    // sizeof covers the whole object, any padding included.
    for (std::size_t i = 0; i < sizeof context; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    // The digest must still be right, so the wipe may not come before the result is computed.
    EXPECT_EQ(digest, OpenSslMD5("some secret password text", 25));
}

TEST(MD5, DigestsEqualComparesAllSixteenBytes) {
    TMD5Digest a;
    MD5DigestString("abc", a);
    EXPECT_TRUE(MD5DigestsEqual(a, a));
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A fresh copy each round, so that a and b differ in one bit of byte i alone.
        TMD5Digest b = a;
        b[i] ^= 0x01;
        EXPECT_FALSE(MD5DigestsEqual(a, b)) << "byte " << i;
    }
}

}  // namespace
}  // namespace rezezo
