// The session and database requests of the main server, in-process: raw
// clients speak the requests to the server's own connection threads, over
// databases of the server's configuration with their users and rights.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"
#include "engine/sql/remote/statement_messages.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;
namespace fs = std::filesystem;

// A table made with a local session of the server's engine.
void MakeTable(TDataEngine& Engine, const std::string& Folder, const std::string& Database, const std::string& Name) {
    // The engine makes the session and takes it back, so each CreateSession here is paired with
    // FreeSession. Folder and database name are given apart: with "Memory" as the database, the
    // folder is a client's name such as "POSA1" and the table lands in that client's memory
    // database.
    TDataSession* Local = nullptr;
    Engine.CreateSession(Local);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = Database;
    Options.Directory = Folder;
    TDataDirectory* Directory = Local->OpenDataDirectory(Options);
    {
        // The cursor works on a directory that belongs to the session, so this block ends its life
        // before FreeSession below.
        std::unique_ptr<TDataCursor> Cursor(new TDataCursor(*Directory, false));
        Cursor->SetTableName(Name);
        Cursor->Exclusive = true;
        TTableDefinition Definition = korvex::testing::SampleDefinition();
        Cursor->CreateTable(Definition);
    }
    Engine.FreeSession(Local);
}

// Runs Use on a cursor of Name in Folder, through a local session of the
// server's engine.
void WithCursor(TDataEngine& Engine, const std::string& Folder, const std::string& Name, bool Exclusive,
                const std::function<void(TDataCursor&)>& Use) {
    TDataSession* Local = nullptr;
    Engine.CreateSession(Local);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Local";
    Options.Directory = Folder;
    TDataDirectory* Directory = Local->OpenDataDirectory(Options);
    {
        TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = Exclusive;
        Cursor.OpenCursor();
        // A failed ASSERT inside Use leaves the lambda and not this function, so the cursor is
        // still closed and the session freed.
        Use(Cursor);
        Cursor.CloseCursor();
    }
    Engine.FreeSession(Local);
}

// Gives a test a running server with four users, three databases and one table, "Artikli" in
// "Trgovina". The order in SetUp matters: the configuration comes first, the table next and the
// listeners last, so that a client cannot connect to a half-made server. The helpers below write
// one request each and return its reply code, leaving the reply's items in the client for the test
// to read.
class ServerRequestsTest : public ::testing::Test {
protected:
    ServerRequestsTest() : Server(5, 32, true) {}

    void SetUp() override {
        ConfigureAtOnce(Config(), "quorndapelt", [&](TConfiguration& C) {
            ASSERT_TRUE(C.AddUser("Ana", "pa", 10, false, ""));
            ASSERT_TRUE(C.AddUser("Bor", "pb", 10, false, ""));
            ASSERT_TRUE(C.AddUser("Cene", "pc", 10, false, ""));
            // The default configuration has its administrator already.
            ASSERT_TRUE(C.AddUser("Admin", "px", 10, true, "") || C.ModifyUser("Admin", "px", 10, true, ""));
            bool Failed = false;
            ASSERT_TRUE(C.AddDatabase("Trgovina", "", Trgovina(), Failed));
            ASSERT_TRUE(C.AddDatabase("Javna", "", Server.dir().file("javna"), Failed));
            ASSERT_TRUE(C.AddDatabase("Zaprta", "", Server.dir().file("zaprta"), Failed));
            // The tests lean on these differences: Ana only reads, Bor reads and restores, Cene
            // reads, backs up and restores. The "*" entry lets users without an entry of their own
            // read "Javna", and "Zaprta" has no entry at all, so among these users just the
            // administrator sees it.
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Ana", RightBit(drRead)));
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Bor", RightBit(drRead) | RightBit(drRestore)));
            ASSERT_TRUE(
                C.AddDatabaseUser("Trgovina", "Cene", RightBit(drRead) | RightBit(drBackup) | RightBit(drRestore)));
            ASSERT_TRUE(C.AddDatabaseUser("Javna", "*", RightBit(drRead)));
            // Runs last and on the same C, so an override can give rights to the users added
            // above.
            Configure(C);
        });
        // An ASSERT that fails in the lambda above returns from the lambda alone. Without this
        // check the set-up would go on and start a server with half a configuration.
        if (HasFatalFailure()) return;
        MakeTable(Server.engine(), Trgovina(), "Trgovina", "Artikli");
        Server.StartListeners();
    }
    // A fixture's own configuration, saved with the common one.
    virtual void Configure(TConfiguration&) {}
    // The running server's configuration itself, by reference: a test can change rights through it
    // while clients are logged in, or check a password the server has just changed.
    TConfiguration& Config() { return Server.server().Configuration(); }
    std::string Trgovina() { return Server.dir().file("trgovina"); }

