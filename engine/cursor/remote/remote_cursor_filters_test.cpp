// A remote cursor's filters against the scripted peer: a text filter's
// prepared tree, a caller's tree sent to an old server as a renumbered copy,
// the version gates of 720 and 750, and a callback filter answering the
// server's questions.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_filters_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// Checks how filters travel from a remote cursor to a scripted peer, using the serialised bytes of
// expression trees to compare them. One test runs once per server version and follows a text
// filter and a caller's tree through adding, activating and dropping. The other lets the peer
// question a callback filter while the activation is still pending. As replies are queued before
// Start and requests are read after Finish, the script has to match the order of the cursor's
// calls.
std::vector<std::uint8_t> StreamOf(TExpToken* Tree) {
    std::vector<std::uint8_t> Bytes;
    WriteExpressionTree(Tree, Bytes);
    return Bytes;
}

// The parameter is the server version. It goes to the base fixture and into the open reply, so the
// peer's session and its reply layout agree.
class RemoteCursorFilters : public RemoteCursorRecords, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    RemoteCursorFilters() : RemoteCursorRecords(GetParam()) {}
    void ScriptVersionedOpen() {
        Peer->Answer(0, HandleItems(CursorHandle)).Answer(0, OpenReplyItems(*Local, true, GetParam()));
    }
};

// ONETEXT(Naziv) = 7 over Artikli's columns, as the SQL engine hands a
// cursor its own tree.
struct TCallerTree {
    TFakeSourceTable Table;
    TFakeColumnSource Source{{MakeField(1, "Naziv", TypeString, 0, 30), MakeField(2, "Zaloga", TypeInteger)}};
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    // Declared last and so destroyed first, while the table, columns, parser and verifier it was
    // made with still exist.
    TExpTreePtr Tree;
    TCallerTree() {
        Table.SetTableName("Artikli");
        Source.SetSourceTable(&Table);
        Tree = VerifyFilterText(Parser, Verifier, Source, "ONETEXT(Naziv) = 7");
    }
};

TEST_P(RemoteCursorFilters, TreesTravelInThePeersKindsAndTheCallersTreeStaysAsItWas) {
    const std::uint32_t Version = GetParam();
    Fill(3);
    ScriptVersionedOpen();
    // Each add gets its own handle and level, so a filter that took the other's reply would be
    // noticed.
    Peer->Answer(0, CursorReplyItems([](TRemoteItemWriter& W) { WriteAddFilterReply(W, {0x31, 2}); }))
        .Answer(0, CursorReplyItems([](TRemoteItemWriter& W) { WriteAddFilterReply(W, {0x32, 1}); }))
        .Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) {
            WriteActivateFilterReply(W, 1.25, LocalCursorState(*Local), Version);
        }))
        .Answer(0, StateItems(*Local))  // 740
        .Answer(0)
        .Answer(0);
    Start();
    TCallerTree Caller;
    const std::vector<std::uint8_t> Before = StreamOf(Caller.Tree.get());
    // TokenKindsToStream changes a tree in place, so the expected old bytes come from a copy and
    // the caller's tree stays untouched.
    TExpTreePtr Renumbered = CopyExpressionTree(Caller.Tree.get());
    TokenKindsToStream(Renumbered.get());
    const std::vector<std::uint8_t> OldKinds = StreamOf(Renumbered.get());
    // Without a difference between the two streams, the later check of which kinds were sent would
    // pass for either.
    ASSERT_NE(OldKinds, Before);
    {
        auto Cursor = OpenRemote();
        TFilter* Text = Cursor->AddFilter(nullptr, "Zaloga > 1", nullptr, false, nullptr, false, true, false, false);
        EXPECT_EQ(Text->RemoteHandle, 0x31u);
        EXPECT_EQ(Text->OptimizeLevel, 2);
        EXPECT_FALSE(Text->Active);
        // The caller keeps this tree, hence OwnsTree is false in the request, whereas the tree
        // parsed from the text above is sent with true.
        TFilter* Given =
            Cursor->AddFilter(nullptr, nullptr, Caller.Tree.get(), false, nullptr, true, false, false, false);
        EXPECT_EQ(Given->RemoteHandle, 0x32u);
        // Renumbering for an old server must not reach the caller's own tree, which may still be
        // evaluated afterwards.
        EXPECT_EQ(StreamOf(Caller.Tree.get()), Before);
        Cursor->ActivateFilter(Text);
        EXPECT_TRUE(Text->Active);
        // A server older than RemoteFilterTimeVersion sends no time, so the cursor's value stays
        // at 0.
        EXPECT_EQ(Cursor->GetFilterTime(), Version >= RemoteFilterTimeVersion ? 1.25 : 0.0);
        // A null filter travels as handle 0, and afterwards nothing is active although Text was.
        Cursor->DropFilter(nullptr, false);
        EXPECT_FALSE(Cursor->FiltersActive());
    }
    const auto Requests = Finish();
    // Two requests of the connection, two of the open, two adds, the activation, the drop, then
    // 160 and 170. Asserted because the indexes below rely on it.
    ASSERT_EQ(Requests.size(), 10u);
    {
        // The text's tree: parsed, verified and prepared by the client.
        TPeerItemReader Reader(Requests[4].Items);
        const TAddExprFilterRequest Add = ReadAddExprFilter(*Reader, Version);
        EXPECT_FALSE(Add.Tree.empty());
        EXPECT_TRUE(Add.OwnsTree);
        EXPECT_TRUE(Add.Estimate);
        // Versions below RemoteFilterPadVersion get one item more, 7 instead of 6.
        EXPECT_EQ(Requests[4].Items.size(), Version < RemoteFilterPadVersion ? 7u : 6u);
    }
    {
        TPeerItemReader Reader(Requests[5].Items);
        const TAddExprFilterRequest Add = ReadAddExprFilter(*Reader, Version);
        EXPECT_EQ(Add.Tree, Version <= RemoteOldTokenKindsVersion ? OldKinds : Before);
        EXPECT_FALSE(Add.OwnsTree);
        EXPECT_TRUE(Add.AfterOthers);
    }
    TPeerItemReader Reader(Requests[7].Items);
    EXPECT_EQ(ReadFilterHandle(*Reader, Local->KeyLength()).FilterHandle, 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, RemoteCursorFilters, ::testing::Values(40500u, 41100u, 42600u));

