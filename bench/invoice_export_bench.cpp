// The invoice export over a busy month: 30,000 fiscal records of March
// 2026 with their bills, 100,000 bill lines over 2,000 articles, 500
// customers and 10 sellers, seeded once into a shop folder. One iteration
// exports the month into a folder of its own, as the document list's "TXT"
// does: both statements, the names of each bill's customer and seller, and
// the two files written whole. Goal: under 5 s (p50_ms).
//
// Beside it SQLite holds the same rows (with the indexes ours has) and
// runs the same statements, its names looked up and remembered the same
// way, and its own writer puts the same lines in the same two files; the
// first run of each side checks that its files hold the month. The ratio
// goes to build/artifacts/invoice_export_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDate>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/backoffice/documents/izvoz_racunov.h"
#include "app/sales/bill/rounding.h"
#include "bench/back_office_bench.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/rezezo_database.h"
#include "platform/os/codepage1250.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo::dataset;
using korvex::bench::Edini;
using korvex::bench::Exec;
using korvex::bench::Fail;
using korvex::bench::MeriKorak;
using korvex::bench::TSqliteTrgovina;
using korvex::backoffice::DatotekaGlavRacunov;
using korvex::backoffice::DatotekaPostavkRacunov;
// A using-declaration cannot bring a class's static member into a namespace, so a pointer stands
// in for it. Being a namespace-scope constant, it can be called from the captureless row binders
// below.
constexpr auto Tekst = &TSqliteTrgovina::Tekst;

// Tied to kVrstic through the literals in RacunVrstice: 10,000 bills of four lines and 20,000 of
// three make 100,000. Change one of the three and the lines no longer spread over exactly these
// bills.
constexpr int kRacunov = 30'000;
// Three lines a bill, four for the first 10,000: 100,000 lines.
constexpr int kVrstic = 100'000;
// Must share no factor with the 7 in Artikel, or some articles would never be sold.
constexpr int kArtiklov = 2'000;
constexpr int kStrank = 500;
constexpr int kProdajalcev = 10;
// With 30,000 bills this puts them 89,280 ms apart, so bill 30,000 falls on 31 March at
// 23:58:30.720, still inside the exported range. It goes with the March 2026 dates written out
// below.
constexpr int kDniMeseca = 31;
// Both sides run this same fixed number of iterations.
constexpr int kPonovitev = 5;

// Bill R's time: the month's records spread evenly from 1 March 00:00 to
// 31 March, at whole milliseconds.
std::int64_t MsOd1Marca(int R) { return std::int64_t(R - 1) * kDniMeseca * 86'400'000LL / kRacunov; }

