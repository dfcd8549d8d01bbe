// What the back office's list benchmarks share: a step timed alone per
// iteration with its median, the main window started offscreen over a
// fresh copy of the shop with the back office's operations, and SQLite's
// side of the same rows in a file database.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/back_office_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obvestilo_form.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/form.h"

namespace korvex::bench {

// Runs Korak once per iteration, timed alone; the median as p50_ms and the
// 99th percentile as p99_ms.
inline void MeriKorak(benchmark::State& State, const std::function<void()>& Korak)
{
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        Korak();
        const double Time =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    ReportPercentiles(State, Times);
}

// The first Vrstic rows of Mreza read as the grid shows them, the columns
// Polja; the rows the grid holds.
inline int PrviZaslon(const ui::TDataGrid& Mreza, std::initializer_list<const char*> Polja, int Vrstic = 30)
{
    const ui::TGridDataSource* Vir = Mreza.DataSource();
    const int Vseh = Vir->RecordCount();
    std::size_t Znakov = 0;
    for (int Vrstica = 1; Vrstica <= std::min(Vrstic, Vseh); ++Vrstica)
        for (const char* Polje : Polja) Znakov += Vir->DisplayText(Vrstica, Polje).size();
    benchmark::DoNotOptimize(Znakov);
    return Vseh;
}

// The main window over a fresh copy of Shop, its program folder Program
// holding the arrow pictures, the back office's operations installed. The
// login is answered at once (test mode logs the first administrator in);
// a notice, or a start that logs nobody in, aborts the run.
inline std::unique_ptr<shell::TdZentavo> ZacniZaledje(TShopTemplate& Shop, const std::filesystem::path& Program)
{
    WriteArrowPictures(Program);
    ui::SetModalHook([](ui::TForm& Form) {
        if (auto* Dialog = dynamic_cast<shell::TPrijava*>(&Form)) {
            Dialog->TipkaVpisClick(nullptr);
        } else if (dynamic_cast<shell::TObvestilo*>(&Form)) {
            std::fprintf(stderr, "bench: a notice showed\n");
            std::abort();
        }
    });
    const std::filesystem::path Folder = Shop.FreshCopy();
    shell::TShellServices Services;
    Services.Zaledje = std::make_unique<backoffice::TBackOfficeOperations>();
    std::unique_ptr<shell::TdZentavo> Main(
        ui::Create<shell::TdZentavo>(shell::TShellFolders{Program.string() + "/", Folder.string()}, std::move(Services)));
    if (!Main->Started() || !Main->Uporabniki->Active()) {
        std::fprintf(stderr, "bench: the start did not log anybody in\n");
        std::abort();
    }
    return Main;
}

// The peer's rows in a SQLite file database; every call is checked.
class TSqliteTrgovina {
public:
    explicit TSqliteTrgovina(const std::filesystem::path& File)
    {
        CheckSqlite(sqlite3_open(File.c_str(), &Db), Db);
    }
    ~TSqliteTrgovina() { sqlite3_close(Db); }
    TSqliteTrgovina(const TSqliteTrgovina&) = delete;
    TSqliteTrgovina& operator=(const TSqliteTrgovina&) = delete;

    static void Tekst(sqlite3_stmt* S, int I, const std::string& V)
    {
        sqlite3_bind_text(S, I, V.c_str(), int(V.size()), SQLITE_TRANSIENT);
    }
    // Sql run for rows 1 .. Vrstic, Vezi binding each row's values.
    void Vstavi(const char* Sql, int Vrstic, const std::function<void(sqlite3_stmt*, int)>& Vezi)
    {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        for (int I = 1; I <= Vrstic; ++I) {
            Vezi(S, I);
            CheckSqlite(sqlite3_step(S), Db, SQLITE_DONE);
            sqlite3_reset(S);
        }
        sqlite3_finalize(S);
    }
    // Every row stepped, the first Brati of them read (every column); the
    // rows counted. Parametri bind the markers in order.
    int Vrstice(const char* Sql, const std::vector<std::string>& Parametri, int Brati)
    {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        for (std::size_t I = 0; I < Parametri.size(); ++I) Tekst(S, int(I) + 1, Parametri[I]);
        int N = 0;
        std::size_t Znakov = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
            if (N++ < Brati)
                for (int C = 0; C < sqlite3_column_count(S); ++C)
                    Znakov += std::size_t(sqlite3_column_bytes(S, C)) + (sqlite3_column_text(S, C) != nullptr);
        }
        sqlite3_finalize(S);
        benchmark::DoNotOptimize(Znakov);
        return N;
    }

    sqlite3* Db = nullptr;
};

}  // namespace korvex::bench
