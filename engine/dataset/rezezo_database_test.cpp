// The database component and the session's database list, over real
// directories of the fixture's temporary folder.
#include "engine/dataset/rezezo_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/base/memory_dataset_testsupport.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_session.h"
#include "platform/os/child_process_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::CursorDo;
using korvex::testing::Done;
using korvex::testing::TLockPeer;
using K = korvex::testing::TCursorCommand;

using korvex::testing::DatabaseErrorMessage;

// A dataset that uses a database: it notes when it is asked to close.
class TTestClient : public TMemoryDataSetForTests, public TDatabaseClient {
public:
    TTestClient(TComponent* Owner, std::vector<std::string>* Log = nullptr, std::string Tag = {})
        : TMemoryDataSetForTests(Owner), Log(Log), Tag(std::move(Tag)) {}
    void CloseForDatabase(TREZEZODatabase& Database) override {
        // The entry tells whether Dir was still set at the time of the call, which is how a test
        // sees clients closed before the directory.
        if (Log != nullptr)
            Log->push_back(Tag + (Database.DataDirectory() != nullptr ? " with its directory" : " too late"));
        Database.UnRegisterClient(this);
    }
    const std::string& SessionName() const override { return Session; }
    void SetSessionName(const std::string& Value) override { Session = Value; }

private:
    // Belongs to the test and must outlive the client; null in a client that only carries a
    // session name.
    std::vector<std::string>* Log;
    std::string Tag;
    std::string Session;
};

// The tests work on Baza, which the base fixture supplies as BAZA in the default session with
// Folder() as its directory. SubFolder adds directories inside it, so the tables opened in the
// tests are real files.
class DatabaseComponent : public korvex::testing::ComponentLayerTest {
protected:
    std::string Folder() const { return Dir.path().string(); }
    std::string SubFolder(const std::string& Name) const {
        std::filesystem::create_directories(Dir.path() / Name);
        return (Dir.path() / Name).string();
    }
    // The stock table in Path, made through a session of its own: every
    // file is closed again.
    static void CreateStock(const std::string& Path) {
        GlobalEngine().SetActive(true);
        korvex::testing::CreateTableInFolder(Path + "/", "Zaloga", korvex::testing::StockDefinition());
    }
    static bool Lists(TREZEZOSession& Session, const TREZEZODatabase* Database) {
        // Compares addresses only, so it may be asked about a database that has been freed.
        for (int I = 0; I < Session.DatabaseCount(); ++I)
            if (Session.Databases(I) == Database)
                return true;
        return false;
    }
    // Appends through a cursor of Database's directory; the record count.
    static std::int32_t AppendStock(TREZEZODatabase& Database, const std::string& Values) {
        // Values holds one Field=value line per field. The count is read through the appending
        // cursor, so a record of a transaction still open is included: the first append to an
        // empty table gives 1 even if a rollback follows.
        TDataCursor Cursor(*Database.DataDirectory(), false);
        Cursor.SetTableName("Zaloga");
        Cursor.OpenCursor();
        auto Record = korvex::testing::NewRecordBuffer(Cursor);
        Cursor.InitRecord(*Record);
        korvex::testing::SetFieldValues(Cursor, *Record, Values);
        Cursor.AppendRecord(*Record, true, true, false, false, false);
        return Cursor.GetRecordCount();
    }
    static std::int32_t StockCount(TREZEZODatabase& Database) {
        // A new cursor each time, so the count does not come from one opened before a rollback.
        TDataCursor Cursor(*Database.DataDirectory(), false);
        Cursor.SetTableName("Zaloga");
        Cursor.OpenCursor();
        return Cursor.GetRecordCount();
    }
};

TEST_F(DatabaseComponent, PathsAreStoredWithSlashesAndAPathIsNoComponentName) {
    const struct {
        const char* Given;
        std::string Directory;
    } Cases[] = {
        {"/tmp/blagajna//", "/tmp/blagajna"},
        {"\\tmp\\blagajna\\", "/tmp/blagajna"},
        {" /tmp/blagajna/ ", "/tmp/blagajna"},
        {"/", "/"},
        {"\\\\", "/"},
        {"", ""},
    };
    // The first three cases have one stored form, so the second and third are no change to
    // SetDirectory; a form normalized otherwise would be stored and fail the check.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Given);
        Baza->SetDirectory(Case.Given);
        EXPECT_EQ(Baza->Directory(), Case.Directory);
    }
    Baza->SetRemoteDatabase("\\Trgovina/");
    EXPECT_EQ(Baza->RemoteDatabase(), "Trgovina");

    // A second database is needed for the last name: "baza" clashes with the fixture's BAZA, as
    // names are compared without regard to case. The message shows "c:/x" because SetDatabaseName
    // turns the delimiters before it checks.
    TREZEZODatabase Other(nullptr);
    EXPECT_EQ(DatabaseErrorMessage([&] { Other.SetDatabaseName("/tmp/x"); }), "Database name '/tmp/x' is not valid");
    EXPECT_EQ(DatabaseErrorMessage([&] { Other.SetDatabaseName("c:\\x"); }), "Database name 'c:/x' is not valid");
    EXPECT_EQ(DatabaseErrorMessage([&] { Other.SetDatabaseName("baza"); }), "Database name 'baza' already exists");
    EXPECT_EQ(Other.DatabaseName(), "");
    EXPECT_EQ(Other.EngineVersion(), "4.26 Build 3");
}