// Line L (1 .. kVrstic) belongs to bill RacunVrstice(L).
int RacunVrstice(int L) { return L <= 40'000 ? (L - 1) / 4 + 1 : 10'000 + (L - 40'001) / 3 + 1; }

// Joins a fiscal record, its bill and its lines, so all the tables must build it here. Bill 17
// gives "MP172026"; the year has a fixed width, so two bills never share a key.
std::string Kljuc(int R) { return "MP" + std::to_string(R) + "2026"; }
// Every 4th bill names a customer, every 100th cancels the one before it.
bool ImaKupca(int R) { return R % 4 == 0; }
// The first such bill is 100, so R - 1 is a real bill. Every multiple of 100 is also one of 4, so
// a cancelling bill has a customer too.
bool JeStorno(int R) { return R % 100 == 0; }
// Only multiples of 4 ask for a customer, so R % 500 takes 125 values and the bills name S1, S5
// and so on to S497. That is how many customer names one export has to look up.
std::string Kupec(int R) { return "S" + std::to_string(R % kStrank + 1); }
// Ten eight-digit numbers, 10000000 to 10000009. The seeded sellers carry the same ten, so each
// bill's seller is found.
std::string Prodajalec(int R) { return std::to_string(10'000'000 + R % kProdajalcev); }
// From 1.00 (R = 5000) to 50.99 (R = 4999). It is not the sum of the bill's lines; the two are
// seeded independently.
double Znesek(int R) { return 1 + (R % 5000) / 100.0; }
int Artikel(int L) { return (L * 7) % kArtiklov + 1; }
// Cycles through the three rates that have a column of their own in the lines file and a zero rate
// that has none.
double Stopnja(int L) { return L % 4 == 0 ? 22 : L % 4 == 1 ? 9.5 : L % 4 == 2 ? 8 : 0; }
double Kolicina(int L) { return 1 + L % 3 + (L % 7 == 0 ? 0.5 : 0); }
// From 0.50 to 20.45 in steps of 0.05.
double Cena(int L) { return 0.5 + (L % 400) / 20.0; }
// In per cent: every 10th line is sold at 0.9 of its price.
double Rabat(int L) { return L % 10 == 0 ? 10 : 0; }

// The SQLite side's times as text. The year comes first and the width is fixed, so comparing
// strings compares times, which the range conditions in its statements rely on.
std::string CasBesedilo(std::int64_t Ms) { return korvex::bench::CasBesedilo(QDate(2026, 3, 1), Ms); }

// Binary mode keeps each "\r\n" as written. A file that cannot be opened reads as an empty string,
// so the line count below then fails.
std::string Bajti(const std::filesystem::path& Pot)
{
    std::ifstream Datoteka(Pot, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(Datoteka), {});
}

// The lines of both files, counted once per side: a header and a line per
// bill, a header and a line per bill line.
void PreveriDatoteki(const std::filesystem::path& Mapa)
{
    // Counts line ends, not lines, so a last line cut off before its "\r\n" is not counted.
    auto Vrstic = [](const std::string& B) {
        std::size_t N = 0;
        for (std::size_t I = B.find("\r\n"); I != std::string::npos; I = B.find("\r\n", I + 2)) ++N;
        return N;
    };
    // The extra one is the header: 30,001 line ends here and 100,001 in the lines file.
    if (Vrstic(Bajti(Mapa / DatotekaGlavRacunov)) != kRacunov + 1) Fail("the bills file does not hold the month");
    if (Vrstic(Bajti(Mapa / DatotekaPostavkRacunov)) != kVrstic + 1) Fail("the lines file does not hold the month");
}

// Our side: a seeded shop folder, the database open on a copy of it, and the exporter. Members are
// destroyed in reverse order, so the exporter goes before the database it was built on, and the
// database before the folders.
struct TNasa {
    korvex::bench::TShopTemplate Shop;
    std::filesystem::path Podatki;
    korvex::testing::TempDir Izvoz;
    std::unique_ptr<TREZEZODatabase> Baza;
    std::unique_ptr<korvex::backoffice::TIzvozRacunov> Izvozi;

    // Seeds the tables first, then copies the folder and opens the copy, so nothing below the last
    // Fill may add rows to Shop. Each checked Fill must report the full count; a short table would
    // make the export look faster than it is.
    TNasa()
    {
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema();
        const rezezo::TDateTime Zacetek = *rezezo::TryEncodeDate(2026, 3, 1);
        // A date-time counts in days, so milliseconds are divided by those of one day: 43,200,000
        // ms adds 0.5, which is noon.
        auto Cas = [Zacetek](std::int64_t Ms) { return Zacetek + double(Ms) / 86'400'000; };
        if (Shop.Fill("FURS.dat", kRacunov, [&Cas](TREZEZOTable& T, int R) {
                korvex::bench::ZapisFursa(T, R, Cas(MsOd1Marca(R)));
                T.FieldByName("Stevilcenje")->SetAsString("C");
                // Left unset on the other three quarters of the bills; the SQLite side binds NULL
                // there.
                if (ImaKupca(R)) T.FieldByName("IDKupca")->SetAsString(Kupec(R));
                T.FieldByName("ZnesekRacuna")->SetAsFloat(Znesek(R));
                T.FieldByName("ZnesekZaPlacilo")->SetAsFloat(Znesek(R));
                // Splits an amount that includes 22 % tax into base and tax, which add up to it
                // again. Bill 1,120 is 12.20: 10.00 and 2.20.
                T.FieldByName("ZOsnovaDDV")->SetAsFloat(Znesek(R) / 1.22);
                T.FieldByName("ZZnesekDDV")->SetAsFloat(Znesek(R) * 22 / 122);
                T.FieldByName("Prodajalec")->SetAsString(Prodajalec(R));
                T.FieldByName("EOR")->SetAsString("eor-" + std::to_string(R));
                if (JeStorno(R)) {
                    T.FieldByName("PoslovniProstorStorna")->SetAsString("PP1");
                    T.FieldByName("ElektronskaNapravaStorna")->SetAsString("BL1");
                    T.FieldByName("StevilkaRacunaStorna")->SetAsString(std::to_string(R - 1));
                    // Has to be the time given to record R - 1 itself, as the four fields together
                    // identify the cancelled bill.
                    T.FieldByName("DatumUraRacunaStorna")->SetAsDateTime(Cas(MsOd1Marca(R - 1)));
                }
            }) != kRacunov)
            Fail("the fiscal records were not seeded");
        if (Shop.Fill("Dokumenti.dat", kRacunov, [&Cas](TREZEZOTable& T, int R) {
                T.FieldByName("Dokument")->SetAsString("MP");
                T.FieldByName("Stevilka")->SetAsString(std::to_string(R));
                T.FieldByName("Leto")->SetAsString("2026");
                // Integer division drops the time of day: bill 30,000's 2,678,310,720 ms become 30
                // whole days, so 31 March at midnight.
                T.FieldByName("Datum")->SetAsDateTime(Cas(MsOd1Marca(R) / 86'400'000 * 86'400'000));
                T.FieldByName("Znesek")->SetAsFloat(Znesek(R));
                T.FieldByName("Kljuc")->SetAsString(Kljuc(R));
            }) != kRacunov)
            Fail("the bills were not seeded");
        if (Shop.Fill("Pozicije.dat", kVrstic, [](TREZEZOTable& T, int L) {
                T.FieldByName("Dokument")->SetAsString("MP");
                T.FieldByName("Stevilka")->SetAsString(std::to_string(RacunVrstice(L)));
                T.FieldByName("Sifra")->SetAsString(std::to_string(Artikel(L)));
                T.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(Artikel(L)));
                T.FieldByName("Kolicina")->SetAsFloat(Kolicina(L));
                T.FieldByName("Pc")->SetAsFloat(Cena(L));
                T.FieldByName("Rabat")->SetAsFloat(Rabat(L));
                T.FieldByName("DDV")->SetAsFloat(Stopnja(L));
                T.FieldByName("Kljuc")->SetAsString(Kljuc(RacunVrstice(L)));
            }) != kVrstic)
            Fail("the bill lines were not seeded");
        if (Shop.Fill("Artikli.dat", kArtiklov, [](TREZEZOTable& T, int A) {
                T.FieldByName("Sifra")->SetAsString(std::to_string(A));
                T.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(A));
                // The unit is taken from the article when the lines are exported; the same rule is
                // repeated in the SQLite rows and must stay equal.
                T.FieldByName("Enota")->SetAsString(A % 3 == 0 ? "kg" : "kos");
            }) != kArtiklov)
            Fail("the articles were not seeded");
        if (Shop.Fill("Stranke.dat", kStrank, [](TREZEZOTable& T, int S) {
                T.FieldByName("Stranka")->SetAsString("S" + std::to_string(S));
                T.FieldByName("Naziv1")->SetAsString("Stranka številka " + std::to_string(S));
            }) != kStrank)
            Fail("the customers were not seeded");
        // The template's own operator stays; the sellers come after it.
        Shop.Fill("Uporabniki.dat", kProdajalcev, [](TREZEZOTable& T, int U) {
            T.FieldByName("Naziv1")->SetAsString("Prodajalec " + std::to_string(U));
            // The remainder gives any ten consecutive U the ten different numbers that Prodajalec
            // hands out, wherever the count starts.
            T.FieldByName("Davcna")->SetAsString(std::to_string(10'000'000 + U % kProdajalcev));
        });
        // Taken only now, so that the copy holds all the rows seeded above.
        Podatki = Shop.FreshCopy();
        Baza = std::make_unique<TREZEZODatabase>(nullptr);
        Baza->SetDatabaseName("BAZA");
        Baza->SetDirectory(Podatki.string());
        Baza->Open();
        Izvozi = std::make_unique<korvex::backoffice::TIzvozRacunov>(*Baza);
    }
    // One whole export. The first call gets the period and the second only the folder, so they
    // must run in this order. Each run uses the same folder, so the benchmark can check the files
    // after its first run.
    void Mesec()
    {
        Izvozi->NapolniTabeloNova(QDate(2026, 3, 1), QDate(2026, 3, 31));
        Izvozi->PripraviDatotekoNova((Izvoz.path() / korvex::backoffice::MapaIzvozaRacunov).string());
    }
};

