// The engine's own remote statement handle against the real server in a
// forked child: live and canned results read through the cursor requests,
// the users' rights, errors, callbacks and freeing; raw requests where the
// client would refuse to send what is tested.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/testing/local_folder.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::InLocalFolder;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;
using rezezo::server::testing::TSessionClient;
using rezezo::sql::TQueryStatement;
using namespace korvex::testing;

constexpr int StatementShopItems = 300;

// Artikli: "Artikel i" with Zaloga i for i = 1..300. Ana may read the shop
// and create in the archive; Bor may do everything in the shop and only
// read the archive.
TServerChildSetup StatementShop() {
    TServerChildSetup Setup;
    Setup.Configure = [](TConfiguration& Configuration) {
        Configuration.AddUser("ana", "pa", 10, false, "");
        Configuration.AddUser("bor", "pb", 10, false, "");
        bool Failed = false;
        Configuration.AddDatabase("Trgovina", "", "trgovina", Failed);
        Configuration.AddDatabase("Arhiv", "", "arhiv", Failed);
        Configuration.AddDatabaseUser("Trgovina", "ana", RightBit(drRead));
        Configuration.AddDatabaseUser("Arhiv", "ana", RightBit(drRead) | RightBit(drCreate));
        Configuration.AddDatabaseUser("Trgovina", "bor", TConfiguration::AllRights());
        Configuration.AddDatabaseUser("Arhiv", "bor", RightBit(drRead));
        InLocalFolder("arhiv", [](TDataDirectory&) {});
        InLocalFolder("trgovina", [](TDataDirectory& Directory) {
            TDataCursor Cursor(Directory, false);
            Cursor.SetTableName("Artikli");
            Cursor.Exclusive = true;
            TTableDefinition Definition = SampleDefinition();
            Cursor.CreateTable(Definition);
            if (!Cursor.IsOpen()) Cursor.OpenCursor();
            for (int i = 1; i <= StatementShopItems; ++i) {
                auto Record = NewRecordBuffer(Cursor);
                Cursor.InitRecord(*Record);
                SetTextField(Cursor, *Record, "Naziv", "Artikel " + std::to_string(1000 + i));
                SetIntField(Cursor, *Record, "Zaloga", i);
                Cursor.AppendRecord(*Record, false, true, false, false, false);
            }
            TDataCursor Notes(Directory, false);
            Notes.SetTableName("Dobavnice");
            Notes.Exclusive = true;
            TTableDefinition Quantities = QuantityDefinition();
            Notes.CreateTable(Quantities);
        });
    };
    return Setup;
}

struct TRanStatement {
    std::unique_ptr<TQueryStatement> Statement;
    TDataCursor* Result = nullptr;
};

class StatementServerTest : public ::testing::Test {
protected:
    StatementServerTest() : Child(Dir.path().string(), StatementShop()) {}

    // A session of User with the shop's (or Database's) directory open.
    TDataDirectory& Login(TDataSession& Session, const std::string& User, const std::string& Password,
                          const std::string& Database = "Trgovina") {
        Child.Aim(Session, User, Password);
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = Database;
        return *Session.OpenDataDirectory(Options);
    }

    static TRanStatement Run(TDataDirectory& Directory, const std::string& Sql, bool Live = false,
                             const std::vector<TSqlParam>& Values = {}, bool ProgressWanted = false) {
        TRanStatement Ran;
        Ran.Statement = std::make_unique<TQueryStatement>(Directory);
        Ran.Statement->RequestLive = Live;
        Ran.Statement->Prepare(Sql);
        const TBuiltParams Params = BuildStatementParams(Values);
        std::string Plan;
        Ran.Statement->Execute(Ran.Result, Params.View(), false, Plan, ProgressWanted);
        return Ran;
    }

    // Zaloga of every row of Cursor, first to last.
    static std::vector<std::int64_t> Stocks(TDataCursor& Cursor, const std::string& Field = "Zaloga") {
        std::vector<std::int64_t> Seen;
        auto Record = NewRecordBuffer(Cursor);
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record->Data.get()) == 0) Seen.push_back(IntField(Cursor, *Record, Field).value_or(-1));
        return Seen;
    }

    // The sum of Zaloga over the shop's table, as Bor's canned SELECT sees it.
    std::int64_t StockSum() {
        TDataSession Session;
        TDataDirectory& Shop = Login(Session, "bor", "pb");
        TRanStatement Ran = Run(Shop, "SELECT SUM(Zaloga) AS S FROM Artikli");
        auto Record = NewRecordBuffer(*Ran.Result);
        Ran.Result->SetToBegin();
        if (Ran.Result->GetNextRecord(Record->Data.get()) != 0) return -1;
        return IntField(*Ran.Result, *Record, "S").value_or(-1);
    }

    // The server's own entry for the session Handle, through the admin port.
    std::optional<server::TDataServer::TSessionInfo> ListedSession(std::uint32_t Handle) {
        return rezezo::server::testing::ListedSession(Child.AdminPort(), Handle, "Admin", "TRokvel", "quorndapelt");
    }

    TempDir Dir;
    TServerChild Child;
    StartedEngine Started;
};

TEST_F(StatementServerTest, LiveAndCannedResultsReadTheirRowsThroughTheCursorRequests) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "bor", "pb");
    TRanStatement Live = Run(Shop, "SELECT * FROM Artikli WHERE Zaloga > ?", true, {TSqlParam::Integer(5)});
    ASSERT_NE(Live.Result, nullptr);
    EXPECT_TRUE(Live.Statement->LiveResult);
    EXPECT_EQ(Live.Statement->ParamCount, 1);
    // The live result's structure came with the first open of the table.
    EXPECT_EQ(Live.Result->GetFieldCount(), 4);
    const std::vector<std::int64_t> Seen = Stocks(*Live.Result);
    ASSERT_EQ(Seen.size(), std::size_t(StatementShopItems - 5));
    for (std::int64_t Stock : Seen) EXPECT_GT(Stock, 5);
    EXPECT_EQ(Live.Result->GetRecordCount(), StatementShopItems - 5);

    // Canned twice on one handle: the structure each time, in the client's
    // "Remote_Query" directory.
    auto Canned = std::make_unique<TQueryStatement>(Shop);
    for (int Round = 0; Round < 2; ++Round) {
        Canned->Prepare("SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga <= 10 ORDER BY Naziv DESC");
        EXPECT_FALSE(Canned->LiveResult);
        TDataCursor* Result = nullptr;
        std::string Plan;
        Canned->Execute(Result, {}, false, Plan);
        ASSERT_NE(Result, nullptr);
        ASSERT_NE(Canned->ResultDirectory(), nullptr);
        EXPECT_EQ(Canned->ResultDirectory()->GetDatabaseName(), RemoteCannedResultDirectory);
        std::vector<std::int64_t> Rows = Stocks(*Result);
        std::sort(Rows.begin(), Rows.end());
        EXPECT_EQ(Rows, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << Round;
    }
}

