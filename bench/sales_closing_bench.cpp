// The closing of a bill at a till that has issued a year of bills: the main
// window offscreen with the sales screen, over a shop's data folder that
// holds 100,000 retail bills of this year, each with three lines and its
// fiscal record (seeded once, outside the timing). One iteration rings a
// five-line bill through the bill's entry (untimed) and presses "GOT"
// (timed): the number query, the five lines, the header and the fiscal
// record in one transaction, the receipt (a layout that only counts), the
// next empty bill with its provisional number. The display is "Brez" and
// fiscal mode is off. It runs once with the numbers read from the table
// and once on a fast register (HitraBlagajna). Each closing is timed alone;
// besides the mean, each run reports the 50th and 99th percentiles (p50_ms,
// p99_ms). Goal: the 99th percentile under 30 ms.
//
// Beside it SQLite, over the same rows with one-column indexes on the same
// columns, runs the same statements: the number query, the five line
// inserts, the header and the fiscal record in one transaction with its
// flush to disk (our closing commits with a flush too), then the
// provisional-number query twice. bill_append_bench gives the cursor-level
// floor of the same writes. The ratios go to
// build/artifacts/sales_closing_bench.json.
//
// KORVEX_BENCH_BILLS sets the bills held and KORVEX_BENCH_CLOSINGS the
// closings timed, for a quick run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/receipt_layouts.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/schema/make_db.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/core/values/date_time.h"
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

const int HeldBills = [] {
    const char* Set = std::getenv("KORVEX_BENCH_BILLS");
    return Set != nullptr && std::atoi(Set) >= 100 ? std::atoi(Set) : 100'000;
}();
const int Closings = [] {
    const char* Set = std::getenv("KORVEX_BENCH_CLOSINGS");
    return Set != nullptr && std::atoi(Set) >= 1 ? std::atoi(Set) : 300;
}();
constexpr int BillLines = 5;

[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "sales_closing_bench: %s\n", What);
    std::abort();
}

double Ms(std::chrono::steady_clock::duration Time) { return std::chrono::duration<double, std::milli>(Time).count(); }

void Report(benchmark::State& State, const std::vector<double>& Times)
{
    State.counters["p50_ms"] = korvex::bench::Percentile(Times, 50);
    State.counters["p99_ms"] = korvex::bench::Percentile(Times, 99);
}

std::string Leto()
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Year, Month, Day);
    return std::to_string(Year);
}

// The values both sides seed: bill N of this year, its three lines.
std::string Kljuc(int N) { return "MP" + std::to_string(N) + Leto() + "01PE1"; }
std::string Sifra(int I) { return "A" + std::to_string(I); }
double Cena(int I) { return 1.5 + I; }

// Receipts counted, never printed.
struct TStetje : korvex::sales::TReceiptLayouts {
    std::shared_ptr<int> Izpisov = std::make_shared<int>(0);
    void NatisniMPRacun(korvex::shell::TdZentavo&, bool, int) override { ++*Izpisov; }
};

struct TOurs {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::sales::TSalesOperations* Prodaja = nullptr;
    std::shared_ptr<int> Izpisov;

