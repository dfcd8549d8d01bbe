/*
 * Builds the fixture that a server child and its load share: users, rights, two databases and the
 * shop's tables, plus the operations the load runs on them. ShopSetup only packs this work into
 * callbacks; the tables come into being when Configure runs and hands CreateShopTables to
 * InLocalFolder. From then on the functions work through cursors that the caller has opened.
 * CommitSale ties AppendSale and IncrementCounter into one transaction, so n committed calls leave
 * 5n more records in Promet and raise CounterSum by n. TSaleCount and CounterSum read back the two
 * sides of that balance.
 */
#include "engine/server/testing/shop_tables.h"

#include <stdexcept>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/database_rights.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/testing/local_folder.h"
#include "engine/sql/query_statement.h"

namespace rezezo::server::testing::shop {

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;

// Promet: Zapst auto-increment under the primary index, Stranka and
// Zaporedje under the unique PoStranki, Opomba a memo.
TTableDefinition SalesDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Zapst", TypeInteger, SubTypeAutoInc), CursorField(2, "Stranka", TypeInteger),
                CursorField(3, "Zaporedje", TypeInteger), CursorField(4, "Opomba", TypeBLOB, SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoStranki", {2, 3});
    // Counts the secondary indexes alone: slot 0 holds the primary one, and CountersDefinition,
    // which has no other, leaves the count untouched.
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
    // The appends below need an open cursor, and the test avoids opening again one that
    // CreateTable left open. Sales gets no rows here and needs no such step.
    if (!Counters.IsOpen()) Counters.OpenCursor();
    // Ascending order into an empty table makes position and Stevec agree, which IncrementCounter
    // relies on when it finds a counter by record number.
    for (int Row = 1; Row <= CounterRows; ++Row) {
        auto Record = korvex::testing::NewRecordBuffer(Counters);
        Counters.InitRecord(*Record);
        korvex::testing::SetIntField(Counters, *Record, "Stevec", Row);
        korvex::testing::SetIntField(Counters, *Record, "Vrednost", 0);
        Counters.AppendRecord(*Record, false, true, false, false, false);
    }
}

}  // namespace

// 50 tries 20 ms apart instead of the engine's 32,768 tries 3 ms apart:
// the engine's lock error, not the client's 5 s timeout, is what a waiting
// session sees, and hundreds of waiting sessions do not spend the machine
// on tries.
void TuneShopEngine(TDataEngine& Server) {
    Server.TableTransLockRetryCount = ShopTransLockRetryCount;
    Server.TableTransLockWaitTime = ShopTransLockWaitTime;
}

TServerChildSetup ShopSetup(bool Sweep, bool EngineTransLockWaits) {
    TServerChildSetup Setup;
    Setup.MaxConnections = ServerMaxConnections;
    Setup.ConnectionTimeout = ShopConnectionTimeout;
    // Without the hook the engine keeps its own waits: 32,768 tries of 3 ms come to about 98 s,
    // against 50 times 20 ms, or 1 s, for the shop.
    if (!EngineTransLockWaits) Setup.TuneEngine = TuneShopEngine;
    // Sweep is captured by value because the callback outlives this call: it leaves inside the
    // returned Setup.
    Setup.Configure = [Sweep](TConfiguration& Configuration) {
        if (Sweep) {
            TConfigSettings Settings;
            // The current settings are read first, so that writing them back changes just the two
            // sweep values.
            Configuration.GetSettings(Settings);
            Settings.DeadSessionInterval = 1;
            Settings.DeadSessionExpiration = 3;
            Configuration.SetSettings(Settings);
        }
        // The configuration comes with an administrator of its own.
        if (!Configuration.AddUser(AdminUser, AdminPassword, AdminMaxConnections, true, ""))
            Configuration.ModifyUser(AdminUser, AdminPassword, AdminMaxConnections, true, "");
        Configuration.AddUser(ReaderUser, ReaderPassword, ReaderMaxConnections, false, "");
        Configuration.AddUser(WriterUser, WriterPassword, WriterMaxConnections, false, "");
        bool Failed = false;
        Configuration.AddDatabase(ShopDatabase, "", ShopFolderName, Failed);
        // Rights are a mask with one bit per operation. Ana gets the read bit here and is given no
        // rights on Skladisce below.
        Configuration.AddDatabaseUser(ShopDatabase, ReaderUser, RightBit(drRead));
        Configuration.AddDatabaseUser(ShopDatabase, WriterUser,
                                      RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete));
        Configuration.AddDatabase("Skladisce", "", "skladisce", Failed);
        Configuration.AddDatabaseUser("Skladisce", WriterUser, RightBit(drRead));
        // The folder name is the one registered for ShopDatabase above, so the tables land where
        // the server looks for that database.
        InLocalFolder(ShopFolderName, CreateShopTables);
        InLocalFolder("skladisce", [](TDataDirectory&) {});
    };
    return Setup;
}

