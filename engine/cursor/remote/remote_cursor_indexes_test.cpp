// A remote cursor's index management and text-index parameters against the
// scripted peer: the callbacks of a build, a build the client stops, the
// descriptors of the client's table object, the stop words, a hostile
// word count and lost replies.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_indexes_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// Drives index builds, a deletion and the loading of the text-index parameters through a remote
// cursor, with the scripted peer as the server. Each test queues its replies, works in an inner
// block whose end sends the cursor's closing requests, and then checks what the peer recorded. The
// two callback functions append to one event list, reached through the owner pointer, so the list
// also shows the order of events. Continue is the client's answer to a reported loss, which
// decides whether the new descriptor reaches the client's table object.
struct TBuildSeen {
    std::vector<std::string> Events;
    bool Continue = true;
};

void SeePercent(void* Owner, std::int32_t Percent) {
    static_cast<TBuildSeen*>(Owner)->Events.push_back("percent " + std::to_string(Percent));
}

// Writes for example "lost 1 Key violation" and hands the test's decision back through Continue;
// the last flag stays as it came.
void SeeDataLost(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool&) {
    auto& Seen = *static_cast<TBuildSeen*>(Owner);
    Seen.Events.push_back("lost " + std::to_string(Cause) + " " + std::string(Text));
    Continue = Seen.Continue;
}

class RemoteCursorIndexes : public RemoteCursorRecords {
protected:
    explicit RemoteCursorIndexes(std::uint64_t ServerVersion = 42600) : RemoteCursorRecords(ServerVersion) {}
    std::unique_ptr<TDataCursor> OpenExclusive() {
        auto Cursor = std::make_unique<TDataCursor>(*RemoteDirectory, false);
        Cursor->SetTableName("Artikli");
        // Set before the open, so that the table is opened with it; the builds and the deletion in
        // these tests run on such a cursor.
        Cursor->Exclusive = true;
        Cursor->OpenCursor();
        return Cursor;
    }
    static std::vector<std::uint16_t> Codes(const std::vector<TPeerRequest>& Requests) {
        std::vector<std::uint16_t> Result;
        for (const TPeerRequest& R : Requests) Result.push_back(R.Header.Code);
        return Result;
    }
};