TEST_F(StatementServerTest, RightsFollowTheUserAndTheResultsKind) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "ana", "pa");
    EXPECT_EQ(RaisedCode([&] { Run(Shop, "UPDATE Artikli SET Zaloga = 0"); }), REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(StockSum(), StatementShopItems * (StatementShopItems + 1) / 2);

    // Her live result is read-only; her canned one is hers to change.
    TRanStatement Live = Run(Shop, "SELECT * FROM Artikli WHERE Zaloga < 3", true);
    ASSERT_EQ(Stocks(*Live.Result).size(), 2u);
    auto Record = NewRecordBuffer(*Live.Result);
    Live.Result->SetToBegin();
    ASSERT_EQ(Live.Result->GetNextRecord(Record->Data.get()), 0);
    SetIntField(*Live.Result, *Record, "Zaloga", 77);
    // The structure came read-only, so the client refuses before it asks.
    EXPECT_EQ(RaisedCode([&] { Live.Result->ModifyRecord(*Record, true, true, false); }), REZEZO_OSEACCES);

    TRanStatement Canned = Run(Shop, "SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga < 3 ORDER BY Naziv DESC");
    auto Row = NewRecordBuffer(*Canned.Result);
    Canned.Result->SetToBegin();
    ASSERT_EQ(Canned.Result->GetNextRecord(Row->Data.get()), 0);
    ASSERT_EQ(Canned.Result->GetCurRecord(*Row, true), 0);
    SetIntField(*Canned.Result, *Row, "Zaloga", 77);
    EXPECT_EQ(RaisedCode([&] { Canned.Result->ModifyRecord(*Row, true, true, false); }), 0);
    EXPECT_EQ(StockSum(), StatementShopItems * (StatementShopItems + 1) / 2);

    // Saving a result asks for create on the target: Ana may create in the
    // archive only, Bor in the shop only.
    EXPECT_EQ(RaisedCode([&] { Canned.Statement->SaveResult("Arhiv", "Kopija", false); }), 0);
    TDataSession BorSession;
    TDataDirectory& BorShop = Login(BorSession, "bor", "pb");
    TRanStatement Bor = Run(BorShop, "SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga < 3 ORDER BY Naziv DESC");
    EXPECT_EQ(RaisedCode([&] { Bor.Statement->SaveResult("Arhiv", "Kopija2", false); }), REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(RaisedCode([&] { Bor.Statement->SaveResult("Trgovina", "Kopija3", false); }), 0);

    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Arhiv";
    TDataDirectory& Archive = *BorSession.OpenDataDirectory(Options);
    std::vector<std::string> Names;
    Archive.GetTableNames(Names);
    EXPECT_EQ(Names, std::vector<std::string>{"Kopija"});
}

TEST_F(StatementServerTest, ASyntaxErrorCarriesItsLineAndColumn) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "bor", "pb");
    auto Statement = std::make_unique<TQueryStatement>(Shop);
    try {
        Statement->Prepare("SELECT *\nFROM Artikli\nWHERE Zaloga >> 5");
        FAIL() << "no error";
    } catch (const EREZEZOEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, REZEZO_SQLPARSE);
        EXPECT_EQ(Error.ErrorLine, 3);
        EXPECT_GT(Error.ErrorColumn, 1);
    }
    // The handle goes on.
    Statement->Prepare("SELECT * FROM Artikli WHERE Zaloga > 299");
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement->Execute(Result, {}, false, Plan);
    EXPECT_EQ(Stocks(*Result), std::vector<std::int64_t>{300});
}

struct TProgressSeen {
    int Calls = 0;
    int AbortAt = 0;
};

void AbortingProgress(void* Data, std::uint16_t, bool& Abort) {
    auto& Seen = *static_cast<TProgressSeen*>(Data);
    Abort = ++Seen.Calls == Seen.AbortAt;
}

// Log lines of a statement's run, for VERIFY TABLE's verdict.
void KeepVerifyLine(void* Data, std::string_view Text) {
    static_cast<std::vector<std::string>*>(Data)->emplace_back(Text);
}

