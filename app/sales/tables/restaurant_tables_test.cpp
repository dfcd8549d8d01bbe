// Bills parked on restaurant tables and taken back, without a window, on
// real tables: the rows a parking and a taking leave, read back with fresh
// queries; failures that leave the tables and the bill as they were; and
// two tills in forked children, each with its own engine and bill, that
// meet on one table in the worst order.
#include "app/sales/tables/restaurant_tables.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sales/bill/document_storage_testsupport.h"
#include "app/sales/tables/restaurant_tables_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/commit_journal.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::sales {
namespace {

using Rows = std::vector<std::string>;
using testing::TBlagajnaBrezOkna;

class RestaurantTablesTest : public testing::ShellTest {
protected:
    void TearDown() override
    {
        rezezo::dataset::GlobalEngine().BeforeUpdateTrigger = nullptr;
        Parkiranje.reset();
        Blagajna.reset();
        ShellTest::TearDown();
    }
    void Tabele(const Rows& Mize, const Rows& MizeNazivi)
    {
        MakeTables({{"podatkimaticni", {VersionStamp() + ";Leto=2024"}}, {"mize", Mize}, {"mizenazivi", MizeNazivi}});
    }
    // A till without a window on the data folder, with a new bill.
    TBlagajnaBrezOkna& Odpri()
    {
        Parkiranje.reset();
        Blagajna = std::make_unique<TBlagajnaBrezOkna>(Folders().DataFolder);
        Blagajna->NovRacun("MP", "1");
        Parkiranje = std::make_unique<TRestaurantTables>(
            TRestaurantTables::TViri{*Blagajna->Baza, *Blagajna->Glava, *Blagajna->Pozicije, *Blagajna->Ukaz});
        return *Blagajna;
    }
    // The bill's lines as "sifra|kolicina|pc|rabat|tip|note".
    Rows Racun()
    {
        Rows Vrstice;
        auto& P = *Blagajna->Pozicije;
        for (P.First(); !P.Eof(); P.Next()) {
            std::string Vrstica;
            for (const char* Polje : {"sifra", "kolicina", "pc", "rabat", "tip", "dodatentekst"})
                Vrstica += (Vrstica.empty() ? "" : "|") + P.FieldByName(Polje)->AsString();
            Vrstice.push_back(Vrstica);
        }
        return Vrstice;
    }
    // The lines on table Miza as "sifra|kolicina|pc|rabat|status", and its
    // amount.
    Rows NaMizi(const std::string& Miza)
    {
        return Select("select sifra, kolicina, pc, rabat, status from mize where stevilka = '" + Miza +
                      "'");
    }
    std::string Cena(const std::string& Miza)
    {
        return Select("select cena from mizenazivi where stevilka = '" + Miza + "'").at(0);
    }

    // The process's engine goes while forked tills use the folder, so that
    // they share no open file or lock with it; Vrni brings it back.
    void Odstrani()
    {
        Parkiranje.reset();
        Blagajna.reset();
        Layer.reset();
    }
    void Vrni() { StartLayer(); }
    // A till in a forked child with its own engine and a new bill; Delo's
    // answers go to the parent through Jaz.
    std::unique_ptr<testing::ChildProcess> Otrok(
        const std::string& Ime, std::function<void(TBlagajnaBrezOkna&, TRestaurantTables&, testing::ChildProcess&)> Delo)
    {
        const std::string Mapa = Folders().DataFolder;
        const std::string Zasebna = Program.path().string() + "/" + Ime;
        std::filesystem::create_directories(Zasebna);
        return std::make_unique<testing::ChildProcess>([Mapa, Zasebna, Delo](testing::ChildProcess& Jaz) {
            try {
                rezezo::dataset::TComponentLayer Lasten;
                rezezo::dataset::GlobalSession().SetPrivateDir(Zasebna);
                rezezo::dataset::GlobalSession().SetActive(true);
                rezezo::dataset::GlobalSession().AddTablePassword(shell::TablePassword);
                TBlagajnaBrezOkna B(Mapa);
                B.NovRacun("MP", "1");
                TRestaurantTables Mize({*B.Baza, *B.Glava, *B.Pozicije, *B.Ukaz});
                Delo(B, Mize, Jaz);
            } catch (const std::exception& E) {
                std::fprintf(stderr, "till: %s\n", E.what());
                Jaz.Say('E');
            }
        });
    }

