// The frame codec on its own: the golden messages byte for byte, the
// compression-byte and level rules in both directions, the cipher against
// OpenSSL, zlib as the oracle of the payload, the sender's limits and the
// bounded item reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/core/tables/table_files_testsupport.h"

namespace korvex::testing {
namespace remote_frame_test {

using namespace rezezo;

// Resolves testdata beside this source file through __FILE__, so the fixtures are found from the
// path the compiler recorded.
std::vector<std::uint8_t> Golden(const std::string& Name) {
    return ReadHexFixture(Name, std::filesystem::path(__FILE__).parent_path() / "testdata");
}

// The digest comes back through the second argument of MD5DigestString; this wrapper lets it be
// used inside an expression, for the signature digest and for a cipher key alike.
TMD5Digest DigestOf(const std::string& Text) {
    TMD5Digest Digest;
    MD5DigestString(Text, Digest);
    return Digest;
}

// The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
// bytes on the next run.
std::vector<std::uint8_t> RandomBytes(std::size_t Count, std::uint32_t Seed) {
    std::mt19937 Random(Seed);
    std::vector<std::uint8_t> Bytes(Count);
    for (auto& Byte : Bytes) Byte = std::uint8_t(Random());
    return Bytes;
}

// A whole message decoded as either end does.
TRemoteDecoded DecodeWhole(TByteBuffer Bytes, void* Cipher = nullptr, TByteBuffer* Out = nullptr) {
    // The limits are the defaults, and a new receiver accepts no digest, so the default
    // signature's digest must be added before feeding.
    TByteBuffer Buffer;
    TRemoteFrameReceiver Receiver(Buffer, {});
    Receiver.AcceptDigest(DigestOf(DefaultEngineSignature));
    // Feed takes no more than the message still lacks, so a count equal to the whole input shows
    // that the total in the header matches the bytes there are.
    EXPECT_EQ(Receiver.Feed(Bytes), Bytes.size());
    EXPECT_TRUE(Receiver.Complete()) << RemoteRefusalName(Receiver.Refusal());
    const TRemoteDecoded Decoded = DecodeMessage(Buffer, Cipher, {});
    // Copied after decoding, when a compressed payload has been inflated in place; the ContentEnd
    // returned is an offset into these bytes, not into the message passed in.
    if (Out != nullptr) *Out = Buffer;
    return Decoded;
}

std::vector<std::uint8_t> Inflate(const std::uint8_t* Data, std::size_t Size, std::size_t Expected) {
    std::vector<std::uint8_t> Plain(Expected);
    uLongf Length = uLongf(Expected);
    // Length goes in as the room available and comes out as the bytes produced. A payload that
    // inflates to more than Expected gives an error code instead of Z_OK, and a shorter one shows
    // in the resized result.
    EXPECT_EQ(uncompress(Plain.data(), &Length, Data, uLong(Size)), Z_OK);
    Plain.resize(Length);
    return Plain;
}

class RemoteFrameTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so this member is constructed before every
    // test body and destroyed after it.
    InstalledEngine Installed;
};

TEST_F(RemoteFrameTest, GoldenMessagesEncodeAndDecodeExactly) {
    const std::vector<std::uint8_t> Ping = Golden("ping_empty.hex");
    // The braces hold the request code, the items, the configured level and the peer's version.
    // With no items the 27 header bytes are padded to 32.
    EXPECT_EQ(EncodePeerMessage({1, {}, 0, 42600}), Ping);
    const std::vector<std::uint8_t> Item = {1, 2, 3, 4, 5, 6, 7, 8};
    // Level 6 is configured, but the payload is 4 + 8 = 12 bytes and 41100 is the first version
    // with the small-payload rule, so it goes plain with compression byte 0 + 10 x 6 = 60.
    EXPECT_EQ(EncodePeerMessage({40, {Item}, 6, 41100}), Golden("small_c6_plain.hex"));
    EXPECT_EQ(EncodePeerMessage({190, {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, 5, 42600}),
              Golden("small_c5_request.hex"));

    TRemoteDecoded Decoded = DecodeWhole(Ping);
    ASSERT_TRUE(Decoded);
    EXPECT_EQ(Decoded.Header.Code, 1);
    EXPECT_EQ(Decoded.ContentEnd, 27u);

    TByteBuffer Buffer;
    Decoded = DecodeWhole(Golden("small_c6_plain.hex"), nullptr, &Buffer);
    ASSERT_TRUE(Decoded);
    EXPECT_EQ(Decoded.Used, 0);
    EXPECT_EQ(Decoded.Wanted, 6);
    // The span stops at ContentEnd, 27 + 12 = 39, while the message is 40 bytes long; the one
    // padding byte is thus outside what the reader can see.
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Buffer.data(), Decoded.ContentEnd).subspan(27));
    EXPECT_EQ(Reader.ReadInteger<std::uint64_t>(), 0x0807060504030201u);
    EXPECT_FALSE(Reader.ItemsLeft()) << "the padding byte is not an item";
}

