// Restaurant tables after years of use: mize keeps every line ever parked,
// so a table's number matches thousands of taken rows. The data folder holds
// 200,000 taken lines spread over the 144 tables, and table 42 holds 30 open
// ones. Through the restaurant tables without a window, on a till's own
// bill datasets:
// - "RAČUN": table 42 taken into an empty bill (its open lines read and
//   appended, all its lines marked taken, its amount set to 0, the total
//   recomputed), in one transaction; untimed afterwards the 30 lines are
//   parked on it again, so every iteration meets 30 open lines;
// - "NA MIZO": a 20-line bill put on one table after another (20 inserts and
//   the amount raised, after the table's row is read), in one transaction.
// Each iteration is timed alone; besides the mean, each run reports the 50th
// and 99th percentiles (p50_ms, p99_ms). Goal: under 50 ms at the 99th
// percentile for both.
//
// Beside them SQLite, over the same rows with the same index on the table
// number, runs the same statements in one transaction each. The ratios go
// to build/artifacts/sales_tables_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/bill/document_storage_testsupport.h"
#include "app/sales/tables/restaurant_tables.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo::dataset;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::Milliseconds;
using korvex::bench::ReportPercentiles;

// Spread by TableOf, this gives tables 2 to 129 1389 taken rows each and the others 1388. Table 42
// therefore starts with 1389 taken rows beside its open ones.
constexpr int Taken = 200'000;
constexpr int Tables = 144;
constexpr int OpenLines = 30;
constexpr int BillLines = 20;
// The two take benchmarks empty and refill this table, and the two park benchmarks step over it,
// so its count of open lines stays known.
constexpr int BusyTable = 42;

[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "sales_tables_bench: %s\n", What);
    std::abort();
}

// Line I of a bill or of the busy table: its code, quantity and price.
std::string Sifra(int I) { return "A" + std::to_string(I); }
// Runs 2, 3, 1 and repeats. Both engines are seeded and checked with this and Cena, so a change
// here reaches both sides alike.
double Kolicina(int I) { return 1 + I % 3; }
double Cena(int I) { return 0.5 + (I % 17) * 0.4; }
// Adds up the 30 open lines with the formulas that seed them, which gives 207.6. It serves both as
// the busy table's starting amount and as the sum the take benchmarks expect.
double OpenAmount()
{
    double Sum = 0;
    for (int I = 1; I <= OpenLines; ++I) Sum += Kolicina(I) * Cena(I);
    return Sum;
}
// The table that taken row I belongs to.
int TableOf(int I) { return 1 + I % Tables; }

// Mize is built from datasets that belong to Till, so it is declared after Till and destroyed
// before it. Shop comes first and outlives both.
struct TOurs {
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::testing::TBlagajnaBrezOkna> Till;
    std::unique_ptr<korvex::sales::TRestaurantTables> Mize;

    TOurs()
    {
        // The schema's builder reports through a window.
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema("update podatkimaticni set leto = '2026'");
        // One row for each table, numbered from 1. Only the busy table starts with an amount,
        // equal to the sum of its open lines, so amount and lines agree from the start.
        Shop.Fill("MizeNazivi.dat", Tables, [](TREZEZOTable& Row, int I) {
            Row.FieldByName("Stevilka")->SetAsString(std::to_string(I));
            Row.FieldByName("Naziv")->SetAsString(std::to_string(I));
            Row.FieldByName("Cena")->SetAsFloat(I == BusyTable ? OpenAmount() : 0);
        });
        const int Rows = Shop.Fill("Mize.dat", Taken + OpenLines, [](TREZEZOTable& Row, int I) {
            const bool Open = I > Taken;
            const int Line = Open ? I - Taken : I;
            Row.FieldByName("Stevilka")->SetAsString(std::to_string(Open ? BusyTable : TableOf(I)));
            Row.FieldByName("Sifra")->SetAsString(Sifra(Line));
            Row.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(Line));
            Row.FieldByName("Kolicina")->SetAsFloat(Kolicina(Line));
            Row.FieldByName("Pc")->SetAsFloat(Cena(Line));
            Row.FieldByName("DDV")->SetAsFloat(22);
            // 0 marks an open line and 1 a taken one; the SQLite side uses the same two values.
            Row.FieldByName("Status")->SetAsInteger(Open ? 0 : 1);
            Row.FieldByName("Kreirano")->SetAsDateTime(45292 + Line % 1000);
        });
        // A short seeding would make the reads faster than they should be, so it ends the program
        // before anything is measured.
        if (Rows != Taken + OpenLines) Fail("the lines were not seeded");
        // The till works on a copy, made after both tables are filled; the template itself stays
        // as seeded.
        const fs::path Folder = Shop.FreshCopy();
        Till = std::make_unique<korvex::testing::TBlagajnaBrezOkna>(Folder.string());
        Mize = std::make_unique<korvex::sales::TRestaurantTables>(
            korvex::sales::TRestaurantTables::TViri{*Till->Baza, *Till->Glava, *Till->Pozicije, *Till->Ukaz});
    }
};

