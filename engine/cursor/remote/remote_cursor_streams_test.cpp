// A remote cursor's streams against the scripted peer: the block saved by
// the server, a mode-2 load whose update-error question the hook answers, a
// block the message limit refuses before anything is sent, and a reply
// whose size is not its block's.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/remote/cursor_messages_streams.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_streams_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// Each test queues the peer's replies in the exact order the cursor will ask for them, starts the
// peer, runs the cursor in an inner block so that its destruction sends the last requests, and
// then checks what the peer recorded. A request added, dropped or moved therefore needs the
// matching change in the script, in the indexes into Requests and in the expected codes. Local is
// the table the scripted replies are built from, which gives them key lengths, record sizes and
// cursor states that fit.
std::int32_t RetryOnUpdateError(void* Owner, std::uint8_t, const EREZEZOEngineError&, const TRecord*) {
    ++*static_cast<int*>(Owner);
    // The test looks for this value again as the only item of the answer the peer receives.
    return 2;
}

TEST_F(RemoteCursorRecords, StreamsCarryTheBlockWholeAndLoadsServeTheUpdateErrorHook) {
    Fill(3);
    const std::vector<std::uint8_t> Block = {7, 7, 1, 2, 3, 4, 5};
    const std::uint32_t Size = Local->GetRecordSize();
    // The update-error callback carries two record images, both built at the local table's record
    // size.
    const std::vector<std::uint8_t> Record(Size, 0x11);
    ScriptOpen();
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) {
        WriteSaveToStreamReply(W, Block, LocalCursorState(*Local));
    }));
    // The load is received but not yet answered, so the callback reaches the cursor while
    // LoadFromStream is still waiting for its reply.
    Peer->ReceiveRequest();  // 580
    SendCursorCallback(*Peer, CallbackUpdateError,
                       [&](TRemoteItemWriter& W) {
                           WriteUpdateErrorCallback(W, {Record, Record, 1, 0, 0}, 42600);
                           TErrorReplyContext Context;
                           Context.Texts[5] = "Key violation";
                           WriteErrorReply(W, Context, 42600);
                       },
                       true);
    Peer->Reply({0, StateItems(*Local)});
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) {
        // The reply announces 8 bytes while the block that follows has 7, which the second
        // SaveToStream has to refuse.
        W.WriteInteger<std::uint32_t>(std::uint32_t(Block.size() + 1));
        WriteFixedItem(W, Block);
        WriteCursorState(W, LocalCursorState(*Local));
    }));
    Peer->Answer(0, StateItems(*Local));  // 190
    Peer->Answer(0).Answer(0);
    Start();
    int Asked = 0;
    {
        auto Cursor = OpenRemote();
        Cursor->SetOnUpdateError(&Asked, RetryOnUpdateError);
        std::vector<std::uint8_t> Saved;
        std::uint64_t Saved_Size = 0;
        Cursor->SaveToStream(Saved, Saved_Size, 1, true);
        EXPECT_EQ(Saved, Block);
        EXPECT_EQ(Saved_Size, Block.size());
        Cursor->LoadFromStream(Block.data(), Block.size(), 2, false, true);
        EXPECT_EQ(Asked, 1);
        // Over the message limit: refused before anything is sent.
        Remote.RemoteLimits.MaxMessageSize = 1 << 16;
        // 131072 bytes, twice the limit of 65536 just set.
        const std::vector<std::uint8_t> Large(1 << 17, 9);
        EXPECT_EQ(CatchEngineError([&] { Cursor->LoadFromStream(Large.data(), Large.size(), 1, false, false); })
                      .ErrorCode,
                  REZEZO_REMOTEINVREQUEST);
        EXPECT_EQ(CatchEngineError([&] { Cursor->SaveToStream(Saved, Saved_Size, 1, false); }).ErrorCode,
                  REZEZO_UNCOMPRESS);
        // The refused reply must not touch the caller's buffer, which still holds the 7 bytes of
        // the first save.
        EXPECT_EQ(Saved, Block);
        // Another request goes through, so the mismatched reply has not cost the cursor its
        // connection.
        EXPECT_NO_THROW(Cursor->SetToBegin());
    }
    const auto Requests = Finish();
    std::vector<std::uint16_t> Codes;
    for (const TPeerRequest& R : Requests) Codes.push_back(R.Header.Code);
    // Only one 580 appears, because the oversized load was never sent; 780 is the answer to the
    // update-error callback and comes before the second 590.
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{0, 60, 140, 150, 590, 580, 780, 590, 190, 160, 170}));
    // The position in a request contains a key whose length the readers have to be told.
    const std::uint16_t K = Local->KeyLength();
    {
        TPeerItemReader Reader(Requests[4].Items);
        const TSaveToStreamRequest Save = ReadSaveToStream(*Reader, K, 42600);
        EXPECT_EQ(Save.Mode, 1);
        EXPECT_TRUE(Save.HasPercentHandler);
    }
    {
        TPeerItemReader Reader(Requests[5].Items);
        const TLoadFromStreamRequest Load = ReadLoadFromStream(*Reader, K, 42600);
        EXPECT_EQ(Load.Block, Block);
        EXPECT_EQ(Load.Mode, 2);
        EXPECT_FALSE(Load.HasPercentHandler);
        EXPECT_TRUE(Load.HasUpdateErrorHandler);
    }
    EXPECT_EQ(Requests[6].Items, TPeerItems{{2}});
}