TEST_F(RemoteFrameTest, CompressionByteFollowsTheLevelRuleOfEachPeer) {
    const std::vector<std::uint8_t> Payload500 = PeerText(std::string(496, 'k'));  // 4 + 496 bytes
    // The item is 8 bytes; its length prefix brings the payload to 12, under the 16-byte bound for
    // sending plain.
    const std::vector<std::uint8_t> Payload12 = PeerInteger<std::uint64_t>(7);
    struct Case {
        std::vector<std::uint8_t> Item;
        std::uint8_t C;
        std::uint32_t Version;
        std::uint8_t Byte;
    } Cases[] = {
        {Payload500, 6, 41100, 61}, {Payload12, 6, 41100, 60}, {Payload500, 6, 41000, 6},
        {Payload12, 6, 41000, 6},   {Payload500, 0, 41100, 0}, {Payload12, 0, 40500, 0},
        {Payload12, 5, 42600, 50},  {Payload12, 5, 40500, 5},
    };
    // For 500 bytes at C = 6 and version 41100, the size is over 16 but within 1,024, so U = 1 and
    // the byte is 1 + 60 = 61. Version 41000 is below the rule: U = C = 6, and the byte is plain
    // 6.
    for (const Case& C : Cases) {
        SCOPED_TRACE(::testing::Message() << "C " << int(C.C) << " version " << C.Version << " size " << C.Item.size());
        const TByteBuffer Message = EncodePeerMessage({2, {C.Item}, C.C, C.Version});
        const TRemoteMessageHeader Header = TRemoteMessageHeader::Get(Message.data());
        EXPECT_EQ(Header.Compression, C.Byte);
        EXPECT_EQ(Header.TotalSize, Message.size());
        EXPECT_EQ(Header.TotalSize % 8, 0u);
        // The items as written: 4-byte length, then the bytes.
        std::vector<std::uint8_t> Items = PeerInteger<std::uint32_t>(std::uint32_t(C.Item.size()));
        Items.insert(Items.end(), C.Item.begin(), C.Item.end());
        if (CompressionByteUsed(C.Byte) == 0) {
            EXPECT_EQ(std::vector<std::uint8_t>(Message.begin() + 27, Message.begin() + 27 + Header.PayloadSize), Items);
        } else {
            // zlib inflates the payload directly here, so an encoder and decoder that shared the
            // same mistake would still be caught.
            EXPECT_EQ(Inflate(Message.data() + 27, Header.PayloadSize, Items.size()), Items);
        }
        TByteBuffer Buffer;
        const TRemoteDecoded Decoded = DecodeWhole(Message, nullptr, &Buffer);
        ASSERT_TRUE(Decoded);
        EXPECT_EQ(Decoded.Wanted, C.C);
        // ContentEnd counts the plain payload, so this one comparison holds for messages sent
        // plain and compressed.
        EXPECT_EQ(std::vector<std::uint8_t>(Buffer.begin() + 27, Buffer.begin() + std::ptrdiff_t(Decoded.ContentEnd)),
                  Items);
    }
}

