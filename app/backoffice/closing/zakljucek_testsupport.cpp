/*
 * Stores a made-up day in a data folder, runs the closing over it, and works out separately what
 * the closing should have produced. ZapisiDan writes the rows, the bills and their lines through
 * the till's own statements. PricakovaniZakljucek reads them back with simple selects and adds
 * them up in C++, PricakovaneVrstice turns those figures into lines, and PricakovaniBajti turns
 * the lines into bytes. The functions that touch tables open their own database on the folder and
 * close it on return, so they share no connection, and the tables must exist beforehand.
 */
#include "app/backoffice/closing/zakljucek_testsupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/backoffice/closing/poizvedbe_zakljucka.h"
#include "app/sales/bill/rounding.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/sql/testing/app_statements.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"

namespace korvex::testing {

namespace {

using rezezo::dataset::TREZEZODatabase;
using rezezo::dataset::TREZEZOParam;
using rezezo::dataset::TREZEZOQuery;

// Opens the folder under a name not used before in this process, so two databases open at once do
// not clash. The queries find it by that name.
std::unique_ptr<TREZEZODatabase> Baza(const std::string& Mapa)
{
    static int Stevec = 0;
    auto Db = std::make_unique<TREZEZODatabase>(nullptr);
    const std::string Ime = "ZAKLJUCEKTEST" + std::to_string(++Stevec);
    Db->SetDatabaseName(Ime);
    Db->SetDirectory(Mapa);
    Db->Open();
    return Db;
}

// Gives a query its text line by line, split at CRLF. A text without a line end becomes one line,
// and the query is returned unopened.
std::unique_ptr<TREZEZOQuery> Poizvedba(const TREZEZODatabase& Db, const std::string& Besedilo)
{
    auto Q = std::make_unique<TREZEZOQuery>(nullptr);
    Q->SetDatabaseName(Db.DatabaseName());
    std::size_t Od = 0;
    while (Od <= Besedilo.size()) {
        const std::size_t Do = Besedilo.find("\r\n", Od);
        Q->SQL().Add(Besedilo.substr(Od, Do == std::string::npos ? std::string::npos : Do - Od));
        if (Do == std::string::npos) break;
        Od = Do + 2;
    }
    return Q;
}

// The till's statement Ime with its markers named again.
std::string StavekBlagajne(const std::string& Ime)
{
    // The statements are loaded once per process, at the first call.
    static const std::vector<TAppStatement> Stavki = LoadAppStatements();
    const TAppStatement* Stavek = FindAppStatement(Stavki, Ime);
    if (Stavek == nullptr) throw std::runtime_error("no statement " + Ime);
    std::string Besedilo;
    // Counts the markers met so far. "values (?, ?)" with the markers stevilka and leto becomes
    // "values (:stevilka, :leto)", so values can be set by name.
    std::size_t Oznaka = 0;
    for (char Znak : Stavek->Text) {
        if (Znak != '?') {
            Besedilo += Znak;
            continue;
        }
        // at raises when the text has more question marks than recorded names; the check after the
        // loop catches the opposite case.
        Besedilo += ":" + Stavek->Markers.at(Oznaka++);
    }
    if (Oznaka != Stavek->Markers.size()) throw std::runtime_error("markers of " + Ime);
    return Besedilo;
}

rezezo::TDateTime Cas(TDatumDneva Dan, int Ura)
{
    return rezezo::ComposeDateTime(DatumDneva(Dan), *rezezo::TryEncodeTime(Ura, 0, 0, 0));
}

// The till's values of a bill's markers, and of its lines'.
struct TVrednosti {
    // Both maps are keyed by the marker's name as the parameter reports it. A name found in
    // neither is left to the caller's own rules.
    std::map<std::string, std::string> Besedila;
    std::map<std::string, double> Stevila;
};

// A bill's key comes from the register and the unit. VrednostiVrstice builds it the same way, and
// the expected sums later join lines to bills by it.
TVrednosti VrednostiDokumenta(const TRacunDneva& R, const TDanZakljucka& D)
{
    return {{
        {"dokument", R.Dokument},     {"stranka", R.Stranka},
        {"opis", "Račun"},            {"stevilka", R.Stevilka},
        {"leto", R.Leto},             {"sifrauporabnika", R.SifraUporabnika},
        {"vrstakartice1", R.VrstaKartice1}, {"vrstakartice2", R.VrstaKartice2},
        {"poslovalnica", D.KodaEnote}, {"kljuc1", R.Kljuc(D.StevilkaKase, D.KodaEnote)},
        {"vrstacene", "MPC"},         {"odprema", "Osebno"},
        {"placilo", "Gotovina"},      {"skladisce", "1"},
        {"vrstakupona", R.VrstaKupona}, {"stevilkakupona", R.StevilkaKupona},
        {"poslovniprostor1", "PP1"},  {"ekeltronskanaprava1", "EN1"}},
            {
        {"znesek", R.Znesek()},        {"nabznesek", 0},           {"gotovina", R.Gotovina},
        {"kartice", R.Kartica1 + R.Kartica2}, {"negotovina", R.Negotovina}, {"ostalo", R.Ostalo},
        {"boni", R.Boni},              {"kartica1", R.Kartica1},   {"kartica2", R.Kartica2},
        {"obroki", R.Obroki}}};
}

// Looks for the marker among the texts, then the numbers, then the names with a fixed rule. What
// is left becomes a null string.
void NastaviDokument(TREZEZOParam& P, const TRacunDneva& R, const TVrednosti& V)
{
    const std::string& Ime = P.Name();
    if (auto B = V.Besedila.find(Ime); B != V.Besedila.end()) {
        // An empty text is stored as null. A bill without a coupon needs this, because the sums
        // ask whether the coupon code is null.
        if (B->second.empty()) {
            // A cleared parameter has no value to take a type from, so the type is set by hand.
            P.SetDataType(rezezo::dataset::ftString);
            P.Clear();
        } else {
            P.SetParamText(B->second);
        }
    } else if (auto S = V.Stevila.find(Ime); S != V.Stevila.end()) {
        P.SetParamFloat(S->second);
    } else if (Ime == "datum" || Ime == "datumdok" || Ime == "datumdob1") {
        P.SetParamDate(DatumDneva(R.Datum));
    } else if (Ime == "kre" || Ime == "zak") {
        // Both times are 9:00 on the bill's own day, while the dates above carry no time. The
        // day's bills are found by that plain date.
        P.SetParamDateTime(Cas(R.Datum, 9));
    } else if (Ime == "status") {
        P.SetParamInteger(R.Dokument == "MP" ? 4 : 1);
    } else if (Ime == "zaporednastevilka" || Ime == "vrstalastnerabe") {
        P.SetParamInteger(0);
    } else if (Ime == "stornodatumura") {
        P.SetDataType(rezezo::dataset::ftDateTime);
        P.Clear();
    } else {
        P.SetDataType(rezezo::dataset::ftString);
        P.Clear();
    }
}

// The price without tax is derived from the retail price: 12.20 at 22 percent gives 10.00. The
// marker for the second discount is called supr1, though the column is read back as superrabat.
TVrednosti VrednostiVrstice(const TRacunDneva& R, const TVrsticaDneva& V, const TDanZakljucka& D)
{
    return {{
        {"dokument", R.Dokument}, {"sifra", V.Sifra},        {"opis1", V.Opis},
        {"leto", R.Leto},         {"kljuc1", R.Kljuc(D.StevilkaKase, D.KodaEnote)},
        {"stevilka", R.Stevilka}, {"poslovalnica", D.KodaEnote}, {"tip", "B"}},
            {
        {"kolicina", V.Kolicina}, {"rabat", V.Rabat},   {"cena", V.Pc / (1 + V.DDV / 100)},
        {"pc", V.Pc},             {"ddv", V.DDV},       {"povracilo", V.Povracilo},
        {"supr1", V.SuperRabat}}};
}

// Works like NastaviDokument, but a marker with no rule becomes the number 0 instead of null.
void NastaviVrstico(TREZEZOParam& P, const TRacunDneva& R, const TVrednosti& V)
{
    const std::string& Ime = P.Name();
    if (auto B = V.Besedila.find(Ime); B != V.Besedila.end())
        P.SetParamText(B->second);
    else if (auto S = V.Stevila.find(Ime); S != V.Stevila.end())
        P.SetParamFloat(S->second);
    else if (Ime == "kre")
        P.SetParamDateTime(Cas(R.Datum, 9));
    else if (Ime == "zak") {
        P.SetDataType(rezezo::dataset::ftDateTime);
        P.Clear();
    } else if (Ime == "drug2" || Ime == "paket1" || Ime == "dodatentekst1") {
        P.SetDataType(rezezo::dataset::ftString);
        P.Clear();
    } else
        P.SetParamFloat(0);
}

// Sets the values by position and as text, so their order must be that of the markers in Sql.
void Vstavi(const TREZEZODatabase& Db, const std::string& Sql, const std::vector<std::string>& Vrednosti)
{
    auto Q = Poizvedba(Db, Sql);
    for (std::size_t I = 0; I < Vrednosti.size(); ++I) Q->ParamAt(int(I))->SetParamText(Vrednosti[I]);
    Q->ExecSQL();
}

// Rounds to cents with halves away from zero: 0.125 becomes 0.13 and -0.125 becomes -0.13. It
// serves the sums taken from stored rows.
double Na2(double V) { return std::round(V * 100) / 100; }
// The bill's own rounding, used for card amounts and for what is printed.
double R2(double V) { return sales::ZaokroziDecimalkeStevila(2, V); }
// The value is rounded before it is formatted, so the formatter has no digits left to decide on.
std::string Z(double V) { return os::FormatFloat("###,##0.00", R2(V)); }
std::string Trim(std::string S)
{
    while (!S.empty() && S.back() == ' ') S.pop_back();
    while (!S.empty() && S.front() == ' ') S.erase(S.begin());
    return S;
}

}  // namespace

// Dan must be a date that exists, because the encoded value is taken without a check.
rezezo::TDateTime DatumDneva(TDatumDneva Dan) { return *rezezo::TryEncodeDate(Dan.Leto, Dan.Mesec, Dan.Dan); }

// Stores the whole day in one transaction, so a failed insert leaves none of its rows. The tables
// must exist; rows already there are kept.
void ZapisiDan(const std::string& Mapa, const TDanZakljucka& D)
{
    auto Db = Baza(Mapa);
    Db->StartTransaction();
    try {
        for (const auto& S : D.Skupine)
            Vstavi(*Db, "insert into blagovneskupine (sifra, opis1, tip) values (:s, :o, :t)", {S.Sifra, S.Opis, S.Tip});
        for (const auto& A : D.Artikli) {
            auto Q = Poizvedba(*Db, "insert into artikli (sifra, opis1, kratko, skupina, pc, ddv, podskupina) values (:s, :o, :k, :g, :pc, :ddv, :p)");
            // The first four markers are texts: code, description, short name and group. The
            // description also serves as the short name.
            for (int I = 0; I < 4; ++I) Q->ParamAt(I)->SetParamText(I == 3 ? A.Skupina : I == 0 ? A.Sifra : A.Opis);
            Q->ParamAt(4)->SetParamFloat(A.Pc);
            Q->ParamAt(5)->SetParamFloat(A.DDV);
            Q->ParamAt(6)->SetParamText(A.Podskupina);
            Q->ExecSQL();
        }
        for (const auto& S : D.Stranke)
            Vstavi(*Db, "insert into stranke (stranka, naziv1, alizavezanec) values (:s, :n, :z)",
                   {S.Stranka, S.Naziv, S.AliZavezanec});
        // The password is made from the code, so each seller gets a different one.
        for (const auto& P : D.Prodajalci)
            Vstavi(*Db, "insert into uporabniki (sifrauporabnika, naziv1, geslo) values (:s, :n, :g)",
                   {P.Sifra, P.Naziv, "1234" + P.Sifra});
        for (const auto& N : D.NaciniPlacila) {
            auto Q = Poizvedba(*Db, "insert into nacinplacila (vrstaplacila, kodakartice, oblika, aktiven) values (:v, :k, :o, :a)");
            Q->ParamAt(0)->SetParamText(N.VrstaPlacila);
            Q->ParamAt(1)->SetParamText(N.KodaKartice);
            Q->ParamAt(2)->SetParamText(N.Oblika);
            Q->ParamAt(3)->SetParamBoolean(N.Aktiven);
            Q->ExecSQL();
        }
        for (const auto& K : D.Kuponi)
            Vstavi(*Db, "insert into kuponi (sifrakupona, opiskupona, oblika) values (:s, :o, 'U')", {K.Sifra, K.Opis});
        // Both statements are built once and run again for each bill or line. The loops set all
        // parameters every time, so no value stays from the row before.
        auto Dokument = Poizvedba(*Db, StavekBlagajne("VpisDokumenta"));
        auto Vrstica = Poizvedba(*Db, StavekBlagajne("VpisVrsticePozicije"));
        for (const TRacunDneva& R : D.Racuni) {
            const TVrednosti Glava = VrednostiDokumenta(R, D);
            for (int I = 0; I < Dokument->ParamCount(); ++I) NastaviDokument(*Dokument->ParamAt(I), R, Glava);
            Dokument->ExecSQL();
            for (const TVrsticaDneva& V : R.Vrstice) {
                const TVrednosti Postavka = VrednostiVrstice(R, V, D);
                for (int I = 0; I < Vrstica->ParamCount(); ++I) NastaviVrstico(*Vrstica->ParamAt(I), R, Postavka);
                Vrstica->ExecSQL();
            }
        }
        Db->Commit(true);
    } catch (...) {
        // The error may come from the commit itself, when no transaction is open any more, so that
        // is asked first. The error then goes on to the caller.
        if (Db->InTransaction()) Db->Rollback();
        throw;
    }
}

// Runs one closing as a caller with its own connection would. OnStep is called with the name of
// each step reached, and a test can stop, kill or limit the process there.
backoffice::TRezultatZakljucka Zakljuci(const std::string& Mapa, const backoffice::TVhodZakljucka& Vhod,
                                        std::function<void(const std::string&)> OnStep)
{
    auto Db = Baza(Mapa);
    // The query and the helper objects refer to the database, so they are declared after it and
    // destroyed before it.
    TREZEZOQuery Ukaz(nullptr);
    Ukaz.SetDatabaseName(Db->DatabaseName());
    backoffice::TPoizvedbeZakljucka Poizvedbe(*Db);
    backoffice::TZakljucekBlagajne Zakljucek(*Db, Ukaz, Poizvedbe);
    Zakljucek.OnStep = std::move(OnStep);
    Zakljucek.Izvedi(Vhod);
    // Returned by value, since the closing and its database end with this function.
    return Zakljucek.Rezultat();
}

// Returns the rows of a select as texts with their fields joined by a bar, such as "95|2026" for
// two fields.
std::vector<std::string> Izberi(const std::string& Mapa, const std::string& Sql)
{
    auto Db = Baza(Mapa);
    auto Q = Poizvedba(*Db, Sql);
    Q->Open();
    std::vector<std::string> Vrstice;
    for (Q->First(); !Q->Eof(); Q->Next()) {
        std::string V;
        for (int I = 0; I < Q->FieldCount(); ++I) V += (I ? "|" : "") + Q->Fields()[std::size_t(I)]->AsString();
        Vrstice.push_back(V);
    }
    return Vrstice;
}

// Reads whole tables and filters and joins them in maps, so an error in the closing's own SQL is
// not repeated here. The lookups come first, then the bills, then the lines, which need the bills
// found before.
backoffice::TRezultatZakljucka PricakovaniZakljucek(const std::string& Mapa, rezezo::TDateTime Datum,
                                                    const std::string& Leto, bool ObvezenProdajalec)
{
    auto Db = Baza(Mapa);
    auto Beri = [&Db](const std::string& Sql, const std::function<void(const TREZEZOQuery&)>& Vrstica) {
        auto Q = Poizvedba(*Db, Sql);
        Q->Open();
        for (Q->First(); !Q->Eof(); Q->Next()) Vrstica(*Q);
    };
    auto T = [](const TREZEZOQuery& Q, const char* Polje) { return Q.FieldByName(Polje)->AsString(); };
    auto F = [](const TREZEZOQuery& Q, const char* Polje) { return Q.FieldByName(Polje)->AsFloat(); };

    std::map<std::string, std::string> Zavezanci, Skupina, OpisSkupine, Prodajalec, Kupon;
    Beri("select stranka, alizavezanec from stranke", [&](const auto& Q) { Zavezanci[T(Q, "stranka")] = T(Q, "alizavezanec"); });
    Beri("select sifra, skupina from artikli", [&](const auto& Q) { Skupina[T(Q, "sifra")] = T(Q, "skupina"); });
    Beri("select sifra, opis1 from blagovneskupine", [&](const auto& Q) { OpisSkupine[T(Q, "sifra")] = T(Q, "opis1"); });
    Beri("select sifrauporabnika, naziv1 from uporabniki",
         [&](const auto& Q) { Prodajalec[T(Q, "sifrauporabnika")] = T(Q, "naziv1"); });
    Beri("select sifrakupona, opiskupona from kuponi", [&](const auto& Q) { Kupon[T(Q, "sifrakupona")] = T(Q, "opiskupona"); });

    backoffice::TRezultatZakljucka R;
    struct TRacun {
        bool Zavezanec;
        std::string Prodajalec;
    };
    std::map<std::string, TRacun> Racuni;  // the day's retail bills by key
    std::map<std::string, double> Kartica1, Kartica2;
    std::vector<long> Stevilke;
    Beri("select * from dokumenti order by zapst", [&](const TREZEZOQuery& Q) {
        // Just retail bills of exactly this date count. Other document kinds and other days also
        // lie in the table.
        if (T(Q, "dokument") != "MP" || Q.FieldByName("datum")->AsDateTime() != Datum) return;
        R.Gotovina += F(Q, "gotovina");
        R.Kartice += F(Q, "kartica1") + F(Q, "kartica2");
        R.Boni += F(Q, "boni");
        R.Negotovina += F(Q, "negotovina");
        R.Ostalo += F(Q, "ostalo");
        R.Obroki += F(Q, "obroki");
        const auto Kupec = Zavezanci.find(T(Q, "stranka"));
        // A buyer who is not in the table counts as not liable. The key kept here decides later
        // which lines belong to the day.
        Racuni[T(Q, "kljuc")] = {Kupec != Zavezanci.end() && Kupec->second == "Da", T(Q, "sifrauporabnika")};
        // Kept as numbers, so 95 comes before 154. A bill number that is no number would raise
        // here.
        Stevilke.push_back(std::stol(T(Q, "stevilka")));
        // The first card counts per kind just for bills of the year Leto, the second card for any
        // year. A bill of another year with 10.00 on its first card therefore raises Kartice but
        // not the amount of its kind.
        if (T(Q, "leto") == Leto) Kartica1[T(Q, "vrstakartice1")] += Na2(F(Q, "kartica1"));
        Kartica2[T(Q, "vrstakartice2")] += Na2(F(Q, "kartica2"));
        // A coupon entry needs an amount in ostalo and a coupon code. Each such bill gives its own
        // entry, even when two use the same coupon, and an unknown code gives an empty name.
        if (F(Q, "ostalo") != 0 && !Q.FieldByName("vrstakupona")->IsNull()) {
            const auto Opis = Kupon.find(T(Q, "vrstakupona"));
            R.Kuponi.push_back({QString::fromStdString(Opis == Kupon.end() ? "" : Opis->second), F(Q, "ostalo")});
        }
    });
    // The payment sums are rounded once at the end; the card kinds above are rounded bill by bill.
    for (double* V : {&R.Gotovina, &R.Kartice, &R.Boni, &R.Negotovina, &R.Ostalo, &R.Obroki}) *V = Na2(*V);
    // Without bills there is no smallest element to read, and both numbers stay empty.
    if (!Stevilke.empty()) {
        R.Prvi = QString::number(*std::min_element(Stevilke.begin(), Stevilke.end()));
        R.Zadnji = QString::number(*std::max_element(Stevilke.begin(), Stevilke.end()));
    }

    std::map<std::string, std::pair<double, double>> Skupine;  // by code: rate, amount
    std::map<std::string, double> Prodajalci;                   // by code
    Beri("select * from pozicije order by zapst", [&](const TREZEZOQuery& Q) {
        const auto Racun = Racuni.find(T(Q, "kljuc"));
        if (Racun == Racuni.end()) return;
        // The two discounts multiply and are not added: 10 and 5 percent leave 0.90 * 0.95 = 0.855
        // of the price.
        const double Faktor = (1 - F(Q, "rabat") / 100) * (1 - F(Q, "superrabat") / 100);
        const double Kolicina = F(Q, "kolicina"), Pc = F(Q, "pc"), DDV = F(Q, "ddv");
        // Each line is rounded before it is added. Two pieces at 10.00 with the factor 0.855 give
        // 17.10, and the discount is 2.90.
        const double Vrednost = Na2(Kolicina * Pc * Faktor);
        // The deposit is taken off the price before the discount. With a deposit of 1.00 the same
        // line gives 15.39, which goes to its tax class while S gets 17.10.
        const double BrezPovracila = Na2(Kolicina * (Pc - F(Q, "povracilo")) * Faktor);
        // Several rates share one class. They can be compared exactly, since whole numbers and
        // halves have an exact value in a double.
        const bool V22 = DDV == 20 || DDV == 22 || DDV == 23 || DDV == 18;
        const bool V85 = DDV == 8.5 || DDV == 10 || DDV == 8 || DDV == 9.5;
        R.S += Vrednost;
        R.Popusti += Na2(Kolicina * Pc * (1 - Faktor));
        // A line at a rate of no class counts only in the overall total.
        if (V22) R.S20 += BrezPovracila;
        if (V85) R.S85 += BrezPovracila;
        if (DDV == 0) R.S0 += BrezPovracila;
        if (Racun->second.Zavezanec) {
            // The sums for liable buyers use the value with the deposit in it, unlike the class
            // sums above.
            R.Z += Vrednost;
            if (V22) R.Z20 += Vrednost;
            if (V85) R.Z85 += Vrednost;
            if (DDV == 0) R.Z0 += Vrednost;
        }
        const auto Artikel = Skupina.find(T(Q, "sifra"));
        // A line counts in a group just when its article and the article's group are both found;
        // an article without a known group is left out.
        if (Artikel != Skupina.end() && OpisSkupine.count(Artikel->second) != 0) {
            auto& S = Skupine[Artikel->second];
            // The group keeps the rate of its last line, and the whole amount of the group is
            // later split at that rate.
            S.first = DDV;
            S.second += Vrednost;
        }
        if (Prodajalec.count(Racun->second.Prodajalec) != 0) Prodajalci[Racun->second.Prodajalec] += Vrednost;
    });
    // The map gives the groups in the order of their codes as text, and the sellers below
    // likewise.
    for (const auto& [Sifra, S] : Skupine)
        R.Skupine.push_back({QString::fromStdString(OpisSkupine[Sifra]), S.first, S.second});
    if (ObvezenProdajalec)
        for (const auto& [Sifra, Znesek] : Prodajalci)
            R.Prodajalci.push_back({QString::fromStdString(Prodajalec[Sifra]), Znesek});
    Beri("select * from nacinplacila order by zapst", [&](const TREZEZOQuery& Q) {
        // Inactive kinds and kinds with another oblika than K are left out, so the listed cards
        // can add up to less than Kartice.
        if (!Q.FieldByName("aktiven")->AsBoolean() || T(Q, "oblika") != "K") return;
        const std::string Vrsta = T(Q, "vrstaplacila");
        // A kind no bill used is created in the maps with 0, so it is still listed. The two cards
        // are rounded apart and then added.
        R.PoKarticah.push_back({QString::fromStdString(Vrsta), QString::fromStdString(T(Q, "kodakartice")),
                                R2(Kartica1[Vrsta]) + R2(Kartica2[Vrsta])});
    });
    return R;
}

// Builds the file's lines from the figures alone, in the order of the file. Parts without figures
// are left out together with their heading.
std::vector<std::string> PricakovaneVrstice(const backoffice::TVhodZakljucka& Vhod,
                                            const backoffice::TRezultatZakljucka& F)
{
    int L = 0, M = 0, D = 0, H = 0, N = 0, S = 0, Ms = 0;
    rezezo::DecodeDate(Vhod.Datum, L, M, D);
    rezezo::DecodeTime(Vhod.Trenutek, H, N, S, Ms);
    char Datum[32], Ura[16];
    // The date is printed day first, and the time below without its seconds, which are dropped and
    // not rounded.
    std::snprintf(Datum, sizeof Datum, "%02d.%02d.%04d", D, M, L);
    std::snprintf(Ura, sizeof Ura, "%02d:%02d", H, N);
    // Installments, other payments and discounts have no semicolon after the colon, unlike the
    // lines around them. The total adds the six rounded amounts, so it agrees with what is printed
    // above it.
    std::vector<std::string> V = {
        std::string("Zakljucek blagajne za dan: ") + Datum + ";",
        std::string("Ura: ") + Ura + ";",
        "Gotovina:;" + Z(F.Gotovina) + ";",
        "Kartice:;" + Z(F.Kartice) + ";",
        "Boni:;" + Z(F.Boni) + ";",
        "Negotovina:;" + Z(F.Negotovina) + ";",
        "Obroki:" + Z(F.Obroki) + ";",
        "Ostalo:" + Z(F.Ostalo) + ";",
        "Skupaj:;" + Z(R2(F.Gotovina) + R2(F.Kartice) + R2(F.Boni) + R2(F.Negotovina) + R2(F.Ostalo) + R2(F.Obroki)) + ";",
        "",
        "Dani popusti:" + Z(F.Popusti)};
    for (const auto& K : F.PoKarticah)
        V.push_back("Specifikacija kartic;" + K.VrstaPlacila.toStdString() + " " + K.KodaKartice.toStdString() + ";" +
                    Z(K.Znesek));
    V.push_back("Specifikacija DDV;");
    // Base and VAT at the class's constant rate.
    auto Razred = [&V](const char* Ime, double Bruto, double Stopnja) {
        // The tax is included in the gross amount: 122.00 at 22 percent gives the base 100.00 and
        // the tax 22.00. Both are worked out from the gross and rounded separately.
        V.push_back(std::string(Ime) + Z(Bruto / (1 + Stopnja / 100)) + ";" + Z(Bruto * Stopnja / (100 + Stopnja)) + ";" +
                    Z(Bruto) + ";");
    };
    // S20 may also hold lines at 18, 20 or 23 percent, and these are split at 22 as well.
    Razred("DDV 22%;", F.S20, 22);
    Razred("DDV 9,5%;", F.S85, 9.5);
    // At rate zero the base equals the gross amount, so the same figure stands twice.
    V.push_back("DDV 0%;" + Z(F.S0) + ";0,00;" + Z(F.S0) + ";");
    // A group line runs the other way round from a class line, gross, tax, base, and uses the
    // group's own rate. The blank line before the block comes with it.
    if (F.Skupine.size() > 1) {
        V.push_back("");
        for (const auto& G : F.Skupine)
            V.push_back(Trim(G.Opis.toStdString()) + ";" + Z(G.Znesek) + ";" + Z(G.Znesek * G.DDV / (100 + G.DDV)) + ";" +
                        Z(G.Znesek / (1 + G.DDV / 100)) + ";");
    }
    // This blank line is written in any case; coupons and sellers each add one more after their
    // own lines.
    V.push_back("");
    if (!F.Kuponi.empty()) {
        V.push_back("Promet kuponov;");
        for (const auto& K : F.Kuponi) V.push_back(Trim(K.Naziv.toStdString()) + ";" + Z(K.Znesek) + ";");
        V.push_back("");
    }
    if (!F.Prodajalci.empty()) {
        V.push_back("Specifikacija po prodajalcih;");
        // A seller's line ends with the amount, without the semicolon that a coupon's line has.
        for (const auto& P : F.Prodajalci) V.push_back(Trim(P.Naziv.toStdString()) + ";" + Z(P.Znesek));
        V.push_back("");
    }
    // The setting adds one more blank line at the very end.
    if (Vhod.PrometNaZakljucek) V.push_back("");
    return V;
}

// The last line gets its CRLF too. The lines must fit code page 1250, because the converted text
// is taken without a check.
std::string PricakovaniBajti(const std::vector<std::string>& Vrstice)
{
    std::string Bajti;
    for (const std::string& V : Vrstice) Bajti += *os::Utf8ToCp1250(V) + "\r\n";
    return Bajti;
}

TDnevnaVrstica VrsticaZakljucka(const std::string& Mapa, rezezo::TDateTime Datum)
{
    auto Db = Baza(Mapa);
    auto Q = Poizvedba(*Db, "select * from zakljuckiblagajne where datum = :d");
    Q->ParamAt(0)->SetParamDate(Datum);
    Q->Open();
    TDnevnaVrstica V;
    // A missing row is not an error: the values stay as they were made, and the caller has to look
    // at Obstaja first.
    if (Q->IsEmpty()) return V;
    V.Obstaja = true;
    auto F = [&Q](const char* Polje) { return Q->FieldByName(Polje)->AsFloat(); };
    V.Gotovina = F("gotovina"), V.Kartice = F("kartice"), V.Boni = F("boni"), V.Negotovina = F("negotovina");
    V.Ostalo = F("ostalo"), V.Obroki = F("obroki"), V.Promet = F("promet");
    // The time is read below even when it is null, so UraNull has to be asked before UraZakljucka
    // is used.
    V.UraNull = Q->FieldByName("urazakljucka")->IsNull();
    V.UraZakljucka = Q->FieldByName("urazakljucka")->AsDateTime();
    return V;
}

// Binary mode keeps the line ends as stored. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string BajtiDatoteke(const std::string& Pot)
{
    std::ifstream Vhod(Pot, std::ios::binary);
    if (!Vhod) return {};
    std::ostringstream Vsebina;
    Vsebina << Vhod.rdbuf();
    return Vsebina.str();
}

std::vector<std::string> ImenaVMapi(const std::string& Mapa)
{
    std::vector<std::string> Imena;
    std::error_code Napaka;
    // With an error code given, a missing folder yields an empty list instead of raising, so a
    // closing that never made the folder counts as one without files.
    for (const auto& Vnos : std::filesystem::directory_iterator(Mapa, Napaka)) Imena.push_back(Vnos.path().filename().string());
    // A directory has no fixed order, so the names are sorted to be compared with a list. The
    // order is that of text: "-10" would come before "-2".
    std::sort(Imena.begin(), Imena.end());
    return Imena;
}

}  // namespace korvex::testing
