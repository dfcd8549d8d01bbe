// The session's frame operations over real loopback TCP against the
// scripted peer: split delivery, hostile frames, item errors that keep the
// connection, error replies, progress, failed sends, buffer shrinking and a
// peer that closes an idle connection.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_transfer.h"
#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/core/tables/table_files_testsupport.h"

namespace korvex::testing {
namespace remote_session_test {

using namespace rezezo;
using Clock = std::chrono::steady_clock;

// The testdata directory is derived from this source file's path as the compiler saw it, so the
// source tree must be reachable when the test runs.
std::vector<std::uint8_t> SessionGolden(const std::string& Name) {
    return ReadHexFixture(Name, std::filesystem::path(__FILE__).parent_path() / "testdata");
}

// The fixed seed gives the same bytes on every run. Only whole groups of four are filled: a Count
// of 10 would leave the last two bytes zero. Random bytes hardly compress, so a message built from
// them stays about as large on the wire as its content.
std::vector<std::uint8_t> NoiseBytes(std::size_t Count, std::uint32_t Seed) {
    std::vector<std::uint8_t> Bytes(Count);
    std::mt19937 Random(Seed);
    for (std::size_t i = 0; i + 4 <= Count; i += 4) PutLittleEndian<std::uint32_t>(Bytes.data() + i, Random());
    return Bytes;
}

double SecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// A remote session on a socket to the peer, once the peer's script is
// written (Connect starts it).
class RemoteSessionTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the session goes first, then the peer, and the
    // installed engine last, so the engine outlives both of its users.
    InstalledEngine Installed;
    TScriptedPeer Peer;
    TDataSession Session;