TEST_F(StatementServerTest, QueryProgressReachesTheClientAndItsAbortKeepsOnlyTheCommittedRows) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "bor", "pb");
    const std::int64_t Before = StockSum();
    struct TCase {
        const char* Sql;
        int AbortAt;  // the progress call that answers abort, 0 for none
    };
    // Without an interval the aborted update keeps nothing; with one, the
    // intervals committed before the abort stay, and the rows affected
    // the client is told are exactly those.
    const TCase Cases[] = {{"UPDATE Artikli SET Zaloga = Zaloga + 1000", 1},
                           {"UPDATE Artikli SET Zaloga = Zaloga + 1000 COMMIT INTERVAL 7", 2},
                           {"UPDATE Artikli SET Zaloga = Zaloga + 1000", 0}};
    std::int64_t Expected = Before;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Sql) + " abort at " + std::to_string(Case.AbortAt));
        TProgressSeen Seen{0, Case.AbortAt};
        auto Statement = std::make_unique<TQueryStatement>(Shop);
        Statement->SetQueryProgressCallback(&Seen, AbortingProgress);
        Statement->Prepare(Case.Sql);
        TDataCursor* Result = nullptr;
        std::string Plan;
        EXPECT_TRUE(Statement->Execute(Result, {}, false, Plan, true));
        Expected += 1000 * std::int64_t(Statement->RowsAffected);
        EXPECT_EQ(StockSum(), Expected);
        if (Case.AbortAt == 0) {
            EXPECT_GE(Seen.Calls, 2);
            EXPECT_EQ(Statement->RowsAffected, StatementShopItems);
            continue;
        }
        EXPECT_EQ(Seen.Calls, Case.AbortAt);
        if (Case.AbortAt == 1) {
            EXPECT_EQ(Statement->RowsAffected, 0);
        } else {
            EXPECT_GT(Statement->RowsAffected, 0);
            EXPECT_LT(Statement->RowsAffected, StatementShopItems);
            EXPECT_EQ(Statement->RowsAffected % 7, 0);
        }
    }
    // The stopped updates gave their transaction up: another session's
    // transaction on the table starts, changes and commits, and the
    // client's directory follows each step.
    {
        TDataSession Other;
        TDataDirectory& Again = Login(Other, "bor", "pb");
        Run(Again, "START TRANSACTION WITH Artikli, Dobavnice");
        EXPECT_TRUE(Again.InTransaction);
        TRanStatement Changed = Run(Again, "UPDATE Artikli SET Zaloga = Zaloga + 100000 WHERE Naziv < 'Artikel 1004'");
        EXPECT_EQ(Changed.Statement->RowsAffected, 3);
        Run(Again, "COMMIT");
        EXPECT_FALSE(Again.InTransaction);
        Run(Again, "START TRANSACTION WITH Artikli");
        EXPECT_TRUE(Again.InTransaction);
        Run(Again, "UPDATE Artikli SET Zaloga = Zaloga + 100000 WHERE Naziv < 'Artikel 1004'");
        Run(Again, "ROLLBACK");
        EXPECT_FALSE(Again.InTransaction);
        EXPECT_EQ(StockSum(), Expected + 300000);
    }
    // The stopped updates left a sound table behind.
    std::vector<std::string> Lines;
    auto Verify = std::make_unique<TQueryStatement>(Shop);
    Verify->SetLogCallback(&Lines, KeepVerifyLine);
    Verify->Prepare("VERIFY TABLE Artikli");
    TDataCursor* Result = nullptr;
    std::string Plan;
    Verify->Execute(Result, {}, false, Plan, false, false, true);
    // A sound table logs its start and its end and nothing between.
    ASSERT_EQ(Lines.size(), 2u) << ::testing::PrintToString(Lines);
    EXPECT_NE(Lines[0].find("started"), std::string::npos) << Lines[0];
    EXPECT_NE(Lines[1].find("completed"), std::string::npos) << Lines[1];
}

TEST_F(StatementServerTest, AFreedStatementsResultHandleIsUnknownAndRawBoundsHold) {
    TSessionClient Raw;
    ASSERT_EQ(Raw.Open(Child.MainPort()), 0);
    ASSERT_EQ(Raw.Login("bor", "pb"), 0);
    ASSERT_EQ(Raw.Ask(REQUEST_OPENDATADIR, [](TRemoteItemWriter& W) {
                  WriteOpenDirectory(W, [] {
                      TOpenDirectoryRequest R;
                      R.DatabaseName = "Trgovina";
                      return R;
                  }(), 42600);
              }),
              0);
    const std::uint32_t Directory = Raw.Items.ReadInteger<std::uint32_t>();
    ASSERT_EQ(Raw.Ask(REQUEST_CREATESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Directory); }), 0);
    const std::uint32_t Statement = ReadStatementHandle(Raw.Items);
    TPrepareStatementRequest Prepare;
    Prepare.Handle = Statement;
    Prepare.Text = "SELECT * FROM Artikli WHERE Zaloga < 4";
    Prepare.RequestLive = true;
    ASSERT_EQ(Raw.Ask(REQUEST_PREPARESTMT, [&](TRemoteItemWriter& W) { WritePrepareStatement(W, Prepare, 42600); }), 0);
    const TPrepareReplyHead Head = ReadPrepareReplyHead(Raw.Items, 42600);
    ASSERT_EQ(Head.Kind, RemoteSelectKind);
    ReadResultDirectory(Raw.Items, true, 42600);
    const std::uint32_t ResultCursor = ReadCursorInfo(Raw.Items).Handle;

    // The parameter block's bounds, before anything is bound: a count past
    // 1,023 is refused as it is read, a type the engine does not know by
    // the statement's own check.
    const auto Execute = [&](std::size_t Count, std::uint8_t Type) {
        std::vector<TFieldDescriptor> Fields(Count);
        for (TFieldDescriptor& Field : Fields) {
            Field.SetEngineDataType(Type);
            Field.SetPhysicalSize(4);
        }
        const std::uint8_t Value[5] = {1, 7, 0, 0, 0};
        return Raw.Ask(REQUEST_EXECUTESTMT, [&](TRemoteItemWriter& W) {
            WriteStatementHandle(W, Statement);
            W.WriteInteger<std::uint16_t>(std::uint16_t(Count));
            for (const TFieldDescriptor& Field : Fields) W.WriteItem(Field.Bytes.data(), TFieldDescriptor::Size);
            for (std::size_t i = 0; i < Count; ++i) W.WriteItem(Value, sizeof Value);
            for (int Flag = 0; Flag < 4; ++Flag) WriteFlagItem(W, false);
        });
    };
    EXPECT_EQ(Execute(MaxFieldValueCount + 1, TypeInteger), REZEZO_UNCOMPRESS);
    EXPECT_EQ(Execute(1, 200), REZEZO_SQLEXEC);
    EXPECT_NE(Raw.ErrorTexts().size(), 0u);
    EXPECT_EQ(Execute(1, TypeInteger), 0);

    // The result cursor is known until its statement goes.
    EXPECT_NE(Raw.Ask(REQUEST_GETNEXTRECORD, [&](TRemoteItemWriter& W) { WriteHandle(W, ResultCursor); }),
              REZEZO_REMOTEINVREQUEST);
    ASSERT_EQ(Raw.Ask(REQUEST_FREESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Statement); }), 0);
    EXPECT_EQ(Raw.Ask(REQUEST_GETNEXTRECORD, [&](TRemoteItemWriter& W) { WriteHandle(W, ResultCursor); }),
              REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Raw.Ask(REQUEST_FREESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Statement); }),
              REZEZO_REMOTEINVREQUEST);
}