    std::unique_ptr<TBlagajnaBrezOkna> Blagajna;
    std::unique_ptr<TRestaurantTables> Parkiranje;
};

// Table 7 holds three open lines of 2, 0 and −1 (2,5 open) beside an old
// taken one; table 12 holds one open line of 4,00; table 5 is switched off.
const Rows MizeStanje = {
    "Stevilka=7;Sifra=OLD;Kolicina=5;Pc=1;Status=1",
    "Stevilka=7;Sifra=A1;Opis1=Kava;Kolicina=2;Pc=1.5;DDV=22;Tip=B;DodatenTekst=z mlekom",
    "Stevilka=7;Sifra=B1;Opis1=Juha;Kolicina=0;Pc=9;DDV=9.5;Tip=B",
    "Stevilka=7;Sifra=POPUST;Opis1=POPUST;Kolicina=-1;Pc=0.5;DDV=22;Tip=S",
    "Stevilka=12;Sifra=K1;Kolicina=2;Pc=2",
};
const Rows NaziviStanje = testing::NaziviMiz({{7, "Cena=2.5"}, {12, "Cena=4"}, {5, "Naziv=NEAKTIVNA;Status=0"}});

TEST_F(RestaurantTablesTest, ParkingRaisesTheAmountAndTakingBillsTheOpenLinesOnce)
{
    Tabele(MizeStanje, NaziviStanje);
    TBlagajnaBrezOkna& B = Odpri();

    // 2 × 1,50 with a note and a discount, 1 × 3,00: the table's 4,00
    // becomes 10,00; the discount stays behind, the bill as it was.
    B.Vrstica("A1", "Kava", 2, 1.5, "B", "brez sladkorja");
    B.Pozicije->First();
    B.Pozicije->Edit();
    B.Pozicije->FieldByName("rabat")->SetAsFloat(10);
    B.Pozicije->Post();
    B.Vrstica("S1", "Sok", 1, 3, "G");
    const rezezo::TDateTime Cas = 45292.75;
    EXPECT_TRUE(Parkiranje->DajNaMizo("12", Cas));
    EXPECT_EQ(NaMizi("12"), (Rows{"K1|2|2|0|0", "A1|2|1,5|0|0", "S1|1|3|0|0"}));
    EXPECT_EQ(Cena("12"), "10");
    EXPECT_EQ(Select("select opis1, tip, dodatentekst, ddv from mize where stevilka = '12' and sifra <> 'K1'"),
              (Rows{"Kava|B|brez sladkorja|22", "Sok|G||22"}));
    B.Ukaz->SQL().SetText("select kreirano, zakljuceno from mize where stevilka = '12' and sifra <> 'K1'");
    B.Ukaz->Open();
    for (B.Ukaz->First(); !B.Ukaz->Eof(); B.Ukaz->Next())
        for (const char* Polje : {"kreirano", "zakljuceno"}) EXPECT_EQ(B.Ukaz->FieldByName(Polje)->AsDateTime(), Cas);
    B.Ukaz->Close();
    EXPECT_EQ(Racun(), (Rows{"A1|2|1,5|10|B|brez sladkorja", "S1|1|3||G|"}));

    // A table switched off, or one that does not exist, takes nothing.
    for (const char* Miza : {"5", "145", ""}) {
        SCOPED_TRACE(Miza);
        EXPECT_FALSE(Parkiranje->DajNaMizo(Miza, Cas));
    }
    EXPECT_EQ(Select("select count(*) from mize"), Rows{"7"});
    EXPECT_EQ(Cena("5"), "0");

    // Table 7 into a bill of one line: the lines of 2 and −1 follow it,
    // all three open lines are taken (the old one stays as it was), the
    // amount is 0, the header holds the new total.
    B.NovRacun("MP", "2");
    B.Vrstica("V1", "Voda", 1, 1.2);
    EXPECT_DOUBLE_EQ(Parkiranje->PrepisiVseVRacun("7"), 1.2 + 3 - 0.5);
    EXPECT_EQ(Racun(), (Rows{"V1|1|1,2||B|", "A1|2|1,5||B|z mlekom", "POPUST|-1|0,5||S|"}));
    EXPECT_DOUBLE_EQ(B.Glava->FieldByName("Znesek")->AsFloat(), 3.7);
    EXPECT_EQ(NaMizi("7"), (Rows{"OLD|5|1|0|1", "A1|2|1,5|0|1", "B1|0|9|0|1", "POPUST|-1|0,5|0|1"}));
    EXPECT_EQ(Cena("7"), "0");
    EXPECT_EQ(Cena("12"), "10");

    // A second taking finds nothing open: it bills nothing twice.
    B.NovRacun("MP", "3");
    EXPECT_DOUBLE_EQ(Parkiranje->PrepisiVseVRacun("7"), 0);
    EXPECT_TRUE(Racun().empty());

    // Table 12: the parked line comes back without its discount.
    EXPECT_DOUBLE_EQ(Parkiranje->PrepisiVseVRacun("12"), 10);
    EXPECT_EQ(Racun(), (Rows{"K1|2|2||B|", "A1|2|1,5||B|brez sladkorja", "S1|1|3||G|"}));
    EXPECT_EQ(Select("select count(*) from mize where status = 0"), Rows{"0"});
}

// A write that the engine refuses halfway leaves the table's lines, its
// amount and the bill as they were.
TEST_F(RestaurantTablesTest, ARefusedWriteLeavesTheTableAndTheBillAsTheyWere)
{
    Tabele(MizeStanje, NaziviStanje);
    TBlagajnaBrezOkna& B = Odpri();
    B.Vrstica("V1", "Voda", 1, 1.2);
    const Rows Mize7 = NaMizi("7"), Mize12 = NaMizi("12");
    const Rows Racun1 = Racun();
    const struct {
        const char* Ime;
        const char* Tabela;  // the trigger refuses its updates
        std::function<void()> Delo;
    } Primeri[] = {
        {"taking, the amount refused", "mizenazivi", [&] { Parkiranje->PrepisiVseVRacun("7"); }},
        {"taking, the marks refused", "mize", [&] { Parkiranje->PrepisiVseVRacun("7"); }},
        {"parking, the amount refused", "mizenazivi", [&] { Parkiranje->DajNaMizo("12", 45292.5); }},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        const std::string Tabela = P.Tabela;
        rezezo::dataset::GlobalEngine().BeforeUpdateTrigger =
            [Tabela](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                     rezezo::dataset::TREZEZODatabase&, const std::string& Ime, rezezo::dataset::TREZEZORecord&) {
                const QString Koncnica = QString::fromStdString(Ime).section('/', -1).section('.', 0, 0);
                if (Koncnica.compare(QString::fromStdString(Tabela), Qt::CaseInsensitive) == 0)
                    throw std::runtime_error("Sprozilec zavrne " + Tabela);
            };
        EXPECT_THROW(P.Delo(), std::exception);
        rezezo::dataset::GlobalEngine().BeforeUpdateTrigger = nullptr;
        EXPECT_EQ(NaMizi("7"), Mize7);
        EXPECT_EQ(NaMizi("12"), Mize12);
        EXPECT_EQ(Cena("7"), "2,5");
        EXPECT_EQ(Cena("12"), "4");
        EXPECT_EQ(Racun(), Racun1);
        EXPECT_FALSE(B.Baza->InTransaction());
    }
    // Afterwards the same taking goes through.
    EXPECT_DOUBLE_EQ(Parkiranje->PrepisiVseVRacun("7"), 3.7);
}

// Two tills meet on a table in the worst order: the first has read the
// table's open lines and waits before it marks them taken while the second
// takes the table, or parks two lines on it. The second waits for the
// first: the lines are billed once, and none is marked taken unbilled.
TEST_F(RestaurantTablesTest, TwoTillsOnOneTableBillEachLineOnce)
{
    // Tables 7 and 8 each hold an old taken line and three open ones.
    Rows Mize;
    for (const char* Miza : {"7", "8"})
        for (const char* Vrstica : {"Sifra=OLD;Kolicina=5;Pc=1;Status=1", "Sifra=A1;Kolicina=2;Pc=1.5",
                                    "Sifra=B1;Kolicina=0;Pc=9", "Sifra=POPUST;Kolicina=-1;Pc=0.5;Tip=S"})
            Mize.push_back(std::string("Stevilka=") + Miza + ";" + Vrstica);
    Tabele(Mize, testing::NaziviMiz({{7, "Cena=2.5"}, {8, "Cena=2.5"}}));
    struct TPrimer {
        const char* Ime;
        std::string Miza;
        // What the second till does: take the table, or park two lines.
        bool Vzame;
        // The second's answer (the lines of its bill, or '1' when it
        // parked), the table's open lines and amount afterwards.
        char Druga;
        Rows Odprte;
        std::string Cena;
    };
    const TPrimer Primeri[] = {
        {"two take the table", "7", true, '0', {}, "0"},
        {"one takes, one parks", "8", false, '1', {"P1|1|2,5|0|0", "P2|2|1|0|0"}, "4,5"},
    };
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        Odstrani();
        auto Prva = Otrok("prva", [Miza = P.Miza](TBlagajnaBrezOkna& B, TRestaurantTables& Mize,
                                                  testing::ChildProcess& Jaz) {
            TRestaurantTables::PredOznako = [&Jaz] {
                Jaz.Say('r');
                Jaz.Listen();
            };
            Mize.PrepisiVseVRacun(QString::fromStdString(Miza));
            Jaz.Say(char('0' + B.Pozicije->RecordCount()));
        });
        ASSERT_EQ(Prva->Hear(), 'r');
        auto Druga = Otrok("druga", [P](TBlagajnaBrezOkna& B, TRestaurantTables& Mize, testing::ChildProcess& Jaz) {
            const QString Miza = QString::fromStdString(P.Miza);
            if (!P.Vzame) {
                B.Vrstica("P1", "Pivo", 1, 2.5);
                B.Vrstica("P2", "Pivo mal", 2, 1);
            }
            Jaz.Say('r');
            Jaz.Listen();
            if (P.Vzame) {
                Mize.PrepisiVseVRacun(Miza);
                Jaz.Say(char('0' + B.Pozicije->RecordCount()));
            } else {
                Jaz.Say(Mize.DajNaMizo(Miza, 45292.5));
            }
        });
        ASSERT_EQ(Druga->Hear(), 'r');
        Druga->Tell('g');
        // The second waits on the first's transaction, however long: a
        // second that went ahead would answer well within the second.
        EXPECT_FALSE(Druga->AnswerWaiting(1000));
        Prva->Tell('g');
        EXPECT_EQ(Prva->Hear(), '2');
        EXPECT_EQ(Druga->Hear(), P.Druga);
        EXPECT_EQ(Prva->Join(), 0);
        EXPECT_EQ(Druga->Join(), 0);
        Vrni();
        EXPECT_EQ(Select("select sifra, kolicina, pc, rabat, status from mize where stevilka = '" + P.Miza +
                         "' and status = 0"),
                  P.Odprte);
        EXPECT_EQ(Cena(P.Miza), P.Cena);
        EXPECT_EQ(Select("select count(*) from mize where stevilka = '" + P.Miza + "' and status = 1"), Rows{"4"});
    }
}

