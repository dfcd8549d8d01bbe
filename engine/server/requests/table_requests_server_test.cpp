// Table maintenance, stream and index requests: the engine's remote cursor
// against the real server in a forked child, checked through the table
// files with local sessions, and raw requests where a client of ours
// would never send them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_messages_definitions.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/cursor_messages_streams.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/testing/local_folder.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;
using rezezo::server::testing::TSessionClient;
using namespace korvex::testing;
using rezezo::server::testing::InLocalFolder;

// Runs table, stream and index requests against a server child working in a temporary folder, and
// judges the outcome from the table files with local sessions of this process. Shops sets up two
// databases and their users; the tests reach them through As and Admin with the engine's remote
// cursor, or through RawAs and RawCursor with hand-made requests. THeard collects what a cursor's
// hooks hear, so that a remote run can be compared with a local one over a copy of the same files.
// A remote cursor that holds a table exclusively has to be closed before a local session opens
// that table.
constexpr int StockRecords = 60;

// Appends record i with values the tests count on: i = 1 gives "Artikel 1001" with Zaloga 1 and no
// memo, i = 4 gives "Artikel 1004" with the memo "Opis 4". Of the 60 stock records 15 therefore
// carry a memo, which is what the alters without Opis would lose. Cena is left unset on purpose:
// the unique index builds need it null in every record, so that they meet duplicates.
void AppendStock(TDataCursor& Cursor, int i) {
    auto Record = NewRecordBuffer(Cursor);
    Cursor.InitRecord(*Record);
    SetTextField(Cursor, *Record, "Naziv", "Artikel " + std::to_string(1000 + i));
    SetIntField(Cursor, *Record, "Zaloga", i);
    if (i % 4 == 0) SetTextField(Cursor, *Record, "Opis", "Opis " + std::to_string(i));
    Cursor.AppendRecord(*Record, false, true, false, false, false);
    Cursor.FreeRecordBlobs(*Record);
}

// Makes a table from SampleDefinition and fills it with records 1 to Records; 0 leaves it empty. A
// password that is not empty also turns encryption on. The cursor is local to the function, so the
// table is closed again on return and a caller that wants to add more opens its own.
void MakeTable(TDataDirectory& Directory, const std::string& Name, int Records, const std::string& Password = "") {
    TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Name);
    Cursor.Exclusive = true;
    TTableDefinition Definition = SampleDefinition();
    if (!Password.empty()) {
        Definition.Encrypted = true;
        Definition.Password = Password;
    }
    Cursor.CreateTable(Definition);
    // The appends need an open cursor, and this line holds whether or not CreateTable left it
    // open.
    if (!Cursor.IsOpen()) Cursor.OpenCursor();
    for (int i = 1; i <= Records; ++i) AppendStock(Cursor, i);
}

// Two databases with crossed rights, which the copy test depends on: ana may read Trgovina and
// create in Skladisce, bor may change records in Trgovina and only read Skladisce. The folder
// names are relative and have to resolve inside the fixture's Dir, since Folder() looks for the
// same tables there.
TServerChildSetup Shops() {
    TServerChildSetup Setup;
    Setup.Configure = [](TConfiguration& Configuration) {
        Configuration.AddUser("ana", "pa", 10, false, "");
        Configuration.AddUser("bor", "pb", 10, false, "");
        bool Failed = false;
        Configuration.AddDatabase("Trgovina", "", "trgovina", Failed);
        Configuration.AddDatabase("Skladisce", "", "skladisce", Failed);
        // The four record rights and nothing else. The rights test relies on bor having no right
        // to build or drop indexes, so widening this set would turn its expected refusals into
        // successes.
        const TDatabaseRights Writer = RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete);
        Configuration.AddDatabaseUser("Trgovina", "ana", RightBit(drRead));
        Configuration.AddDatabaseUser("Trgovina", "bor", Writer);
        Configuration.AddDatabaseUser("Skladisce", "ana", RightBit(drRead) | RightBit(drCreate));
        Configuration.AddDatabaseUser("Skladisce", "bor", RightBit(drRead));
        // No table is put into this database here, so its folder is made by itself. It has to stay
        // without a table named Kopija, whose absence and later presence the copy test checks.
        std::filesystem::create_directories("skladisce");
        InLocalFolder("trgovina", [](TDataDirectory& Directory) { MakeTable(Directory, "Artikli", StockRecords); });
        // The password is given twice: to MakeTable, which puts it into the definition, and to
        // InLocalFolder, for the local session that works with the table.
        InLocalFolder(
            "trgovina", [](TDataDirectory& Directory) { MakeTable(Directory, "Skrito", 1, "Skrivnost"); },
            "Skrivnost");
    };
    return Setup;
}

// The engine error code Run raises, 0 when it raises none.
int CodeOf(const std::function<void()>& Run) {
    // Only engine errors become a code. Any other exception passes through and fails the running
    // test, so it cannot be mistaken for a refusal or for success.
    try {
        Run();
    } catch (const EREZEZOEngineError& Error) {
        return Error.ErrorCode;
    }
    return 0;
}

// Reads the file untranslated, so line ends count in a comparison. A file that cannot be opened
// gives an empty vector and no error; a test for which existence matters has to check that
// separately.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// What a client's hooks heard, in order: "2 <percent>", "4 <text>",
// "5 <text>", "6 <cause> <text>".
struct THeard {
    // Calls holds every hook call as text in the order of arrival, which is what the comparisons
    // use. Percents repeats the percent calls as numbers, so that Increasing can check their
    // order.
    std::vector<std::string> Calls;
    std::vector<int> Percents;
    // The answer HearDataLost gives to each data-lost question; a test sets it to false before the
    // operation in order to stop it.
    bool Continue = true;
};

// Owner is the THeard that Listen registered, passed back as an untyped pointer. The THeard
// therefore has to live for as long as the cursor can still call its hooks.
void HearPercent(void* Owner, std::int32_t Percent) {
    auto& H = *static_cast<THeard*>(Owner);
    H.Calls.push_back("2 " + std::to_string(Percent));
    H.Percents.push_back(Percent);
}
// Keeps the text and drops the number that comes with it, so two runs are compared by their steps
// and not by that value.
void HearProgress(void* Owner, std::string_view Text, std::int32_t) {
    static_cast<THeard*>(Owner)->Calls.push_back("4 " + std::string(Text));
}
// Without the times a run started and ended at (" at " and a date): a
// local and a remote run may fall in different seconds.
void HearLog(void* Owner, std::string_view Text) {
    // Cuts the line at the first " at " that a digit follows. "Looked at keys at 10:15" passes
    // over the first one, since a k follows, and becomes "5 Looked at keys". Without a match At is
    // npos and substr keeps the whole line. The size test guards a text ending in " at ", and the
    // cast is needed because isdigit is undefined for negative char values.
    std::size_t At = Text.find(" at ");
    while (At != std::string_view::npos && !(At + 4 < Text.size() && std::isdigit((unsigned char)Text[At + 4])))
        At = Text.find(" at ", At + 1);
    static_cast<THeard*>(Owner)->Calls.push_back("5 " + std::string(Text.substr(0, At)));
}
// Records the question first and then answers it through the Continue reference; the last
// reference is left as the caller set it. Since each question leaves one entry beginning with 6,
// the tests count those entries to learn how often the client was asked.
void HearDataLost(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool&) {
    auto& H = *static_cast<THeard*>(Owner);
    H.Calls.push_back("6 " + std::to_string(Cause) + " " + std::string(Text));
    Continue = H.Continue;
}

// Puts all four hooks on one THeard, so its Calls show how the kinds interleave. Registering is
// not enough for a remote run: calls such as RepairTable also pass flags that say which handlers
// exist, and the server installs its own hooks by those flags.
void Listen(TDataCursor& Cursor, THeard& Heard) {
    Cursor.SetOnPercent(&Heard, HearPercent);
    Cursor.SetOnProgress(&Heard, HearProgress);
    Cursor.SetOnLog(&Heard, HearLog);
    Cursor.SetOnDataLost(&Heard, HearDataLost);
}

// The calls with repeats in a row taken as one: how often a step reports
// its progress is the engine's to pace.
// The hook heard at least one progress step (sub-code 4) and one log line (5).
void ExpectProgressAndLog(const std::vector<std::string>& Calls) {
    // Two silent runs would also compare equal, so the tests that compare hook calls use this to
    // make sure that something was heard at all.
    std::size_t Steps = 0, Lines = 0;
    for (const std::string& Call : Calls) {
        // The first character is the sub-code, a single digit written by the Hear functions, so no
        // entry is empty and reading index 0 is in range.
        if (Call[0] == '4') ++Steps;
        if (Call[0] == '5') ++Lines;
    }
    EXPECT_GT(Steps, 0u);
    EXPECT_GT(Lines, 0u);
}