    void SetUp() override {
        Session.SessionType = TSessionType::stRemote;
        Session.RemoteTimeout = 5;
    }
    // Write the peer's whole script before calling this, since Start runs it. ServerVersion is
    // simply handed to the session, with no handshake exchanged. A failed ASSERT here leaves only
    // this helper, not the test that called it.
    void Connect(std::uint32_t ServerVersion = 42600) {
        Peer.Start();
        Session.AttachSocket(Peer.Connect(), ServerVersion);
        ASSERT_TRUE(Session.Connected());
    }
    // Sends one complete request, in the order the session needs: code, begin, items, encode,
    // send. Errors from encoding or sending pass through to the caller. The tests call this
    // between Lock and Unlock, because the last Unlock shrinks the buffers it fills.
    void Request(std::uint16_t Code, const TPeerItems& Items = {}) {
        Session.SetRequestCode(Code);
        Session.BeginRequest();
        for (const auto& Item : Items) Session.WriteItem(Item.data(), std::uint32_t(Item.size()));
        Session.EncodeRequest();
        Session.SendRequest();
    }
};

TEST_F(RemoteSessionTest, MessagesArriveWholeHoweverTheyAreSplit) {
    const std::vector<std::uint8_t> Big = NoiseBytes(3 << 20, 11);
    const std::vector<TByteBuffer> Messages = {SessionGolden("ping_empty.hex"), SessionGolden("small_c6_plain.hex"),
                                               SessionGolden("small_c5_request.hex"),
                                               EncodePeerMessage({0, {Big}, 0, 42600})};
    // The pauses fall after bytes 10 and 18, inside the digest (bytes 0 to 15) and inside the
    // total size (bytes 16 to 19), so the receiver has to resume in the middle of a header field.
    const TPeerSplit Splits[] = {TPeerSplit::OneByte(), TPeerSplit::Random(7), TPeerSplit::Pauses({10, 18}, 200)};
    // The 3 MiB message one byte per send only past the first 64 KiB
    // piece of the receiver: three million sends would cost half a minute.
    TPeerSplit BigOneByte;
    // The 64 extra single bytes carry the one-byte delivery across the receiver's first piece
    // boundary, where it has to ask for new space.
    BigOneByte.Pieces.assign(RemotePieceSize + 64, 1);
    BigOneByte.Pieces.push_back(RemotePieceSize);
    Peer.Accept();
    // Three splits of four messages give twelve messages back to back on one connection. The
    // receive loop below walks them in the same order, so a byte too many or too few taken for one
    // message would spoil the next.
    for (const TPeerSplit& Split : Splits)
        for (const TByteBuffer& Message : Messages)
            Peer.SendRaw(Message, Message.size() > RemotePieceSize && Split.Pieces == TPeerSplit::OneByte().Pieces
                                      ? BigOneByte
                                      : Split);
    Connect();
    for (int S = 0; S < 3; ++S) {
        for (const TByteBuffer& Message : Messages) {
            SCOPED_TRACE(::testing::Message() << "split " << S << ", " << Message.size() << " bytes");
            // ReceiveMessage gives 1 for a whole message and 2 for a refused one. Going on after a
            // failure would compare the wrong messages, hence the ASSERT.
            ASSERT_EQ(Session.ReceiveMessage(), 1) << RemoteRefusalName(Session.LastRefusal());
            EXPECT_EQ(Session.GetReplyCode(), GetLittleEndian<std::uint16_t>(Message.data() + 21));
            const std::span<const std::uint8_t> Content = Session.GetReplyBuffer();
            // The header is 27 bytes and the payload size stands at offset 23. Padding is not part
            // of the content: an empty ping takes 32 bytes on the wire but gives 27 here.
            ASSERT_EQ(Content.size(), 27 + GetLittleEndian<std::uint32_t>(Message.data() + 23));
            // The comparison starts at the compression byte, offset 20, so the digest and the
            // total size before it are left out.
            EXPECT_TRUE(std::equal(Content.begin() + 20, Content.end(), Message.begin() + 20));
        }
    }
    EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
}

// One hostile frame per case, over a connection of its own.
struct HostileCase {
    const char* Name;
    TByteBuffer Bytes;
    bool CloseAfter;  // else the peer stalls
    // The expected return of ReceiveMessage.
    int Result;
    TRemoteRefusal Reason;
};

// Builds a valid ping and overwrites one header field, so that a refusal can only come from that
// field. The offsets in use are 16 for the total size, 20 for the compression byte and 23 for the
// payload size. A Width other than 1 or 4 changes nothing.
TByteBuffer PingWith(std::size_t Offset, std::uint32_t Value, std::size_t Width) {
    TByteBuffer Bytes = EncodePeerMessage({1, {}, 0, 42600});
    if (Width == 4) PutLittleEndian<std::uint32_t>(Bytes.data() + Offset, Value);
    if (Width == 1) Bytes[Offset] = std::uint8_t(Value);
    return Bytes;
}

TEST(RemoteHostileFrames, EachIsRefusedWithItsReasonAndBoundedMemory) {
    InstalledEngine Installed;
    TMD5Digest Other;
    MD5DigestString("not a signature", Other);
    const TByteBuffer Ping = SessionGolden("ping_empty.hex");
    // Ten bytes end inside the digest, so the receiver has not yet learned any size when the peer
    // closes or falls silent.
    const TByteBuffer Head10(Ping.begin(), Ping.begin() + 10);
    TByteBuffer Garbage = EncodePeerMessage({0, {NoiseBytes(24, 3)}, 0, 42600});
    Garbage[20] = 1;  // claims U = 1 over bytes that are no zlib stream
    // The payload size case is off by one: an empty ping is 32 bytes long, which leaves 32 - 27 =
    // 5 bytes after the header, and the frame claims 6.
    std::vector<HostileCase> Cases = {
        {"wrong digest", EncodePeerMessage({1, {}, 0, 42600, &Other}), false, 2, TRemoteRefusal::BadDigest},
        {"payload size over total - 27", PingWith(23, 6, 4), false, 2, TRemoteRefusal::BadPayloadSize},
        {"byte 1 over garbage", Garbage, false, 2, TRemoteRefusal::DecompressionFailed},
        {"byte 100", PingWith(20, 100, 1), false, 2, TRemoteRefusal::BadCompressionByte},
        {"10 bytes then a close", Head10,
         true, 2, TRemoteRefusal::PeerClosed},
        {"10 bytes then silence", Head10,
         false, 2, TRemoteRefusal::Stalled},
    };
    // 0, 8 and 26 are shorter than the header, 31 and 36 are not multiples of 8, and the last
    // value is just over the size limit. They share one reason because the total size alone is
    // enough to refuse them.
    for (const std::uint32_t Total : {0u, 8u, 26u, 31u, 36u, 0xFFFFFFFFu, RemoteMaxMessageSize + 8})
        Cases.push_back({"total", PingWith(16, Total, 4), false, 2, TRemoteRefusal::BadTotalSize});
    for (const HostileCase& Case : Cases) {
        SCOPED_TRACE(::testing::Message() << Case.Name << " "
                                         << (Case.Bytes.size() >= 20 ? GetLittleEndian<std::uint32_t>(Case.Bytes.data() + 16) : 0));
        TScriptedPeer Peer;
        Peer.Accept().SendRaw(Case.Bytes);
        // A peer that stalls keeps the connection open, so the refusal has to come from the bytes
        // or from the session's own time-out and cannot be mistaken for a close.
        if (Case.CloseAfter)
            Peer.Close();
        else
            Peer.Stall(10000);
        Peer.Start();
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        // A short time-out lets the silent case end as Stalled well inside the four seconds
        // allowed below.
        Session.RemoteTimeout = 1;
        Session.AttachSocket(Peer.Connect(), 42600);
        const auto Start = Clock::now();
        EXPECT_EQ(Session.ReceiveMessage(), Case.Result);
        EXPECT_EQ(Session.LastRefusal(), Case.Reason) << RemoteRefusalName(Session.LastRefusal());
        // Four seconds is far less than the peer's stall of 10000 ms, so the session must have
        // given up by itself.
        EXPECT_LT(SecondsSince(Start), 4.0);
        // A claimed size, even one near 4 GiB, must not make the reply buffer grow beyond its
        // first step.
        EXPECT_LE(Session.ReplyBufferSize(), RemoteBufferStep);
        // Refusals that concern decoding also surface as an engine error once the reply is
        // decoded, and that error ends the connection.
        if (IsDecodeRefusal(Case.Reason)) {
            EXPECT_EQ(CatchEngineError([&] { Session.DecodeReply(); }).ErrorCode, REZEZO_UNCOMPRESS);
            EXPECT_FALSE(Session.Connected()) << "a message that does not decode disconnects";
        }
    }
}

TEST(RemoteHostileFrames, DefaultSignatureIsAcceptedBesideTheSessionsOwn) {
    InstalledEngine Installed;
    Installed.engine().SetEngineSignature("KORVEX_SHOP");
    TScriptedPeer Peer;
    // The digest is taken after the signature is set, so it is the digest of the new signature.
    // The first message names no digest and the second carries this one; codes 1 and 2 tell them
    // apart.
    const TMD5Digest Own = Installed.engine().SignatureDigest();
    Peer.Accept().SendRaw(EncodePeerMessage({1, {}, 0, 42600})).SendRaw(EncodePeerMessage({2, {}, 0, 42600, &Own}));
    Peer.Start();
    TDataSession Session;
    Session.SessionType = TSessionType::stRemote;
    Session.AttachSocket(Peer.Connect(), 42600);
    EXPECT_EQ(Session.ReceiveMessage(), 1);
    EXPECT_EQ(Session.GetReplyCode(), 1);
    EXPECT_EQ(Session.ReceiveMessage(), 1);
    EXPECT_EQ(Session.GetReplyCode(), 2);
}

// 1 GiB of zeros deflated into one message of about a megabyte: refused
// without any allocation near the plain size (the CTest entry
// RemoteBombUnderAllocationCap runs this with allocations capped). After a
// full flush every further MiB of zeros deflates to the same bytes, so the
// stream is built from one such piece and checked by inflating it whole.
TEST(RemoteBomb, InflatingFarPastTheLimitIsRefused) {
    InstalledEngine Installed;
    // 1024 chunks of 1 MiB make 1 GiB.
    constexpr int Chunks = 1024;
    const std::vector<std::uint8_t> Zeros(1 << 20, 0);
    std::uint8_t Length[4];
    // The item's own length prefix, little-endian, is compressed along with the data, so the plain
    // payload is 4 bytes longer than the zeros.
    PutLittleEndian<std::uint32_t>(Length, 1u << 30);
    // The first 27 bytes are kept free for the header, which can only be written once the
    // compressed size is known.
    TByteBuffer Message(27, 0);
    z_stream Stream{};
    ASSERT_EQ(deflateInit(&Stream, 9), Z_OK);
    std::vector<std::uint8_t> Out(1 << 16);
    // Appends to Message whatever deflate produces for one input. A completely filled output
    // buffer may mean that more is pending, so the loop goes on until deflate leaves room in it.
    auto Pump = [&](const std::uint8_t* In, std::size_t Count, int Flush) {
        Stream.next_in = const_cast<std::uint8_t*>(In);
        Stream.avail_in = uInt(Count);
        do {
            Stream.next_out = Out.data();
            Stream.avail_out = uInt(Out.size());
            deflate(&Stream, Flush);
            Message.insert(Message.end(), Out.data(), Out.data() + (Out.size() - Stream.avail_out));
        } while (Stream.avail_out == 0);
    };
    Pump(Length, 4, Z_NO_FLUSH);
    // The first chunk also carries the zlib header and the length prefix, so its output cannot be
    // repeated. It ends in a full flush, which resets the compressor's state, and the second chunk
    // therefore gives the piece to copy.
    Pump(Zeros.data(), Zeros.size(), Z_FULL_FLUSH);
    const std::size_t Mark = Message.size();
    Pump(Zeros.data(), Zeros.size(), Z_FULL_FLUSH);
    const TByteBuffer Piece(Message.begin() + std::ptrdiff_t(Mark), Message.end());
    // Starts at 2 because two chunks have already gone through deflate.
    for (int i = 2; i < Chunks; ++i) Message.insert(Message.end(), Piece.begin(), Piece.end());
    // Finishing writes the last block and a checksum that covers just the two chunks deflate has
    // seen. That is why the checksum is worked out again below.
    Pump(nullptr, 0, Z_FINISH);
    deflateEnd(&Stream);
    // The trailer: Adler-32 of everything, big-endian.
    uLong Adler = adler32(1, Length, 4);
    const uLong ZerosAdler = adler32(1, Zeros.data(), uInt(Zeros.size()));
    // adler32_combine joins checksums from their values and the second length, so 1 GiB of zeros
    // need not be read again.
    for (int i = 0; i < Chunks; ++i) Adler = adler32_combine(Adler, ZerosAdler, z_off_t(Zeros.size()));
    // The lowest byte goes to the last position, which makes the stored value big-endian.
    for (int i = 0; i < 4; ++i) Message[Message.size() - 1 - i] = std::uint8_t(Adler >> (8 * i));
    {
        // Proves that the spliced stream is valid. Otherwise the refusal at the end could be due
        // to a broken stream instead of its size. The output goes over the same 64 KiB buffer
        // again and again, so this check needs little memory too.
        z_stream Check{};
        ASSERT_EQ(inflateInit(&Check), Z_OK);
        Check.next_in = Message.data() + 27;
        Check.avail_in = uInt(Message.size() - 27);
        int Rc;
        do {
            Check.next_out = Out.data();
            Check.avail_out = uInt(Out.size());
            Rc = inflate(&Check, Z_NO_FLUSH);
        } while (Rc == Z_OK);
        EXPECT_EQ(Rc, Z_STREAM_END);
        // 1,073,741,824 zeros and the 4 bytes of the length prefix.
        EXPECT_EQ(Check.total_out, (1u << 30) + 4u);
        inflateEnd(&Check);
    }
    // Measured before the padding is added, since the payload size does not count it. The total
    // size below does: 30 bytes would become (30 + 7) / 8 * 8 = 32.
    const std::uint32_t Payload = std::uint32_t(Message.size() - 27);
    Message.resize((Message.size() + 7) / 8 * 8, 0);
    TRemoteMessageHeader Header;
    MD5DigestString(DefaultEngineSignature, Header.Digest);
    Header.TotalSize = std::uint32_t(Message.size());
    Header.Compression = 9;
    Header.PayloadSize = Payload;
    Header.Put(Message.data());

    TScriptedPeer Peer;
    Peer.Accept().SendRaw(Message).Stall(10000);
    Peer.Start();
    TDataSession Session;
    Session.SessionType = TSessionType::stRemote;
    Session.AttachSocket(Peer.Connect(), 42600);
    EXPECT_EQ(Session.ReceiveMessage(), 2);
    // This reason, and not BadTotalSize, shows that the compressed message passed the size check
    // and was stopped while inflating.
    EXPECT_EQ(Session.LastRefusal(), TRemoteRefusal::DecompressionFailed);
}

TEST_F(RemoteSessionTest, ItemErrorKeepsTheConnectionInStep) {
    Peer.Accept()
        .ReceiveRequest()
        .Reply({0, {PeerInteger<std::uint16_t>(5)}})
        .ReceiveRequest()
        .Reply({0, {PeerInteger<std::uint64_t>(77)}});
    Connect();
    Session.Lock();
    Request(40, {PeerInteger<std::uint8_t>(1)});
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    Session.CheckReply();
    // The item holds 2 bytes and the caller asks for 4. The whole frame has already been received
    // by then, so the error concerns this item only and the next exchange starts on a message
    // boundary.
    EXPECT_EQ(CatchEngineError([&] { Session.ReplyReader().ReadInteger<std::int32_t>(); }).ErrorCode, REZEZO_UNCOMPRESS);
    EXPECT_TRUE(Session.Connected());
    Request(41);
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    EXPECT_EQ(Session.ReplyReader().ReadInteger<std::uint64_t>(), 77u);
    Session.Unlock();
    // Finish comes before Requests, so the peer's script has ended by the time its record is read.
    ASSERT_TRUE(Peer.Finish()) << Peer.Failure();
    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    EXPECT_EQ(Requests[0].Header.Code, 40);
    EXPECT_EQ(Requests[0].Items, TPeerItems{PeerInteger<std::uint8_t>(1)});
    EXPECT_EQ(Requests[1].Header.Code, 41);
    EXPECT_EQ(Session.LastRequestHeader().Code, 41);
}

// The reply is read by position: the first text is the user, the third the table and the fifth the
// index. The empty texts hold the places in between, and line and column come last.
TPeerItems ErrorItems(std::int32_t Line, std::int32_t Column) {
    return {PeerText("ana"),    PeerText("Trgovina"), PeerText("customer"), PeerText(""),
            PeerText("ByName"), PeerText(""),         PeerText(""),         PeerText(""),
            PeerInteger(Line),  PeerInteger(Column)};
}

TEST(RemoteErrorReplies, RaiseTheReplyCodeWithWhatTheReplyCarries) {
    InstalledEngine Installed;
    // The first two cases send the same items and differ in the server version: from 40900 the
    // line and column are expected in the error, from 40800 both stay 0.
    struct Case {
        std::uint32_t Version;
        std::uint16_t Code;
        TPeerItems Items;
        std::string What;
        std::string Table;
        std::int32_t Line;
        std::int32_t Column;
    } Cases[] = {
        {40900, 9729, ErrorItems(3, 7),
         "REZEZO Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'customer'", "customer", 3,
         7},
        {40800, 9729, ErrorItems(3, 7),
         "REZEZO Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'customer'", "customer", 0,
         0},
        {42600, 11286, {},
         "REZEZO Engine Error # 11286 A call to the database server at '127.0.0.1' failed, the client engine "
         "version does not match the server",
         "", 0, 0},
        // A text over 255 bytes ends the reading; the code is still the reply's.
        {42600, 9729, {PeerText("ana"), PeerText(std::string(300, 'x')), PeerText("customer")},
         "REZEZO Engine Error # 9729 Duplicate key found in the index '' of the table ''", "", 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(::testing::Message() << C.Code << " from " << C.Version);
        TScriptedPeer Peer;
        Peer.Accept().Reply({C.Code, C.Items}).Stall(10000);
        Peer.Start();
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        Session.AttachSocket(Peer.Connect(), C.Version);
        ASSERT_EQ(Session.ReceiveMessage(), 1);
        const EREZEZOEngineError Error = CatchEngineError([&] { Session.CheckReply(); });
        EXPECT_EQ(Error.ErrorCode, C.Code);
        EXPECT_EQ(std::string(Error.what()), C.What);
        // No reply item carries the server's name, so it has to come from the connection.
        EXPECT_EQ(Error.ErrorServerName, "127.0.0.1");
        EXPECT_EQ(Error.ErrorTableName, C.Table);
        // In the case with the oversized text, "ana" stands before it and is kept, while the table
        // name after it is lost.
        EXPECT_EQ(Error.ErrorUserName, C.Items.empty() ? "" : "ana");
        EXPECT_EQ(Error.ErrorLine, C.Line);
        EXPECT_EQ(Error.ErrorColumn, C.Column);
    }
}

// Progress reports: (0, 0) first, (total, 100) last, rises of at least the
// step in between.
void ExpectProgressRule(const std::vector<std::pair<std::int32_t, std::int32_t>>& Reports, std::int32_t Total) {
    ASSERT_GE(Reports.size(), 3u);
    EXPECT_EQ(Reports.front(), std::make_pair(0, 0));
    EXPECT_EQ(Reports.back(), std::make_pair(Total, 100));
    // The last report is left out of the loop, because the rise to 100 may be smaller than a step,
    // for example from 99.
    for (std::size_t i = 1; i + 1 < Reports.size(); ++i) {
        EXPECT_GE(Reports[i].second, Reports[i - 1].second + 5);
        EXPECT_GT(Reports[i].first, Reports[i - 1].first);
    }
}

std::vector<std::pair<std::int32_t, std::int32_t>>* ProgressSink = nullptr;
// Data is the pointer registered with the hook, so one function fills either list.
void RecordProgress(void* Data, std::int32_t NumBytes, std::int32_t PercentDone) {
    static_cast<std::vector<std::pair<std::int32_t, std::int32_t>>*>(Data)->emplace_back(NumBytes, PercentDone);
}

TEST_F(RemoteSessionTest, ProgressIsReportedByStepsAndNotWhilePinging) {
    const std::vector<std::uint8_t> Big = NoiseBytes(1 << 20, 21);
    Peer.Accept().ReceiveRequest().Reply({0, {Big}}).ReceiveRequest().Reply({0, {Big}});
    Connect();
    std::vector<std::pair<std::int32_t, std::int32_t>> Sent, Received;
    Session.SetRemoteSendProgressHook(&Sent, RecordProgress);
    Session.SetRemoteReceiveProgressHook(&Received, RecordProgress);
    Session.SetProgressSteps(20);
    Session.Lock();
    Request(40, {Big});
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    ExpectProgressRule(Sent, std::int32_t(Session.LastRequestHeader().TotalSize));
    // The reply on the wire is the header, the item's length and the item, rounded up to 8: 27 + 4
    // + 1,048,576 = 1,048,607 becomes 1,048,608.
    ExpectProgressRule(Received, std::int32_t((27 + 4 + Big.size() + 7) / 8 * 8));
    // With rises of at least 5 there can be 19 reports between the first and the last, 21 in all,
    // so 22 leaves one to spare.
    EXPECT_LE(Sent.size(), 22u);

    Sent.clear();
    Received.clear();
    // The flag stays set over both the send and the receive, since both hooks must keep quiet.
    Session.SetPingInProgress(true);
    Request(1, {Big});
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    Session.SetPingInProgress(false);
    Session.Unlock();
    EXPECT_TRUE(Sent.empty());
    EXPECT_TRUE(Received.empty());
    EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
}

TEST_F(RemoteSessionTest, SendToAPeerThatDoesNotReadFailsWithinTheTimeout) {
    // The peer never reads, and 48 MiB is meant to be far more than the socket buffers on both
    // sides take up, so the send has to block.
    Peer.SetReceiveBufferSize(4096);
    Peer.Accept().Stall(20000);
    Connect();
    Session.RemoteTimeout = 1;
    Session.Lock();
    const std::vector<std::uint8_t> Huge(48 << 20, 0x5a);
    // The request is built by hand here, not through Request, so that the clock below measures the
    // send without the encoding of 48 MiB.
    Session.SetRequestCode(40);
    Session.BeginRequest();
    Session.WriteItem(Huge.data(), std::uint32_t(Huge.size()));
    Session.EncodeRequest();
    const auto Start = Clock::now();
    const EREZEZOEngineError Error = CatchEngineError([&] { Session.SendRequest(); });
    Session.Unlock();
    EXPECT_EQ(Error.ErrorCode, REZEZO_REMOTECOMMLOST);
    EXPECT_EQ(std::string(Error.what()),
              "REZEZO Engine Error # 11276 The connection to the database server at '127.0.0.1' has been lost");
    EXPECT_NE(Error.SocketErrorCode, 0);
    EXPECT_LT(SecondsSince(Start), 5.0);
    EXPECT_FALSE(Session.Connected());
}

TEST_F(RemoteSessionTest, SendToAClosedPeerFailsWithTheSocketError) {
    Peer.Accept().Close();
    Connect();
    // Waits until the peer has really closed. A small write can still succeed on a socket whose
    // other end is gone, hence the request of 1 MiB.
    ASSERT_TRUE(Peer.Finish()) << Peer.Failure();
    Session.Lock();
    const EREZEZOEngineError Error =
        CatchEngineError([&] { Request(40, {std::vector<std::uint8_t>(1 << 20, 1)}); });
    Session.Unlock();
    EXPECT_EQ(Error.ErrorCode, REZEZO_REMOTECOMMLOST);
    EXPECT_NE(Error.SocketErrorCode, 0);
    EXPECT_FALSE(Session.Connected());
}

TEST_F(RemoteSessionTest, RequestOverTheLimitIsRefusedBeforeAnythingGoesOut) {
    Peer.Accept().Stall(10000);
    Connect();
    // The item alone fills the limit of 65,536 bytes; its length prefix and the header bring the
    // message to 65,567 before padding.
    Session.RemoteLimits.MaxMessageSize = 1 << 16;
    Session.Lock();
    const EREZEZOEngineError Error =
        CatchEngineError([&] { Request(40, {std::vector<std::uint8_t>(1 << 16, 1)}); });
    Session.Unlock();
    EXPECT_EQ(Error.ErrorCode, REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Error.ErrorServerName, "127.0.0.1");
    EXPECT_TRUE(Session.Connected());
    // A poll without waiting: neither data nor a close from the peer is pending, so the connection
    // is still usable.
    EXPECT_FALSE(Session.Socket()->WaitForData(0));
}

TEST_F(RemoteSessionTest, LastUnlockShrinksTheBuffersAndANestedOneDoesNot) {
    const std::vector<std::uint8_t> Big = NoiseBytes(1 << 20, 31);
    Peer.Accept().ReceiveRequest().Reply({0, {Big}});
    Connect();
    Session.Lock();
    Request(40, {Big});
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    const std::size_t RequestSize = Session.RequestBufferSize(), ReplySize = Session.ReplyBufferSize();
    EXPECT_GT(RequestSize, 1u << 20);
    EXPECT_GT(ReplySize, 1u << 20);
    Session.Lock();  // a hook's nested exchange
    Session.Unlock();
    EXPECT_EQ(Session.RequestBufferSize(), RequestSize);
    EXPECT_EQ(Session.ReplyBufferSize(), ReplySize);
    // The item is read after the nested Unlock and before the last one, because the last one
    // shrinks the reply buffer that holds it.
    const std::span<const std::uint8_t> Item = Session.ReplyReader().ReadItemView();
    EXPECT_TRUE(std::equal(Item.begin(), Item.end(), Big.begin(), Big.end()));
    Session.Unlock();
    EXPECT_EQ(Session.RequestBufferSize(), RemoteBufferStep);
    EXPECT_EQ(Session.ReplyBufferSize(), RemoteBufferStep);
}

TEST_F(RemoteSessionTest, EncryptedExchangeAndPlainHandshake) {
    Peer.SetCipherPassword("quorndapelt");
    Peer.Accept().ReceiveRequest().Reply({0, {PeerText("sealed")}});
    Connect();
    Session.RemoteEncryption = true;
    // The cipher is built after encryption is switched on and before the first request that needs
    // it.
    Session.BuildSessionCipher();
    Session.Lock();
    Request(40, {PeerText("hello")});
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    EXPECT_EQ(Session.ReplyReader().ReadText(), "sealed");
    Session.Unlock();
    ASSERT_TRUE(Peer.Finish()) << Peer.Failure();
    EXPECT_EQ(Peer.Requests().at(0).Items, TPeerItems{PeerText("hello")});

    // In the handshake nothing is enciphered: a peer without the cipher
    // reads the request and its plain reply is read.
    TScriptedPeer PlainPeer;
    PlainPeer.Accept().ReceiveRequest().Reply({0, {PeerText("plain")}});
    PlainPeer.Start();
    Session.AttachSocket(PlainPeer.Connect(), 0);
    // RemoteEncryption is still on from the first half, so it is the handshake flag alone that
    // keeps this exchange plain.
    Session.SetHandshake(true);
    Session.Lock();
    Request(0, {PeerText("hello")});
    ASSERT_EQ(Session.ReceiveMessage(), 1);
    EXPECT_EQ(Session.ReplyReader().ReadText(), "plain");
    Session.Unlock();
    ASSERT_TRUE(PlainPeer.Finish()) << PlainPeer.Failure();
    EXPECT_EQ(PlainPeer.Requests().at(0).Items, TPeerItems{PeerText("hello")});
}

TEST_F(RemoteSessionTest, PeerClosingAnIdleConnectionShowsBeforeAnythingIsSent) {
    // The stall leaves 200 ms in which the connection must still count as open.
    Peer.Accept().Stall(200).Close();
    Connect();
    EXPECT_TRUE(Session.Socket()->IsConnected());
    ASSERT_TRUE(Peer.Finish()) << Peer.Failure();
    // The close may reach this end a little after the script is done, so the state is polled for
    // up to two seconds.
    const auto Start = Clock::now();
    while (Session.Socket()->IsConnected() && SecondsSince(Start) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(Session.Socket()->IsConnected());
}

}  // namespace remote_session_test
}  // namespace korvex::testing

namespace korvex::testing {
namespace remote_session_test {

// The receive driver as the server calls it: an idle time-out gives 0, a
// client that drips bytes is cut off by the message deadline, and the
// cancel predicate stops a wait at once.
TEST(RemoteReceiveDriver, IdleTimeoutDeadlineAndCancel) {
    InstalledEngine Installed;
    TPeerSplit Drip = TPeerSplit::OneByte();
    for (std::size_t i = 1; i < 32; ++i) Drip.PauseAfter.push_back(i);
    // 31 pauses of 100 ms spread the message over about 3.1 seconds. Each gap stays below the 1000
    // ms stall time-out, so only the message deadline can end the wait.
    Drip.PauseMs = 100;
    TScriptedPeer Peer;
    Peer.Accept().Stall(400).SendRaw(SessionGolden("ping_empty.hex"), Drip).Stall(10000);
    Peer.Start();
    auto Socket = Peer.Connect();
    ASSERT_NE(Socket, nullptr);
    TByteBuffer Buffer;
    TRemoteFrameReceiver Receiver(Buffer, {});
    TMD5Digest Default;
    MD5DigestString(DefaultEngineSignature, Default);
    Receiver.AcceptDigest(Default);
    TRemoteTransferOptions Options;
    Options.TimeoutMs = 1000;
    // The peer is silent for its first 400 ms, so an idle limit of 100 ms runs out before any byte
    // arrives.
    Options.IdleTimeoutMs = 100;
    EXPECT_EQ(ReceiveMessageBytes(*Socket, Receiver, Options), RemoteReceiveTimedOut);
    // Nothing has been taken from the socket, so the same connection can be used for the next
    // call.
    EXPECT_FALSE(Receiver.Started());

    Options.IdleTimeoutMs = 2000;
    Options.MessageDeadlineMs = 500;
    const auto Start = Clock::now();
    EXPECT_EQ(ReceiveMessageBytes(*Socket, Receiver, Options), RemoteReceiveFailed);
    EXPECT_EQ(Receiver.Refusal(), TRemoteRefusal::DeadlinePassed);
    // At most about 300 ms of silence remain, then the 500 ms deadline and one wait slice follow,
    // which is well under 1.5 seconds.
    EXPECT_LT(SecondsSince(Start), 1.5);
    EXPECT_GT(Receiver.BytesIn(), 0u);

    std::atomic<bool> Stop{false};
    // The driver polls this between short waits. The flag is atomic because another thread sets
    // it, after 150 ms and so before the 500 ms deadline could end the call instead.
    Options.Cancel = [&Stop] { return Stop.load(); };
    auto Stopper = std::async(std::launch::async, [&Stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Stop = true;
    });
    EXPECT_EQ(ReceiveMessageBytes(*Socket, Receiver, Options), RemoteReceiveFailed);
    EXPECT_EQ(Receiver.Refusal(), TRemoteRefusal::Cancelled);
    Stopper.get();
}

}  // namespace remote_session_test
}  // namespace korvex::testing
