/*
 * Supplies what is needed to run the application's statements and check them: rows to fill the
 * tables with, cases with their expected results, and the values for the statements' markers. The
 * rows and cases are fixed lists built at their first use, while the marker values are read once
 * from a text file and looked up by entry name and occurrence. AppMarkerParams turns such a list
 * into parameters in marker order. AppResultText then brings a statement's cursor into the text
 * form in which the SELECT cases hold their expected rows. The SELECT cases share rows that none
 * of them changes, but the change cases build on each other and must run in their listed order.
 */
#include "engine/sql/app_statements/app_cases_testsupport.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/results/canned_rows_testsupport.h"

namespace korvex::testing {

// The rows that AppClosingCases expects to find, one element for each table with its name and its
// rows as Column=value pairs. The list is a local static, so the reference stays valid until the
// program ends and each caller gets the same list.
const std::vector<TAppTableRows>& AppClosingRows() {
    // The cases are about kind MP on 2026-12-14, which K1 and K2 meet. K3 differs only in the day
    // and K4 only in the kind, so a statement that lost one of the two conditions would give other
    // sums: Gotovina would be 114.5 with K3, or 21.5 with K4, instead of 14.5.
    static const std::vector<TAppTableRows> Rows = {
        {"dokumenti",
                {"Dokument=MP;Stevilka=101;Datum=2026-12-14;Gotovina=10.5;Kartica1=3;Kartica2=1.25;Boni=2;Kljuc=K1",
                 "Dokument=MP;Stevilka=99;Datum=2026-12-14;Gotovina=4;Ostalo=5;VrstaKupona=KUP1;StevilkaKupona=A-1;"
                 "Kljuc=K2",
                 "Dokument=MP;Stevilka=120;Datum=2026-12-13;Gotovina=100;Ostalo=1;VrstaKupona=KUP1;Kljuc=K3",
                 "Dokument=VP;Stevilka=5;Datum=2026-12-14;Gotovina=7;Kljuc=K4"}},
        // A line carries its document's kind too: Promet's unqualified
        // "dokument" is the line's.
        {"pozicije", {"Dokument=MP;Sifra=A1;Kolicina=2;Pc=10;DDV=22;Kljuc=K1",
                             "Dokument=MP;Sifra=A2;Kolicina=1;Pc=5;Rabat=10;DDV=9.5;Kljuc=K1",
                             "Dokument=MP;Sifra=A1;Kolicina=1;Pc=4;DDV=22;Kljuc=K2",
                             "Dokument=MP;Sifra=A1;Kolicina=10;Pc=10;DDV=22;Kljuc=K3",
                             "Dokument=VP;Sifra=A2;Kolicina=3;Pc=2;DDV=9.5;Kljuc=K4"}},
        {"kuponi", {"SifraKupona=KUP1;OpisKupona=Popust deset", "SifraKupona=KUP2;OpisKupona=Drugi"}},
        {"artikli", {"Sifra=A1;Opis1=Kava;Skupina=G1", "Sifra=A2;Opis1=Rogljic;Skupina=G2"}},
        {"blagovneskupine", {"Sifra=G1;Opis1=Pijace", "Sifra=G2;Opis1=Hrana"}},
    };
    return Rows;
}

// Each case holds an entry's name, the columns to keep (none named means all), whether to sort the
// rows, and the expected text. The markers' values are not here: AppMarkerValues has them under
// the same entry name, so a new case also needs a line in that file.
const std::vector<TAppSelectCase>& AppClosingCases() {
    // The sums follow from AppClosingRows. Promet's 24 is 2 x 10 + 1 x 4, its 4.5 is 5 less 10 %,
    // its 28.5 is both together and its 0.5 is the discount. ZbirPoGrupah splits the same lines by
    // the article's group, so its 24 and 4.5 add up to the same 28.5. It is the one case here that
    // is sorted before it is compared.
    static const std::vector<TAppSelectCase> Cases = {
        {"NaciniPlacila", {}, false, "(2026-12-14, 14.5, 4.25, 0, 0, 2, 5)\n"},
        // K1: 2 x 10 at 22 %, 1 x 5 less 10 % at 9.5 %; K2: 1 x 4 at 22 %.
        {"Promet", {}, false, "(2026-12-14, 24, 4.5, 0, 28.5, 0.5)\n"},
        {"PrviZadnji", {}, false, "(99, MP)\n"},
        {"SeznamKuponov", {}, false, "(5, KUP1, A-1, Popust deset)\n"},
        // Each group's rate is one of its lines' rates.
        {"ZbirPoGrupah", {}, true, "(2026-12-14, G1, Pijace, 22, 24)\n(2026-12-14, G2, Hrana, 9.5, 4.5)\n"},
    };
    return Cases;
}

// One set of rows for all of AppSelectCases, which is possible because a SELECT changes nothing.
// The price is that the cases depend on each other's rows: one more MP document on the 14th would
// alter the sums by day, by seller and by group as well as the document list, so their expected
// texts have to be worked out again.
const std::vector<TAppTableRows>& AppSelectRows() {
    // Rows that must stay out of a result stand beside those that belong in it, and differ from
    // them in one respect where possible. K1 and K2 both have a record in furs for the 14th, but
    // only K2 has an EOR, which splits DavcniNepotrjeni from DavcniPotrjeni. The copies of K3 are
    // stored as 2 and then 1, so KopijeRacuna has to put them in order itself. Numbers such as 7
    // and 12, or 9 and 10, are chosen because they order differently as text.
    static const std::vector<TAppTableRows> Rows = {
        {"mizenazivi", {"Stevilka=1;Naziv=Terasa;Cena=12.5;Status=1", "Stevilka=2;Naziv=Sank;Status=0"}},
        // Table 1: open lines of 2, 0 and -1 and a taken one; table 2 one open.
        {"mize", {"Stevilka=1;Sifra=A1;Kolicina=2", "Stevilka=1;Sifra=A2;Kolicina=0", "Stevilka=1;Sifra=A3;Kolicina=-1",
                  "Stevilka=1;Sifra=A4;Kolicina=1;Status=1", "Stevilka=2;Sifra=A5;Kolicina=1"}},
        {"podatkimaticni", {"StevilkaMP=41;Verzija=1.0"}},
        // K1 and K3 are Ana's (U1), K2 Bojan's (U2) on the 14th; K4 Ana's on
        // the 13th; K5 a wholesale document. K3's status 6 is a cancelled one.
        {"dokumenti",
                {"Dokument=MP;Stevilka=7;Datum=2026-12-14;Leto=2026;Status=1;SifraUporabnika=U1;Stranka=S1;Znesek=30;"
                 "Gotovina=20;Kartice=10;VrstaKartice1=VISA;Kartica1=10;Kljuc=K1",
                 "Dokument=MP;Stevilka=12;Datum=2026-12-14;Leto=2026;Status=2;SifraUporabnika=U2;Stranka=S2;Znesek=8.5;"
                 "Gotovina=8.5;Kljuc=K2",
                 "Dokument=MP;Stevilka=30;Datum=2026-12-14;Leto=2026;Status=6;SifraUporabnika=U1;Znesek=5;Kartice=5;"
                 "VrstaKartice2=MC;Kartica2=5;Kljuc=K3",
                 "Dokument=MP;Stevilka=3;Datum=2026-12-13;Leto=2026;Status=1;SifraUporabnika=U1;Znesek=100;Gotovina=100;"
                 "Kljuc=K4",
                 "Dokument=VP;Stevilka=40;Datum=2026-12-14;Leto=2026;Status=1;SifraUporabnika=U2;Znesek=7;Ostalo=7;"
                 "Kljuc=K5"}},
        // Net values: K1 2 x 1.5 = 3 at 22 % and 3 x 1.2 less 10 % = 3.24 at
        // 9.5 %; K2 1.5 at 22 %; K3 4 at 0 %; K4 15 at 22 %; K5 7 at 9.5 %.
        {"pozicije", {"Dokument=MP;Stevilka=7;Sifra=101;Kolicina=2;Pc=1.5;DDV=22;Kljuc=K1",
                             "Dokument=MP;Stevilka=7;Sifra=102;Kolicina=3;Pc=1.2;Rabat=10;DDV=9.5;Kljuc=K1",
                             "Dokument=MP;Stevilka=12;Sifra=101;Kolicina=1;Pc=1.5;DDV=22;Kljuc=K2",
                             "Dokument=MP;Stevilka=30;Sifra=103;Kolicina=4;Pc=1;DDV=0;Kljuc=K3",
                             "Dokument=MP;Stevilka=3;Sifra=101;Kolicina=10;Pc=1.5;DDV=22;Kljuc=K4",
                             "Dokument=VP;Stevilka=40;Sifra=102;Kolicina=5;Pc=1.4;DDV=9.5;Kljuc=K5"}},
        {"artikli",
                {"Sifra=101;Opis1=Kava;EAN=3830001;Pc=1.5;DDV=22;Enota=kos;Skupina=G1;PodSkupina=P1;Kratko=Kava;Status=A;"
                 "GumbBlagajne=1;Proteini=0.5;Hidrati=2;Mascobe=0.25;Kalorije=40",
                 "Sifra=102;Opis1=Rogljic;EAN=3830002;Pc=1.2;DDV=9.5;Skupina=G2;PodSkupina=P1;Kratko=Rogljic;Status=A;"
                 "GumbBlagajne=1",
                 "Sifra=103;Opis1=Voda;EAN=3830003;Pc=1;DDV=0;Skupina=G1;PodSkupina=P1;Kratko=Aqua;Status=M;GumbBlagajne=1",
                 "Sifra=17;Opis1=kavni napitek;Pc=2;DDV=22;Skupina=G1;PodSkupina=P1;Kratko=Bela;Status=A;GumbBlagajne=0",
                 "Sifra=104;Opis1=Sok;Pc=2;DDV=22;Skupina=G1;PodSkupina=P1;Kratko=Jabolko;Status=A;GumbBlagajne=1"}},
        // P4 lies under G1 but is of the kind "Vse": in no list.
        {"blagovneskupine", {"Sifra=G1;Opis1=Pijace;Tip=Glavna;Mesto=2", "Sifra=G2;Opis1=Hrana;Tip=Glavna;Mesto=1",
                                    "Sifra=G3;Opis1=Ostalo;Tip=Vse;Mesto=0",
                                    "Sifra=P1;Opis1=Sokovi;Tip=Podskupina;Nadrejena=G1;Mesto=5;Barva=$00AC0072",
                                    "Sifra=P2;Opis1=Vina;Tip=Podskupina;Nadrejena=G1;Mesto=2",
                                    "Sifra=P3;Opis1=Kruh;Tip=Podskupina;Nadrejena=G2;Mesto=1",
                                    "Sifra=P4;Opis1=Stara;Tip=Vse;Nadrejena=G1;Mesto=1"}},
        {"tipkovnicaartiklov", {"Tipka=1A;Sifra=101;Opis1=Kava;Barva=red", "Tipka=1B;Sifra=102;Opis1=Rogljic",
                                       "Tipka=2A;Sifra=103;Opis1=Voda"}},
        // 101 is made of 17 and 103, and of 999, which no article has.
        {"sestavnice", {"Sifra=101;SifraMateriala=103;Kolicina=0.2", "Sifra=101;SifraMateriala=17;Kolicina=1",
                               "Sifra=101;SifraMateriala=999;Kolicina=3", "Sifra=102;SifraMateriala=103;Kolicina=1"}},
        {"kuponi", {"SifraKupona=KUP1;OpisKupona=Popust deset;Oblika=P;Popust=10;Aktiven=1;VrstniRed=1",
                           "SifraKupona=KUP2;OpisKupona=Drugi;Oblika=K;VrstniRed=2"}},
        {"zakljuckiblagajne", {"Datum=2026-12-14;Stevilka=14;Leto=2026", "Datum=2026-12-13;Stevilka=13;Leto=2026",
                                      "Datum=2025-12-31;Stevilka=365;Leto=2025"}},
        {"stranke", {"Stranka=S1;Naziv1=Novak d.o.o.;Kraj=Celje;ID=SI111;AliZavezanec=Da",
                            "Stranka=S2;Naziv1=Kos Janez;Kraj=Kranj;ID=222;AliZavezanec=Ne",
                            "Stranka=S3;Naziv1=XXX;Kraj=Ptuj;ID=333",
                            "Stranka=9;Naziv1=Zupan", "Stranka=10;Naziv1=Vidmar"}},
        {"poste", {"Posta=1000;NazivPoste=Ljubljana", "Posta=2000;NazivPoste=Maribor",
                          "Posta=2341;NazivPoste=Limbus pri Mariboru"}},
        {"uporabniki", {"Naziv1=Ana;Geslo=1234;SifraUporabnika=U1;Kartica=C1;Davcna=11111111",
                               "Naziv1=Bojan;Geslo=9999;SifraUporabnika=U2;Kartica=C2;Davcna=22222222",
                               "Naziv1=Cilka;Geslo=5555;SifraUporabnika=U3;Kartica=C3;Davcna=33333333"}},
        {"nacinplacila", {"VrstaPlacila=VISA;OpisKartice=Visa;Oblika=K;Aktiven=1",
                                 "VrstaPlacila=MC;OpisKartice=Mastercard;Oblika=K;Aktiven=0",
                                 "VrstaPlacila=BON;OpisKartice=Bon;Oblika=B;Aktiven=1",
                                 "VrstaPlacila=XX;OpisKartice=Nobena;Oblika=G;Aktiven=0"}},
        // K3 was never sent: its lines have no receipt time.
        {"furs", {"Kljuc=K1;DatumUraRacuna=2026-12-14 09:30;StevilkaRacuna=7",
                         "Kljuc=K2;DatumUraRacuna=2026-12-14 18:05;StevilkaRacuna=12;ZOI=a4f1;EOR=E-12",
                         "Kljuc=K4;DatumUraRacuna=2026-12-13 10:00;StevilkaRacuna=3"}},
        // Ana: 4 h on the 14th, 1.5 h on the 13th and a shift still open.
        {"prijave", {"Zaposleni=11111111;Datum=2026-12-14;Prihod=08:00;Odhod=12:00",
                            "Zaposleni=11111111;Datum=2026-12-13;Prihod=09:00;Odhod=10:30",
                            "Zaposleni=11111111;Datum=2026-12-14;Prihod=13:00",
                            "Zaposleni=22222222;Datum=2026-12-14;Prihod=08:00;Odhod=16:00",
                            // Cilka's shifts of the 12th, one of each kind of duration: plain,
                            // past midnight with and without a borrowed hour, and past
                            // midnight within the arrival's own hour.
                            "Zaposleni=33333333;Datum=2026-12-12;Prihod=22:15;Odhod=06:45",
                            "Zaposleni=33333333;Datum=2026-12-12;Prihod=08:50;Odhod=10:10",
                            "Zaposleni=33333333;Datum=2026-12-12;Prihod=10:50;Odhod=10:10",
                            "Zaposleni=33333333;Datum=2026-12-12;Prihod=22:45;Odhod=06:15",
                            "Zaposleni=33333333;Datum=2026-12-12;Prihod=10:10;Odhod=10:50"}},
        {"dokumentikopije", {"Kopija=2;Dokument=MP;Stevilka=30;Leto=2026;Kljuc=K3;Izpisano=2026-12-14 11:00",
                                    "Kopija=1;Dokument=MP;Stevilka=7;Leto=2026;Kljuc=K1;Izpisano=2026-12-14 09:45",
                                    "Kopija=1;Dokument=MP;Stevilka=30;Leto=2026;Kljuc=K3;Izpisano=2026-12-14 10:00"}},

    };
    // The order of the rows inside a table counts too, because some cases expect a zapst, which
    // numbers the rows as they are added. VrsticaMize expects 3 for the third row of mize,
    // OdprtaPrijava 3 for the third row of prijave, IzvozGlave 2 for K2 and Kuponi 1 for KUP1. New
    // rows therefore go at the end of a table's list; one put in earlier shifts these numbers.
    return Rows;
}

// Each case's rows are worked out by hand from AppSelectRows.
const std::vector<TAppSelectCase>& AppSelectCases() {
    // An entry may stand here more than once, as PrometZavezancev, DavcniVsi and SeznamDokumentov
    // do. Such cases differ in their marker values, which AppMarkerValues keeps apart by
    // occurrence, so the order of the repeats must match the order of that entry's lines in the
    // file. An empty expected text means that the statement must run and give no row. Where
    // sorting is asked for, the rows are written in text order: (101, 10, 3, 0) stands before
    // (101, 2, 7, 0).
    static const std::vector<TAppSelectCase> Cases = {
        {"MizeNazivi", {}, false, "(1, 1, Terasa, 12.5, 1)\n"},
        {"VseMize", {"stevilka", "naziv", "cena", "status"}, true, "(1, Terasa, 12.5, 1)\n(2, Sank, 0, 0)\n"},
        // Table 1's open lines of a quantity other than 0.
        {"NapolniTabelo", {"stevilka", "sifra", "kolicina", "status"}, true, "(1, A1, 2, 0)\n(1, A3, -1, 0)\n"},
        // Every open line of table 1, that of quantity 0 too.
        {"SeznamMize", {"stevilka", "sifra", "kolicina", "status"}, true,
         "(1, A1, 2, 0)\n(1, A2, 0, 0)\n(1, A3, -1, 0)\n"},
        {"VrsticaMize", {"zapst", "stevilka", "sifra", "kolicina", "status"}, false, "(3, 1, A3, -1, 0)\n"},
        {"DokMemDokument", {"dokument", "stevilka", "znesek"}, false, "(VP, 40, 7)\n"},
        // The numbers sort as text.
        {"MemPozicije",
         {"sifra", "kolicina", "stevilka", "naknada"},
         true,
         "(101, 1, 12, 0)\n(101, 10, 3, 0)\n(101, 2, 7, 0)\n(102, 3, 7, 0)\n(103, 4, 30, 0)\n"},
        {"Artikli", {"sifra", "opis1", "ean", "pc", "ddv", "enota"}, false,
         "(101, Kava, 3830001, 1.5, 22, kos)\n"},
        {"ArtikliPoKodi", {"sifra", "opis1"}, true,
         "(102, Rogljic)\n(17, kavni napitek)\n"},
        // Stevilka as a number: 12, not the text's greatest "7"; K3 is
        // cancelled.
        {"PoisciStevilko", {}, false, "(12, MP)\n"},
        // The fast counter as the table holds it, not a till's copy.
        {"ShranjenaStevilkaMP", {}, false, "(41)\n"},
        {"DolociStranko", {"stranka", "naziv1", "kraj"}, false, "(S2, Kos Janez, Kranj)\n"},
        {"StrankaPoKodi", {"stranka", "naziv1", "kraj"}, false, "(S3, XXX, Ptuj)\n"},
        {"FURSPodatki", {}, false, "(a4f1, 2026-12-14 18:05, E-12)\n"},
        {"SestavaHrane", {}, false, "(0.5, 2, 0.25, 40)\n"},
        // No shop has a kind XX, so the bill's payment lines start empty; a row
        // of it here shows the filter at work.
        {"NacinPlacila", {"vrstaplacila", "opiskartice", "oblika"}, false, "(XX, Nobena, G)\n"},
        {"Kuponi", {}, false,
         "(1, KUP1, Popust deset, NULL, P, 1, 10, 0, Popust deset, Popust deset, Popust deset)\n"},
        // Inactive kinds are offered too.
        {"NaciniPlacilaOblike", {"vrstaplacila", "opiskartice", "aktiven"}, false,
         "(VISA, Visa, 1)\n(MC, Mastercard, 0)\n"},
        {"IzbranNacinPlacila", {}, false, ""},
        {"NapolniPrvoVrsto", {}, false, "(G2, Hrana, 1, $00FFAE1F)\n(G1, Pijace, 2, $00FFAE1F)\n"},
        {"TipkovnicaArtiklov", {}, true,
         "(1A, 101, Kava, NULL, red)\n(1B, 102, Rogljic, NULL, $00FFAE1F)\n"},
        // P4 is not a subgroup; G2's P3 is not G1's.
        {"Podskupine", {}, false, "(P2, Vina, 2, $00FFAE1F)\n(P1, Sokovi, 5, $00AC0072)\n"},
        {"TipkaGumba", {"tipka", "sifra", "opis1", "barva"}, false, "(1B, 102, Rogljic, $00FFAE1F)\n"},
        {"StevilkaZakljucka", {}, false, "(14-2026)\n"},
        // K1 (S1 a taxpayer) alone, and K2 (S2 not one) alone.
        {"PrometZavezancev", {}, false, "(2026-12-14, 3, 3.24, 0, 6.24, 0.36)\n"},
        {"PrometZavezancev", {}, false, "(2026-12-14, 1.5, 0, 0, 1.5, 0)\n"},
        {"ZbirPoProdajalcih", {}, true, "(2026-12-14, U1, Ana, 10.24)\n(2026-12-14, U2, Bojan, 1.5)\n"},
        {"VrsteKartic", {"vrstaplacila", "opiskartice"}, false, "(VISA, Visa)\n"},
        {"PoKarticah", {}, false,
         "(2026-12-14, 10, MP)\n"},
        {"PoKarticah1", {}, false, "(2026-12-14, 5, MP)\n"},
        {"Zakljucki", {}, false,
         "(2026-12-14, 35, 20, 15, 0, 0, 0)\n(2026-12-13, 100, 100, 0, 0, 0, 0)\n"},
        // Every seller's documents, the wholesale one too.
        {"ZakljuckiVsi", {}, false,
         "(2026-12-14, 50.5, 28.5, 15, 7, 0, 0)\n(2026-12-13, 100, 100, 0, 0, 0, 0)\n"},
        {"DnevniUporabniki", {}, true, "(135, U1, Ana)\n(15.5, U2, Bojan)\n"},
        // As numbers: 104, not the text's greatest "17".
        {"ProstaSifra", {}, false, "(104)\n"},
        {"IsciMaterial", {"sifra", "opis1"}, true, "(101, Kava)\n(17, kavni napitek)\n"},
        {"ZadnjaSifraSkupine", {}, false, "(2)\n"},
        {"ZadnjaSifraPodskupine", {}, false, "(3)\n"},
        {"NapolniSkupine", {}, false, "(G2, Hrana, Glavna, NULL, 1, $00FFAE1F)\n(G1, Pijace, Glavna, NULL, 2, $00FFAE1F)\n"},
        {"NapolniPodSkupine", {}, false,
         "(P2, Vina, Podskupina, G1, 2, $00FFAE1F)\n(P1, Sokovi, Podskupina, G1, 5, $00AC0072)\n"},
        {"SeznamArtiklov", {"sifra", "opis1", "pc"}, false,
         "(101, Kava, 1.5)\n(17, kavni napitek, 2)\n(102, Rogljic, 1.2)\n(104, Sok, 2)\n(103, Voda, 1)\n"},
        {"SeznamArtiklovIskanje", {"sifra", "opis1"}, false, "(101, Kava)\n(17, kavni napitek)\n"},
        {"SeznamArtiklovFiltri", {"sifra", "opis1", "skupina", "podskupina"}, false,
         "(104, Sok, G1, P1)\n(103, Voda, G1, P1)\n"},
        {"ImeBlagovneSkupine", {}, false, "(P1, Sokovi)\n"},
        {"SifraBlagovneSkupine", {}, false, "(G2, Hrana)\n"},
        {"NormativArtikla", {}, false, "(101, 999, 3, NULL)\n(101, 17, 1, kavni napitek)\n(101, 103, 0.2, Voda)\n"},
        {"ArtikelNaPozicijah", {"sifra", "stevilka"}, true, "(102, 40)\n(102, 7)\n"},
        {"ArtikelVSestavnicah", {"sifra", "siframateriala"}, true, "(101, 103)\n(101, 17)\n(101, 999)\n"},
        // The composition window's own order: none, so sorted here.
        {"SestavaArtikla", {"sifra", "siframateriala", "kolicina", "opis1"}, true,
         "(101, 103, 0.2, Voda)\n(101, 17, 1, kavni napitek)\n(101, 999, 3, NULL)\n"},
        // (TRUE AND naziv1 LIKE ?) OR id LIKE ?.
        {"SeznamStrank", {"stranka", "naziv1"}, false,
         "(S2, Kos Janez)\n(S1, Novak d.o.o.)\n"},
        // As numbers, 10 and not the text's greatest "9"; the codes that are
        // no number count for nothing.
        {"ProstaSifraStranke", {}, false, "(10)\n"},
        {"KrajPoste", {"posta", "nazivposte"}, false, "(2000, Maribor)\n"},
        // Both places hold the text; the window takes the first.
        {"PostaKraja", {"posta", "nazivposte"}, false, "(2000, Maribor)\n(2341, Limbus pri Mariboru)\n"},
        {"StrankaNaDokumentih", {"kljuc", "stranka"}, false, "(K1, S1)\n"},
        // Receipt numbers order as text: "12" before "7".
        {"PostavkeRacunov",
         {"stevilkaracuna", "sifra", "kolicina", "enota", "pc", "ddv", "rabat"},
         false,
         "(12, 101, 1, kos, 1.5, 22, 0)\n(7, 101, 2, kos, 1.5, 22, 0)\n(7, 102, 3, Kos, 1.2, 9.5, 10)\n"},
        // The 14th: bases 3 / 1.22 + 1.5 / 1.22 = 2.46 + 1.23 and
        // 3.24 / 1.095 = 2.96; taxes 0.54 + 0.27 and 0.28.
        {"PrometPoDnevih", {}, false,
         "(2026-12-13, 15, 12.3, 0, 0, 2.7, 0, 0, 10)\n(2026-12-14, 11.74, 3.69, 2.96, 4, 0.81, 0.28, 0.36, 10)\n"},
        {"SKUPINE", {}, false, "(G2, Hrana, 3.6, 3, 0.36)\n(G1, Pijace, 23.5, 17, 0)\n"},
        {"UPORABNIKI", {}, false, "(U1, Ana, 25.6, 19, 0.36)\n(U2, Bojan, 1.5, 1, 0)\n"},
        // The lines carry no names, so their order by name is none: sorted
        // here. One row per line, K4's of the 13th too.
        {"POSAMEZNO", {}, true,
         "(101, NULL, 1.5, 1, 0)\n(101, NULL, 15, 10, 0)\n(101, NULL, 3, 2, 0)\n(102, NULL, 3.6, 3, 0.36)\n"
         "(103, NULL, 4, 4, 0)\n"},
        {"ZBIRNO", {}, true, "(101, NULL, 19.5, 13, 0)\n(102, NULL, 3.6, 3, 0.36)\n(103, NULL, 4, 4, 0)\n"},
        // Every article lies in the subgroup P1.
        {"PODSKUPINE", {}, false, "(P1, Sokovi, 27.1, 20, 0.36)\n"},
        // 4 h and 1.5 h in milliseconds; the open shift adds nothing.
        {"DelovniCas", {}, false, "(11111111, Ana, 19800000)\n"},
        // Everybody's rows (sorted here: two arrive at 08:00 on the 14th); Ana's
        // open shift has no duration.
        {"SeznamUr", {"zaposleni", "datum", "prihod", "odhod", "ure"}, true,
         "(11111111, 2026-12-13, 09:00, 10:30, 1h 30min)\n(11111111, 2026-12-14, 08:00, 12:00, 4h 0min)\n"
         "(11111111, 2026-12-14, 13:00, NULL, NULL)\n(22222222, 2026-12-14, 08:00, 16:00, 8h 0min)\n"
         "(33333333, 2026-12-12, 08:50, 10:10, 1h 20min)\n(33333333, 2026-12-12, 10:10, 10:50, 0h 40min)\n"
         "(33333333, 2026-12-12, 10:50, 10:10, 23h 20min)\n(33333333, 2026-12-12, 22:15, 06:45, 8h 30min)\n"
         "(33333333, 2026-12-12, 22:45, 06:15, 7h 30min)\n"},
        // Cilka's alone, in arrival order; the shift past midnight that ends in
        // its arrival's own hour is 23h 20min, not -1 hours.
        {"SeznamUrZaposlenega", {"naziv1", "prihod", "odhod", "ure"}, false,
         "(Cilka, 08:50, 10:10, 1h 20min)\n(Cilka, 10:10, 10:50, 0h 40min)\n(Cilka, 10:50, 10:10, 23h 20min)\n"
         "(Cilka, 22:15, 06:45, 8h 30min)\n(Cilka, 22:45, 06:15, 7h 30min)\n"},
        // 1 + 0 + 23 + 8 + 7 hours, 20 + 40 + 20 + 30 + 30 minutes.
        {"UreZaposlenega", {}, false, "(33333333, Cilka, 0, 39, 140)\n"},
        // With Ana's 4h and 1h 30min and Bojan's 8h; Ana's open shift adds
        // nothing.
        {"UreVsehZaposlenih", {"izvoz", "ure", "minute"}, false, "(0, 52, 170)\n"},
        // In name order; a departure before the arrival counts negative here.
        {"DelovniCasVsi", {}, false,
         "(11111111, Ana, 19800000)\n(22222222, Bojan, 28800000)\n(33333333, Cilka, -110400000)\n"},
        {"OdprtjeDneva", {"datum", "stevilka", "leto"}, false, "(2026-12-14, 14, 2026)\n"},
        {"StevilkaDneva", {}, false, "(14)\n"},
        {"OdprtaPrijava", {"zapst", "zaposleni"}, false, "(3, 11111111)\n"},
        {"Prijava", {"naziv1", "sifrauporabnika"}, false, "(Bojan, U2)\n"},
        {"ArtikliPodskupine", {}, false,
         "(104, Jabolko, NULL, $00FFAE1F)\n(101, Kava, NULL, $00FFAE1F)\n"},
        {"IzvozGlave",
         {"zapst", "dokument", "stevilka", "gotovina", "oznaka"}, false, "(2, MP, 12, 8.5, 0)\n"},
        {"Zadetki", {}, false, "(XXX, NULL, Ptuj, NULL, 333, Ne, NULL)\n"},
        {"FiskRacun", {"kljuc", "stevilkaracuna", "datumuraracuna", "znesekracuna", "eor"}, false,
         "(K2, 12, 2026-12-14 18:05, 0, E-12)\n"},
        // 101 was never marked for the kitchen.
        {"NarociloKuhinja", {}, false, "(0, Kava, NULL)\n"},
        // The fiscal records of the 14th, its last millisecond included:
        // 18:05 lies after the day's midnight. Bill numbers order as text.
        {"DavcniNepotrjeni", {"kljuc", "stevilkaracuna", "eor"}, false, "(K1, 7, NULL)\n"},
        {"DavcniPotrjeni", {"kljuc", "stevilkaracuna", "eor"}, false, "(K2, 12, E-12)\n"},
        {"DavcniVsi", {"kljuc", "stevilkaracuna"}, false, "(K2, 12)\n(K1, 7)\n"},
        // A period that ends before it starts.
        {"DavcniVsi", {"kljuc", "stevilkaracuna"}, false, ""},
        // One bill's lines, its header and its payment by its key.
        {"PozicijeRacuna", {"sifra", "kolicina", "stevilka", "naknada"}, true, "(101, 2, 7, 0)\n(102, 3, 7, 0)\n"},
        {"DokumentRacuna", {"dokument", "stevilka", "znesek", "kljuc"}, false, "(MP, 12, 8.5, K2)\n"},
        {"PlacilaRacuna", {"znesek", "gotovina", "kartice", "vrstakartice1", "kartica1", "kljuc"}, false,
         "(30, 20, 10, VISA, 10, K1)\n"},
        // K3's copies by their number, not as they were stored; K1's not.
        {"KopijeRacuna", {"kopija", "kljuc", "izpisano"}, false,
         "(1, K3, 2026-12-14 10:00)\n(2, K3, 2026-12-14 11:00)\n"},
        // The document list: a kind's documents of a period holding both its
        // days, newest first; a number only of its own kind.
        {"SeznamDokumentov", {"stevilka", "kljuc"}, false, "(3, K4)\n(30, K3)\n(12, K2)\n(7, K1)\n"},
        {"SeznamDokumentov", {"stevilka", "kljuc"}, false, "(40, K5)\n"},
        {"IskaniDokument", {"stevilka", "dokument", "kljuc"}, false, "(7, MP, K1)\n"},
        {"IskaniDokument", {"stevilka"}, false, ""},
        {"VsebinaDokumenta", {"sifra", "kolicina", "pc"}, true, "(101, 2, 1.5)\n(102, 3, 1.2)\n"},
        // The invoice export's names: a customer by code, a seller by tax
        // number, and nobody for a number no user has.
        {"ImeStranke", {}, false, "(Kos Janez)\n"},
        {"ProdajalecPoDavcni", {"naziv1", "davcna"}, false, "(Bojan, 22222222)\n"},
        {"ProdajalecPoDavcni", {"naziv1", "davcna"}, false, ""},
    };
    // Several sums check each other. ZBIRNO has 3 + 1.5 + 15 = 19.5 for 101, 3.6 for 102 and 4 for
    // 103, and PODSKUPINE's 27.1 is their total. SKUPINE and UPORABNIKI split the same 27.1 as
    // 23.5 + 3.6 and as 25.6 + 1.5. ZakljuckiVsi's 50.5 on the 14th is 30 + 8.5 + 5 + 7, while
    // Zakljucki's 35 is U1's 30 + 5 alone. UreVsehZaposlenih adds hours and minutes apart, 39 + 4
    // + 1 + 8 = 52 and 140 + 30 = 170, with no minutes carried over into hours.
    return Cases;
}

// The state of the tables before the first of AppChangeCases. It is apart from AppSelectRows
// because these rows are altered, and the cases' expected texts show the rows of a whole table. A
// change to a row here runs through each later case that reads its table, until a case overwrites
// or deletes it.
const std::vector<TAppTableRows>& AppChangeRows() {
    // Most tables have a row that the statement must touch and one that it must leave alone. G1
    // and G3 share a colour and G2 has another, so BarvaSkupin changes two rows. A1 has two lines
    // in sestavnice and A2 one, so BrisiSestavnico removes two and keeps the third. K1 has an
    // amount in each payment column, which lets BrisiPlacila show that it clears them all while K2
    // keeps its 3.
    static const std::vector<TAppTableRows> Rows = {
            {"mizenazivi", {"Stevilka=1;Naziv=Terasa;Cena=10", "Stevilka=2;Naziv=Sank"}},
            {"stranke", {"Stranka=S1;Naziv1=Novak;Kraj=Koper", "Stranka=S2;Naziv1=Kovac"}},
            {"podatkimaticni", {"StevilkaMP=7;Verzija=1.0"}},
            {"dokumenti", {"Dokument=MP;Stevilka=1;Datum=2026-12-14;Gotovina=10;Kartice=5;Boni=1;Ostalo=2;Negotovina=3;"
                              "Kartica1=5;Stranka=S1;Kljuc=K1",
                              "Dokument=MP;Stevilka=2;Datum=2026-12-14;Gotovina=3;Stranka=S2;Kljuc=K2"}},
            {"furs", {"Kljuc=K1", "Kljuc=K2"}},
            {"podatkimaticnifurs", {"OznakaPoslovnegaProstora=PP1"}},
            {"tipkovnicaartiklov", {"Tipka=101", "Tipka=102;Sifra=A1"}},
            {"mize", {"Stevilka=1;Sifra=A1;Kolicina=2", "Stevilka=1;Sifra=A2;Kolicina=1", "Stevilka=2;Sifra=A1;Kolicina=3"}},
            {"zakljuckiblagajne", {"Datum=2026-12-13;Stevilka=1;Leto=2026"}},
            {"prijave", {"Zaposleni=Z1;VrstaUre=200;Datum=2026-12-14;Prihod=08:00",
                            "Zaposleni=Z2;VrstaUre=100;Datum=2026-12-14;Prihod=09:00"}},
            {"sestavnice", {"Sifra=A1;SifraMateriala=M1;Kolicina=1", "Sifra=A1;SifraMateriala=M2;Kolicina=2",
                               "Sifra=A2;SifraMateriala=M1;Kolicina=3"}},
            {"blagovneskupine", {"Sifra=G1;Barva=0094E6FB", "Sifra=G2;Barva=00112233", "Sifra=G3;Barva=0094E6FB"}},
            {"artikli", {"Sifra=A1;Opis1=Kava"}},
    };
    // The tables pozicije and dokumentikopije get no rows here, so the checks after
    // VpisVrsticePozicije and KopijaDokumenta see just the one row that was inserted.
    return Rows;
}

// In the order they run: each case sees the rows the cases before it left.
const std::vector<TAppChangeCase>& AppChangeCases() {
    // Each case holds the entry's name, the number of rows it must change, a SELECT that reads the
    // table afterwards and the text expected from it. The chain is visible in mizenazivi: CenaMize
    // sets 12.5 for table 1, CenaMizeNic puts it back to 0, ImeMize renames table 2, and each
    // later text still carries these results. Moving or dropping a case means working out the
    // texts after it again. The SELECTs ask for no order; the texts list the rows as they were
    // added, with a new row last.
    static const std::vector<TAppChangeCase> Cases = {
        {"PreveriMize", 1,
         "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 10, 1)\n(2, Sank, 0, 1)\n(3, Vrt, 0, 1)\n"},
        {"CenaMize", 1,
         "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 12.5, 1)\n(2, Sank, 0, 1)\n(3, Vrt, 0, 1)\n"},
        {"CenaMizeNic", 1,
         "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 0, 1)\n(2, Sank, 0, 1)\n(3, Vrt, 0, 1)\n"},
        {"ImeMize", 1, "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 0, 1)\n(2, Okno, 0, 1)\n(3, Vrt, 0, 1)\n"},
        {"IzklopMize", 1, "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 0, 1)\n(2, Okno, 0, 1)\n(3, NEAKTIVNA, 0, 0)\n"},
        {"VklopMize", 1, "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 0, 1)\n(2, Okno, 0, 1)\n(3, 3, 0, 1)\n"},
        {"CenaMizeManj", 1, "select stevilka, naziv, cena, status from mizenazivi",
         "(1, Terasa, 0, 1)\n(2, Okno, -2.5, 1)\n(3, 3, 0, 1)\n"},
        {"ImeProstora1", 1, "select zavihek1, zavihek2, zavihek3, zavihek4 from podatkimaticni",
         "(Terasa, NULL, NULL, NULL)\n"},
        {"ImeProstora2", 1, "select zavihek1, zavihek2, zavihek3, zavihek4 from podatkimaticni",
         "(Terasa, Bar, NULL, NULL)\n"},
        {"ImeProstora3", 1, "select zavihek1, zavihek2, zavihek3, zavihek4 from podatkimaticni",
         "(Terasa, Bar, Vrt, NULL)\n"},
        {"ImeProstora4", 1, "select zavihek1, zavihek2, zavihek3, zavihek4 from podatkimaticni",
         "(Terasa, Bar, Vrt, Klet)\n"},

        {"NovaStranka", 1,
         "select stranka, naziv1, naziv2, email, drzava, naslov1, kraj, posta, telefon, gsm, id, alizavezanec, status "
         "from stranke",
         "(S1, Novak, NULL, NULL, NULL, NULL, Koper, NULL, NULL, NULL, NULL, Ne, D)\n"
         "(S2, Kovac, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, Ne, D)\n"
         "(S3, Horvat, NULL, h@x.si, SI, Glavna 1, Ljubljana, NULL, NULL, 041, NULL, Ne, D)\n"},
        {"PopraviStranko", 1,
         "select stranka, naziv1, naziv2, email, drzava, naslov1, kraj, posta, telefon, gsm, id, alizavezanec, status "
         "from stranke",
         "(S1, Novak, NULL, NULL, NULL, NULL, Koper, NULL, NULL, NULL, NULL, Ne, D)\n"
         "(S2, Kovac d.o.o., Trgovina, info@kovac.si, NULL, Obala 2, Piran, 6330, 056, NULL, SI123, Da, D)\n"
         "(S3, Horvat, NULL, h@x.si, SI, Glavna 1, Ljubljana, NULL, NULL, 041, NULL, Ne, D)\n"},
        {"BrisiStranko", 1, "select stranka, naziv1 from stranke",
         "(S1, Novak)\n(S2, Kovac d.o.o.)\n"},
        // The columns it names; the others take their defaults.
        {"ShraniNovoStranko", 1,
         "select stranka, naziv1, naziv2, email, drzava, naslov1, kraj, posta, telefon, gsm, id, alizavezanec, status, "
         "grevmm, vrstacene from stranke where stranka = '4'",
         "(4, Zuzek d.o.o., Cebelarstvo, info@zuzek.si, NULL, Glavni trg 1, CELJE, 3000, 03 123, NULL, SI765, Ne, D, 1, "
         "MPC)\n"},

        {"HitraStevilkaMP", 1, "select stevilkamp, verzija, leto from podatkimaticni",
         "(8, 1.0, 2007)\n"},
        {"StevilkaMP", 1, "select stevilkamp, verzija, leto from podatkimaticni",
         "(41, 1.0, 2007)\n"},
        {"VerzijaPodatkov", 1, "select stevilkamp, verzija, leto from podatkimaticni",
         "(41, 2.5, 2007)\n"},

        // Status is the text's own 1; DeviznaCena is left to its default.
        {"VpisVrsticePozicije", 1,
         "select dokument, sifra, opis1, kolicina, rabat, pc, ddv, status, leto, kreirano, zakljuceno, kljuc, stevilka, "
         "stanje, tip, drugiopis, vpc2, kalkrazlika, dodatentekst, deviznacena from pozicije",
         "(MP, A1, Kava, 2, 10, 1.8, 22, 1, 2026, 2026-12-14 08:15, NULL, K1, 1, 5, B, NULL, 1.3, 0.1, brez sladkorja, 0)\n"},

        {"VpisDokumenta", 1,
         "select kljuc, stevilka, datum, znesek, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, "
         "stranka, status, kreirano, zakljuceno, placilo, stornodatumura, poslovniprostor, zaprto from dokumenti",
         "(K1, 1, 2026-12-14, 0, 10, 5, 3, 2, 1, 5, NULL, S1, 0, NULL, NULL, TRR, NULL, NULL, 0)\n"
         "(K2, 2, 2026-12-14, 0, 3, 0, 0, 0, 0, 0, NULL, S2, 0, NULL, NULL, TRR, NULL, NULL, 0)\n"
         "(K3, 3, 2026-12-14, 24.6, 20, 4.6, 0, 0, 0, 4.6, VISA, S1, 1, 2026-12-14 09:30, 2026-12-14 09:31, Gotovina, "
         "NULL, PP1, 0)\n"},
        {"BrisiPlacila", 1,
         "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
         "(K1, 0, 0, 0, 0, 0, 0, NULL, S1)\n(K2, 3, 0, 0, 0, 0, 0, NULL, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
        {"PlaciloKartica", 1,
         "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
         "(K1, 0, 0, 0, 0, 0, 0, NULL, S1)\n(K2, 3, 3, 0, 0, 0, 3, MC, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
        {"PlaciloGotovina", 1,
         "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
         "(K1, 12, 0, 0, 0, 0, 0, NULL, S1)\n(K2, 3, 3, 0, 0, 0, 3, MC, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
        {"PlaciloNegotovina", 1,
         "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
         "(K1, 12, 0, 2.5, 0, 0, 0, NULL, S1)\n(K2, 3, 3, 0, 0, 0, 3, MC, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
        {"PlaciloBoni", 1,
         "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
         "(K1, 12, 0, 2.5, 0, 0, 0, NULL, S1)\n(K2, 3, 3, 0, 0, 1, 3, MC, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
        {"PlaciloOstalo", 1,
         "select kljuc, gotovina, kartice, negotovina, ostalo, boni, kartica1, vrstakartice1, stranka from dokumenti",
         "(K1, 12, 0, 2.5, 3, 0, 0, NULL, S1)\n(K2, 3, 3, 0, 0, 1, 3, MC, S2)\n(K3, 20, 4.6, 0, 0, 0, 4.6, VISA, S1)\n"},
        {"OdstraniStranko", 1, "select kljuc, stranka from dokumenti",
         "(K1, S1)\n(K2, NULL)\n(K3, S1)\n"},
        // That document's alone.
        {"StrankaDokumenta", 1, "select kljuc, stranka from dokumenti",
         "(K1, S1)\n(K2, S2)\n(K3, S1)\n"},
        {"KopijaVDokumentu", 1, "select kljuc, kopija from dokumenti", "(K1, 0)\n(K2, 0)\n(K3, 1)\n"},
        {"BrisiDokumente", 3, "select kljuc from dokumenti", ""},

        {"ZOI", 1,
         "select kljuc, zoi, orgzoi, eor, idsporocila, naknadnoposiljanje from furs",
         "(K1, abc123, abc, NULL, NULL, 0)\n(K2, NULL, NULL, NULL, NULL, 0)\n"},
        {"EOR", 1,
         "select kljuc, zoi, orgzoi, eor, idsporocila, naknadnoposiljanje from furs",
         "(K1, abc123, abc, e-1, m-1, 0)\n(K2, NULL, NULL, NULL, NULL, 0)\n"},
        {"NaknadniZOI", 1,
         "select kljuc, zoi, orgzoi, eor, idsporocila, naknadnoposiljanje from furs",
         "(K1, abc123, abc, e-1, m-1, 0)\n(K2, def, de, NULL, NULL, 1)\n"},

        {"VpisFurs", 1,
         "select kljuc, zoi, datumuraposiljanja, davcna, stevilcenje, stevilkaracuna, idkupca, znesekracuna, "
         "sstopnjaddv, sosnovaddv, sznesekddv, zstopnjaddv, pstopnjaddv, prodajalec, neslovenec, orgzoi, vsistemu, "
         "elektronskanapravastorna, stevilkaracunastorna, datumuraracunastorna from furs where kljuc = 'K3'",
         "(K3, NULL, 2026-12-14 09:30, 12345678, B, 3, SI123, 24.4, 22, 20, 4.4, 9.5, 4, 87654321, 0, ORGZOI, 1, EN1, 2, "
         "2026-12-13 18:00)\n"},

        {"KopijaDokumenta", 1, "select kopija, dokument, stevilka, leto, izpisano, sifrauporabnika, kljuc, elektronskanaprava from dokumentikopije",
         "(1, MP, 3, 2026, 2026-12-14 10:00, U1, K3, EN1)\n"},

        {"PrijavaFurs", 1,
         "select oznakaposlovnegaprostora, prijavljen, datumprijave, halmira from podatkimaticnifurs",
         "(PP1, 1, 2026-12-14 07:45, 12345678)\n"},

        {"NovaTipka", 1,
         "select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov",
         "(101, NULL, NULL, NULL, $00FFAE1F)\n(102, A1, NULL, NULL, $00FFAE1F)\n(2031, NULL, NULL, NULL, $00FFAE1F)\n"},
        {"TipkaArtikla", 1,
         "select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov",
         "(101, A2, Caj, caj.bmp, 00FF0000)\n(102, A1, NULL, NULL, $00FFAE1F)\n(2031, NULL, NULL, NULL, $00FFAE1F)\n"},
        {"BrisiKratkeTipke", 1, "select tipka, sifra from tipkovnicaartiklov",
         "(101, A2)\n(102, A1)\n"},

        {"DajNaMizo", 1, "select stevilka, sifra, opis1, kolicina, pc, status, kreirano, zakljuceno, dodatentekst from mize",
         "(1, A1, NULL, 2, 0, 0, NULL, NULL, NULL)\n(1, A2, NULL, 1, 0, 0, NULL, NULL, NULL)\n"
         "(2, A1, NULL, 3, 0, 0, NULL, NULL, NULL)\n(2, A3, Sok, 1, 1.2, 0, 2026-12-14 11:00, NULL, z ledom)\n"},
        {"KolicinaManj", 1, "select stevilka, sifra, kolicina, status from mize",
         "(1, A1, 1, 0)\n(1, A2, 1, 0)\n(2, A1, 3, 0)\n(2, A3, 1, 0)\n"},
        {"PlacanaMiza", 2, "select stevilka, sifra, kolicina, status from mize",
         "(1, A1, 1, 1)\n(1, A2, 1, 1)\n(2, A1, 3, 0)\n(2, A3, 1, 0)\n"},
        {"KolicinaVec", 1, "select stevilka, sifra, kolicina, status from mize",
         "(1, A1, 1, 1)\n(1, A2, 1, 1)\n(2, A1, 4, 0)\n(2, A3, 1, 0)\n"},

        {"OdpriDan", 1,
         "select datum, uraotvoritve, urazakljucka, promet, gotovina, kartice, boni, negotovina, ostalo, obroki, stevilka "
         "from zakljuckiblagajne",
         "(2026-12-13, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 1)\n(2026-12-14, 2026-12-14 07:00, NULL, 0, 0, 0, 0, 0, 0, 0, 2)\n"},
        // A closing for a day that was never opened changes nothing.
        {"ZakljucekBlagajne", 0,
         "select datum, uraotvoritve, urazakljucka, promet, gotovina, kartice, boni, negotovina, ostalo, obroki, stevilka "
         "from zakljuckiblagajne",
         "(2026-12-13, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 1)\n(2026-12-14, 2026-12-14 07:00, NULL, 0, 0, 0, 0, 0, 0, 0, 2)\n"},
        {"ZakljucekBlagajne", 1,
         "select datum, uraotvoritve, urazakljucka, promet, gotovina, kartice, boni, negotovina, ostalo, obroki, stevilka "
         "from zakljuckiblagajne",
         "(2026-12-13, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 1)\n"
         "(2026-12-14, 2026-12-14 07:00, 2026-12-14 22:00, 27.6, 20, 7.6, 0, 0, 0, 0, 2)\n"},

        {"NovArtikel", 1,
         "select sifra, opis1, enota, ddv, pc, skupina, ean, gumbblagajne, lastnacena, kuhinja, gostinec, alizaloga, pon "
         "from artikli",
         "(A1, Kava, Kos, 0, 0, NULL, NULL, 1, 0, NULL, Pija\350a, Da, 1)\n"
         "(A3, Sok, l, 9.5, 1.2, G2, 3830000000001, 0, 0.6, 0, Hrana, Da, 1)\n"},

        {"BrisiSestavnico", 2, "select sifra, siframateriala, kolicina from sestavnice",
         "(A2, M1, 3)\n"},
        // The other columns keep their defaults.
        {"NovaSestavina", 1, "select sifra, siframateriala, kolicina, status from sestavnice",
         "(A2, M1, 3, 0)\n(A1, M2, 0.5, 0)\n"},
        {"PopraviArtikel", 1,
         "select sifra, opis1, enota, ddv, pc, skupina, podskupina, status, kratko, slika, barva, ean, gumbblagajne, "
         "lastnacena, kuhinja, gostinec, proteini from artikli",
         "(A1, Kava, Kos, 0, 0, NULL, NULL, NULL, NULL, NULL, $00FFAE1F, NULL, 1, 0, NULL, Pija\350a, 0)\n"
         "(A3, Sok jabolko, l, 0, 1.5, G1, P1, S, Jabolko, sok.png, clYellow, 3830000000002, 1, 0.7, 1, razno, 0)\n"},
        {"DrugiPodatkiArtikla", 1, "select sifra, opis1, proteini, hidrati, mascobe, kalorije from artikli",
         "(A1, Kava, 0, 0, 0, 0)\n(A3, Sok jabolko, 13, 2, 0, 250)\n"},
        // Only the article's own buttons.
        {"BarvaTipkArtikla", 1, "select tipka, sifra, barva from tipkovnicaartiklov",
         "(101, A2, 00FF0000)\n(102, A1, clYellow)\n"},
        {"BrisiArtikel", 1, "select sifra, opis1 from artikli", "(A3, Sok jabolko)\n"},

        {"BarvaSkupin", 2, "select sifra, barva from blagovneskupine",
         "(G1, $00FFAE1F)\n(G2, 00112233)\n(G3, $00FFAE1F)\n"},
        {"NovaSkupina", 1, "select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine",
         "(G1, NULL, Vse, NULL, 0, $00FFAE1F)\n(G2, NULL, Vse, NULL, 0, 00112233)\n(G3, NULL, Vse, NULL, 0, $00FFAE1F)\n"
         "(P1, Sokovi, Podskupina, G1, 3, $00DCDCDC)\n"},
        {"PopraviSkupino", 1, "select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine",
         "(G1, NULL, Vse, NULL, 0, $00FFAE1F)\n(G2, NULL, Vse, NULL, 0, 00112233)\n(G3, NULL, Vse, NULL, 0, $00FFAE1F)\n"
         "(P1, Sadni sokovi, Podskupina, G1, 1, $005A5A5A)\n"},
        // A code that no row has changes nothing.
        {"PopraviSkupino", 0, "select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine",
         "(G1, NULL, Vse, NULL, 0, $00FFAE1F)\n(G2, NULL, Vse, NULL, 0, 00112233)\n(G3, NULL, Vse, NULL, 0, $00FFAE1F)\n"
         "(P1, Sadni sokovi, Podskupina, G1, 1, $005A5A5A)\n"},

        // The minutes read the new odhod; the lunch break is taken from type
        // 200 only, and only above 30 minutes.
        {"OdhodPrijave", 1,
         "select zaposleni, prihod, odhod, dejanskeminute, odbitkiminutemalica from prijave",
         "(Z1, 08:00, 16:30, 510, 480)\n(Z2, 09:00, NULL, 0, 0)\n"},
        {"OdhodPrijave", 1,
         "select zaposleni, prihod, odhod, dejanskeminute, odbitkiminutemalica from prijave",
         "(Z1, 08:00, 16:30, 510, 480)\n(Z2, 09:00, 10:00, 60, 0)\n"},
    };
    // OdhodPrijave runs twice, each time for another row. From 08:00 to 16:30 are 510 minutes, and
    // Z1, of type 200, keeps 510 - 30 = 480; Z2, of type 100, gets 60 and 0. ZakljucekBlagajne
    // also runs twice, first with 0 changed rows and then with 1. In the texts for artikli, \350
    // is the single byte 0xE8: an octal escape ends after three digits, while a hexadecimal one
    // would also swallow the letter a that follows.
    return Cases;
}

// ---- Marker values ----

namespace {

// Takes blanks off both ends and leaves those inside, as in a DateTime value between day and time.
// Only the space character counts, so a tab or a carriage return stays part of the text.
std::string TrimmedText(const std::string& Text) {
    const std::size_t First = Text.find_first_not_of(' ');
    // A text that is empty or all blanks has no first character to start from. Without this
    // return, substr would be called with npos and throw.
    if (First == std::string::npos) return {};
    // The second argument is a length, hence the + 1: for "  Text MP " the first character is at 2
    // and the last at 8, which makes 7 characters, "Text MP". The search from the end cannot fail
    // here, as a character other than a blank is known to exist.
    return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

using TMarkerLines = std::map<std::string, std::vector<std::vector<TAppMarkerValue>>>;

// Reads the marker values, one line for each run of an entry: the entry's name, a colon, and then
// pairs of a setter and a value parted by semicolons, as in "Promet: Text MP; Date 2026-12-14".
// Whatever it cannot read ends in an exception that shows the line, so a slip in the file is not
// taken for a statement without markers.
TMarkerLines LoadMarkerLines() {
    // The three parent_path calls climb from this source file through app_statements and sql to
    // engine, and the rest goes down into dataset/testdata. The source tree must therefore be
    // present when the tests run, and the count of steps has to change if this file moves to
    // another depth. A relative __FILE__ is resolved from the working directory.
    const auto Path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "dataset" / "testdata" /
                      "app_marker_values.txt";
    std::ifstream In(Path);
    if (!In) throw std::runtime_error("cannot read " + Path.string());
    TMarkerLines Lines;
    std::string Line;
    while (std::getline(In, Line)) {
        // Only a # in the first column makes a comment. A line of blanks alone is not empty, so it
        // goes on to the next check and is refused for having no colon.
        if (Line.empty() || Line[0] == '#') continue;
        // The first colon ends the name, so later ones are free for values such as 09:30. An
        // entry's name itself cannot contain a colon.
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string::npos) throw std::runtime_error("no entry name: " + Line);
        std::vector<TAppMarkerValue> Values;
        std::size_t At = Colon + 1;
        // A line that ends at its colon skips this loop and stores an empty list. That is how an
        // entry without markers is written; it still needs its line, because AppMarkerValues
        // throws for a name it does not find.
        while (At < Line.size()) {
            std::size_t End = Line.find(';', At);
            // The last pair needs no semicolon after it. End then equals the line's length, At
            // becomes one more than that, and the loop ends.
            if (End == std::string::npos) End = Line.size();
            const std::string Each = TrimmedText(Line.substr(At, End - At));
            At = End + 1;
            // Lets a line end in a semicolon, or hold two in a row, without making a marker of the
            // gap.
            if (Each.empty()) continue;
            // The first blank parts the setter from the value, and any later one belongs to the
            // value: "DateTime 2026-12-14 09:30" gives DateTime and "2026-12-14 09:30".
            const std::size_t Blank = Each.find(' ');
            // A setter alone is an error. Since blanks at the end were already trimmed, an empty
            // text cannot be written in this form; a missing value is written as Null with the
            // name of its type.
            if (Blank == std::string::npos) throw std::runtime_error("no value: " + Line);
            Values.push_back({Each.substr(0, Blank), Each.substr(Blank + 1)});
        }
        // Lines of the same name are collected in file order, and their position becomes the
        // occurrence. The name is taken as it stands up to the colon, so blanks before it or
        // between it and the colon would make it another entry. Moving Values is fine because each
        // line starts with a new one.
        Lines[Line.substr(0, Colon)].push_back(std::move(Values));
    }
    return Lines;
}

}  // namespace

// Gives the values for one run of an entry. Occurrence counts from 0, so the second case of
// PrometZavezancev reads that entry's second line with 1. The reference points into a list that is
// never changed after loading, so it stays valid until the program ends.
const std::vector<TAppMarkerValue>& AppMarkerValues(const std::string& Entry, std::size_t Occurrence) {
    // The file is read at the first call only. If reading throws, the static counts as not yet
    // built, and the next call tries again.
    static const TMarkerLines Lines = LoadMarkerLines();
    const auto Found = Lines.find(Entry);
    // The name is tested before the count, since an entry that was not found has no list to
    // measure. An unknown name and an occurrence past the last line end in the same exception,
    // which gives both the name and the number.
    if (Found == Lines.end() || Occurrence >= Found->second.size())
        throw std::runtime_error("no marker values for " + Entry + " #" + std::to_string(Occurrence));
    return Found->second[Occurrence];
}

// Turns one pair from the file into a parameter. The setter's name decides the type, so the same
// characters can go in as text or as a number: "Text 2026" and "Integer 2026" make different
// parameters.
TSqlParam AppMarkerParam(const TAppMarkerValue& Value) {
    const std::string& S = Value.Setter;
    if (S == "Text") return TSqlParam::Text(Value.Value);
    // stoi throws for a text that does not begin with a number or does not fit an int, and so does
    // stod below for what it cannot read. Both stop at the first character that does not fit, so
    // "12x" is read as 12.
    if (S == "Integer") return TSqlParam::Integer(std::stoi(Value.Value));
    if (S == "Float") return TSqlParam::Float(std::stod(Value.Value));
    // Only the exact spelling True is true; any other value, "true" and "1" among them, gives
    // false.
    if (S == "Boolean") return TSqlParam::Boolean(Value.Value == "True");
    // The three kinds of time go through AppParam with a column each, Datum for a day, Kreirano
    // for a day with a time and Prihod for a time alone. The column stands for the wanted type and
    // does not tie the value to that table: a Date marker of a statement about prijave is made the
    // same way.
    if (S == "Date") return AppParam("dokumenti", "Datum", Value.Value);
    if (S == "DateTime") return AppParam("dokumenti", "Kreirano", Value.Value);
    if (S == "Time") return AppParam("prijave", "Prihod", Value.Value);
    // Even a missing value has a type. For Null the value part of the pair names it, so "Null
    // Date" gives a parameter without a value that is still a date.
    if (S == "Null") {
        // The names are compared whole and in this spelling. A name that is not among the five
        // gives TypeNone and no error, unlike an unknown setter.
        const std::uint8_t Type = Value.Value == "String"     ? rezezo::TypeString
                                  : Value.Value == "Float"    ? rezezo::TypeFloat
                                  : Value.Value == "DateTime" ? rezezo::TypeTimestamp
                                  : Value.Value == "Date"     ? rezezo::TypeDate
                                  : Value.Value == "Integer"  ? rezezo::TypeInteger
                                                              : rezezo::TypeNone;
        return TSqlParam::Null(Type);
    }
    // Reached when no setter matched. The comparison takes account of case, so "text" ends here as
    // well.
    throw std::runtime_error("no setter " + S);
}

// Keeps the order of the list, because the values belong to the statement's markers by position.
// An empty list gives no parameters, as the entries without markers need.
std::vector<TSqlParam> AppMarkerParams(const std::vector<TAppMarkerValue>& Values) {
    std::vector<TSqlParam> Params;
    for (const TAppMarkerValue& Value : Values) Params.push_back(AppMarkerParam(Value));
    return Params;
}

// ---- Results ----

std::string AppResultText(rezezo::TDataCursor& Result, const TAppSelectCase& Case) {
    // The rows are taken out first, and the columns are chosen from these texts afterwards. The
    // statement itself runs as the application sends it, with its full column list.
    std::vector<TCannedRow> Rows = CannedRows(Result);
    // A case without columns is compared in full, so it also checks how many columns the statement
    // gives and in what order.
    if (!Case.Columns.empty()) {
        std::vector<std::string> Names;
        // The cursor counts its fields from 1. Skipping the hidden ones keeps the positions in
        // Names in step with the cells of the rows; counting a hidden field would shift each
        // column after it by one.
        for (int k = 1; k <= Result.GetFieldCount(); ++k)
            if (!Result.GetFieldDescAt(k)->Hidden()) Names.push_back(Result.GetFieldDescAt(k)->FieldName());
        std::vector<std::size_t> Kept;
        // Finds each wanted column's position once, before any row is touched. Names are compared
        // without regard to case, as the cases write them small and the tables do not: "sifra"
        // finds Sifra.
        for (const std::string& Column : Case.Columns) {
            std::size_t Visible = 0;
            while (Visible < Names.size() && strcasecmp(Names[Visible].c_str(), Column.c_str()) != 0) ++Visible;
            // The message is returned in place of the rows. It equals no expected text, so the
            // caller's comparison fails and shows which entry lacks which column.
            if (Visible == Names.size()) return Case.Entry + " has no column " + Column;
            Kept.push_back(Visible);
        }
        // Cells come out in the order of Case.Columns, and a new row is filled before the old one
        // is replaced. With Kept as 1, 3 a row (3, 1, x, A3) becomes (1, A3).
        for (TCannedRow& Row : Rows) {
            TCannedRow Picked;
            for (std::size_t k : Kept) Picked.push_back(Row[k]);
            Row = Picked;
        }
    }
    // Sorting comes after the columns were picked, so only the kept cells decide the order, and a
    // column left out cannot influence it. Without Sort the rows stay as the statement gave them,
    // which makes the comparison a check of its ORDER BY too.
    return CannedRowsText(Case.Sort ? Sorted(Rows) : Rows);
}

}  // namespace korvex::testing