// Keeps the first of each run of equal neighbours and leaves later returns alone: "4 a", "4 a", "5
// b", "4 a" becomes "4 a", "5 b", "4 a". Order and kinds of calls still have to match between two
// runs, only the number of repeats may differ.
std::vector<std::string> Collapsed(const std::vector<std::string>& Calls) {
    std::vector<std::string> Kept;
    for (const std::string& Call : Calls)
        if (Kept.empty() || Kept.back() != Call) Kept.push_back(Call);
    return Kept;
}

// Where two runs' calls first part, for a failure's message.
std::string FirstDifference(const std::vector<std::string>& A, const std::vector<std::string>& B) {
    // Runs to the end of the longer list, with "(none)" standing in for the shorter one, so a
    // missing tail is reported too: {"4 a"} against {"4 a", "5 b"} gives "call 1: (none) | 5 b".
    // The callers pass the remote run first, so it is the one on the left.
    for (std::size_t i = 0; i < std::max(A.size(), B.size()); ++i) {
        const std::string X = i < A.size() ? A[i] : "(none)", Y = i < B.size() ? B[i] : "(none)";
        if (X != Y) return "call " + std::to_string(i) + ": " + X + " | " + Y;
    }
    return "none";
}

// Equal neighbours are accepted, a step back is not: {0, 50, 50, 100} passes and {0, 50, 40}
// fails. An empty list fails as well, so a run that sent no percents cannot pass.
bool Increasing(const std::vector<int>& Values) {
    for (std::size_t i = 1; i < Values.size(); ++i)
        if (Values[i] < Values[i - 1]) return false;
    return !Values.empty();
}

// Gives each test a fresh folder, a server child set up by Shops and a started engine in the
// test's own process. Because each test builds all three anew, tests may empty, rename or damage
// Artikli without regard to one another.
class TableRequestsServerTest : public ::testing::Test {
protected:
    TableRequestsServerTest() : Child(Dir.path().string(), Shops()) {}

    // A logged-in remote session of User with Database open.
    struct TRemote {
        // Session owns the connection that Directory works through, and Directory is a plain
        // pointer which this struct does not delete. Cursors made from a TRemote refer to that
        // directory, so they have to go before it does.
        TDataSession Session;
        TDataDirectory* Directory = nullptr;
    };
    // The order is fixed: Aim gives the session its target and user, Login needs both, and the
    // database can be opened only by a logged-in session. A refusal at any step is thrown to the
    // test as an engine error.
    std::unique_ptr<TRemote> As(const std::string& User, const std::string& Password,
                                const std::string& Database = "Trgovina") {
        auto Remote = std::make_unique<TRemote>();
        Child.Aim(Remote->Session, User, Password);
        Remote->Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = Database;
        Remote->Directory = Remote->Session.OpenDataDirectory(Options);
        return Remote;
    }
    // Shops gives this account no database rights of its own; the tests use it for the requests
    // that ana and bor are refused.
    std::unique_ptr<TRemote> Admin() { return As("Admin", "TRokvel"); }
    // A cursor of Remote on Table, closed and set for maintenance.
    static std::unique_ptr<TDataCursor> Named(TRemote& Remote, const std::string& Table) {
        auto Cursor = std::make_unique<TDataCursor>(*Remote.Directory, false);
        Cursor->SetTableName(Table);
        Cursor->Exclusive = true;
        return Cursor;
    }
    // Shared by default, which lets two sessions hold one table, as the retried update needs. The
    // tests ask for Exclusive when they empty a table or change its indexes.
    static std::unique_ptr<TDataCursor> Opened(TRemote& Remote, const std::string& Table, bool Exclusive = false) {
        auto Cursor = std::make_unique<TDataCursor>(*Remote.Directory, false);
        Cursor->SetTableName(Table);
        Cursor->Exclusive = Exclusive;
        Cursor->OpenCursor();
        return Cursor;
    }

    // Takes the folder's lower-case name and not the database name that As takes: "trgovina" here,
    // "Trgovina" there. On a case-sensitive file system the two cannot be exchanged.
    std::string Folder(const std::string& Database = "trgovina") { return Dir.file(Database); }
    // Looks for the table's data file alone, with the extension the local engine uses. The file
    // system is asked directly, so the answer does not depend on what the server or a cursor
    // believes.
    bool TableFileExists(const std::string& Name, const std::string& Database = "trgovina") {
        return std::filesystem::exists(std::filesystem::path(Folder(Database)) /
                                       (Name + std::string(Engine().TableDataExtension)));
    }
    // Counts through a local session and not through the server, so a change that was only
    // reported and never reached the files shows up. The table is opened shared and without a
    // password: remote cursors that hold it exclusively have to be closed first, and a protected
    // table cannot be counted this way.
    std::uint32_t LocalCount(const std::string& Table, const std::string& Database = "trgovina") {
        std::uint32_t Count = 0;
        InLocalFolder(Folder(Database), [&](TDataDirectory& Directory) {
            TDataCursor Cursor(Directory, false);
            Cursor.SetTableName(Table);
            Cursor.OpenCursor();
            Count = std::uint32_t(Cursor.GetRecordCount());
        });
        return Count;
    }
    // The bytes of Table's three files, by extension.
    std::map<std::string, std::vector<std::uint8_t>> TableFiles(const std::string& Table) {
        // Compares the whole stem, so files of other tables stay out, while an extra file with the
        // same stem and another extension becomes an extra key. Two maps are thus equal only if
        // the same files exist with the same bytes.
        std::map<std::string, std::vector<std::uint8_t>> Files;
        for (const auto& Entry : std::filesystem::directory_iterator(Folder()))
            if (Entry.path().stem() == Table) Files[Entry.path().extension().string()] = FileBytes(Entry.path());
        return Files;
    }

    // A raw client of User with Trgovina open: the directory's handle.
    std::uint32_t RawAs(TSessionClient& Client, const std::string& User, const std::string& Password,
                        std::uint32_t Version = 42600) {
        // EXPECT is used because the ASSERT macros return without a value and so do not fit a
        // function that returns a handle. Version goes both into Open and into the directory
        // request, since the layout of a message depends on it; a test that plays an older client
        // has to pass the same number to its later Write calls.
        EXPECT_EQ(Client.Open(Child.MainPort(), Version), 0);
        EXPECT_EQ(Client.Login(User, Password), 0);
        EXPECT_EQ(Client.Ask(REQUEST_OPENDATADIR,
                             [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina", false}, Version); }),
                  0);
        return ReadOpenDirectoryReply(Client.Items).Handle;
    }
    // The new cursor has no table open yet. Requests that name their table, such as create or
    // alter, can use it at once, the others need REQUEST_OPENCURSOR first. The handle is read from
    // Client.Items straight after Ask, while the items are still those of this reply.
    std::uint32_t RawCursor(TSessionClient& Client, std::uint32_t Directory) {
        EXPECT_EQ(Client.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }), 0);
        return ReadHandle(Client.Items);
    }

    // Session Handle as the administration listener lists it; none when it
    // is not listed.
    std::optional<server::TDataServer::TSessionInfo> Listed(std::uint32_t Handle) {
        return rezezo::server::testing::ListedSession(Child.AdminPort(), Handle, "Admin", "TRokvel", "quorndapelt");
    }

    TempDir Dir;
    TServerChild Child;
    // Started, so that local sessions of the test can open the tables too.
    StartedEngine Started;
};

// Makes three tables: one locally without a list, one remotely without a list and one remotely
// with an empty list. The local one supplies the expected default words, so the test does not
// carry a copy of the engine's list.
TEST_F(TableRequestsServerTest, CreateTakesTheDefaultStopWordsWithoutAListAndNoneFromAnEmptyOne) {
    auto Remote = Admin();
    TTableDefinition Defaults = SampleDefinition();
    // The flag, and not the length of the list, separates "use the defaults" from "use no stop
    // words". If the flag were lost on the way to the server, the two remote tables would come out
    // alike.
    Defaults.HasStopWords = false;
    Named(*Remote, "Privzeto")->CreateTable(Defaults);
    TTableDefinition Empty = SampleDefinition();
    Empty.HasStopWords = true;
    Empty.StopWords.clear();
    Named(*Remote, "Brez")->CreateTable(Empty);

    std::vector<std::string> EngineDefaults, FromDefaults, FromEmpty;
    std::filesystem::create_directories(Dir.file("lokalno"));
    InLocalFolder(Dir.file("lokalno"), [&](TDataDirectory& Directory) {
        TDataCursor Local(Directory, false);
        Local.SetTableName("Vzorec");
        Local.Exclusive = true;
        TTableDefinition Definition = SampleDefinition();
        Definition.HasStopWords = false;
        Local.CreateTable(Definition);
        if (!Local.IsOpen()) Local.OpenCursor();
        EngineDefaults = Local.GetStopWords();
    });
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor A(Directory, false);
        A.SetTableName("Privzeto");
        A.OpenCursor();
        FromDefaults = A.GetStopWords();
        TDataCursor B(Directory, false);
        B.SetTableName("Brez");
        B.OpenCursor();
        FromEmpty = B.GetStopWords();
        // Shows that the rest of the definition arrives together with the empty list: four fields
        // and three secondary indexes.
        EXPECT_EQ(B.GetFieldCount(), 4);
        EXPECT_EQ(B.GetIndexCount(), 3);
    });
    // Without this check an empty default list would make both of the following lines hold and
    // prove nothing.
    EXPECT_FALSE(EngineDefaults.empty());
    EXPECT_EQ(FromDefaults, EngineDefaults);
    EXPECT_TRUE(FromEmpty.empty());
}