TEST_F(DatabaseComponent, BazaWithoutADirectoryOpensTheTablesOfTheCurrentDirectory) {
    const std::string Shop = SubFolder("trgovina");
    CreateStock(Shop);
    // Only a child of its own may change the current directory.
    korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
        // One letter goes back to the parent: c for a failed chdir, n for a wrong path or count, e
        // for an exception and 1 for success.
        if (chdir(Shop.c_str()) != 0) {
            Self.Say('c');
            return;
        }
        try {
            Baza->SetDirectory("");
            Baza->Open();
            const bool Here = Baza->DataDirectory()->Path == Shop + "/";
            Self.Say(Here && StockCount(*Baza) == 0 ? '1' : 'n');
            Baza->Close();
        } catch (...) {
            Self.Say('e');
        }
    });
    EXPECT_EQ(Child.Hear(), '1');
    EXPECT_EQ(Child.Join(), 0);
}

// The new values differ from the kept ones because ChangeAllowed lets an equal one through without
// an error; only KeepTablesOpen, which has no such shortcut, is tested with the value it has.
TEST_F(DatabaseComponent, ChangesWhileConnectedAreRefusedAndKeepTheValue) {
    Baza->Open();
    ASSERT_TRUE(Baza->Connected());
    const std::string Open = "Cannot perform this operation on an open database";
    const struct {
        const char* What;
        std::function<void()> Change;
        std::function<std::string()> Value;
        std::string Kept;
    } Cases[] = {
        {"DatabaseName", [&] { Baza->SetDatabaseName("ZALOGE"); }, [&] { return Baza->DatabaseName(); }, "BAZA"},
        {"Directory", [&] { Baza->SetDirectory("/tmp"); }, [&] { return Baza->Directory(); }, Folder()},
        {"RemoteDatabase", [&] { Baza->SetRemoteDatabase("Trgovina"); }, [&] { return Baza->RemoteDatabase(); }, ""},
        {"SessionName", [&] { Baza->SetSessionName("POS"); }, [&] { return Baza->SessionName(); }, "Default"},
        {"KeepTablesOpen, even unchanged", [&] { Baza->SetKeepTablesOpen(false); },
         [&] { return std::string(Baza->KeepTablesOpen() ? "on" : "off"); }, "off"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        EXPECT_EQ(DatabaseErrorMessage(Case.Change), Open);
        EXPECT_EQ(Case.Value(), Case.Kept);
        EXPECT_TRUE(Baza->Connected());
    }

    // Unused, it closes as soon as it need not keep its connection.
    Baza->SetKeepConnection(false);
    // Opening the component itself does not raise UseCount, so nothing holds the connection here.
    EXPECT_FALSE(Baza->Connected());
    EXPECT_TRUE(GlobalSession().DataSession()->Directories().empty());
}

TEST_F(DatabaseComponent, FailedConnectsLeaveTheDatabaseClosed) {
    TREZEZOSession Remote(nullptr);
    Remote.SetSessionName("Oddaljena");
    Remote.SetSessionType(TSessionType::stRemote);
    Remote.SetRemoteAddress("127.0.0.1");
    // Nothing is expected to listen on this port, so starting the session fails.
    Remote.SetRemotePort(1);
    TREZEZODatabase D(nullptr);
    const struct {
        const char* What;
        std::function<void()> Arrange;
        std::function<void()> Act;
        std::string Message;  // empty: the engine's error 11280
    } Cases[] = {
        {"no name", [] {}, [&] { D.Open(); }, "Database name is missing"},
        {"an unknown session",
         [&] {
             D.SetDatabaseName("ZALOGE");
             D.SetSessionName("Nic");
         },
         [&] { D.Open(); }, "Session name 'Nic' is not valid"},
        {"a session that cannot start", [&] { D.SetSessionName("Oddaljena"); }, [&] { D.Open(); }, ""},
        {"a transaction", [] {}, [&] { D.StartTransaction(); }, "Cannot perform this operation on a closed database"},
    };
    // The cases share D and build on each other: the name given in the second lets the third get
    // as far as starting its session, and the last finds D still closed.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        Case.Arrange();
        // The type of the error is checked as well: an engine error is right only where Message is
        // empty.
        try {
            Case.Act();
            ADD_FAILURE() << "no error";
        } catch (const EREZEZOEngineError& E) {
            EXPECT_EQ(Case.Message, "") << "an engine error: " << E.Message();
            EXPECT_EQ(E.ErrorCode, REZEZO_REMOTECONNECT);
        } catch (const EDatabaseError& E) {
            EXPECT_EQ(E.Message(), Case.Message);
        }
        EXPECT_FALSE(D.Connected());
    }
    // ResolveSession joins the session before it starts it, so D stays with Remote although the
    // connect failed.
    EXPECT_EQ(D.Session(), &Remote);
    EXPECT_FALSE(Remote.Active());
}