// What the client's statement callbacks heard.
struct TForwardedEvents {
    std::vector<std::pair<int, std::string>> Lost;
    std::vector<std::string> Steps;
    std::vector<std::string> Log;
    std::vector<std::uint16_t> Percents;
    static void DataLost(void* Data, std::uint8_t Cause, std::string_view Context, bool& Continue, bool&) {
        static_cast<TForwardedEvents*>(Data)->Lost.emplace_back(Cause, std::string(Context));
        Continue = false;
    }
    static void Step(void* Data, std::string_view Text, std::uint16_t) {
        static_cast<TForwardedEvents*>(Data)->Steps.emplace_back(Text);
    }
    static void Line(void* Data, std::string_view Text) { static_cast<TForwardedEvents*>(Data)->Log.emplace_back(Text); }
    static void Percent(void* Data, std::uint16_t Value) { static_cast<TForwardedEvents*>(Data)->Percents.push_back(Value); }
};

TEST_F(StatementServerTest, TableStatementsForwardTheCallbacksTheirFlagsAskFor) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "bor", "pb");
    const auto Execute = [&](const char* Sql, TForwardedEvents& Events, bool Progress, bool Log, bool DataLost = false) {
        auto Statement = std::make_unique<TQueryStatement>(Shop);
        Statement->SetDataLostCallback(&Events, TForwardedEvents::DataLost);
        Statement->SetStepProgressCallback(&Events, TForwardedEvents::Step);
        Statement->SetLogCallback(&Events, TForwardedEvents::Line);
        Statement->SetProgressCallback(&Events, TForwardedEvents::Percent);
        Statement->Prepare(Sql);
        TDataCursor* Result = nullptr;
        std::string Plan;
        Statement->Execute(Result, {}, false, Plan, Progress, DataLost, Log);
    };
    // The client stops the loss: every name stays whole, for this session
    // while the stopped statement still lives, and for another one.
    TForwardedEvents Altered;
    auto Alter = std::make_unique<TQueryStatement>(Shop);
    Alter->SetDataLostCallback(&Altered, TForwardedEvents::DataLost);
    Alter->Prepare("ALTER TABLE Artikli REDEFINE Naziv VARCHAR(5)");
    TDataCursor* None = nullptr;
    std::string NoPlan;
    EXPECT_EQ(RaisedCode([&] { Alter->Execute(None, {}, false, NoPlan, false, true, false); }), 0);
    ASSERT_EQ(Altered.Lost.size(), 1u);
    EXPECT_EQ(Altered.Lost.front().first, 4);
    EXPECT_NE(Altered.Lost.front().second.find("Naziv"), std::string::npos) << Altered.Lost.front().second;
    TDataSession Other;
    TDataDirectory& Again = Login(Other, "bor", "pb");
    for (TDataDirectory* Reader : {&Shop, &Again})
        for (const bool Live : {false, true}) {
            TRanStatement Whole = Run(*Reader, "SELECT Zaloga FROM Artikli WHERE Naziv = 'Artikel 1001'", Live);
            EXPECT_EQ(Stocks(*Whole.Result), std::vector<std::int64_t>{1}) << (Reader == &Shop) << Live;
        }
    Alter.reset();

    TForwardedEvents Verified;
    Execute("VERIFY TABLE Artikli", Verified, true, true);
    EXPECT_FALSE(Verified.Steps.empty());
    EXPECT_FALSE(Verified.Log.empty());
    // Without its flags no step or line is sent.
    TForwardedEvents Quiet;
    Execute("VERIFY TABLE Artikli", Quiet, false, false);
    EXPECT_TRUE(Quiet.Steps.empty());
    EXPECT_TRUE(Quiet.Log.empty());
    EXPECT_TRUE(Verified.Percents.empty());

    // The table rewrites report their percent, when asked, up to 100.
    for (const char* Rewrite :
         {"ALTER TABLE Artikli REDEFINE Naziv VARCHAR(6", "CREATE INDEX PoCeni ON Artikli (Cena, Zaloga)",
          "OPTIMIZE TABLE Artikli", "EXPORT TABLE Artikli TO \"artikli.txt\""})
        for (const bool Progress : {true, false}) {
            // Each run changes something of its own: a width, an index name.
            std::string Sql = Rewrite;
            if (Sql.back() == '6') Sql += Progress ? "0)" : "1)";
            if (const auto At = Sql.find("PoCeni "); At != std::string::npos) Sql.insert(At + 6, Progress ? "1" : "2");
            SCOPED_TRACE(Sql + (Progress ? " with progress" : " without"));
            TForwardedEvents Rewritten;
            EXPECT_EQ(RaisedCode([&] { Execute(Sql.c_str(), Rewritten, Progress, false); }), 0);
            EXPECT_TRUE(Rewritten.Steps.empty());
            if (!Progress) {
                EXPECT_TRUE(Rewritten.Percents.empty());
                continue;
            }
            ASSERT_FALSE(Rewritten.Percents.empty());
            EXPECT_TRUE(std::is_sorted(Rewritten.Percents.begin(), Rewritten.Percents.end()));
            EXPECT_EQ(Rewritten.Percents.back(), 100);
        }
}