// Every request that names its table, and the index requests, check their
// right before anything is touched.
TEST_F(TableRequestsServerTest, EachMaintenanceRequestNeedsItsRight) {
    // The bytes are taken before the first refused request and compared after the last, so a
    // request that changes the table and then reports a missing right is caught as well.
    const auto Before = TableFiles("Artikli");
    auto Ana = As("ana", "pa");
    // ana can only read Trgovina, so each of these has to end in the same error. Every entry makes
    // its own cursor, which keeps one refusal from influencing the next; the number beside it
    // merely names the case when it fails.
    const std::vector<std::pair<std::string, std::function<void()>>> Refused = {
        {"470", [&] { TTableDefinition D = SampleDefinition(); Named(*Ana, "Nova")->CreateTable(D); }},
        {"480", [&] { TTableDefinition D = SampleDefinition(); Named(*Ana, "Artikli")->AlterTable(D, true, false, false); }},
        {"490", [&] { Named(*Ana, "Artikli")->RepairTable(true, false, false, false, false); }},
        {"500", [&] { Named(*Ana, "Artikli")->UpgradeTable(false, false); }},
        {"520", [&] { Named(*Ana, "Artikli")->DeleteTable(); }},
        {"530", [&] { Named(*Ana, "Artikli")->RenameTable("Drugo"); }},
        {"540", [&] { Named(*Ana, "Artikli")->OptimizeTable("", true, false); }},
    };
    for (const auto& [Code, Run] : Refused) EXPECT_EQ(CodeOf(Run), REZEZO_REMOTENOTAUTH) << Code;
    EXPECT_FALSE(TableFileExists("Nova"));

    // Bor may change records, but not build or drop indexes.
    auto Bor = As("bor", "pb");
    auto Cursor = Opened(*Bor, "Artikli", true);
    // A copy of a real descriptor under a new name, so the request is sound in itself and the
    // missing right is what stands in its way.
    TIndexDescriptor Index = Cursor->GetIndexDesc(1);
    Index.SetName("PoZalogi2");
    EXPECT_EQ(CodeOf([&] { Cursor->AddSecondaryIndex(Index, false); }), REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(CodeOf([&] { Cursor->DeleteIndex("PoZalogi"); }), REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(CodeOf([&] { Cursor->DeleteAllIndexes(); }), REZEZO_REMOTENOTAUTH);
    // bor holds the table exclusively; it is released before the files are read and compared.
    Cursor.reset();
    EXPECT_TRUE(TableFiles("Artikli") == Before) << "the table's files changed";
}

// The steps build on one another: 60 records are optimised, then emptied, and the empty table is
// renamed to Prazno and deleted. After each step the files are checked, since the next step would
// hide what the former left.
TEST_F(TableRequestsServerTest, AdministratorRunsTheMaintenanceRequests) {
    auto Remote = Admin();
    THeard Heard;
    {
        auto Cursor = Named(*Remote, "Artikli");
        Listen(*Cursor, Heard);
        Cursor->OptimizeTable("PoZalogi", true, true);
    }
    EXPECT_EQ(LocalCount("Artikli"), std::uint32_t(StockRecords));
    EXPECT_TRUE(Increasing(Heard.Percents));
    EXPECT_EQ(Heard.Percents.back(), 100);
    {
        // Emptying works on the table the cursor has open, unlike optimising, renaming and
        // deleting, which name their table and take a closed cursor.
        auto Cursor = Opened(*Remote, "Artikli", true);
        Cursor->EmptyTable();
        EXPECT_EQ(Cursor->GetRecordCount(), 0);
    }
    EXPECT_EQ(LocalCount("Artikli"), 0u);
    Named(*Remote, "Artikli")->RenameTable("Prazno");
    EXPECT_TRUE(TableFileExists("Prazno"));
    EXPECT_FALSE(TableFileExists("Artikli"));
    Named(*Remote, "Prazno")->DeleteTable();
    EXPECT_FALSE(TableFileExists("Prazno"));
}

TEST_F(TableRequestsServerTest, AVerifyReportsADamagedIndexAndARepairMendsIt) {
    // The damage is done before the files are copied, so the remote and the local verify read the
    // same broken index.
    InLocalFolder(Folder(), [](TDataDirectory& Directory) { TableDamage::RemoveKey(Directory, "Artikli", 1, 7); });
    // The same verify on a copy of the files, by a local cursor.
    const std::string Copy = Dir.file("kopija");
    std::filesystem::create_directories(Copy);
    for (const auto& Entry : std::filesystem::directory_iterator(Folder()))
        if (Entry.path().stem() == "Artikli") std::filesystem::copy_file(Entry.path(), std::filesystem::path(Copy) / Entry.path().filename());
    THeard Local;
    // Starts as true so that the later check for false fails if the local run never set it.
    bool LocalSound = true;
    InLocalFolder(Copy, [&](TDataDirectory& Directory) {
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Artikli");
        Cursor.Exclusive = true;
        Listen(Cursor, Local);
        LocalSound = Cursor.RepairTable(true, false, true, true, false);
    });
    auto Remote = Admin();
    THeard Verify;
    auto Cursor = Named(*Remote, "Artikli");
    Listen(*Cursor, Verify);
    // The flags are VerifyOnly, AfterUpgrade, progress handler, log handler and ForceIndexRebuild.
    // A verify alone leaves the damage in place, which is why the repair further down still finds
    // it.
    EXPECT_FALSE(Cursor->RepairTable(true, false, true, true, false));
    EXPECT_FALSE(LocalSound);
    EXPECT_TRUE(Collapsed(Verify.Calls) == Collapsed(Local.Calls))
        << FirstDifference(Collapsed(Verify.Calls), Collapsed(Local.Calls));
    ExpectProgressAndLog(Verify.Calls);

    // A repair also answers false when it found damage, even though it mended it. The verify after
    // it, answering true, is what proves the mending.
    EXPECT_FALSE(Cursor->RepairTable(false, false, false, false, false));
    EXPECT_TRUE(Cursor->RepairTable(true, false, false, false, false));
}

TEST_F(TableRequestsServerTest, DataHeaderOfAClosedProtectedTableComesWithItsPassword) {
    auto Remote = Admin();
    // The server needs the password for the protected table just as the local session does, which
    // gets it as the last argument of InLocalFolder.
    Remote->Session.AddPassword("Skrivnost");
    TTableFileHeader Header;
    std::string Password;
    Named(*Remote, "Skrito")->GetDataHeader(Header, Password);
    EXPECT_EQ(Password, "Skrivnost");
    TTableFileHeader Local;
    std::string LocalPassword;
    InLocalFolder(
        Folder(),
        [&](TDataDirectory& Directory) {
            TDataCursor Cursor(Directory, false);
            Cursor.SetTableName("Skrito");
            Cursor.GetDataHeader(Local, LocalPassword);
        },
        "Skrivnost");
    // The complete header has to arrive byte for byte as a local cursor reads it, not merely the
    // fields a client happens to use.
    EXPECT_EQ(Header.Bytes, Local.Bytes);
}

TEST_F(TableRequestsServerTest, AStreamSavedFromOneTableLoadsIntoAnEmptyCopy) {
    auto Remote = Admin();
    // Made from the same definition as Artikli, so that the stream's fields fit the table it is
    // loaded into.
    TTableDefinition Definition = SampleDefinition();
    Named(*Remote, "Kopija")->CreateTable(Definition);
    std::vector<std::uint8_t> Saved;
    std::uint64_t Size = 0;
    THeard Heard;
    {
        auto Source = Opened(*Remote, "Artikli");
        Listen(*Source, Heard);
        // Size tells how many bytes of Saved belong to the stream; the buffer itself may be
        // longer. Loading therefore passes Size, and both buffers are cut to their sizes before
        // they are compared.
        Source->SaveToStream(Saved, Size, 0, true);
    }
    ASSERT_GT(Size, 0u);
    EXPECT_EQ(Heard.Percents.back(), 100);
    {
        auto Target = Opened(*Remote, "Kopija");
        Target->LoadFromStream(Saved.data(), Size, 0, false, false);
        EXPECT_EQ(Target->GetRecordCount(), StockRecords);
        std::vector<std::uint8_t> Again;
        std::uint64_t AgainSize = 0;
        Target->SaveToStream(Again, AgainSize, 0, false);
        Again.resize(AgainSize);
        Saved.resize(Size);
        // Saving the loaded copy has to give the very stream it was loaded from, which checks the
        // contents of the records, where the count only checks their number.
        EXPECT_EQ(Again, Saved);
    }
    EXPECT_EQ(LocalCount("Kopija"), std::uint32_t(StockRecords));
}

// A table whose stream cannot travel in one reply: the save is refused with
// an error reply, and the cursor is served on.
TEST_F(TableRequestsServerTest, AStreamLargerThanAMessageIsRefusedAndTheCursorGoesOn) {
    InLocalFolder(Folder(), [](TDataDirectory& Directory) {
        // Two small records and the large one added below make the three that the cursor has to
        // report after the refusal.
        MakeTable(Directory, "Veliko", 2);
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Veliko");
        Cursor.OpenCursor();
        auto Record = NewRecordBuffer(Cursor);
        Cursor.InitRecord(*Record);
        SetTextField(Cursor, *Record, "Naziv", "Velik opis");
        // The memo alone is as long as the largest message allowed, so the stream with its other
        // fields cannot fit into one reply.
        SetTextField(Cursor, *Record, "Opis", std::string(RemoteMaxMessageSize, 'm'));
        Cursor.AppendRecord(*Record, false, true, false, false, false);
        Cursor.FreeRecordBlobs(*Record);
    });
    auto Remote = Admin();
    // The server reads and copies the whole memo before it finds the reply
    // too large: on a busy machine that takes longer than the fixture's
    // short wait for a reply.
    Remote->Session.RemoteTimeout = 120;
    auto Cursor = Opened(*Remote, "Veliko");
    std::vector<std::uint8_t> Saved;
    std::uint64_t Size = 0;
    EXPECT_EQ(CodeOf([&] { Cursor->SaveToStream(Saved, Size, 0, false); }), REZEZO_REMOTEUNKNOWN);
    // The same cursor answers the next request, and then a second cursor saves a small stream over
    // the same session: the refusal left neither the cursor nor the connection out of step.
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
    auto Small = Opened(*Remote, "Artikli");
    Small->SaveToStream(Saved, Size, 0, false);
    EXPECT_GT(Size, 0u);
}

TEST_F(TableRequestsServerTest, ExportFileNamesOfOrdinaryUsersStayInTheDatabaseFolder) {
    // Lies beside the database folder. From inside it, "../zunaj.txt" leads to the same place, so
    // ana tries one target by an absolute and by a relative name.
    const std::string Outside = Dir.file("zunaj.txt");
    {
        auto Ana = As("ana", "pa");
        auto Cursor = Opened(*Ana, "Artikli");
        const TFieldDescriptor* Fields[] = {Cursor->GetFieldDescByName("Naziv"),
                                            Cursor->GetFieldDescByName("Zaloga")};
        // Only the file name changes between the calls, so a different code can come only from the
        // name. The mixed case in "artikli.IDX" shows that letter case does not get a name past
        // the check.
        const auto Export = [&](const std::string& Name) {
            return CodeOf([&] { Cursor->ExportTable(Name, ',', 2, Fields, "", "", '.', false, false); });
        };
        EXPECT_EQ(Export("izvoz.txt"), 0);
        EXPECT_EQ(Export(Outside), REZEZO_REMOTENOTAUTH);
        EXPECT_EQ(Export("../zunaj.txt"), REZEZO_REMOTENOTAUTH);
        // The folder's own files: a text written over them would end the table.
        for (const char* Own : {"Artikli.dat", "artikli.IDX", "rezezo.lck", "Commit.jnl"})
            EXPECT_EQ(Export(Own), REZEZO_REMOTENOTAUTH) << Own;
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Folder()) / "izvoz.txt"));
    EXPECT_FALSE(std::filesystem::exists(Outside));
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "zunaj.txt"));
    // A refusal that came after the file had been opened for writing could already have cut off
    // the table; all 60 records have to be there.
    EXPECT_EQ(LocalCount("Artikli"), std::uint32_t(StockRecords));

    // The administrator names any file, and reads back what was written.
    auto Remote = Admin();
    auto Cursor = Opened(*Remote, "Artikli");
    const TFieldDescriptor* Fields[] = {Cursor->GetFieldDescByName("Naziv"), Cursor->GetFieldDescByName("Zaloga")};
    Cursor->ExportTable(Outside, ',', 2, Fields, "", "", '.', false, false);
    // The same fields and separators give the same bytes, whoever exports them and wherever the
    // file lies.
    EXPECT_EQ(FileBytes(Outside), FileBytes(std::filesystem::path(Folder()) / "izvoz.txt"));
    Cursor.reset();
    TTableDefinition Definition = SampleDefinition();
    Named(*Remote, "Uvoz")->CreateTable(Definition);
    auto Target = Opened(*Remote, "Uvoz");
    // The descriptors come from the cursor of the target table, in the order used for the export,
    // since the columns of the text are matched to fields by position.
    const TFieldDescriptor* Into[] = {Target->GetFieldDescByName("Naziv"), Target->GetFieldDescByName("Zaloga")};
    Target->ImportTable(Outside, ',', 2, Into, "", "", '.', false, false);
    Target.reset();
    EXPECT_EQ(LocalCount("Uvoz"), std::uint32_t(StockRecords));
}