TEST_F(DatabaseComponent, ASessionMakesTemporaryDatabasesForNamesNoComponentHas) {
    TREZEZOSession& Session = GlobalSession();
    // Off, so that a temporary database goes with its last use; the second half turns it on again
    // to see one stay.
    Session.SetKeepConnections(false);
    const std::string Sub = SubFolder("arhiv");
    TREZEZODatabase* Temporary = Session.OpenDatabase(Sub);
    ASSERT_NE(Temporary, nullptr);
    EXPECT_TRUE(Temporary->Temporary());
    EXPECT_TRUE(Temporary->Connected());
    EXPECT_EQ(Temporary->Directory(), Sub);
    EXPECT_EQ(Temporary->Owner(), &Session);
    EXPECT_EQ(Temporary->DataDirectory()->Path, Sub + "/");
    // The same folder written with the other separator.
    std::string Backslashed = Sub;
    for (char& C : Backslashed)
        if (C == '/')
            C = '\\';
    EXPECT_EQ(Session.OpenDatabase(Backslashed), Temporary);
    EXPECT_EQ(Temporary->UseCount(), 2);
    // Two opens made two uses. This close leaves one, so the database stays connected; the next
    // leaves none and frees it, after which Temporary must not be used and only the name is asked
    // for.
    Session.CloseDatabase(Temporary);
    EXPECT_EQ(Session.FindDatabase(Sub), Temporary);
    EXPECT_TRUE(Temporary->Connected());
    Session.CloseDatabase(Temporary);
    EXPECT_EQ(Session.FindDatabase(Sub), nullptr) << "freed after its last use";

    // Kept connected while unused, a temporary database gives its name up
    // to a component; in use, it keeps it.
    Session.SetKeepConnections(true);
    TREZEZODatabase* Memory = Session.OpenDatabase("Memory");
    EXPECT_TRUE(Memory->Temporary());
    EXPECT_TRUE(Memory->DataDirectory()->IsMemory());
    TREZEZODatabase Named(nullptr);
    // Memory has one use, so ValidateDatabaseName refuses the name, matching it without regard to
    // case.
    EXPECT_EQ(DatabaseErrorMessage([&] { Named.SetDatabaseName("memory"); }), "Database name 'memory' already exists");
    Session.CloseDatabase(Memory);
    EXPECT_EQ(Session.FindDatabase("Memory"), Memory);
    // Now unused, Memory is deleted by ValidateDatabaseName and Named takes its place in lookups.
    Named.SetDatabaseName("memory");
    EXPECT_EQ(Session.FindDatabase("Memory"), &Named);
    EXPECT_FALSE(Lists(Session, Memory));
    EXPECT_EQ(Session.FindNamedDatabase("MEMORY"), &Named);

    // A name the engine cannot hold: the database made for it goes again.
    const int Count = Session.DatabaseCount();
    EXPECT_THROW(Session.OpenDatabase("\xE6\x95\xB0"), EDatabaseError);
    EXPECT_EQ(Session.DatabaseCount(), Count);
}

