// The application's grouped statements of the daily closing, run with their
// markers on a database shaped like the application's, against rows
// written by hand and against sums the test computes itself.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <strings.h>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/app_database_testsupport.h"
#include "engine/sql/canned_rows_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/app_statements.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CannedRows;
using korvex::testing::CannedRowsText;
using korvex::testing::Sorted;
using korvex::testing::TSqlParam;

// Writes the day as zero-padded year, month and day, so 2026, 12, 14 gives "2026-12-14": ten
// characters and the terminator, inside the 16 bytes. The text goes to AppParam under
// dokumenti.Datum, the column the test rows fill with their days.
TSqlParam DateParam(int Year, unsigned Month, unsigned Day) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%04d-%02u-%02u", Year, Month, Day);
    return korvex::testing::AppParam("dokumenti", "Datum", Text);
}

// Text holds a day and a time, such as "2026-12-14 23:59", and is given under Kreirano instead of
// the Datum that DateParam uses. PostavkeRacunov takes two of these as the ends of its period.
TSqlParam TimestampParam(const std::string& Text) {
    return korvex::testing::AppParam("dokumenti", "Kreirano", Text);
}

// Googletest builds a new fixture object for each test, so a test relies on no other: it fills the
// tables it needs with AddRows and then reads results through RowsOf.
class AppGroupedStatements : public korvex::testing::SqlStatementTest {
protected:
    // The base's set-up has to come first, because Own belongs to the base and is dereferenced on
    // the next line. The tables must exist before a test calls AddRows.
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
    }

    // Each row is one text of Column=value pairs parted by semicolons. A row names only the
    // columns its test cares about; for example the first test's K2 has no Kartica1 and adds
    // nothing to the card sum.
    void AddRows(const std::string& Table, const std::vector<std::string>& Rows) {
        korvex::testing::AddAppRows(*Own, Table, Rows);
    }

    // Columns names the result's columns kept, in that order (case
    // ignored); empty keeps them all.
    std::vector<korvex::testing::TCannedRow> RowsOf(const std::string& Name, const std::vector<TSqlParam>& Params,
                                                    const std::vector<std::string>& Columns = {}) {
        // Entries are found by name, so a misspelt name in a test ends here as a failure that
        // shows the name, with no rows returned.
        const korvex::testing::TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Name);
        if (!Entry) {
            ADD_FAILURE() << "no entry " << Name;
            return {};
        }
        // Params has to follow the order of the statement's markers. That order differs between
        // entries: NaciniPlacila takes the kind and then the day, PrviZadnji the day and then the
        // kind.
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Entry->Text, Params);
        // EXPECT is used because the fatal ASSERT macros need a function that returns void, and
        // this one returns rows. The run therefore goes on after a failure, and the next line has
        // to guard against a missing result.
        EXPECT_TRUE(Done.Completed) << Name;
        if (!Done.Result) return {};
        std::vector<korvex::testing::TCannedRow> Rows = CannedRows(*Done.Result);
        if (Columns.empty()) return Rows;
        std::vector<std::size_t> Kept;
        std::size_t Visible = 0;
        std::vector<std::string> Names;
        // Fields count from 1 here, while Names counts from 0. Hidden fields are left out so that
        // a position in Names can serve as the index of a cell in the rows from CannedRows.
        for (int k = 1; k <= Done.Result->GetFieldCount(); ++k)
            if (!Done.Result->GetFieldDescAt(k)->Hidden()) Names.push_back(Done.Result->GetFieldDescAt(k)->FieldName());
        // For each wanted column the search stops at the first visible field of that name, so of
        // two result columns with the same name the earlier one is taken.
        for (const std::string& Column : Columns) {
            for (Visible = 0; Visible < Names.size(); ++Visible)
                if (strcasecmp(Names[Visible].c_str(), Column.c_str()) == 0) break;
            // The inner loop leaves Visible equal to the size when nothing matched. Stopping here
            // keeps an index past the end out of Kept, where it would later read outside a row.
            if (Visible == Names.size()) {
                ADD_FAILURE() << Name << " has no column " << Column;
                return {};
            }
            Kept.push_back(Visible);
        }
        // Rebuilds each row with the wanted cells in the order of Columns, not in the order of the
        // SELECT list. With Names of zapst, dokument, stevilka and Columns of stevilka, dokument,
        // Kept is 2, 1.
        for (auto& Row : Rows) {
            korvex::testing::TCannedRow Picked;
            // Picked is filled completely before it replaces Row, since the cells are still being
            // read from Row and may be wanted in another order.
            for (std::size_t k : Kept) Picked.push_back(Row[k]);
            Row = Picked;
        }
        return Rows;
    }

    // Loaded while the fixture object is built, so it is ready before SetUp. RowsOf looks
    // statements up in it, and the coverage check of the second test walks through it.
    std::vector<korvex::testing::TAppStatement> Entries_ = korvex::testing::LoadAppStatements();
};