// Our client refuses an import on a read-only cursor itself; the server
// holds to the insert right all the same.
TEST_F(TableRequestsServerTest, ARawImportWithoutTheInsertRightIsRefused) {
    // A sound line for the two fields below, so that a missing or malformed file cannot be the
    // cause of the refusal. The temporary stream closes the file at the end of the statement,
    // before the server is asked.
    std::ofstream(std::filesystem::path(Folder()) / "uvoz.txt") << "\"Artikel 9999\",5\r\n";
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "ana", "pa");
    const std::uint32_t Cursor = RawCursor(Client, Directory);
    ASSERT_EQ(Client.Ask(REQUEST_OPENCURSOR,
                         [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Cursor, "Artikli", false, false}); }),
              0);
    TTextTransferRequest Import;
    Import.Handle = Cursor;
    // The request has to be well formed, because the server reads it in full before it checks the
    // insert right; a wrong key length would give another error. A local cursor supplies the key
    // length and the field descriptors that the server expects.
    InLocalFolder(Folder(), [&](TDataDirectory& Local) {
        TDataCursor Table(Local, false);
        Table.SetTableName("Artikli");
        Table.OpenCursor();
        Import.Position = {std::vector<std::uint8_t>(Table.KeyLength(), 0), true, false};
        Import.Fields = {*Table.GetFieldDescByName("Naziv"), *Table.GetFieldDescByName("Zaloga")};
    });
    Import.FileName = "uvoz.txt";
    EXPECT_EQ(Client.Ask(REQUEST_IMPORTTABLE, [&](TRemoteItemWriter& W) { WriteTextTransfer(W, Import); }),
              REZEZO_REMOTENOTAUTH);
    // The same for emptying the table, which needs the delete right.
    EXPECT_EQ(Client.Ask(REQUEST_EMPTYTABLE, [&](TRemoteItemWriter& W) { WriteTableRequest(W, {Cursor, {}, {}}); }),
              REZEZO_REMOTENOTAUTH);
    // An import that went through would give 61 records, an emptied table 0.
    EXPECT_EQ(LocalCount("Artikli"), std::uint32_t(StockRecords));
}

// The items of a sound 470 for Name, one byte vector each.
std::vector<std::vector<std::uint8_t>> CreateItems(std::uint32_t Cursor, const std::string& Name) {
    TCreateTableRequest Create;
    Create.Handle = Cursor;
    Create.TableName = Name;
    Create.Definition = SampleDefinition();
    // Writes the request with the regular writer and takes it apart again, so that a test can
    // spoil one item and send the others unchanged.
    TByteBuffer Buffer(RemoteBufferStep, 0);
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    WriteCreateTable(Writer, Create);
    // The reader starts behind the message header and covers the payload alone.
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Buffer.data() + RemoteHeaderSize, Writer.PayloadSize()));
    std::vector<std::vector<std::uint8_t>> Items;
    while (Reader.ItemsLeft()) {
        // The items are copied out, because the buffer they are read from ends with this function.
        const auto Item = Reader.ReadItemView();
        Items.emplace_back(Item.begin(), Item.end());
    }
    return Items;
}