TEST_F(RemoteFrameTest, ServerDirectionAnswersAtTheLevelTheRequestAsks) {
    TByteBuffer Buffer;
    const TRemoteDecoded Request = DecodeWhole(Golden("small_c5_request.hex"), nullptr, &Buffer);
    ASSERT_TRUE(Request);
    EXPECT_EQ(Request.Used, 0) << "byte 50 is not decompressed";
    EXPECT_EQ(Request.Wanted, 5);
    EXPECT_EQ(Request.Header.Code, 190);
    const std::vector<std::uint8_t> Reply = PeerInteger<std::uint64_t>(0x1122334455667788u);
    // The reply payload is 12 bytes, so a 42600 peer gets it plain, yet the byte still carries the
    // level asked for: 0 + 10 x 5 = 50.
    EXPECT_EQ(TRemoteMessageHeader::Get(EncodePeerMessage({0, {Reply}, Request.Wanted, 42600}).data()).Compression, 50);
    // At 40500 the small-payload rule does not apply: the same 12 bytes are compressed at level 5,
    // and U = C makes the byte 5.
    const TByteBuffer Old = EncodePeerMessage({0, {Reply}, Request.Wanted, 40500});
    EXPECT_EQ(Old[20], 5);
    EXPECT_TRUE(DecodeWhole(Old));
}

TEST_F(RemoteFrameTest, CipherMatchesOpenSslBlowfishAndLeavesTheTailPlain) {
    const TMD5Digest Key = DigestOf("quorndapelt");
    // Pinning the first and last key bytes separates a wrong digest from a wrong cipher when the
    // comparisons below fail.
    EXPECT_EQ(Key[0], 0x16);
    EXPECT_EQ(Key[15], 0xfe);
    void* Cipher = nullptr;
    std::int32_t CipherSize = 0;
    Engine().CryptoInit(Key.data(), 16, Cipher, CipherSize);

    const TByteBuffer Plain = EncodePeerMessage({1, {}, 0, 42600});
    const TByteBuffer Sealed = EncodePeerMessage({1, {}, 0, 42600}, Cipher);
    ASSERT_EQ(Sealed.size(), 32u);
    // Of the 32 bytes, 12 lie past offset 20, which is one 8-byte block and a 4-byte tail. Totals
    // are multiples of 8, so 4 bytes are left over at any size.
    const auto Expected = OracleBlowfishCBC(Key.data(), 16, std::vector<std::uint8_t>(Plain.begin() + 20, Plain.begin() + 28));
    EXPECT_EQ(std::vector<std::uint8_t>(Sealed.begin() + 20, Sealed.begin() + 28), Expected);
    EXPECT_EQ(std::vector<std::uint8_t>(Sealed.begin(), Sealed.begin() + 20),
              std::vector<std::uint8_t>(Plain.begin(), Plain.begin() + 20));
    EXPECT_EQ(std::vector<std::uint8_t>(Sealed.begin() + 28, Sealed.end()),
              std::vector<std::uint8_t>(Plain.begin() + 28, Plain.end()));

    // 1 MiB: one chain over bytes 20 to total - 4, reset for every message.
    const std::vector<std::uint8_t> Big = RandomBytes(1 << 20, 5);
    // The total is 27 + 4 + 1,048,576 rounded up to 1,048,608, which gives 131,073 cipher blocks.
    // The context has already sealed the small message, so a chain carried over from it would
    // break the match with the oracle.
    const TByteBuffer BigPlain = EncodePeerMessage({3, {Big}, 0, 42600});
    const TByteBuffer BigSealed = EncodePeerMessage({3, {Big}, 0, 42600}, Cipher);
    // Must stop the test on a mismatch: the std::equal calls below read the sealed message for as
    // many bytes as their first range holds.
    ASSERT_EQ(BigSealed.size(), BigPlain.size());
    const auto BigExpected = OracleBlowfishCBC(
        Key.data(), 16, std::vector<std::uint8_t>(BigPlain.begin() + 20, BigPlain.end() - 4));
    EXPECT_TRUE(std::equal(BigExpected.begin(), BigExpected.end(), BigSealed.begin() + 20));
    EXPECT_TRUE(std::equal(BigPlain.end() - 4, BigPlain.end(), BigSealed.end() - 4));
    TByteBuffer Buffer;
    // At 1 MiB the message also passes the receiver's first 64 KiB, so the separate steps and
    // their gathering into Buffer are exercised.
    const TRemoteDecoded Decoded = DecodeWhole(BigSealed, Cipher, &Buffer);
    ASSERT_TRUE(Decoded);
    // The item's bytes start at 31: 27 for the header and 4 for the length.
    EXPECT_TRUE(std::equal(Big.begin(), Big.end(), Buffer.begin() + 31));
    FreeCryptoContext(Cipher, CipherSize);
}

