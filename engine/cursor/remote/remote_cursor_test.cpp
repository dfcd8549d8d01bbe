// A remote cursor over loopback against the scripted peer: its handle's
// life, a request's body and the callbacks the cursor serves while a
// request runs.
#include <gtest/gtest.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace korvex::testing {
namespace remote_cursor_test {

using namespace rezezo;

// The fixture queues the replies for connecting and opening the directory, each test adds the
// cursor's own, and only then does Open start the peer and connect. Requests are recorded in
// order, so the cursor's first one has index 2. LockSemaphore serves as a plain request with a
// yes-or-no answer, during which the peer can send callbacks. Finish has to come after the
// cursor's block, because the destructor's request belongs to the script too.
TPeerItems Handle(std::uint32_t Value) { return {PeerInteger<std::uint32_t>(Value)}; }

// The sub-code goes first, then the payload that Fill writes. The message code
// REZEZO_REMOTECALLBACK sets it apart from a final reply, which the tests send with code 0.
TPeerMessage CursorCallback(std::uint16_t SubCode, const std::function<void(TRemoteItemWriter&)>& Fill) {
    return {REZEZO_REMOTECALLBACK, WrittenPeerItems([&](TRemoteItemWriter& W) {
                WriteCallbackSubCode(W, SubCode);
                Fill(W);
            })};
}

// One list for all hooks, so the test sees their order relative to each other and not just that
// each ran.
struct Seen {
    std::vector<std::string> Events;
};
void SeePercent(void* Owner, std::int32_t Percent) {
    static_cast<Seen*>(Owner)->Events.push_back("percent " + std::to_string(Percent));
}
void SeeProgress(void* Owner, std::string_view Text, std::int32_t Percent) {
    static_cast<Seen*>(Owner)->Events.push_back("progress " + std::string(Text) + " " + std::to_string(Percent));
}
void SeeLog(void* Owner, std::string_view Text) { static_cast<Seen*>(Owner)->Events.push_back("log " + std::string(Text)); }
void StopOnDataLost(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool& StopAsking) {
    static_cast<Seen*>(Owner)->Events.push_back("lost " + std::to_string(Cause) + " " + std::string(Text));
    // Both values are the opposite of what the server sends in the first callback (true, false),
    // so the answer shows that they came from the hook.
    Continue = false;
    StopAsking = true;
}

class RemoteCursorTest : public ::testing::Test {
protected:
    InstalledEngine Installed;
    // Held by pointer so that a test can destroy the peer, and its port with it, while the session
    // lives on.
    std::unique_ptr<TScriptedPeer> Peer = std::make_unique<TScriptedPeer>();
    TDataSession Session;
    TDataDirectory* Directory = nullptr;