TEST_F(AppGroupedStatements, DailyClosingGivesTheRowsWrittenByHand) {
    // Only K1 and K2 are both of kind MP and of the 14th. K3 misses the day and K4 the kind, and
    // each carries amounts that would show at once in a sum: 100 and 7 in Gotovina.
    AddRows("dokumenti",
            {"Dokument=MP;Stevilka=101;Datum=2026-12-14;Gotovina=10.5;Kartica1=3;Kartica2=1.25;Boni=2;Kljuc=K1",
             "Dokument=MP;Stevilka=99;Datum=2026-12-14;Gotovina=4;Ostalo=5;VrstaKupona=KUP1;StevilkaKupona=A-1;"
             "Kljuc=K2",
             "Dokument=MP;Stevilka=120;Datum=2026-12-13;Gotovina=100;Ostalo=1;VrstaKupona=KUP1;Kljuc=K3",
             "Dokument=VP;Stevilka=5;Datum=2026-12-14;Gotovina=7;Kljuc=K4"});
    // A line carries its document's kind too: Promet's unqualified
    // "dokument" is the line's.
    AddRows("pozicije", {"Dokument=MP;Sifra=A1;Kolicina=2;Pc=10;DDV=22;Kljuc=K1",
                         "Dokument=MP;Sifra=A2;Kolicina=1;Pc=5;Rabat=10;DDV=9.5;Kljuc=K1",
                         "Dokument=MP;Sifra=A1;Kolicina=1;Pc=4;DDV=22;Kljuc=K2",
                         "Dokument=MP;Sifra=A1;Kolicina=10;Pc=10;DDV=22;Kljuc=K3",
                         "Dokument=VP;Sifra=A2;Kolicina=3;Pc=2;DDV=9.5;Kljuc=K4"});
    // KUP2 stands on no document, so it must not turn up in the coupon list. KUP1 is on K2 and on
    // K3, and K3 lies on the day before.
    AddRows("kuponi", {"SifraKupona=KUP1;OpisKupona=Popust deset", "SifraKupona=KUP2;OpisKupona=Drugi"});
    AddRows("artikli", {"Sifra=A1;Opis1=Kava;Skupina=G1", "Sifra=A2;Opis1=Rogljic;Skupina=G2"});
    // The groups are reached through the articles: A1 leads to G1 and A2 to G2. G1's sum is 20 + 4
    // = 24 and G2's is 5 less 10 % = 4.5. K4's 3 x 2 of A2 is not in it, though ZbirPoGrupah is
    // given only the day.
    AddRows("blagovneskupine", {"Sifra=G1;Opis1=Pijace", "Sifra=G2;Opis1=Hrana"});
    const TSqlParam Day = DateParam(2026, 12, 14);
    const TSqlParam Mp = TSqlParam::String("MP");

    // Gotovina is 10.5 + 4 = 14.5 and the cards are 3 + 1.25 = 4.25, both of K1. The 2 is K1's
    // Boni and the 5 is K2's Ostalo.
    EXPECT_EQ(CannedRowsText(RowsOf("NaciniPlacila", {Mp, Day})), "(2026-12-14, 14.5, 4.25, 0, 0, 2, 5)\n");
    // K1: 2 x 10 at 22 %, 1 x 5 less 10 % at 9.5 %; K2: 1 x 4 at 22 %.
    EXPECT_EQ(CannedRowsText(RowsOf("Promet", {Mp, Day})), "(2026-12-14, 24, 4.5, 0, 28.5, 0.5)\n");
    // The day comes before the kind here, the reverse of the calls around it. The day's MP numbers
    // are 101 and 99, and one row comes back for both documents.
    EXPECT_EQ(CannedRowsText(RowsOf("PrviZadnji", {Day, Mp})), "(99, MP)\n");
    // K1 has no coupon and K3 is of another day, so K2 alone is listed. The 5 is its Ostalo, and
    // the description comes from the kuponi row with the same code.
    EXPECT_EQ(CannedRowsText(RowsOf("SeznamKuponov", {Mp, Day})), "(5, KUP1, A-1, Popust deset)\n");
    // Each group's rate is one of its lines' rates.
    EXPECT_EQ(CannedRowsText(Sorted(RowsOf("ZbirPoGrupah", {Day}))),
              "(2026-12-14, G1, Pijace, 22, 24)\n(2026-12-14, G2, Hrana, 9.5, 4.5)\n");
}

