// A page switch of the article-button grid, as a cashier pages through a
// large subgroup: the main window offscreen with the sales screen, over a
// data folder whose tipkovnicaartiklov holds 4,000 buttons, 200 of them in
// one subgroup over six pages, every other one with a picture. One
// iteration loads the next page (IzbiraNoveVrstice: the LIKE query, 36
// buttons painted with their pictures) and repaints the main window at
// once; each iteration is timed alone, and the run reports the 50th and
// 99th percentiles (p50_ms, p99_ms). Goal: under 50 ms at the 99th
// percentile.
//
// Beside it SQLite runs the same LIKE query over the same 4,000 rows and
// steps through its result. The ratio goes to
// build/artifacts/sales_grid_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/till_button_key.h"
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

// Rows counts the whole table, with the Defined buttons of the measured subgroup among them.
// Defined and Pages belong together: page 1 takes 35 buttons, pages 2 to 5 take 34 each and page 6
// the last 29, which makes 200. Another value for Defined also changes the picture counts that
// BM_Korvex_PageSwitch expects.
constexpr int Rows = 4'000;
constexpr int Defined = 200;
constexpr int Pages = 6;

// Aborts at once, so a failed check ends the run before main writes any ratios.
[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "sales_grid_bench: %s\n", What);
    std::abort();
}

double Ms(std::chrono::steady_clock::duration Time) { return std::chrono::duration<double, std::milli>(Time).count(); }

// One row of tipkovnicaartiklov, from which both our table and SQLite's are filled. An empty Slika
// means a button without a picture.
struct TButton {
    std::string Tipka, Sifra, Opis, Slika;
};

// The buttons of group 1, subgroup 1 in the order the maintenance reset
// places them (page 1 from position 11, later pages from 12; the last row of
// the fourth column is the arrow's), then the rest spread over the other
// groups and subgroups.
std::vector<TButton> Buttons(const fs::path& Pictures)
{
    std::vector<TButton> All;
    int Page = 1, Position = 11;
    for (int I = 1; I <= Defined; ++I) {
        // Odd numbers get a picture, 100 of the 200. Only the path is made here; the file itself
        // is written by TOurs, while the SQLite side just stores the text.
        const std::string Picture = I % 2 ? (Pictures / ("a" + std::to_string(I) + ".png")).string() : "";
        All.push_back({korvex::shell::TipkaGumba(1, 1, Page, Position).toStdString(), "A" + std::to_string(I),
                       "Art " + std::to_string(I), Picture});
        ++Position;
        // Positions ending in 0 are skipped, so 19 is followed by 21 and each column runs from 1
        // to 9.
        if (Position % 10 == 0) Position += 1;
        // Position 48 is the last one used on a page, as 49 is left to the arrow. Later pages
        // start at 12, one button fewer than page 1.
        if (Position == 49) {
            ++Page;
            Position = 12;
        }
    }
    if (Page != Pages) Fail("the subgroup does not span six pages");
    // The subgroup starts at 2 here, so none of these rows lands in the measured subgroup 1. Slot
    // runs from 1 to 26, which keeps them all on page 1: button 201 gets group 2, subgroup 23,
    // slot 1 and so position 12, and slot 26 gives position 39.
    for (int I = Defined + 1; I <= Rows; ++I) {
        const int Group = 1 + I % 5, Subgroup = 2 + I % 30, Slot = I / 150;
        All.push_back({korvex::shell::TipkaGumba(Group, Subgroup, 1 + Slot / 36, 11 + Slot % 36 / 9 * 10 + Slot % 9)
                           .toStdString(),
                       "A" + std::to_string(I), "Art " + std::to_string(I), ""});
    }
    return All;
}

void WritePicture(const fs::path& Path, int Size, Qt::GlobalColor Colour)
{
    // A square of one colour. The format follows from the file name's suffix, as save is given
    // none.
    QImage Picture(Size, Size, QImage::Format_RGB32);
    Picture.fill(Colour);
    if (!Picture.save(QString::fromStdString(Path.string()))) Fail("a picture was not written");
}

void Report(benchmark::State& State, const std::vector<double>& Times)
{
    State.counters["p50_ms"] = korvex::bench::Percentile(Times, 50);
    State.counters["p99_ms"] = korvex::bench::Percentile(Times, 99);
}

// The shop and its main window. Main is declared after the two folders, so it is destroyed before
// them. Prodaja only points at the operations object, whose ownership passes to the window's
// services, and must not be used once Main is gone.
struct TOurs {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::sales::TSalesOperations* Prodaja = nullptr;

