// A line added to a long bill, as a barcode reader adds it at a busy till:
// the main window offscreen with the sales screen, over a shop's data folder
// of 20,000 articles, each with its EAN, and a bill already holding 200
// lines (the customer display "Brez"). One iteration types a random
// article's EAN into the code entry and presses Enter; the line it adds is
// checked and taken away again, untimed, so every iteration meets 200
// lines. Another iteration gives the first line a discount through the
// line panel's "%" (its keypad answered at once), which recomputes the
// whole total. Each iteration is timed alone; besides the mean, each run
// reports the 50th and 99th percentiles (p50_ms, p99_ms). Goals: an added
// line under 20 ms and a recompute under 15 ms at the 99th percentile.
//
// Beside them SQLite, over the same 20,000 articles with the same indexes,
// runs the same lookup (code or EAN) and inserts the line into an in-memory
// table of 200 lines; and gives one of those lines its discount and sums
// the rounded line amounts. The ratios go to
// build/artifacts/sales_bill_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/schema/make_db.h"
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
#include "platform/ui/touch_controls.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo::dataset;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;

// KORVEX_BENCH_ARTICLES sets another count, to see the lookup's cost not
// grow with the table's.
const int Articles = [] {
    // An unset variable, text that is no number and a count under 1000 give 20,000. So "500" runs
    // with 20,000 articles and "50000" with 50,000.
    const char* Set = std::getenv("KORVEX_BENCH_ARTICLES");
    return Set != nullptr && std::atoi(Set) >= 1000 ? std::atoi(Set) : 20'000;
}();
// The length both bills have when an iteration starts. The add benchmarks must take their line
// away again, and the checks compare with this number.
constexpr int BillLines = 200;

// Stops the whole run, so times measured on a wrong result are not reported. abort runs no
// destructors.
[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "sales_bill_bench: %s\n", What);
    std::abort();
}

// Article I: code "A<I>", EAN 383 followed by I in ten digits.
std::string Sifra(int I) { return "A" + std::to_string(I); }
// Gives 13 digits, so the 16-byte buffer also holds the closing zero: article 42 is 3830000000042.
// Type relies on the text being digits.
std::string Ean(int I)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "383%010d", I);
    return Text;
}
// Prices run from 0.50 to 36.02 and repeat every 97 articles: article 100 has remainder 3 and
// costs 0.5 + 3 * 0.37 = 1.61. The SQLite side seeds from the same function.
double Cena(int I) { return 0.5 + (I % 97) * 0.37; }

using korvex::bench::Milliseconds;
using korvex::bench::ReportPercentiles;

// The program under test, started once and filled to the bill length that both benchmarks expect.
// Main is declared after the two folders, so it is destroyed before them.
struct TOurs {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    // Not owned here: the object is moved into the services handed to the window, and this pointer
    // is kept to reach the bill and its running total.
    korvex::sales::TSalesOperations* Prodaja = nullptr;

    TOurs()
    {
        // Qt needs its application object before any widget is made, so this comes ahead of the
        // window.
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema("update podatkimaticni set posdisplay = 'Brez', vnosscitalcem = true, leto = '2026'");
        // Sifra, Ean and Cena derive everything from the article number, so a benchmark can tell
        // from the number alone which line must appear. TPeer seeds the same values, with tax 22
        // for odd numbers and 9.5 for even ones.
        const int Rows = Shop.Fill("Artikli.dat", Articles, [](TREZEZOTable& Row, int I) {
            Row.FieldByName("Sifra")->SetAsString(Sifra(I));
            Row.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(I));
            Row.FieldByName("Kratko")->SetAsString("Art " + std::to_string(I));
            Row.FieldByName("EAN")->SetAsString(Ean(I));
            Row.FieldByName("Pc")->SetAsFloat(Cena(I));
            Row.FieldByName("DDV")->SetAsFloat(I % 2 ? 22 : 9.5);
            Row.FieldByName("Status")->SetAsString("B");
        });
        if (Rows != Articles) Fail("the articles were not seeded");
        korvex::bench::WriteArrowPictures(Program.path());