struct TEverySecond {
    int Asked = 0;
};

// The verdict depends only on how often it was asked: the counter runs 0, 1, 2, 3 for the four
// records, giving true, false, true, false. The record itself is ignored.
bool AcceptEverySecond(void* Owner, std::uint16_t, const std::uint8_t*, std::int32_t) {
    return static_cast<TEverySecond*>(Owner)->Asked++ % 2 == 0;
}

TEST_F(RemoteCursorRecords, ACallbackFilterAnswersTheServersQuestionsFromItsCallback) {
    Fill(4);
    ScriptOpen();
    // A callback filter's reply carries no optimise level, unlike that of an expression filter.
    Peer->Answer(0, CursorReplyItems([](TRemoteItemWriter& W) { WriteAddFilterReply(W, {0x40, std::nullopt}); }));
    // The 750 stays unanswered while the four questions go out, so the client has to serve them
    // inside ActivateFilter; the Reply then completes it.
    Peer->ReceiveRequest();  // 750
    std::vector<std::uint8_t> Record(Local->GetRecordSize());
    for (std::uint32_t Physical = 1; Physical <= 4; ++Physical)
        SendCursorCallback(*Peer, CallbackFilter,
                           [&](TRemoteItemWriter& W) { WriteFilterCallback(W, {Record, Physical}); }, true);
    Peer->Reply({0, CursorReplyItems([&](TRemoteItemWriter& W) {
                     WriteActivateFilterReply(W, 0.5, LocalCursorState(*Local), 42600);
                 })});
    Peer->Answer(0, StateItems(*Local));  // 760
    Peer->Answer(0).Answer(0);
    Start();
    // Outlives the cursor, which passes this address to the callback.
    TEverySecond Owner;
    {
        auto Cursor = OpenRemote();
        TFilter* Filter = Cursor->AddFilter(&Owner, nullptr, nullptr, false, AcceptEverySecond, false, false, false,
                                            false);
        EXPECT_EQ(Filter->RemoteHandle, 0x40u);
        EXPECT_TRUE(Filter->IsCallback);
        Cursor->ActivateFilter(Filter);
        Cursor->DeactivateFilter(Filter);
        EXPECT_FALSE(Filter->Active);
    }
    const auto Requests = Finish();
    std::vector<std::uint16_t> Codes;
    TPeerItems Answers;
    for (const TPeerRequest& R : Requests) {
        Codes.push_back(R.Header.Code);
        // Only the 780s carry verdicts, one per question, collected in the order asked.
        if (R.Header.Code == REQUEST_CALLBACKRESPONSE) Answers.push_back(R.Items.at(0));
    }
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{0, 60, 140, 150, 730, 750, 780, 780, 780, 780, 760, 160, 170}));
    EXPECT_EQ(Answers, (TPeerItems{{1}, {0}, {1}, {0}}));
    {
        TPeerItemReader Reader(Requests[4].Items);
        EXPECT_FALSE(ReadAddCallbackFilter(*Reader, 42600).AfterOthers);
    }
    // Four 780s lie between the 750 at index 5 and the 760, which puts the latter at index 10.
    TPeerItemReader Reader(Requests[10].Items);
    EXPECT_EQ(ReadFilterHandle(*Reader, Local->KeyLength()).FilterHandle, 0x40u);
}

}  // namespace remote_cursor_filters_test
}  // namespace korvex::testing