// Counts and descriptors a client of ours would never send: each is
// refused as a malformed request, no table is made, and the connection
// goes on.
TEST_F(TableRequestsServerTest, ARawCreateWithHostileCountsOrDescriptorsIsRefused) {
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel");
    const std::uint32_t Cursor = RawCursor(Client, Directory);
    const auto Sound = CreateItems(Cursor, "Nova");
    // From the end: the text index's descriptor, the primary's and the
    // secondaries', their count, the fields', and the field count.
    const TTableDefinition Definition = SampleDefinition();
    // Counted from the end: one text index, IndexCount + 1 descriptors for the primary and the
    // secondaries, their count, the fields and the field count make Fields + IndexCount + 4 items.
    // With four fields and three secondaries the field count is the 11th item from the end, and
    // the index count follows five places later, the 6th from the end.
    const std::size_t FieldCountAt = Sound.size() - (Definition.Fields.size() + Definition.IndexCount + 4);
    const std::size_t IndexCountAt = FieldCountAt + 1 + Definition.Fields.size();
    // Both positions are checked against their expected values first. If the layout of the request
    // changes, the test stops here and does not go on to spoil some other item. The field count is
    // two bytes, low byte first, the index count is one.
    ASSERT_EQ(Sound[FieldCountAt], (std::vector<std::uint8_t>{std::uint8_t(Definition.Fields.size()), 0}));
    ASSERT_EQ(Sound[IndexCountAt], std::vector<std::uint8_t>{Definition.IndexCount});
    using TItems = std::vector<std::vector<std::uint8_t>>;
    const std::vector<std::pair<std::string, std::function<void(TItems&)>>> Cases = {
        {"field count 0xFFFF", [&](TItems& I) { I[FieldCountAt] = {0xFF, 0xFF}; }},
        {"field count 0", [&](TItems& I) { I[FieldCountAt] = {0, 0}; }},
        {"index count 200", [&](TItems& I) { I[IndexCountAt] = {200}; }},
        {"index count 200 with as many descriptors", [&](TItems& I) {
             // With three secondaries sent, 197 copies of the first one go in directly behind the
             // count. Together with the primary that makes 201 descriptors, just what a count of
             // 200 calls for, so the refusal has to come from the count itself and not from items
             // running out.
             I[IndexCountAt] = {200};
             I.insert(I.begin() + std::ptrdiff_t(IndexCountAt) + 1, 200 - Definition.IndexCount, I[IndexCountAt + 2]);
         }},
        {"index count 255", [&](TItems& I) { I[IndexCountAt] = {255}; }},
        {"a 767-byte field", [&](TItems& I) { I[FieldCountAt + 1].pop_back(); }},
        {"a 769-byte index", [&](TItems& I) { I[IndexCountAt + 1].push_back(0); }},
        {"no text index", [](TItems& I) { I.pop_back(); }},
        {"a stop-word count past the request", [&](TItems& I) {
             // The first item of the text-index parameters follows the
             // nine properties after handle, name and flag.
             I[12] = {0xFF, 0xFF, 0xFF, 0x7F};
         }},
    };
    for (const auto& [Name, Spoil] : Cases) {
        // Each case spoils a fresh copy, so exactly one thing is wrong with each request.
        TItems Items = Sound;
        Spoil(Items);
        EXPECT_EQ(Client.Ask(REQUEST_CREATETABLE,
                             [&](TRemoteItemWriter& W) {
                                 for (const auto& Item : Items) W.WriteItem(Item.data(), std::uint32_t(Item.size()));
                             }),
                  REZEZO_UNCOMPRESS)
            << Name;
        EXPECT_FALSE(TableFileExists("Nova")) << Name;
    }
    // The unspoiled items go last over the same cursor and connection. That shows the refusals did
    // no harm to either, and that the items were sound before they were spoiled.
    EXPECT_EQ(Client.Ask(REQUEST_CREATETABLE,
                         [&](TRemoteItemWriter& W) {
                             for (const auto& Item : Sound) W.WriteItem(Item.data(), std::uint32_t(Item.size()));
                         }),
              0);
    EXPECT_TRUE(TableFileExists("Nova"));
}

// Names a client of ours would never send: the file name alone counts.
TEST_F(TableRequestsServerTest, RawNamesWithPathsStayInTheDatabaseFolder) {
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel");
    const std::uint32_t Cursor = RawCursor(Client, Directory);
    TCreateTableRequest Create;
    Create.Handle = Cursor;
    // From the folder trgovina this path would lead to the directory above Dir, which is where the
    // second check looks. The server keeps "x" and makes the table in its own folder.
    Create.TableName = "../../x";
    Create.Definition = SampleDefinition();
    ASSERT_EQ(Client.Ask(REQUEST_CREATETABLE, [&](TRemoteItemWriter& W) { WriteCreateTable(W, Create); }), 0);
    EXPECT_TRUE(TableFileExists("x"));
    EXPECT_FALSE(std::filesystem::exists(Dir.path().parent_path() / ("x" + std::string(Engine().TableDataExtension))));

    // The new name is an absolute path into Dir, of which "y" alone may be used. The old name and
    // the new one pass through different steps in the server, hence a test for each.
    ASSERT_EQ(Client.Ask(REQUEST_RENAMETABLE,
                         [&](TRemoteItemWriter& W) { WriteTableRequest(W, {Cursor, {"x", Dir.file("y")}, {}}); }),
              0);
    EXPECT_TRUE(TableFileExists("y"));
    EXPECT_FALSE(TableFileExists("x"));
    EXPECT_FALSE(std::filesystem::exists(Dir.file("y") + std::string(Engine().TableDataExtension)));
}

TEST_F(TableRequestsServerTest, AStreamWhoseSizeIsNotItsBlockIsRefused) {
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel");
    const std::uint32_t Cursor = RawCursor(Client, Directory);
    ASSERT_EQ(Client.Ask(REQUEST_OPENCURSOR,
                         [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Cursor, "Artikli", false, false}); }),
              0);
    std::uint16_t KeyLength = 0;
    InLocalFolder(Folder(), [&](TDataDirectory& Local) {
        TDataCursor Table(Local, false);
        Table.SetTableName("Artikli");
        Table.OpenCursor();
        KeyLength = Table.KeyLength();
    });
    // 40 bytes that are no stream. Announced as 39, 41 or 0xFFFFFFFF they are refused as a
    // malformed request; announced as 40 they reach the engine, which gives its own error. The two
    // codes show where each request was stopped.
    const std::vector<std::uint8_t> Block(40, 7);
    // The block of its announced size gets as far as the engine, which
    // finds it is no stream.
    for (const std::uint32_t Announced : {39u, 41u, 0xFFFFFFFFu, 40u}) {
        const int Code = Client.Ask(REQUEST_LOADFROMSTREAM, [&](TRemoteItemWriter& W) {
            // Written item by item, so that the announced size can differ from the length of the
            // block behind it. The key in the position needs the table's real key length, or the
            // request would be refused for that reason.
            WriteHandle(W, Cursor);
            WriteClientPosition(W, {std::vector<std::uint8_t>(KeyLength, 0), true, false});
            W.WriteInteger<std::uint32_t>(Announced);
            W.WriteItem(Block.data(), std::uint32_t(Block.size()));
            W.WriteInteger<std::uint8_t>(0);
            W.WriteInteger<std::uint8_t>(0);
            W.WriteInteger<std::uint8_t>(0);
        });
        EXPECT_EQ(Code, Announced == 40 ? REZEZO_LOADSTREAMERROR : REZEZO_UNCOMPRESS) << Announced;
    }
    EXPECT_EQ(LocalCount("Artikli"), std::uint32_t(StockRecords));
}

// Artikli without its memo: the alter loses every memo.
TTableDefinition WithoutMemo() {
    // The memo is the last field of SampleDefinition, so removing the last one is enough. The text
    // index is reset to an empty descriptor as well, so that the definition asks for none.
    TTableDefinition Definition = SampleDefinition();
    Definition.Fields.pop_back();
    Definition.Indexes[TDataCursor::TextIndexNumber] = TIndexDescriptor();
    return Definition;
}

TEST_F(TableRequestsServerTest, AnAlterTheClientStopsAtDataLostLeavesTheFilesAsTheyWere) {
    const auto Before = TableFiles("Artikli");
    auto Remote = Admin();
    THeard Heard;
    // The data-lost question comes because 15 records would lose their memo; the answer is to
    // stop.
    Heard.Continue = false;
    auto Cursor = Named(*Remote, "Artikli");
    Listen(*Cursor, Heard);
    TTableDefinition Definition = WithoutMemo();
    // The code is deliberately not checked: what counts is that the client was asked once and that
    // the files are unchanged.
    CodeOf([&] { Cursor->AlterTable(Definition, true, true, true); });
    std::size_t Asked = 0;
    for (const std::string& Call : Heard.Calls) Asked += Call[0] == '6';
    EXPECT_EQ(Asked, 1u);
    // Cursor first, then the session it works through, and both before the files are read, so that
    // nothing still holds the table.
    Cursor.reset();
    Remote.reset();
    EXPECT_TRUE(TableFiles("Artikli") == Before) << "the table's files changed";
}

TEST_F(TableRequestsServerTest, AnIndexBuildSendsIncreasingPercentsBeforeItsReply) {
    // Large enough for the build to report more than two percents; with the 60 stock records the
    // order of the percents would say little.
    InLocalFolder(Folder(), [](TDataDirectory& Directory) { MakeTable(Directory, "Veliko", 10000); });
    auto Remote = Admin();
    THeard Heard;
    auto Cursor = Opened(*Remote, "Veliko", true);
    Listen(*Cursor, Heard);
    // Fields by number: 2 is Zaloga, 1 is Naziv.
    TIndexDescriptor Index = CursorIndex("PoZalogiInNazivu", {2, 1});
    Cursor->AddSecondaryIndex(Index, false, true, true);
    // The hooks run while AddSecondaryIndex waits for its reply, so when it returns all percents
    // of the build are in Heard.
    EXPECT_GT(Heard.Percents.size(), 2u);
    EXPECT_TRUE(Increasing(Heard.Percents));
    EXPECT_EQ(Cursor->GetIndexCount(), 4);
}