    TOurs()
    {
        korvex::bench::OffscreenApplication();
        {
            // The query lives in this block only, so it is gone before the tables are filled.
            TREZEZOQuery Ukaz(nullptr);
            Ukaz.SetDatabaseName(Shop.Folder().string());
            korvex::shell::MakeDatabase(Shop.Folder().string(), nullptr, "", Ukaz, korvex::shell::ProgramVersion);
            Ukaz.Close();
            Ukaz.SQL().Clear();
            Ukaz.SQL().Add("update podatkimaticni set posdisplay = 'Brez', leto = '2026'");
            Ukaz.ExecSQL();
            Ukaz.SQL().Clear();
            // Both tables are emptied, so they hold just the rows seeded below and the picture
            // counts come out exact.
            Ukaz.SQL().Add("delete from blagovneskupine");
            Ukaz.ExecSQL();
            Ukaz.SQL().Clear();
            Ukaz.SQL().Add("delete from tipkovnicaartiklov");
            Ukaz.ExecSQL();
        }
        korvex::bench::WriteArrowPictures(Program.path());
        // QImage::save creates no folders, so Slike has to exist before this loop.
        for (const char* Arrow : {"desno", "levo", "gor", "dol"})
            WritePicture(Program.path() / "Slike" / (std::string("Zentavo_ikona_puscica_") + Arrow + "_48x48.png"),
                         48, Qt::white);
        const fs::path Pictures = Program.path() / "Slike";
        const std::vector<TButton> All = Buttons(Pictures);
        for (const TButton& Button : All)
            if (!Button.Slika.empty()) WritePicture(Button.Slika, 128, Qt::darkGreen);
        // Five main groups, G1 to G5, then thirty subgroups, S6 to S35, all placed under G1.
        Shop.Fill("BlagovneSkupine.dat", 35, [](TREZEZOTable& Row, int I) {
            const bool Main = I <= 5;
            Row.FieldByName("Sifra")->SetAsString((Main ? "G" : "S") + std::to_string(I));
            Row.FieldByName("Opis1")->SetAsString((Main ? "Skupina " : "Podskupina ") + std::to_string(I));
            Row.FieldByName("Tip")->SetAsString(Main ? "Glavna" : "Podskupina");
            Row.FieldByName("Nadrejena")->SetAsString(Main ? "" : "G1");
            Row.FieldByName("Mesto")->SetAsInteger(I);
        });
        if (Shop.Fill("TipkovnicaArtiklov.dat", Rows, [&All](TREZEZOTable& Row, int I) {
                // Fill numbers its rows from 1, the vector from 0.
                const TButton& Button = All[std::size_t(I - 1)];
                Row.FieldByName("Tipka")->SetAsString(Button.Tipka);
                Row.FieldByName("Sifra")->SetAsString(Button.Sifra);
                Row.FieldByName("Opis1")->SetAsString(Button.Opis);
                Row.FieldByName("Slika")->SetAsString(Button.Slika);
                Row.FieldByName("Barva")->SetAsString("$00FFAE1F");
            }) != Rows)
            Fail("the buttons were not seeded");

        // The login answered at once (test mode logs the first administrator
        // in).
        korvex::ui::SetModalHook([](korvex::ui::TForm& Form) {
            if (auto* Dialog = dynamic_cast<korvex::shell::TPrijava*>(&Form)) Dialog->TipkaVpisClick(nullptr);
        });
        // Taken after the seeding, since the window works on this copy and needs the seeded rows
        // in it. The modal hook is likewise set before the window is created, so the login finds
        // it in place.
        const fs::path Folder = Shop.FreshCopy();
        korvex::shell::TShellServices Services;
        auto Operations = std::make_unique<korvex::sales::TSalesOperations>();
        Prodaja = Operations.get();
        Services.Prodaja = std::move(Operations);
        Main.reset(korvex::ui::Create<korvex::shell::TdZentavo>(
            korvex::shell::TShellFolders{Program.path().string() + "/", Folder.string()}, std::move(Services)));
        if (!Main->Started()) Fail("the main window did not start");
        Main->Show();
        // Handles the events that showing the window has queued, so they don't fall into the first
        // timed page switch.
        QCoreApplication::processEvents();
    }

    // Visible article buttons with their pictures.
    int Pictured() const
    {
        // The arrows sit in the same array and count as well; a picture on a hidden button does
        // not.
        int Count = 0;
        for (const auto& Column : Main->Gumb)
            for (korvex::ui::TTouchButton* Button : Column)
                Count += Button->Visible() && !Button->Picture().Empty() ? 1 : 0;
        return Count;
    }
};

// Built at the first call, which the benchmark makes before its loop, so the seeding and the
// window's start stay out of the times.
TOurs& Ours()
{
    static TOurs Made;
    return Made;
}

