// Backup, backup information and restore of a remote directory over
// loopback against the scripted peer: the requests' items, the progress and
// log callbacks served on the way; the server's false is false here, and a
// request that fails raises (after a log line for backup and restore).
#include <gtest/gtest.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/testing/scripted_peer.h"

namespace korvex::testing {
namespace remote_backup_test {

using namespace rezezo;

// What the directory's hooks saw, in order.
struct HookEvents {
    // Both hooks append here, each with its own prefix, so one vector shows the order of progress
    // and log calls relative to each other.
    std::vector<std::string> Lines;
};
// Owner is the pointer that Open() hands to SetOnProgress. The cast is unchecked, so the hook must
// be registered with a HookEvents.
void RecordProgress(void* Owner, std::string_view Text, std::int32_t Percent) {
    static_cast<HookEvents*>(Owner)->Lines.push_back("progress " + std::string(Text) + " " + std::to_string(Percent));
}
void RecordLog(void* Owner, std::string_view Text) {
    static_cast<HookEvents*>(Owner)->Lines.push_back("log " + std::string(Text));
}

// Builds one callback message: the sub-code first, then a body that depends on it. Only
// CallbackBackupProgress carries Percent; for another sub-code the text goes out alone and Percent
// is ignored.
TPeerMessage BackupCallback(std::uint16_t SubCode, const std::string& Text, std::uint16_t Percent = 0) {
    return {REZEZO_REMOTECALLBACK, WrittenPeerItems([&](TRemoteItemWriter& W) {
                WriteCallbackSubCode(W, SubCode);
                if (SubCode == CallbackBackupProgress)
                    WriteBackupProgress(W, {Text, Percent});
                else
                    WriteTextItem(W, Text);
            })};
}

// Members are destroyed in reverse order, so the session goes before the peer it talks to, and the
// installed engine goes last.
class RemoteBackupTest : public ::testing::Test {
protected:
    InstalledEngine Installed;
    TScriptedPeer Peer;
    TDataSession Session;
    HookEvents Events;
    // Null until Open() has run, so a test calls Open() before it uses the directory.
    TDataDirectory* Directory = nullptr;

