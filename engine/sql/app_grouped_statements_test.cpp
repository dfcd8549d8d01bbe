// The application's grouped statements of the daily closing, run with their
// markers on a database shaped like the application's, against rows
// written by hand and against sums the test computes itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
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

TSqlParam DateParam(int Year, unsigned Month, unsigned Day) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%04d-%02u-%02u", Year, Month, Day);
    return korvex::testing::AppParam("dokumenti", "Datum", Text);
}

class AppGroupedStatements : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
    }

    void AddRows(const std::string& Table, const std::vector<std::string>& Rows) {
        korvex::testing::AddAppRows(*Own, Table, Rows);
    }

    std::vector<korvex::testing::TCannedRow> RowsOf(const std::string& Name, const std::vector<TSqlParam>& Params) {
        const korvex::testing::TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Name);
        if (!Entry) {
            ADD_FAILURE() << "no entry " << Name;
            return {};
        }
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Entry->Text, Params);
        EXPECT_TRUE(Done.Completed) << Name;
        if (!Done.Result) return {};
        return CannedRows(*Done.Result);
    }

    std::vector<korvex::testing::TAppStatement> Entries_ = korvex::testing::LoadAppStatements();
};

TEST_F(AppGroupedStatements, DailyClosingGivesTheRowsWrittenByHand) {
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
    AddRows("kuponi", {"SifraKupona=KUP1;OpisKupona=Popust deset", "SifraKupona=KUP2;OpisKupona=Drugi"});
    AddRows("artikli", {"Sifra=A1;Opis1=Kava;Skupina=G1", "Sifra=A2;Opis1=Rogljic;Skupina=G2"});
    AddRows("blagovneskupine", {"Sifra=G1;Opis1=Pijace", "Sifra=G2;Opis1=Hrana"});
    const TSqlParam Day = DateParam(2026, 12, 14);
    const TSqlParam Mp = TSqlParam::String("MP");

    EXPECT_EQ(CannedRowsText(RowsOf("NaciniPlacila", {Mp, Day})), "(2026-12-14, 14.5, 4.25, 0, 0, 2, 5)\n");
    // K1: 2 x 10 at 22 %, 1 x 5 less 10 % at 9.5 %; K2: 1 x 4 at 22 %.
    EXPECT_EQ(CannedRowsText(RowsOf("Promet", {Mp, Day})), "(2026-12-14, 24, 4.5, 0, 28.5, 0.5)\n");
    EXPECT_EQ(CannedRowsText(RowsOf("PrviZadnji", {Day, Mp})), "(99, MP)\n");
    EXPECT_EQ(CannedRowsText(RowsOf("SeznamKuponov", {Mp, Day})), "(5, KUP1, A-1, Popust deset)\n");
    // Each group's rate is one of its lines' rates.
    EXPECT_EQ(CannedRowsText(Sorted(RowsOf("ZbirPoGrupah", {Day}))),
              "(2026-12-14, G1, Pijace, 22, 24)\n(2026-12-14, G2, Hrana, 9.5, 4.5)\n");
}

// Promet over many generated lines equals the sums of the test's own loop.
TEST_F(AppGroupedStatements, PrometOverManyLinesEqualsItsOwnSums) {
    AddRows("dokumenti", {"Dokument=MP;Stevilka=1;Datum=2026-12-14;Kljuc=K1", "Dokument=MP;Stevilka=2;Datum=2026-12-14;Kljuc=K2",
                          "Dokument=MP;Stevilka=3;Datum=2026-12-15;Kljuc=K3"});
    std::mt19937 Random(56);
    const double Rates[] = {22, 9.5, 0, 5};
    double Skupaj20 = 0, Skupaj85 = 0, Skupaj0 = 0, Skupaj = 0, Popusti = 0;
    std::vector<std::string> Lines;
    for (int i = 0; i < 5000; ++i) {
        const int Key = 1 + int(Random() % 3);
        const double Kolicina = 1 + Random() % 5, Pc = double(Random() % 4000) / 4.0;
        const double Rabat = Random() % 2 ? 10 : 0, Super = Random() % 2 ? 5 : 0, Povracilo = Random() % 2 ? 0.1 : 0;
        const double Ddv = Rates[Random() % 4];
        char Line[200];
        std::snprintf(Line, sizeof Line, "Dokument=MP;Kolicina=%g;Pc=%g;Rabat=%g;SuperRabat=%g;Povracilo=%g;DDV=%g;Kljuc=K%d", Kolicina,
                      Pc, Rabat, Super, Povracilo, Ddv, Key);
        Lines.push_back(Line);
        if (Key == 3) continue;
        const double Net = Kolicina * (Pc - Povracilo) * (1 - Rabat / 100) * (1 - Super / 100);
        if (Ddv == 22) Skupaj20 += rezezo::RoundFloat(2, Net);
        if (Ddv == 9.5) Skupaj85 += rezezo::RoundFloat(2, Net);
        if (Ddv == 0) Skupaj0 += rezezo::RoundFloat(2, Net);
        Skupaj += rezezo::RoundFloat(2, Kolicina * Pc * (1 - Rabat / 100) * (1 - Super / 100));
        Popusti += rezezo::RoundFloat(2, Kolicina * Pc * (1 - (1 - Rabat / 100) * (1 - Super / 100)));
    }
    AddRows("pozicije", Lines);
    const auto Rows = RowsOf("Promet", {TSqlParam::String("MP"), DateParam(2026, 12, 14)});
    ASSERT_EQ(Rows.size(), 1u);
    ASSERT_EQ(Rows[0].size(), 6u);
    const double Expected[] = {Skupaj20, Skupaj85, Skupaj0, Skupaj, Popusti};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(std::stod(Rows[0][std::size_t(k) + 1]), Expected[k], 0.01) << k;
}

}  // namespace