// The seam's calls a killed till has seen, and the one it dies at.
std::uint32_t KlicevSeama = 0;
std::uint32_t UbijPriKlicu = 0;

// A till in a forked child on the data folder Mapa parks a bill of
// 2 × 1,50 and 1 × 3,00 on table Miza (Parkira) or takes the table, killed
// at its seam's call Klic. It opens only what parking and taking use: the
// settings row, wide and slow to open, would make each kill cost a second.
void ParkirajAliVzemi(const std::string& Mapa, const std::string& Zasebna, bool Parkira, const QString& Miza,
                      std::uint32_t Klic)
{
    rezezo::dataset::TComponentLayer Lasten;
    rezezo::dataset::GlobalSession().SetPrivateDir(Zasebna);
    rezezo::dataset::GlobalSession().SetActive(true);
    rezezo::dataset::GlobalSession().AddTablePassword(shell::TablePassword);
    rezezo::dataset::TREZEZODatabase Baza(nullptr);
    Baza.SetDatabaseName("BAZA");
    Baza.SetDirectory(Mapa);
    Baza.Open();
    rezezo::dataset::TREZEZOQuery Glava(nullptr), Pozicije(nullptr), Ukaz(nullptr);
    for (rezezo::dataset::TREZEZOQuery* Q : {&Glava, &Pozicije, &Ukaz}) Q->SetDatabaseName("BAZA");
    Glava.SQL().Add("select * from dokumenti where dokument = 'XX'");
    Glava.Open();
    Glava.Append();
    Glava.Post();
    Pozicije.SQL().Add(shell::MemPozicijeSelect1);
    Pozicije.SQL().Add(shell::MemPozicijeSelect2);
    Pozicije.ParamAt(0)->SetParamText("XX");
    Pozicije.Open();
    for (const auto& [Sifra, Kolicina, Pc] : {std::tuple("A1", 2.0, 1.5), std::tuple("S1", 1.0, 3.0)}) {
        Pozicije.Append();
        Pozicije.FieldByName("sifra")->SetAsString(Sifra);
        Pozicije.FieldByName("kolicina")->SetAsFloat(Kolicina);
        Pozicije.FieldByName("pc")->SetAsFloat(Pc);
        Pozicije.Post();
    }
    TRestaurantTables Mize({Baza, Glava, Pozicije, Ukaz});
    KlicevSeama = 0;
    UbijPriKlicu = Klic;
    rezezo::CommitWriteSeam = [](std::uint32_t) {
        if (++KlicevSeama == UbijPriKlicu) ::kill(::getpid(), SIGKILL);
    };
    if (Parkira)
        Mize.DajNaMizo(Miza, 45292.5);
    else
        Mize.PrepisiVseVRacun(Miza);
    rezezo::CommitWriteSeam = nullptr;
}