        // The login answered at once (test mode logs the first administrator
        // in), the discount keypad with 10; a notice means a code that was
        // not found, which must not happen.
        korvex::ui::SetModalHook([](korvex::ui::TForm& Form) {
            if (auto* Dialog = dynamic_cast<korvex::shell::TPrijava*>(&Form)) {
                // The same form serves as login and as keypad, and its mode text tells them apart.
                // The 10 typed here is the discount that the recompute benchmark later looks for
                // in "rabat".
                if (Dialog->VnosMode->Text() == "PROCENTPOPUSTBLAGAJNA") Dialog->VnosGeslo->SetText("10");
                Dialog->TipkaVpisClick(nullptr);
            } else if (dynamic_cast<korvex::shell::TObvestilo*>(&Form)) {
                Fail("a notice showed");
            }
        });
        const fs::path Folder = Shop.FreshCopy();
        korvex::shell::TShellServices Services;
        auto Operations = std::make_unique<korvex::sales::TSalesOperations>();
        // The raw pointer has to be taken before the move below, which leaves Operations empty.
        Prodaja = Operations.get();
        Services.Prodaja = std::move(Operations);
        Main.reset(korvex::ui::Create<korvex::shell::TdZentavo>(
            korvex::shell::TShellFolders{Program.path().string() + "/", Folder.string()}, std::move(Services)));
        if (!Main->Started() || !Main->Uporabniki->Active()) Fail("the start did not log anybody in");
        Main->Show();
        // Lets Qt handle the events waiting after Show before the panel's visibility is checked.
        QCoreApplication::processEvents();
        if (!Main->AdvPanel14->Visible()) Fail("the code panel does not show");

        // A label that is not part of the screen: it carries the article's code in its hint, which
        // is how VpisVrstice is told what to add.
        korvex::ui::TLabel Nosilec(Main.get());
        for (int I = 1; I <= BillLines; ++I) {
            Nosilec.SetHint(QString::fromStdString(Sifra(I * 97 % Articles + 1)));
            Prodaja->Racun().VpisVrstice(Nosilec, 1 + I % 3);
        }
        if (Main->MemPozicije->RecordCount() != BillLines) Fail("the bill was not filled");
    }

    // Types Text into the code entry as key presses, then Enter.
    void Type(const std::string& Text)
    {
        QWidget* Edit = Main->Edit1;
        for (char C : Text) {
            // The key code is counted up from Key_0, so '3' becomes Key_3. This holds for digits
            // only, which is all that Ean produces.
            QKeyEvent Press(QEvent::KeyPress, Qt::Key_0 + (C - '0'), Qt::NoModifier, QString(QChar(C)));
            QCoreApplication::sendEvent(Edit, &Press);
        }
        QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent returns after the handlers have run, so a lookup done in the Enter handler
        // falls inside the caller's timed span.
        QCoreApplication::sendEvent(Edit, &Enter);
    }
};

// Built at the first call, ahead of the timed loops, and shared by both Korvex benchmarks. Each
// must therefore leave the bill at its 200 lines.
TOurs& Ours()
{
    static TOurs Made;
    return Made;
}

void BM_Korvex_AddLineByEan(benchmark::State& State)
{
    TOurs& O = Ours();
    TREZEZOQuery& Pozicije = *O.Main->MemPozicije;
    // The SQLite benchmark uses the same seed and the same formula, so both sides look up the same
    // articles in the same order.
    std::mt19937 Random(140);
    std::vector<double> Times;
    for (auto _ : State) {
        const int I = 1 + static_cast<int>(Random() % Articles);
        const auto Start = std::chrono::steady_clock::now();
        O.Type(Ean(I));
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        // The library takes seconds here, while Times keeps milliseconds for the percentiles.
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        // The new line is expected at the end of the bill. The check wants 201 lines, the right
        // article and an emptied code entry, as leftover digits would spoil the next EAN.
        Pozicije.Last();
        if (Pozicije.RecordCount() != BillLines + 1 || Pozicije.FieldByName("sifra")->AsString() != Sifra(I) ||
            !O.Main->Edit1->Text().isEmpty())
            Fail("the EAN did not add its article's line");
        // The amount must come off the total before the delete, because ZnesekVrstice reads it
        // from the data set's current line, which is gone afterwards.
        O.Prodaja->ZnesekRacuna -= korvex::sales::ZnesekVrstice(Pozicije);
        Pozicije.Delete();
    }
    ReportPercentiles(State, Times);
}
// With 1000 samples about ten lie above the 99th percentile. Manual time keeps the check and the
// removal of the line out of the result.
BENCHMARK(BM_Korvex_AddLineByEan)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseManualTime();