    // A logged-in client of User.
    std::unique_ptr<TSessionClient> As(const std::string& User, const std::string& Password,
                                       const std::string& Name = "POS14242") {
        // Name stands for the client process, and two clients need different names to get separate
        // memory databases. The checks are EXPECT because googletest's ASSERT needs a void
        // function, so after a failed login the caller still gets a client, whose later requests
        // then fail too.
        auto Client = std::make_unique<TSessionClient>(Name, 1);
        EXPECT_EQ(Client->Open(Server.server().GetMainPort()), 0);
        EXPECT_EQ(Client->Login(User, Password), 0);
        return Client;
    }
    // Opens Database: the reply code, with the handle in Handle.
    static int Open(TSessionClient& Client, const std::string& Database, std::uint32_t& Handle) {
        // The client's own version goes into the writer, because the layout of a request can
        // depend on it.
        const int Code = Client.Ask(REQUEST_OPENDATADIR, [&](TRemoteItemWriter& W) {
            WriteOpenDirectory(W, {Database, false}, Client.Version);
        });
        // The reply holds a handle just when the code is 0. A refusal carries error texts instead,
        // so nothing is read as a handle and the caller gets 0.
        Handle = Code == 0 ? ReadOpenDirectoryReply(Client.Items).Handle : 0;
        return Code;
    }
    // For tests where the opening itself is not in question: a refusal is recorded with the
    // database's name, and the test goes on with handle 0.
    static std::uint32_t OpenOk(TSessionClient& Client, const std::string& Database) {
        std::uint32_t Handle = 0;
        EXPECT_EQ(Open(Client, Database, Handle), 0) << Database;
        return Handle;
    }
    // Fits the requests whose one item is the directory handle: listing the tables, closing the
    // database and rolling back.
    static int OnHandle(TSessionClient& Client, std::uint16_t Code, std::uint32_t Handle) {
        return Client.Ask(Code, [&](TRemoteItemWriter& W) { WriteHandle(W, Handle); });
    }
    // The items have no names on the wire, so their order and widths are the protocol: handle,
    // file, description, a byte, the number of tables, that many table names, then the progress
    // and log flags. The count of 1 must agree with the single name after it. The return value is
    // the reply code alone; on success a byte of 1 also waits in Client.Items.
    static int Backup(TSessionClient& Client, std::uint32_t Handle, const std::string& File, bool Progress = false,
                      bool Log = false) {
        return Client.Ask(REQUEST_BACKUP, [&](TRemoteItemWriter& W) {
            WriteHandle(W, Handle);
            W.WriteText(File);
            W.WriteText("Dnevna");
            W.WriteInteger<std::uint8_t>(6);
            W.WriteInteger<std::uint32_t>(1);
            W.WriteText("Artikli");
            W.WriteInteger<std::uint8_t>(Progress ? 1 : 0);
            W.WriteInteger<std::uint8_t>(Log ? 1 : 0);
        });
    }
    // The layout of Backup without the description and the byte after it. The last two bytes,
    // where Backup has its progress and log flags, stay 0.
    static int Restore(TSessionClient& Client, std::uint32_t Handle, const std::string& File) {
        return Client.Ask(REQUEST_RESTORE, [&](TRemoteItemWriter& W) {
            WriteHandle(W, Handle);
            W.WriteText(File);
            W.WriteInteger<std::uint32_t>(1);
            W.WriteText("Artikli");
            W.WriteInteger<std::uint8_t>(0);
            W.WriteInteger<std::uint8_t>(0);
        });
    }
    // On success the reply is to be read in this order: a byte, the description, the time of the
    // backup as a double, and the list of its tables.
    static int BackupInfo(TSessionClient& Client, std::uint32_t Handle, const std::string& File) {
        return Client.Ask(REQUEST_BACKUPINFO, [&](TRemoteItemWriter& W) {
            WriteHandle(W, Handle);
            W.WriteText(File);
        });
    }

    // googletest builds a new fixture object for each test, so each has a server of its own and
    // changed rights or passwords do not carry over to the next.
    ServerEngine Server;
};

// ---- Databases and rights ----

TEST_F(ServerRequestsTest, AUserListsAndOpensOnlyWhatItMayRead) {
    // The login is in lower case while the configuration has "Ana": user names match without
    // regard to case. The list has "Javna" through its "*" entry and "Trgovina" through Ana's own,
    // and leaves out "Zaprta".
    auto Ana = As("ana", "pa");
    ASSERT_EQ(Ana->Ask(REQUEST_GETDBNAMES), 0);
    EXPECT_EQ(ReadNameList(Ana->Items), (std::vector<std::string>{"Javna", "Trgovina"}));
    const std::uint32_t Handle = OpenOk(*Ana, "Trgovina");
    ASSERT_EQ(OnHandle(*Ana, REQUEST_GETTABLENAMES, Handle), 0);
    EXPECT_EQ(ReadNameList(Ana->Items), std::vector<std::string>{"Artikli"});
    EXPECT_EQ(Backup(*Ana, Handle, "x.bkp"), REZEZO_REMOTENOTAUTH);
    // The refusal names the user as typed at the login, "ana" and not "Ana", and then the
    // database.
    const auto Texts = Ana->ErrorTexts();
    ASSERT_GE(Texts.size(), 2u);
    EXPECT_EQ(Texts[0], "ana");
    EXPECT_EQ(Texts[1], "Trgovina");
    std::uint32_t None = 0;
    // A database without the right to read it gives the same code as "Nikjer", which does not
    // exist, so the reply does not tell the two apart.
    EXPECT_EQ(Open(*Ana, "Zaprta", None), REZEZO_REMOTENODB);
    EXPECT_EQ(Ana->ErrorTexts().at(1), "Zaprta");
    EXPECT_EQ(Open(*Ana, "Nikjer", None), REZEZO_REMOTENODB);
    // Everything Ana opened is hers alone: nothing was opened for the refusals.
    auto Admin = As("admin", "px", "OFFICE1");
    // No database has an entry for the administrator, yet all three are listed: the flag given
    // with the user is enough.
    ASSERT_EQ(Admin->Ask(REQUEST_GETDBNAMES), 0);
    EXPECT_EQ(ReadNameList(Admin->Items), (std::vector<std::string>{"Javna", "Trgovina", "Zaprta"}));
}

// The rights are taken when a database is opened and kept with that opening. The backup right
// given afterwards does not reach the handle Before, and takes effect after a close and a new
// open.
TEST_F(ServerRequestsTest, RightsAreFrozenWhenTheDatabaseIsOpened) {
    auto Ana = As("ana", "pa");
    const std::uint32_t Before = OpenOk(*Ana, "Trgovina");
    ASSERT_TRUE(Config().ModifyDatabaseUser("Trgovina", "Ana", RightBit(drRead) | RightBit(drBackup)));
    EXPECT_EQ(Backup(*Ana, Before, "ana.bkp"), REZEZO_REMOTENOTAUTH);
    // The close cannot be left out: opening a database that is still open gives back the same
    // handle, as EveryOpenNeedsItsClose shows, and not a fresh opening with the new rights.
    ASSERT_EQ(OnHandle(*Ana, REQUEST_CLOSEDATADIR, Before), 0);
    const std::uint32_t After = OpenOk(*Ana, "Trgovina");
    ASSERT_EQ(Backup(*Ana, After, "ana.bkp"), 0);
    EXPECT_EQ(Ana->Items.ReadInteger<std::uint8_t>(), 1);
    EXPECT_TRUE(fs::exists(fs::path(Trgovina()) / "ana.bkp"));
}

// The memory database needs no entry in the configuration, and its name matches in any case. Both
// clients log in as the same user, so it is the client's name, POSA1 or POSB1, that keeps their
// databases apart.
TEST_F(ServerRequestsTest, EachClientProcessHasItsOwnMemoryDatabase) {
    auto A = As("ana", "pa", "POSA1");
    auto B = As("ana", "pa", "POSB1");
    const std::uint32_t Lower = OpenOk(*A, "memory");
    const std::uint32_t Upper = OpenOk(*A, "MEMORY");
    const std::uint32_t Other = OpenOk(*B, "Memory");
    EXPECT_EQ(Lower, Upper);
    EXPECT_NE(Lower, Other);
    // Another session's handle is unknown here.
    EXPECT_EQ(OnHandle(*A, REQUEST_GETTABLENAMES, Other), REZEZO_REMOTEINVREQUEST);
}

