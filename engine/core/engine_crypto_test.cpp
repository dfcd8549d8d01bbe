/*
 * Runs the engine's buffer cipher and compression calls, first with the built-in code and then
 * with small hooks. The Blowfish results are compared with an independent oracle and with
 * whole-chain deciphering, and the hook cipher makes block order and resets visible in plain
 * numbers. Cipher tests make a context, work several buffers with it and free it at the end, so a
 * chain value left over from one buffer shows up in the next. Failure cases check the exception or
 * code and what is left in the buffers.
 */
#include "engine/core/engine_crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/core/blowfish.h"
#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"

namespace rezezo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed is fixed, so each run gets the same bytes and a failure can be repeated.
Bytes CryptoRandomBytes(std::size_t Count, unsigned Seed) {
    std::mt19937 Gen(Seed);
    Bytes Out(Count);
    for (auto& B : Out) B = static_cast<std::uint8_t>(Gen());
    return Out;
}

// Returns 0 when nothing was thrown and the code of an engine error otherwise; a foreign exception
// gives 1, so a test expecting a particular engine code fails if one slips through.
TErrorCode CodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EREZEZOEngineError& E) {
        return E.ErrorCode;
    } catch (...) {
        return 1;  // anything but the engine's error
    }
    return 0;
}

// 16 is the length of the MD5 digest used as the key.
Bytes OracleCBC(const std::uint8_t* Key, const Bytes& Plain) {
    return korvex::testing::OracleBlowfishCBC(Key, 16, Plain);
}

class EngineCrypto : public ::testing::Test {
protected:
    // Must be declared before E, which is bound to its engine during construction.
    korvex::testing::InstalledEngine Installed;
    TDataEngine& E = Installed.engine();

    // The built-in cipher's context for the digest of Text.
    void* KeyOf(const char* Text, std::int32_t& Size) {
        // The caller frees the returned context with FreeCryptoContext, passing the Size set here.
        TMD5Digest Key;
        MD5DigestString(Text, Key);
        void* Context = nullptr;
        E.CryptoInit(Key.data(), 16, Context, Size);
        return Context;
    }
};

// 20 bytes are two whole blocks and a tail of 4 that must stay plain.
TEST_F(EngineCrypto, BuffersAreOneChainEachWithAPlainTail) {
    TMD5Digest Key;
    MD5DigestString("x", Key);
    void* Context = nullptr;
    std::int32_t Size = 0;
    E.CryptoInit(Key.data(), 16, Context, Size);
    ASSERT_EQ(Size, BlowfishContextSize);

    const Bytes Plain = CryptoRandomBytes(20, 1);
    Bytes First = Plain;
    E.EncryptBuffer(Context, First.data(), 20);
    EXPECT_EQ(Bytes(First.begin(), First.begin() + 16),
              OracleCBC(Key.data(), Bytes(Plain.begin(), Plain.begin() + 16)));
    EXPECT_EQ(Bytes(First.begin() + 16, First.end()), Bytes(Plain.begin() + 16, Plain.end()));

    Bytes Second = Plain;
    // The same plain bytes give the same cipher bytes only if the first call reset the chain.
    E.EncryptBuffer(Context, Second.data(), 20);
    EXPECT_EQ(Second, First);
    E.DecryptBuffer(Context, Second.data(), 20);
    EXPECT_EQ(Second, Plain);

    Bytes Untouched = Plain;
    // 7 is less than a block and -8 is negative, so neither call may touch a byte.
    E.EncryptBuffer(Context, Untouched.data(), 7);
    E.EncryptBuffer(Context, Untouched.data(), -8);
    EXPECT_EQ(Untouched, Plain);
    FreeCryptoContext(Context, Size);
    EXPECT_EQ(Context, nullptr);
}

