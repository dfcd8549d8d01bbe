/*
 * Records what each client did with its numbered transactions and later compares that with the
 * records found on disk. A client's tag is reported before use, then again once its commit is
 * answered or once the client is killed with it open. One mutex guards these notes, so several
 * threads may report. Check reads the folder into counts per client and tag, then looks for
 * differences in both directions.
 */
#include "bench/soak_ledger.h"

#include <exception>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/testing/local_folder.h"
#include "engine/server/testing/shop_tables.h"

namespace korvex::soak {

namespace shop = rezezo::server::testing::shop;

// Keeps only the maximum, so tag 3 reported after tag 5 changes nothing. The starting value of -1
// lets tag 0 count as begun.
void TSoakLedger::Taken(int Client, int Tag) {
    std::lock_guard<std::mutex> Guard(Lock);
    TClient& Entry = Clients[Client];
    if (Tag > Entry.Highest) Entry.Highest = Tag;
}

// The set drops a repeated tag, but Notes grows with every call, so each commit should be reported
// once.
void TSoakLedger::Noted(int Client, int Tag) {
    std::lock_guard<std::mutex> Guard(Lock);
    Clients[Client].Noted.insert(Tag);
    ++Notes;
}

void TSoakLedger::MustBeAbsent(int Client, int Tag) {
    std::lock_guard<std::mutex> Guard(Lock);
    Clients[Client].Absent.insert(Tag);
}

std::int64_t TSoakLedger::NotedCount() const {
    std::lock_guard<std::mutex> Guard(Lock);
    return Notes;
}

namespace {

// Records per (client, tag) as Promet holds them, and the counters' sum.
struct TFolderContents {
    std::map<std::pair<int, int>, int> Records;
    std::int64_t Total = 0;
    std::int64_t CounterSum = 0;
};

// A failed verification adds a line and lets the check go on; an exception ends it in Check's
// handler.
void Verify(rezezo::TDataDirectory& Directory, const char* Table, std::vector<std::string>& Wrong) {
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Table);
    // No server runs: nothing else may hold the table.
    Cursor.Exclusive = true;
    if (!Cursor.RepairTable(true, false, false, false, false)) Wrong.push_back(std::string(Table) + " fails verify");
}

TFolderContents ReadFolder(rezezo::TDataDirectory& Directory) {
    TFolderContents Contents;
    rezezo::TDataCursor Promet(Directory, false);
    Promet.SetTableName("Promet");
    Promet.OpenCursor();
    auto Record = korvex::testing::NewRecordBuffer(Promet);
    Promet.SetToBegin();
    while (Promet.GetNextRecord(Record->Data.get()) == 0) {
        // A null field reads as -1, so a record without a client is still counted, under client
        // -1, instead of being lost.
        const int Client = int(korvex::testing::IntField(Promet, *Record, "Stranka").value_or(-1));
        const int Sequence = int(korvex::testing::IntField(Promet, *Record, "Zaporedje").value_or(-1));
        // Integer division maps consecutive sequence numbers to one tag: if a transaction had 4
        // sales, sequences 8 to 11 would all belong to tag 2.
        ++Contents.Records[{Client, Sequence / shop::SalesPerTransaction}];
        ++Contents.Total;
    }
    rezezo::TDataCursor Stevci(Directory, false);
    Stevci.SetTableName("Stevci");
    Stevci.OpenCursor();
    Contents.CounterSum = shop::CounterSum(Stevci);
    return Contents;
}

std::string Transaction(int Client, int Tag) {
    return "client " + std::to_string(Client) + " transaction " + std::to_string(Tag);
}

}  // namespace

// The folder is read before the lock is taken, so slow file access does not hold up reporting
// threads. If reading throws, the lines gathered so far are returned with the error and Figures
// stays unchanged.
std::vector<std::string> TSoakLedger::Check(const std::string& Folder, TCheckFigures& Figures) const {
    std::vector<std::string> Wrong;
    TFolderContents Contents;
    try {
        rezezo::server::testing::InLocalFolder(Folder, [&](rezezo::TDataDirectory& Directory) {
            Verify(Directory, "Promet", Wrong);
            Verify(Directory, "Stevci", Wrong);
            Contents = ReadFolder(Directory);
        });
    } catch (const std::exception& Error) {
        Wrong.push_back(std::string("the folder could not be read: ") + Error.what());
        return Wrong;
    }
    std::lock_guard<std::mutex> Guard(Lock);
    std::int64_t Whole = 0;
    for (const auto& [Key, Count] : Contents.Records) {
        const auto [Client, Tag] = Key;
        // An incomplete transaction is reported and left out of Whole, yet it still goes through
        // the two tests below, so it can produce more than one line.
        if (Count != shop::SalesPerTransaction)
            Wrong.push_back(Transaction(Client, Tag) + " has " + std::to_string(Count) + " of " +
                            std::to_string(shop::SalesPerTransaction) + " records");
        else
            ++Whole;
        const auto Known = Clients.find(Client);
        if (Known == Clients.end() || Tag > Known->second.Highest)
            Wrong.push_back(Transaction(Client, Tag) + " is there but was never begun");
        else if (Known->second.Absent.count(Tag) != 0)
            Wrong.push_back(Transaction(Client, Tag) + " is there but its client was killed before the commit");
    }
    // The loop above sees only transactions that left records, so a commit that vanished entirely
    // can be found only by starting from the notes.
    for (const auto& [Client, Entry] : Clients)
        for (const int Tag : Entry.Noted)
            if (Contents.Records.count({Client, Tag}) == 0)
                Wrong.push_back(Transaction(Client, Tag) + " was answered as committed but is missing");
    // Each whole transaction must account for exactly one in the counters' sum: 40 whole
    // transactions with a sum of 41 are reported.
    if (Contents.CounterSum != Whole)
        Wrong.push_back("the counters add up to " + std::to_string(Contents.CounterSum) + " for " +
                        std::to_string(Whole) + " transactions");
    Figures.Records = Contents.Total;
    Figures.Transactions = Whole;
    return Wrong;
}

}  // namespace korvex::soak
