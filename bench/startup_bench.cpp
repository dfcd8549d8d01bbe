// The program's start, from the main window's creation to its being shown
// with an operator logged in, over a shop's data folder: 3,000 articles, 50
// groups, 144 table names, 20,000 documents with 60,000 lines and 10
// operators, built once by the schema builder and copied for every run. The
// login is answered at once in test mode (an empty entry logs in the first
// administrator). Beside it SQLite runs the statements of the same start
// over the same row counts: the version check, the colour repair, the
// settings rows, the 144 table-name selects, the operator and attendance
// statements and the day-opening row. Offscreen; the program folder holds
// the arrow pictures, so nothing is fetched.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/dzentavo_form.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/login/prijava_form.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo::dataset;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;

// Compares building and showing the main window with a fixed list of SQLite statements, each
// iteration on a newly made copy of seeded data. Ours() fills the shop template once, on first
// use, and the window benchmark then only takes copies of it; the SQLite benchmark builds its own
// template file before its loop. Copying happens with the timer paused, so the times cover
// opening, reading and writing the data but not preparing it. Both are registered with the same
// unit, iteration count and clock, and main pairs them by name into one ratio.
struct TSeed {
    const char* File;
    int Rows;
};
// The counts are minimums, checked after filling. 60,000 lines over 20,000 documents makes about
// three lines each, which the division by 3 in the fill relies on. Two of these file names are
// compared again there, so a rename has to be made in both places.
constexpr TSeed Seeds[] = {{"Artikli.dat", 3'000},   {"BlagovneSkupine.dat", 50}, {"MizeNazivi.dat", 144},
                           {"Dokumenti.dat", 20'000}, {"Pozicije.dat", 60'000},    {"Uporabniki.dat", 10}};

// A field the table lacks is skipped, which lets one fill routine serve six tables with different
// columns. A misspelt name is therefore skipped silently too.
void SetIf(TREZEZOTable& T, const char* Name, const std::string& Value)
{
    if (TField* F = T.FindField(Name)) F->SetAsString(Value);
}

struct TOurs {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;

    TOurs()
    {
        // Comes first in the body because Qt needs its application object before any widget is
        // constructed.
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema();
        for (const TSeed& Seed : Seeds) {
            const int Rows = Shop.Fill(Seed.File, Seed.Rows, [&Seed](TREZEZOTable& Fill, int I) {
                const std::string N = std::to_string(I);
                // For I = 17 a group gets the code "17" and an article "A17".
                SetIf(Fill, "Sifra", std::string(Seed.File) == "BlagovneSkupine.dat" ? N : "A" + N);
                SetIf(Fill, "Naziv1", "Naziv " + N);
                SetIf(Fill, "Naziv", N);
                // Integer division puts three consecutive lines on one document: I = 3, 4 and 5
                // all give 2. The SQLite template uses the same formula.
                SetIf(Fill, "Stevilka", std::string(Seed.File) == "Pozicije.dat" ? std::to_string(I / 3 + 1) : N);
                SetIf(Fill, "Dokument", "MP");
                SetIf(Fill, "Leto", "2026");
                SetIf(Fill, "Geslo", "g" + N);
                SetIf(Fill, "Davcna", std::to_string(10000000 + I));
            });
            // The builder's seed rows (the default operator) come on top.
            if (Rows < Seed.Rows) {
                // Only a shortfall ends here: with 10 operators asked for, 11 rows pass and 9
                // abort.
                std::fprintf(stderr, "startup_bench: %s was not seeded\n", Seed.File);
                std::abort();
            }
        }
        korvex::bench::WriteArrowPictures(Program.path());
    }
};

// Built on the first call, which the benchmark makes before its timed loop, so seeding is never
// measured and is skipped altogether when a filter leaves that benchmark out.
TOurs& Ours()
{
    static TOurs Made;
    return Made;
}

void BM_Korvex_StartToMainWindow(benchmark::State& State)
{
    TOurs& O = Ours();
    // Must be set before the window is created, because the login takes place during creation: the
    // check right after it already expects an operator. Forms of another type fail the cast and
    // are left alone.
    korvex::ui::SetModalHook([](korvex::ui::TForm& Form) {
        if (auto* Dialog = dynamic_cast<korvex::shell::TPrijava*>(&Form)) Dialog->TipkaVpisClick(nullptr);
    });
    for (auto _ : State) {
        State.PauseTiming();
        const fs::path Folder = O.Shop.FreshCopy();
        State.ResumeTiming();
        {
            // The inner block destroys Main before the iteration ends, so closing the window is
            // part of the measured time and is over before the next copy is made.
            korvex::shell::TShellFolders Folders{O.Program.path().string() + "/", Folder.string()};
            std::unique_ptr<korvex::shell::TdZentavo> Main(
                korvex::ui::Create<korvex::shell::TdZentavo>(Folders, korvex::shell::TShellServices{}));
            // A start that gave up early would look fast, so it must have started, opened the
            // operators' table and put a name in the label to count.
            if (!Main->Started() || !Main->Uporabniki->Active() || Main->LabelUporabnik->Caption().isEmpty()) {
                std::fprintf(stderr, "startup_bench: the start did not log anybody in\n");
                std::abort();
            }
            Main->Show();
            // Show leaves work in Qt's event queue; handling the pending events here brings it
            // into the measured time.
            QCoreApplication::processEvents();
        }
    }
    korvex::ui::SetModalHook(nullptr);
}
// Real time counts waiting on the disk, which CPU time would leave out.
BENCHMARK(BM_Korvex_StartToMainWindow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SQLite_StartupStatements(benchmark::State& State)
{
    korvex::testing::TempDir Dir;
    const fs::path Template = Dir.path() / "template.db", Run = Dir.path() / "run.db";
    {
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(Template.c_str(), &Db), Db);
        // One transaction around all tables and rows saves a commit for every statement.
        Exec(Db, "BEGIN");
        Exec(Db, "CREATE TABLE podatkimaticni (verzija TEXT, leto TEXT, zadnjaprijava TEXT, naziv1 TEXT)");
        Exec(Db, "INSERT INTO podatkimaticni VALUES ('17.02.10', '2026', NULL, 'Trgovina')");
        Exec(Db, "CREATE TABLE podatkimaticnifurs (produkcija BOOLEAN)");
        Exec(Db, "INSERT INTO podatkimaticnifurs VALUES (0)");
        Exec(Db, "CREATE TABLE artikli (sifra TEXT, naziv1 TEXT)");
        Exec(Db, "CREATE TABLE blagovneskupine (sifra TEXT, barva TEXT)");
        Exec(Db, "CREATE TABLE mizenazivi (stevilka TEXT, naziv TEXT)");
        // Lets each of the 144 selects search for its row instead of scanning the table.
        Exec(Db, "CREATE INDEX mizenazivi_stevilka ON mizenazivi(stevilka)");
        Exec(Db, "CREATE TABLE dokumenti (dokument TEXT, stevilka TEXT, leto TEXT)");
        Exec(Db, "CREATE TABLE pozicije (dokument TEXT, stevilka TEXT, sifra TEXT)");
        Exec(Db, "CREATE TABLE uporabniki (naziv1 TEXT, geslo TEXT, kartica TEXT, davcna TEXT, administrator BOOLEAN)");
        Exec(Db, "CREATE TABLE prijave (zapst INTEGER PRIMARY KEY, zaposleni TEXT, vrstaure TEXT, datum TEXT, "
                 "prihod TEXT, odhod TEXT)");
        Exec(Db, "CREATE INDEX prijave_zaposleni ON prijave(zaposleni)");
        Exec(Db, "CREATE TABLE zakljuckiblagajne (datum TEXT, uraotvoritve TEXT, stevilka TEXT, leto TEXT)");
        // The recursion starts at 1 and adds rows while i < 60000, so it yields exactly 1 to
        // 60000.
        Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                 "INSERT INTO pozicije SELECT 'MP', i / 3 + 1, 'A' || i FROM n");
        Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                 "INSERT INTO dokumenti SELECT 'MP', i, '2026' FROM n");
        Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO artikli SELECT 'A' || i, 'Naziv ' || i FROM n");
        // Every group gets the value that the timed UPDATE looks for, so each run rewrites all 50
        // rows.
        Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                 "INSERT INTO blagovneskupine SELECT i, '0094E6FB' FROM n");
        Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 144) "
                 "INSERT INTO mizenazivi SELECT i, i FROM n");
        // The comparison i = 1 yields 1 for the first row only, making one administrator, whose
        // davcna 10000001 is the key of the attendance statements below.
        Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                 "INSERT INTO uporabniki SELECT 'Naziv ' || i, 'g' || i, NULL, 10000000 + i, i = 1 FROM n");
        Exec(Db, "COMMIT");
        sqlite3_close(Db);
    }
    // Steps through the whole result, so every row is produced, and returns how many there were.
    // Preparing the statement is part of each call and so of the measured time.
    auto Count = [](sqlite3* Db, const std::string& Sql) {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr), Db);
        int Rows = 0;
        while (sqlite3_step(S) == SQLITE_ROW) ++Rows;
        sqlite3_finalize(S);
        return Rows;
    };
    for (auto _ : State) {
        State.PauseTiming();
        // Replacing the previous run's file discards its updates and inserts; otherwise the second
        // run would find the day's rows present and do less work.
        fs::copy_file(Template, Run, fs::copy_options::overwrite_existing);
        State.ResumeTiming();
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(Run.c_str(), &Db), Db);
        Count(Db, "SELECT verzija FROM podatkimaticni");
        // No transaction is open here, so each writing statement commits on its own.
        Exec(Db, "UPDATE blagovneskupine SET barva = '$00FFAE1F' WHERE barva = '0094E6FB'");
        Count(Db, "SELECT * FROM podatkimaticni");
        Count(Db, "SELECT * FROM podatkimaticnifurs");
        Count(Db, "SELECT * FROM uporabniki WHERE administrator");
        if (Count(Db, "SELECT * FROM prijave WHERE zaposleni = '10000001' AND odhod IS NULL AND datum = '2026-12-14'") ==
            0)
            Exec(Db, "INSERT INTO prijave (zaposleni, vrstaure, datum, prihod) VALUES ('10000001', '100', "
                     "'2026-12-14', '11:00:00')");
        Exec(Db, "UPDATE podatkimaticni SET zadnjaprijava = '2026-12-14'");
        if (Count(Db, "SELECT * FROM zakljuckiblagajne WHERE datum = '2026-12-14'") == 0) {
            // The cast compares as numbers, since as text '9' would rank above '10'.
            Count(Db, "SELECT max(cast(stevilka AS INTEGER)) FROM zakljuckiblagajne WHERE leto = '2026'");
            Exec(Db, "INSERT INTO zakljuckiblagajne VALUES ('2026-12-14', '11:00:00', '1', '2026')");
        }
        int Found = 0;
        for (int N = 1; N <= 144; ++N)
            Found += Count(Db, "SELECT * FROM mizenazivi WHERE stevilka = '" + std::to_string(N) + "'");
        // The template holds each number from 1 to 144 once, so any other total means a select
        // missed its row.
        if (Found != 144) std::abort();
        sqlite3_close(Db);
    }
}
BENCHMARK(BM_SQLite_StartupStatements)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // Has to follow the run that fills Reporter. The names must equal those of the benchmark
    // functions above.
    korvex::bench::WriteRatios(Reporter, "startup_bench.json",
                               {{"StartToMainWindow", "BM_Korvex_StartToMainWindow", "BM_SQLite_StartupStatements"}});
    return 0;
}