void BM_Korvex_PageSwitch(benchmark::State& State)
{
    TOurs& O = Ours();
    std::vector<double> Times;
    int Page = 0;
    for (auto _ : State) {
        // Goes round the pages 1 to 6 and back to 1, so 300 iterations show each page 50 times.
        // The page number is set before the clock starts.
        Page = Page % Pages + 1;
        O.Main->StranArtiklov->SetIntValue(Page);
        const auto Start = std::chrono::steady_clock::now();
        O.Prodaja->IzbiraNoveVrstice(*O.Main, *O.Main->GumbSkupine[0]);
        // repaint paints before it returns; update would only queue the painting and leave it out
        // of the measured time.
        O.Main->repaint();
        const double Time = Ms(std::chrono::steady_clock::now() - Start);
        // The benchmark library takes seconds, while Times keeps milliseconds for the percentiles.
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        // Half the articles of a full page have pictures, and each arrow one.
        const int Expected = Page == 1 ? 18 + 1 : Page < Pages ? 17 + 2 : 14 + 1;
        // Page 1 holds buttons 1 to 35, 18 of them odd; each of pages 2 to 5 holds 34, 17 of them
        // odd; page 6 holds 172 to 200, 14 of them odd. The first and the last page have one
        // arrow, those between have two. The check runs after the clock has stopped.
        if (O.Pictured() != Expected) Fail("a page did not show its pictures");
    }
    Report(State, Times);
}
BENCHMARK(BM_Korvex_PageSwitch)->Unit(benchmark::kMillisecond)->Iterations(300)->UseManualTime();

// SQLite's side: the same buttons in a file of its own, and the page query prepared once, so that
// its parsing is not timed.
struct TPeer {
    korvex::testing::TempDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Like = nullptr;

    TPeer()
    {
        CheckSqlite(sqlite3_open((Dir.path() / "grid.db").c_str(), &Db), Db);
        // One transaction around all the inserts spares a commit for each of the 4,000 rows.
        Exec(Db, "BEGIN");
        Exec(Db, "CREATE TABLE tipkovnicaartiklov (zapst INTEGER PRIMARY KEY, tipka TEXT, sifra TEXT, kolicina REAL, "
                 "opis1 TEXT, status INTEGER, slikica INTEGER, slika TEXT, barva TEXT)");
        // SQLite's LIKE ignores case by default, and an index with the default BINARY collation
        // can't narrow such a search.
        Exec(Db, "CREATE INDEX tipkovnica_tipka ON tipkovnicaartiklov(tipka)");
        Exec(Db, "CREATE INDEX tipkovnica_sifra ON tipkovnicaartiklov(sifra)");
        sqlite3_stmt* Add = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO tipkovnicaartiklov (tipka, sifra, opis1, slika, barva) "
                                       "VALUES (?, ?, ?, ?, '$00FFAE1F')",
                                       -1, &Add, nullptr),
                    Db);
        for (const TButton& Button : Buttons(Dir.path())) {
            sqlite3_bind_text(Add, 1, Button.Tipka.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Add, 2, Button.Sifra.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Add, 3, Button.Opis.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Add, 4, Button.Slika.c_str(), -1, SQLITE_TRANSIENT);
            CheckSqlite(sqlite3_step(Add), Db, SQLITE_DONE);
            // A statement has to be reset before new values can be bound to it.
            sqlite3_reset(Add);
        }
        sqlite3_finalize(Add);
        Exec(Db, "COMMIT");
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "SELECT tipka, sifra, opis1, slika, barva FROM tipkovnicaartiklov "
                                       "WHERE tipka LIKE ?",
                                       -1, &Like, nullptr),
                    Db);
    }
    ~TPeer()
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has an
        // unfinalized one.
        sqlite3_finalize(Like);
        sqlite3_close(Db);
    }
};

TPeer& Peer()
{
    static TPeer Made;
    return Made;
}

void BM_SQLite_PageQuery(benchmark::State& State)
{
    TPeer& P = Peer();
    std::vector<double> Times;
    int Page = 0;
    for (auto _ : State) {
        Page = Page % Pages + 1;
        // Written by hand to match the start of the keys TipkaGumba makes for group 1, subgroup 1
        // and this page, for example "1011%" for page 1. A change to the key's layout has to be
        // repeated here.
        const std::string Pattern = "101" + std::to_string(Page) + "%";
        const auto Start = std::chrono::steady_clock::now();
        sqlite3_bind_text(P.Like, 1, Pattern.c_str(), -1, SQLITE_TRANSIENT);
        int Found = 0;
        while (sqlite3_step(P.Like) == SQLITE_ROW) {
            // Reads the key of each row and keeps the compiler from dropping the read; the other
            // columns are not fetched.
            benchmark::DoNotOptimize(sqlite3_column_text(P.Like, 0));
            ++Found;
        }
        sqlite3_reset(P.Like);
        const double Time = Ms(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        if (Found == 0) Fail("SQLite found no button");
    }
    Report(State, Times);
}
BENCHMARK(BM_SQLite_PageQuery)->Unit(benchmark::kMillisecond)->Iterations(300)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // The names must be those of the registered benchmarks, as the two sides are paired by them.
    korvex::bench::WriteRatios(Reporter, "sales_grid_bench.json",
                               {{"PageSwitch", "BM_Korvex_PageSwitch", "BM_SQLite_PageQuery"}});
    // The window is closed here rather than with the static object at exit, and the modal hook is
    // removed only once it is gone.
    Ours().Main.reset();
    korvex::ui::SetModalHook(nullptr);
    return 0;
}