TEST_F(RemoteFrameTest, SenderRefusesLevelsAboveNineAndMessagesOverTheLimit) {
    TByteBuffer Buffer;
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    Writer.WriteInteger<std::uint16_t>(1);
    TRemoteEncodeOptions Options;
    Options.Level = 10;
    TRemoteMessageHeader Header;
    EXPECT_EQ(CatchEngineError([&] { EncodeMessage(Buffer, Writer.PayloadSize(), Options, Header); }).ErrorCode,
              REZEZO_COMPRESS);

    // Plain size over the limit: refused even though it would compress.
    Options.Level = 9;
    Options.Limits.MaxMessageSize = 4096;
    Writer.Begin(Options.Limits.MaxMessageSize);
    const std::vector<std::uint8_t> Zeros(5000, 0);
    Writer.WriteItem(Zeros.data(), std::uint32_t(Zeros.size()));
    EXPECT_TRUE(Writer.Overflowed());
    // The size is given by hand, so the encoder's own check is tested apart from the writer's: 27
    // + 5000 is over 4096.
    EXPECT_FALSE(EncodeMessage(Buffer, 5000, Options, Header));
    // Exactly at the limit goes.
    Writer.Begin(Options.Limits.MaxMessageSize);
    // An item of 4060 bytes makes 27 + 4 + 4060 = 4091, which 5 padding bytes bring to exactly
    // 4096.
    Writer.WriteItem(Zeros.data(), 4096 - 27 - 4 - 5);
    EXPECT_FALSE(Writer.Overflowed());
    // Level 0 keeps the zeros at full size; at level 9 they would shrink and the total would fall
    // far below the limit being tested.
    Options.Level = 0;
    EXPECT_TRUE(EncodeMessage(Buffer, Writer.PayloadSize(), Options, Header));
    EXPECT_EQ(Header.TotalSize, 4096u);
}

// A decoded message with these items, then 8 bytes of padding that look
// like an item of length 4.
class RemoteItemReaderTest : public RemoteFrameTest {
protected:
    // Decoded holds offsets into Buffer, and a reader is a view of it, so both belong to the
    // latest Make and a reader must not be used across another one.
    TByteBuffer Buffer;
    TRemoteDecoded Decoded;
    // Each call starts again at the first item; a test that reads on must keep one reader.
    TRemoteItemReader Reader() {
        return TRemoteItemReader(std::span<const std::uint8_t>(Buffer.data(), Decoded.ContentEnd).subspan(27));
    }
    // Level 0 and no cipher leave the message editable byte by byte after it is encoded.
    void Make(const TPeerItems& Items) {
        TByteBuffer Message = EncodePeerMessage({0, Items, 0, 42600});
        // A fake item hidden in the padding.
        const std::size_t End = 27 + TRemoteMessageHeader::Get(Message.data()).PayloadSize;
        Message.resize(Message.size() + 8, 0);
        // The total must grow with the buffer, or the receiver would stop 8 bytes early and
        // DecodeWhole's count would fail. Adding 8 keeps it a multiple of 8.
        PutLittleEndian<std::uint32_t>(Message.data() + 16, std::uint32_t(Message.size()));
        // A length of 1 followed by a zero byte forms a complete item. The 8 added bytes guarantee
        // room for it even when the message had no padding.
        PutLittleEndian<std::uint32_t>(Message.data() + End, 1);
        Decoded = DecodeWhole(Message, nullptr, &Buffer);
        ASSERT_TRUE(Decoded);
    }
};

