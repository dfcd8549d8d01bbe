// Source tables on real directories: how a written name picks the database
// and table, what opening gives the cursor, and how tables, statements and
// directories go away together.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::MakeSqlTable;
using korvex::testing::TSqlTableSpec;
using rezezo::TDataDirectory;
using rezezo::sql::TQueryStatement;

// Both rows and the index on Zapst are the same wherever this is used. Only the locale differs,
// which lets a test tell by it which table was opened.
korvex::testing::TSqlTableSpec ArtikliSpec(std::uint32_t Locale = 0) {
    TSqlTableSpec Spec;
    Spec.Fields = {CursorField(1, "Zapst", rezezo::TypeInteger), CursorField(2, "Naziv", rezezo::TypeString, 0, 20)};
    Spec.Indexes = {korvex::testing::CursorIndex("", {1})};
    Spec.LocaleID = Locale;
    Spec.Rows = {"Zapst=1;Naziv=Kruh", "Zapst=2;Naziv=Mleko"};
    return Spec;
}

// Without trailing "/", as DatabaseName is kept for a folder; the two can then be compared as
// plain strings.
std::string Folder(const korvex::testing::TempDir& Dir) {
    std::string Path = Dir.path().string();
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

// Sets up three databases: the test's own folder with Artikli (locale 1060), a second folder with
// Cene (locale 0), and the memory database with t. Statements belong to the own folder, so the
// other two are reached only through a path in the table name.
class SourceTableOpening : public ::testing::Test {
protected:
    void SetUp() override {
        Own = &Sessions.Open(Dir.path().string() + "/");
        MakeSqlTable(*Own, "Artikli", ArtikliSpec(1060));
        TDataDirectory& Second = Sessions.Open(Other.path().string() + "/", "Druga");
        MakeSqlTable(Second, "Cene", ArtikliSpec());
        // Given back at once, so that a statement naming this folder has to open the directory
        // itself.
        Sessions.session().CloseDataDirectory(&Second);
        Memory = Sessions.session().OpenDataDirectory({"Memory", ""});
        MakeSqlTable(*Memory, "t", ArtikliSpec());
    }
    // A statement of the test's directory with Text parsed; the directory
    // frees it unless the test does first.
    TQueryStatement& Parsed(const std::string& Text, bool Live = false) {
        auto* Statement = new TQueryStatement(*Own);
        Statement->RequestLive = Live;
        Statement->Parse(Text, 1, 1);
        return *Statement;
    }

    korvex::testing::TSessionFixture Sessions;
    korvex::testing::TempDir Dir;
    korvex::testing::TempDir Other;
    TDataDirectory* Own = nullptr;
    TDataDirectory* Memory = nullptr;
};

// Gives 0 when Action returns normally. Only engine errors are turned into a code; another
// exception passes through and fails the test.
rezezo::TErrorCode CodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const rezezo::EREZEZOEngineError& Error) {
        return Error.ErrorCode;
    }
    return 0;
}

TEST_F(SourceTableOpening, WrittenNamesPickDatabaseAndTable) {
    struct TCase {
        std::string From;
        std::string Database;  // "" the test's folder, "*" the second one
        std::string Table;
    };
    const std::string Second = Folder(Other);
    // A bare name falls back on the statement's folder. The data extension is dropped in either
    // case while the name keeps its letters, so "ARTIKLI.DAT" gives "ARTIKLI" and must still open
    // the table made as "Artikli". Both slashes work as delimiter, and one in front of Memory
    // changes nothing.
    const TCase Cases[] = {
        {"Artikli", "", "Artikli"},
        {"\"artikli.dat\"", "", "artikli"},
        {"\"ARTIKLI.DAT\"", "", "ARTIKLI"},
        {"\"" + Second + "/Cene.dat\"", "*", "Cene"},
        {"\"" + Second + "\\Cene\"", "*", "Cene"},
        {"\"Memory/t\"", "Memory", "t"},
        {"\"\\Memory\\t\"", "Memory", "t"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.From);
        TQueryStatement& Statement = Parsed("SELECT * FROM " + Case.From);
        auto& Table = *Statement.Query().SourceTables.at(0);
        const std::string Expected = Case.Database.empty() ? Folder(Dir) : Case.Database == "*" ? Second : Case.Database;
        // Checked before the tables are opened: parsing alone has to settle the database and the
        // table name.
        EXPECT_EQ(Table.DatabaseName, Expected);
        EXPECT_EQ(Table.TableName(), Case.Table);
        Statement.Query().OpenSourceTables();
        ASSERT_NE(Table.Cursor(), nullptr);
        EXPECT_EQ(Table.Cursor()->GetRecordCount(), 2u);
        // Natural order, no index; read-only without a live request.
        EXPECT_EQ(Table.Cursor()->GetIndexNumber(), 255);
        EXPECT_TRUE(Table.Cursor()->Options.SourceCursor);
        EXPECT_TRUE(Table.Cursor()->ReadOnly);
        EXPECT_EQ(Table.JoinLevel, 1);
        delete &Statement;
    }
}