    TOurs()
    {
        korvex::bench::OffscreenApplication();
        const std::string Letos = Leto();
        {
            TREZEZOQuery Ukaz(nullptr);
            Ukaz.SetDatabaseName(Shop.Folder().string());
            korvex::shell::MakeDatabase(Shop.Folder().string(), nullptr, "", Ukaz, korvex::shell::ProgramVersion);
            Ukaz.Close();
            Ukaz.SQL().Clear();
            Ukaz.SQL().Add("update podatkimaticni set posdisplay = 'Brez', leto = '" + Letos +
                           "', stevilkakase = '01', kodaenote = 'PE1', stevilkamp = " + std::to_string(HeldBills));
            Ukaz.ExecSQL();
        }
        const auto Datum = rezezo::LocalNow();
        if (Shop.Fill("Artikli.dat", BillLines, [](TREZEZOTable& Row, int I) {
                Row.FieldByName("Sifra")->SetAsString(Sifra(I));
                Row.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(I));
                Row.FieldByName("Pc")->SetAsFloat(Cena(I));
                Row.FieldByName("DDV")->SetAsFloat(I % 2 ? 22 : 9.5);
                Row.FieldByName("Status")->SetAsString("B");
            }) != BillLines)
            Fail("the articles were not seeded");
        if (Shop.Fill("Dokumenti.dat", HeldBills, [&](TREZEZOTable& Row, int N) {
                Row.FieldByName("Dokument")->SetAsString("MP");
                Row.FieldByName("Stevilka")->SetAsString(std::to_string(N));
                Row.FieldByName("Leto")->SetAsString(Letos);
                Row.FieldByName("Status")->SetAsInteger(4);
                Row.FieldByName("Datum")->SetAsDateTime(Datum);
                Row.FieldByName("Znesek")->SetAsFloat(12);
                Row.FieldByName("Gotovina")->SetAsFloat(12);
                Row.FieldByName("Poslovalnica")->SetAsString("PE1");
                Row.FieldByName("Kljuc")->SetAsString(Kljuc(N));
            }) != HeldBills)
            Fail("the bills were not seeded");
        if (Shop.Fill("Pozicije.dat", 3 * HeldBills, [&](TREZEZOTable& Row, int I) {
                const int N = (I - 1) / 3 + 1;
                Row.FieldByName("Dokument")->SetAsString("MP");
                Row.FieldByName("Stevilka")->SetAsString(std::to_string(N));
                Row.FieldByName("Sifra")->SetAsString(Sifra((I - 1) % 3 + 1));
                Row.FieldByName("Kolicina")->SetAsFloat(1);
                Row.FieldByName("Pc")->SetAsFloat(4);
                Row.FieldByName("DDV")->SetAsFloat(22);
                Row.FieldByName("Leto")->SetAsString(Letos);
                Row.FieldByName("Poslovalnica")->SetAsString("01PE1");
                Row.FieldByName("Kljuc")->SetAsString(Kljuc(N));
            }) != 3 * HeldBills)
            Fail("the lines were not seeded");
        if (Shop.Fill("FURS.dat", HeldBills, [&](TREZEZOTable& Row, int N) {
                Row.FieldByName("Kljuc")->SetAsString(Kljuc(N));
                Row.FieldByName("StevilkaRacuna")->SetAsString(std::to_string(N));
                Row.FieldByName("DatumUraRacuna")->SetAsDateTime(Datum);
                Row.FieldByName("ZnesekRacuna")->SetAsFloat(12);
            }) != HeldBills)
            Fail("the fiscal records were not seeded");
        korvex::bench::WriteArrowPictures(Program.path());

        // The login answered at once (test mode logs the first administrator
        // in); any notice would mean a refused closing.
        korvex::ui::SetModalHook([](korvex::ui::TForm& Form) {
            if (auto* Dialog = dynamic_cast<korvex::shell::TPrijava*>(&Form))
                Dialog->TipkaVpisClick(nullptr);
            else
                Fail("a window other than the login showed");
        });
        const fs::path Folder = Shop.FreshCopy();
        korvex::shell::TShellServices Services;
        auto Racuni = std::make_unique<TStetje>();
        Izpisov = Racuni->Izpisov;
        auto Operations = std::make_unique<korvex::sales::TSalesOperations>(std::move(Racuni));
        Prodaja = Operations.get();
        Services.Prodaja = std::move(Operations);
        Main.reset(korvex::ui::Create<korvex::shell::TdZentavo>(
            korvex::shell::TShellFolders{Program.path().string() + "/", Folder.string()}, std::move(Services)));
        if (!Main->Started() || !Main->Uporabniki->Active()) Fail("the start did not log anybody in");
        Main->Show();
        QCoreApplication::processEvents();
    }

    void HitraBlagajna(bool Vklopi)
    {
        TREZEZOQuery& Ukaz = *Main->Ukaz;
        korvex::sales::NastaviBesedilo(Ukaz, {Vklopi ? "update podatkimaticni set hitrablagajna = true"
                                                     : "update podatkimaticni set hitrablagajna = false"});
        Ukaz.ExecSQL();
        Main->MaticniPodatki->Edit();
        Main->MaticniPodatki->FieldByName("HitraBlagajna")->SetAsBoolean(Vklopi);
        Main->MaticniPodatki->Post();
    }

    int Dokumentov()
    {
        TREZEZOQuery& Ukaz = *Main->Ukaz;
        korvex::sales::NastaviBesedilo(Ukaz, {"select count(*) as n from dokumenti"});
        Ukaz.Open();
        const int N = Ukaz.FieldByName("n")->AsInteger();
        Ukaz.Close();
        return N;
    }
};