TOurs& Ours()
{
    static TOurs Made;
    return Made;
}

void BM_Korvex_TakeTable(benchmark::State& State)
{
    TOurs& O = Ours();
    const QString Busy = QString::number(BusyTable);
    std::vector<double> Times;
    for (auto _ : State) {
        // A new bill is started before the clock, so the table's lines arrive in an empty one and
        // the row count below can be compared with exactly 30.
        O.Till->NovRacun("MP", "1");
        const auto Start = std::chrono::steady_clock::now();
        const double Total = O.Mize->PrepisiVseVRacun(Busy);
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        // Checked after the time is taken. The 0.01 allows for rounding in the floating-point sum,
        // so a total from 207.59 up passes.
        if (O.Till->Pozicije->RecordCount() != OpenLines || Total < OpenAmount() - 0.01)
            Fail("the table's open lines did not come into the bill");
        // Puts the 30 lines just taken back on the table, outside the timed span. As taken rows
        // stay in the file, the table gains 30 rows an iteration: after 200 it has 7389 taken rows
        // and again 30 open ones.
        if (!O.Mize->DajNaMizo(Busy, 46000)) Fail("the lines were not parked again");
    }
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_Korvex_TakeTable)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

void BM_Korvex_ParkBill(benchmark::State& State)
{
    TOurs& O = Ours();
    // The bill is filled once, before the loop, and the iterations park this same bill on one
    // table after another.
    O.Till->NovRacun("MP", "1");
    for (int I = 1; I <= BillLines; ++I)
        O.Till->Vrstica(QString::fromStdString(Sifra(I)), QString::fromStdString("Artikel " + std::to_string(I)),
                        Kolicina(I), Cena(I));
    std::vector<double> Times;
    int Table = 0;
    for (auto _ : State) {
        // Walks the tables 1 to 144 and starts over. On reaching 42 it steps once more, to 43, so
        // no bill lands on the table whose open lines the take benchmark counts. With 143 tables
        // in use, 200 iterations come round to some of them twice.
        Table = Table % Tables + 1;
        if (Table == BusyTable) Table = Table % Tables + 1;
        const QString Miza = QString::number(Table);
        const auto Start = std::chrono::steady_clock::now();
        const bool Parked = O.Mize->DajNaMizo(Miza, 46000);
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        if (!Parked) Fail("the bill was not parked");
    }
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_Korvex_ParkBill)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// Owns the database file's folder, the connection and six prepared statements that are reused
// across iterations, so the cost of parsing SQL is not in the measured times. The constructor
// seeds the same rows as TOurs, built from the same helper functions.
struct TPeer {
    korvex::testing::TempDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Open = nullptr;
    sqlite3_stmt* MarkTaken = nullptr;
    sqlite3_stmt* Empty = nullptr;
    sqlite3_stmt* Name = nullptr;
    sqlite3_stmt* Insert = nullptr;
    sqlite3_stmt* Raise = nullptr;

    // The caller owns the statement: the six kept in members are finalized by the destructor, the
    // two used for seeding right after their loops.
    sqlite3_stmt* Prepare(const char* Sql)
    {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        return S;
    }