TEST_F(SourceTableOpening, MissingTableGivesTheCursorsError) {
    // The missing table stands in the middle, so that one table is opened before the failure and
    // one is still to come.
    TQueryStatement& Statement = Parsed("SELECT * FROM Artikli, Nema, Artikli AS a2");
    const rezezo::TErrorCode Code = CodeOf([&] { Statement.Query().OpenSourceTables(); });
    // The expected code is taken from a plain cursor on the same missing name, so the test shows
    // that the statement passes the cursor's error on unchanged.
    rezezo::TErrorCode Direct = 0;
    {
        rezezo::TDataCursor C(*Own, false);
        C.SetTableName("Nema");
        Direct = CodeOf([&] { C.OpenCursor(); });
    }
    EXPECT_NE(Code, 0);
    EXPECT_EQ(Code, Direct);
    // The first table stays open and is freed with the statement.
    EXPECT_NE(Statement.Query().SourceTables[0]->Cursor(), nullptr);
    // Tables are opened in the order written and the first failure ends it, so a2 is never reached
    // although its table exists.
    EXPECT_EQ(Statement.Query().SourceTables[2]->Cursor(), nullptr);
    delete &Statement;
    EXPECT_EQ(Own->Cursors.size(), 0u);
}

TEST_F(SourceTableOpening, WritesNeedALiveRequest) {
    // The same append runs through both cursors. RequestLive is the only difference, and it
    // reaches the cursor as ReadOnly.
    for (const bool Live : {false, true}) {
        TQueryStatement& Statement = Parsed("SELECT * FROM Artikli", Live);
        Statement.Query().OpenSourceTables();
        rezezo::TDataCursor& C = *Statement.Query().SourceTables[0]->Cursor();
        auto Record = korvex::testing::NewRecordBuffer(C);
        C.InitRecord(*Record);
        korvex::testing::SetFieldValues(C, *Record, "Zapst=9\nNaziv=Sir");
        const auto Code = CodeOf([&] { C.AppendRecord(*Record, true, true, false, false, false); });
        EXPECT_EQ(Code, Live ? 0 : rezezo::REZEZO_OSEACCES) << Live;
        delete &Statement;
    }
    // UPDATE, INSERT and DELETE always open their table for writing.
    TQueryStatement& Delete = Parsed("DELETE FROM Artikli");
    // Parsed leaves RequestLive false here, so the writable cursor comes from the kind of
    // statement and not from the request.
    Delete.Query().OpenSourceTables();
    EXPECT_FALSE(Delete.Query().SourceTables[0]->Cursor()->ReadOnly);
}

TEST_F(SourceTableOpening, ExclusiveKeepsAPeerOut) {
    const std::string Path = Dir.path().string() + "/";
    auto PeerOpens = [&] {
        // The peer is a child process with an engine session of its own, so it meets the table as
        // a separate user and not as a second cursor of this session.
        korvex::testing::ChildProcess Peer([Path](korvex::testing::ChildProcess& Self) {
            Self.Listen();
            rezezo::TDataSession* Session = nullptr;
            rezezo::Engine().CreateSession(Session);
            // Stays false when opening raises. The error is caught so that the session is still
            // freed and an answer is still sent.
            bool Opened = false;
            try {
                rezezo::TDataDirectory* D = Session->OpenDataDirectory({"", Path});
                rezezo::TDataCursor C(*D, false);
                C.SetTableName("Artikli");
                C.OpenCursor();
                Opened = true;
            } catch (const rezezo::EREZEZOEngineError&) {
            }
            // Freed before the answer goes out: once the parent has heard it, the peer no longer
            // holds the table, which could otherwise get in the way of the exclusive open that
            // follows.
            rezezo::Engine().FreeSession(Session);
            Self.Say(Opened);
        });
        Peer.Tell('g');
        return Peer.Hear() == '1';
    };
    TQueryStatement& Shared = Parsed("SELECT * FROM Artikli");
    Shared.Query().OpenSourceTables();
    EXPECT_TRUE(PeerOpens());
    // Freed before the second round, so that only the exclusive statement holds the table when the
    // peer tries again.
    delete &Shared;
    TQueryStatement& Alone = Parsed("SELECT * FROM Artikli EXCLUSIVE");
    Alone.Query().OpenSourceTables();
    EXPECT_TRUE(Alone.Query().SourceTables[0]->Cursor()->Exclusive);
    EXPECT_FALSE(PeerOpens());
}