TEST_F(DatabaseComponent, SessionsHandDatabasesOnAsTheyStopAndGo) {
    // On the heap because the test deletes the session while Baza still belongs to it.
    auto* Pos = new TREZEZOSession(nullptr);
    Pos->SetSessionName("POS");
    Pos->SetPrivateDir(Folder());
    Baza->SetSessionName("POS");
    EXPECT_EQ(Baza->Session(), Pos);
    EXPECT_TRUE(Lists(*Pos, Baza.get()));
    EXPECT_FALSE(Lists(GlobalSession(), Baza.get()));

    Baza->Open();
    EXPECT_TRUE(Pos->Active());
    TREZEZODatabase* Temporary = Pos->OpenDatabase(SubFolder("arhiv"));
    Pos->SetActive(false);
    EXPECT_FALSE(Baza->Connected());
    EXPECT_FALSE(Lists(*Pos, Temporary)) << "freed when its session stops";
    // Baza is closed but stays listed, being a component; the temporary one is gone, which leaves
    // 1.
    EXPECT_EQ(Pos->DatabaseCount(), 1);

    Baza->Open();
    // Baza is open at this point, so it has to close, clear its session name and join the default
    // session.
    delete Pos;
    EXPECT_FALSE(Baza->Connected());
    EXPECT_EQ(Baza->SessionName(), "");
    EXPECT_EQ(Baza->Session(), &GlobalSession());
    EXPECT_TRUE(Lists(GlobalSession(), Baza.get()));
    // The empty name must also serve for a connect, where ResolveSession raises on an unknown one.
    Baza->Open();
    EXPECT_TRUE(GlobalSession().Active());
}

TEST_F(DatabaseComponent, LoadingAndAutoNamedSessionsBindDatabases) {
    // Stored while loading, Connected and a session name take effect when
    // loading ends.
    TREZEZOSession Pos(nullptr);
    Pos.SetSessionName("POS");
    TComponent Form(nullptr);
    auto* Loaded = new TREZEZODatabase(&Form);
    auto* Bound = new TREZEZODatabase(&Form);
    Form.BeginLoading();
    Loaded->SetDatabaseName("ZALOGE");
    Loaded->SetDirectory(Folder());
    Loaded->SetConnected(true);
    EXPECT_FALSE(Loaded->Connected());
    Bound->SetSessionName("POS");
    // ChangeAllowed returned false after storing the name, so ResolveSession has not run yet.
    EXPECT_EQ(Bound->Session(), &GlobalSession());
    // Each database now finishes loading: one connects and resolves its session on the way, the
    // other only resolves the name.
    Form.EndLoading();
    EXPECT_TRUE(Loaded->Connected());
    EXPECT_EQ(Bound->Session(), &Pos);

    TComponent Other(nullptr);
    // Made before the session exists, Early starts in the default one and is moved when automatic
    // naming is switched on; Late finds the session in its constructor.
    auto* Early = new TREZEZODatabase(&Other);
    auto* Client = new TTestClient(&Other);
    auto* Auto = new TREZEZOSession(&Other);
    Auto->SetName("Seja");
    Auto->SetAutoSessionName(true);
    EXPECT_EQ(Early->SessionName(), "Seja_1");
    EXPECT_EQ(Early->Session(), Auto);
    EXPECT_EQ(Client->SessionName(), "Seja_1");
    auto* Late = new TREZEZODatabase(&Other);
    EXPECT_EQ(Late->Session(), Auto);
    EXPECT_EQ(Late->SessionName(), "Seja_1");
    // A new component name must reach those already bound, databases and dataset clients alike:
    // Seja_1 becomes Blagajna_1.
    Auto->SetName("Blagajna");
    EXPECT_EQ(Early->SessionName(), "Blagajna_1");
    EXPECT_EQ(Client->SessionName(), "Blagajna_1");
    // A database owned by a session belongs to it.
    TREZEZODatabase Owned(Auto);
    EXPECT_EQ(Owned.Session(), Auto);
}

TEST_F(DatabaseComponent, DisconnectingClosesTheClientsLastFirstThenTheDirectory) {
    std::vector<std::string> Log;
    Baza->Open();
    TTestClient First(nullptr, &Log, "first"), Second(nullptr, &Log, "second");
    Baza->RegisterClient(&First);
    Baza->RegisterClient(&Second);
    // TTestClient has two bases, so the cast picks the one GetDataSet returns.
    EXPECT_EQ(Baza->GetDataSet(0), static_cast<TDatabaseClient*>(&First));
    // A dataset that cannot be asked is dropped from the list.
    TMemoryDataSetForTests Plain(nullptr);
    // Registered last, so it is the first one DoDisconnect meets; the loop must drop it and still
    // reach the other two.
    Baza->RegisterClient(&Plain);
    EXPECT_EQ(Baza->GetDataSet(2), nullptr);
    Baza->Close();
    EXPECT_EQ(Log, (std::vector<std::string>{"second with its directory", "first with its directory"}));
    EXPECT_EQ(Baza->DataSetCount(), 0);
    EXPECT_TRUE(GlobalSession().DataSession()->Directories().empty());
    EXPECT_EQ(Baza->UseCount(), 0);
}