// The client's index cases, once run against a scripted server: each on
// the remote cursor and on a local cursor over a copy of the files, with
// the same hooks; what they returned and what the hooks heard must agree.
TEST_F(TableRequestsServerTest, TheClientsIndexCasesAgreeWithALocalCursorOnACopy) {
    // The copy is made while both are still unchanged; from then on the remote cursor works on the
    // original and the local one on the copy.
    const std::string Copy = Dir.file("kopija");
    std::filesystem::create_directories(Copy);
    for (const auto& Entry : std::filesystem::directory_iterator(Folder()))
        if (Entry.path().stem() == "Artikli")
            std::filesystem::copy_file(Entry.path(), std::filesystem::path(Copy) / Entry.path().filename());
    // The cases run in this order on the same two cursors, each starting from what the former one
    // left. The first adds an index, the stopped one must add none, and the last removes whatever
    // remains, so moving a case changes what the later ones see.
    const std::vector<std::pair<std::string, std::function<void(TDataCursor&)>>> Cases = {
        {"a secondary index built with its percents",
         [](TDataCursor& C) { C.AddSecondaryIndex(CursorIndex("PoZalogiInNazivu", {2, 1}, false), false); }},
        // Cena is null in every record: the unique build meets duplicates,
        // and the hook's stop leaves the table as it was.
        {"a unique build stopped at its duplicates",
         [](TDataCursor& C) { C.AddSecondaryIndex(CursorIndex("EnaCena", {3}, true), false, true, true); }},
        {"an index deleted while it is the active one",
         [](TDataCursor& C) {
             C.SetIndexName("PoZalogi");
             C.DeleteIndex("PoZalogi");
         }},
        {"an unknown index deleted", [](TDataCursor& C) { C.DeleteIndex("Nobeden"); }},
        {"every index deleted", [](TDataCursor& C) { C.DeleteAllIndexes(); }},
    };
    // What a case left: its error, the indexes by name, the active one and
    // the hooks' calls.
    const auto Run = [](TDataCursor& C, THeard& Heard, const std::function<void(TDataCursor&)>& Case) {
        // Only the calls of this case belong in its result.
        Heard.Calls.clear();
        std::string Seen = "code " + std::to_string(CodeOf([&] { Case(C); })) + ":";
        // Index 0 is the primary, so the loop includes the count itself: with three secondaries it
        // names indexes 0 to 3. When all secondaries are gone it still names the primary.
        for (int i = 0; i <= C.GetIndexCount(); ++i) Seen += " " + std::string(C.GetIndexDesc(std::uint8_t(i)).Name());
        Seen += " active " + std::to_string(C.GetIndexNumber()) + " count " + std::to_string(C.GetRecordCount());
        for (const std::string& Call : Collapsed(Heard.Calls)) Seen += " | " + Call;
        return Seen;
    };
    auto Remote = Admin();
    auto R = Opened(*Remote, "Artikli", true);
    THeard RemoteHeard;
    RemoteHeard.Continue = false;
    Listen(*R, RemoteHeard);
    InLocalFolder(Copy, [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.Exclusive = true;
        L.OpenCursor();
        THeard LocalHeard;
        LocalHeard.Continue = false;
        Listen(L, LocalHeard);
        for (const auto& Case : Cases) {
            SCOPED_TRACE(Case.first);
            const std::string Remotely = Run(*R, RemoteHeard, Case.second);
            // Everything a case left is in one string, so a single comparison covers the error,
            // the indexes, the active one, the record count and the hook calls, and a failure
            // prints both sides in full.
            EXPECT_EQ(Remotely, Run(L, LocalHeard, Case.second));
        }
    });
    // The remote cursor holds Artikli exclusively and has to let go before the local session opens
    // it.
    R.reset();
    InLocalFolder(Folder(), [](TDataDirectory& Directory) {
        TDataCursor Table(Directory, false);
        Table.SetTableName("Artikli");
        Table.OpenCursor();
        EXPECT_EQ(Table.GetIndexCount(), 0);
        EXPECT_EQ(Table.GetRecordCount(), StockRecords);
    });
}

// A remote export, import and optimise give the counts of the server's own
// runs, as the local ones give theirs.
TEST_F(TableRequestsServerTest, ExportImportAndOptimiseGiveTheServersCounts) {
    // The three counts come from the replies of the server's runs, and the last line holds them
    // against the file. The export writes stevec.txt into the database folder, where the import
    // finds it under the same bare name.
    auto Remote = Admin();
    {
        auto Cursor = Opened(*Remote, "Artikli");
        const TFieldDescriptor* Fields[] = {Cursor->GetFieldDescByName("Naziv"), Cursor->GetFieldDescByName("Zaloga")};
        EXPECT_EQ(Cursor->ExportTable("stevec.txt", ',', 2, Fields, "", "", '.', false, false),
                  std::uint32_t(StockRecords));
    }
    TTableDefinition Definition = SampleDefinition();
    Named(*Remote, "Uvoz")->CreateTable(Definition);
    {
        auto Target = Opened(*Remote, "Uvoz");
        const TFieldDescriptor* Into[] = {Target->GetFieldDescByName("Naziv"), Target->GetFieldDescByName("Zaloga")};
        EXPECT_EQ(Target->ImportTable("stevec.txt", ',', 2, Into, "", "", '.', false, false),
                  std::uint32_t(StockRecords));
    }
    EXPECT_EQ(Named(*Remote, "Uvoz")->OptimizeTable("", true, false), std::uint32_t(StockRecords));
    EXPECT_EQ(LocalCount("Uvoz"), std::uint32_t(StockRecords));
}

// The client goes while the server waits for its data-lost answer: the
// alter ends as if told to stop, and the table stays sound.
TEST_F(TableRequestsServerTest, AClientLostDuringTheDataLostQuestionStopsTheAlter) {
    // Taken before the connection is made; the comparison at the end shows that the interrupted
    // alter left no trace in the files.
    const auto Before = TableFiles("Artikli");
    std::uint32_t Lost = 0;
    {
        TSessionClient Client;
        const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel");
        TAlterTableRequest Alter;
        Alter.Handle = RawCursor(Client, Directory);
        Alter.TableName = "Artikli";
        Alter.Definition = WithoutMemo();
        Alter.NoBackup = true;
        Alter.HasDataLostHandler = true;
        bool Asked = false;
        // At the first data-lost question the connection is reset without an answer. Asked keeps
        // this from happening twice and afterwards proves that the question was really put.
        // Returning nothing sends no answer, so the server is left waiting on a client that has
        // gone.
        Client.Answer = [&](std::uint16_t SubCode, TRemoteItemReader&) -> std::optional<std::uint8_t> {
            if (SubCode == CallbackDataLost && !Asked) {
                Asked = true;
                Client.DropWithReset();
            }
            return std::nullopt;
        };
        // No reply comes to a dropped client.
        EXPECT_LT(Client.Ask(REQUEST_ALTERTABLE, [&](TRemoteItemWriter& W) { WriteAlterTable(W, Alter); }), 0);
        EXPECT_TRUE(Asked);
        // The handle is kept for the search in the server's session list, since Client goes out of
        // scope here.
        Lost = Client.Handle;
    }
    // Once the alter is over, the session stays listed with its user and
    // without a connection: a dead session, which a reconnect could take
    // back.
    std::optional<server::TDataServer::TSessionInfo> Info = Listed(Lost);
    // The server notices the loss in its own time, so the list is read again up to 100 times at 50
    // ms, about five seconds. The loop ends early once the current address is empty or the session
    // is no longer listed.
    for (int Try = 0; Try < 100 && Info && !Info->CurrentAddress.empty(); ++Try) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Info = Listed(Lost);
    }
    ASSERT_TRUE(Info.has_value());
    EXPECT_EQ(Info->UserName, "Admin");
    EXPECT_EQ(Info->CurrentAddress, "");
    EXPECT_EQ(Info->LastAddress, "127.0.0.1");
    // The server finishes with the table in its own time.
    bool Sound = false;
    // Starting at -1 makes the loop run at least once. While the server still holds the table, the
    // exclusive open raises an engine error and the next try follows after 100 ms, which allows
    // close to ten seconds in all.
    int Code = -1;
    for (int Try = 0; Try < 100 && Code != 0; ++Try) {
        if (Try > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Code = CodeOf([&] {
            InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
                TDataCursor Cursor(Directory, false);
                Cursor.SetTableName("Artikli");
                Cursor.Exclusive = true;
                // A verify only, so that it does not alter the files which are compared with
                // Before afterwards.
                Sound = Cursor.RepairTable(true, false, false, false, false);
            });
        });
    }
    EXPECT_EQ(Code, 0);
    EXPECT_TRUE(Sound);
    EXPECT_TRUE(TableFiles("Artikli") == Before) << "the table's files changed";
}

