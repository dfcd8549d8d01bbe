#include "engine/server/acceptance/shop_testsupport.h"

#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/database_rights.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/testing/local_folder.h"
#include "engine/sql/query_statement.h"

namespace rezezo::server::acceptance {

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using testing::InLocalFolder;

// Promet: Zapst auto-increment under the primary index, Stranka and
// Zaporedje under the unique PoStranki, Opomba a memo.
TTableDefinition SalesDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Zapst", TypeInteger, SubTypeAutoInc), CursorField(2, "Stranka", TypeInteger),
                CursorField(3, "Zaporedje", TypeInteger), CursorField(4, "Opomba", TypeBLOB, SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoStranki", {2, 3});
    D.IndexCount = 1;
    return D;
}

// Stevci: Stevec 1..10 under the primary index, Vrednost the count.
TTableDefinition CountersDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Stevec", TypeInteger), CursorField(2, "Vrednost", TypeInteger)};
    D.Indexes[0] = CursorIndex("", {1});
    return D;
}

void CreateShopTables(TDataDirectory& Directory) {
    TDataCursor Sales(Directory, false);
    Sales.SetTableName("Promet");
    Sales.Exclusive = true;
    TTableDefinition SalesTable = SalesDefinition();
    Sales.CreateTable(SalesTable);
    TDataCursor Counters(Directory, false);
    Counters.SetTableName("Stevci");
    Counters.Exclusive = true;
    TTableDefinition CountersTable = CountersDefinition();
    Counters.CreateTable(CountersTable);
    if (!Counters.IsOpen()) Counters.OpenCursor();
    for (int Row = 1; Row <= CounterRows; ++Row) {
        auto Record = korvex::testing::NewRecordBuffer(Counters);
        Counters.InitRecord(*Record);
        korvex::testing::SetIntField(Counters, *Record, "Stevec", Row);
        korvex::testing::SetIntField(Counters, *Record, "Vrednost", 0);
        Counters.AppendRecord(*Record, false, true, false, false, false);
    }
}

// A transaction that waits for another one gives up after about a second
// (300 tries 3 ms apart) instead of the engine's 32,768: well inside the
// client's 5 s reply timeout, so that the engine's lock error, not the
// client's timeout, is what a waiting session sees.
void TuneShopEngine(TDataEngine& Server) { Server.TableTransLockRetryCount = ShopTransLockRetryCount; }

testing::TServerChildSetup ShopSetup(const TShopOptions& Options) {
    testing::TServerChildSetup Setup;
    Setup.MaxConnections = ServerMaxConnections;
    Setup.ConnectionTimeout = ShopConnectionTimeout;
    Setup.TuneEngine = TuneShopEngine;
    Setup.Configure = [Options](TConfiguration& Configuration) {
        if (Options.Sweep) {
            TConfigSettings Settings;
            Configuration.GetSettings(Settings);
            Settings.DeadSessionInterval = 1;
            Settings.DeadSessionExpiration = 3;
            Configuration.SetSettings(Settings);
        }
        // The configuration comes with an administrator of its own.
        if (!Configuration.AddUser(AdminUser, AdminPassword, 10, true, ""))
            Configuration.ModifyUser(AdminUser, AdminPassword, 10, true, "");
        Configuration.AddUser(ReaderUser, ReaderPassword, ReaderMaxConnections, false, "");
        Configuration.AddUser(WriterUser, WriterPassword, WriterMaxConnections, false, "");
        bool Failed = false;
        Configuration.AddDatabase(ShopDatabase, "", ShopFolderName, Failed);
        Configuration.AddDatabaseUser(ShopDatabase, ReaderUser, RightBit(drRead));
        Configuration.AddDatabaseUser(ShopDatabase, WriterUser,
                                      RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete));
        Configuration.AddDatabase("Skladisce", "", "skladisce", Failed);
        Configuration.AddDatabaseUser("Skladisce", WriterUser, RightBit(drRead));
        InLocalFolder(ShopFolderName, CreateShopTables);
        InLocalFolder("skladisce", [](TDataDirectory&) {});
    };
    return Setup;
}

}  // namespace

TShopServer::TShopServer(TShopOptions Options)
    : Child_(std::make_unique<testing::TServerChild>(Dir.path().string(), ShopSetup(Options))) {}

TShopServer::~TShopServer() = default;

void TShopServer::Aim(TDataSession& Session, const std::string& User, const std::string& Password) const {
    Child_->Aim(Session, User, Password);
}

TShopSession TShopServer::Login(const std::string& User, const std::string& Password) const {
    TShopSession Result;
    Result.Session = std::make_unique<TDataSession>();
    Aim(*Result.Session, User, Password);
    Result.Session->Login();
    TOpenDirectoryOptions Options;
    Options.DatabaseName = ShopDatabase;
    Result.Shop = Result.Session->OpenDataDirectory(Options);
    return Result;
}