// Opening the same database again in one session returns the same handle and counts the opening.
// The handle stays good until it has been closed as often as it was opened.
TEST_F(ServerRequestsTest, EveryOpenNeedsItsClose) {
    auto Ana = As("ana", "pa");
    const std::uint32_t Handle = OpenOk(*Ana, "Trgovina");
    ASSERT_EQ(OpenOk(*Ana, "Trgovina"), Handle);
    ASSERT_EQ(OpenOk(*Ana, "Trgovina"), Handle);
    // With three openings the handle still answers before the first, second and third close. After
    // the third the count is used up, and the same number is refused as unknown.
    for (int Close = 0; Close < 3; ++Close) {
        EXPECT_EQ(OnHandle(*Ana, REQUEST_GETTABLENAMES, Handle), 0) << Close;
        EXPECT_EQ(OnHandle(*Ana, REQUEST_CLOSEDATADIR, Handle), 0);
    }
    EXPECT_EQ(OnHandle(*Ana, REQUEST_GETTABLENAMES, Handle), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Ana->Ask(REQUEST_TABLEEXISTS, [&](TRemoteItemWriter& W) {
        WriteHandle(W, Handle);
        W.WriteText("Artikli");
    }), REZEZO_REMOTEINVREQUEST);
}

// A missing table is an answer and not an error: the reply code is 0 both times, and the byte
// after it says 1 for "Artikli" and 0 for "Nic".
TEST_F(ServerRequestsTest, TableExistsAnswersFromTheFiles) {
    auto Ana = As("ana", "pa");
    const std::uint32_t Handle = OpenOk(*Ana, "Trgovina");
    for (const auto& Row : {std::pair<std::string, int>{"Artikli", 1}, {"Nic", 0}}) {
        const std::string& Name = Row.first;
        const int Exists = Row.second;
        ASSERT_EQ(Ana->Ask(REQUEST_TABLEEXISTS, [&](TRemoteItemWriter& W) {
            WriteHandle(W, Handle);
            W.WriteText(Name);
        }), 0);
        EXPECT_EQ(Ana->Items.ReadInteger<std::uint8_t>(), Exists) << Name;
    }
}

// ---- Transactions ----

