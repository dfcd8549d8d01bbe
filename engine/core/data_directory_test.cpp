// Sessions, their passwords and directories, and the life of a table on
// disk: create, open, close, rename, delete, names and index backups.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/files/shared_files.h"
#include "engine/core/query_services.h"
#include "platform/os/os_system.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace data_directory_test {

namespace fs = std::filesystem;
using rezezo::TDataDirectory;
using rezezo::TDataTable;

// The one-argument file_size throws when the file is missing, so a size check on an absent file
// ends the test with an exception and does not compare against zero.
std::uintmax_t SizeOf(const std::string& Path) { return fs::file_size(Path); }

// The table reads its values before any setter runs, so its rows show a fresh session. The setters
// further down change that same session, so new checks of defaults belong above them.
TEST(DataSessionSettings, DefaultsStepsAndPrivateDir) {
    rezezo::TDataSession Session;
    struct {
        const char* Name;
        // Counts, flags and enum values are all widened to long long so that one loop can compare
        // them.
        long long Got, Want;
    } Cases[] = {
        {"ProgressSteps", Session.GetProgressSteps(), 20},
        {"ForceBufferFlush", Session.GetForceBufferFlush(), 0},
        {"StrictChangeDetection", Session.GetStrictChangeDetection(), 0},
        {"LockRetryCount", Session.GetLockRetryCount(), 15},
        {"LockWaitTime", Session.GetLockWaitTime(), 100},
        {"LockProtocol", static_cast<long long>(Session.GetLockProtocol()), 0},
        {"SessionType", static_cast<long long>(Session.SessionType), 0},
        {"RemoteEncryption", Session.RemoteEncryption, 0},
        {"RemoteCompression", Session.RemoteCompression, 0},
        {"RemotePort", Session.RemotePort, 12005},
        {"RemoteTimeout", Session.RemoteTimeout, 300},
        {"RemotePing", Session.RemotePing, 0},
        {"RemotePingInterval", Session.RemotePingInterval, 0},
        {"RemoteTrace", Session.RemoteTrace, 0},
        {"ProgressStep at 20", Session.GetProgressStep(), 5},
    };
    for (const auto& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Name;
    EXPECT_EQ(Session.RemoteEncryptionPassword, "quorndapelt");
    EXPECT_EQ(Session.RemoteAddress, "127.0.0.1");
    EXPECT_TRUE(Session.SessionName.empty() && Session.RemoteHost.empty() && Session.RemoteUser.empty());
    EXPECT_EQ(Session.GetPrivateDir(), korvex::os::OSTempPath());

    // With 20 steps the step was 5, which is 100 / 20. Zero steps has no such quotient and must
    // give 100.
    Session.SetProgressSteps(0);
    EXPECT_EQ(Session.GetProgressStep(), 100);
    // The text comes back with the outer blanks cut, the backslash turned into a slash and a
    // closing slash added.
    Session.SetPrivateDir("  /var/tmp\\korvex  ");
    EXPECT_EQ(Session.GetPrivateDir(), "/var/tmp/korvex/");
    // An empty setting is stored as empty and resolved on reading: the getter then answers with
    // the current directory, not with the temporary path that a fresh session reports.
    Session.SetPrivateDir("");
    EXPECT_TRUE(Session.StoredPrivateDir().empty());
    std::string Current = korvex::os::OSCurrentDirectory();
    // The getter's answer ends in a slash, so one is added here unless the directory already has
    // it, as the root does.
    if (Current.back() != '/') Current += '/';
    EXPECT_EQ(Session.GetPrivateDir(), Current);
}

bool DeclinePassword(void*) { return false; }
bool AcceptPassword(void*) { return true; }

TEST(DataSessionSettings, InCallbackKeepsThePasswordHookAside) {
    rezezo::TDataSession Session;
    int Owner = 0;
    Session.SetPasswordHook(&Owner, AcceptPassword);
    // Entering the callback puts the bound hook aside, and leaving it brings the hook back.
    // Whatever is bound in between is dropped, so the application's procedure and its data pointer
    // must both return.
    Session.SetInCallback(true);
    Session.SetPasswordHook(nullptr, DeclinePassword);  // what a server would bind inside
    Session.SetInCallback(false);
    EXPECT_EQ(Session.PasswordHook().Procedure, &AcceptPassword);
    EXPECT_EQ(Session.PasswordHook().Data, &Owner);
}

bool LoginHook(void*, std::string&, std::string&) { return true; }

// Without hooks the questions answer false and the notifications leave their arguments alone. With
// hooks bound, a server thread set on the session takes the place of the password hook's data
// pointer.
TEST(DataSessionSettings, HooksAnswerWithoutAndMoveToTheServerThread) {
    rezezo::TDataSession Session;
    // Directory and Rights start with values that are neither empty nor zero, so a call that wrote
    // to them without a hook would show in the checks below.
    std::string User = "u", Password = "p", Directory = "d";
    bool StopAsking = false, Abort = false;
    rezezo::TDatabaseRights Rights = 7;
    EXPECT_FALSE(Session.DoPassword());
    EXPECT_FALSE(Session.DoRemoteLogin(User, Password));
    EXPECT_FALSE(Session.DoRemoteTimeout());
    EXPECT_FALSE(Session.DoRemoteReconnect(StopAsking));
    Session.DoProcedureProgress("x", 50, Abort);
    Session.GetDatabaseDirectory("Baza", Directory, 255);
    Session.GetDatabaseRights("Baza", Rights);
    // With no rights hook bound this check has to return normally, even for a null directory; an
    // exception here would fail the test.
    Session.CheckDatabaseRight(nullptr, rezezo::drRead);
    EXPECT_EQ(Directory, "d");
    EXPECT_EQ(Rights, 7u);
    EXPECT_FALSE(Abort);

    int Owner = 0;
    Session.SetRemoteLoginHook(&Owner, LoginHook);
    Session.SetPasswordHook(&Owner, AcceptPassword);
    EXPECT_TRUE(Session.DoRemoteLogin(User, Password));
    // The pointer serves only as an identity to compare. It holds the address of a string, so
    // nothing may use it as a real thread.
    auto* Thread = reinterpret_cast<rezezo::TBaseThread*>(&User);
    Session.SetInCallback(true);
    Session.SetServerThread(Thread);
    Session.SetInCallback(false);
    EXPECT_EQ(Session.PasswordHook().Data, Thread) << "the saved hook moved while in a callback";
    // Clearing the thread leaves a null data pointer. The earlier &Owner does not come back, while
    // the procedure stays bound.
    Session.SetServerThread(nullptr);
    EXPECT_EQ(Session.PasswordHook().Data, nullptr);
    EXPECT_EQ(Session.PasswordHook().Procedure, &AcceptPassword);
}

// The session counts as a server session outside the event and as an ordinary one inside it,
// because DoServerProcedure holds the callback state while the hook runs and ends it afterwards.
TEST(DataSessionSettings, ServerProcedureRunsInACallback) {
    TSessionFixture F;
    F.engine().EngineType = rezezo::TEngineType::etServer;
    struct TSeen {
        // Both members start with the opposite of what is expected, so a hook that never ran would
        // fail both checks.
        bool InCallback = false;
        bool ServerSession = true;
    } Seen;
    F.engine().SetServerProcedureHook(&Seen, [](void* Data, rezezo::TDataSession* Session, std::string_view,
                                                const rezezo::TProcedureParams&, rezezo::TProcedureParams& Out) {
        auto& S = *static_cast<TSeen*>(Data);
        S.InCallback = Session->InCallback();
        S.ServerSession = Session->IsServerSession();
        Out.Count = 1;
    });
    EXPECT_TRUE(F.session().IsServerSession());
    rezezo::TProcedureParams Outputs;
    // The three values are there to be cleared. The hook sets Count but does not touch Values, so
    // the empty list at the end is the work of the call itself.
    Outputs.Values = {1, 2, 3};
    F.session().DoServerProcedure("Obracun", {}, Outputs);
    EXPECT_TRUE(Seen.InCallback);
    EXPECT_FALSE(Seen.ServerSession) << "application code inside the event";
    EXPECT_FALSE(F.session().InCallback());
    EXPECT_EQ(Outputs.Count, 1);
    EXPECT_TRUE(Outputs.Values.empty()) << "outputs start empty";
    // Seen is declared after F and is therefore destroyed first; unbinding the hook here keeps the
    // engine from holding a pointer to a dead local.
    F.engine().SetServerProcedureHook(nullptr, nullptr);
    F.engine().EngineType = rezezo::TEngineType::etClient;
}

TEST(DataSessionPasswords, AddRemoveAndFind) {
    StartedEngine Started;
    rezezo::TDataSession Session;
    // The empty text and the repeated one add nothing, so three calls leave a single entry.
    Session.AddPassword("");
    Session.AddPassword("Geslo");
    Session.AddPassword("Geslo");
    ASSERT_EQ(Session.Passwords().size(), 1u);
    rezezo::TDataPassword* First = Session.FindPassword("Geslo");
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(Session.FindPassword("geslo"), nullptr) << "texts compare byte for byte";
    // A password recognises a check block made from itself, which lets the session find the right
    // password from a block without knowing its text.
    EXPECT_TRUE(First->CheckBlock(First->MakeCheckBlock()));
    EXPECT_EQ(Session.FindPasswordForBlock(First->MakeCheckBlock()), First);

    // Removing moves the object to the removed list and does not free it, so First stays usable
    // below. Lookups by text and by block must both pass over it until the same text is added
    // again.
    Session.RemovePassword("Geslo");
    EXPECT_FALSE(Session.PasswordExists("Geslo"));
    EXPECT_EQ(Session.FindPasswordForBlock(First->MakeCheckBlock()), nullptr);
    Session.AddPassword("Geslo");
    EXPECT_EQ(Session.FindPassword("Geslo"), First) << "a removed password comes back as the same object";
    EXPECT_TRUE(Session.RemovedPasswords().empty());

    Session.AddPassword("Drugo");
    Session.RemoveAllPasswords();
    EXPECT_TRUE(Session.Passwords().empty());
    // The two are "Geslo", which had come back into use, and "Drugo".
    EXPECT_EQ(Session.RemovedPasswords().size(), 2u);

    rezezo::TDataPassword Copy(Session);
    Copy.Assign(*First);
    EXPECT_EQ(Copy.Key, First->Key) << "a copy shares the key";
    EXPECT_TRUE(Copy.CheckBlock(First->MakeCheckBlock()));
}

// Opening a directory that is already open returns the same object and raises RefCount; only the
// last close takes it off the session's list. Unless the options ask for more, the path alone
// decides the match.
TEST(DataSessionDirectories, OpenAndCloseByCount) {
    TSessionFixture F;
    TempDir Dir;
    rezezo::TDataSession& S = F.session();

    // The name "Memory", in whatever case, selects the in-memory database, which has no path.
    TDataDirectory* Memory = S.OpenDataDirectory({"Memory", ""});
    EXPECT_TRUE(Memory->IsMemory());
    EXPECT_TRUE(Memory->Path.empty());
    EXPECT_EQ(S.OpenDataDirectory({"memory", ""}), Memory);
    EXPECT_EQ(Memory->RefCount, 2);
    S.CloseDataDirectory(Memory);
    EXPECT_EQ(S.Directories().size(), 1u);
    S.CloseDataDirectory(Memory);
    EXPECT_TRUE(S.Directories().empty());

    const std::string Path = Dir.path().string();
    TDataDirectory* A = S.OpenDataDirectory({"Prva", Path});
    EXPECT_EQ(A->Path, Path + "/");
    // Blanks around the path and the closing slash do not matter for the match, and neither does
    // the different name: this open still finds the object named "Prva".
    EXPECT_EQ(S.OpenDataDirectory({"Druga", " " + Path + "/ "}), A) << "the first path match";
    EXPECT_EQ(A->RefCount, 2);
    // The third option makes the name count as well as the path. "Druga" is not "Prva", so the
    // same folder gets a second object.
    rezezo::TOpenDirectoryOptions Matching{"Druga", Path, true};
    TDataDirectory* B = S.OpenDataDirectory(Matching);
    EXPECT_NE(B, A);
    EXPECT_EQ(S.Directories().size(), 2u);
    EXPECT_TRUE(rezezo::TSafeObject::IsValid(A->Handle(), rezezo::TSafeKind::DataDirectory));

    const std::string Long(70, 'N');
    TDataDirectory* C = S.OpenDataDirectory({Long, Path + "/sub"});
    EXPECT_EQ(C->DatabaseName, std::string(60, 'N'));
    // The stored name is cut from 70 to 60 characters, but a client session is shown the path
    // instead, without its closing slash.
    EXPECT_EQ(C->GetDatabaseName(), Path + "/sub");
}

// The two fakes register themselves when built, unregister when destroyed and count each
// destruction in Freed, so the count tells who has been freed at each step.
TEST(DataSessionDirectories, FreesRegisteredStatementsAndLeavesCursorsToTheirOwners) {
    struct TFakeStatement : rezezo::TQueryStatement {
        TDataDirectory* Directory;
        int* Freed;
        TFakeStatement(TDataDirectory* D, int* F) : Directory(D), Freed(F) { Directory->AddStatement(this); }
        // The destructor calls back into the directory, so a closing directory has to free its
        // statements while its own list still works, and must expect that list to shrink
        // meanwhile.
        ~TFakeStatement() override {
            Directory->RemoveStatement(this);
            ++*Freed;
        }
        std::unique_ptr<rezezo::TDataQuery> CreateQuery() override { return nullptr; }
        void AddParameter(rezezo::TExpToken*) override {}
        void SetCallbackThread(rezezo::TBaseThread*) override {}
    };
    struct TFakeCursor : rezezo::TRegisteredCursor {
        TDataDirectory* Directory;
        int* Freed;
        rezezo::TBaseThread* Thread = nullptr;
        TFakeCursor(TDataDirectory* D, int* F) : Directory(D), Freed(F) { Directory->AddCursor(this); }
        ~TFakeCursor() override {
            Directory->RemoveCursor(this);
            ++*Freed;
        }
        void SetServerThread(rezezo::TBaseThread* T) override { Thread = T; }
    };
    TSessionFixture F;
    TempDir Dir;
    int Freed = 0;
    TDataDirectory& D = F.Open(Dir.path().string());
    // A statement freed by its creator leaves the list at once; if it stayed there, the close
    // below would free it a second time.
    delete new TFakeStatement(&D, &Freed);
    EXPECT_TRUE(D.Statements.empty());
    // No pointer is kept, because from here on the close of the directory is what frees this
    // statement.
    new TFakeStatement(&D, &Freed);
    auto* Cursor = new TFakeCursor(&D, &Freed);
    auto* Thread = reinterpret_cast<rezezo::TBaseThread*>(&Freed);
    // A thread set on the session is passed on to the cursors registered with its open
    // directories.
    F.session().SetServerThread(Thread);
    EXPECT_EQ(Cursor->Thread, Thread);
    // The statement goes with the directory; the cursor is left to its
    // owner, whose free after the close is harmless.
    F.session().CloseDataDirectory(&D);
    // The explicit delete made one and the close adds the second statement. The cursor is not
    // counted until its own delete makes three.
    EXPECT_EQ(Freed, 2);
    delete Cursor;
    EXPECT_EQ(Freed, 3);
}

// Members are initialised in the order written: Path and D read Dir, and D also calls F, so moving
// them would use objects that are not built yet. A test that closes D must go on with the
// directory it opens next.
class DataDirectoryTables : public ::testing::Test {
protected:
    TSessionFixture F;
    TempDir Dir;
    std::string Path = Dir.path().string() + "/";
    TDataDirectory& D = F.Open(Dir.path().string());
    std::string File(const std::string& Name) const { return Path + Name; }
};

TEST_F(DataDirectoryTables, CreatedFilesHaveTheirSizesAndReopenVerified) {
    CreateArtikli(D, "Artikli");
    EXPECT_TRUE(D.Tables.empty()) << "closed and freed";
    // An empty table's data file has 512 bytes and another 768 for each field, so five fields
    // would give 512 + 3840 = 4352.
    EXPECT_EQ(SizeOf(File("Artikli.dat")), 512u + 768u * ArtikliFields().size());
    EXPECT_EQ(SizeOf(File("Artikli.idx")), 0x6200u);
    EXPECT_EQ(SizeOf(File("Artikli.blb")), 512u);
    // The files are named "Artikli", so this open also shows that a table is found whatever the
    // case of the name.
    TDataTable* T = OpenCounted(D, "artikli", false, true);
    EXPECT_EQ(T->GetFieldCount(), ArtikliFields().size());
    // The definitions hold a primary index, two secondary ones and a text index, four in all, yet
    // the count is 2.
    EXPECT_EQ(T->GetIndexCount(), 2);
    EXPECT_FALSE(T->IndexRecreated);
    ASSERT_NE(T->Locks.TableLocks, nullptr) << "a shared table takes a slot";
    EXPECT_EQ(T->GetDataFileSize(), std::int64_t(SizeOf(File("Artikli.dat"))));
    EXPECT_EQ(T->GetIndexFileSize(), 0x6200);
    EXPECT_EQ(T->GetBlobFileSize(), 512);
    CloseCounted(D, T);
}

// The same calls as for a table on disk must work against memory, and the test folder must stay
// without the file.
TEST_F(DataDirectoryTables, TablesOfTheMemoryDatabase) {
    TDataDirectory& Memory = *F.session().OpenDataDirectory({"Memory", ""});
    CreateArtikli(Memory, "Artikli");
    EXPECT_FALSE(fs::exists(File("Artikli.dat")));
    std::vector<std::string> Names;
    Memory.GetTableNames(Names);
    EXPECT_EQ(Names, std::vector<std::string>{"Artikli"});
    EXPECT_TRUE(Memory.TableExists("Artikli", false, false));
    TDataTable* T = OpenCounted(Memory, "Artikli", false, true);
    EXPECT_EQ(T->GetFieldCount(), ArtikliFields().size());
    CloseCounted(Memory, T);
    Memory.DeleteTable("Artikli");
    EXPECT_FALSE(Memory.TableExists("Artikli", false, false));
}

TEST_F(DataDirectoryTables, NamesAndSortedList) {
    CreateArtikli(D, "Other");
    CreateArtikli(D, "Artikli");
    // An upper-case extension must not hide the table, either from the list of names or from the
    // opens below.
    fs::rename(File("Artikli.dat"), File("Artikli.DAT"));
    std::vector<std::string> Names;
    D.GetTableNames(Names);
    // The order in which names are collected is not part of the contract, so they are sorted
    // before the comparison.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"Artikli", "Other"}));
    // The opens come in the order Other, Artikli, Blagajna, so the sorted positions checked below
    // cannot come from the order of opening.
    TDataTable* Other = OpenCounted(D, "other.dat");
    TDataTable* Artikli = OpenCounted(D, "artikli");
    CreateArtikli(D, "Blagajna");
    TDataTable* Blagajna = OpenCounted(D, "Blagajna");
    ASSERT_EQ(D.Tables.size(), 3u);
    EXPECT_EQ(D.Tables[0].get(), Artikli);
    EXPECT_EQ(D.Tables[1].get(), Blagajna);
    EXPECT_EQ(D.Tables[2].get(), Other);
    std::size_t Index = 9;
    EXPECT_TRUE(D.FindTable(" OTHER ", Index));
    EXPECT_EQ(Index, 2u);
    EXPECT_FALSE(D.FindTable("Cenik", Index));
    // "Cenik" sorts after Blagajna at 1 and before Other at 2, so 2 is also the place where it
    // would be inserted.
    EXPECT_EQ(Index, 2u);
    EXPECT_TRUE(D.TableExists("Artikli.dat", true, false));
    EXPECT_TRUE(D.TableExists(Path + "Other", true, false)) << "the path is stripped";
    EXPECT_FALSE(D.TableExists("Cenik", false, false));
    for (TDataTable* T : {Other, Artikli, Blagajna}) CloseCounted(D, T);
}

TEST_F(DataDirectoryTables, MissingFilesAndUnknownTables) {
    CreateArtikli(D, "Artikli");
    TDataTable* T = OpenCounted(D, "Artikli");
    CloseCounted(D, T);
    // This object never enters D's list, so closing it has to be refused with the same error as
    // opening a table that does not exist.
    auto Stray = std::make_unique<TDataTable>(D);
    Stray->TableName = "Stray";
    const auto E = CatchEngineError([&] { D.CloseTable(Stray.get(), false, false, false, false); });
    EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_OSENOENT);
    EXPECT_EQ(CatchEngineError([&] { OpenCounted(D, "Nothing"); }).ErrorCode, rezezo::REZEZO_OSENOENT);
    EXPECT_TRUE(D.Tables.empty()) << "a failed open frees its object";

    // The index file can be made anew from the table itself: the open succeeds, sets
    // IndexRecreated and leaves a file of the same size as a newly created one.
    fs::remove(File("Artikli.idx"));
    T = OpenCounted(D, "Artikli", false, true);
    EXPECT_TRUE(T->IndexRecreated);
    EXPECT_EQ(SizeOf(File("Artikli.idx")), 0x6200u);
    CloseCounted(D, T);
}