// A raw session of Version logged in as User (Bor), the shop's directory open
// and one statement made in it; answers the statement's handle.
std::uint32_t RawStatement(TSessionClient& Raw, std::uint16_t Port, std::uint32_t Version,
                           const std::string& User = "bor", const std::string& Password = "pb") {
    Raw.Version = Version;
    if (Raw.Open(Port, Version) != 0 || Raw.Login(User, Password) != 0) throw std::runtime_error("no raw session");
    TOpenDirectoryRequest Open;
    Open.DatabaseName = "Trgovina";
    if (Raw.Ask(REQUEST_OPENDATADIR, [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, Open, Version); }) != 0)
        throw std::runtime_error("no directory");
    const std::uint32_t Directory = ReadOpenDirectoryReply(Raw.Items).Handle;
    if (Raw.Ask(REQUEST_CREATESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Directory); }) != 0)
        throw std::runtime_error("no statement");
    return ReadStatementHandle(Raw.Items);
}

int RawPrepare(TSessionClient& Raw, std::uint32_t Statement, const std::string& Text, bool Live = true) {
    TPrepareStatementRequest Prepare;
    Prepare.Handle = Statement;
    Prepare.Text = Text;
    Prepare.RequestLive = Live;
    return Raw.Ask(REQUEST_PREPARESTMT,
                   [&](TRemoteItemWriter& W) { WritePrepareStatement(W, Prepare, Raw.Version); });
}

// The 800 reply read whole; the state's key is as long as the reply says,
// so each length is tried on a copy until one reads.
TPrepareStatementReply ReadAnyKeyPrepareReply(const TRemoteItemReader& Items, std::uint32_t Version) {
    for (std::uint16_t Length = 0; Length < 512; ++Length) {
        TRemoteItemReader Copy = Items;
        try {
            TPrepareStatementReply Reply = ReadPrepareStatementReply(
                Copy, Version, [Length](const std::optional<TTableStructure>&, std::uint8_t) { return Length; });
            if (!Copy.ItemsLeft()) return Reply;
        } catch (const EREZEZOEngineError&) {
        }
    }
    throw std::runtime_error("no key length reads the reply");
}

std::vector<std::uint8_t> ComputedTree(const TPrepareStatementReply& Reply) {
    if (!Reply.Result) throw std::runtime_error("no result description");
    for (const TFieldDef& Field : Reply.Result->Fields)
        if (Field.Descriptor.Computed()) return Field.Tree;
    throw std::runtime_error("no computed field");
}

// The integer computed column of a raw client's live result, each record
// as the server sends it in one block (1290): the computed value lies past
// the table's record, so the last byte of the column ends the record.
std::vector<std::string> RawComputedIntegers(TSessionClient& Raw, const TPrepareStatementReply& Prepared) {
    const TResultDescription& Result = *Prepared.Result;
    const TFieldDef* Computed = nullptr;
    for (const TFieldDef& Field : Result.Fields)
        if (Field.Descriptor.Computed()) Computed = &Field;
    if (Computed == nullptr || Computed->Descriptor.PhysicalSize() != 4)
        throw std::runtime_error("no integer computed field");
    const std::size_t Offset = Computed->Descriptor.NullOffset();
    const std::uint32_t RecordSize = std::uint32_t(Offset + 1 + 4);
    const auto KeyLength = std::uint16_t(Result.Open.State.Key.size());
    if (Raw.Ask(REQUEST_READFIRSTRECORDBLOCK, [&](TRemoteItemWriter& W) {
            WriteReadRecordBlock(W, REQUEST_READFIRSTRECORDBLOCK, {Result.Cursor.Handle, 0, {}, false, 100});
        }) != 0)
        throw std::runtime_error("no record block");
    const TRecordBlockReply Reply = ReadRecordBlockReply(Raw.Items, RecordSize, KeyLength);
    std::vector<std::string> Values;
    for (std::int32_t Row = 0; Row < Reply.Block.Count; ++Row) {
        const std::uint8_t* At = Reply.Block.Records.data() + std::size_t(Row) * RecordSize + Offset;
        Values.push_back(At[0] == 0 ? "null" : std::to_string(GetLittleEndian<std::int32_t>(At + 1)));
    }
    return Values;
}

TEST_F(StatementServerTest, TheServerRefusesChangesToAReadersLiveResultAndNotToHerCannedOne) {
    TSessionClient Ana;
    const std::uint32_t Statement = RawStatement(Ana, Child.MainPort(), 42600, "ana", "pa");
    for (const bool Live : {true, false}) {
        const std::string Text = std::string("SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga < 3") +
                                 (Live ? "" : " ORDER BY Naziv DESC");
        ASSERT_EQ(RawPrepare(Ana, Statement, Text, Live), 0);
        const TPrepareStatementReply Reply = ReadAnyKeyPrepareReply(Ana.Items, 42600);
        ASSERT_EQ(Reply.Head.LiveResult, Live);
        const std::uint32_t Cursor = Reply.Result->Cursor.Handle;
        // The right is asked before any item after the handle is read.
        const int Code = Ana.Ask(REQUEST_MODIFYRECORD, [&](TRemoteItemWriter& W) { WriteHandle(W, Cursor); });
        if (Live)
            EXPECT_EQ(Code, REZEZO_REMOTENOTAUTH);
        else
            EXPECT_NE(Code, REZEZO_REMOTENOTAUTH);
    }
}

