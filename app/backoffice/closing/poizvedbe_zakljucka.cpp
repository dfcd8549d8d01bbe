/*
 * Builds the queries of a day's closing in the constructor, each as a component under one owner,
 * with its session, database, name and SQL text set but not yet opened. The caller fills in the
 * parameters, such as :datum and :dokument, and opens a query when it needs the figures;
 * VrsteKartic takes none. The turnover queries work from pozicije, joined to dokumenti through
 * kljuc, and round each line before they sum. PrviZadnji is the one query whose text is exchanged
 * later, through the same helper that writes all the texts.
 */
#include "app/backoffice/closing/poizvedbe_zakljucka.h"

#include <initializer_list>

#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

// The statement's lines, as the query component holds them.
void NastaviBesedilo(TREZEZOQuery& Query, std::initializer_list<const char*> Lines)
{
    // Closed first, so that no open result is left from the old statement. Clear has to come
    // before the loop because Add appends; an empty list leaves the query without text.
    Query.Close();
    Query.SQL().Clear();
    for (const char* Line : Lines) Query.SQL().Add(Line);
}

TREZEZOQuery* NovaPoizvedba(rezezo::dataset::TComponent* Lastnik, const rezezo::dataset::TREZEZODatabase& Baza,
                            const char* Ime, std::initializer_list<const char*> Lines)
{
    // Lastnik owns the new query and frees it, so the returned pointer must not be deleted and is
    // good only as long as the owner lives.
    auto* Query = new TREZEZOQuery(Lastnik);
    Query->SetName(Ime);
    Query->SetSessionName(Baza.SessionName());
    Query->SetDatabaseName(Baza.DatabaseName());
    NastaviBesedilo(*Query, Lines);
    // The format goes on after every open, when the fields of the result are there. A float column
    // that needs another format has to get it after Open, or this handler writes over it.
    Query->AfterOpen = [](rezezo::dataset::TDataSet* Odprta) {
        for (rezezo::dataset::TField* Polje : Odprta->Fields())
            if (Polje->DataType() == rezezo::dataset::ftFloat) Polje->SetDisplayFormat("###,##0.00");
    };
    return Query;
}

}  // namespace