// The first Mesec runs outside the measured step, so the seeding, the first export and the reading
// back of both files stay out of the timings.
void BM_Rezezo_Month(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    O.Mesec();
    PreveriDatoteki(O.Izvoz.path() / korvex::backoffice::MapaIzvozaRacunov);
    MeriKorak(State, [&O] { O.Mesec(); });
}
// With manual time the library reports what the measuring code hands it, not the duration of its
// own loop.
BENCHMARK(BM_Rezezo_Month)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

// The same rows in SQLite, the same statements, and a writer of the same
// lines: the forms of the export's own number, date and time texts.
struct TNjihova {
    // The declaration order matters: Baza is opened inside Mapa, and Db is read from Baza. On
    // destruction Baza goes before the folder that holds its file.
    korvex::testing::TempDir Mapa;
    korvex::testing::TempDir Izvoz;
    TSqliteTrgovina Baza{Mapa.path() / "trgovina.db"};
    // Borrowed from Baza; nothing here closes it.
    sqlite3* const Db = Baza.Db;

    TNjihova()
    {
        // One transaction around the schema and all the rows; otherwise each insert would be
        // committed by itself.
        Exec(Db, "BEGIN");
        korvex::bench::UstvariFurs(Db);
        Exec(Db, "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, leto TEXT, "
                 "datum TEXT, znesek REAL, kljuc TEXT)");
        Exec(Db, "CREATE INDEX d_kljuc ON dokumenti(kljuc)");
        Exec(Db, "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, sifra TEXT, "
                 "opis1 TEXT, kolicina REAL, pc REAL, rabat REAL, ddv REAL, kljuc TEXT)");
        Exec(Db, "CREATE INDEX p_sifra ON pozicije(sifra)");
        // Lets the lines be reached from their bill's key when the second statement joins the two
        // tables.
        Exec(Db, "CREATE INDEX p_kljuc ON pozicije(kljuc)");
        Exec(Db, "CREATE TABLE artikli (zapst INTEGER PRIMARY KEY, sifra TEXT, opis1 TEXT, enota TEXT)");
        Exec(Db, "CREATE INDEX a_sifra ON artikli(sifra)");
        Exec(Db, "CREATE TABLE stranke (zapst INTEGER PRIMARY KEY, stranka TEXT, naziv1 TEXT)");
        // Serves the customer name lookup, which searches by this column.
        Exec(Db, "CREATE INDEX s_stranka ON stranke(stranka)");
        // Mesec reads this table with "select *" and takes the name from column 1, so naziv1 must
        // stay second.
        Exec(Db, "CREATE TABLE uporabniki (zapst INTEGER PRIMARY KEY, naziv1 TEXT, davcna TEXT)");
        // Columns that are the same on every record are literals in the statement; the fourteen
        // question marks are the rest, numbered from left to right. Adding or moving one shifts
        // the numbers used in the binder.
        Baza.Vstavi("INSERT INTO furs (kljuc, zoi, eor, davcna, datumuraracuna, stevilcenje, poslovniprostor, "
                    "elektronskanaprava, stevilkaracuna, idkupca, znesekracuna, znesekpovracil, znesekzaplacilo, "
                    "sstopnjaddv, sosnovaddv, sznesekddv, zstopnjaddv, zosnovaddv, zznesekddv, pstopnjaddv, "
                    "posnovaddv, pznesekddv, oproscenedobave, dobave76clen, neobdavcljivedobave, posebnaureditev, "
                    "prodajalec, neslovenec, naknadnoposiljanje, drugidavki, vsistemu, poslovniprostorstorna, "
                    "elektronskanapravastorna, stevilkaracunastorna, datumuraracunastorna) VALUES (?, "
                    "'a7e5f55e1dbb48b799268e1a6d8618a3', ?, '12345678', ?, 'C', 'PP1', 'BL1', ?, ?, ?, 0, ?, 0, "
                    "0, 0, 0, ?, ?, 0, 0, 0, 0, 0, 0, 0, ?, 0, 0, 0, 0, ?, ?, ?, ?)",
                    kRacunov, [](sqlite3_stmt* S, int R) {
                        Tekst(S, 1, Kljuc(R));
                        Tekst(S, 2, "eor-" + std::to_string(R));
                        Tekst(S, 3, CasBesedilo(MsOd1Marca(R)));
                        Tekst(S, 4, std::to_string(R));
                        if (ImaKupca(R))
                            Tekst(S, 5, Kupec(R));
                        else
                            sqlite3_bind_null(S, 5);
                        sqlite3_bind_double(S, 6, Znesek(R));
                        sqlite3_bind_double(S, 7, Znesek(R));
                        sqlite3_bind_double(S, 8, Znesek(R) / 1.22);
                        sqlite3_bind_double(S, 9, Znesek(R) * 22 / 122);
                        Tekst(S, 10, Prodajalec(R));
                        // SQLite keeps bound values when a statement is reset. Without this, the
                        // cancellation of record 100 could stay bound for record 101.
                        for (int I = 11; I <= 14; ++I) sqlite3_bind_null(S, I);
                        if (JeStorno(R)) {
                            Tekst(S, 11, "PP1");
                            Tekst(S, 12, "BL1");
                            Tekst(S, 13, std::to_string(R - 1));
                            Tekst(S, 14, CasBesedilo(MsOd1Marca(R - 1)));
                        }
                    });
        Baza.Vstavi("INSERT INTO dokumenti (dokument, stevilka, leto, datum, znesek, kljuc) "
                    "VALUES ('MP', ?, '2026', ?, ?, ?)",
                    kRacunov, [](sqlite3_stmt* S, int R) {
                        Tekst(S, 1, std::to_string(R));
                        // Keeps "yyyy-mm-dd", the counterpart of the midnight date on our side.
                        Tekst(S, 2, CasBesedilo(MsOd1Marca(R)).substr(0, 10));
                        sqlite3_bind_double(S, 3, Znesek(R));
                        Tekst(S, 4, Kljuc(R));
                    });
        Baza.Vstavi("INSERT INTO pozicije (dokument, stevilka, sifra, opis1, kolicina, pc, rabat, ddv, kljuc) "
                    "VALUES ('MP', ?, ?, ?, ?, ?, ?, ?, ?)",
                    kVrstic, [](sqlite3_stmt* S, int L) {
                        Tekst(S, 1, std::to_string(RacunVrstice(L)));
                        Tekst(S, 2, std::to_string(Artikel(L)));
                        Tekst(S, 3, "Artikel " + std::to_string(Artikel(L)));
                        sqlite3_bind_double(S, 4, Kolicina(L));
                        sqlite3_bind_double(S, 5, Cena(L));
                        sqlite3_bind_double(S, 6, Rabat(L));
                        sqlite3_bind_double(S, 7, Stopnja(L));
                        Tekst(S, 8, Kljuc(RacunVrstice(L)));
                    });
        Baza.Vstavi("INSERT INTO artikli (sifra, opis1, enota) VALUES (?, ?, ?)", kArtiklov,
                    [](sqlite3_stmt* S, int A) {
                        Tekst(S, 1, std::to_string(A));
                        Tekst(S, 2, "Artikel " + std::to_string(A));
                        Tekst(S, 3, A % 3 == 0 ? "kg" : "kos");
                    });
        Baza.Vstavi("INSERT INTO stranke (stranka, naziv1) VALUES (?, ?)", kStrank, [](sqlite3_stmt* S, int I) {
            Tekst(S, 1, "S" + std::to_string(I));
            Tekst(S, 2, "Stranka številka " + std::to_string(I));
        });
        Baza.Vstavi("INSERT INTO uporabniki (naziv1, davcna) VALUES (?, ?)", kProdajalcev,
                    [](sqlite3_stmt* S, int U) {
                        Tekst(S, 1, "Prodajalec " + std::to_string(U));
                        Tekst(S, 2, std::to_string(10'000'000 + U % kProdajalcev));
                    });
        Exec(Db, "COMMIT");
    }