class RemoteCursorStreamsOld : public RemoteCursorRecords {
protected:
    RemoteCursorStreamsOld() : RemoteCursorRecords(41600) {}
};

// Both calls ask for more than version 41600 carries, so the item counts show what was left out.
TEST_F(RemoteCursorStreamsOld, APeerBefore41700GetsNoModeAndNoUpdateErrorFlag) {
    Fill(2);
    const std::vector<std::uint8_t> Block = {1, 2, 3};
    Peer->Answer(0, HandleItems(CursorHandle)).Answer(0, OpenReplyItems(*Local, true, 41600));
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) {
        WriteSaveToStreamReply(W, Block, LocalCursorState(*Local));
    }));
    Peer->Answer(0, StateItems(*Local));  // 580
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        std::vector<std::uint8_t> Saved;
        std::uint64_t Size = 0;
        Cursor->SaveToStream(Saved, Size, 0, true);
        EXPECT_EQ(Saved, Block);
        Cursor->LoadFromStream(Block.data(), Block.size(), 0, true, true);
    }
    const auto Requests = Finish();
    // An assertion that ends the test, since the checks below index into Requests.
    ASSERT_EQ(Requests.size(), 8u);
    const std::uint16_t K = Local->KeyLength();
    // Handle, key, BOF, EOF, then the percent flag alone.
    ASSERT_EQ(Requests[4].Header.Code, REQUEST_SAVETOSTREAM);
    EXPECT_EQ(Requests[4].Items.size(), 5u);
    EXPECT_EQ(Requests[4].Items.back(), TPeerItems::value_type{1});
    // ... size and block, then the percent flag alone.
    ASSERT_EQ(Requests[5].Header.Code, REQUEST_LOADFROMSTREAM);
    // Handle, key, BOF, EOF, size, block and the percent flag make 7; the update-error flag was
    // passed as true but takes no item.
    EXPECT_EQ(Requests[5].Items.size(), 7u);
    TPeerItemReader Reader(Requests[5].Items);
    const TLoadFromStreamRequest Load = ReadLoadFromStream(*Reader, K, 41600);
    EXPECT_FALSE((*Reader).ItemsLeft());
    EXPECT_EQ(Load.Block, Block);
    EXPECT_TRUE(Load.HasPercentHandler);
}

}  // namespace remote_cursor_streams_test
}  // namespace korvex::testing