    void SetUp() override {
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer->Port();
        Session.RemoteTimeout = 5;
        // The 9 in this reply is the directory's handle, which the request creating a cursor
        // carries back.
        Peer->AcceptConnect().Answer(0, WrittenPeerItems([](TRemoteItemWriter& W) {
            WriteOpenDirectoryReply(W, {9, false});
        }));
    }
    // Call it after the test's replies are queued, since it starts the peer.
    void Open() {
        Peer->Start();
        Session.Connect();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Sales";
        Directory = Session.OpenDataDirectory(Options);
    }
    std::vector<TPeerRequest> Finish() {
        EXPECT_TRUE(Peer->Finish()) << Peer->Failure();
        return Peer->Requests();
    }
};

TEST_F(RemoteCursorTest, ACursorAsksForItsHandleAndFreesIt) {
    // In order: the cursor's handle, true for the lock, false for the unlock, and a plain answer
    // to the free.
    Peer->Answer(0, Handle(0x77)).Answer(0, {{1}}).Answer(0, {{0}}).Answer(0);
    Open();
    {
        TDataCursor Cursor(*Directory, false);
        EXPECT_EQ(Cursor.RemoteHandle, 0x77u);
        EXPECT_EQ(Cursor.GetLastRequestCode(), REQUEST_CREATECURSOR);
        EXPECT_TRUE(Cursor.LockSemaphore(3));
        EXPECT_FALSE(Cursor.UnlockSemaphore(3));
        // Semaphores leave the server's position alone.
        EXPECT_EQ(Cursor.GetLastRequestCode(), REQUEST_CREATECURSOR);
        TDataCursor Deferred(*Directory, true);  // a statement's result: no request
        EXPECT_EQ(Deferred.RemoteHandle, 0u);
    }
    const auto Requests = Finish();
    // Connect, directory, create, lock, unlock and free; the deferred cursor adds none, neither
    // when made nor when destroyed with its handle of 0.
    ASSERT_EQ(Requests.size(), 6u);
    EXPECT_EQ(Requests[2].Header.Code, REQUEST_CREATECURSOR);
    EXPECT_EQ(Requests[2].Items, Handle(9));
    EXPECT_EQ(Requests[3].Header.Code, REQUEST_LOCKSEMAPHORE);
    EXPECT_EQ(Requests[3].Items, (TPeerItems{PeerInteger<std::uint32_t>(0x77), PeerInteger<std::uint32_t>(3)}));
    EXPECT_EQ(Requests[4].Header.Code, REQUEST_UNLOCKSEMAPHORE);
    EXPECT_EQ(Requests[5].Header.Code, REQUEST_FREECURSOR);
    EXPECT_EQ(Requests[5].Items, Handle(0x77));
}

TEST_F(RemoteCursorTest, CallbacksDuringARequestReachTheHooksInOrderAndAreAnsweredAsTheyAsk) {
    Peer->Answer(0, Handle(0x77))
        .ReceiveRequest()
        .Reply(CursorCallback(CallbackPercent, [](TRemoteItemWriter& W) { WritePercentCallback(W, 40); }))
        .Reply(CursorCallback(CallbackCursorProgress,
                              [](TRemoteItemWriter& W) { WriteBackupProgress(W, {"Artikli (indexes)", 50}); }))
        .Reply(CursorCallback(CallbackCursorLog, [](TRemoteItemWriter& W) { WriteTextItem(W, "Index rebuilt"); }))
        .Reply(CursorCallback(CallbackDataLost,
                              [](TRemoteItemWriter& W) { WriteDataLostCallback(W, {1, "Key violation", true, false}); }))
        .ReceiveRequest()  // the hook's answer
        .Reply(CursorCallback(CallbackFilter,
                              [](TRemoteItemWriter& W) { WriteFilterCallback(W, {{}, 12}); }))
        .ReceiveRequest()  // no callback filter: 0
        .Reply({0, {{1}}})
        // Without a data-lost hook the answer is what the server sent.
        .ReceiveRequest()
        .Reply(CursorCallback(CallbackDataLost,
                              [](TRemoteItemWriter& W) { WriteDataLostCallback(W, {0, "Lost", true, true}); }))
        .ReceiveRequest()
        .Reply({0, {{0}}})
        .Answer(0);
    Open();
    // Declared outside the cursor's block, because the cursor keeps its address for the hooks.
    Seen Hooks;
    {
        TDataCursor Cursor(*Directory, false);
        Cursor.SetOnPercent(&Hooks, SeePercent);
        Cursor.SetOnProgress(&Hooks, SeeProgress);
        Cursor.SetOnLog(&Hooks, SeeLog);
        Cursor.SetOnDataLost(&Hooks, StopOnDataLost);
        // The true is the item of the final reply; the callbacks before it must not be mistaken
        // for the result.
        EXPECT_TRUE(Cursor.LockSemaphore(1));
        EXPECT_EQ(Hooks.Events, (std::vector<std::string>{"percent 40", "progress Artikli (indexes) 50",
                                                          "log Index rebuilt", "lost 1 Key violation"}));
        Cursor.SetOnDataLost(nullptr, nullptr);
        EXPECT_FALSE(Cursor.LockSemaphore(2));
    }
    const auto Requests = Finish();
    std::vector<std::uint16_t> Codes;
    for (const TPeerRequest& R : Requests) Codes.push_back(R.Header.Code);
    // The first lock (420) is followed by two answers (780), for the data-lost and filter
    // callbacks, and the second lock by one. Percent, progress and log callbacks get no answer.
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{0, 60, 140, 420, 780, 780, 420, 780, 170}));
    EXPECT_EQ(Requests[4].Items, (TPeerItems{{0}, {1}}));  // continue false, stop asking true
    EXPECT_EQ(Requests[5].Items, TPeerItems{{0}});
    EXPECT_EQ(Requests[7].Items, (TPeerItems{{1}, {1}}));
}

TEST_F(RemoteCursorTest, AStoppedServerLetsACursorGoAndRefusesTheNextOne) {
    Peer->Answer(0, Handle(0x77));
    Open();
    // On the heap so that its destruction can happen inside an assertion, after the peer is gone.
    auto Cursor = std::make_unique<TDataCursor>(*Directory, false);
    EXPECT_TRUE(Peer->Finish()) << Peer->Failure();
    Peer.reset();  // the server is gone, its port too
    // The handle can no longer be freed on the server, yet the destructor has to finish without
    // throwing.
    EXPECT_NO_THROW(Cursor.reset());
    EXPECT_EQ(CatchEngineError([&] { TDataCursor Next(*Directory, false); }).ErrorCode, REZEZO_REMOTECONNECT);
    // Neither the destroyed cursor nor the one whose constructor threw may stay in the directory's
    // list.
    EXPECT_EQ(Directory->Cursors.size(), 0u);
}

}  // namespace remote_cursor_test
}  // namespace korvex::testing