TPoizvedbeZakljucka::TPoizvedbeZakljucka(const rezezo::dataset::TREZEZODatabase& Baza)
    : Lastnik_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    auto* L = Lastnik_.get();
    // Without the comma after the last column, which the parser would take
    // for one more column before "from".
    NaciniPlacila = NovaPoizvedba(L, Baza, "NaciniPlacila",
                                  {"select datum,", "round(sum(gotovina),2) as gotovina,",
                                   "round(sum(kartica1+kartica2),2) as kartice,", "round(sum(negotovina),2) as negotovina,",
                                   "round(sum(obroki),2) as obroki,", "round(sum(boni),2) as boni,",
                                   "round(sum(ostalo),2) as ostalo", "from dokumenti where dokument = :dokument and datum = :datum",
                                   "group by datum"});
    // The three rate columns take povracilo off the price, while skupaj and popusti use the full
    // one. With kolicina 2, pc 10, povracilo 1, rabat 10, superrabat 0 and ddv 22, skupaj20 gets
    // 2*9*0.9 = 16.20, skupaj 2*10*0.9 = 18.00 and popusti 2*10*0.1 = 2.00. The two discounts
    // multiply, they are not added. A ddv outside the lists counts in skupaj alone, so a new rate
    // has to be entered here and in PrometZavezancev.
    Promet = NovaPoizvedba(
        L, Baza, "Promet",
        {"select d.datum,",
         "sum(round(if(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18 then "
         "p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj20,",
         "sum(round(if(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5 then "
         "p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj85,",
         "sum(round(if(p.ddv = 0 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 "
         "as Float)),2)) as skupaj0,",
         "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj,",
         "sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti",
         "from pozicije p, dokumenti d", "where p.kljuc = d.kljuc", "and dokument = :dokument and d.datum = :datum",
         "group by d.datum"});
    StevilkaZakljucka = NovaPoizvedba(
        L, Baza, "StevilkaZakljucka",
        {"select stevilka + '-' + leto as stevilka from zakljuckiblagajne where datum = :datum"});
    // Here the rate columns use the full pc, so for the listed rates they add up to skupaj, unlike
    // in Promet. The document kind is fixed to 'MP' and :ali picks the customers by alizavezanec;
    // a document without a matching row in stranke is left out by the join.
    PrometZavezancev = NovaPoizvedba(
        L, Baza, "PrometZavezancev",
        {"select d.datum,",
         "sum(round(if(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18 then "
         "p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj20,",
         "sum(round(if(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5 then "
         "p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj85,",
         "sum(round(if(p.ddv = 0 then p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) "
         "as skupaj0,",
         "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj,",
         "sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti",
         "from pozicije p, dokumenti d, stranke s", "where p.kljuc = d.kljuc",
         "and d.datum = :datum and d.dokument = 'MP'", "and d.stranka = s.stranka and s.alizavezanec = :ali",
         "group by d.datum"});
    ZbirPoGrupah = NovaPoizvedba(
        L, Baza, "ZbirPoGrupah",
        {"select d.datum, b.sifra, b.opis1, p.ddv,",
         "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as znesek",
         "from pozicije p, dokumenti d, artikli a, blagovneskupine b",
         "where p.kljuc = d.kljuc and d.datum = :datum  and d.dokument = 'MP'and p.sifra = a.sifra and a.skupina = "
         "b.sifra",
         "group by b.sifra"});
    // The join to uporabniki is an inner one: sales under a sifrauporabnika without a row there
    // are missing from this list, though Promet counts them.
    ZbirPoProdajalcih = NovaPoizvedba(
        L, Baza, "ZbirPoProdajalcih",
        {"select d.datum, d.sifrauporabnika, u.naziv1,",
         "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as znesek",
         "from pozicije p, dokumenti d, uporabniki u", "where p.kljuc = d.kljuc",
         "and d.sifrauporabnika = u.sifrauporabnika", "and d.datum = :datum  and d.dokument = 'MP'",
         "group by d.sifrauporabnika"});
    // Created without text because NastaviPrviZadnji works on the existing query; the call below
    // gives it its first statement.
    PrviZadnji = NovaPoizvedba(L, Baza, "PrviZadnji", {});
    NastaviPrviZadnji("min");
    VrsteKartic = NovaPoizvedba(L, Baza, "VrsteKartic", {"select * from nacinplacila", "where aktiven and oblika = 'K'"});
    SeznamKuponov = NovaPoizvedba(
        L, Baza, "SeznamKuponov",
        {"select d.ostalo, d.vrstakupona, d.stevilkakupona, k.opiskupona",
         "from dokumenti d left join kuponi k on d.vrstakupona = k.sifrakupona",
         "where dokument = :dokument and d.datum = :datum  and d.ostalo <> 0 and d.vrstakupona <> null"});
    // A document has two card columns. This query sums the first and PoKarticah1 the second, both
    // for the card kind in :vrsta1, so the total of one kind needs both. Only this one also takes
    // :leto.
    PoKarticah = NovaPoizvedba(L, Baza, "PoKarticah",
                               {"select datum,", "sum(round(kartica1,2)) as kartica1, dokument",
                                "from dokumenti where dokument = :dokument and datum = :datum and leto = :leto and "
                                "vrstakartice1 = :vrsta1",
                                "group by datum"});
    PoKarticah1 = NovaPoizvedba(
        L, Baza, "PoKarticah1",
        {"select datum,", "sum(round(kartica2,2)) as kartica2, dokument",
         "from dokumenti where dokument = :dokument and datum = :datum  and vrstakartice2 = :vrsta1", "group by datum"});
}

// Defined here because the header only declares TComponent, and the unique_ptr needs the full type
// to delete it.
TPoizvedbeZakljucka::~TPoizvedbeZakljucka() = default;

// The numbers are compared as integers, since as text "9" would come after "10"; the result is
// turned back into text. Funkcija goes into the statement as it stands, so it has to be the name
// of an SQL aggregate.
void TPoizvedbeZakljucka::NastaviPrviZadnji(const char* Funkcija)
{
    const std::string Prva = std::string("select cast(") + Funkcija +
                             "(cast(d.stevilka as integer)) as char(10)) as stevilka, d.dokument";
    // Prva is a named string because the list holds only its c_str() pointer, which must stay
    // valid until the lines are copied into the query.
    NastaviBesedilo(*PrviZadnji, {Prva.c_str(), "from dokumenti d", "where d.datum = :datum and d.dokument = :dokument",
                                  "group by d.dokument"});
}

void TPoizvedbeZakljucka::Zapri()
{
    // The list is kept by hand: a query added to the class has to be added here too, or it stays
    // open.
    for (TREZEZOQuery* Query : {NaciniPlacila, Promet, StevilkaZakljucka, PrometZavezancev, ZbirPoGrupah,
                                ZbirPoProdajalcih, PrviZadnji, VrsteKartic, SeznamKuponov, PoKarticah, PoKarticah1})
        Query->Close();
}

}  // namespace korvex::backoffice