TEST_F(StatementServerTest, ARunningStatementIsPinnedAndAClientGoneDuringQueryProgressLeavesItToFinish) {
    const std::int64_t Before = StockSum();
    TSessionClient Raw;
    const std::uint32_t Statement = RawStatement(Raw, Child.MainPort(), 42600);
    ASSERT_EQ(RawPrepare(Raw, Statement, "UPDATE Artikli SET Zaloga = Zaloga + 1000", false), 0);
    TExecuteFlags Flags;
    Flags.ProgressWanted = true;
    ASSERT_TRUE(Raw.Send(REQUEST_EXECUTESTMT,
                         [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, Statement, {}, Flags, 42600); }));
    ASSERT_TRUE(Raw.Receive());
    ASSERT_EQ(Raw.Header.Code, REZEZO_REMOTECALLBACK);
    EXPECT_EQ(Raw.Items.ReadInteger<std::uint16_t>(), CallbackQueryProgress);
    // The statement is pinned while it runs: a request of the wait that
    // frees it is refused.
    ASSERT_TRUE(Raw.Send(REQUEST_FREESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Statement); }));
    ASSERT_TRUE(Raw.Receive());
    EXPECT_EQ(Raw.Header.Code, REZEZO_REMOTEINVREQUEST);
    Raw.DropWithReset();
    // Nobody answers: the abort stays unset and the update runs to its end.
    // The rows change one by one: the sum is watched until the whole update
    // shows, for at most ten seconds.
    const std::int64_t Whole = Before + 1000 * StatementShopItems;
    std::int64_t After = Before;
    for (int Wait = 0; Wait < 200 && After != Whole; ++Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        After = StockSum();
    }
    EXPECT_EQ(After, Whole);
    // Its session stays, dead: listed with its user, no longer connected.
    std::optional<server::TDataServer::TSessionInfo> Info = ListedSession(Raw.Handle);
    for (int Wait = 0; Wait < 100 && Info && !Info->CurrentAddress.empty(); ++Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Info = ListedSession(Raw.Handle);
    }
    ASSERT_TRUE(Info.has_value());
    EXPECT_EQ(Info->UserName, "bor");
    EXPECT_EQ(Info->CurrentAddress, "");
    EXPECT_EQ(Info->LastAddress, "127.0.0.1");
}

TEST_F(StatementServerTest, OlderClientsGetTheirItemsAndTheRenumberedTreeOfACopy) {
    // A transaction's tables go to clients from 40600 on.
    for (const std::uint32_t Version : {40600u, 40500u}) {
        TSessionClient Raw;
        const std::uint32_t Statement = RawStatement(Raw, Child.MainPort(), Version);
        ASSERT_EQ(RawPrepare(Raw, Statement, "START TRANSACTION WITH Artikli, Dobavnice", false), 0);
        ASSERT_EQ(Raw.Ask(REQUEST_EXECUTESTMT,
                          [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, Statement, {}, {}, Version); }),
                  0);
        const TExecuteStatementReply Reply =
            ReadExecuteStatementReply(Raw.Items, RemoteStartTransactionKind, false, 0, Version);
        EXPECT_FALSE(Raw.Items.ItemsLeft());
        if (Version == 40600)
            EXPECT_EQ(Reply.Tables, (std::vector<std::string>{"Artikli", "Dobavnice"}));
        else
            EXPECT_TRUE(Reply.Tables.empty());
        ASSERT_EQ(RawPrepare(Raw, Statement, "COMMIT", false), 0);
        ASSERT_EQ(Raw.Ask(REQUEST_EXECUTESTMT,
                          [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, Statement, {}, {}, Version); }),
                  0);
    }

    // A 40500 client runs a computed column twice on one statement, then a
    // 42600 client once: each reads the values of a local handle on the
    // same files, and the old client's tree is the current one renumbered.
    const char* Computed = "SELECT Naziv, Zaloga * 2 + 1 AS D FROM Artikli WHERE Zaloga < 4";
    const std::vector<std::string> Expected = {"3", "5", "7"};
    std::vector<std::string> Local;
    InLocalFolder(Dir.file("trgovina"), [&](TDataDirectory& Folder) {
        TRanStatement Ran = Run(Folder, Computed, true);
        Local = ColumnTexts(*Ran.Result, "D");
    });
    EXPECT_EQ(Local, Expected);
    TSessionClient Old;
    TSessionClient New;
    const std::uint32_t OldStatement = RawStatement(Old, Child.MainPort(), 40500);
    const std::uint32_t NewStatement = RawStatement(New, Child.MainPort(), 42600);
    struct TRun {
        TSessionClient* Raw;
        std::uint32_t Statement;
        std::uint32_t Version;
    };
    const TRun Runs[] = {{&Old, OldStatement, 40500}, {&Old, OldStatement, 40500}, {&New, NewStatement, 42600}};
    std::vector<std::vector<std::uint8_t>> Trees;
    for (const TRun& R : Runs) {
        SCOPED_TRACE(R.Version);
        ASSERT_EQ(RawPrepare(*R.Raw, R.Statement, Computed), 0);
        const TPrepareStatementReply Prepared = ReadAnyKeyPrepareReply(R.Raw->Items, R.Version);
        Trees.push_back(ComputedTree(Prepared));
        ASSERT_EQ(R.Raw->Ask(REQUEST_EXECUTESTMT,
                             [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, R.Statement, {}, {}, R.Version); }),
                  0);
        EXPECT_EQ(ReadExecuteReplyHead(R.Raw->Items, false, R.Version).RowsAffected, 3);
        EXPECT_EQ(RawComputedIntegers(*R.Raw, Prepared), Expected);
    }
    EXPECT_EQ(Trees[0], Trees[1]);
    const std::vector<std::uint8_t>& NewTree = Trees[2];
    EXPECT_NE(NewTree, Trees[0]);
    TExpTreePtr Tree;
    ASSERT_TRUE(ReadExpressionTree(NewTree, Tree).Accepted());
    TokenKindsToStream(Tree.get());
    std::vector<std::uint8_t> Renumbered;
    WriteExpressionTree(Tree.get(), Renumbered);
    EXPECT_EQ(Renumbered, Trees[0]);

    // A syntax error's line and column go to a client that reads them.
    for (const std::uint32_t Version : {42600u, 40800u}) {
        TSessionClient Raw;
        const std::uint32_t Statement = RawStatement(Raw, Child.MainPort(), Version);
        ASSERT_EQ(RawPrepare(Raw, Statement, "SELECT *\nFROM Artikli\nWHERE Zaloga >> 5"), REZEZO_SQLPARSE);
        const std::vector<std::string> Texts = Raw.ErrorTexts();
        if (Version == 42600) {
            ASSERT_EQ(Texts.size(), 10u);
            EXPECT_EQ(Texts[8], "3");
        } else {
            EXPECT_EQ(Texts.size(), 8u);
        }
    }

}

}  // namespace
namespace {

// A live result reads the same records one by one (250) as in blocks
// (1290, then 1270 from where the first block ended).
TEST_F(StatementServerTest, ALiveResultReadsTheSameRecordsOneByOneAndInBlocks) {
    // A computed column lies past the table's own record.
    for (const char* Sql : {"SELECT * FROM Artikli WHERE Zaloga > 5",
                            "SELECT Naziv, Zaloga * 2 + 1 AS D FROM Artikli WHERE Zaloga > 5"}) {
        SCOPED_TRACE(Sql);
        TSessionClient Raw;
        const std::uint32_t Statement = RawStatement(Raw, Child.MainPort(), 42600);
        ASSERT_EQ(RawPrepare(Raw, Statement, Sql), 0);
        const TPrepareStatementReply Prepared = ReadAnyKeyPrepareReply(Raw.Items, 42600);
        const std::uint32_t Cursor = Prepared.Result->Cursor.Handle;
        ASSERT_EQ(Raw.Ask(REQUEST_EXECUTESTMT,
                          [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, Statement, {}, {}, 42600); }),
                  0);
        ASSERT_EQ(ReadExecuteReplyHead(Raw.Items, false, 42600).RowsAffected, StatementShopItems - 5);
        const TCursorState& Start = Prepared.Result->Open.State;
        const auto KeyLength = std::uint16_t(Start.Key.size());
        TClientPosition Position{Start.Key, Start.Bof, Start.Eof};
        std::vector<std::uint8_t> OneByOne;
        std::uint32_t RecordSize = 0;
        for (int Read = 0; Read <= StatementShopItems; ++Read) {
            ASSERT_EQ(Raw.Ask(REQUEST_GETNEXTRECORD,
                              [&](TRemoteItemWriter& W) {
                                  WriteHandleNumber(W, {Cursor, Position, 1});
                              }),
                      0);
            // The record item is read on its own: the first one tells its size.
            TRemoteItemReader Items = Raw.Items;
            const TRecordReply Reply = ReadRecordReply(Items, KeyLength, 0, false);
            if (Reply.Code != 0) break;
            const std::span<const std::uint8_t> Record = Items.ReadItemView();
            if (RecordSize == 0) RecordSize = std::uint32_t(Record.size());
            ASSERT_EQ(Record.size(), RecordSize);
            OneByOne.insert(OneByOne.end(), Record.begin(), Record.end());
            Position = {Reply.State.Key, Reply.State.Bof, Reply.State.Eof};
        }
        ASSERT_GT(RecordSize, 0u);
        ASSERT_EQ(OneByOne.size(), std::size_t(StatementShopItems - 5) * RecordSize);

        std::vector<std::uint8_t> InBlocks;
        for (const std::uint16_t Code :
             {std::uint16_t(REQUEST_READFIRSTRECORDBLOCK), std::uint16_t(REQUEST_READNEXTRECORDBLOCK)}) {
            const std::int32_t Count = Code == REQUEST_READFIRSTRECORDBLOCK ? 100 : StatementShopItems;
            ASSERT_EQ(Raw.Ask(Code,
                              [&](TRemoteItemWriter& W) {
                                  WriteReadRecordBlock(W, Code, {Cursor, 0, {}, false, Count});
                              }),
                      0);
            const TRecordBlockReply Block = ReadRecordBlockReply(Raw.Items, RecordSize, KeyLength);
            EXPECT_EQ(Block.Code, Code == REQUEST_READFIRSTRECORDBLOCK ? 0 : REZEZO_EOF);
            InBlocks.insert(InBlocks.end(), Block.Block.Records.begin(),
                            Block.Block.Records.begin() + std::ptrdiff_t(Block.Block.Count) * RecordSize);
        }
        EXPECT_TRUE(InBlocks == OneByOne)
            << InBlocks.size() << " bytes in blocks, " << OneByOne.size() << " one by one";
    }
}

