// A remote cursor's table maintenance against the scripted peer: each
// routine sends its texts and flags after the local guards, repair's answer
// is its result and its progress and log lines reach the callbacks, and a
// header of the wrong size is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_tables_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// Both hooks append to this one list, which lets the test compare the order of progress, log and
// its own marker. The hooks are registered with a null owner, so the list has to live at namespace
// level and be cleared before use. The tests script the peer first, then run the cursor, and
// finally parse the recorded requests back into texts and flags.
std::vector<std::string> Lines;

void SeeProgress(void*, std::string_view Text, std::int32_t Percent) {
    Lines.push_back(std::string(Text) + " " + std::to_string(Percent));
}
void SeeLog(void*, std::string_view Text) { Lines.push_back(std::string(Text)); }

// One expected request. The counts are given apart from the values because ReadTableRequest has to
// be told how many texts and flags to take.
struct TTableCase {
    std::uint16_t Code;
    std::size_t TextCount;
    std::size_t FlagCount;
    std::vector<std::string> Texts;
    std::vector<bool> Flags;
};

TEST_F(RemoteCursorRecords, MaintenanceSendsItsTextsAndFlagsAndRepairAnswersItsResult) {
    Fill(3);
    THeaderImage Header{};
    // A nonzero mark, so that a header really copied from the reply differs from a zeroed one.
    Header[0] = 0x5A;
    Peer->Answer(0, HandleItems(CursorHandle));
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) { WriteDataHeaderReply(W, {Header, "geslo"}); }));
    // The repair stays unanswered while both callbacks are sent, which puts them inside the
    // running RepairTable call.
    Peer->ReceiveRequest();  // 490
    SendCursorCallback(*Peer, CallbackCursorProgress,
                       [](TRemoteItemWriter& W) { WriteBackupProgress(W, {"Indeksi", 40}); }, false);
    SendCursorCallback(*Peer, CallbackCursorLog, [](TRemoteItemWriter& W) { W.WriteText("Zapis 2 popravljen"); },
                       false);
    Peer->Reply({0, CursorReplyItems([](TRemoteItemWriter& W) { WriteFlagItem(W, false); })});
    Peer->Answer(0)  // 500
        .Answer(0)   // 540
        .Answer(0)   // 530
        .Answer(0);  // 520
    // The open reply stands here because the cursor is opened only after the table has been
    // deleted; the script follows the calls, not the state of a real table.
    Peer->Answer(0, OpenReplyItems(*Local, true));
    Peer->Answer(0, StateItems(*Local))   // 510
        .Answer(0, StateItems(*Local))    // 550
        .Answer(0)
        .Answer(0);
    Start();
    Lines.clear();
    {
        TDataCursor Cursor(*RemoteDirectory, false);
        Cursor.SetTableName("Artikli");
        Cursor.Exclusive = true;
        Cursor.SetOnProgress(nullptr, SeeProgress);
        Cursor.SetOnLog(nullptr, SeeLog);
        TTableFileHeader Got;
        std::string Password;
        Cursor.GetDataHeader(Got, Password, 3);
        EXPECT_EQ(Got.Bytes[0], 0x5A);
        EXPECT_EQ(Password, "ges");
        EXPECT_FALSE(Cursor.RepairTable(false, false, true, true, false));
        // The marker is added after RepairTable returns, so finding it last proves that both
        // callbacks were served during the call.
        Lines.push_back("repaired");
        Cursor.UpgradeTable(true, false);
        // The scripted answer has no items, and the result is then 0.
        EXPECT_EQ(Cursor.OptimizeTable("PoZalogi", true, true), 0u);
        Cursor.RenameTable("Zaloge");
        Cursor.DeleteTable();
        Cursor.OpenCursor();
        Cursor.EmptyTable();
        Cursor.CopyTable("Arhiv", "Kopija", true, false);
        // A guard refuses before anything is sent.
        EXPECT_EQ(CatchEngineError([&] { Cursor.DeleteTable(); }).ErrorCode, REZEZO_TABLEOPEN);
    }
    const auto Requests = Finish();
    EXPECT_EQ(Lines, (std::vector<std::string>{"Indeksi 40", "Zapis 2 popravljen", "repaired"}));
    const std::vector<TTableCase> Cases = {
        {REQUEST_GETDATAHEADER, 1, 0, {"Artikli"}, {}},
        {REQUEST_REPAIRTABLE, 1, 5, {"Artikli"}, {false, false, true, true, false}},
        {REQUEST_UPGRADETABLE, 1, 2, {"Artikli"}, {true, false}},
        {REQUEST_OPTIMIZETABLE, 2, 2, {"Artikli", "PoZalogi"}, {true, true}},
        {REQUEST_RENAMETABLE, 2, 0, {"Artikli", "Zaloge"}, {}},
        {REQUEST_DELETETABLE, 1, 0, {"Artikli"}, {}},
        {REQUEST_OPENCURSOR, 0, 0, {}, {}},
        {REQUEST_EMPTYTABLE, 0, 0, {}, {}},
        {REQUEST_COPYTABLE, 2, 2, {"Arhiv", "Kopija"}, {true, false}},
    };
    // 3 requests before the first case, 9 cases and 2 when the cursor goes make 14; the refused
    // DeleteTable would have made a fifteenth.
    ASSERT_EQ(Requests.size(), 3 + Cases.size() + 2);
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        const TPeerRequest& Request = Requests[3 + i];
        SCOPED_TRACE(Request.Header.Code);
        EXPECT_EQ(Request.Header.Code, Cases[i].Code);
        // An open request has a layout of its own, so only its code is compared.
        if (Cases[i].Code == REQUEST_OPENCURSOR) continue;
        TPeerItemReader Reader(Request.Items);
        const TTableRequest Read = ReadTableRequest(*Reader, Cases[i].TextCount, Cases[i].FlagCount);
        EXPECT_EQ(Read.Handle, CursorHandle);
        EXPECT_EQ(Read.Texts, Cases[i].Texts);
        EXPECT_EQ(Read.Flags, Cases[i].Flags);
        // Nothing may remain once the expected texts and flags are read, which catches an extra
        // item.
        EXPECT_FALSE((*Reader).ItemsLeft());
    }
}

TEST_F(RemoteCursorRecords, AHeaderOfTheWrongSizeIsRefusedAndTheNextRequestWorks) {
    Fill(2);
    Peer->Answer(0, HandleItems(CursorHandle));
    Peer->Answer(0, CursorReplyItems([](TRemoteItemWriter& W) {
        // The temporary vector lives until the end of this statement, long enough for its data to
        // be written.
        W.WriteItem(std::vector<std::uint8_t>(511).data(), 511);
        W.WriteText("");
    }));
    Peer->Answer(0, CursorReplyItems([](TRemoteItemWriter& W) { WriteDataHeaderReply(W, {}); }));
    // A single closing answer is enough, because this cursor was never opened and only its handle
    // has to be freed.
    Peer->Answer(0);
    Start();
    {
        TDataCursor Cursor(*RemoteDirectory, false);
        Cursor.SetTableName("Artikli");
        TTableFileHeader Got;
        std::string Password;
        EXPECT_EQ(CatchEngineError([&] { Cursor.GetDataHeader(Got, Password); }).ErrorCode, REZEZO_UNCOMPRESS);
        // The same call on the same cursor now succeeds, so the bad reply was taken off the
        // connection completely.
        EXPECT_NO_THROW(Cursor.GetDataHeader(Got, Password));
    }
    Finish();
}

}  // namespace remote_cursor_tables_test
}  // namespace korvex::testing
