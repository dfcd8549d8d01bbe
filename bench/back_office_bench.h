// What the back office's list benchmarks share: a step timed alone per
// iteration with its median, the main window started offscreen over a
// fresh copy of the shop with the back office's operations and a window
// shown on it, the fiscal records both sides hold, and SQLite's side of the
// same rows in a file database.
#pragma once

#include <benchmark/benchmark.h>
#include <errno.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDate>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/form.h"

namespace korvex::bench {

// A wrong result must not be timed: the run stops, named after the program.
[[noreturn]] inline void Fail(const char* What)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, What);
    std::abort();
}

// "yyyy-MM-dd hh:mm:ss.zzz" of the time Ms milliseconds after Dan began, as
// SQLite's text compares.
inline std::string CasBesedilo(const QDate& Dan, std::int64_t Ms)
{
    auto Dve = [](std::int64_t V) { return (V < 10 ? "0" : "") + std::to_string(V); };
    const std::int64_t V = Ms % 86'400'000;
    const std::int64_t Ms3 = V % 1000;
    return Dan.addDays(Ms / 86'400'000).toString("yyyy-MM-dd").toStdString() + " " + Dve(V / 3'600'000) + ":" +
           Dve(V / 60'000 % 60) + ":" + Dve(V / 1000 % 60) + "." + (Ms3 < 100 ? "0" : "") + Dve(Ms3);
}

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

// The program's one T, made when first asked for: a side's rows are
// seeded only when one of its benchmarks runs.
template <class T>
T& Edini()
{
    static T Made;
    return Made;
}

// Okno laid out on a 1920 x 1080 screen, Priprava run, shown and painted.
template <class TOkno>
TOkno* PokaziOkno(TOkno* Okno, const std::function<void(TOkno&)>& Priprava = {})
{
    Okno->Razporedi(1920, 1080);
    if (Priprava) Priprava(*Okno);
    Okno->Show();
    QCoreApplication::processEvents();
    return Okno;
}

// The fields of fiscal record R that every benchmark over furs seeds alike:
// its key "MP<R>2026", the cashier's tax number, the time Cas, premises PP1,
// device BL1, number R and a protective mark.
inline void ZapisFursa(rezezo::dataset::TREZEZOTable& T, int R, rezezo::TDateTime Cas)
{
    T.FieldByName("Kljuc")->SetAsString("MP" + std::to_string(R) + "2026");
    T.FieldByName("Davcna")->SetAsString("12345678");
    T.FieldByName("DatumUraRacuna")->SetAsDateTime(Cas);
    T.FieldByName("PoslovniProstor")->SetAsString("PP1");
    T.FieldByName("ElektronskaNaprava")->SetAsString("BL1");
    T.FieldByName("StevilkaRacuna")->SetAsString(std::to_string(R));
    T.FieldByName("ZOI")->SetAsString("a7e5f55e1dbb48b799268e1a6d8618a3");
}

// SQLite's furs: the columns of ours, so that "select *" reads as much, and
// only the key indexed, as ours is.
inline void UstvariFurs(sqlite3* Db)
{
    Exec(Db, "CREATE TABLE furs (zapst INTEGER PRIMARY KEY, kljuc TEXT, zoi TEXT, eor TEXT, idsporocila TEXT, "
             "datumuraposiljanja TEXT, davcna TEXT, datumuraracuna TEXT, stevilcenje TEXT, poslovniprostor TEXT, "
             "elektronskanaprava TEXT, stevilkaracuna TEXT, idkupca TEXT, znesekracuna REAL, znesekpovracil REAL, "
             "znesekzaplacilo REAL, sstopnjaddv REAL, sosnovaddv REAL, sznesekddv REAL, zstopnjaddv REAL, "
             "zosnovaddv REAL, zznesekddv REAL, pstopnjaddv REAL, posnovaddv REAL, pznesekddv REAL, "
             "oproscenedobave REAL, dobave76clen REAL, neobdavcljivedobave REAL, posebnaureditev REAL, "
             "prodajalec TEXT, neslovenec BOOLEAN, naknadnoposiljanje BOOLEAN, orgzoi TEXT, drugidavki REAL, "
             "vsistemu BOOLEAN, poslovniprostorstorna TEXT, elektronskanapravastorna TEXT, "
             "stevilkaracunastorna TEXT, datumuraracunastorna TEXT, vkrset TEXT, vkrstevilka TEXT, "
             "nstopnjaddv REAL, nosnovaddv REAL, nznesekddv REAL, datumurapopravka TEXT, "
             "zaporednapopravka INTEGER)");
    Exec(Db, "CREATE INDEX f_kljuc ON furs(kljuc)");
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
    // Sql prepared, for the caller to finalize.
    sqlite3_stmt* Pripravi(const char* Sql)
    {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        return S;
    }
    // Sql run for rows 1 .. Vrstic, Vezi binding each row's values.
    void Vstavi(const char* Sql, int Vrstic, const std::function<void(sqlite3_stmt*, int)>& Vezi)
    {
        sqlite3_stmt* S = Pripravi(Sql);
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
        sqlite3_stmt* S = Pripravi(Sql);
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