// The right that counts is create in the database copied into.
TEST_F(TableRequestsServerTest, ACopyNeedsTheCreateRightOnItsTargetNotOnItsSource) {
    {
        // bor may change records in the source but only read the target, and is refused. ana,
        // below, may only read the source but has the create right on the target, and succeeds.
        auto Bor = As("bor", "pb");
        auto Cursor = Opened(*Bor, "Artikli");
        EXPECT_EQ(CodeOf([&] { Cursor->CopyTable("Skladisce", "Kopija", true, false); }), REZEZO_REMOTENOTAUTH);
    }
    EXPECT_FALSE(TableFileExists("Kopija", "skladisce"));
    auto Ana = As("ana", "pa");
    THeard Heard;
    auto Cursor = Opened(*Ana, "Artikli");
    Listen(*Cursor, Heard);
    Cursor->CopyTable("Skladisce", "Kopija", true, true);
    EXPECT_TRUE(Increasing(Heard.Percents));
    Cursor.reset();
    EXPECT_EQ(LocalCount("Kopija", "skladisce"), std::uint32_t(StockRecords));
}

// What the update-error hook was asked, and the answer it is to give. The test uses three answers:
// 7 skips the change, 0 lets the load fail and 2 tries the change again.
struct TUpdateErrorSeen {
    std::vector<std::string> Calls;  // "<kind> <code> <index>"
    std::int32_t Answer = 0;
    // Runs before the answer is given, when set.
    std::function<void()> Before;
};

// The call is recorded before Before runs, so Before can tell from the size of Calls which
// question it is at: 1 at the first, 2 at the second. Answer is read last, so Before could still
// change it.
std::int32_t SeeUpdateError(void* Owner, std::uint8_t Kind, const EREZEZOEngineError& Error, const TRecord*) {
    auto& Seen = *static_cast<TUpdateErrorSeen*>(Owner);
    Seen.Calls.push_back(std::to_string(Kind) + " " + std::to_string(Error.ErrorCode) + " " + Error.ErrorIndexName);
    if (Seen.Before) Seen.Before();
    return Seen.Answer;
}

// A saved stream of one record with its header (mode 1) made into a change
// that appends it (link 0).
std::vector<std::uint8_t> AsAppendChange(std::vector<std::uint8_t> Block) {
    // Steps over the field list to reach the first record. The number of fields is in bytes 24 and
    // 25, low byte first, and each entry takes 5 bytes plus the length held in its fifth byte. Two
    // entries with lengths 5 and 6 move At from 26 to 36 and then to 47, and bytes 47 to 50 are
    // cleared. A block that is too short makes at() throw, and the caller's own copy stays as it
    // was.
    std::size_t At = 26;
    const std::uint16_t Fields = std::uint16_t(Block.at(24) | Block.at(25) << 8);
    for (std::uint16_t f = 0; f < Fields; ++f) At += 5 + Block.at(At + 4);
    for (std::size_t b = 0; b < 4; ++b) Block.at(At + b) = 0;
    return Block;
}

TEST_F(TableRequestsServerTest, AChangeThatCannotBeAppliedAsksTheClientAndTakesItsAction) {
    // Its only record equals the first one of Artikli, "Artikel 1001", so appending it there has
    // to break the primary key.
    InLocalFolder(Folder(), [](TDataDirectory& Directory) { MakeTable(Directory, "Ena", 1); });
    auto Remote = Admin();
    std::vector<std::uint8_t> Block;
    {
        std::uint64_t Size = 0;
        auto One = Opened(*Remote, "Ena");
        One->SaveToStream(Block, Size, 1, false);
        Block.resize(Size);
    }
    const std::vector<std::uint8_t> Change = AsAppendChange(Block);
    auto Cursor = Opened(*Remote, "Artikli");
    TUpdateErrorSeen Seen;
    Cursor->SetOnUpdateError(&Seen, SeeUpdateError);
    // Skipped: the load goes on and nothing is added.
    Seen.Answer = 7;
    Cursor->LoadFromStream(Change.data(), Change.size(), 2, false, true);
    // ASSERT, because the lines below read the first entry.
    ASSERT_EQ(Seen.Calls.size(), 1u);
    // The error's context travels, its code does not: the client sees the
    // append (kind 0) refused on the primary index.
    EXPECT_EQ(Seen.Calls[0].substr(0, 2), "0 ");
    EXPECT_NE(Seen.Calls[0].find("Primary"), std::string::npos) << Seen.Calls[0];
    EXPECT_EQ(Cursor->GetRecordCount(), StockRecords);
    // Failed: the engine's error reaches the caller.
    Seen.Answer = 0;
    Seen.Calls.clear();
    // The client was asked once more and chose to fail, so the key violation comes back as the
    // error of the load.
    EXPECT_EQ(CodeOf([&] { Cursor->LoadFromStream(Change.data(), Change.size(), 2, false, true); }),
              REZEZO_KEYVIOL);
    EXPECT_EQ(Seen.Calls.size(), 1u);
    // Without the flag the client is not asked, and the load fails.
    Seen.Calls.clear();
    EXPECT_EQ(CodeOf([&] { Cursor->LoadFromStream(Change.data(), Change.size(), 2, false, false); }),
              REZEZO_KEYVIOL);
    EXPECT_TRUE(Seen.Calls.empty());
    // Retried: the change is tried again, and asks again while it fails.
    // At the second question another session has taken away the record
    // in its way, and the retry applies it.
    auto Bor = As("bor", "pb");
    // Another session on the same table, opened shared, by a user who holds the delete right.
    auto Clearing = Opened(*Bor, "Artikli");
    Seen.Calls.clear();
    Seen.Answer = 2;
    Seen.Before = [&] {
        // The first question changes nothing, so the first retry fails again and asks a second
        // time. Now the record in the way is deleted, the next retry succeeds and no third
        // question comes, which is why two calls are expected.
        if (Seen.Calls.size() != 2) return;
        auto Record = NewRecordBuffer(*Clearing);
        Clearing->SetToBegin();
        ASSERT_EQ(Clearing->GetNextRecord(Record->Data.get()), 0);
        // Makes sure that the record about to be deleted is the one the change collides with.
        ASSERT_EQ(TextField(*Clearing, *Record, "Naziv"), "Artikel 1001");
        Clearing->DeleteRecord(*Record, false);
    };
    Cursor->LoadFromStream(Change.data(), Change.size(), 2, false, true);
    EXPECT_EQ(Seen.Calls.size(), 2u);
    // The function refers to Clearing and Seen, so it is taken out once its work is done.
    Seen.Before = nullptr;
    // Deleted and added again: a skip would have left one record fewer.
    InLocalFolder(Folder(), [](TDataDirectory& Directory) {
        TDataCursor Table(Directory, false);
        Table.SetTableName("Artikli");
        Table.OpenCursor();
        EXPECT_EQ(Table.GetRecordCount(), StockRecords);
        auto First = NewRecordBuffer(Table);
        ASSERT_EQ(Table.GetNextRecord(First->Data.get()), 0);
        EXPECT_EQ(TextField(Table, *First, "Naziv"), "Artikel 1001");
    });
}

// A client from before stream modes sends neither mode nor update-error
// flag: its load appends, and no update error is put to it.
TEST_F(TableRequestsServerTest, AnOldClientsLoadRunsInModeZeroWithoutUpdateErrors) {
    std::vector<std::uint8_t> Block;
    std::uint16_t KeyLength = 0;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        MakeTable(Directory, "Ena", 1);
        TDataCursor One(Directory, false);
        One.SetTableName("Ena");
        One.OpenCursor();
        std::uint64_t Size = 0;
        One.SaveToStream(Block, Size, 0, false);
        // The block is sent as a whole below, so it is cut to the bytes that belong to the stream.
        Block.resize(Size);
        KeyLength = One.KeyLength();
    });
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel", 41600);
    const std::uint32_t Cursor = RawCursor(Client, Directory);
    ASSERT_EQ(Client.Ask(REQUEST_OPENCURSOR,
                         [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Cursor, "Ena", false, false}); }),
              0);
    // 7 would skip the change. Were the server to ask after all, the load would not end in the key
    // violation expected below, and the question would show in Callbacks too.
    Client.Answer = [](std::uint16_t, TRemoteItemReader&) -> std::optional<std::uint8_t> { return 7; };
    TLoadFromStreamRequest Load;
    Load.Handle = Cursor;
    Load.Position = {std::vector<std::uint8_t>(KeyLength, 0), true, false};
    Load.Block = Block;
    // Both values are set, but written for version 41600 the request leaves them out. The server
    // has to do without them and append in mode 0.
    Load.Mode = 2;
    Load.HasUpdateErrorHandler = true;
    // The same record once more: a duplicate, which fails the plain load.
    EXPECT_EQ(Client.Ask(REQUEST_LOADFROMSTREAM, [&](TRemoteItemWriter& W) { WriteLoadFromStream(W, Load, 41600); }),
              REZEZO_KEYVIOL);
    EXPECT_TRUE(Client.Callbacks.empty());
    // The duplicate was not added: the one record of MakeTable is still alone.
    EXPECT_EQ(LocalCount("Ena"), 1u);
}