    // Copies the text at once, because SQLite's pointer is good only until the statement is
    // stepped, reset or finalized. NULL becomes an empty string; other text goes from SQLite's
    // UTF-8 to the files' code page 1250.
    static std::string Stolpec(sqlite3_stmt* S, int I)
    {
        const auto* T = reinterpret_cast<const char*>(sqlite3_column_text(S, I));
        return T == nullptr ? std::string() : *korvex::os::Utf8ToCp1250(T);
    }
    // A name by key, looked up once per export.
    static const std::string& Ime(sqlite3_stmt* S, std::map<std::string, std::string>& Znana, const std::string& Kljuc,
                                  int Stolpca, std::size_t Najvec)
    {
        // The entry is made before the lookup, so a key without a row is remembered as an empty
        // name and not searched for again.
        auto [Ime, Novo] = Znana.try_emplace(Kljuc);
        if (Novo) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset comes first.
            sqlite3_reset(S);
            Tekst(S, 1, Kljuc);
            // The cut comes after the conversion to a single-byte code page, so Najvec counts
            // characters and cannot split one.
            if (sqlite3_step(S) == SQLITE_ROW) Ime->second = Stolpec(S, Stolpca).substr(0, Najvec);
        }
        // A map's entries stay in place when others are added, so the reference outlives later
        // lookups, as long as the map itself.
        return Ime->second;
    }
    // "yyyymmdd" and "hh:mm:ss" of a stored "yyyy-mm-dd hh:mm:ss.zzz"; a
    // missing one is the zero date-time's.
    static std::string Datum(const std::string& Cas)
    {
        // Picks year, month and day from between the dashes: "2026-03-17 08:05:09.250" gives
        // "20260317".
        return Cas.empty() ? "18991230" : Cas.substr(0, 4) + Cas.substr(5, 2) + Cas.substr(8, 2);
    }
    // Eight characters from position 11, which leaves out the milliseconds: "08:05:09" from the
    // same text.
    static std::string Ura(const std::string& Cas) { return Cas.empty() ? "00:00:00" : Cas.substr(11, 8); }
    // Writes a temporary file beside the target and renames it over, so the target's name never
    // holds half a file. The order of the chain matters: the buffer is flushed before fsync, fsync
    // needs the file still open, and the rename waits until the close has succeeded.
    static void Zapisi(const std::filesystem::path& Pot, const std::string& Bajti)
    {
        const std::filesystem::path Zacasna = Pot.string() + ".tmp";
        std::FILE* F = std::fopen(Zacasna.c_str(), "wb");
        if (F == nullptr || std::fwrite(Bajti.data(), 1, Bajti.size(), F) != Bajti.size() || std::fflush(F) != 0 ||
            ::fsync(fileno(F)) != 0 || std::fclose(F) != 0 || std::rename(Zacasna.c_str(), Pot.c_str()) != 0)
            Fail("SQLite's writer failed");
    }

    // Runs the two statements one after the other, builds each file in memory as one string and
    // writes it whole. The order of the Dodaj calls is the order of the file's columns, so it must
    // agree with the header texts taken from the export.
    void Mesec()
    {
        using korvex::backoffice::ZnesekIzvoza;
        const std::filesystem::path Cilj = Izvoz.path() / korvex::backoffice::MapaIzvozaRacunov;
        std::filesystem::create_directories(Cilj);
        // Local to one run, so each iteration pays for its name lookups again.
        std::map<std::string, std::string> Stranke, Prodajalci;
        sqlite3_stmt* Stranka = Baza.Pripravi("select naziv1 from stranke where stranka = ?");
        sqlite3_stmt* Uporabnik = Baza.Pripravi("select * from uporabniki where davcna = ?");

        sqlite3_stmt* R = Baza.Pripravi("select * from furs\r\nwhere datumuraracuna >= ? and datumuraracuna <= ?\r\n"
                                   "order by stevilkaracuna");
        // A bare date is a prefix of that day's first time and sorts before it, so the bill at
        // midnight on 1 March is included. The upper bound reaches the last millisecond of 31
        // March.
        Tekst(R, 1, "2026-03-01");
        Tekst(R, 2, "2026-03-31 23:59:59.999");
        // The columns by name, found once.
        std::map<std::string, int> Stolpci;
        for (int I = 0; I < sqlite3_column_count(R); ++I) Stolpci[sqlite3_column_name(R, I)] = I;
        auto Polje = [&Stolpci](const char* Ime) {
            const auto Najden = Stolpci.find(Ime);
            // A misspelt or missing column stops the run here and does not export a wrong field.
            if (Najden == Stolpci.end()) Fail("no such column");
            return Najden->second;
        };
        const int Davcna = Polje("davcna"), Cas = Polje("datumuraracuna"), IDKupca = Polje("idkupca"),
                  Prodajalec = Polje("prodajalec"), Storno = Polje("datumuraracunastorna"),
                  Placilo = Polje("znesekracuna"), Povracila = Polje("znesekpovracil"),
                  ZaPlacilo = Polje("znesekzaplacilo"), Naknadno = Polje("naknadnoposiljanje"),
                  ZOI = Polje("zoi"), EOR = Polje("eor"), VKRStevilka = Polje("vkrstevilka"), VKRSet = Polje("vkrset"),
                  Naprava = Polje("elektronskanaprava");
        // Column positions in the order the file wants them, which need not be the table's: the
        // zosnovaddv pair, for one, goes ahead of the sosnovaddv pair.
        std::vector<int> Besedila, Zneski, Storna;
        for (const char* T : {"stevilcenje", "poslovniprostor", "elektronskanaprava", "stevilkaracuna"})
            Besedila.push_back(Polje(T));
        for (const char* Z : {"zosnovaddv", "zznesekddv", "sosnovaddv", "sznesekddv", "posnovaddv", "pznesekddv",
                              "drugidavki", "oproscenedobave", "dobave76clen", "neobdavcljivedobave",
                              "posebnaureditev"})
            Zneski.push_back(Polje(Z));
        for (const char* T : {"poslovniprostorstorna", "elektronskanapravastorna", "stevilkaracunastorna"})
            Storna.push_back(Polje(T));
        std::string Glave = *korvex::os::Utf8ToCp1250(korvex::backoffice::GlavaIzvozaRacunov) + "\r\n";
        while (sqlite3_step(R) == SQLITE_ROW) {
            std::string V;
            // Every field ends with a semicolon, the last one too, so the ones added at the end of
            // the line stand for further empty fields.
            auto Dodaj = [&V](const std::string& T) { V += T + ";"; };
            const std::string Dav = Stolpec(R, Davcna), Ob = Stolpec(R, Cas), Kupec = Stolpec(R, IDKupca);
            const std::string Placano = ZnesekIzvoza(sqlite3_column_double(R, Placilo));
            Dodaj(Dav);
            Dodaj(Datum(Ob));
            Dodaj(Ura(Ob));
            for (int I : Besedila) Dodaj(Stolpec(R, I));
            // A bill without a customer skips the lookup and gets an empty name, cut at 50
            // characters otherwise.
            Dodaj(Kupec.empty() ? std::string() : Ime(Stranka, Stranke, Kupec, 0, 50));
            Dodaj(Kupec);
            Dodaj(Placano);
            Dodaj(ZnesekIzvoza(sqlite3_column_double(R, Povracila)));
            Dodaj(ZnesekIzvoza(sqlite3_column_double(R, ZaPlacilo)));
            // The bill's amount again, three more times; it was formatted once above.
            for (int I = 0; I < 3; ++I) Dodaj(Placano);
            Dodaj(Dav);
            for (int I : Zneski) Dodaj(ZnesekIzvoza(sqlite3_column_double(R, I)));
            const std::string Prod = Stolpec(R, Prodajalec);
            // Column 1, as this statement selects the whole row, where the customer's selects the
            // name alone. The seller's name is not shortened.
            Dodaj(Ime(Uporabnik, Prodajalci, Prod, 1, std::string::npos));
            Dodaj(Prod);
            Dodaj(Stolpec(R, ZOI));
            Dodaj(Stolpec(R, EOR));
            Dodaj(sqlite3_column_int(R, Naknadno) ? "1" : "0");
            for (int I : Storna) Dodaj(Stolpec(R, I));
            // Empty unless the bill cancels another, and then the next two fields read "18991230"
            // and "00:00:00".
            const std::string ObStorna = Stolpec(R, Storno);
            Dodaj(Datum(ObStorna));
            Dodaj(Ura(ObStorna));
            Dodaj(Stolpec(R, VKRStevilka));
            Dodaj(Stolpec(R, VKRSet));
            Dodaj(Stolpec(R, Naprava));
            Dodaj(Datum(Ob));
            Glave += V + ";;;;\r\n";
        }
        sqlite3_finalize(R);
        // The name statements are used for every bill inside the loop, so they are finalized only
        // after it.
        sqlite3_finalize(Stranka);
        sqlite3_finalize(Uporabnik);
        Zapisi(Cilj / DatotekaGlavRacunov, Glave);

        // The loop reads these columns by position, 0 to 11. A line whose bill has no fiscal
        // record drops out despite the left join, as its NULL time fails the range; a line whose
        // article is missing would stay, with an empty unit.
        sqlite3_stmt* P = Baza.Pripravi(
            "select f.davcna, f.datumuraracuna, f.poslovniprostor, f.elektronskanaprava, f.stevilkaracuna, p.sifra, "
            "p.opis1, p.kolicina, a.enota, p.pc, p.ddv, p.rabat\r\nfrom pozicije p\r\n"
            "left join furs f on p.kljuc = f.kljuc\r\nleft join artikli a on p.sifra = a.sifra\r\n"
            "where datumuraracuna >= ? and datumuraracuna <= ?\r\norder by stevilkaracuna");
        Tekst(P, 1, "2026-03-01");
        Tekst(P, 2, "2026-03-31 23:59:59.999");
        std::string Postavke = *korvex::os::Utf8ToCp1250(korvex::backoffice::GlavaIzvozaPostavk) + "\r\n";
        const std::string Nic = ZnesekIzvoza(0);
        // Rounds to two decimals first and only then makes the text.
        auto R2 = [](double X) { return ZnesekIzvoza(korvex::sales::ZaokroziDecimalkeStevila(2, X)); };
        while (sqlite3_step(P) == SQLITE_ROW) {
            std::string V;
            auto Dodaj = [&V](const std::string& T) { V += T + ";"; };
            const std::string Dav = Stolpec(P, 0), Ob = Stolpec(P, 1);
            const double Faktor = 1 - sqlite3_column_double(P, 11) / 100;
            const double Pc = sqlite3_column_double(P, 9), Kol = sqlite3_column_double(P, 7);
            const double Bruto = Kol * Pc * Faktor, Ddv = sqlite3_column_double(P, 10);
            Dodaj(Dav);
            Dodaj(Datum(Ob));
            Dodaj(Ura(Ob));
            for (int I : {2, 3, 4}) Dodaj(Stolpec(P, I));
            Dodaj(Dav);
            Dodaj(Stolpec(P, 5));
            Dodaj(Stolpec(P, 6));
            Dodaj(korvex::backoffice::KolicinaIzvoza(Kol));
            Dodaj(Stolpec(P, 8));
            Dodaj(R2(Pc * Faktor));
            Dodaj(R2(Bruto));
            for (const double Razred : {9.5, 22.0, 8.0}) Dodaj(Ddv == Razred ? R2(Bruto * Ddv / (100 + Ddv)) : Nic);
            for (int I = 0; I < 5; ++I) Dodaj(Nic);
            Postavke += V + ";;\r\n";
        }
        sqlite3_finalize(P);
        Zapisi(Cilj / DatotekaPostavkRacunov, Postavke);
    }
};

// Follows the same steps as our side, an unmeasured and checked export first, so both are measured
// from the same starting point.
void BM_SQLite_Month(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    O.Mesec();
    PreveriDatoteki(O.Izvoz.path() / korvex::backoffice::MapaIzvozaRacunov);
    MeriKorak(State, [&O] { O.Mesec(); });
}
BENCHMARK(BM_SQLite_Month)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    // "Month" is the part that both benchmarks' names end in; renaming one of them means changing
    // it here and in the other.
    korvex::bench::RunBesidePeer(argc, argv, "invoice_export_bench.json", {"Month"});
    return 0;
}