// A request on the statement's result cursor that waits for its client
// pins the statement too: freeing it would free the cursor under it.
TEST_F(StatementServerTest, AResultCursorWaitingForItsClientKeepsItsStatement) {
    TSessionClient Raw;
    const std::uint32_t Statement = RawStatement(Raw, Child.MainPort(), 42600);
    ASSERT_EQ(RawPrepare(Raw, Statement, "SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga < 4"), 0);
    const TPrepareStatementReply Prepared = ReadAnyKeyPrepareReply(Raw.Items, 42600);
    const std::uint32_t Cursor = Prepared.Result->Cursor.Handle;
    const TCursorState& State = Prepared.Result->Open.State;
    ASSERT_EQ(Raw.Ask(REQUEST_ADDCALLBACKFILTER,
                      [&](TRemoteItemWriter& W) { WriteAddCallbackFilter(W, {Cursor, false, false}, 42600); }),
              0);
    const std::uint32_t Filter = ReadAddFilterReply(Raw.Items, false).FilterHandle;
    ASSERT_TRUE(Raw.Send(REQUEST_ACTIVATEFILTER, [&](TRemoteItemWriter& W) {
        WriteFilterHandle(W, {Cursor, {State.Key, State.Bof, State.Eof}, Filter});
    }));
    ASSERT_TRUE(Raw.Receive());
    ASSERT_EQ(Raw.Header.Code, REZEZO_REMOTECALLBACK);
    EXPECT_EQ(Raw.Items.ReadInteger<std::uint16_t>(), CallbackFilter);
    for (const std::uint16_t Code : {std::uint16_t(REQUEST_FREESTMT), std::uint16_t(REQUEST_PREPARESTMT)}) {
        ASSERT_TRUE(Raw.Send(Code, [&](TRemoteItemWriter& W) {
            if (Code == REQUEST_FREESTMT)
                WriteStatementHandle(W, Statement);
            else
                WritePrepareStatement(W, {Statement, "SELECT Naziv FROM Artikli", true, -1, 1, 1}, 42600);
        }));
        ASSERT_TRUE(Raw.Receive());
        EXPECT_EQ(Raw.Header.Code, REZEZO_REMOTEINVREQUEST) << Code;
    }
    // Every record accepted: the activation ends and the cursor serves on.
    for (;;) {
        ASSERT_TRUE(Raw.Send(REQUEST_CALLBACKRESPONSE, [](TRemoteItemWriter& W) { W.WriteInteger<std::uint8_t>(1); }));
        ASSERT_TRUE(Raw.Receive());
        if (Raw.Header.Code != REZEZO_REMOTECALLBACK) break;
    }
    EXPECT_EQ(Raw.Header.Code, 0);
    EXPECT_EQ(Raw.Ask(REQUEST_FREESTMT, [&](TRemoteItemWriter& W) { WriteStatementHandle(W, Statement); }), 0);
}