void BM_Korvex_RecomputeByDiscount(benchmark::State& State)
{
    TOurs& O = Ours();
    TREZEZOQuery& Pozicije = *O.Main->MemPozicije;
    std::vector<double> Times;
    for (auto _ : State) {
        // Puts the data set on the line that is to get the discount, outside the timed span.
        Pozicije.First();
        const auto Start = std::chrono::steady_clock::now();
        O.Prodaja->Racun().GumbDodatekPopustClick();
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        // The kept total must equal a fresh sum over the lines exactly, and the data set must
        // still stand on the first line after the recompute.
        if (Pozicije.RecNo() != 1 || Pozicije.FieldByName("rabat")->AsFloat() != 10 ||
            O.Prodaja->ZnesekRacuna != O.Prodaja->Racun().IzracunZneskaRacuna())
            Fail("the discount did not recompute the total");
    }
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_Korvex_RecomputeByDiscount)->Unit(benchmark::kMillisecond)->Iterations(300)->UseManualTime();

// The SQLite counterpart: articles in a database file, the bill in a temporary table, and the
// lookup and insert prepared once so that their parsing is not timed.
struct TPeer {
    korvex::testing::TempDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Lookup = nullptr;
    sqlite3_stmt* Insert = nullptr;

    TPeer()
    {
        CheckSqlite(sqlite3_open((Dir.path() / "shop.db").c_str(), &Db), Db);
        // One transaction around the seeding spares a separate commit for each article.
        Exec(Db, "BEGIN");
        Exec(Db, "CREATE TABLE artikli (zapst INTEGER PRIMARY KEY, sifra TEXT, opis1 TEXT, ean TEXT, pc REAL, "
                 "ddv REAL, enota TEXT, kratko TEXT, barva TEXT, slika TEXT, status TEXT, hhcena REAL, "
                 "lastnacena REAL)");
        Exec(Db, "CREATE INDEX artikli_sifra ON artikli(sifra)");
        Exec(Db, "CREATE INDEX artikli_ean ON artikli(ean)");
        Exec(Db, "CREATE INDEX artikli_opis1 ON artikli(opis1)");
        sqlite3_stmt* Add = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO artikli (sifra, opis1, ean, pc, ddv, enota, kratko, status) "
                                       "VALUES (?, ?, ?, ?, ?, 'Kos', ?, 'B')",
                                       -1, &Add, nullptr),
                    Db);
        for (int I = 1; I <= Articles; ++I) {
            const std::string S = Sifra(I), O = "Artikel " + std::to_string(I), E = Ean(I),
                              K = "Art " + std::to_string(I);
            sqlite3_bind_text(Add, 1, S.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Add, 2, O.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Add, 3, E.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Add, 4, Cena(I));
            sqlite3_bind_double(Add, 5, I % 2 ? 22 : 9.5);
            sqlite3_bind_text(Add, 6, K.c_str(), -1, SQLITE_TRANSIENT);
            CheckSqlite(sqlite3_step(Add), Db, SQLITE_DONE);
            // A statement that has been stepped must be reset before it takes new bindings.
            sqlite3_reset(Add);
        }
        sqlite3_finalize(Add);
        Exec(Db, "COMMIT");
        Exec(Db, "CREATE TEMP TABLE pozicije (sifra TEXT, opis1 TEXT, kolicina REAL, pc REAL, rabat REAL, ddv REAL, "
                 "tip TEXT)");
        const char* Sql = "SELECT sifra, opis1, ean, pc, ddv, enota, kratko, barva, slika, status, hhcena, lastnacena "
                          "FROM artikli WHERE sifra = ? OR ean = ?";
        // With OR, SQLite can avoid a full scan only if both columns have a usable index. The plan
        // is checked so that a scan is not timed as the floor.
        if (korvex::bench::QueryPlan(Db, Sql).find("SCAN") != std::string::npos)
            Fail("SQLite's lookup scans the articles");
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Lookup, nullptr), Db);
        CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO pozicije VALUES (?, ?, 1, ?, NULL, ?, ?)", -1, &Insert, nullptr),
                    Db);
        // The same article numbers as in TOurs, starting with 98, found here by EAN.
        for (int I = 1; I <= BillLines; ++I) AddLine(Ean(I * 97 % Articles + 1));
    }
    ~TPeer()
    {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        sqlite3_finalize(Lookup);
        sqlite3_finalize(Insert);
        sqlite3_close(Db);
    }
    void AddLine(const std::string& Code)
    {
        sqlite3_bind_text(Lookup, 1, Code.c_str(), -1, SQLITE_TRANSIENT);
        // The one code is bound to both placeholders, so it may match either sifra or ean.
        sqlite3_bind_text(Lookup, 2, Code.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(Lookup) != SQLITE_ROW) Fail("SQLite found no article");
        // The values belong to the lookup's current row, so Lookup may be reset only after the
        // insert has taken them. Column numbers follow the SELECT: 3 is pc, 4 is ddv, and 9 is
        // status, which is stored as tip.
        sqlite3_bind_value(Insert, 1, sqlite3_column_value(Lookup, 0));
        sqlite3_bind_value(Insert, 2, sqlite3_column_value(Lookup, 1));
        sqlite3_bind_value(Insert, 3, sqlite3_column_value(Lookup, 3));
        sqlite3_bind_value(Insert, 4, sqlite3_column_value(Lookup, 4));
        sqlite3_bind_value(Insert, 5, sqlite3_column_value(Lookup, 9));
        CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
        sqlite3_reset(Insert);
        sqlite3_reset(Lookup);
    }
    int Count(const char* Sql)
    {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        CheckSqlite(sqlite3_step(S), Db, SQLITE_ROW);
        const int N = sqlite3_column_int(S, 0);
        sqlite3_finalize(S);
        return N;
    }
};