TEST_F(DataDirectoryTables, ExclusiveAgainstOpenInOneSession) {
    CreateArtikli(D, "Artikli");
    TDataTable* T = OpenCounted(D, "Artikli");
    // The refused exclusive open must leave the count at 1; an increment left behind would keep
    // the table open after its last close.
    EXPECT_EQ(CatchEngineError([&] { OpenCounted(D, "Artikli", true); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(T->OpenCount, 1);
    EXPECT_EQ(OpenCounted(D, "Artikli"), T);
    EXPECT_EQ(T->OpenCount, 2);
    EXPECT_EQ(T->UseCount, 2);
    CloseCounted(D, T);
    EXPECT_EQ(T->OpenCount, 1);
    CloseCounted(D, T);
    EXPECT_TRUE(D.Tables.empty());

    rezezo::TOpenTableOptions Result;
    Result.Name = "Artikli";
    Result.ResultCursor = true;
    T = D.OpenTable(Result);
    // The calls that follow lower the counts more often than they were raised, which shows that
    // both stop at zero and do not go negative.
    EXPECT_EQ(T->UseCount, 0) << "a result cursor alone does not count a use";
    T->DecUseCount();
    T->DecOpenCount();
    T->DecOpenCount();
    EXPECT_EQ(T->UseCount, 0);
    EXPECT_EQ(T->OpenCount, 0);
}

TEST_F(DataDirectoryTables, ReadOnlyFilesAndReadOnlyDirectory) {
    CreateArtikli(D, "Artikli");
    for (const char* Ext : {".dat", ".idx", ".blb"}) chmod(File(std::string("Artikli") + Ext).c_str(), 0444);
    TDataTable* T = OpenCounted(D, "Artikli");
    EXPECT_TRUE(T->ReadOnly);
    // This flag tells that the files themselves are read-only. In the test of a read-only
    // directory ReadOnly is set while this one stays false.
    EXPECT_TRUE(T->ReadOnlyAttribute);
    // A table that cannot be written takes no slot in the lock file, unlike the shared table
    // opened elsewhere in these tests.
    EXPECT_EQ(T->Locks.TableLocks, nullptr);
    CloseCounted(D, T);
    F.session().CloseDataDirectory(&D);

    TempDir Other;
    TDataDirectory& Writable = F.Open(Other.path().string());
    CreateArtikli(Writable, "Artikli");
    // The directory is closed before its lock file changes mode, so that the next open finds the
    // file read-only and marks the whole directory so.
    F.session().CloseDataDirectory(&Writable);
    chmod((Other.path() / "rezezo.lck").c_str(), 0444);
    TDataDirectory& Locked = F.Open(Other.path().string());
    ASSERT_TRUE(Locked.ReadOnly);
    // Wrapping the calls in std::function lets create, rename and delete share one check of the
    // error code and of the message.
    for (const auto& Action : std::vector<std::function<void()>>{
             [&] { CreateArtikli(Locked, "Novo"); },
             [&] { Locked.RenameTable("Artikli", nullptr, false, "Novo"); },
             [&] { Locked.DeleteTable("Artikli"); },
         }) {
        const auto E = CatchEngineError(Action);
        EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_OSEACCES);
        EXPECT_NE(std::string(E.what()).find("Access denied to table or backup file '"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(Other.path() / "Artikli.dat"));
}

// The lock file alone is made read-only here, and the table files stay writable. Tables must still
// open, but with ReadOnly taken over from the directory.
TEST_F(DataDirectoryTables, ReadOnlyDirectoryOpensTablesReadOnly) {
    CreateArtikli(D, "Artikli");
    F.session().CloseDataDirectory(&D);
    chmod(File("rezezo.lck").c_str(), 0444);
    const auto Before = FileDigest(File("Artikli.dat"));
    TDataDirectory& Locked = F.Open(Dir.path().string());
    ASSERT_TRUE(Locked.ReadOnly);
    TDataTable* T = OpenCounted(Locked, "Artikli", false, true);
    EXPECT_TRUE(T->ReadOnly);
    EXPECT_FALSE(T->ReadOnlyAttribute);
    // The flush is asked for directly and the close gives another chance to write, so the digest
    // is compared after both.
    T->FlushBuffers(false, true, true, true);
    CloseCounted(Locked, T);
    EXPECT_EQ(FileDigest(File("Artikli.dat")), Before) << "a read-only table writes nothing";
}

// A server session is shown the database's name and a client session its path. The callback state
// makes a server session answer like a client one.
TEST_F(DataDirectoryTables, ServerSessionsNameTheDatabase) {
    F.engine().EngineType = rezezo::TEngineType::etServer;
    EXPECT_EQ(D.GetDatabaseName(), "Baza");
    F.session().SetInCallback(true);
    EXPECT_EQ(D.GetDatabaseName(), Dir.path().string()) << "application code inside an event sees the path";
    F.session().SetInCallback(false);
    F.engine().EngineType = rezezo::TEngineType::etClient;
}

TEST_F(DataDirectoryTables, UncountedOpensAndUnusedTables) {
    CreateArtikli(D, "Artikli");
    rezezo::TOpenTableOptions Uncounted;
    Uncounted.Name = "Artikli";
    // Such an open makes the table available without raising OpenCount, and a repeated one returns
    // the same object.
    Uncounted.NoOpenCount = true;
    TDataTable* T = D.OpenTable(Uncounted);
    EXPECT_TRUE(T->Opened);
    EXPECT_EQ(T->OpenCount, 0);
    EXPECT_EQ(D.OpenTable(Uncounted), T);
    EXPECT_EQ(OpenCounted(D, "Artikli"), T);
    EXPECT_EQ(T->OpenCount, 1);
    // The last argument marks the close of an uncounted open. OpenCount is still 1 from the
    // counted one, so the table must stay until that one is closed too.
    D.CloseTable(T, false, false, false, true);
    ASSERT_EQ(D.Tables.size(), 1u) << "a counted open still holds it";
    CloseCounted(D, T);
    EXPECT_TRUE(D.Tables.empty());

    TempDir KeptDir;
    rezezo::TOpenDirectoryOptions Keep{"Kept", KeptDir.path().string()};
    Keep.KeepTablesOpen = true;
    TDataDirectory& K = *F.session().OpenDataDirectory(Keep);
    CreateArtikli(K, "Artikli");
    CreateArtikli(K, "Cenik");
    TDataTable* Artikli = OpenCounted(K, "Artikli");
    TDataTable* Cenik = OpenCounted(K, "Cenik");
    CloseCounted(K, Cenik);
    ASSERT_EQ(K.Tables.size(), 2u);
    EXPECT_TRUE(Cenik->Opened) << "kept open without a cursor";
    // Neither table may go: Artikli is in use, and Cenik, though idle, belongs to a directory that
    // keeps its tables open.
    K.CloseUnusedTables();
    ASSERT_EQ(K.Tables.size(), 2u) << "a kept directory keeps its idle tables";
    EXPECT_EQ(Artikli->OpenCount, 1);
    EXPECT_EQ(Cenik->UseCount, 0);
    CloseCounted(K, Artikli);
}

TEST_F(DataDirectoryTables, DeleteHonoursOpensAndKeptTables) {
    CreateArtikli(D, "Artikli");
    TDataTable* T = OpenCounted(D, "Artikli");
    EXPECT_EQ(CatchEngineError([&] { D.DeleteTable("Artikli"); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    CloseCounted(D, T);

    TempDir KeptDir;
    rezezo::TOpenDirectoryOptions Keep{"Kept", KeptDir.path().string()};
    Keep.KeepTablesOpen = true;
    TDataDirectory& K = *F.session().OpenDataDirectory(Keep);
    CreateArtikli(K, "Artikli");
    T = OpenCounted(K, "Artikli");
    CloseCounted(K, T);
    ASSERT_EQ(K.Tables.size(), 1u) << "the directory keeps it";
    EXPECT_TRUE(K.Tables[0]->Opened);
    // A kept table without users does not block the delete, unlike the open one above. It leaves
    // the list and all its files go with it.
    K.DeleteTable("Artikli");
    EXPECT_TRUE(K.Tables.empty());
    for (const char* Ext : {".dat", ".idx", ".blb"})
        EXPECT_FALSE(fs::exists(KeptDir.path() / (std::string("Artikli") + Ext)));
}

TEST_F(DataDirectoryTables, RenameMovesTheFilesAndResorts) {
    CreateArtikli(D, "Artikli");
    CreateArtikli(D, "Cenik");
    TDataTable* Cenik = OpenCounted(D, "Cenik");
    TDataTable* Artikli = OpenCounted(D, "Artikli");
    CloseCounted(D, Artikli);
    // The null directory means the rename stays within D. The extension in the new name is
    // dropped, so the file is Zaloga.dat and not Zaloga.dat.dat.
    D.RenameTable("Artikli", nullptr, false, "Zaloga.dat");
    for (const char* Ext : {".dat", ".idx", ".blb"}) {
        EXPECT_FALSE(fs::exists(File(std::string("Artikli") + Ext)));
        EXPECT_TRUE(fs::exists(File(std::string("Zaloga") + Ext)));
    }
    TDataTable* Zaloga = OpenCounted(D, "Zaloga");
    ASSERT_EQ(D.Tables.size(), 2u);
    // Artikli sorted before Cenik, but Zaloga sorts after it, so the renamed table has to take the
    // later position.
    EXPECT_EQ(D.Tables[0].get(), Cenik);
    EXPECT_EQ(D.Tables[1].get(), Zaloga);
    ASSERT_NE(Zaloga->Locks.TableLocks, nullptr);
    // The slot equals the size of the list, so slots count from 1 and this is the last one.
    EXPECT_EQ(Zaloga->Locks.TableLocks->Slot, D.Locks->TableLocks.size()) << "a new slot at the end";
    EXPECT_EQ(CatchEngineError([&] { D.RenameTable("Zaloga", nullptr, false, "X"); }).ErrorCode,
              rezezo::REZEZO_OSEACCES);
    CloseCounted(D, Zaloga);
    CloseCounted(D, Cenik);

    // A table without a BLOB file; and no rename replaces a file.
    fs::remove(File("Zaloga.blb"));
    D.RenameTable("Zaloga", nullptr, false, "Brez");
    EXPECT_TRUE(fs::exists(File("Brez.dat")) && fs::exists(File("Brez.idx")));
    const auto Before = FileDigest(File("Cenik.dat"));
    // Any error code will do here. What matters is that Cenik keeps its bytes and that Brez still
    // has both its files afterwards.
    EXPECT_NE(CatchEngineError([&] { D.RenameTable("Brez", nullptr, false, "Cenik"); }).ErrorCode, 0);
    EXPECT_EQ(FileDigest(File("Cenik.dat")), Before);
    EXPECT_TRUE(fs::exists(File("Brez.dat")) && fs::exists(File("Brez.idx"))) << "a refused rename is undone";

    // The true flag turns the files into their backup extensions, .dbk and .ibk, so giving the
    // same name again is not a clash.
    D.RenameTable("Brez", nullptr, true, "Brez");
    EXPECT_TRUE(fs::exists(File("Brez.dbk")) && fs::exists(File("Brez.ibk")));
}

// The system's rename does not work across file systems, so when /dev/shm is a separate one the
// files have to be copied and the originals removed.
TEST_F(DataDirectoryTables, RenameIntoAnotherFileSystem) {
    const fs::path Shm = "/dev/shm";
    std::error_code Error;
    if (!fs::is_directory(Shm, Error) || access(Shm.c_str(), W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path Target = Shm / ("korvex-e10-" + std::to_string(getpid()));
    fs::create_directory(Target);
    // The destructor removes the folder even when a failed ASSERT or an exception leaves the test
    // early.
    struct TRemove {
        fs::path P;
        ~TRemove() { fs::remove_all(P); }
    } Cleanup{Target};
    CreateArtikli(D, "Artikli");
    TDataDirectory& Into = F.Open(Target.string(), "Shm");
    // Only the index name is taken and the data name is free, so the clash may come up with the
    // move half done. The source must then still be complete, and the file must keep its 4 bytes.
    std::ofstream(Target / "Stara.idx") << "keep";
    EXPECT_NE(CatchEngineError([&] { D.RenameTable("Artikli", &Into, false, "Stara"); }).ErrorCode, 0);
    EXPECT_TRUE(fs::exists(File("Artikli.dat")) && fs::exists(File("Artikli.idx")));
    EXPECT_EQ(fs::file_size(Target / "Stara.idx"), 4u) << "no file is replaced";
    D.RenameTable("Artikli", &Into, false, "Nova");
    EXPECT_FALSE(fs::exists(File("Artikli.dat")));
    TDataTable* T = OpenCounted(Into, "Nova", false, true);
    EXPECT_EQ(T->GetFieldCount(), ArtikliFields().size());
    CloseCounted(Into, T);
}

// A temporary name is the prefix with the first free number: 0 is taken by a file on disk, so 1
// comes back, and once a listed table holds 1 the answer is 2.
TEST_F(DataDirectoryTables, TemporaryNamesSkipFilesAndOpenTables) {
    const std::string Prefix = rezezo::UniqueNamePrefix();
    std::ofstream(File(Prefix + "0.dat")) << "x";
    EXPECT_EQ(D.GetTempTableName(), Prefix + "1.dat");
    // This table is put into the list by hand and has no file, so only a look at D.Tables can rule
    // its name out.
    auto Listed = std::make_unique<TDataTable>(D);
    Listed->TableName = Prefix + "1";
    D.Tables.push_back(std::move(Listed));
    EXPECT_EQ(D.GetTempTableName(), Prefix + "2.dat");
}

TEST_F(DataDirectoryTables, IndexBackupAndRestore) {
    CreateArtikli(D, "Artikli");
    TempDir Elsewhere;
    TDataDirectory& Backups = F.Open(Elsewhere.path().string(), "Backups");
    const auto Original = FileDigest(File("Artikli.idx"));
    TDataTable* T = OpenCounted(D, "Artikli", true);
    // Elsewhere the copy is the table's under a name of this process: the
    // folder may be another database's or another process's private one.
    const auto CopyThere = [&] {
        // The folder is read again on each call, and copies are found by extension because only
        // the start of their name is known.
        std::vector<fs::path> Copies;
        for (const auto& E : fs::directory_iterator(Elsewhere.path()))
            if (E.path().extension() == ".ibk") Copies.push_back(E.path());
        return Copies;
    };
    T->BackupIndexFile(Backups);
    ASSERT_EQ(CopyThere().size(), 1u);
    const fs::path Backup = CopyThere().front();
    EXPECT_TRUE(Backup.filename().string().starts_with("Artikli~")) << Backup;
    // The index is emptied and flushed so that the restore has something to bring back; without
    // this the digests at the end would match even if the restore did nothing.
    T->EmptyIndexFile();
    T->FlushBuffers(false);
    T->RestoreIndexFile(Backups, false, false);
    EXPECT_FALSE(fs::exists(Backup)) << "moved into the table's directory";
    EXPECT_TRUE(fs::exists(File("Artikli.ibk")));
    T->BackupIndexFile(Backups);
    ASSERT_EQ(CopyThere().size(), 1u);
    // With these flags the copy is deleted after use. The Artikli.ibk left by the first restore
    // stays, and is compared at the end.
    T->RestoreIndexFile(Backups, true, true);
    EXPECT_TRUE(CopyThere().empty()) << "deleted";
    CloseCounted(D, T);
    // The digests are taken after the close, when the table has written what it still held.
    EXPECT_EQ(FileDigest(File("Artikli.idx")), Original);
    EXPECT_EQ(FileDigest(File("Artikli.ibk")), Original);
}

}  // namespace data_directory_test
}  // namespace korvex::testing