// A saved live result keeps its rows and those indexes whose keys it
// carries, each on the copy's own column: a result's columns come in their
// own order, and a computed one stands where a stored one was.
TEST_F(StatementServerTest, ASavedLiveResultKeepsOnlyTheIndexesOfItsStoredColumns) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "bor", "pb");
    struct TCase {
        const char* Columns;
        const char* Copy;
        std::int16_t PrimaryOn;  // the copy's field number, 0 for none kept
        std::int16_t ByStockOn;  // PoZalogi's field in the copy, 0 for none kept
    };
    const TCase Cases[] = {{"Naziv, Zaloga * 2 + 1 AS D", "KopijaD", 1, 0},
                           {"Zaloga, Naziv", "KopijaZN", 2, 1},
                           {"Zaloga * 2 + 1 AS D", "KopijaSamoD", 0, 0}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Columns);
        TRanStatement Live =
            Run(Shop, std::string("SELECT ") + Case.Columns + " FROM Artikli WHERE Zaloga < 4", true);
        ASSERT_TRUE(Live.Statement->LiveResult);
        ASSERT_EQ(RaisedCode([&] { Live.Statement->SaveResult("Trgovina", Case.Copy, false); }), 0);
        TDataCursor Copy(Shop, false);
        Copy.SetTableName(Case.Copy);
        Copy.OpenCursor();
        EXPECT_EQ(Copy.GetRecordCount(), 3);
        const TIndexDescriptor& Primary = Copy.GetIndexDesc(0);
        if (Case.PrimaryOn == 0) {
            EXPECT_TRUE(Primary.FieldNumber(0) == 0 || Primary.FieldNumber(0) == RecordIDFieldNo)
                << Primary.FieldNumber(0);
        } else {
            EXPECT_EQ(Primary.FieldNumber(0), Case.PrimaryOn);
        }
        ASSERT_EQ(Copy.GetIndexCount(), Case.ByStockOn == 0 ? 0 : 1);
        if (Case.ByStockOn != 0) {
            EXPECT_EQ(Copy.GetIndexDesc(1).Name(), "PoZalogi");
            EXPECT_EQ(Copy.GetIndexDesc(1).FieldNumber(0), Case.ByStockOn);
            EXPECT_EQ(Stocks(Copy), (std::vector<std::int64_t>{1, 2, 3}));
        }
        Copy.CloseCursor();
    }
}

// The values of a live result's computed column, read the same wherever
// the result lives: a local handle on the server's own files, the client's
// live result (as the server sends the records, and as the client works
// them out again from the tree it received), and a copy saved through 830.
// What Read gives, or the code of the engine error it raised.
std::vector<std::string> TextsOrError(const std::function<std::vector<std::string>()>& Read) {
    try {
        return Read();
    } catch (const EREZEZOEngineError& Error) {
        return {"error " + std::to_string(Error.ErrorCode)};
    }
}

TEST_F(StatementServerTest, ALiveResultsComputedColumnsReadTheSameLocallyRemotelyAndSaved) {
    TDataSession Session;
    TDataDirectory& Shop = Login(Session, "bor", "pb");
    struct TCase {
        const char* Sql;
        const char* Column;
        std::vector<std::string> Expected;
    };
    // Each column reads a table field whose number is not its position.
    const TCase Cases[] = {
        {"SELECT Naziv, Zaloga * 2 + 1 AS D FROM Artikli WHERE Zaloga < 4", "D", {"3", "5", "7"}},
        {"SELECT Zaloga - 1000 AS D FROM Artikli WHERE Zaloga > 297", "D", {"-702", "-701", "-700"}},
        {"SELECT Zaloga, UPPER(Naziv) + '.' AS N FROM Artikli WHERE Zaloga < 3", "N",
         {"ARTIKEL 1001.", "ARTIKEL 1002."}},
    };
    int Copies = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Sql);
        std::vector<std::string> Local;
        InLocalFolder(Dir.file("trgovina"), [&](TDataDirectory& Folder) {
            Local = TextsOrError([&] {
                TRanStatement Ran = Run(Folder, Case.Sql, true);
                EXPECT_TRUE(Ran.Statement->LiveResult);
                return ColumnTexts(*Ran.Result, Case.Column);
            });
        });
        EXPECT_EQ(Local, Case.Expected) << "local";

        TRanStatement Remote = Run(Shop, Case.Sql, true);
        ASSERT_TRUE(Remote.Statement->LiveResult);
        TDataCursor& Result = *Remote.Result;
        EXPECT_EQ(TextsOrError([&] { return ColumnTexts(Result, Case.Column); }), Case.Expected)
            << "sent by the server";
        const TFieldDescriptor Computed = *Result.GetFieldDescByName(Case.Column);
        ASSERT_TRUE(Computed.Computed());
        const auto WipeAndCompute = [&](TRecord& Record) {
            std::memset(Record.Data.get() + Computed.NullOffset(), 0, std::size_t(Computed.PhysicalSize()) + 1);
            Result.CalcFields(Record);
        };
        EXPECT_EQ(TextsOrError([&] { return ColumnTexts(Result, Case.Column, WipeAndCompute); }), Case.Expected)
            << "worked out by the client";

        const std::string Copy = "Izracun" + std::to_string(++Copies);
        ASSERT_EQ(RaisedCode([&] { Remote.Statement->SaveResult("Trgovina", Copy, false); }), 0);
        TDataCursor Saved(Shop, false);
        Saved.SetTableName(Copy);
        Saved.OpenCursor();
        EXPECT_EQ(TextsOrError([&] { return ColumnTexts(Saved, Case.Column); }), Case.Expected) << "saved";
        Saved.CloseCursor();
    }
}

}  // namespace