TEST_F(ServerRequestsTest, ACommitEndsTheTransactionOnlyWhenAsked) {
    using korvex::testing::Done;
    using korvex::testing::Failed;
    using korvex::testing::TLockCommand;
    // Another process on the same directory sees the transaction through the
    // lock file. A refused start gives up after two short waits, and the
    // peer is forked before the server opens the directory, so that it
    // shares none of the server's open lock files.
    Server.engine().TableTransLockRetryCount = 2;
    Server.engine().TableTransLockWaitTime = 5;
    korvex::testing::TLockPeer Peer(Trgovina(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());

    auto Ana = As("ana", "pa");
    const std::uint32_t Handle = OpenOk(*Ana, "Trgovina");
    // The empty table list asks for a transaction over the whole database. The lambda is used
    // twice, once when the database is free and once while the peer holds it.
    auto Start = [&] {
        return Ana->Ask(REQUEST_STARTTRANS, [&](TRemoteItemWriter& W) {
            WriteStartTransaction(W, Handle, {}, Ana->Version);
        });
    };
    ASSERT_EQ(Start(), 0);
    // The server runs in this process, so the handle a client received also finds the directory
    // object itself. The test can then compare the object's state with what the peer meets in the
    // lock file.
    TDataDirectory* Directory = TSafeObject::Find<TDataDirectory>(Handle);
    ASSERT_NE(Directory, nullptr);
    EXPECT_TRUE(Directory->InTransaction);
    EXPECT_EQ(Peer.Do(TLockCommand::DataStartTransaction), Failed(REZEZO_TRANSLOCK));
    // With both flags false the commit succeeds but the transaction stays open and keeps its lock,
    // which is why the peer is refused again. The second commit below, with both flags true, ends
    // it.
    ASSERT_EQ(Ana->Ask(REQUEST_COMMITTRANS, [&](TRemoteItemWriter& W) { WriteCommit(W, {Handle, false, false}); }),
              0);
    EXPECT_TRUE(Directory->InTransaction);
    EXPECT_EQ(Peer.Do(TLockCommand::DataStartTransaction), Failed(REZEZO_TRANSLOCK)) << "still held after the commit";
    ASSERT_EQ(Ana->Ask(REQUEST_COMMITTRANS, [&](TRemoteItemWriter& W) { WriteCommit(W, {Handle, true, true}); }), 0);
    EXPECT_FALSE(Directory->InTransaction);
    // The peer's success is the proof that the lock was really let go, and not just the
    // InTransaction flag cleared.
    ASSERT_EQ(Peer.Do(TLockCommand::DataStartTransaction), Done());
    // And the other way round: the peer's transaction refuses the client's.
    EXPECT_EQ(Start(), int(REZEZO_TRANSLOCK));
    EXPECT_FALSE(Directory->InTransaction);
    // The peer must give up its transaction before the client can start the next one.
    ASSERT_EQ(Peer.Do(TLockCommand::DataCommit, 0, 1), Done());
    EXPECT_EQ(Peer.Quit(), 0);
    // Naming tables makes the transaction a restricted one, in contrast to the empty list used by
    // Start.
    ASSERT_EQ(Ana->Ask(REQUEST_STARTTRANS, [&](TRemoteItemWriter& W) {
        WriteStartTransaction(W, Handle, {"Artikli"}, Ana->Version);
    }), 0);
    EXPECT_TRUE(Directory->InTransaction);
    EXPECT_TRUE(Directory->Restricted);
    ASSERT_EQ(OnHandle(*Ana, REQUEST_ROLLBACKTRANS, Handle), 0);
    EXPECT_FALSE(Directory->InTransaction);
}

// The version given when connecting, 40500, is also the one the request is written for: the two
// must agree, or the server would read the items by another layout. The result is an unrestricted
// transaction, the same as a current client gets with an empty list.
TEST_F(ServerRequestsTest, AnOldClientsTransactionCarriesNoTablesAndCoversTheDatabase) {
    auto Old = std::make_unique<TSessionClient>("OLD1", 1);
    ASSERT_EQ(Old->Open(Server.server().GetMainPort(), 40500), 0);
    ASSERT_EQ(Old->Login("ana", "pa"), 0);
    std::uint32_t Handle = 0;
    ASSERT_EQ(Open(*Old, "Trgovina", Handle), 0);
    ASSERT_EQ(Old->Ask(REQUEST_STARTTRANS, [&](TRemoteItemWriter& W) { WriteStartTransaction(W, Handle, {}, 40500); }),
              0);
    TDataDirectory* Directory = TSafeObject::Find<TDataDirectory>(Handle);
    ASSERT_NE(Directory, nullptr);
    EXPECT_TRUE(Directory->InTransaction);
    EXPECT_FALSE(Directory->Restricted);
}

// ---- Backup and restore ----

TEST_F(ServerRequestsTest, ABackupSendsItsProgressAndLogAndRestoresAgain) {
    // The rows are added by a local session, before the client opens the database. Their number,
    // 3, is what the counts further down check against.
    WithCursor(Server.engine(), Trgovina(), "Artikli", false, [](TDataCursor& Cursor) {
        for (int Row = 1; Row <= 3; ++Row) {
            auto Record = korvex::testing::NewRecordBuffer(Cursor);
            korvex::testing::SetFieldValues(Cursor, *Record, "Naziv=Izdelek " + std::to_string(Row) +
                                                                 "\nZaloga=" + std::to_string(Row));
            Cursor.AppendRecord(*Record, false, true, false, false, false);
        }
    });
    auto Cene = As("cene", "pc");
    const std::uint32_t Handle = OpenOk(*Cene, "Trgovina");
    ASSERT_EQ(Backup(*Cene, Handle, "dnevna.bkp", true, true), 0);
    EXPECT_EQ(Cene->Items.ReadInteger<std::uint8_t>(), 1);
    bool Progress = false, Log = false;
    // Both kinds of callback must come at least once, since both flags were set, and no other kind
    // may come. How many of each arrive is left open.
    for (const auto& Callback : Cene->Callbacks) {
        Progress = Progress || Callback.SubCode == CallbackBackupProgress;
        Log = Log || Callback.SubCode == CallbackBackupLog;
        EXPECT_TRUE(Callback.SubCode == CallbackBackupProgress || Callback.SubCode == CallbackBackupLog);
    }
    EXPECT_TRUE(Progress);
    EXPECT_TRUE(Log);
    ASSERT_EQ(BackupInfo(*Cene, Handle, "dnevna.bkp"), 0);
    EXPECT_EQ(Cene->Items.ReadInteger<std::uint8_t>(), 1);
    EXPECT_EQ(Cene->Items.ReadText(), "Dnevna");
    // Times are doubles counted in days, so 1.0 / 24 allows a difference of one hour.
    EXPECT_NEAR(Cene->Items.ReadDouble(), LocalNow(), 1.0 / 24);
    EXPECT_EQ(ReadNameList(Cene->Items), std::vector<std::string>{"Artikli"});
    // The client lets go of the database before the table is opened exclusively below.
    ASSERT_EQ(OnHandle(*Cene, REQUEST_CLOSEDATADIR, Handle), 0);
    WithCursor(Server.engine(), Trgovina(), "Artikli", true, [](TDataCursor& Cursor) {
        // The table is counted and then emptied, so that the 3 records found at the end can have
        // come from the backup alone.
        ASSERT_EQ(Cursor.GetRecordCount(), 3);
        Cursor.EmptyTable();
        EXPECT_EQ(Cursor.GetRecordCount(), 0);
    });
    const std::uint32_t Again = OpenOk(*Cene, "Trgovina");
    ASSERT_EQ(Restore(*Cene, Again, "dnevna.bkp"), 0);
    EXPECT_EQ(Cene->Items.ReadInteger<std::uint8_t>(), 1);
    ASSERT_EQ(OnHandle(*Cene, REQUEST_CLOSEDATADIR, Again), 0);
    WithCursor(Server.engine(), Trgovina(), "Artikli", false,
               [](TDataCursor& Cursor) { EXPECT_EQ(Cursor.GetRecordCount(), 3); });
}

// Restoring includes looking into a backup but not making one. Cene therefore has to make the file
// b.bkp that Bor reads and restores, and Bor's own attempt must leave no file behind.
TEST_F(ServerRequestsTest, TheRestoreRightReadsAndRestoresButDoesNotBackUp) {
    auto Cene = As("cene", "pc");
    ASSERT_EQ(Backup(*Cene, OpenOk(*Cene, "Trgovina"), "b.bkp"), 0);
    auto Bor = As("bor", "pb", "POSBOR1");
    const std::uint32_t Handle = OpenOk(*Bor, "Trgovina");
    EXPECT_EQ(Backup(*Bor, Handle, "bor.bkp"), REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(BackupInfo(*Bor, Handle, "b.bkp"), 0);
    EXPECT_EQ(Restore(*Bor, Handle, "b.bkp"), 0);
    EXPECT_FALSE(fs::exists(fs::path(Trgovina()) / "bor.bkp"));
}

// Cene has the backup right, so the refusals in the loop come from the file name and not from
// missing rights. Reading a backup's description is held to the same rule as writing one.
TEST_F(ServerRequestsTest, OnlyAnAdministratorNamesBackupFilesOutsideTheDatabase) {
    korvex::testing::TempDir Elsewhere;
    auto Cene = As("cene", "pc");
    const std::uint32_t Handle = OpenOk(*Cene, "Trgovina");
    const std::string Outside = Elsewhere.file("x.bkp");
    // The names leave the folder in different ways: a full path, one step up, a path that first
    // goes down, and a backslash. In "a/../../x.bkp" the first ".." only undoes "a" and the second
    // leaves the folder, so looking at the start of the name would not be enough.
    for (const std::string& Name : {Outside, std::string("../x.bkp"), std::string("a/../../x.bkp"),
                                    std::string("..\\x.bkp")}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(Backup(*Cene, Handle, Name), REZEZO_REMOTENOTAUTH);
        EXPECT_EQ(BackupInfo(*Cene, Handle, Name), REZEZO_REMOTENOTAUTH);
    }
    EXPECT_FALSE(fs::exists(Outside));
    // This is where "../x.bkp" would have landed: the database's folder lies directly in the
    // server's directory, so one step up is that directory.
    EXPECT_FALSE(fs::exists(fs::path(Server.dir().path()) / "x.bkp"));
    // A plain file name is taken relative to the database's folder, not to the server's working
    // directory.
    ASSERT_EQ(Backup(*Cene, Handle, "x.bkp"), 0);
    EXPECT_TRUE(fs::exists(fs::path(Trgovina()) / "x.bkp"));
    auto Admin = As("admin", "px", "OFFICE1");
    ASSERT_EQ(Backup(*Admin, OpenOk(*Admin, "Trgovina"), Outside), 0);
    EXPECT_TRUE(fs::exists(Outside));
}

// ---- Session requests ----

TEST_F(ServerRequestsTest, AUserChangesOnlyItsOwnPassword) {
    auto Ana = As("ana", "pa");
    // The request carries the user's name and the new password, so it is the session's login that
    // decides whose password may change.
    const auto Change = [&](const std::string& User) {
        return Ana->Ask(REQUEST_CHANGEPASSWORD, [&](TRemoteItemWriter& W) {
            W.WriteText(User);
            W.WriteText("novo");
        });
    };
    // Another user is answered as if there were none, and the check below makes sure Bor's
    // password stayed as it was.
    EXPECT_EQ(Change("Bor"), REZEZO_REMOTENOUSER);
    EXPECT_TRUE(Config().CheckLogin("Bor", "pb"));
    // "ANA" is accepted although the session logged in as "ana" and the configuration says "Ana":
    // the comparison with the session's user ignores case.
    EXPECT_EQ(Change("ANA"), 0);
    EXPECT_TRUE(Config().CheckLogin("Ana", "novo"));
    // Made by hand, since As expects its login to succeed. The same connection then logs in with
    // the new password, so one refused login does not end it.
    TSessionClient Again("POS2", 1);
    ASSERT_EQ(Again.Open(Server.server().GetMainPort()), 0);
    EXPECT_EQ(Again.Login("ana", "pa"), REZEZO_REMOTEINVLOGIN);
    EXPECT_EQ(Again.Login("ana", "novo"), 0);
}

// Ana does have an entry for "Trgovina", but Cene gets the same answer as for an entry that does
// not exist. An unknown database has a code of its own, different from that of a database without
// an entry for Cene.
TEST_F(ServerRequestsTest, AUserReadsOnlyItsOwnRights) {
    auto Cene = As("cene", "pc");
    const auto Rights = [&](const std::string& Database, const std::string& User) {
        return Cene->Ask(REQUEST_GETDBUSER, [&](TRemoteItemWriter& W) {
            W.WriteText(Database);
            W.WriteText(User);
        });
    };
    ASSERT_EQ(Rights("Trgovina", "Cene"), 0);
    EXPECT_EQ(Cene->Items.ReadInteger<std::uint32_t>(), RightBit(drRead) | RightBit(drBackup) | RightBit(drRestore));
    EXPECT_EQ(Rights("Trgovina", "Ana"), REZEZO_REMOTENODBUSER);
    EXPECT_EQ(Rights("Nikjer", "Cene"), REZEZO_REMOTENODB);
    EXPECT_EQ(Rights("Zaprta", "Cene"), REZEZO_REMOTENODBUSER);
}

TEST_F(ServerRequestsTest, TheServersNameDescriptionAndClock) {
    auto Ana = As("ana", "pa");
    ASSERT_EQ(Ana->Ask(REQUEST_GETSERVERNAME), 0);
    EXPECT_EQ(Ana->Items.ReadText(), "DBSRVR");
    ASSERT_EQ(Ana->Ask(REQUEST_GETSERVERDESC), 0);
    EXPECT_EQ(Ana->Items.ReadText(), "REZEZO Database Server");
    ASSERT_EQ(Ana->Ask(REQUEST_GETDATETIME), 0);
    // The clock is in days, so 5.0 / 86400 is a tolerance of five seconds for the way between the
    // two readings.
    EXPECT_NEAR(Ana->Items.ReadDouble(), LocalNow(), 5.0 / 86400);
    ASSERT_EQ(Ana->Ask(REQUEST_GETUTCDATETIME), 0);
    EXPECT_NEAR(Ana->Items.ReadDouble(), Server.server().GetUTCDateTime(), 5.0 / 86400);
    ASSERT_EQ(Ana->Ask(REQUEST_GETPROCNAMES), 0);
    // This fixture adds no procedures to the configuration, so the list is empty but the request
    // still succeeds.
    EXPECT_TRUE(ReadNameList(Ana->Items).empty());
}

TEST_F(ServerRequestsTest, SessionParametersAndPasswordsReachTheEngineSession) {
    auto Ana = As("ana", "pa");
    TSessionParams Params;
    Params.ForceBufferFlush = true;
    Params.LockRetryCount = 3;
    Params.LockWaitTime = 250;
    Params.LockProtocol = 1;
    Params.ProgressSteps = 7;
    ASSERT_EQ(Ana->Ask(REQUEST_SESSIONPARAMS, [&](TRemoteItemWriter& W) { WriteSessionParams(W, Params); }), 0);
    // The handle the client got at its login leads to the engine session that serves it. The
    // values sent differ from one another, so a pair read in the wrong order would show up. The
    // pointer stays in use below, where the password count goes from 2 to 1 to 0.
    const TDataSession* Engine = Server.server().FindEngineSession(Ana->Handle);
    ASSERT_NE(Engine, nullptr);
    EXPECT_TRUE(Engine->GetForceBufferFlush());
    EXPECT_EQ(Engine->GetLockRetryCount(), 3);
    EXPECT_EQ(Engine->GetLockWaitTime(), 250);
    EXPECT_EQ(Engine->GetLockProtocol(), TLockProtocol::lpOptimistic);
    EXPECT_EQ(Engine->GetProgressSteps(), 7);
    ASSERT_EQ(Ana->Ask(REQUEST_ADDPASSWORD, [](TRemoteItemWriter& W) { WriteTextItem(W, "geslo"); }), 0);
    ASSERT_EQ(Ana->Ask(REQUEST_ADDPASSWORD, [](TRemoteItemWriter& W) { WriteTextItem(W, "drugo"); }), 0);
    EXPECT_EQ(Engine->Passwords().size(), 2u);
    ASSERT_EQ(Ana->Ask(REQUEST_DELPASSWORD, [](TRemoteItemWriter& W) { WriteTextItem(W, "geslo"); }), 0);
    EXPECT_EQ(Engine->Passwords().size(), 1u);
    ASSERT_EQ(Ana->Ask(REQUEST_DELALLPASSWORDS), 0);
    EXPECT_TRUE(Engine->Passwords().empty());
}

// Memory tables are kept under the client's name. POSA12 is there because its name begins with
// POSA1: matching by prefix alone would delete its table as well.
TEST_F(ServerRequestsTest, DeletingMemoryTablesKeepsToTheClientsOwn) {
    MakeTable(Server.engine(), "POSA1", "Memory", "Racuni");
    MakeTable(Server.engine(), "POSA12", "Memory", "Racuni");
    MakeTable(Server.engine(), "POSB1", "Memory", "Racuni");
    // Counts the memory files of all clients together, so a deletion that reached too far changes
    // the number.
    const auto Listed = [&] {
        std::vector<std::string> Names;
        Server.engine().GetFileNames(true, "*", Names, true);
        return Names.size();
    };
    const std::size_t Before = Listed();
    ASSERT_GT(Before, 0u);

    auto A = As("ana", "pa", "POSA1");
    // A prefix the client's name does not have deletes nothing.
    ASSERT_EQ(A->Ask(REQUEST_DELALLMEMTABLES, [](TRemoteItemWriter& W) { WriteTextItem(W, "POSB"); }), 0);
    EXPECT_EQ(Listed(), Before);
    ASSERT_EQ(A->Ask(REQUEST_DELALLMEMTABLES, [](TRemoteItemWriter& W) { WriteTextItem(W, ""); }), 0);
    // One table of this definition is three files. Had POSA12's table gone too, the difference
    // would be 6 and not 3.
    const std::size_t After = Listed();
    EXPECT_EQ(After, Before - 3);  // POSA1's data, index and BLOB files
    ASSERT_EQ(OnHandle(*A, REQUEST_GETTABLENAMES, OpenOk(*A, "Memory")), 0);
    EXPECT_TRUE(ReadNameList(A->Items).empty());
    auto B = As("ana", "pa", "POSB1");
    ASSERT_EQ(OnHandle(*B, REQUEST_GETTABLENAMES, OpenOk(*B, "Memory")), 0);
    EXPECT_EQ(ReadNameList(B->Items), std::vector<std::string>{"Racuni"});
}


// ---- Server procedures ----

struct TEchoProcedure {
    // Lets a test tell a refusal before the procedure ran, where the count stays, from one after
    // it, where it goes up.
    int Calls = 0;
    std::string Name;
    // What the client answered to the progress report. It is only recorded: the procedure goes on
    // and gives its outputs even when told to abort.
    bool AbortAnswered = false;
    bool DropBlobs = false;  // answers references that name no copy
};

// Reports progress once, then gives its inputs back as its outputs.
void EchoProcedure(void* Data, TDataSession* Session, std::string_view Name, const TProcedureParams& Inputs,
                   TProcedureParams& Outputs) {
    // Data is the pointer that was handed over with the hook, here the fixture's Echo.
    auto& Echo = *static_cast<TEchoProcedure*>(Data);
    ++Echo.Calls;
    Echo.Name = std::string(Name);
    bool Abort = false;
    // The report travels to the client as a callback, and the client's answer comes back in Abort
    // before the call returns.
    Session->DoProcedureProgress("Racunam", 40, Abort);
    Echo.AbortAnswered = Abort;
    Outputs = Inputs;
    // The record still holds its reference to BLOB 1, but there is no longer a BLOB for it to
    // refer to.
    if (Echo.DropBlobs) Outputs.Blobs.clear();
}

// Offset is the place of the parameter's NULL flag, a single byte, and the value follows it. A
// parameter therefore takes 1 + Size bytes: the string of size 21 at offset 5 has its value at 6,
// and the next parameter starts at 27.
TFieldDescriptor ProcedureParam(std::string_view Name, std::uint8_t Type, std::uint16_t Size, std::uint16_t Offset) {
    TFieldDescriptor Field;
    Field.SetFieldName(Name);
    Field.SetEngineDataType(Type);
    Field.SetPhysicalSize(Size);
    Field.SetNullOffset(Offset);
    return Field;
}

// Adds one procedure, which only Ana among the plain users may run, and an engine hook that
// carries it out. Configure is called from the base class's SetUp, so the procedure is in the
// configuration before the listeners start.
class ServerProcedureTest : public ServerRequestsTest {
protected:
    void SetUp() override {
        ServerRequestsTest::SetUp();
        Server.engine().SetServerProcedureHook(&Echo, EchoProcedure);
    }
    void Configure(TConfiguration& C) override {
        ASSERT_TRUE(C.AddProcedure("Obracun", ""));
        ASSERT_TRUE(C.AddProcedureUser("Obracun", "Ana", RightBit(drRead)));
    }
    // Echo belongs to this derived class and is destroyed before the base class's Server. Taking
    // the hook away here keeps the engine from holding a pointer to an object that is gone.
    void TearDown() override { Server.engine().SetServerProcedureHook(nullptr, nullptr); }
    // The parameters are written by the caller and follow the name directly, so a test can also
    // send ones that do not hold together.
    static int Call(TSessionClient& Client, const std::string& Name,
                    const std::function<void(TRemoteItemWriter&)>& Parameters) {
        return Client.Ask(REQUEST_PROCEDURE, [&](TRemoteItemWriter& W) {
            W.WriteText(Name);
            Parameters(W);
        });
    }
    TEchoProcedure Echo;
};

TEST_F(ServerProcedureTest, AProcedureGetsItsParametersReportsProgressAndAnswers) {
    // An integer, a string, a NULL integer and a 100 KB BLOB, each at its
    // own offset.
    const std::vector<TFieldDescriptor> Fields = {
        ProcedureParam("Kolicina", TypeInteger, 4, 0), ProcedureParam("Naziv", TypeString, 21, 5),
        ProcedureParam("Popust", TypeInteger, 4, 27), ProcedureParam("Slika", TypeBLOB, 8, 32)};
    // The size follows from the offsets: the last parameter starts at 32 and takes 1 + 8 bytes,
    // which makes 41. The zeros matter as well: the flag at 27 stays 0 and makes "Popust" NULL,
    // and the string is padded with zeros behind its text.
    std::vector<std::uint8_t> Record(41, 0);
    Record[0] = 1;
    PutLittleEndian<std::int32_t>(Record.data() + 1, -1234567);
    Record[5] = 1;
    const std::string Naziv = "Kava z mlekom";
    std::copy(Naziv.begin(), Naziv.end(), Record.begin() + 6);
    std::vector<std::uint8_t> Slika(100 * 1024);
    // The term i / 251 shifts the pattern, which otherwise would repeat after 256 bytes, so that
    // swapped or repeated pieces do not pass as equal.
    for (std::size_t i = 0; i < Slika.size(); ++i) Slika[i] = std::uint8_t(i * 7 + i / 251);
    Record[32] = 1;
    // The BLOB's 8 bytes in the record are its length, 102400 at 33, and the number of its copy, 1
    // at 37. Copies are counted from 1, so this is the first entry of Blobs.
    PutLittleEndian<std::int32_t>(Record.data() + 33, std::int32_t(Slika.size()));
    PutLittleEndian<std::uint32_t>(Record.data() + 37, 1);
    const std::vector<TParamBlobView> Blobs = {Slika};
    const auto Parameters = [&](TRemoteItemWriter& W) { WriteFieldValues(W, Fields, Record, Blobs); };

    auto Ana = As("ana", "pa");
    std::vector<TProcedureProgress> Seen;
    // Set before the call, because the callback arrives while the client is still waiting for the
    // reply. The answer 1 reaches EchoProcedure as an Abort of true, and other callbacks get no
    // answer from here.
    Ana->Answer = [&](std::uint16_t SubCode, TRemoteItemReader& Items) -> std::optional<std::uint8_t> {
        if (SubCode != CallbackProcedureProgress) return std::nullopt;
        Seen.push_back(ReadProcedureProgress(Items));
        return 1;
    };
    ASSERT_EQ(Call(*Ana, "obracun", Parameters), 0);
    const TFieldValues Back = ReadFieldValues(Ana->Items);
    ASSERT_EQ(Back.Fields.size(), Fields.size());
    for (std::size_t i = 0; i < Fields.size(); ++i) EXPECT_EQ(Back.Fields[i].Bytes, Fields[i].Bytes) << i;
    // The whole record is compared, so the NULL flags, the padding and the BLOB reference must
    // come back unchanged too.
    EXPECT_EQ(Back.Record, Record);
    ASSERT_EQ(Back.Blobs.size(), 1u);
    EXPECT_TRUE(Back.Blobs[0] == Slika);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Status, "Racunam");
    EXPECT_EQ(Seen[0].PercentDone, 40);
    EXPECT_TRUE(Echo.AbortAnswered);
    EXPECT_EQ(Echo.Calls, 1);

    // A procedure the user may not run answers as one that does not exist.
    auto Bor = As("bor", "pb");
    EXPECT_EQ(Call(*Bor, "Obracun", Parameters), REZEZO_REMOTENOPROC);
    EXPECT_EQ(Call(*Ana, "Neznan", Parameters), REZEZO_REMOTENOPROC);
    EXPECT_EQ(Echo.Calls, 1);

    // Outputs whose BLOB reference names no copy are refused whole, naming
    // the parameter.
    Echo.DropBlobs = true;
    EXPECT_EQ(Call(*Ana, "Obracun", Parameters), REZEZO_SQLEXEC);
    // Parameters are counted from 1 in the message, so 4 is "Slika". The count of calls below goes
    // up to 2: the procedure did run, and it is its outputs that were refused.
    EXPECT_EQ(Ana->ErrorTexts().at(5), "Internal error: invalid parameter 4");
    EXPECT_EQ(Echo.Calls, 2);
}

// Ana may run "Obracun", so the refusals come from the parameters alone. The last check shows that
// they were found before the procedure was called.
TEST_F(ServerProcedureTest, ParametersThatDoNotHoldAreRefusedAndNothingRuns) {
    const TFieldDescriptor Integer = ProcedureParam("Kolicina", TypeInteger, 4, 0);
    const TFieldDescriptor Blob = ProcedureParam("Slika", TypeBLOB, 8, 0);
    const auto Descriptor = [](TRemoteItemWriter& W, const TFieldDescriptor& Field) {
        W.WriteItem(Field.Bytes.data(), TFieldDescriptor::Size);
    };
    // Writes the 9 bytes of the value, which are the flag, the announced length and four zeros,
    // and then the data as an item of its own. Announced and Sent are separate so that they can
    // disagree.
    const auto BlobValue = [](TRemoteItemWriter& W, std::uint32_t Announced, std::uint32_t Sent) {
        std::uint8_t Value[9] = {1};
        PutLittleEndian<std::uint32_t>(Value + 1, Announced);
        W.WriteItem(Value, 9);
        const std::vector<std::uint8_t> Data(Sent, 0x5A);
        W.WriteItem(Data.data(), Sent);
    };
    // A request's parameters are a 16-bit count, then a descriptor and a value for each. An
    // integer of 4 bytes needs a value of 5 with its flag, so 4 is one short. In the next two
    // cases the length does fit the descriptor, 1 + 2 and 1 + 4, which leaves the size or the type
    // itself as the reason to refuse.
    const struct {
        const char* Case;
        std::function<void(TRemoteItemWriter&)> Write;
        int Expected;
    } Cases[] = {
        {"count of 1,024", [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint16_t>(1024); }, REZEZO_UNCOMPRESS},
        {"value one byte short",
         [&](TRemoteItemWriter& W) {
             W.WriteInteger<std::uint16_t>(1);
             Descriptor(W, Integer);
             const std::uint8_t Value[4] = {1, 2, 3, 4};
             W.WriteItem(Value, 4);
         },
         REZEZO_UNCOMPRESS},
        {"integer of 2 bytes",
         [&](TRemoteItemWriter& W) {
             W.WriteInteger<std::uint16_t>(1);
             Descriptor(W, ProcedureParam("Kolicina", TypeInteger, 2, 0));
             const std::uint8_t Value[3] = {1, 2, 3};
             W.WriteItem(Value, 3);
         },
         REZEZO_UNCOMPRESS},
        {"unknown type",
         [&](TRemoteItemWriter& W) {
             W.WriteInteger<std::uint16_t>(1);
             Descriptor(W, ProcedureParam("Kolicina", 13, 4, 0));
             const std::uint8_t Value[5] = {1, 2, 3, 4, 5};
             W.WriteItem(Value, 5);
         },
         REZEZO_UNCOMPRESS},
        {"BLOB one byte short",
         [&](TRemoteItemWriter& W) {
             W.WriteInteger<std::uint16_t>(1);
             Descriptor(W, Blob);
             BlobValue(W, 100, 99);
         },
         REZEZO_UNCOMPRESS},
    };
    for (const auto& Case : Cases) {
        // A new connection for each case, so that nothing left by one refused request can
        // influence the next.
        auto Ana = As("ana", "pa");
        EXPECT_EQ(Call(*Ana, "Obracun", Case.Write), Case.Expected) << Case.Case;
    }
    EXPECT_EQ(Echo.Calls, 0);
}

}  // namespace