TEST_F(DatabaseComponent, AWrapperLeavesItsDirectoryOpenAndGoesWithIt) {
    GlobalSession().SetActive(true);
    TDataSession& Engine = *GlobalSession().DataSession();
    TDataDirectory* Directory = Engine.OpenDataDirectory({"Skladisce", Folder()});
    const int Listed = GlobalSession().DatabaseCount();
    {
        // In a block of its own, so its destructor runs too while the directory must stay open for
        // the next wrapper.
        TREZEZODatabase Wrapper(nullptr);
        Wrapper.AttachDirectory(*Directory);
        EXPECT_TRUE(Wrapper.Connected());
        EXPECT_TRUE(Wrapper.IsWrapper());
        EXPECT_EQ(Wrapper.DatabaseName(), "Skladisce");
        EXPECT_EQ(Wrapper.Directory(), Folder());
        Wrapper.Close();
        EXPECT_EQ(Engine.Directories().size(), 1u);
    }
    auto Owned = std::make_unique<TREZEZODatabase>(nullptr);
    Owned->AttachDirectory(*Directory);
    // The directory owns the wrapper from here; closing it frees the wrapper, whose destructor
    // leaves the session's list and brings the count back to Listed.
    Directory->SetDatabaseComponent(std::move(Owned));
    EXPECT_EQ(GlobalSession().DatabaseCount(), Listed + 1);
    Engine.CloseDataDirectory(Directory);
    EXPECT_TRUE(Engine.Directories().empty());
    EXPECT_EQ(GlobalSession().DatabaseCount(), Listed);
}

TEST_F(DatabaseComponent, TransactionsNeedTheirOrderAndRollbackDropsTheirRecords) {
    CreateStock(Folder());
    Baza->Open();
    EXPECT_EQ(DatabaseErrorMessage([&] { Baza->Commit(false); }), "Database 'BAZA' has no active transaction");
    EXPECT_EQ(DatabaseErrorMessage([&] { Baza->Rollback(); }), "Database 'BAZA' has no active transaction");
    Baza->StartTransaction({"Zaloga"});
    EXPECT_TRUE(Baza->InTransaction());
    // The refused second start leaves the first transaction running, so the append below belongs
    // to it.
    EXPECT_EQ(DatabaseErrorMessage([&] { Baza->StartTransaction(); }), "Database 'BAZA' already has an active transaction");
    EXPECT_EQ(AppendStock(*Baza, "Koda=caj\nKolicina=3"), 1);
    Baza->Rollback();
    EXPECT_FALSE(Baza->InTransaction());
    EXPECT_EQ(StockCount(*Baza), 0);
    // With the appended record rolled back there is nothing to delete, so the query Execute makes
    // for itself reports 0 rows.
    EXPECT_EQ(Baza->Execute("DELETE FROM Zaloga"), 0);
    EXPECT_EQ(StockCount(*Baza), 0);
}

TEST_F(DatabaseComponent, ATransactionHoldsOffAnotherProcessUntilItCommits) {
    CreateStock(Folder());
    // Forked while no file of the folder is open; one try each.
    TLockPeer Peer(Folder() + "/", 1, 10, &korvex::testing::MakeCursorExtension);
    ASSERT_EQ(CursorDo(Peer, K::Open, 0, 0, "Zaloga"), Done(0));
    Baza->Open();
    // No names, so the transaction covers all tables, Zaloga among them.
    Baza->StartTransaction();
    EXPECT_EQ(AppendStock(*Baza, "Koda=caj\nKolicina=3"), 1);
    // Succeeds during the transaction, as it only prepares the peer's record; the append is what
    // meets the lock.
    ASSERT_EQ(CursorDo(Peer, K::InitRecord, 0, 0, "Koda=kava\nKolicina=5"), Done());
    EXPECT_EQ(CursorDo(Peer, K::Append), korvex::testing::Failed(REZEZO_WRITELOCK));
    Baza->Commit(true);
    EXPECT_FALSE(Baza->InTransaction());
    // The peer tries the same record again, which now goes in; with the one committed before it
    // the count is 2.
    EXPECT_EQ(CursorDo(Peer, K::Append).Kind, '1');
    EXPECT_EQ(CursorDo(Peer, K::RecordCount), Done(2));
    EXPECT_EQ(Peer.Quit(), 0);
}

}  // namespace
}  // namespace rezezo::dataset