TOurs& Ours()
{
    static TOurs Made;
    return Made;
}

void BM_Korvex_CloseBill(benchmark::State& State)
{
    TOurs& O = Ours();
    O.HitraBlagajna(State.range(0) != 0);
    const int Prej = O.Dokumentov();
    const int IzpisovPrej = *O.Izpisov;
    korvex::ui::TLabel Nosilec(O.Main.get());
    std::vector<double> Times;
    for (auto _ : State) {
        const std::string Stevilka = O.Main->DokMemDokument->FieldByName("Stevilka")->AsString();
        for (int I = 1; I <= BillLines; ++I) {
            Nosilec.SetHint(QString::fromStdString(Sifra(I)));
            O.Prodaja->Racun().VpisVrstice(Nosilec, 1);
        }
        if (O.Main->MemPozicije->RecordCount() != BillLines) Fail("the bill was not rung up");
        const auto Start = std::chrono::steady_clock::now();
        O.Main->GumbGotovina->OnClick(O.Main->GumbGotovina);
        const double Time = Ms(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        if (O.Main->MemPozicije->RecordCount() != 0 ||
            O.Main->DokMemDokument->FieldByName("Stevilka")->AsString() != std::to_string(std::stoi(Stevilka) + 1))
            Fail("the closing did not store the bill");
    }
    if (O.Dokumentov() != Prej + static_cast<int>(State.iterations()) ||
        *O.Izpisov != IzpisovPrej + static_cast<int>(State.iterations()))
        Fail("a closing went missing");
    Report(State, Times);
}
BENCHMARK(BM_Korvex_CloseBill)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(Closings)->UseManualTime();

struct TPeer {
    korvex::testing::TempDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Number = nullptr;
    sqlite3_stmt* Line = nullptr;
    sqlite3_stmt* Header = nullptr;
    sqlite3_stmt* Fiscal = nullptr;
    int Next = HeldBills + 1;
    const std::string Letos = Leto();

    TPeer()
    {
        CheckSqlite(sqlite3_open((Dir.path() / "shop.db").c_str(), &Db), Db);
        Exec(Db, "PRAGMA synchronous = FULL");
        Exec(Db, "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, datum REAL, "
                 "znesek REAL, gotovina REAL, kartice REAL, status INTEGER, leto TEXT, kreirano REAL, zakljuceno REAL, "
                 "sifrauporabnika TEXT, poslovalnica TEXT, kljuc TEXT, poslovniprostor TEXT, elektronskanaprava TEXT)");
        Exec(Db, "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, dokument TEXT, sifra TEXT, opis1 TEXT, "
                 "kolicina REAL, pc REAL, ddv REAL, rabat REAL, status INTEGER, leto TEXT, kreirano REAL, "
                 "zakljuceno REAL, kljuc TEXT, stevilka TEXT, poslovalnica TEXT, tip TEXT, dodatentekst TEXT)");
        Exec(Db, "CREATE TABLE furs (zapst INTEGER PRIMARY KEY, kljuc TEXT, zoi TEXT, datumuraposiljanja REAL, "
                 "davcna TEXT, datumuraracuna REAL, stevilcenje TEXT, poslovniprostor TEXT, elektronskanaprava TEXT, "
                 "stevilkaracuna TEXT, znesekracuna REAL, sosnovaddv REAL, sznesekddv REAL, zosnovaddv REAL, "
                 "zznesekddv REAL, orgzoi TEXT, vsistemu INTEGER)");
        for (const char* Index :
             {"dokumenti(datum)", "dokumenti(dokument)", "dokumenti(stevilka)", "dokumenti(poslovalnica)",
              "dokumenti(leto)", "dokumenti(kljuc)", "pozicije(sifra)", "pozicije(dokument)", "pozicije(stevilka)",
              "pozicije(poslovalnica)", "pozicije(leto)", "pozicije(kljuc)", "furs(kljuc)"}) {
            std::string Name = Index;
            for (char& C : Name)
                if (C == '(' || C == ')') C = '_';
            Exec(Db, ("CREATE INDEX i_" + Name + " ON " + Index).c_str());
        }
        Exec(Db, "BEGIN");
        for (int N = 1; N <= HeldBills; ++N) {
            const std::string K = Kljuc(N), S = std::to_string(N);
            Exec(Db, ("INSERT INTO dokumenti (dokument, stevilka, status, leto, znesek, gotovina, poslovalnica, kljuc) "
                      "VALUES ('MP', '" + S + "', 4, '" + Letos + "', 12, 12, 'PE1', '" + K + "')")
                         .c_str());
            for (int I = 1; I <= 3; ++I)
                Exec(Db, ("INSERT INTO pozicije (dokument, stevilka, sifra, kolicina, pc, ddv, leto, poslovalnica, "
                          "kljuc) VALUES ('MP', '" + S + "', '" + Sifra(I) + "', 1, 4, 22, '" + Letos + "', '01PE1', '" +
                          K + "')")
                             .c_str());
            Exec(Db, ("INSERT INTO furs (kljuc, stevilkaracuna, znesekracuna) VALUES ('" + K + "', '" + S + "', 12)")
                         .c_str());
        }
        Exec(Db, "COMMIT");
        const char* Sql = "SELECT max(cast(stevilka AS INTEGER)) AS stevilka, dokument FROM dokumenti "
                          "WHERE dokument = ? AND leto = ? AND status < 6 GROUP BY dokument";
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Number, nullptr), Db);
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO pozicije (dokument, sifra, opis1, kolicina, pc, ddv, rabat, status, "
                                       "leto, kreirano, zakljuceno, kljuc, stevilka, poslovalnica, tip, dodatentekst) "
                                       "VALUES ('MP', ?, ?, 1, ?, ?, 0, 1, ?, ?, ?, ?, ?, '01PE1', 'B', '')",
                                       -1, &Line, nullptr),
                    Db);
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO dokumenti (dokument, stevilka, datum, znesek, gotovina, kartice, "
                                       "status, leto, kreirano, zakljuceno, sifrauporabnika, poslovalnica, kljuc, "
                                       "poslovniprostor, elektronskanaprava) "
                                       "VALUES ('MP', ?, ?, ?, ?, 0, 4, ?, ?, ?, '1', 'PE1', ?, 'PP1', 'BL1')",
                                       -1, &Header, nullptr),
                    Db);
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO furs (kljuc, zoi, datumuraposiljanja, davcna, datumuraracuna, "
                                       "stevilcenje, poslovniprostor, elektronskanaprava, stevilkaracuna, "
                                       "znesekracuna, sosnovaddv, sznesekddv, zosnovaddv, zznesekddv, orgzoi, "
                                       "vsistemu) VALUES (?, '', ?, '12345678', ?, 'B', 'PP1', 'BL1', ?, ?, ?, ?, ?, "
                                       "?, 'ORGZOI', 0)",
                                       -1, &Fiscal, nullptr),
                    Db);
    }
    ~TPeer()
    {
        for (sqlite3_stmt* S : {Number, Line, Header, Fiscal}) sqlite3_finalize(S);
        sqlite3_close(Db);
    }
    int NumberQuery()
    {
        sqlite3_bind_text(Number, 1, "MP", -1, SQLITE_STATIC);
        sqlite3_bind_text(Number, 2, Letos.c_str(), -1, SQLITE_TRANSIENT);
        const int N = sqlite3_step(Number) == SQLITE_ROW ? sqlite3_column_int(Number, 0) : 0;
        sqlite3_reset(Number);
        return N;
    }
    void Close()
    {
        const double Cas = rezezo::LocalNow();
        Exec(Db, "BEGIN IMMEDIATE");
        const int N = NumberQuery() + 1;
        if (N != Next) Fail("SQLite numbered a bill wrongly");
        const std::string S = std::to_string(N), K = Kljuc(N);
        double Znesek = 0;
        for (int I = 1; I <= BillLines; ++I) {
            const std::string A = Sifra(I), O = "Artikel " + std::to_string(I);
            sqlite3_bind_text(Line, 1, A.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Line, 2, O.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Line, 3, Cena(I));
            sqlite3_bind_double(Line, 4, I % 2 ? 22 : 9.5);
            sqlite3_bind_text(Line, 5, Letos.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Line, 6, Cas);
            sqlite3_bind_double(Line, 7, Cas);
            sqlite3_bind_text(Line, 8, K.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Line, 9, S.c_str(), -1, SQLITE_TRANSIENT);
            CheckSqlite(sqlite3_step(Line), Db, SQLITE_DONE);
            sqlite3_reset(Line);
            Znesek += Cena(I);
        }
        sqlite3_bind_text(Header, 1, S.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Header, 2, Cas);
        sqlite3_bind_double(Header, 3, Znesek);
        sqlite3_bind_double(Header, 4, Znesek);
        sqlite3_bind_text(Header, 5, Letos.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Header, 6, Cas);
        sqlite3_bind_double(Header, 7, Cas);
        sqlite3_bind_text(Header, 8, K.c_str(), -1, SQLITE_TRANSIENT);
        CheckSqlite(sqlite3_step(Header), Db, SQLITE_DONE);
        sqlite3_reset(Header);
        sqlite3_bind_text(Fiscal, 1, K.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Fiscal, 2, Cas);
        sqlite3_bind_double(Fiscal, 3, Cas);
        sqlite3_bind_text(Fiscal, 4, S.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Fiscal, 5, Znesek);
        for (int I = 6; I <= 9; ++I) sqlite3_bind_double(Fiscal, I, Znesek / I);
        CheckSqlite(sqlite3_step(Fiscal), Db, SQLITE_DONE);
        sqlite3_reset(Fiscal);
        Exec(Db, "COMMIT");
        // The next empty bill's number, prepared twice.
        for (int I = 0; I < 2; ++I)
            if (NumberQuery() != N) Fail("SQLite's provisional number is wrong");
        ++Next;
    }
};

TPeer& Peer()
{
    static TPeer Made;
    return Made;
}

void BM_SQLite_CloseBill(benchmark::State& State)
{
    TPeer& P = Peer();
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        P.Close();
        const double Time = Ms(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    Report(State, Times);
}
BENCHMARK(BM_SQLite_CloseBill)->Unit(benchmark::kMillisecond)->Iterations(Closings)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "sales_closing_bench.json",
                               {{"CloseBill", "BM_Korvex_CloseBill/fast:0", "BM_SQLite_CloseBill"},
                                {"CloseBillFast", "BM_Korvex_CloseBill/fast:1", "BM_SQLite_CloseBill"}});
    Ours().Main.reset();
    korvex::ui::SetModalHook(nullptr);
    return 0;
}