TEST_F(RemoteCursorIndexes, ABuildReportsItsPercentsAndAStoppedBuildAddsNoDefinition) {
    Fill(4);
    ScriptOpen();
    Peer->ReceiveRequest();  // 610
    // The last argument tells whether the peer waits for an answer. Percents get none and the data
    // loss below gets one, which is why the code list holds a single 780.
    for (const std::uint16_t Percent : {50, 100})
        SendCursorCallback(*Peer, CallbackPercent, [Percent](TRemoteItemWriter& W) { WritePercentCallback(W, Percent); },
                           false);
    Peer->Reply({0, StateItems(*Local)});
    Peer->ReceiveRequest();  // 610, stopped by the client's answer
    SendCursorCallback(*Peer, CallbackDataLost,
                       [](TRemoteItemWriter& W) { WriteDataLostCallback(W, {1, "Key violation", true, false}); }, true);
    // A stopped build is answered with code 0 and a state like a finished one. What keeps the
    // descriptor out is RemoteDataLostStopped, which RemoteAddIndex looks at when it reads this
    // reply.
    Peer->Reply({0, StateItems(*Local)});
    // Local still stands on the primary, and this fits: after deleting a secondary index the
    // client reads the state with the key length of index 0.
    Peer->Answer(0, StateItems(*Local));  // 620
    Peer->Answer(0).Answer(0);
    Start();
    TBuildSeen Seen;
    TIndexDescriptor Built;
    const TIndexDescriptor Definition = CursorIndex("PoZalogiInNazivu", {2, 1}, false);
    {
        auto Cursor = OpenExclusive();
        Cursor->SetOnPercent(&Seen, SeePercent);
        ASSERT_EQ(Cursor->GetIndexCount(), 1);
        Cursor->AddSecondaryIndex(Definition, false);
        // The mark lands after both percents, which shows that the callbacks ran inside
        // AddSecondaryIndex and not after it.
        Seen.Events.push_back("added");
        EXPECT_EQ(Cursor->GetIndexCount(), 2);
        EXPECT_EQ(Cursor->GetIndexDesc(2).Name(), "PoZalogiInNazivu");
        // Copied now, because the deletion below moves this descriptor from number 2 to number 1.
        Built = Cursor->GetIndexDesc(2);

        Cursor->SetOnDataLost(&Seen, SeeDataLost);
        Seen.Continue = false;
        TIndexDescriptor Unique = CursorIndex("EnoZaloga", {2}, true);
        // Stopping a build is the client's own choice, so it ends without an error and leaves the
        // count at 2.
        EXPECT_NO_THROW(Cursor->AddSecondaryIndex(Unique, false));
        EXPECT_EQ(Cursor->GetIndexCount(), 2);

        // 620: the descriptor goes and index 0 is selected.
        Cursor->SetIndexNumber(1);
        // Selecting index 1 sent no request of its own: the code list goes from 780 straight to
        // 620.
        Cursor->DeleteIndex("PoZalogi");
        EXPECT_EQ(Cursor->GetIndexCount(), 1);
        EXPECT_EQ(Cursor->GetIndexDesc(1).Name(), "PoZalogiInNazivu");
        EXPECT_EQ(Cursor->GetIndexNumber(), 0);
    }
    const auto Requests = Finish();
    EXPECT_EQ(Seen.Events, (std::vector<std::string>{"percent 50", "percent 100", "added", "lost 1 Key violation"}));
    EXPECT_EQ(Codes(Requests), (std::vector<std::uint16_t>{0, 60, 140, 150, 610, 610, 780, 620, 160, 170}));
    // A request's position can be decoded only with the key length of the index the cursor stood
    // on when it was sent. For both builds that is the primary.
    const std::uint16_t K = Local->KeyLength();
    {
        TPeerItemReader Reader(Requests[4].Items);
        const TAddIndexRequest Add = ReadAddIndex(*Reader, K, 42600);
        EXPECT_EQ(Add.Definition.Name(), "PoZalogiInNazivu");
        EXPECT_EQ(Add.Definition.FieldCount(), 2);
        // What the server was told to store is what the client's table
        // object holds.
        EXPECT_GT(Add.Definition.KeyLength(), 0);
        EXPECT_EQ(Add.Definition.KeyLength(), Built.KeyLength());
        EXPECT_TRUE(Add.HasPercentHandler);
        // False here and true in the next build, since SetOnDataLost was called between the two.
        EXPECT_FALSE(Add.HasDataLostHandler);
    }
    {
        TPeerItemReader Reader(Requests[5].Items);
        EXPECT_TRUE(ReadAddIndex(*Reader, K, 42600).HasDataLostHandler);
    }
    // The position goes with the key of index 1, where the cursor stood.
    TPeerItemReader Reader(Requests[7].Items);
    EXPECT_EQ(ReadSetIndexName(*Reader, Local->GetIndexDesc(1).KeyLength()).IndexName, "PoZalogi");
}