// A reader that takes some descriptors of an area gets their bytes as the
// whole chain's decipher gives them, and the chain starts anew after it.
TEST_F(EngineCrypto, PartsOfABufferDecipherAsTheWholeChainDoes) {
    std::int32_t Size = 0;
    void* Context = KeyOf("parts", Size);
    const Bytes Plain = CryptoRandomBytes(96, 7);
    // 96 bytes are 12 whole blocks, so there is no plain tail to allow for.
    Bytes Cipher = Plain;
    E.EncryptBuffer(Context, Cipher.data(), 96);

    const std::vector<std::vector<TCipherPart>> Sets = {
        {},                            // nothing asked, nothing worked
        {{0, 8}},                      // the chain's first block
        {{0, 96}},                     // all of it
        {{40, 16}},                    // inside: the block before is the chain value
        {{8, 8}, {16, 8}, {24, 16}},   // touching parts
        {{0, 24}, {88, 8}},            // the first descriptors and the last
        {{24, 0}, {80, 16}},           // an empty part
    };
    for (const auto& Parts : Sets) {
        Bytes Buffer = Cipher;
        E.DecryptBufferParts(Context, Buffer.data(), 96, Parts);
        // Expected stays cipher text outside the parts, so deciphering too much fails as well as
        // too little.
        Bytes Expected = Cipher;
        for (const TCipherPart& Part : Parts)
            std::memcpy(Expected.data() + Part.Offset, Plain.data() + Part.Offset, std::size_t(Part.Length));
        EXPECT_EQ(Buffer, Expected) << Parts.size() << " parts from " << (Parts.empty() ? -1 : Parts[0].Offset);
        // Reuses the context: a chain value left from the last part would spoil the first block
        // here.
        Bytes Again = Cipher;
        E.DecryptBuffer(Context, Again.data(), 96);
        EXPECT_EQ(Again, Plain) << "the chain was left in the middle";
    }

    // In order: offset not a multiple of 8, length not a multiple of 8, end at 104 past 96,
    // negative offset, negative length, descending parts, and an overlap where the first part ends
    // at 24 and the second starts at 16.
    const std::vector<std::vector<TCipherPart>> Bad = {
        {{4, 8}}, {{0, 12}}, {{88, 16}}, {{-8, 8}}, {{0, -8}}, {{16, 8}, {8, 8}}, {{8, 16}, {16, 8}}};
    for (const auto& Parts : Bad) {
        Bytes Buffer = Cipher;
        EXPECT_THROW(E.DecryptBufferParts(Context, Buffer.data(), 96, Parts), std::invalid_argument);
        // Holds because the parts are all checked before the first block is deciphered, even when
        // only the second one is bad.
        EXPECT_EQ(Buffer, Cipher);
    }
    FreeCryptoContext(Context, Size);
}

// A cipher of the application: xor with a running byte, so the chain and
// its resets are visible in the output.
struct TestCipher {
    int Blocks = 0;
    int Resets = 0;
    // Zero-based number of the block that throws, counted over all calls; -1 matches none, as
    // Blocks starts at 0.
    int FailAtBlock = -1;
    std::uint8_t Chain = 0;

    static void Init(void* Data, const void*, std::int32_t, void*& Context, std::int32_t& Size) {
        // The context is the test's own object on the stack, so the size must be 0 to keep it from
        // being freed.
        Context = Data;
        Size = 0;
    }
    static void Block(void* Data, void*, std::uint8_t* Bytes) {
        auto& C = *static_cast<TestCipher*>(Data);
        // The count goes up before the throw, so a failed block is counted too.
        if (C.Blocks++ == C.FailAtBlock) throw std::runtime_error("cipher failed");
        // Xor undoes itself, so one function serves both directions, provided both start with
        // Chain at 0.
        for (int i = 0; i < 8; ++i) Bytes[i] ^= ++C.Chain;
    }
    static void Reset(void* Data, void*) {
        auto& C = *static_cast<TestCipher*>(Data);
        ++C.Resets;
        C.Chain = 0;
    }
};