namespace server_statement_log {

// The SQL text a logged statement error carries, or nullopt without one.
std::optional<std::string> LoggedSql(const std::string& Message) {
    // The mark is six characters long, so the text starts at At + 6. In "x SQL [ab]" the mark is
    // at 1 and the last bracket at 9, which gives 9 - 1 - 6 = 2 characters, "ab". Searching from
    // the end keeps brackets inside the SQL, and an entry cut off before its closing bracket gives
    // all the rest.
    const std::size_t At = Message.find(" SQL [");
    if (At == std::string::npos) return std::nullopt;
    const std::size_t End = Message.rfind(']');
    return Message.substr(At + 6, End == std::string::npos || End < At + 6 ? std::string::npos : End - At - 6);
}

}  // namespace server_statement_log

// Goes through three failures of one statement and looks at the log after each: a prepare that
// does not parse and a refused free carry the SQL text, a failed execute does not. The statement
// handle is the same throughout, and each Prepare gives it a new text.
TEST_F(ServerRequestsTest, AStatementsPrepareAndRefusedFreeLogTheirSqlAndAnExecuteFailureNone) {
    auto Bor = As("Bor", "pb");
    const std::uint32_t Shop = OpenOk(*Bor, "Trgovina");
    ASSERT_EQ(Bor->Ask(REQUEST_CREATESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Shop); }), 0);
    const std::uint32_t Statement = ReadStatementHandle(Bor->Items);
    const auto Prepare = [&](const std::string& Text) {
        TPrepareStatementRequest Request;
        Request.Handle = Statement;
        Request.Text = Text;
        return Bor->Ask(REQUEST_PREPARESTMT, [&](TRemoteItemWriter& W) { WritePrepareStatement(W, Request, 42600); });
    };
    // The text is 28 + 300 + 5 = 333 characters, more than a log entry holds, so the entry has to
    // cut it.
    const std::string Long = "SELECT * FROM Artikli WHERE " + std::string(300, 'x') + " >> 1";
    ASSERT_EQ(Prepare(Long), REZEZO_SQLPARSE);
    std::vector<std::string> Messages = Server.log().Messages();
    ASSERT_FALSE(Messages.empty());
    // The entry holds at most 255 characters: the SQL as far as it reaches.
    const std::optional<std::string> Logged = server_statement_log::LoggedSql(Messages.back());
    ASSERT_TRUE(Logged.has_value()) << Messages.back();
    // The length where the text is cut depends on what stands before it in the entry, so the test
    // asks for at least 40 characters and for an exact match with the beginning of Long.
    EXPECT_GE(Logged->size(), 40u);
    EXPECT_EQ(Long.compare(0, Logged->size(), *Logged), 0) << *Logged;
    EXPECT_LE(Messages.back().size(), 255u);

    ASSERT_EQ(Prepare("SELECT * FROM Artikli WHERE Naziv > ?"), 0);
    const std::size_t Before = Server.log().Messages().size();
    // The statement itself is good and has one parameter. The value's length fits the descriptor,
    // 1 + 4 bytes, so what the server objects to is the type 200. The items are written one by one
    // in order to send such a descriptor.
    TFieldDescriptor Unknown;
    Unknown.SetEngineDataType(200);
    Unknown.SetPhysicalSize(4);
    const std::uint8_t Value[5] = {1, 0, 0, 0, 0};
    ASSERT_EQ(Bor->Ask(REQUEST_EXECUTESTMT,
                       [&](TRemoteItemWriter& W) {
                           WriteStatementHandle(W, Statement);
                           W.WriteInteger<std::uint16_t>(1);
                           W.WriteItem(Unknown.Bytes.data(), TFieldDescriptor::Size);
                           W.WriteItem(Value, sizeof Value);
                           for (int Flag = 0; Flag < 4; ++Flag) WriteFlagItem(W, false);
                       }),
              REZEZO_SQLEXEC);
    Messages = Server.log().Messages();
    // Exactly one new entry, so the message examined next is the one from this execute and not
    // from an earlier failure.
    ASSERT_EQ(Messages.size(), Before + 1);
    EXPECT_NE(Messages.back().find("invalid parameter 1"), std::string::npos) << Messages.back();
    EXPECT_EQ(server_statement_log::LoggedSql(Messages.back()), std::nullopt);

    // A free refused while the statement runs is logged with its text.
    WithCursor(Server.engine(), Trgovina(), "Artikli", false, [](TDataCursor& Cursor) {
        // The rows give the sorted SELECT below something to work on while it reports its
        // progress.
        for (int Row = 1; Row <= 3; ++Row) {
            auto Record = korvex::testing::NewRecordBuffer(Cursor);
            korvex::testing::SetFieldValues(Cursor, *Record, "Naziv=Izdelek " + std::to_string(Row) +
                                                                 "\nZaloga=" + std::to_string(Row));
            Cursor.AppendRecord(*Record, false, true, false, false, false);
        }
    });
    const std::string Update = "SELECT Naziv FROM Artikli ORDER BY Naziv DESC";
    ASSERT_EQ(Prepare(Update), 0);
    // Asking for progress is what makes the server stop in the middle of the execute and wait for
    // an answer.
    TExecuteFlags Flags;
    Flags.ProgressWanted = true;
    // Send and Receive are used apart, where Ask would wait for the final reply. The test has to
    // step in between: the first message back is a callback, and until it is answered the
    // statement counts as running.
    ASSERT_TRUE(Bor->Send(REQUEST_EXECUTESTMT,
                          [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, Statement, {}, Flags, 42600); }));
    ASSERT_TRUE(Bor->Receive());
    ASSERT_EQ(Bor->Header.Code, REZEZO_REMOTECALLBACK);
    // Sent in place of the callback's answer. The server refuses it and keeps waiting, so the
    // statement is neither freed nor ended by this request.
    ASSERT_TRUE(Bor->Send(REQUEST_FREESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Statement); }));
    ASSERT_TRUE(Bor->Receive());
    EXPECT_EQ(Bor->Header.Code, REZEZO_REMOTEINVREQUEST);
    Messages = Server.log().Messages();
    EXPECT_EQ(server_statement_log::LoggedSql(Messages.back()), Update) << Messages.back();
    // The answer lets the statement end, and its own reply follows.
    ASSERT_TRUE(Bor->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteItemWriter& W) { WriteQueryProgressAnswer(W, true); }));
    ASSERT_TRUE(Bor->Receive());
    // More progress reports may come before the end, and each needs its answer, or the server
    // would wait on and the final reply would not arrive.
    while (Bor->Header.Code == REZEZO_REMOTECALLBACK) {
        ASSERT_TRUE(
            Bor->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteItemWriter& W) { WriteQueryProgressAnswer(W, true); }));
        ASSERT_TRUE(Bor->Receive());
    }
    EXPECT_EQ(Bor->Header.Code, 0);
    // The same request that was refused above now succeeds, because the statement has finished.
    EXPECT_EQ(Bor->Ask(REQUEST_FREESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Statement); }), 0);
}