TEST_F(RemoteCursorIndexes, TheStopWordsAndSetsComeOnceAndAHostileWordCountAllocatesNothing) {
    Fill(2);
    ScriptOpen();
    TRemoteTextIndexParams Params;
    Params.Words = std::vector<std::string>{"in", "ali"};
    Params.Separators = StringToCharSet(" ,.");
    Params.Includes = StringToCharSet("-");
    Peer->Answer(0, CursorReplyItems([](TRemoteItemWriter& W) {
        // Claims 2,147,483,648 words while three texts follow, so a reader that reserved room by
        // the count would ask for far more than the reply holds.
        W.WriteInteger<std::uint32_t>(0x80000000u);
        for (int i = 0; i < 3; ++i) W.WriteText("x");
    }));
    Peer->Answer(0, StateItems(*Local));
    // Lost after the request was read: 710 is sent again.
    Peer->ReceiveRequest().Close().AcceptReconnect();
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) { WriteTextIndexParams(W, Params); }));
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        // ReadTextIndexParams raises before RemoteLoadTextIndexParams touches the cursor, so
        // TextParamsLoaded stays unset and the next call asks the server again.
        EXPECT_EQ(CatchEngineError([&] { Cursor->GetStopWords(); }).ErrorCode, REZEZO_UNCOMPRESS);
        EXPECT_NO_THROW(Cursor->SetToBegin());
        // The reply has "in" before "ali"; the list comes back in sorted order.
        EXPECT_EQ(Cursor->GetStopWords(), (std::vector<std::string>{"ali", "in"}));
        EXPECT_EQ(Cursor->GetSpaceChars(), Params.Separators);
        EXPECT_EQ(Cursor->GetIncludeChars(), Params.Includes);
        // Loaded once.
        Cursor->GetStopWords();
    }
    Finish();
    // One request got the hostile reply, one lost its connection and one is the resend. The later
    // getters were served from the loaded values.
    EXPECT_EQ(Peer->RequestCount(REQUEST_TEXTINDEXPARAMS), 3);
}

TEST_F(RemoteCursorIndexes, ABuildWhoseReplyIsLostIsNotSentAgain) {
    Fill(2);
    ScriptOpen();
    // The peer reads the build request and hangs up, so the client can't know whether the index
    // was built.
    Peer->ReceiveRequest().Close().AcceptReconnect();
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenExclusive();
        EXPECT_EQ(CatchEngineError([&] { Cursor->AddSecondaryIndex(CursorIndex("Druga", {2}, false), false); })
                      .ErrorCode,
                  REZEZO_REMOTEOUTCOMEUNKNOWN);
        // The descriptor is added while the reply is read, and no reply came, so the table object
        // keeps its one secondary index.
        EXPECT_EQ(Cursor->GetIndexCount(), 1);
    }
    Finish();
    EXPECT_EQ(Peer->RequestCount(REQUEST_ADDSECONDARYINDEX), 1);
}

class RemoteCursorIndexesOld : public RemoteCursorIndexes {
protected:
    RemoteCursorIndexesOld() : RemoteCursorIndexes(42400) {}
};

TEST_F(RemoteCursorIndexesOld, APeerBefore42500GetsNoDataLostFlag) {
    Fill(2);
    // Written out instead of calling ScriptOpen, because the open reply must be encoded for the
    // older version too.
    Peer->Answer(0, HandleItems(CursorHandle)).Answer(0, OpenReplyItems(*Local, true, 42400));
    Peer->Answer(0, StateItems(*Local));  // 610
    Peer->Answer(0).Answer(0);
    Start();
    {
        // The table has its primary; 600 and 610 share the writer and its
        // gate.
        auto Cursor = OpenExclusive();
        // No handler is set on this cursor, so the percent flag found in the request comes from
        // these arguments.
        Cursor->AddSecondaryIndex(CursorIndex("PoNazivu", {1}, false), false, true, true);
    }
    const auto Requests = Finish();
    // Connect, directory, 140, 150, the build, 160 and 170 make seven, with the build at index 4.
    ASSERT_EQ(Requests.size(), 7u);
    ASSERT_EQ(Requests[4].Header.Code, REQUEST_ADDSECONDARYINDEX);
    // Handle, key, BOF, EOF, the definition, then the percent flag alone.
    EXPECT_EQ(Requests[4].Items.size(), 6u);
    TPeerItemReader Reader(Requests[4].Items);
    EXPECT_TRUE(ReadAddIndex(*Reader, Local->KeyLength(), 42400).HasPercentHandler);
    EXPECT_FALSE((*Reader).ItemsLeft());
}

}  // namespace remote_cursor_indexes_test
}  // namespace korvex::testing