TPeer& Peer()
{
    static TPeer Made;
    return Made;
}

void BM_SQLite_AddLineByEan(benchmark::State& State)
{
    TPeer& P = Peer();
    std::mt19937 Random(140);
    std::vector<double> Times;
    for (auto _ : State) {
        const int I = 1 + static_cast<int>(Random() % Articles);
        const auto Start = std::chrono::steady_clock::now();
        P.AddLine(Ean(I));
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        // The highest rowid is the line just added. Its removal is untimed and brings the table
        // back to 200 lines.
        Exec(P.Db, "DELETE FROM pozicije WHERE rowid = (SELECT max(rowid) FROM pozicije)");
    }
    if (P.Count("SELECT count(*) FROM pozicije") != BillLines) Fail("SQLite's bill lost its length");
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_SQLite_AddLineByEan)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseManualTime();

void BM_SQLite_RecomputeByDiscount(benchmark::State& State)
{
    TPeer& P = Peer();
    sqlite3_stmt* Sum = nullptr;
    // A line without a discount has NULL in rabat, which counts as 0. Article 98 costs 0.87, so at
    // 10 percent it gives 0.783 and adds 0.78 to the sum.
    CheckSqlite(sqlite3_prepare_v2(P.Db,
                                   "SELECT sum(round(round(kolicina * pc * (1 - ifnull(rabat, 0) / 100.0), 4), 2)) "
                                   "FROM pozicije",
                                   -1, &Sum, nullptr),
                P.Db);
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        Exec(P.Db, "UPDATE pozicije SET rabat = 10 WHERE rowid = (SELECT min(rowid) FROM pozicije)");
        CheckSqlite(sqlite3_step(Sum), P.Db, SQLITE_ROW);
        benchmark::DoNotOptimize(sqlite3_column_double(Sum, 0));
        // The sum has been stepped to its single row. Without the reset the next step would report
        // the end instead of a new sum.
        sqlite3_reset(Sum);
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    sqlite3_finalize(Sum);
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_SQLite_RecomputeByDiscount)->Unit(benchmark::kMillisecond)->Iterations(300)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // The names must match the registered functions, since each ratio is found by its pair of
    // benchmark names.
    korvex::bench::WriteRatios(
        Reporter, "sales_bill_bench.json",
        {{"AddLineByEan", "BM_Korvex_AddLineByEan", "BM_SQLite_AddLineByEan"},
         {"RecomputeByDiscount", "BM_Korvex_RecomputeByDiscount", "BM_SQLite_RecomputeByDiscount"}});
    // The window goes while the hook is still set, so a dialog opened during its destruction would
    // still be answered. Prodaja must not be used after this.
    Ours().Main.reset();
    korvex::ui::SetModalHook(nullptr);
    return 0;
}