// Zapst is left unset, since the auto-increment field numbers the record itself. With an empty
// Memo, Opomba stays as InitRecord left it.
void AppendSale(TDataCursor& Promet, std::int32_t Client, std::int32_t Sequence, const std::string& Memo) {
    auto Record = korvex::testing::NewRecordBuffer(Promet);
    Promet.InitRecord(*Record);
    korvex::testing::SetIntField(Promet, *Record, "Stranka", Client);
    korvex::testing::SetIntField(Promet, *Record, "Zaporedje", Sequence);
    if (!Memo.empty()) korvex::testing::SetTextField(Promet, *Record, "Opomba", Memo);
    // The memo's buffer goes also when the append fails, as a dataset's
    // cancel frees it: left in the cursor, the next append would send it.
    try {
        Promet.AppendRecord(*Record, false, true, false, false, false);
    } catch (...) {
        Promet.FreeRecordBlobs(*Record);
        throw;
    }
    Promet.FreeRecordBlobs(*Record);
}

// A read, add and write back in separate steps; CommitSale runs it inside a transaction that names
// Stevci.
void IncrementCounter(TDataCursor& Stevci, int Row) {
    if (!Stevci.SetToRecNo(Row)) throw std::runtime_error("no counter row " + std::to_string(Row));
    auto Record = korvex::testing::NewRecordBuffer(Stevci);
    // The edit starts from the record as read, its token.
    std::int16_t Code = Stevci.GetCurRecord(*Record, false);
    // A code of 0 means the record was read. The second form of the call is tried only after the
    // first has failed, and its code then decides.
    if (Code == 0) Code = Stevci.GetCurRecord(*Record, true);
    if (Code != 0) throw std::runtime_error("counter row " + std::to_string(Row) + " unread: " + std::to_string(Code));
    // A null Vrednost counts as 0, so the first increment of such a row writes 1.
    const std::optional<std::int64_t> Value = korvex::testing::IntField(Stevci, *Record, "Vrednost");
    korvex::testing::SetIntField(Stevci, *Record, "Vrednost", Value.value_or(0) + 1);
    Stevci.ModifyRecord(*Record, true, false, false);
}

std::int64_t CounterSum(TDataCursor& Stevci) {
    std::int64_t Sum = 0;
    auto Record = korvex::testing::NewRecordBuffer(Stevci);
    // The scan starts from the beginning wherever the cursor stood, and it leaves the cursor
    // moved.
    Stevci.SetToBegin();
    while (Stevci.GetNextRecord(Record->Data.get()) == 0)
        Sum += korvex::testing::IntField(Stevci, *Record, "Vrednost").value_or(0);
    return Sum;
}

TSaleCount::TSaleCount(TDataDirectory& Directory) : Statement(std::make_unique<sql::TQueryStatement>(Directory)) {
    Statement->Prepare("SELECT COUNT(*) AS N FROM Promet");
}

// Defined here because the header only declares TQueryStatement, and destroying the unique_ptr
// needs the complete type.
TSaleCount::~TSaleCount() = default;

std::int64_t TSaleCount::operator()() {
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement->Execute(Result, {}, false, Plan, false);
    if (Result == nullptr) throw std::runtime_error("SELECT COUNT gave no result");
    auto Record = korvex::testing::NewRecordBuffer(*Result);
    Result->SetToBegin();
    if (Result->GetNextRecord(Record->Data.get()) != 0) throw std::runtime_error("SELECT COUNT gave no row");
    // A null count comes back as -1, which no real count can equal.
    return korvex::testing::IntField(*Result, *Record, "N").value_or(-1);
}

bool IsLockRefusal(TErrorCode Code) {
    return Code == REZEZO_TRANSLOCK || Code == REZEZO_WRITELOCK || Code == REZEZO_READLOCK || Code == REZEZO_LOCKED ||
           Code == REZEZO_RECLOCKFAILED;
}

bool CommitSale(TDataDirectory& Shop, TDataCursor& Promet, TDataCursor& Stevci, int Client, int Tag, int Row) {
    // Built once and shared by later calls. Both tables the transaction writes have to be named.
    static const std::vector<std::string> Tables{"Promet", "Stevci"};
    bool Started = false;
    try {
        Shop.StartTransaction(false, Tables);
        // Set only after the start has succeeded, so a refused start is not followed by a rollback
        // of a transaction that never began.
        Started = true;
        // Tag 3 gives the sequences 15 to 19 and Tag 4 gives 20 to 24, so different tags of one
        // client never share a key in PoStranki. For client 7 and Tag 3 the first record's memo is
        // "Racun 7/3".
        for (int K = 0; K < SalesPerTransaction; ++K)
            AppendSale(Promet, Client, Tag * SalesPerTransaction + K,
                       K == 0 ? "Racun " + std::to_string(Client) + "/" + std::to_string(Tag) : "");
        IncrementCounter(Stevci, Row);
        Shop.Commit(false, true, false);
        return true;
    } catch (const EREZEZOEngineError& Error) {
        // The rollback comes before the error is sorted, so an engine error of either kind, even
        // one from Commit, has the transaction undone first.
        if (Started) Shop.Rollback(false);
        if (!IsLockRefusal(Error.ErrorCode)) throw;
        return false;
    }
}

}  // namespace rezezo::server::testing::shop