    TPeer()
    {
        CheckSqlite(sqlite3_open((Dir.path() / "mize.db").c_str(), &Db), Db);
        // The order of the columns matters: Take reads this table with SELECT * and picks the
        // columns by position, and Park does the same with mizenazivi.
        Exec(Db, "CREATE TABLE mize (zapst INTEGER PRIMARY KEY, stevilka TEXT, sifra TEXT, opis1 TEXT, kolicina REAL, "
                 "vhcena REAL DEFAULT 0, cena REAL DEFAULT 0, rabat REAL DEFAULT 0, pc REAL, ddv REAL, "
                 "status INTEGER DEFAULT 0, kreirano REAL, zakljuceno REAL, tip TEXT DEFAULT 'B', "
                 "sifrauporabnika TEXT, dodatentekst TEXT)");
        Exec(Db, "CREATE INDEX mize_stevilka ON mize(stevilka)");
        Exec(Db, "CREATE TABLE mizenazivi (zapst INTEGER PRIMARY KEY, stevilka TEXT, naziv TEXT, cena REAL DEFAULT 0, "
                 "status INTEGER DEFAULT 1)");
        Exec(Db, "CREATE INDEX mizenazivi_stevilka ON mizenazivi(stevilka)");
        // One transaction around the whole seeding. Without it each of the 200,000 and more
        // inserts would be committed on its own.
        Exec(Db, "BEGIN");
        sqlite3_stmt* Table = Prepare("INSERT INTO mizenazivi (stevilka, naziv, cena) VALUES (?, ?, ?)");
        for (int I = 1; I <= Tables; ++I) {
            const std::string N = std::to_string(I);
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because N ends with
            // this turn of the loop.
            sqlite3_bind_text(Table, 1, N.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Table, 2, N.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Table, 3, I == BusyTable ? OpenAmount() : 0);
            CheckSqlite(sqlite3_step(Table), Db, SQLITE_DONE);
            // A statement must be reset after it has run before new values can be bound to it.
            sqlite3_reset(Table);
        }
        sqlite3_finalize(Table);
        sqlite3_stmt* Line = Prepare(
            "INSERT INTO mize (stevilka, sifra, opis1, kolicina, pc, ddv, status, kreirano) VALUES (?, ?, ?, ?, ?, 22, ?, ?)");
        for (int I = 1; I <= Taken + OpenLines; ++I) {
            const bool IsOpen = I > Taken;
            const int L = IsOpen ? I - Taken : I;
            const std::string N = std::to_string(IsOpen ? BusyTable : TableOf(I)), S = Sifra(L),
                              O = "Artikel " + std::to_string(L);
            sqlite3_bind_text(Line, 1, N.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Line, 2, S.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Line, 3, O.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Line, 4, Kolicina(L));
            sqlite3_bind_double(Line, 5, Cena(L));
            sqlite3_bind_int(Line, 6, IsOpen ? 0 : 1);
            sqlite3_bind_double(Line, 7, 45292 + L % 1000);
            CheckSqlite(sqlite3_step(Line), Db, SQLITE_DONE);
            sqlite3_reset(Line);
        }
        sqlite3_finalize(Line);
        Exec(Db, "COMMIT");
        const char* OpenSql = "SELECT * FROM mize WHERE stevilka = ? AND status = ? AND kolicina <> 0";
        // Stops if the plan names no index. A scan of the whole table would slow SQLite down and
        // flatter the ratio.
        if (korvex::bench::QueryPlan(Db, OpenSql).find("INDEX") == std::string::npos)
            Fail("SQLite's read of a table's lines uses no index");
        Open = Prepare(OpenSql);
        // Has no condition on status, so it rewrites the rows taken long ago along with the 30
        // open ones; its cost grows as the table gathers rows.
        MarkTaken = Prepare("UPDATE mize SET status = 1 WHERE stevilka = ?");
        Empty = Prepare("UPDATE mizenazivi SET cena = 0 WHERE stevilka = ?");
        Name = Prepare("SELECT * FROM mizenazivi WHERE stevilka = ?");
        // status is left out and falls to its default of 0, which is what makes a parked line open
        // for the next Take. The five parameters are the table, code, text, quantity and price.
        Insert = Prepare("INSERT INTO mize (stevilka, sifra, opis1, kolicina, vhcena, cena, pc, ddv, tip, kreirano, "
                         "zakljuceno, dodatentekst) VALUES (?, ?, ?, ?, 0, 0, ?, 22, 'B', 46000, 46000, '')");
        Raise = Prepare("UPDATE mizenazivi SET cena = cena + ? WHERE stevilka = ?");
    }
    ~TPeer()
    {
        // Statements go before the connection, since sqlite3_close refuses to close while any
        // remain. Finalizing a null pointer does nothing.
        for (sqlite3_stmt* S : {Open, MarkTaken, Empty, Name, Insert, Raise}) sqlite3_finalize(S);
        sqlite3_close(Db);
    }
    // For statements that return no rows: a single step must finish them. The reset leaves them
    // ready for the next binding.
    static void Run(sqlite3* Db, sqlite3_stmt* S)
    {
        CheckSqlite(sqlite3_step(S), Db, SQLITE_DONE);
        sqlite3_reset(S);
    }
    // The bill's lines (Lines of them) onto Miza, as "NA MIZO" puts them.
    void Park(const std::string& Miza, int Lines)
    {
        Exec(Db, "BEGIN");
        sqlite3_bind_text(Name, 1, Miza.c_str(), -1, SQLITE_TRANSIENT);
        // Column 4 of mizenazivi is status, which defaults to 1. A missing table or a status of 0
        // ends the program, so the loop below never parks on an unknown table.
        if (sqlite3_step(Name) != SQLITE_ROW || sqlite3_column_int(Name, 4) == 0) Fail("SQLite found no table");
        sqlite3_reset(Name);
        double Sum = 0;
        for (int I = 1; I <= Lines; ++I) {
            const std::string S = Sifra(I), O = "Artikel " + std::to_string(I);
            sqlite3_bind_text(Insert, 1, Miza.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Insert, 2, S.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Insert, 3, O.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Insert, 4, Kolicina(I));
            sqlite3_bind_double(Insert, 5, Cena(I));
            Run(Db, Insert);
            Sum += Kolicina(I) * Cena(I);
        }
        // The amount is raised once by the whole sum, not line by line: a 20-line bill adds 132.9,
        // and the busy table's 30 lines bring it from 0 back to 207.6.
        sqlite3_bind_double(Raise, 1, Sum);
        sqlite3_bind_text(Raise, 2, Miza.c_str(), -1, SQLITE_TRANSIENT);
        Run(Db, Raise);
        Exec(Db, "COMMIT");
    }
    // The open lines of Miza read (their prices summed), all marked taken,
    // the amount 0; the number of lines read.
    int Take(const std::string& Miza, double& Sum)
    {
        Exec(Db, "BEGIN");
        sqlite3_bind_text(Open, 1, Miza.c_str(), -1, SQLITE_TRANSIENT);
        // Status 0 limits the read to open lines; the statement's own condition also leaves out
        // lines with a quantity of 0.
        sqlite3_bind_int(Open, 2, 0);
        int Read = 0;
        Sum = 0;
        while (sqlite3_step(Open) == SQLITE_ROW) {
            // Counted from 0 in the CREATE TABLE order, column 4 is kolicina and column 8 is pc. A
            // column added before them would shift both.
            Sum += sqlite3_column_double(Open, 4) * sqlite3_column_double(Open, 8);
            // The code and the text are fetched though nothing uses them, so that the peer also
            // pays for reading them; DoNotOptimize keeps the compiler from dropping the calls.
            benchmark::DoNotOptimize(sqlite3_column_text(Open, 2));
            benchmark::DoNotOptimize(sqlite3_column_text(Open, 3));
            ++Read;
        }
        // Ends the read before the update changes status, a column the read filters on.
        sqlite3_reset(Open);
        sqlite3_bind_text(MarkTaken, 1, Miza.c_str(), -1, SQLITE_TRANSIENT);
        Run(Db, MarkTaken);
        sqlite3_bind_text(Empty, 1, Miza.c_str(), -1, SQLITE_TRANSIENT);
        Run(Db, Empty);
        Exec(Db, "COMMIT");
        return Read;
    }
};

