/*
 * Stores one set of generated shop data twice, so the engine's tables and a SQLite database can be
 * measured on matching rows. On the table side each Fill call gets a callback that turns a row
 * number into field values; on the SQLite side each row is bound to an INSERT. Both sides walk the
 * data in the same order and build a bill's key with the same Kljuc call, which is what ties lines
 * to bills. The template's tables must exist before they are filled, whereas the SQLite function
 * creates its own.
 */
#include "bench/shop_days.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "bench/sqlite_peer.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"

namespace korvex::bench {

namespace {

using korvex::testing::TDanZakljucka;
using rezezo::dataset::TREZEZOTable;

// D must be a real calendar date, because the encoded result is dereferenced without a test; 30
// February has no value to return.
rezezo::TDateTime Datum(korvex::testing::TDatumDneva D) { return *rezezo::TryEncodeDate(D.Leto, D.Mesec, D.Dan); }

// The value's type picks the overload, so a callback can list texts and amounts alike. A bool
// passed here would convert to double, which is why dates and booleans call their setters
// directly.
void Postavi(TREZEZOTable& T, const char* Polje, const std::string& V) { T.FieldByName(Polje)->SetAsString(V); }
void Postavi(TREZEZOTable& T, const char* Polje, double V) { T.FieldByName(Polje)->SetAsFloat(V); }

// Ima is the record count of the whole table after the fill, so only a shortfall is an error. With
// 500 rows wanted, 498 held prints the message and aborts, while 500 or 510 passes.
void Zasejano(const char* Datoteka, int Vrstic, int Ima)
{
    if (Ima >= Vrstic) return;
    std::fprintf(stderr, "shop_days: %s holds %d rows, not %d\n", Datoteka, Ima, Vrstic);
    std::abort();
}

}  // namespace

std::string BesediloDatuma(korvex::testing::TDatumDneva D)
{
    char T[16];
    // The zero padding makes text order equal to date order, so the peer can compare and index
    // dates as plain strings: 7 March 2024 becomes 2024-03-07, which sorts before 2024-11-01. The
    // ten characters and their terminator fit the buffer; snprintf would cut anything longer.
    std::snprintf(T, sizeof T, "%04d-%02d-%02d", D.Leto, D.Mesec, D.Dan);
    return T;
}

void ZasejiDni(TShopTemplate& Shop, const TDanZakljucka& D)
{
    // Lines are nested inside their bills, but Fill asks for rows by one running number. This
    // pairs each line with the bill that supplies its document, number, year and key. The pointers
    // refer into D, which must stay unchanged until the fill is done.
    struct TVrstica {
        const korvex::testing::TRacunDneva* Racun;
        const korvex::testing::TVrsticaDneva* Vrstica;
    };
    std::vector<TVrstica> Vrstice;
    // Bills with 2 and 3 lines give five entries, and row 3 is then the first line of the second
    // bill.
    for (const auto& R : D.Racuni)
        for (const auto& V : R.Vrstice) Vrstice.push_back({&R, &V});
    const int Racunov = int(D.Racuni.size());
    // Fill is an argument of the check, so all rows are appended and committed before the count is
    // compared.
    Zasejano("Dokumenti.dat", Racunov, Shop.Fill("Dokumenti.dat", Racunov, [&D](TREZEZOTable& T, int I) {
        // Fill numbers rows from 1 and the vector from 0, so row 1 reads Racuni[0]. The other
        // callbacks shift the index the same way.
        const auto& R = D.Racuni[std::size_t(I - 1)];
        Postavi(T, "Dokument", R.Dokument);
        Postavi(T, "Stevilka", R.Stevilka);
        Postavi(T, "Leto", R.Leto);
        T.FieldByName("Datum")->SetAsDateTime(Datum(R.Datum));
        // The bill's key also depends on the till number and unit code of D. The line rows below
        // must pass the same two values, or they would no longer match their bill.
        Postavi(T, "Kljuc", R.Kljuc(D.StevilkaKase, D.KodaEnote));
        Postavi(T, "Znesek", R.Znesek());
        Postavi(T, "Gotovina", R.Gotovina);
        Postavi(T, "Kartica1", R.Kartica1);
        Postavi(T, "Kartica2", R.Kartica2);
        // This total is stored beside its two parts and must be derived from them: cards of 12.50
        // and 7.50 give 20.00. The SQLite table keeps only the parts.
        Postavi(T, "Kartice", R.Kartica1 + R.Kartica2);
        Postavi(T, "Negotovina", R.Negotovina);
        Postavi(T, "Obroki", R.Obroki);
        Postavi(T, "Boni", R.Boni);
        Postavi(T, "Ostalo", R.Ostalo);
        // Optional texts are written only when present, so an empty one leaves the field as Append
        // made it. The list holds pointers to avoid copying the strings, and its first element is
        // spelled out in full because the element type is deduced from it.
        for (const auto& [Polje, V] : {std::pair<const char*, const std::string*>{"VrstaKartice1", &R.VrstaKartice1},
                                       {"VrstaKartice2", &R.VrstaKartice2}, {"Stranka", &R.Stranka},
                                       {"SifraUporabnika", &R.SifraUporabnika}, {"VrstaKupona", &R.VrstaKupona},
                                       {"StevilkaKupona", &R.StevilkaKupona}})
            if (!V->empty()) Postavi(T, Polje, *V);
    }));
    const int Pozicij = int(Vrstice.size());
    Zasejano("Pozicije.dat", Pozicij, Shop.Fill("Pozicije.dat", Pozicij, [&](TREZEZOTable& T, int I) {
        // R and V are pointers here, to the bill and to its line, hence the arrows below.
        const auto& [R, V] = Vrstice[std::size_t(I - 1)];
        Postavi(T, "Dokument", R->Dokument);
        Postavi(T, "Stevilka", R->Stevilka);
        Postavi(T, "Leto", R->Leto);
        Postavi(T, "Kljuc", R->Kljuc(D.StevilkaKase, D.KodaEnote));
        Postavi(T, "Sifra", V->Sifra);
        Postavi(T, "Opis1", V->Opis);
        Postavi(T, "Kolicina", V->Kolicina);
        Postavi(T, "Pc", V->Pc);
        Postavi(T, "Povracilo", V->Povracilo);
        Postavi(T, "Rabat", V->Rabat);
        Postavi(T, "SuperRabat", V->SuperRabat);
        Postavi(T, "DDV", V->DDV);
    }));
    Zasejano("Artikli.dat", int(D.Artikli.size()), Shop.Fill("Artikli.dat", int(D.Artikli.size()), [&D](TREZEZOTable& T, int I) {
        const auto& A = D.Artikli[std::size_t(I - 1)];
        Postavi(T, "Sifra", A.Sifra);
        Postavi(T, "Opis1", A.Opis);
        Postavi(T, "Skupina", A.Skupina);
        // An article without a subgroup leaves the field untouched, in line with the NULL that the
        // SQLite side binds for an empty text.
        if (!A.Podskupina.empty()) Postavi(T, "PodSkupina", A.Podskupina);
        Postavi(T, "Pc", A.Pc);
        Postavi(T, "DDV", A.DDV);
    }));
    Shop.Fill("BlagovneSkupine.dat", int(D.Skupine.size()), [&D](TREZEZOTable& T, int I) {
        Postavi(T, "Sifra", D.Skupine[std::size_t(I - 1)].Sifra);
        Postavi(T, "Opis1", D.Skupine[std::size_t(I - 1)].Opis);
        Postavi(T, "Tip", D.Skupine[std::size_t(I - 1)].Tip);
    });
    Shop.Fill("Stranke.dat", int(D.Stranke.size()), [&D](TREZEZOTable& T, int I) {
        Postavi(T, "Stranka", D.Stranke[std::size_t(I - 1)].Stranka);
        Postavi(T, "Naziv1", D.Stranke[std::size_t(I - 1)].Naziv);
        Postavi(T, "AliZavezanec", D.Stranke[std::size_t(I - 1)].AliZavezanec);
    });
    Shop.Fill("Uporabniki.dat", int(D.Prodajalci.size()), [&D](TREZEZOTable& T, int I) {
        Postavi(T, "SifraUporabnika", D.Prodajalci[std::size_t(I - 1)].Sifra);
        Postavi(T, "Naziv1", D.Prodajalci[std::size_t(I - 1)].Naziv);
    });
    Shop.Fill("NacinPlacila.dat", int(D.NaciniPlacila.size()), [&D](TREZEZOTable& T, int I) {
        const auto& N = D.NaciniPlacila[std::size_t(I - 1)];
        Postavi(T, "VrstaPlacila", N.VrstaPlacila);
        if (!N.KodaKartice.empty()) Postavi(T, "KodaKartice", N.KodaKartice);
        Postavi(T, "Oblika", N.Oblika);
        T.FieldByName("Aktiven")->SetAsBoolean(N.Aktiven);
    });
    Shop.Fill("Kuponi.dat", int(D.Kuponi.size()), [&D](TREZEZOTable& T, int I) {
        Postavi(T, "SifraKupona", D.Kuponi[std::size_t(I - 1)].Sifra);
        Postavi(T, "OpisKupona", D.Kuponi[std::size_t(I - 1)].Opis);
    });
}

// Db must not hold these tables yet, since the CREATE statements have no IF NOT EXISTS. Only part
// of the columns filled on the table side exists here; articles, for example, carry no
// description, price or tax.
void ZasejiDniSqlite(sqlite3* Db, const TDanZakljucka& D)
{
    // Without an open transaction SQLite would commit every single INSERT on its own. The table
    // and index creation belongs to the same transaction.
    Exec(Db, "BEGIN");
    // In this and the following tables zapst is an alias of SQLite's rowid. The INSERT statements
    // leave it out, so SQLite numbers the rows 1, 2, 3 in insertion order.
    Exec(Db, "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, leto TEXT, datum TEXT, "
             "kljuc TEXT, znesek REAL, gotovina REAL, kartica1 REAL, kartica2 REAL, negotovina REAL, obroki REAL, boni "
             "REAL, ostalo REAL, vrstakartice1 TEXT, vrstakartice2 TEXT, stranka TEXT, sifrauporabnika TEXT, "
             "vrstakupona TEXT, stevilkakupona TEXT)");
    Exec(Db, "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, kljuc TEXT, dokument TEXT, sifra TEXT, opis1 TEXT, kolicina REAL, pc REAL, "
             "povracilo REAL, rabat REAL, superrabat REAL, ddv REAL)");
    Exec(Db, "CREATE TABLE artikli (zapst INTEGER PRIMARY KEY, sifra TEXT, skupina TEXT, podskupina TEXT)");
    Exec(Db, "CREATE TABLE blagovneskupine (zapst INTEGER PRIMARY KEY, sifra TEXT, opis1 TEXT, tip TEXT)");
    Exec(Db, "CREATE TABLE stranke (zapst INTEGER PRIMARY KEY, stranka TEXT, alizavezanec TEXT)");
    Exec(Db, "CREATE TABLE uporabniki (zapst INTEGER PRIMARY KEY, sifrauporabnika TEXT, naziv1 TEXT)");
    Exec(Db, "CREATE TABLE nacinplacila (zapst INTEGER PRIMARY KEY, vrstaplacila TEXT, kodakartice TEXT, oblika TEXT, "
             "aktiven BOOLEAN)");
    Exec(Db, "CREATE TABLE kuponi (zapst INTEGER PRIMARY KEY, sifrakupona TEXT, opiskupona TEXT)");
    // The indexes our schema gives the same columns.
    for (const char* Indeks : {"CREATE INDEX d_datum ON dokumenti(datum)", "CREATE INDEX d_kljuc ON dokumenti(kljuc)",
                               "CREATE INDEX d_dokument ON dokumenti(dokument)", "CREATE INDEX p_kljuc ON pozicije(kljuc)",
                               "CREATE INDEX p_sifra ON pozicije(sifra)", "CREATE INDEX a_sifra ON artikli(sifra)",
                               "CREATE INDEX b_sifra ON blagovneskupine(sifra)", "CREATE INDEX s_stranka ON stranke(stranka)"})
        Exec(Db, Indeks);
    // Prepares, binds, runs and finalizes one statement per row, so no binding carries over from
    // one row to the next. An INSERT returns no rows, so its single step must end with
    // SQLITE_DONE.
    auto Vstavi = [Db](const char* Sql, const std::function<void(sqlite3_stmt*)>& Vezi) {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        Vezi(S);
        CheckSqlite(sqlite3_step(S), Db, SQLITE_DONE);
        sqlite3_finalize(S);
    };
    // An empty text becomes NULL, the counterpart of the optional fields skipped on the table
    // side. SQLITE_TRANSIENT makes SQLite copy the text at once; this is needed because the date
    // string is a temporary that is gone before the statement is stepped.
    auto T = [](sqlite3_stmt* S, int I, const std::string& V) {
        if (V.empty())
            sqlite3_bind_null(S, I);
        else
            sqlite3_bind_text(S, I, V.c_str(), int(V.size()), SQLITE_TRANSIENT);
    };
    for (const auto& R : D.Racuni) {
        // Computed once per bill and bound again for each of its lines, so both tables hold the
        // identical key.
        const std::string Kljuc = R.Kljuc(D.StevilkaKase, D.KodaEnote);
        Vstavi("INSERT INTO dokumenti (dokument, stevilka, leto, datum, kljuc, znesek, gotovina, kartica1, kartica2, "
               "negotovina, obroki, boni, ostalo, vrstakartice1, vrstakartice2, stranka, sifrauporabnika, vrstakupona, "
               "stevilkakupona) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
               [&](sqlite3_stmt* S) {
                   T(S, 1, R.Dokument), T(S, 2, R.Stevilka), T(S, 3, R.Leto), T(S, 4, BesediloDatuma(R.Datum)), T(S, 5, Kljuc);
                   // Parameters 1 to 5 are the texts above, the eight amounts take 6 to 13 and the
                   // six optional texts 14 to 19. Both lists must keep the order of the column
                   // list, as nothing but position links a value to its column.
                   int I = 6;
                   for (double V : {R.Znesek(), R.Gotovina, R.Kartica1, R.Kartica2, R.Negotovina, R.Obroki, R.Boni, R.Ostalo})
                       sqlite3_bind_double(S, I++, V);
                   for (const std::string* V : {&R.VrstaKartice1, &R.VrstaKartice2, &R.Stranka, &R.SifraUporabnika,
                                                &R.VrstaKupona, &R.StevilkaKupona})
                       T(S, I++, *V);
               });
        for (const auto& V : R.Vrstice)
            Vstavi("INSERT INTO pozicije (kljuc, dokument, sifra, opis1, kolicina, pc, povracilo, rabat, superrabat, ddv) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?)",
                   [&](sqlite3_stmt* S) {
                       T(S, 1, Kljuc), T(S, 2, R.Dokument), T(S, 3, V.Sifra), T(S, 4, V.Opis);
                       // Four texts come first, so the six amounts take parameters 5 to 10,
                       // matching the ten placeholders.
                       int I = 5;
                       for (double X : {V.Kolicina, V.Pc, V.Povracilo, V.Rabat, V.SuperRabat, V.DDV})
                           sqlite3_bind_double(S, I++, X);
                   });
    }
    for (const auto& A : D.Artikli)
        Vstavi("INSERT INTO artikli (sifra, skupina, podskupina) VALUES (?,?,?)",
               [&](sqlite3_stmt* S) { T(S, 1, A.Sifra), T(S, 2, A.Skupina), T(S, 3, A.Podskupina); });
    for (const auto& B : D.Skupine)
        Vstavi("INSERT INTO blagovneskupine (sifra, opis1, tip) VALUES (?,?,?)",
               [&](sqlite3_stmt* S) { T(S, 1, B.Sifra), T(S, 2, B.Opis), T(S, 3, B.Tip); });
    for (const auto& K : D.Stranke)
        Vstavi("INSERT INTO stranke (stranka, alizavezanec) VALUES (?,?)",
               [&](sqlite3_stmt* S) { T(S, 1, K.Stranka), T(S, 2, K.AliZavezanec); });
    for (const auto& P : D.Prodajalci)
        Vstavi("INSERT INTO uporabniki (sifrauporabnika, naziv1) VALUES (?,?)",
               [&](sqlite3_stmt* S) { T(S, 1, P.Sifra), T(S, 2, P.Naziv); });
    for (const auto& N : D.NaciniPlacila)
        Vstavi("INSERT INTO nacinplacila (vrstaplacila, kodakartice, oblika, aktiven) VALUES (?,?,?,?)", [&](sqlite3_stmt* S) {
            // SQLite has no boolean storage class, so the flag is bound as the integer 0 or 1.
            T(S, 1, N.VrstaPlacila), T(S, 2, N.KodaKartice), T(S, 3, N.Oblika), sqlite3_bind_int(S, 4, N.Aktiven);
        });
    for (const auto& K : D.Kuponi)
        Vstavi("INSERT INTO kuponi (sifrakupona, opiskupona) VALUES (?,?)", [&](sqlite3_stmt* S) { T(S, 1, K.Sifra), T(S, 2, K.Opis); });
    // Until this point another connection to the database sees neither the tables nor their rows.
    Exec(Db, "COMMIT");
}

}  // namespace korvex::bench
