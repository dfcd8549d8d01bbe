// The application's INSERT, UPDATE and DELETE statements, run with their
// markers one after the other on a database shaped like the application's,
// each followed by the rows of its table written by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/app_database_testsupport.h"
#include "engine/sql/canned_rows_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/app_statements.h"
#include "engine/sql/testing/run_statement.h"

namespace {

// One step of the sequence: a statement to run, the count it must report and the full state it
// must leave. Because steps build on each other, inserting, removing or moving one can change the
// expected rows of later steps on the same table.
struct TAppChange {
    // The name looked up among the loaded statements. It may occur in several steps:
    // ZakljucekBlagajne runs for an unopened and an opened day, OdhodPrijave for two rows.
    const char* Entry;
    const char* Table;   // the one the marker values are typed by
    // Name=Value pairs separated by semicolons, empty for a statement without markers. A bare name
    // passes a null: Zakljuceno in VpisVrsticePozicije has no value and reads back as NULL.
    const char* Values;  // the markers' values as AppParams reads them
    // Compared exactly, and 0 is a valid expectation: closing the till for 2026-12-15, a day
    // without a row, must report no change.
    std::int32_t RowsAffected;
    // Has no WHERE in any step, so rows that the statement should have left alone are compared
    // too.
    const char* Check;  // reads the changed table afterwards
    // One parenthesised line per row, each ended by a newline, with NULL for nulls. An empty text
    // means an empty table, as after BrisiDokumente.
    const char* Rows;   // what Check returns, written by hand
};

// Seeds the tables once for the whole sequence, since a single test runs all the steps. The seeds
// are part of the expected texts, so a changed value or an added row has to be carried through
// every later step on that table.
class AppDataChanges : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // The tables have to exist before Add can put rows into them.
        korvex::testing::MakeAppDatabase(*Own);
        // Takes rows as Field=Value lists. Fields left out show up in the checks as NULL or as a
        // value the table supplies, such as Ne and D for alizavezanec and status in stranke.
        const auto Add = [this](const std::string& Table, const std::vector<std::string>& Rows) {
            korvex::testing::AddAppRows(*Own, Table, Rows);
        };
        // Table 1 has a price, so CenaMize can show that it adds instead of replacing: 10 and 2.5
        // give 12.5. Table 2 has none and reads 0 throughout.
        Add("mizenazivi", {"Stevilka=1;Naziv=Terasa;Cena=10", "Stevilka=2;Naziv=Sank"});
        // S2 is the row PopraviStranko rewrites, while S1 must stay as it is. S3 comes from
        // NovaStranka and goes again with BrisiStranko.
        Add("stranke", {"Stranka=S1;Naziv1=Novak;Kraj=Koper", "Stranka=S2;Naziv1=Kovac"});
        // Holds a single row because its steps pass no key and still expect one row affected. The
        // number goes from 7 to 8 by HitraStevilkaMP, which has no markers, and then to 41 by
        // StevilkaMP.
        Add("podatkimaticni", {"StevilkaMP=7;Verzija=1.0"});
        // K1 has a nonzero amount in each payment field, so BrisiPlacila has something to clear in
        // all of them. K2 keeps its 3 in cash through that step, which shows that only the given
        // key was touched. With K3 from VpisDokumenta, BrisiDokumente then reports 3 rows.
        Add("dokumenti", {"Dokument=MP;Stevilka=1;Datum=2026-12-14;Gotovina=10;Kartice=5;Boni=1;Ostalo=2;Negotovina=3;"
                          "Kartica1=5;Stranka=S1;Kljuc=K1",
                          "Dokument=MP;Stevilka=2;Datum=2026-12-14;Gotovina=3;Stranka=S2;Kljuc=K2"});
        // Two keys tell the two ways of writing a ZOI apart: K1 keeps 0 in naknadnoposiljanje
        // after ZOI, while K2 gets 1 from NaknadniZOI.
        Add("furs", {"Kljuc=K1", "Kljuc=K2"});
        Add("podatkimaticnifurs", {"OznakaPoslovnegaProstora=PP1"});
        // BrisiKratkeTipke must remove exactly one row, the 2031 that NovaTipka adds, and leave
        // 101 and 102 in place.
        Add("tipkovnicaartiklov", {"Tipka=101", "Tipka=102;Sifra=A1"});
        // Row order matters, as KolicinaManj picks its row by Zapst=1, which is the first one
        // here: its quantity falls from 2 to 1. Table 1 has two rows, so PlacanaMiza reports 2,
        // and the rows of table 2 keep status 0.
        Add("mize", {"Stevilka=1;Sifra=A1;Kolicina=2", "Stevilka=1;Sifra=A2;Kolicina=1", "Stevilka=2;Sifra=A1;Kolicina=3"});
        // An earlier day that no step names. It must read the same after OdpriDan and after both
        // closings.
        Add("zakljuckiblagajne", {"Datum=2026-12-13;Stevilka=1;Leto=2026"});
        // OdhodPrijave finds these by Zapst 1 and 2, so their order counts. Z1 stays from 08:00 to
        // 16:30, which is 510 minutes, and 30 less gives 480. Z2 is of type 100: its hour gives 60
        // minutes and leaves the other column at 0.
        Add("prijave", {"Zaposleni=Z1;VrstaUre=200;Datum=2026-12-14;Prihod=08:00",
                        "Zaposleni=Z2;VrstaUre=100;Datum=2026-12-14;Prihod=09:00"});
        // M1 belongs to both A1 and A2, so deleting A1 must take two rows and still leave A2 with
        // its M1.
        Add("sestavnice", {"Sifra=A1;SifraMateriala=M1;Kolicina=1", "Sifra=A1;SifraMateriala=M2;Kolicina=2",
                           "Sifra=A2;SifraMateriala=M1;Kolicina=3"});
        // G1 and G3 share the colour that BarvaSkupin replaces, hence 2 rows affected; G2 has
        // another colour and must keep it.
        Add("blagovneskupine", {"Sifra=G1;Barva=0094E6FB", "Sifra=G2;Barva=00112233", "Sifra=G3;Barva=0094E6FB"});
        // Only two fields are given, so A1 shows the supplied values beside A3, which NovArtikel
        // fills in: gumbblagajne reads 1 for A1 and 0 for A3, where False was passed.
        Add("artikli", {"Sifra=A1;Opis1=Kava"});
    }

    // Filled when the fixture is constructed, before SetUp runs, and left unchanged afterwards, so
    // an entry found in it stays valid for the whole test.
    std::vector<korvex::testing::TAppStatement> Entries_ = korvex::testing::LoadAppStatements();
};