TPeer& Peer()
{
    static TPeer Made;
    return Made;
}

void BM_SQLite_TakeTable(benchmark::State& State)
{
    TPeer& P = Peer();
    const std::string Busy = std::to_string(BusyTable);
    std::vector<double> Times;
    for (auto _ : State) {
        double Sum = 0;
        const auto Start = std::chrono::steady_clock::now();
        // The whole transaction, from BEGIN to COMMIT, lies in the timed span.
        const int Read = P.Take(Busy, Sum);
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        if (Read != OpenLines || Sum < OpenAmount() - 0.01) Fail("SQLite did not read the table's open lines");
        // Untimed, as on the other side. It opens 30 new rows and restores the amount, so the next
        // Take again meets 30 lines and the table grows at the same pace.
        P.Park(Busy, OpenLines);
    }
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_SQLite_TakeTable)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

void BM_SQLite_ParkBill(benchmark::State& State)
{
    TPeer& P = Peer();
    std::vector<double> Times;
    int Table = 0;
    for (auto _ : State) {
        // The same walk as in BM_Korvex_ParkBill, including the step over table 42, so both
        // engines park on the same tables in the same order.
        Table = Table % Tables + 1;
        if (Table == BusyTable) Table = Table % Tables + 1;
        const std::string Miza = std::to_string(Table);
        const auto Start = std::chrono::steady_clock::now();
        P.Park(Miza, BillLines);
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_SQLite_ParkBill)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // The names must match the benchmark functions above, as the ratios are looked up by them.
    korvex::bench::WriteRatios(Reporter, "sales_tables_bench.json",
                               {{"TakeTable", "BM_Korvex_TakeTable", "BM_SQLite_TakeTable"},
                                {"ParkBill", "BM_Korvex_ParkBill", "BM_SQLite_ParkBill"}});
    // Mize goes first because it was built from Till's datasets. Doing it here closes the till
    // before main returns instead of during the destruction of statics.
    Ours().Mize.reset();
    Ours().Till.reset();
    return 0;
}