// Every other SELECT the application sends, on one small set of rows:
// each case's rows are worked out by hand from the rows below.
TEST_F(AppGroupedStatements, EverySelectGivesTheRowsWrittenByHand) {
    // All the cases below read this one set of rows. SELECTs leave the tables as they are, so the
    // cases may stand in any order, but a row added for one of them can change the expected rows
    // of others.
    AddRows("mizenazivi", {"Stevilka=1;Naziv=Terasa;Cena=12.5;Status=1", "Stevilka=2;Naziv=Sank;Status=0"});
    // K1 and K3 are Ana's (U1), K2 Bojan's (U2) on the 14th; K4 Ana's on
    // the 13th; K5 a wholesale document. K3's status 6 is a cancelled one.
    AddRows("dokumenti",
            {"Dokument=MP;Stevilka=7;Datum=2026-12-14;Leto=2026;Status=1;SifraUporabnika=U1;Stranka=S1;Znesek=30;"
             "Gotovina=20;Kartice=10;VrstaKartice1=VISA;Kartica1=10;Kljuc=K1",
             "Dokument=MP;Stevilka=12;Datum=2026-12-14;Leto=2026;Status=2;SifraUporabnika=U2;Stranka=S2;Znesek=8.5;"
             "Gotovina=8.5;Kljuc=K2",
             "Dokument=MP;Stevilka=30;Datum=2026-12-14;Leto=2026;Status=6;SifraUporabnika=U1;Znesek=5;Kartice=5;"
             "VrstaKartice2=MC;Kartica2=5;Kljuc=K3",
             "Dokument=MP;Stevilka=3;Datum=2026-12-13;Leto=2026;Status=1;SifraUporabnika=U1;Znesek=100;Gotovina=100;"
             "Kljuc=K4",
             "Dokument=VP;Stevilka=40;Datum=2026-12-14;Leto=2026;Status=1;SifraUporabnika=U2;Znesek=7;Ostalo=7;"
             "Kljuc=K5"});
    // Net values: K1 2 x 1.5 = 3 at 22 % and 3 x 1.2 less 10 % = 3.24 at
    // 9.5 %; K2 1.5 at 22 %; K3 4 at 0 %; K4 15 at 22 %; K5 7 at 9.5 %.
    AddRows("pozicije", {"Dokument=MP;Stevilka=7;Sifra=101;Kolicina=2;Pc=1.5;DDV=22;Kljuc=K1",
                         "Dokument=MP;Stevilka=7;Sifra=102;Kolicina=3;Pc=1.2;Rabat=10;DDV=9.5;Kljuc=K1",
                         "Dokument=MP;Stevilka=12;Sifra=101;Kolicina=1;Pc=1.5;DDV=22;Kljuc=K2",
                         "Dokument=MP;Stevilka=30;Sifra=103;Kolicina=4;Pc=1;DDV=0;Kljuc=K3",
                         "Dokument=MP;Stevilka=3;Sifra=101;Kolicina=10;Pc=1.5;DDV=22;Kljuc=K4",
                         "Dokument=VP;Stevilka=40;Sifra=102;Kolicina=5;Pc=1.4;DDV=9.5;Kljuc=K5"});
    // ArtikliPodskupine is to give 104 and 101 only: 103 has Status M, 17 has GumbBlagajne 0 and
    // 102 lies in G2. Article 17 is written in small letters so that the pattern %KAV% has to
    // match it without regard to case.
    AddRows("artikli",
            {"Sifra=101;Opis1=Kava;EAN=3830001;Pc=1.5;DDV=22;Enota=kos;Skupina=G1;PodSkupina=P1;Kratko=Kava;Status=A;"
             "GumbBlagajne=1",
             "Sifra=102;Opis1=Rogljic;EAN=3830002;Pc=1.2;DDV=9.5;Skupina=G2;PodSkupina=P1;Kratko=Rogljic;Status=A;"
             "GumbBlagajne=1",
             "Sifra=103;Opis1=Voda;EAN=3830003;Pc=1;DDV=0;Skupina=G1;PodSkupina=P1;Kratko=Aqua;Status=M;GumbBlagajne=1",
             "Sifra=17;Opis1=kavni napitek;Pc=2;DDV=22;Skupina=G1;PodSkupina=P1;Kratko=Bela;Status=A;GumbBlagajne=0",
             "Sifra=104;Opis1=Sok;Pc=2;DDV=22;Skupina=G1;PodSkupina=P1;Kratko=Jabolko;Status=A;GumbBlagajne=1"});
    // Mesto runs against the code order, so NapolniPrvoVrsto must give G2 before G1. G3 would come
    // first by its Mesto of 0 but is not of the kind Glavna, and so it is also absent from
    // ZadnjaSifraSkupine's 2.
    AddRows("blagovneskupine", {"Sifra=G1;Opis1=Pijace;Tip=Glavna;Mesto=2", "Sifra=G2;Opis1=Hrana;Tip=Glavna;Mesto=1",
                                "Sifra=G3;Opis1=Ostalo;Tip=Vse;Mesto=0"});
    // The pattern 1% takes 1A and 1B and leaves 2A. Key 1B names no colour, and its expected row
    // shows $00FFAE1F in that place.
    AddRows("tipkovnicaartiklov", {"Tipka=1A;Sifra=101;Opis1=Kava;Barva=red", "Tipka=1B;Sifra=102;Opis1=Rogljic",
                                   "Tipka=2A;Sifra=103;Opis1=Voda"});
    AddRows("kuponi", {"SifraKupona=KUP1;OpisKupona=Popust deset;Oblika=P;Popust=10;Aktiven=1;VrstniRed=1",
                       "SifraKupona=KUP2;OpisKupona=Drugi;Oblika=K;VrstniRed=2"});
    // The year 2025 has the greatest number, 365, so StevilkaDneva gives 14 for 2026 only if it
    // looks at that year alone.
    AddRows("zakljuckiblagajne", {"Datum=2026-12-14;Stevilka=14;Leto=2026", "Datum=2026-12-13;Stevilka=13;Leto=2026",
                                  "Datum=2025-12-31;Stevilka=365;Leto=2025"});
    AddRows("stranke", {"Stranka=S1;Naziv1=Novak d.o.o.;Kraj=Celje;ID=SI111;AliZavezanec=Da",
                        "Stranka=S2;Naziv1=Kos Janez;Kraj=Kranj;ID=222;AliZavezanec=Ne",
                        "Stranka=S3;Naziv1=XXX;Kraj=Ptuj;ID=333"});
    // The Prijava case sends a Geslo that neither user has and the Kartica C2, so it is the card
    // alone that finds U2.
    AddRows("uporabniki", {"Naziv1=Ana;Geslo=1234;SifraUporabnika=U1;Kartica=C1;Davcna=11111111",
                           "Naziv1=Bojan;Geslo=9999;SifraUporabnika=U2;Kartica=C2;Davcna=22222222"});
    // VrsteKartic is to give VISA alone: MC is of the same Oblika but not active, and BON is
    // active but of another Oblika.
    AddRows("nacinplacila", {"VrstaPlacila=VISA;OpisKartice=Visa;Oblika=K;Aktiven=1",
                             "VrstaPlacila=MC;OpisKartice=Mastercard;Oblika=K;Aktiven=0",
                             "VrstaPlacila=BON;OpisKartice=Bon;Oblika=B;Aktiven=1"});
    // K3 was never sent: its lines have no receipt time.
    AddRows("furs", {"Kljuc=K1;DatumUraRacuna=2026-12-14 09:30;StevilkaRacuna=7",
                     "Kljuc=K2;DatumUraRacuna=2026-12-14 18:05;StevilkaRacuna=12",
                     "Kljuc=K4;DatumUraRacuna=2026-12-13 10:00;StevilkaRacuna=3"});
    // Ana: 4 h on the 14th, 1.5 h on the 13th and a shift still open.
    AddRows("prijave", {"Zaposleni=11111111;Datum=2026-12-14;Prihod=08:00;Odhod=12:00",
                        "Zaposleni=11111111;Datum=2026-12-13;Prihod=09:00;Odhod=10:30",
                        "Zaposleni=11111111;Datum=2026-12-14;Prihod=13:00",
                        "Zaposleni=22222222;Datum=2026-12-14;Prihod=08:00;Odhod=16:00"});

    using P = TSqlParam;
    const P D13 = DateParam(2026, 12, 13), D14 = DateParam(2026, 12, 14);
    // One line for each run of a statement. An entry may stand here more than once with other
    // parameters, as PrometZavezancev does for Da and Ne.
    const struct {
        const char* Name;
        std::vector<TSqlParam> Params;
        std::vector<std::string> Columns;  // empty: all of them
        bool Sort;                         // no order of its own
        // The text CannedRowsText makes of the rows: each in brackets and ended by a line break,
        // with NULL for a missing value. Where Sort is set, the rows must be written here in
        // sorted order.
        std::string Rows;
    } Cases[] = {
        {"MizeNazivi", {P::String("1")}, {}, false, "(1, 1, Terasa, 12.5, 1)\n"},
        {"DokMemDokument", {P::String("VP")}, {"dokument", "stevilka", "znesek"}, false, "(VP, 40, 7)\n"},
        // The numbers sort as text.
        {"MemPozicije",
         {P::String("MP")},
         {"sifra", "kolicina", "stevilka", "naknada"},
         true,
         "(101, 1, 12, 0)\n(101, 10, 3, 0)\n(101, 2, 7, 0)\n(102, 3, 7, 0)\n(103, 4, 30, 0)\n"},
        {"Artikli", {P::String("101")}, {"sifra", "opis1", "ean", "pc", "ddv", "enota"}, false,
         "(101, Kava, 3830001, 1.5, 22, kos)\n"},
        {"ArtikliPoKodi", {P::String("17"), P::String("3830002")}, {"sifra", "opis1"}, true,
         "(102, Rogljic)\n(17, kavni napitek)\n"},
        // Stevilka as a number: 12, not the text's greatest "7"; K3 is
        // cancelled.
        {"PoisciStevilko", {P::String("MP"), P::String("2026")}, {}, false, "(12, MP)\n"},
        {"Kuponi", {P::String("P")}, {}, false,
         "(1, KUP1, Popust deset, NULL, P, 1, 10, 0, Popust deset, Popust deset, Popust deset)\n"},
        {"NapolniPrvoVrsto", {}, {}, false, "(G2, Hrana, 1, $00FFAE1F)\n(G1, Pijace, 2, $00FFAE1F)\n"},
        {"TipkovnicaArtiklov", {P::String("1%")}, {}, true,
         "(1A, 101, Kava, NULL, red)\n(1B, 102, Rogljic, NULL, $00FFAE1F)\n"},
        {"StevilkaZakljucka", {D14}, {}, false, "(14-2026)\n"},
        // K1 (S1 a taxpayer) alone, and K2 (S2 not one) alone.
        {"PrometZavezancev", {D14, P::String("Da")}, {}, false, "(2026-12-14, 3, 3.24, 0, 6.24, 0.36)\n"},
        {"PrometZavezancev", {D14, P::String("Ne")}, {}, false, "(2026-12-14, 1.5, 0, 0, 1.5, 0)\n"},
        {"ZbirPoProdajalcih", {D14}, {}, true, "(2026-12-14, U1, Ana, 10.24)\n(2026-12-14, U2, Bojan, 1.5)\n"},
        {"VrsteKartic", {}, {"vrstaplacila", "opiskartice"}, false, "(VISA, Visa)\n"},
        {"PoKarticah", {P::String("MP"), D14, P::String("2026"), P::String("VISA")}, {}, false,
         "(2026-12-14, 10, MP)\n"},
        {"PoKarticah1", {P::String("MP"), D14, P::String("MC")}, {}, false, "(2026-12-14, 5, MP)\n"},
        {"Zakljucki", {D13, D14, P::String("U1")}, {}, false,
         "(2026-12-14, 35, 20, 15, 0, 0, 0)\n(2026-12-13, 100, 100, 0, 0, 0, 0)\n"},
        {"DnevniUporabniki", {D13, D14}, {}, true, "(135, U1, Ana)\n(15.5, U2, Bojan)\n"},
        // As numbers: 104, not the text's greatest "17".
        {"ProstaSifra", {}, {}, false, "(104)\n"},
        {"IsciMaterial", {P::String("%KAV%")}, {"sifra", "opis1"}, true, "(101, Kava)\n(17, kavni napitek)\n"},
        {"ZadnjaSifraSkupine", {}, {}, false, "(2)\n"},
        // (TRUE AND naziv1 LIKE ?) OR id LIKE ?.
        {"SeznamStrank", {P::String("%Kos%"), P::String("SI%")}, {"stranka", "naziv1"}, false,
         "(S2, Kos Janez)\n(S1, Novak d.o.o.)\n"},
        // Receipt numbers order as text: "12" before "7".
        {"PostavkeRacunov",
         {TimestampParam("2026-12-14 00:00"), TimestampParam("2026-12-14 23:59")},
         {"stevilkaracuna", "sifra", "kolicina", "enota", "pc", "ddv", "rabat"},
         false,
         "(12, 101, 1, kos, 1.5, 22, 0)\n(7, 101, 2, kos, 1.5, 22, 0)\n(7, 102, 3, Kos, 1.2, 9.5, 10)\n"},
        // The 14th: bases 3 / 1.22 + 1.5 / 1.22 = 2.46 + 1.23 and
        // 3.24 / 1.095 = 2.96; taxes 0.54 + 0.27 and 0.28.
        {"PrometPoDnevih", {D13, D14, P::String("MP")}, {}, false,
         "(2026-12-13, 15, 12.3, 0, 0, 2.7, 0, 0, 10)\n(2026-12-14, 11.74, 3.69, 2.96, 4, 0.81, 0.28, 0.36, 10)\n"},
        {"SKUPINE", {D13, D14, P::String("MP")}, {}, false, "(G2, Hrana, 3.6, 3, 0.36)\n(G1, Pijace, 23.5, 17, 0)\n"},
        {"UPORABNIKI", {D13, D14, P::String("MP")}, {}, true, "(U1, Ana, 25.6, 19, 0.36)\n(U2, Bojan, 1.5, 1, 0)\n"},
        // 4 h and 1.5 h in milliseconds; the open shift adds nothing.
        {"DelovniCas", {D13, D14, P::String("11111111")}, {}, false, "(11111111, Ana, 19800000)\n"},
        {"OdprtjeDneva", {D14}, {"datum", "stevilka", "leto"}, false, "(2026-12-14, 14, 2026)\n"},
        {"StevilkaDneva", {P::String("2026")}, {}, false, "(14)\n"},
        {"OdprtaPrijava", {P::String("11111111"), D14}, {"zapst", "zaposleni"}, false, "(3, 11111111)\n"},
        {"Prijava", {P::String("0000"), P::String("C2")}, {"naziv1", "sifrauporabnika"}, false, "(Bojan, U2)\n"},
        {"ArtikliPodskupine", {P::String("G1"), P::String("P1")}, {}, false,
         "(104, Jabolko, NULL, $00FFAE1F)\n(101, Kava, NULL, $00FFAE1F)\n"},
        {"IzvozGlave", {P::String("MP"), P::String("12"), P::String("2026")},
         {"zapst", "dokument", "stevilka", "gotovina", "oznaka"}, false, "(2, MP, 12, 8.5, 0)\n"},
        {"Zadetki", {}, {}, false, "(XXX, NULL, Ptuj, NULL, 333, Ne, NULL)\n"},
    };
    // Starts with the five entries that the closing test above runs. A name belongs here only
    // while that test really runs it, since the check at the end believes this set.
    std::set<std::string> Covered = {"NaciniPlacila", "Promet", "PrviZadnji", "SeznamKuponov", "ZbirPoGrupah"};
    for (const auto& Case : Cases) {
        // Puts the entry's name into each failure of this round, which would otherwise show only
        // the same two source lines for every case.
        SCOPED_TRACE(Case.Name);
        Covered.insert(Case.Name);
        const auto Rows = RowsOf(Case.Name, Case.Params, Case.Columns);
        EXPECT_EQ(CannedRowsText(Case.Sort ? Sorted(Rows) : Rows), Case.Rows);
    }
    // No SELECT of the application's is left out.
    for (const auto& Entry : Entries_)
        if (strncasecmp(Entry.Text.c_str(), "select", 6) == 0) {
            // Only the first six letters decide what counts as a SELECT, in either case of
            // letters. A SELECT added to the application's statements fails here until it has a
            // case of its own.
            EXPECT_TRUE(Covered.count(Entry.Name)) << Entry.Name;
        }
}