// In the order they run: each case sees the rows the cases before it left.
const TAppChange AppChanges[] = {
    {"PreveriMize", "mizenazivi", "Stevilka=3;Naziv=Vrt", 1,
     "select stevilka, naziv, cena, status from mizenazivi",
     "(1, Terasa, 10, 1)\n(2, Sank, 0, 1)\n(3, Vrt, 0, 1)\n"},
    {"CenaMize", "mizenazivi", "Cena=2.5;Stevilka=1", 1,
     "select stevilka, naziv, cena, status from mizenazivi",
     "(1, Terasa, 12.5, 1)\n(2, Sank, 0, 1)\n(3, Vrt, 0, 1)\n"},

    {"NovaStranka", "stranke", "Stranka=S3;Naziv1=Horvat;Email=h@x.si;Drzava=SI;Naslov1=Glavna 1;Kraj=Ljubljana;GSM=041", 1,
     "select stranka, naziv1, naziv2, email, drzava, naslov1, kraj, posta, telefon, gsm, id, alizavezanec, status "
     "from stranke",
     "(S1, Novak, NULL, NULL, NULL, NULL, Koper, NULL, NULL, NULL, NULL, Ne, D)\n"
     "(S2, Kovac, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, Ne, D)\n"
     "(S3, Horvat, NULL, h@x.si, SI, Glavna 1, Ljubljana, NULL, NULL, 041, NULL, Ne, D)\n"},
    {"PopraviStranko", "stranke",
     "Naziv1=Kovac d.o.o.;Naziv2=Trgovina;Naslov1=Obala 2;Kraj=Piran;Posta=6330;Telefon=056;ID=SI123;AliZavezanec=Da;"
     "Stranka=S2",
     1,
     "select stranka, naziv1, naziv2, email, drzava, naslov1, kraj, posta, telefon, gsm, id, alizavezanec, status "
     "from stranke",
     "(S1, Novak, NULL, NULL, NULL, NULL, Koper, NULL, NULL, NULL, NULL, Ne, D)\n"
     "(S2, Kovac d.o.o., Trgovina, NULL, NULL, Obala 2, Piran, 6330, 056, NULL, SI123, Da, D)\n"
     "(S3, Horvat, NULL, h@x.si, SI, Glavna 1, Ljubljana, NULL, NULL, 041, NULL, Ne, D)\n"},
    {"BrisiStranko", "stranke", "Stranka=S3", 1, "select stranka, naziv1 from stranke",
     "(S1, Novak)\n(S2, Kovac d.o.o.)\n"},

    {"HitraStevilkaMP", "podatkimaticni", "", 1, "select stevilkamp, verzija, leto from podatkimaticni",
     "(8, 1.0, 2007)\n"},
    {"StevilkaMP", "podatkimaticni", "StevilkaMP=41", 1, "select stevilkamp, verzija, leto from podatkimaticni",
     "(41, 1.0, 2007)\n"},
    {"VerzijaPodatkov", "podatkimaticni", "Verzija=2.5", 1, "select stevilkamp, verzija, leto from podatkimaticni",
     "(41, 2.5, 2007)\n"},

    // Status is the text's own 1; DeviznaCena is left to its default.
    {"VpisVrsticePozicije", "pozicije",
     "Dokument=MP;Sifra=A1;Opis1=Kava;Kolicina=2;VhCena=0.8;Rabat=10;Cena=1.5;Pc=1.8;DDV=22;Marza=25;StaraCena=1.7;"
     "Leto=2026;Kreirano=2026-12-14 08:15;Zakljuceno;Kljuc=K1;Stevilka=1;Povracilo=0;Inventura=0;Stanje=5;"
     "Poslovalnica=P1;Tip=B;SuperRabat=0;DrugiOpis;VPC1=1.2;VPC2=1.3;TujiDDV=0;KalkRazlika=0.1;Paket;"
     "DodatenTekst=brez sladkorja",
     1,
     "select dokument, sifra, opis1, kolicina, rabat, pc, ddv, status, leto, kreirano, zakljuceno, kljuc, stevilka, "
     "stanje, tip, drugiopis, vpc2, kalkrazlika, dodatentekst, deviznacena from pozicije",
     "(MP, A1, Kava, 2, 10, 1.8, 22, 1, 2026, 2026-12-14 08:15, NULL, K1, 1, 5, B, NULL, 1.3, 0.1, brez sladkorja, 0)\n"},

    {"VpisDokumenta", "dokumenti",
     "Dokument=MP;Datum=2026-12-14;DatumDok=2026-12-14;Znesek=24.6;NabZnesek=12;Gotovina=20;Kartice=4.6;"
     "Negotovina=0;Ostalo=0;Boni=0;Stranka=S1;Opis=Racun;Status=1;Stevilka=3;Leto=2026;ZaporednaStevilka=3;"
     "Kreirano=2026-12-14 09:30;Zakljuceno=2026-12-14 09:31;SifraUporabnika=U1;Kartica1=4.6;Kartica2=0;"
     "VrstaKartice1=VISA;VrstaKartice2;Poslovalnica=P1;Kljuc=K3;Tekst1;Tekst2;StrankaBon;StrankaOstalo;"
     "DatumDob=2026-12-14;Tekst3;Tekst4;VrstaLastneRabe=0;Naslovnik;VrstaCene=MPC;Odprema=Osebno;Placilo=Gotovina;"
     "Skladisce=1;Potnik;LKW;Pariteta;Bruto;Neto;Narocilo;VrstaKupona;StevilkaKupona;Obroki=0;StornoRacun;"
     "StornoDatumUra;PoslovniProstor=PP1;ElektronskaNaprava=EN1",
     1,
     "select kljuc, stevilka, datum, znesek, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, "
     "stranka, status, kreirano, zakljuceno, placilo, stornodatumura, poslovniprostor, zaprto from dokumenti",
     "(K1, 1, 2026-12-14, 0, 10, 5, 3, 2, 1, 5, NULL, S1, 0, NULL, NULL, TRR, NULL, NULL, 0)\n"
     "(K2, 2, 2026-12-14, 0, 3, 0, 0, 0, 0, 0, NULL, S2, 0, NULL, NULL, TRR, NULL, NULL, 0)\n"
     "(K3, 3, 2026-12-14, 24.6, 20, 4.6, 0, 0, 0, 4.6, VISA, S1, 1, 2026-12-14 09:30, 2026-12-14 09:31, Gotovina, "
     "NULL, PP1, 0)\n"},
    {"BrisiPlacila", "dokumenti", "Kljuc=K1", 1,
     "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
     "(K1, 0, 0, 0, 0, 0, 0, NULL, S1)\n(K2, 3, 0, 0, 0, 0, 0, NULL, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
    {"PlaciloKartica", "dokumenti", "Kartice=3;Kartica1=3;VrstaKartice1=MC;Kljuc=K2", 1,
     "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
     "(K1, 0, 0, 0, 0, 0, 0, NULL, S1)\n(K2, 3, 3, 0, 0, 0, 3, MC, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
    {"OdstraniStranko", "dokumenti", "Kljuc=K2", 1, "select kljuc, stranka from dokumenti",
     "(K1, S1)\n(K2, NULL)\n(K3, S1)\n"},
    {"BrisiDokumente", "dokumenti", "", 3, "select kljuc from dokumenti", ""},

    {"ZOI", "furs", "ZOI=abc123;OrgZOI=abc;Kljuc=K1", 1,
     "select kljuc, zoi, orgzoi, eor, idsporocila, naknadnoposiljanje from furs",
     "(K1, abc123, abc, NULL, NULL, 0)\n(K2, NULL, NULL, NULL, NULL, 0)\n"},
    {"EOR", "furs", "EOR=e-1;IDSporocila=m-1;Kljuc=K1", 1,
     "select kljuc, zoi, orgzoi, eor, idsporocila, naknadnoposiljanje from furs",
     "(K1, abc123, abc, e-1, m-1, 0)\n(K2, NULL, NULL, NULL, NULL, 0)\n"},
    {"NaknadniZOI", "furs", "ZOI=def;OrgZOI=de;Kljuc=K2", 1,
     "select kljuc, zoi, orgzoi, eor, idsporocila, naknadnoposiljanje from furs",
     "(K1, abc123, abc, e-1, m-1, 0)\n(K2, def, de, NULL, NULL, 1)\n"},

    {"KopijaDokumenta", "dokumentikopije",
     "Kopija=1;Dokument=MP;Stevilka=3;Leto=2026;Izpisano=2026-12-14 10:00;SifraUporabnika=U1;Poslovalnica=P1;"
     "Kljuc=K3;PoslovniProstor=PP1;ElektronskaNaprava=EN1",
     1, "select kopija, dokument, stevilka, leto, izpisano, sifrauporabnika, kljuc, elektronskanaprava from dokumentikopije",
     "(1, MP, 3, 2026, 2026-12-14 10:00, U1, K3, EN1)\n"},

    {"PrijavaFurs", "podatkimaticnifurs", "DatumPrijave=2026-12-14 07:45", 1,
     "select oznakaposlovnegaprostora, prijavljen, datumprijave, halmira from podatkimaticnifurs",
     "(PP1, 1, 2026-12-14 07:45, 12345678)\n"},

    {"NovaTipka", "tipkovnicaartiklov", "Tipka=2031", 1,
     "select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov",
     "(101, NULL, NULL, NULL, $00FFAE1F)\n(102, A1, NULL, NULL, $00FFAE1F)\n(2031, NULL, NULL, NULL, $00FFAE1F)\n"},
    {"TipkaArtikla", "tipkovnicaartiklov", "Sifra=A2;Opis1=Caj;Slika=caj.bmp;Barva=00FF0000;Tipka=101", 1,
     "select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov",
     "(101, A2, Caj, caj.bmp, 00FF0000)\n(102, A1, NULL, NULL, $00FFAE1F)\n(2031, NULL, NULL, NULL, $00FFAE1F)\n"},
    {"BrisiKratkeTipke", "tipkovnicaartiklov", "", 1, "select tipka, sifra from tipkovnicaartiklov",
     "(101, A2)\n(102, A1)\n"},

    {"DajNaMizo", "mize",
     "Stevilka=2;Sifra=A3;Opis1=Sok;Kolicina=1;VhCena=0.5;Cena=1;Pc=1.2;DDV=9.5;Tip=B;Kreirano=2026-12-14 11:00;"
     "Zakljuceno;DodatenTekst=z ledom",
     1, "select stevilka, sifra, opis1, kolicina, pc, status, kreirano, zakljuceno, dodatentekst from mize",
     "(1, A1, NULL, 2, 0, 0, NULL, NULL, NULL)\n(1, A2, NULL, 1, 0, 0, NULL, NULL, NULL)\n"
     "(2, A1, NULL, 3, 0, 0, NULL, NULL, NULL)\n(2, A3, Sok, 1, 1.2, 0, 2026-12-14 11:00, NULL, z ledom)\n"},
    {"KolicinaManj", "mize", "Zapst=1", 1, "select stevilka, sifra, kolicina, status from mize",
     "(1, A1, 1, 0)\n(1, A2, 1, 0)\n(2, A1, 3, 0)\n(2, A3, 1, 0)\n"},
    {"PlacanaMiza", "mize", "Stevilka=1", 2, "select stevilka, sifra, kolicina, status from mize",
     "(1, A1, 1, 1)\n(1, A2, 1, 1)\n(2, A1, 3, 0)\n(2, A3, 1, 0)\n"},

    {"OdpriDan", "zakljuckiblagajne", "Datum=2026-12-14;UraOtvoritve=2026-12-14 07:00;Stevilka=2;Leto=2026", 1,
     "select datum, uraotvoritve, urazakljucka, promet, gotovina, kartice, boni, negotovina, ostalo, obroki, stevilka "
     "from zakljuckiblagajne",
     "(2026-12-13, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 1)\n(2026-12-14, 2026-12-14 07:00, NULL, 0, 0, 0, 0, 0, 0, 0, 2)\n"},
    // A closing for a day that was never opened changes nothing.
    {"ZakljucekBlagajne", "zakljuckiblagajne",
     "Gotovina=1;Kartice=1;Boni=1;Negotovina=1;Ostalo=1;Obroki=1;Promet=6;UraZakljucka=2026-12-15 22:00;"
     "Datum=2026-12-15",
     0,
     "select datum, uraotvoritve, urazakljucka, promet, gotovina, kartice, boni, negotovina, ostalo, obroki, stevilka "
     "from zakljuckiblagajne",
     "(2026-12-13, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 1)\n(2026-12-14, 2026-12-14 07:00, NULL, 0, 0, 0, 0, 0, 0, 0, 2)\n"},
    {"ZakljucekBlagajne", "zakljuckiblagajne",
     "Gotovina=20;Kartice=7.6;Boni=0;Negotovina=0;Ostalo=0;Obroki=0;Promet=27.6;UraZakljucka=2026-12-14 22:00;"
     "Datum=2026-12-14",
     1,
     "select datum, uraotvoritve, urazakljucka, promet, gotovina, kartice, boni, negotovina, ostalo, obroki, stevilka "
     "from zakljuckiblagajne",
     "(2026-12-13, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 1)\n"
     "(2026-12-14, 2026-12-14 07:00, 2026-12-14 22:00, 27.6, 20, 7.6, 0, 0, 0, 0, 2)\n"},

    {"NovArtikel", "artikli",
     "Opis1=Sok;Enota=l;DDV=9.5;Pc=1.2;Skupina=G2;PodSkupina=P;Status=A;Kratko=Sok;Slika=sok.bmp;Barva=00FF00;"
     "EAN=3830000000001;GumbBlagajne=False;LastnaCena=0.6;Kuhinja=False;Gostinec=Hrana;Sifra=A3",
     1,
     "select sifra, opis1, enota, ddv, pc, skupina, ean, gumbblagajne, lastnacena, kuhinja, gostinec, alizaloga, pon "
     "from artikli",
     "(A1, Kava, Kos, 0, 0, NULL, NULL, 1, 0, NULL, Pija\350a, Da, 1)\n"
     "(A3, Sok, l, 9.5, 1.2, G2, 3830000000001, 0, 0.6, 0, Hrana, Da, 1)\n"},

    {"BrisiSestavnico", "sestavnice", "Sifra=A1", 2, "select sifra, siframateriala, kolicina from sestavnice",
     "(A2, M1, 3)\n"},

    {"BarvaSkupin", "blagovneskupine", "", 2, "select sifra, barva from blagovneskupine",
     "(G1, $00FFAE1F)\n(G2, 00112233)\n(G3, $00FFAE1F)\n"},

    // The minutes read the new odhod; the lunch break is taken from type
    // 200 only, and only above 30 minutes.
    {"OdhodPrijave", "prijave", "Odhod=16:30;Zapst=1", 1,
     "select zaposleni, prihod, odhod, dejanskeminute, odbitkiminutemalica from prijave",
     "(Z1, 08:00, 16:30, 510, 480)\n(Z2, 09:00, NULL, 0, 0)\n"},
    {"OdhodPrijave", "prijave", "Odhod=10:00;Zapst=2", 1,
     "select zaposleni, prihod, odhod, dejanskeminute, odbitkiminutemalica from prijave",
     "(Z1, 08:00, 16:30, 510, 480)\n(Z2, 09:00, 10:00, 60, 0)\n"},
};

// Runs the steps in table order on one database. A failed EXPECT lets the sequence go on, so one
// wrong change may be reported again by later steps on the same table; the first failure is the
// one to look at.
TEST_F(AppDataChanges, EachLeavesTheRowsWrittenByHand) {
    std::set<std::string> Covered;
    for (const TAppChange& Case : AppChanges) {
        // The values are part of the trace because the name alone does not tell repeated entries
        // apart, such as the two runs of OdhodPrijave.
        SCOPED_TRACE(Case.Entry + std::string(" ") + Case.Values);
        // Recorded before the statement runs: the set tells which entries have a step, not which
        // ones passed.
        Covered.insert(Case.Entry);
        const korvex::testing::TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Case.Entry);
        // Has to end the test, because the next statement reads the entry's text through this
        // pointer.
        ASSERT_NE(Entry, nullptr);
        const korvex::testing::TStatementRun Done =
            korvex::testing::RunStatement(*Own, Entry->Text, korvex::testing::AppParams(Case.Table, Case.Values));
        EXPECT_TRUE(Done.Completed);
        EXPECT_EQ(Done.RowsAffected, Case.RowsAffected);
        // Runs only after the change has finished, as a statement of its own and without
        // parameters.
        const korvex::testing::TStatementRun Check = korvex::testing::RunStatement(*Own, Case.Check);
        ASSERT_NE(Check.Result, nullptr);
        // Compares the whole table as one text, so a row too many, a missing one or a different
        // order fails as much as a wrong value.
        EXPECT_EQ(korvex::testing::CannedRowsText(korvex::testing::CannedRows(*Check.Result)), Case.Rows);
    }
    // Every data-changing entry of the file has its case.
    for (const korvex::testing::TAppStatement& Entry : Entries_) {
        // The first word ends at a space or a carriage return, so a text that breaks the line
        // right after "update" is recognised too. If neither occurs, the whole text is taken. The
        // comparison below is exact and in lower case.
        const std::string Word = Entry.Text.substr(0, Entry.Text.find_first_of(" \r"));
        if (Word == "insert" || Word == "update" || Word == "delete") {
            // A set holds a name at most once, so an entry with two steps still counts 1, and 0
            // means that a new statement was added without a step here.
            EXPECT_EQ(Covered.count(Entry.Name), 1u) << Entry.Name;
        }
    }
}

}  // namespace