TEST_F(SourceTableOpening, FirstTablesLocaleUnlessGiven) {
    // Artikli was made with locale 1060 and Cene with 0, so 1060 can only come from the first
    // table.
    TQueryStatement& Plain = Parsed("SELECT * FROM Artikli, \"" + Folder(Other) + "/Cene\"");
    Plain.Query().OpenSourceTables();
    EXPECT_EQ(Plain.Query().LocaleID, 1060);
    // A given 0 has to count as given: if it were taken for "not set", the table's 1060 would win.
    TQueryStatement& Given = Parsed("SELECT * FROM Artikli LOCALE CODE 0");
    Given.Query().OpenSourceTables();
    EXPECT_EQ(Given.Query().LocaleID, 0);
}

TEST_F(SourceTableOpening, ParseOnlyStatementHasNoDatabase) {
    // Built from a name instead of a directory and kept on the stack, as there is no directory
    // that would free it.
    TQueryStatement Statement("Baza");
    Statement.Parse("SELECT * FROM Artikli", 1, 1);
    try {
        Statement.Query().OpenSourceTables();
        FAIL() << "opened without a database";
    } catch (const rezezo::EREZEZOEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLEXEC);
        EXPECT_NE(std::string(Error.what()).find("statement has no database"), std::string::npos);
    }
}

// Freeing a directory frees its statements once; freeing the session frees
// a statement whose table lies in a directory opened after the statement's
// before that directory takes its cursors.
TEST_F(SourceTableOpening, StatementsGoOnceWithTheirDirectories) {
    TQueryStatement& Local = Parsed("SELECT * FROM Artikli");
    Local.Query().OpenSourceTables();
    TQueryStatement& Across = Parsed("SELECT * FROM Artikli, \"" + Folder(Other) + "/Cene\"");
    // Opens the second folder's directory after the statement's own, which sets up the order of
    // freeing tested here.
    Across.Query().OpenSourceTables();
    ASSERT_EQ(Own->Statements.size(), 2u);
    // The test deletes neither statement. A second free would more likely show as a crash in this
    // call than in the check after it.
    Sessions.session().FreeDirectories();
    EXPECT_TRUE(Sessions.session().Directories().empty());
}

// The statement's own directory goes while the statement lives: it takes
// the statement along, whose table in another directory lets go of it.
TEST_F(SourceTableOpening, ADirectoryFreedTakesItsStatementOnce) {
    // Opened under its own name, to be the statement's directory, while the statement's first
    // table lies in Own.
    TDataDirectory* Third = Sessions.session().OpenDataDirectory({"Tretja", Other.path().string() + "/"});
    ASSERT_NE(Third, Own);
    auto* Statement = new TQueryStatement(*Third);
    Statement->Parse("SELECT * FROM \"" + Folder(Dir) + "/Artikli\", Cene", 1, 1);
    Statement->Query().OpenSourceTables();
    // Taken after opening, so it includes the reference held by the statement's Artikli table;
    // that one must be gone at the end, hence Held - 1.
    const std::size_t Held = Own->RefCount;
    ASSERT_EQ(Own->Cursors.size(), 1u);
    while (Third->RefCount > 1) Sessions.session().CloseDataDirectory(Third);
    // The last reference: this frees the directory and the statement with it. From here on Third
    // and Statement dangle, and Third is only compared as an address.
    Sessions.session().CloseDataDirectory(Third);
    EXPECT_EQ(Own->Cursors.size(), 0u);
    EXPECT_EQ(Own->RefCount, Held - 1);
    for (const auto& Directory : Sessions.session().Directories()) EXPECT_NE(Directory.get(), Third);
}

struct TRightLog {
    int Asked = -1;
    static void Check(void* Data, TDataDirectory*, rezezo::TDatabaseRight Right) {
        // Noted before the refusal below, so that a refused right is logged as well.
        static_cast<TRightLog*>(Data)->Asked = Right;
        if (Right == rezezo::drDelete) rezezo::RaiseEngineError(rezezo::REZEZO_REMOTENOTAUTH);
    }
};

TEST_F(SourceTableOpening, RightsOfTheKindGoThroughTheSession) {
    TRightLog Log;
    Sessions.session().SetCheckRightHook(&Log, &TRightLog::Check);
    const struct {
        const char* Text;
        int Right;  // -1: not asked
        rezezo::TErrorCode Code;
    } Cases[] = {
        {"SELECT * FROM Artikli", rezezo::drRead, 0},
        {"UPDATE Artikli SET Naziv = 'x'", rezezo::drUpdate, 0},
        {"DELETE FROM Artikli", rezezo::drDelete, rezezo::REZEZO_REMOTENOTAUTH},
        {"COMMIT", -1, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Cleared for each case; otherwise COMMIT, which asks for nothing, would still show the
        // right asked for by DELETE.
        Log.Asked = -1;
        TQueryStatement& Statement = Parsed(Case.Text);
        // Only the right is checked and no table is opened, so the UPDATE and DELETE texts change
        // no rows.
        EXPECT_EQ(CodeOf([&] { Statement.Query().CheckStatementRight(Own); }), Case.Code);
        EXPECT_EQ(Log.Asked, Case.Right);
        delete &Statement;
    }
}

}  // namespace