// Promet over many generated lines equals the sums of the test's own loop.
TEST_F(AppGroupedStatements, PrometOverManyLinesEqualsItsOwnSums) {
    // K3 lies a day later, so about a third of the generated lines belong to a document that
    // Promet must leave out.
    AddRows("dokumenti", {"Dokument=MP;Stevilka=1;Datum=2026-12-14;Kljuc=K1", "Dokument=MP;Stevilka=2;Datum=2026-12-14;Kljuc=K2",
                          "Dokument=MP;Stevilka=3;Datum=2026-12-15;Kljuc=K3"});
    // The standard fixes what mt19937 gives for a seed, so each run builds the same lines. Adding,
    // dropping or reordering a draw below changes all the lines after it.
    std::mt19937 Random(56);
    // The rate 5 has no sum of its own: such lines count only in Skupaj and Popusti. That tells a
    // total over all the lines from one that merely adds the three rate sums.
    const double Rates[] = {22, 9.5, 0, 5};
    double Skupaj20 = 0, Skupaj85 = 0, Skupaj0 = 0, Skupaj = 0, Popusti = 0;
    std::vector<std::string> Lines;
    for (int i = 0; i < 5000; ++i) {
        const int Key = 1 + int(Random() % 3);
        // Prices go from 0 to 999.75 in quarters. These are exact in binary and need at most five
        // digits, so %g writes the very value that the loop calculates with.
        const double Kolicina = 1 + Random() % 5, Pc = double(Random() % 4000) / 4.0;
        const double Rabat = Random() % 2 ? 10 : 0, Super = Random() % 2 ? 5 : 0, Povracilo = Random() % 2 ? 0.1 : 0;
        const double Ddv = Rates[Random() % 4];
        char Line[200];
        std::snprintf(Line, sizeof Line, "Dokument=MP;Kolicina=%g;Pc=%g;Rabat=%g;SuperRabat=%g;Povracilo=%g;DDV=%g;Kljuc=K%d", Kolicina,
                      Pc, Rabat, Super, Povracilo, Ddv, Key);
        Lines.push_back(Line);
        // The line is already stored at this point, so the table holds K3's lines while the
        // expected sums do not.
        if (Key == 3) continue;
        // The two discounts multiply, and Povracilo comes off the price first. With quantity 2,
        // price 10, discounts 10 and 5 and Povracilo 0.1 this is 2 x 9.9 x 0.9 x 0.95 = 16.929,
        // rounded to 16.93.
        const double Net = Kolicina * (Pc - Povracilo) * (1 - Rabat / 100) * (1 - Super / 100);
        if (Ddv == 22) Skupaj20 += rezezo::RoundFloat(2, Net);
        if (Ddv == 9.5) Skupaj85 += rezezo::RoundFloat(2, Net);
        if (Ddv == 0) Skupaj0 += rezezo::RoundFloat(2, Net);
        // Skupaj takes the full price, without Povracilo: the same line gives 2 x 10 x 0.855 =
        // 17.1, and the discount below it 2.9. Each line is rounded before it is added; three
        // lines of 0.333 make 0.99, not 1.
        Skupaj += rezezo::RoundFloat(2, Kolicina * Pc * (1 - Rabat / 100) * (1 - Super / 100));
        Popusti += rezezo::RoundFloat(2, Kolicina * Pc * (1 - (1 - Rabat / 100) * (1 - Super / 100)));
    }
    AddRows("pozicije", Lines);
    const auto Rows = RowsOf("Promet", {TSqlParam::String("MP"), DateParam(2026, 12, 14)});
    // Both size checks are fatal because the loop below indexes row 0 and its cells 1 to 5.
    ASSERT_EQ(Rows.size(), 1u);
    ASSERT_EQ(Rows[0].size(), 6u);
    const double Expected[] = {Skupaj20, Skupaj85, Skupaj0, Skupaj, Popusti};
    // Cell 0 is the day, hence k + 1. The tolerance of 0.01 allows for the small errors that
    // gather when thousands of doubles are added in another order.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(std::stod(Rows[0][std::size_t(k) + 1]), Expected[k], 0.01) << k;
}

}  // namespace