    // Scripts only the replies to the connect and open requests and leaves the peer unstarted, so
    // that each test can append its own replies before it calls Open().
    void SetUp() override {
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer.Port();
        Session.RemoteTimeout = 5;
        // The 9 is the directory handle; the tests expect it back as the first item of their
        // backup, information and restore requests.
        Peer.AcceptConnect().Answer(0, WrittenPeerItems([](TRemoteItemWriter& W) { WriteOpenDirectoryReply(W, {9, false}); }));
    }
    // Starts the peer, so the script has to be complete by now. The hooks are set once the
    // directory is open, and both share Events as their owner.
    void Open() {
        Peer.Start();
        Session.Connect();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Sales";
        Directory = Session.OpenDataDirectory(Options);
        Directory->SetOnProgress(&Events, RecordProgress);
        Directory->SetOnLog(&Events, RecordLog);
    }
    // Ends the peer's script and returns the requests it recorded. Index 0 is the connect and 1
    // the directory open, so a test's own requests start at 2. EXPECT_TRUE is used because the
    // ASSERT macros need a function that returns void.
    std::vector<TPeerRequest> Finish() {
        EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
        return Peer.Requests();
    }
};

TEST_F(RemoteBackupTest, ABackupServesProgressAndLogUnansweredAndReturnsTheServersResult) {
    // Both callbacks are sent between the first backup request and its reply, so the client has to
    // serve them while it waits. The item {1} is a result of true, the {0} after the second
    // request a result of false.
    Peer.ReceiveRequest()
        .Reply(BackupCallback(CallbackBackupProgress, "Orders (data)", 40))
        .Reply(BackupCallback(CallbackBackupLog, "Backup of table Orders completed"))
        .Reply({0, {{1}}})
        .ReceiveRequest()
        .Reply({0, {{0}}});
    Open();
    const std::string Tables[] = {"Orders", "Items"};
    // The last two arguments ask for progress but not for log lines. The log callback still
    // reaches the hook, as the lines checked below show: the client serves what the server sends.
    EXPECT_TRUE(Directory->Backup("/srv/weekly.bkp", "Weekly", 6, Tables, true, false));
    EXPECT_EQ(Events.Lines,
              (std::vector<std::string>{"progress Orders (data) 40", "log Backup of table Orders completed"}));
    // A result of false from the server is false here, with no line of
    // this side's: the server reports its own failures.
    EXPECT_FALSE(Directory->Backup("/srv/weekly.bkp", "", 0, {}, false, true));
    // Still the two lines of the first backup, so the false result added none.
    EXPECT_EQ(Events.Lines.size(), 2u);
    const auto Requests = Finish();
    ASSERT_EQ(Requests.size(), 4u);  // the callbacks got no answer
    EXPECT_EQ(Requests[2].Header.Code, REQUEST_BACKUP);
    // The item order is handle, file name, description, compression, table count, the table names,
    // then the progress and log flags. The count is what tells a reader where the names end.
    EXPECT_EQ(Requests[2].Items, (TPeerItems{PeerInteger<std::uint32_t>(9), PeerText("/srv/weekly.bkp"),
                                             PeerText("Weekly"), {6}, PeerInteger<std::uint32_t>(2),
                                             PeerText("Orders"), PeerText("Items"), {1}, {0}}));
    EXPECT_EQ(Requests[3].Header.Code, REQUEST_BACKUP);
    // An empty table list is sent as a count of 0 with no name items, so the flags follow the
    // count directly. They are swapped against the first request, which shows that each has its
    // own place.
    EXPECT_EQ(Requests[3].Items, (TPeerItems{PeerInteger<std::uint32_t>(9), PeerText("/srv/weekly.bkp"), PeerText(""),
                                             {0}, PeerInteger<std::uint32_t>(0), {0}, {1}}));
    // The server's reader takes what the client wrote.
    TPeerItemReader Reader(Requests[2].Items);
    // Reading with the server's own function ties the two ends together: a change of item order on
    // one side only fails here.
    const TBackupRequest Read = ReadBackupRequest(*Reader);
    EXPECT_EQ(Read.Handle, 9u);
    EXPECT_EQ(Read.FileName, "/srv/weekly.bkp");
    EXPECT_EQ(Read.Description, "Weekly");
    EXPECT_EQ(Read.Compression, 6);
    EXPECT_EQ(Read.Tables, (std::vector<std::string>{"Orders", "Items"}));
    EXPECT_TRUE(Read.WantProgress);
    EXPECT_FALSE(Read.WantLog);
}

TEST_F(RemoteBackupTest, BackupInformationReadsTheServersAnswerAndARefusalRaisesItsCode) {
    // Kept in a variable because it serves twice: as the peer's first answer and, at the end, as
    // input for ReadBackupInfoReply.
    const TPeerItems Info = WrittenPeerItems(
        [](TRemoteItemWriter& W) { WriteBackupInfoReply(W, {true, "Weekly", 46000.75, {"Orders", "Items"}}); });
    // The leading false is the result that GetBackupInfo returns; the request itself succeeds with
    // code 0.
    const TPeerItems Unread = WrittenPeerItems([](TRemoteItemWriter& W) { WriteBackupInfoReply(W, {false, "", 0, {}}); });
    const TPeerItems Error = WrittenPeerItems([](TRemoteItemWriter& W) {
        TErrorReplyContext C;
        // Index 2 is the table text, after user and database, as in the order
        // WriteRemoteErrorItems fills.
        C.Texts[2] = "/srv/other.bkp";
        WriteErrorReply(W, C, 42600);
    });
    // The third answer carries the error code in its header and the context in its items. A
    // nonzero code makes the client raise, where a code of 0 with a false item just returns false.
    Peer.Answer(0, Info).Answer(0, Unread).Answer(REZEZO_REMOTENOTAUTH, Error);
    Open();
    std::string Description;
    std::vector<std::string> Tables;
    double DateTime = 0;
    EXPECT_TRUE(Directory->GetBackupInfo("/srv/weekly.bkp", Description, Tables, DateTime));
    EXPECT_EQ(Description, "Weekly");
    EXPECT_EQ(Tables, (std::vector<std::string>{"Orders", "Items"}));
    EXPECT_EQ(DateTime, 46000.75);
    // Description and Tables still hold the first answer here, so the empty list checked next
    // proves that an answer of false replaces the old names.
    EXPECT_FALSE(Directory->GetBackupInfo("/srv/unread.bkp", Description, Tables, DateTime));
    EXPECT_TRUE(Tables.empty());
    // Refilled so that the check after the raise means something: the call has to empty the list
    // even when it ends in an exception.
    Tables = {"stale"};
    EXPECT_EQ(RaisedCode([&] { Directory->GetBackupInfo("/srv/other.bkp", Description, Tables, DateTime); }),
              REZEZO_REMOTENOTAUTH);
    EXPECT_TRUE(Tables.empty());
    EXPECT_TRUE(Events.Lines.empty());
    // An error reply is a complete answer, so the session stays usable, unlike after the dropped
    // connection in the restore test.
    EXPECT_TRUE(Session.Connected());
    const auto Requests = Finish();
    // Connect, open and the three information requests.
    ASSERT_EQ(Requests.size(), 5u);
    EXPECT_EQ(Requests[2].Header.Code, REQUEST_BACKUPINFO);
    EXPECT_EQ(Requests[2].Items, (TPeerItems{PeerInteger<std::uint32_t>(9), PeerText("/srv/weekly.bkp")}));
    TPeerItemReader Reader(Info);
    const TBackupInfoReply Read = ReadBackupInfoReply(*Reader);
    EXPECT_EQ(Read.Tables.size(), 2u);
    EXPECT_EQ(Read.DateTime, 46000.75);
}

TEST_F(RemoteBackupTest, ARestoreWhoseConnectionDropsRaisesAfterALogLineAndIsNotResent) {
    // The peer takes the restore request and closes without a reply. The client cannot know
    // whether the restore ran, which is why it raises an unknown outcome.
    Peer.ReceiveRequest().Close();
    Open();
    const std::string Tables[] = {"Orders"};
    // The flags ask for log lines but not for progress, so the request ends in {0}, {1}.
    EXPECT_EQ(RaisedCode([&] { Directory->Restore("/srv/weekly.bkp", Tables, false, true); }),
              REZEZO_REMOTEOUTCOMEUNKNOWN);
    // An ASSERT, since the lines below index element 0.
    ASSERT_EQ(Events.Lines.size(), 1u);
    // A search by rfind limited to position 0 tests for a prefix; the leading "log " shows that
    // the line came through the log hook.
    EXPECT_EQ(Events.Lines[0].rfind("log Error during restore of database Sales - ", 0), 0u) << Events.Lines[0];
    EXPECT_NE(Events.Lines[0].find("11278"), std::string::npos) << Events.Lines[0];
    EXPECT_FALSE(Session.Connected());
    const auto Requests = Finish();
    // One restore request and one accepted connection: the client neither repeated the request nor
    // connected again. A second restore could overwrite data twice.
    EXPECT_EQ(Peer.RequestCount(REQUEST_RESTORE), 1);
    EXPECT_EQ(Peer.Accepts(), 1);
    ASSERT_EQ(Requests.size(), 3u);
    // A restore has no description and no compression item; the table count follows the file name
    // directly.
    EXPECT_EQ(Requests[2].Items, (TPeerItems{PeerInteger<std::uint32_t>(9), PeerText("/srv/weekly.bkp"),
                                             PeerInteger<std::uint32_t>(1), PeerText("Orders"), {0}, {1}}));
    TPeerItemReader Reader(Requests[2].Items);
    const TRestoreRequest Read = ReadRestoreRequest(*Reader);
    EXPECT_EQ(Read.Tables, std::vector<std::string>{"Orders"});
    EXPECT_TRUE(Read.WantLog);
}

TEST_F(RemoteBackupTest, AnOpenTransactionIsCommittedBeforeTheBackup) {
    // The three replies answer the start of the transaction, the commit that Backup sends by
    // itself, and the backup. Without the second one the script would be a reply short.
    Peer.Answer(0).Answer(0).Answer(0, {{1}});
    Open();
    Directory->StartTransaction(false);
    EXPECT_TRUE(Directory->Backup("/srv/weekly.bkp", "", 0, {}, false, false));
    EXPECT_FALSE(Directory->InTransaction);
    std::vector<std::uint16_t> Codes;
    // The vector that Finish() returns is bound by the range-for itself and lives until the loop
    // ends.
    for (const TPeerRequest& R : Finish()) Codes.push_back(R.Header.Code);
    // The commit has to come directly before the backup. The test calls no commit itself, so that
    // request can only stem from Backup.
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_STARTTRANS,
                                                 REQUEST_COMMITTRANS, REQUEST_BACKUP}));
}

}  // namespace remote_backup_test
}  // namespace korvex::testing