namespace {

// The server's side of a session: database names to folders, the user's
// rights per database, and a check that refuses a right the user lacks.
struct TStServer {
    std::string Own;
    std::string Second;
    // A name that is not known leaves Folder as it came. The names db2 and db3 lead to the same
    // folder, so only their rights tell them apart.
    static void Directory(void* Data, std::string_view Name, std::string& Folder, std::uint16_t) {
        auto* Self = static_cast<TStServer*>(Data);
        if (rezezo::CompareNames(Name, "Baza") == 0) Folder = Self->Own;
        if (rezezo::CompareNames(Name, "db2") == 0 || rezezo::CompareNames(Name, "db3") == 0) Folder = Self->Second;
    }
    static void Rights(void*, std::string_view Name, rezezo::TDatabaseRights& Rights) {
        Rights = rezezo::CompareNames(Name, "db3") == 0 ? 0u : 1u << rezezo::drRead;
    }
    static void Check(void*, rezezo::TDataDirectory* Directory, rezezo::TDatabaseRight Right) {
        // Bit number Right of the mask decides. With drRead being 0, a mask of 1 passes (1 >> 0 is
        // 1), while the empty mask of db3 raises.
        if ((Directory->Rights >> Right) & 1u) return;
        rezezo::Engine().RaiseError(rezezo::REZEZO_REMOTENOTAUTH, "", "", Directory->DatabaseName, "", "", "", "", "",
                                    "", 0, 0);
    }
};

TEST_F(SourceTableOpening, ServerSessionNamesDatabasesThroughItsHooks) {
    TStServer Server{Dir.path().string(), Other.path().string()};
    Sessions.engine().EngineType = rezezo::TEngineType::etServer;
    // Puts the client type back however the test body ends. Declared before Statement, it is
    // destroyed after it, so the statement is still freed under the server type.
    struct TClientAgain {
        rezezo::TDataEngine& Engine;
        ~TClientAgain() { Engine.EngineType = rezezo::TEngineType::etClient; }
    } ClientAgain{Sessions.engine()};
    Sessions.session().SetDatabaseDirectoryHook(&Server, &TStServer::Directory);
    Sessions.session().SetDatabaseRightsHook(&Server, &TStServer::Rights);
    Sessions.session().SetCheckRightHook(&Server, &TStServer::Check);

    std::unique_ptr<TQueryStatement> Statement(&Parsed("SELECT * FROM \"db2\\Cene\", \"\\db2\\Cene\" c2, Artikli"));
    auto& Tables = Statement->Query().SourceTables;
    // With and without the leading delimiter the folder part comes down to the same database name.
    EXPECT_EQ(Tables[0]->DatabaseName, "db2");
    EXPECT_EQ(Tables[1]->DatabaseName, "db2");
    EXPECT_EQ(Tables[2]->DatabaseName, Own->DatabaseName);
    Statement->Query().OpenSourceTables();
    EXPECT_EQ(Tables[0]->Cursor()->GetRecordCount(), 2u);
    EXPECT_EQ(Tables[0]->Directory->Rights, 1u);
    // Only the beginning is compared, as the directory's path may carry a trailing delimiter that
    // Folder strips.
    EXPECT_EQ(Folder(Other), Tables[0]->Directory->Path.substr(0, Folder(Other).size()));
    // Locale 1060 shows that the bare name led to the test's own folder.
    EXPECT_EQ(Tables[2]->Cursor()->GetLocaleID(), 1060u);
    // Freed before the next one is parsed: reset with a new statement would build that one while
    // the old one still had its tables open.
    Statement.reset();

    // Without right 0 on db3 the table does not open; what was opened goes
    // with the statement.
    Statement.reset(&Parsed("SELECT * FROM Artikli, \"db3\\Cene\""));
    EXPECT_EQ(CodeOf([&] { Statement->Query().OpenSourceTables(); }), rezezo::REZEZO_REMOTENOTAUTH);
    // The right is checked after the directory is opened but before a cursor is made. The table
    // therefore holds a directory reference and no cursor, and its destructor gives the reference
    // back.
    EXPECT_EQ(Statement->Query().SourceTables[1]->Cursor(), nullptr);
}

}  // namespace