TEST_F(EngineCrypto, InstalledHooksReplaceTheCipherAndResetAfterFailures) {
    TestCipher Cipher;
    E.SetCryptoInitHook(&Cipher, TestCipher::Init);
    E.SetEncryptBlockHook(&Cipher, TestCipher::Block);
    E.SetDecryptBlockHook(&Cipher, TestCipher::Block);
    E.SetCryptoResetHook(&Cipher, TestCipher::Reset);

    void* Context = nullptr;
    // Starts at -1 so that the 0 checked below must come from the hook.
    std::int32_t Size = -1;
    const std::uint8_t Key[1] = {1};
    E.CryptoInit(Key, 1, Context, Size);
    EXPECT_EQ(Context, &Cipher);
    EXPECT_EQ(Size, 0);

    Bytes Buffer(20, 0);
    E.EncryptBuffer(Context, Buffer.data(), 20);
    EXPECT_EQ(Cipher.Blocks, 2);
    EXPECT_EQ(Cipher.Resets, 1);
    // Zeros xored with 1, 2, 3 and so on show the chain itself: byte 15 holding 16 proves that it
    // ran on across the block border, and byte 16 belongs to the plain tail.
    EXPECT_EQ(Buffer[0], 1);
    EXPECT_EQ(Buffer[15], 16);
    EXPECT_EQ(Buffer[16], 0);
    E.DecryptBuffer(Context, Buffer.data(), 20);
    EXPECT_EQ(Buffer, Bytes(20, 0));
    EXPECT_EQ(Cipher.Resets, 2);

    // Four blocks are done, so this is 5: of the three blocks in 24 bytes the first passes and the
    // second throws.
    Cipher.FailAtBlock = Cipher.Blocks + 1;
    EXPECT_THROW(E.EncryptBuffer(Context, Buffer.data(), 24), std::runtime_error);
    EXPECT_EQ(Cipher.Resets, 3);
    EXPECT_EQ(Cipher.Chain, 0);

    // A hook's chain is worked whole, whatever part is asked.
    Bytes Whole(24, 0);
    // The block count is past FailAtBlock by now, so the cipher works again.
    E.EncryptBuffer(Context, Whole.data(), 24);
    const TCipherPart Last[] = {{16, 8}};
    E.DecryptBufferParts(Context, Whole.data(), 24, Last);
    EXPECT_EQ(Whole, Bytes(24, 0));

    // A size of 0 leaves the context with the hook.
    FreeCryptoContext(Context, Size);
    // Reaching this line also shows that the stack object was not passed to std::free.
    EXPECT_EQ(Context, nullptr);
}

TEST_F(EngineCrypto, CompressionFailuresBecomeTheEngineCodes) {
    const Bytes Data = CryptoRandomBytes(10000, 2);
    Bytes Packed;
    E.Compress(Data.data(), 10000, 6, Packed);
    Bytes Unpacked;
    E.Decompress(Packed.data(), static_cast<std::int32_t>(Packed.size()), Unpacked);
    EXPECT_EQ(Unpacked, Data);

    Bytes Flipped = Packed;
    // One changed bit in the middle must be noticed, not returned as wrong data.
    Flipped[Flipped.size() / 2] ^= 0x10;
    EXPECT_EQ(CodeOf([&] { E.Decompress(Flipped.data(), static_cast<std::int32_t>(Flipped.size()), Unpacked); }),
              REZEZO_UNCOMPRESS);
    EXPECT_TRUE(Unpacked.empty());
    // The data is 10000 bytes long, so a limit of 9999 is one too few.
    EXPECT_EQ(CodeOf([&] { E.Decompress(Packed.data(), static_cast<std::int32_t>(Packed.size()), Unpacked, 9999); }),
              REZEZO_UNCOMPRESS);
    // zlib levels end at 9. The failure also empties Packed.
    EXPECT_EQ(CodeOf([&] { E.Compress(Data.data(), 10000, 10, Packed); }), REZEZO_COMPRESS);

    // A failing hook gives the engine's code, never its own exception.
    E.SetCompressHook(nullptr, [](void*, const void*, std::int32_t, std::uint8_t, std::vector<std::uint8_t>&) {
        // Even an engine error with another code must come out as the compression code.
        throw EREZEZOEngineError(REZEZO_READERR, TErrorRecord{});
    });
    E.SetDecompressHook(nullptr, [](void*, const void*, std::int32_t, std::vector<std::uint8_t>&) {
        // An int is no std::exception, so only a catch-all handler can turn it into the engine's
        // code.
        throw 42;
    });
    EXPECT_EQ(CodeOf([&] { E.Compress(Data.data(), 10000, 6, Packed); }), REZEZO_COMPRESS);
    // Packed is empty here, but the hook throws before it reads anything.
    EXPECT_EQ(CodeOf([&] { E.Decompress(Packed.data(), 4, Unpacked); }), REZEZO_UNCOMPRESS);

    // A hook replaces the wrapper completely, within the output limit.
    E.SetDecompressHook(nullptr, [](void*, const void*, std::int32_t InBytes, std::vector<std::uint8_t>& Out) {
        Out.assign(static_cast<std::size_t>(InBytes) * 2, 7);
    });
    // 50 bytes doubled are exactly the limit of 100; 51 give 102 and are refused.
    E.Decompress(Data.data(), 50, Unpacked, 100);
    EXPECT_EQ(Unpacked, Bytes(100, 7));
    EXPECT_EQ(CodeOf([&] { E.Decompress(Data.data(), 51, Unpacked, 100); }), REZEZO_UNCOMPRESS);
}

}  // namespace
}  // namespace rezezo