// A version-3 table of two fields and 12 records, the sixth deleted.
TOldTableSpec OldStock() {
    TOldTableSpec S;
    S.Version = 3;
    const auto Field = [](std::uint16_t Number, const std::string& Name, std::uint8_t Type, std::uint8_t SubType,
                          std::uint8_t Size) {
        TOldFieldSpec F;
        F.Number = Number;
        F.Name = Name;
        F.DataType = Type;
        F.SubType = SubType;
        F.DeclaredSize = Size;
        return F;
    };
    S.Fields = {Field(1, "Zapst", TypeInteger, SubTypeAutoInc, 0), Field(2, "Naziv", TypeString, 0, 20)};
    // Record 6 is marked deleted, so 11 of the 12 records are live, the number the upgraded table
    // has to show.
    for (std::uint32_t i = 1; i <= 12; ++i) {
        TOldRecordSpec R;
        R.RecordID = i;
        R.Deleted = i == 6;
        R.Values = {OldValueInt32(std::int32_t(i)), OldValueString("Zapis " + std::to_string(i), 20)};
        S.Records.push_back(std::move(R));
    }
    // The primary key is on field 1, Zapst, which holds the same number as the record's ID.
    S.Primary = {"", 0, false, false, true, 0, {1}};
    return S;
}

TEST_F(TableRequestsServerTest, AnUpgradeSendsTheStepsAndLogLinesALocalUpgradeGives) {
    const std::string Copy = Dir.file("kopija");
    std::filesystem::create_directories(Copy);
    // Both copies are written from the same specification, so any difference in the steps must
    // come from running the upgrade through the server.
    TOldTableWriter(OldStock()).Write(Folder() + "/Stari");
    TOldTableWriter(OldStock()).Write(Copy + "/Stari");
    THeard Local;
    InLocalFolder(Copy, [&](TDataDirectory& Directory) {
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Stari");
        Cursor.Exclusive = true;
        Listen(Cursor, Local);
        Cursor.UpgradeTable(true, true);
    });
    {
        // The refused try comes before the real upgrade: had it changed the table, the
        // administrator's run would no longer start from the old format and its steps would differ
        // from the local ones.
        auto Ana = As("ana", "pa");
        EXPECT_EQ(CodeOf([&] { Named(*Ana, "Stari")->UpgradeTable(false, false); }), REZEZO_REMOTENOTAUTH);
    }
    auto Remote = Admin();
    THeard Heard;
    {
        auto Cursor = Named(*Remote, "Stari");
        Listen(*Cursor, Heard);
        Cursor->UpgradeTable(true, true);
    }
    ExpectProgressAndLog(Heard.Calls);
    EXPECT_TRUE(Collapsed(Heard.Calls) == Collapsed(Local.Calls))
        << FirstDifference(Collapsed(Heard.Calls), Collapsed(Local.Calls));
    // Twelve records less the deleted sixth.
    EXPECT_EQ(LocalCount("Stari"), 11u);
}

// While the server waits for the data-lost answer, a nested request that
// names the altering cursor is refused; another cursor of the session is
// served. Told to stop, the alter leaves the files as they were.
TEST_F(TableRequestsServerTest, ANestedRequestNamingTheWaitingCursorIsRefused) {
    const auto Before = TableFiles("Artikli");
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel");
    // Made before the alter starts, so the nested requests have a second cursor of the same
    // session to name.
    const std::uint32_t Other = RawCursor(Client, Directory);
    TAlterTableRequest Alter;
    Alter.Handle = RawCursor(Client, Directory);
    Alter.TableName = "Artikli";
    Alter.Definition = WithoutMemo();
    Alter.NoBackup = true;
    Alter.HasDataLostHandler = true;
    std::vector<int> Nested;
    Client.Answer = [&](std::uint16_t SubCode, TRemoteItemReader&) -> std::optional<std::uint8_t> {
        // Other callbacks are let pass without an answer. For the data-lost question both cursors
        // are closed by nested requests while the alter waits, and only then is the answer sent by
        // hand. Nothing is returned, since a returned value would be a second answer.
        if (SubCode != CallbackDataLost) return std::nullopt;
        for (const std::uint32_t Cursor : {Alter.Handle, Other})
            Nested.push_back(Client.Ask(REQUEST_CLOSECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Cursor); }));
        // The first value is false, which stops the alter.
        Client.Send(REQUEST_CALLBACKRESPONSE, [](TRemoteItemWriter& W) { WriteDataLostAnswer(W, false, false); });
        return std::nullopt;
    };
    // An alter that the client stopped still ends with code 0; that it did nothing shows only in
    // the files.
    EXPECT_EQ(Client.Ask(REQUEST_ALTERTABLE, [&](TRemoteItemWriter& W) { WriteAlterTable(W, Alter); }), 0);
    // In the order of the loop: the cursor that is busy with the alter is refused, the idle one is
    // closed.
    EXPECT_EQ(Nested, (std::vector<int>{REZEZO_REMOTEINVREQUEST, 0}));
    Client.Close();
    EXPECT_TRUE(TableFiles("Artikli") == Before) << "the table's files changed";
}

// A client from before the data-lost flag is never asked about the
// duplicates of a unique index build; a current one is.
TEST_F(TableRequestsServerTest, OnlyAClientThatSendsTheDataLostFlagIsAskedAboutDuplicates) {
    InLocalFolder(Folder(), [](TDataDirectory& Directory) {
        // Made empty, because AppendStock would add its own records; the nine needed here are
        // appended below.
        MakeTable(Directory, "Dvojni", 0);
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Dvojni");
        Cursor.OpenCursor();
        for (int i = 1; i <= 9; ++i) {
            auto Record = NewRecordBuffer(Cursor);
            Cursor.InitRecord(*Record);
            // Cena stays null in every record: duplicates of a unique key.
            SetFieldValues(Cursor, *Record, "Naziv=Dvojnik " + std::to_string(i) + "\nZaloga=" + std::to_string(i));
            Cursor.AppendRecord(*Record, false, true, false, false, false);
        }
    });
    // Field 3 is Cena, which is null in all nine records, so the build meets duplicates at once.
    const TIndexDescriptor Wanted = CursorIndex("Ena", {3});
    {
        // Told to stop, the build leaves the table as it was.
        auto Remote = Admin();
        THeard Heard;
        Heard.Continue = false;
        auto Cursor = Opened(*Remote, "Dvojni", true);
        Listen(*Cursor, Heard);
        // The last argument announces the data-lost handler, the one before it the percent
        // handler, which is left out here.
        Cursor->AddSecondaryIndex(Wanted, false, false, true);
        std::size_t Asked = 0;
        for (const std::string& Call : Heard.Calls) Asked += Call[0] == '6';
        EXPECT_EQ(Asked, 1u);
    }
    std::uint16_t KeyLength = 0;
    InLocalFolder(Folder(), [&](TDataDirectory& Local) {
        TDataCursor Table(Local, false);
        Table.SetTableName("Dvojni");
        Table.OpenCursor();
        KeyLength = Table.KeyLength();
        // The stopped build added no index and removed no duplicate: three secondaries and nine
        // records, as before.
        EXPECT_EQ(Table.GetIndexCount(), 3);
        EXPECT_EQ(Table.GetRecordCount(), 9);
    });
    TSessionClient Client;
    const std::uint32_t Directory = RawAs(Client, "Admin", "TRokvel", 42400);
    const std::uint32_t Cursor = RawCursor(Client, Directory);
    ASSERT_EQ(Client.Ask(REQUEST_OPENCURSOR,
                         [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Cursor, "Dvojni", true, false}); }),
              0);
    // Answers 1 to whatever is asked, so a question that should not come would not leave the build
    // waiting; it would be recorded and found in Callbacks.
    Client.Answer = [](std::uint16_t, TRemoteItemReader&) -> std::optional<std::uint8_t> { return 1; };
    TIndexDescriptor Sent = Wanted;
    // The raw request carries the descriptor as it stands, so its number of fields is set here to
    // the one field it names.
    Sent.SetFieldCount(1);
    // Both handler flags are set, but in the layout of version 42400 the data-lost flag is not
    // sent. The server therefore knows only of the percent handler and finishes the build without
    // a question.
    const TAddIndexRequest Add{Cursor, {std::vector<std::uint8_t>(KeyLength, 0), true, false}, Sent, true, true};
    EXPECT_EQ(Client.Ask(REQUEST_ADDSECONDARYINDEX, [&](TRemoteItemWriter& W) { WriteAddIndex(W, Add, 42400); }), 0);
    for (const auto& Callback : Client.Callbacks) EXPECT_NE(Callback.SubCode, CallbackDataLost);
    EXPECT_FALSE(Client.Callbacks.empty());  // the percents still come
}

}  // namespace