std::unique_ptr<testing::TSessionClient> TShopServer::Admin() const {
    auto Client = std::make_unique<testing::TSessionClient>("ADMIN1", 7);
    if (Client->Open(Child_->AdminPort(), 42600, true) != 0) throw std::runtime_error("admin connect refused");
    Client->UseCipher("quorndapelt");
    if (Client->Login(AdminUser, AdminPassword) != 0) throw std::runtime_error("admin login refused");
    return Client;
}

void TShopServer::Restart() {
    Child_->Kill();
    Child_.reset();
    testing::TServerChildSetup Again;
    Again.KeepSavedSettings = true;
    Again.TuneEngine = TuneShopEngine;
    Child_ = std::make_unique<testing::TServerChild>(Dir.path().string(), Again);
}

std::int32_t TShopServer::LocalCount(const std::string& Table) {
    std::int32_t Count = -1;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName(Table);
        Cursor.OpenCursor();
        Count = Cursor.GetRecordCount();
    });
    return Count;
}

std::int64_t TShopServer::LocalCounterSum() {
    std::int64_t Sum = -1;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Stevci");
        Cursor.OpenCursor();
        Sum = CounterSum(Cursor);
    });
    return Sum;
}

std::vector<std::string> TShopServer::LocalAudit() {
    std::vector<std::string> Findings;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        for (const char* Table : {"Promet", "Stevci"})
            for (const std::string& Finding : korvex::testing::TableAudit::Check(Directory, Table))
                Findings.push_back(std::string(Table) + ": " + Finding);
    });
    return Findings;
}

std::uint32_t AdminCount(testing::TSessionClient& Admin, std::uint16_t Code) {
    if (Admin.Ask(Code) != 0) throw std::runtime_error("admin request " + std::to_string(Code) + " refused");
    return Admin.Items.ReadInteger<std::uint32_t>();
}

int RemoveSession(testing::TSessionClient& Admin, std::uint32_t Handle) {
    const int Reply =
        Admin.Ask(REQUEST_REMOVESESSION, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Handle); });
    return Reply == 0 ? Admin.Items.ReadInteger<std::uint8_t>() : -Reply;
}

void AppendSale(TDataCursor& Promet, std::int32_t Client, std::int32_t Sequence, const std::string& Memo) {
    auto Record = korvex::testing::NewRecordBuffer(Promet);
    Promet.InitRecord(*Record);
    korvex::testing::SetIntField(Promet, *Record, "Stranka", Client);
    korvex::testing::SetIntField(Promet, *Record, "Zaporedje", Sequence);
    if (!Memo.empty()) korvex::testing::SetTextField(Promet, *Record, "Opomba", Memo);
    Promet.AppendRecord(*Record, false, true, false, false, false);
    Promet.FreeRecordBlobs(*Record);
}

void IncrementCounter(TDataCursor& Stevci, int Row) {
    if (!Stevci.SetToRecNo(Row)) throw std::runtime_error("no counter row " + std::to_string(Row));
    auto Record = korvex::testing::NewRecordBuffer(Stevci);
    const std::int16_t Code = Stevci.GetCurRecord(*Record, true);
    if (Code != 0) throw std::runtime_error("counter row " + std::to_string(Row) + " unread: " + std::to_string(Code));
    const std::optional<std::int64_t> Value = korvex::testing::IntField(Stevci, *Record, "Vrednost");
    korvex::testing::SetIntField(Stevci, *Record, "Vrednost", Value.value_or(0) + 1);
    Stevci.ModifyRecord(*Record, true, false, false);
}

std::int64_t CounterSum(TDataCursor& Stevci) {
    std::int64_t Sum = 0;
    auto Record = korvex::testing::NewRecordBuffer(Stevci);
    Stevci.SetToBegin();
    while (Stevci.GetNextRecord(Record->Data.get()) == 0)
        Sum += korvex::testing::IntField(Stevci, *Record, "Vrednost").value_or(0);
    return Sum;
}

std::int64_t SelectCount(TDataDirectory& Directory) {
    sql::TQueryStatement Statement(Directory);
    Statement.Prepare("SELECT COUNT(*) AS N FROM Promet");
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.Execute(Result, {}, false, Plan, false);
    if (Result == nullptr) throw std::runtime_error("SELECT COUNT gave no result");
    auto Record = korvex::testing::NewRecordBuffer(*Result);
    Result->SetToBegin();
    if (Result->GetNextRecord(Record->Data.get()) != 0) throw std::runtime_error("SELECT COUNT gave no row");
    return korvex::testing::IntField(*Result, *Record, "N").value_or(-1);
}

}  // namespace rezezo::server::acceptance