// A till killed at each step of its commit, from its journal in place to
// the journal's removal, parking a bill on table 12 and taking table 7:
// each table's rows are all as before or all as after, and sound.
TEST_F(RestaurantTablesTest, ATillKilledWhileItWritesLeavesTheTablesWholeOldOrWholeNew)
{
    Tabele(MizeStanje, NaziviStanje);
    const Rows Mize12 = NaMizi("12"), Mize7 = NaMizi("7");
    Odstrani();
    testing::TempDir Posnetek;
    const std::filesystem::path Podatki = Folders().DataFolder;
    for (const auto& D : std::filesystem::directory_iterator(Podatki))
        if (D.is_regular_file() && D.path().extension() != ".lck")
            std::filesystem::copy_file(D.path(), Posnetek.path() / D.path().filename());
    struct TPrimer {
        const char* Ime;
        std::string Miza;
        bool Parkira;
        Rows Staro, Novo;
        std::string StaraCena, NovaCena;
    };
    const TPrimer Primeri[] = {
        {"parking", "12", true, Mize12, {"K1|2|2|0|0", "A1|2|1,5|0|0", "S1|1|3|0|0"}, "4", "10"},
        {"taking", "7", false, Mize7, {"OLD|5|1|0|1", "A1|2|1,5|0|1", "B1|0|9|0|1", "POPUST|-1|0,5|0|1"}, "2,5", "0"},
    };
    for (const TPrimer& P : Primeri) {
        bool Koncano = false;
        for (std::uint32_t Klic = 1; !Koncano && Klic < 64; ++Klic) {
            SCOPED_TRACE(std::string(P.Ime) + " killed at the seam's call " + std::to_string(Klic));
            // The folder as it was, every journal gone.
            for (const auto& D : std::filesystem::directory_iterator(Podatki))
                if (D.is_regular_file() && D.path().extension() != ".lck") std::filesystem::remove(D.path());
            for (const auto& D : std::filesystem::directory_iterator(Posnetek.path()))
                std::filesystem::copy_file(D.path(), Podatki / D.path().filename());
            testing::ChildProcess Otrok([&P, Klic, Mapa = Podatki.string(),
                                         Zasebna = Program.path().string()](testing::ChildProcess& Jaz) {
                try {
                    ParkirajAliVzemi(Mapa, Zasebna, P.Parkira, QString::fromStdString(P.Miza), Klic);
                    Jaz.Say('1');
                } catch (const std::exception& E) {
                    std::fprintf(stderr, "till: %s\n", E.what());
                    Jaz.Say('E');
                }
            });
            const char Odziv = Otrok.Hear();
            ASSERT_NE(Odziv, 'E');
            Koncano = Odziv == '1';
            Otrok.Kill();
            Vrni();
            const Rows Vrstice = NaMizi(P.Miza);
            const std::string Znesek = Cena(P.Miza);
            const bool Staro = Vrstice == P.Staro && Znesek == P.StaraCena;
            const bool Novo = Vrstice == P.Novo && Znesek == P.NovaCena;
            EXPECT_TRUE(Staro || Novo) << ::testing::PrintToString(Vrstice) << " " << Znesek;
            if (Koncano) EXPECT_TRUE(Novo);
            {
                rezezo::dataset::TREZEZODatabase Baza(nullptr);
                Baza.SetDatabaseName("PREGLED");
                Baza.SetDirectory(Podatki.string());
                Baza.Open();
                for (const char* Tabela : {"Mize", "MizeNazivi"})
                    EXPECT_EQ(testing::TableAudit::Check(*Baza.DataDirectory(), Tabela), Rows{}) << Tabela;
            }
            Odstrani();
        }
        EXPECT_TRUE(Koncano) << P.Ime;
    }
    Vrni();
}

}  // namespace
}  // namespace korvex::sales