TEST_F(RemoteItemReaderTest, EveryRefusalRaisesUncompressAndWritesNothingPastTheCapacity) {
    Make({PeerInteger<std::uint16_t>(7), PeerText("ABCDEFGH"), PeerText(std::string(256, 'x'))});
    {
        TRemoteItemReader R = Reader();
        EXPECT_EQ(CatchEngineError([&] { R.ReadInteger<std::int32_t>(); }).ErrorCode, REZEZO_UNCOMPRESS)
            << "a 4-byte reader on a 2-byte item";
        // The same item read at its true width: the refusal above did not move the reader on.
        EXPECT_EQ(R.ReadInteger<std::uint16_t>(), 7);
        char Destination[8];
        // The filler makes any partial copy visible: the 8-byte item does not fit the capacity of
        // 5, and not even its first 5 bytes may be written.
        std::fill(std::begin(Destination), std::end(Destination), '-');
        EXPECT_EQ(CatchEngineError([&] { R.ReadItem(Destination, 5); }).ErrorCode, REZEZO_UNCOMPRESS);
        EXPECT_EQ(std::string(Destination, 8), "--------") << "nothing written on a refusal";
        EXPECT_EQ(R.ReadItem(Destination, 8), 8u) << "the refused item is still there";
        EXPECT_EQ(std::string(Destination, 8), "ABCDEFGH");
        EXPECT_EQ(CatchEngineError([&] { R.ReadText(); }).ErrorCode, REZEZO_UNCOMPRESS) << "a text over 255";
        // A view has no 255-byte text limit, so the item that ReadText refused can still be taken
        // whole.
        EXPECT_EQ(R.ReadItemView().size(), 256u);
        EXPECT_FALSE(R.ItemsLeft()) << "the item in the padding is never offered";
        EXPECT_EQ(CatchEngineError([&] { R.ReadItemView(); }).ErrorCode, REZEZO_UNCOMPRESS)
            << "one item more than the reply holds";
    }
}

TEST_F(RemoteItemReaderTest, WidthsAndTextsComeBackAsWritten) {
    // Each integer needs its full width: -300 does not fit 8 bits, -70000 not 16, -5000000000 not
    // 32. The double travels as its 64-bit pattern. The text literal is split because the letter a
    // after \xc8 would be read as another hex digit.
    Make({PeerInteger<std::int8_t>(-3), PeerInteger<std::int16_t>(-300), PeerInteger<std::int32_t>(-70000),
          PeerInteger<std::int64_t>(-5000000000LL), PeerInteger(std::bit_cast<std::uint64_t>(2.5)),
          PeerText("\xc8" "aj"), {}});
    TRemoteItemReader R = Reader();
    EXPECT_EQ(R.ReadInteger<std::int8_t>(), -3);
    EXPECT_EQ(R.ReadInteger<std::int16_t>(), -300);
    EXPECT_EQ(R.ReadInteger<std::int32_t>(), -70000);
    EXPECT_EQ(R.ReadInteger<std::int64_t>(), -5000000000LL);
    EXPECT_EQ(R.ReadDouble(), 2.5);
    EXPECT_EQ(R.ReadText(), "\xc8" "aj");
    // An empty item still takes 4 bytes for its length, so it counts as an item left until it is
    // read.
    EXPECT_TRUE(R.ItemsLeft());
    EXPECT_TRUE(R.ReadItemView().empty());
    EXPECT_FALSE(R.ItemsLeft());
}

}  // namespace remote_frame_test
}  // namespace korvex::testing
