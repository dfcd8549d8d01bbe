// The invoice export over real tables: both files against golden files
// written by hand, the last day of the period taken whole, a period without
// bills, the number forms, and a failed or killed export that leaves the
// earlier files whole.
#include "app/backoffice/documents/izvoz_racunov.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/documents/seznam_dokumentov_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

namespace fs = std::filesystem;

std::string Izvoz1250(const std::string& Utf8) { return *os::Utf8ToCp1250(Utf8); }

std::string Bajti(const fs::path& Pot)
{
    std::ifstream Datoteka(Pot, std::ios::binary);
    if (!Datoteka) return "<missing " + Pot.string() + ">";
    return std::string(std::istreambuf_iterator<char>(Datoteka), {});
}

fs::path Zlata(const char* Ime) { return fs::path(__FILE__).parent_path() / "testdata" / Ime; }

// The header line of a golden file, with its line end.
std::string PrvaVrstica(const std::string& Vsebina) { return Vsebina.substr(0, Vsebina.find("\r\n") + 2); }

class IzvozRacunovTest : public korvex::testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // 14 and 15 March are the period; bills 11 (16 March, 00:00:00.000)
        // and 8 (13 March, 23:59) lie outside it, and the line of K7 has no
        // fiscal record.
        MakeTables({
            {"furs",
             {"Kljuc=K9;Davcna=12345678;DatumUraRacuna=2026-03-14 08:05:09.250;Stevilcenje=C;PoslovniProstor=PP1;"
              "ElektronskaNaprava=BL1;StevilkaRacuna=9;IDKupca=S1;ZnesekRacuna=9.15;ZnesekZaPlacilo=9.15;"
              "ZOsnovaDDV=5.53279;ZZnesekDDV=1.21721;SOsnovaDDV=2.19178;SZnesekDDV=0.20822;Prodajalec=11111111;"
              "ZOI=a4f1c2;EOR=eor-9;NaknadnoPosiljanje=0",
              "Kljuc=K10;Davcna=12345678;DatumUraRacuna=2026-03-15 23:59:59.999;Stevilcenje=B;PoslovniProstor=PP1;"
              "ElektronskaNaprava=BL1;StevilkaRacuna=10;ZnesekRacuna=12345678.9;ZnesekPovracil=-10000000;"
              "ZnesekZaPlacilo=1234567.891;POsnovaDDV=13.888889;PZnesekDDV=1.111111;DrugiDavki=0.005;"
              "OprosceneDobave=-4.5;Dobave76Clen=1;NeobdavcljiveDobave=2;PosebnaUreditev=3;Prodajalec=99999999;"
              "ZOI=b7c3d9;EOR=eor-10;NaknadnoPosiljanje=1;PoslovniProstorStorna=PP1;"
              "ElektronskaNapravaStorna=BL1;StevilkaRacunaStorna=9;DatumUraRacunaStorna=2026-03-14 08:05:09.250;"
              "VKRStevilka=000000000123;VKRSet=01",
              "Kljuc=K11;Davcna=12345678;DatumUraRacuna=2026-03-16 00:00:00.000;PoslovniProstor=PP1;"
              "ElektronskaNaprava=BL1;StevilkaRacuna=11;ZnesekRacuna=1",
              "Kljuc=K8;Davcna=12345678;DatumUraRacuna=2026-03-13 23:59;PoslovniProstor=PP1;"
              "ElektronskaNaprava=BL1;StevilkaRacuna=8;ZnesekRacuna=1"}},
            {"pozicije",
             {"Kljuc=K10;Sifra=103;Opis1=Vino;Kolicina=1.5;Pc=10;DDV=8",
              "Kljuc=K10;Sifra=999;Opis1=Staro;Kolicina=-1;Pc=4.5;DDV=0",
              "Kljuc=K9;Sifra=101;Opis1=Kava;Kolicina=3;Pc=2.5;Rabat=10;DDV=22",
              "Kljuc=K9;Sifra=102;Opis1=" + Izvoz1250("Rogljič") + ";Kolicina=2;Pc=1.2;DDV=9.5",
              "Kljuc=K11;Sifra=101;Opis1=Kava;Kolicina=1;Pc=1;DDV=22",
              "Kljuc=K8;Sifra=101;Opis1=Kava;Kolicina=1;Pc=1;DDV=22",
              "Kljuc=K7;Sifra=101;Opis1=Kava;Kolicina=1;Pc=1;DDV=22"}},
            {"artikli",
             {"Sifra=101;Opis1=Kava;Enota=kos", "Sifra=102;Opis1=" + Izvoz1250("Rogljič") + ";Enota=kos",
              "Sifra=103;Opis1=Vino;Enota=l"}},
            {"uporabniki", {"Naziv1=" + Izvoz1250("Špela Žagar") + ";Davcna=11111111"}},
        });
        Baza_ = std::make_unique<rezezo::dataset::TREZEZODatabase>(nullptr);
        Baza_->SetDatabaseName("IZVOZ");
        Baza_->SetDirectory(Folders().DataFolder);
        Baza_->Open();
        // Customers taken over from elsewhere may carry longer names than
        // the till's own 40 characters.
        rezezo::dataset::TREZEZOQuery Ukaz(nullptr);
        Ukaz.SetDatabaseName("IZVOZ");
        Ukaz.SQL().Add("ALTER TABLE stranke REDEFINE Naziv1 VARCHAR(60)");
        Ukaz.ExecSQL();
        AddRows("stranke", {"Stranka=S1;Naziv1=" + Izvoz1250("Čebelarstvo in trgovina Medeni cvet d.o.o., Zgornja Polskava")});
        Izvoz_ = std::make_unique<TIzvozRacunov>(*Baza_);
    }
    void TearDown() override
    {
        Izvoz_.reset();
        Baza_.reset();
        ShellTest::TearDown();
    }

    fs::path Mapa() const { return Program.path() / MapaIzvozaRacunov; }
    void Izvozi(const QDate& Od, const QDate& Do)
    {
        Izvoz_->NapolniTabeloNova(Od, Do);
        Izvoz_->PripraviDatotekoNova(Mapa().string());
    }
    std::string Glave() const { return Bajti(Mapa() / DatotekaGlavRacunov); }
    std::string Postavke() const { return Bajti(Mapa() / DatotekaPostavkRacunov); }

    std::unique_ptr<rezezo::dataset::TREZEZODatabase> Baza_;
    std::unique_ptr<TIzvozRacunov> Izvoz_;
};

// Bills 10 and 9 of the two days, the last millisecond of the 15th
// included; the customer's name cut to 50 characters, the storno fields,
// the exponent form and the lines' VAT columns by their rates, as the
// golden files hold them.
TEST_F(IzvozRacunovTest, PeriodMatchesGoldenFiles)
{
    Izvozi({2026, 3, 14}, {2026, 3, 15});
    EXPECT_EQ(Glave(), Bajti(Zlata("IzpisRačuniGlave.txt")));
    EXPECT_EQ(Postavke(), Bajti(Zlata("IzpisRačuniPostavke.txt")));

    // Every data line has its count of fields, whatever the golden file says.
    for (const auto& [Vsebina, Polj] : {std::pair{Glave(), 46}, std::pair{Postavke(), 24}}) {
        std::istringstream Vrstice(Vsebina);
        std::string Vrstica;
        std::getline(Vrstice, Vrstica);
        int Podatkovnih = 0;
        while (std::getline(Vrstice, Vrstica)) {
            ++Podatkovnih;
            EXPECT_EQ(std::count(Vrstica.begin(), Vrstica.end(), ';') + 1, Polj) << Vrstica;
        }
        EXPECT_GT(Podatkovnih, 0);
    }
}

// Periods before and after the fiscal records: both files hold their
// header only. A period with a day that is none is refused.
TEST_F(IzvozRacunovTest, PeriodWithoutBillsWritesHeadersOnly)
{
    for (const QDate Dan : {QDate(2026, 3, 20), QDate(2026, 3, 12)}) {
        Izvozi(Dan, Dan);
        EXPECT_EQ(Glave(), PrvaVrstica(Bajti(Zlata("IzpisRačuniGlave.txt")))) << Dan.toString().toStdString();
        EXPECT_EQ(Postavke(), PrvaVrstica(Bajti(Zlata("IzpisRačuniPostavke.txt"))));
    }
    // A day that is none is refused before anything is read.
    EXPECT_THROW(Izvoz_->NapolniTabeloNova(QDate(), {2026, 3, 15}), std::invalid_argument);
    EXPECT_THROW(Izvoz_->NapolniTabeloNova({2026, 3, 14}, QDate(2026, 2, 30)), std::invalid_argument);
}

// The bills file cannot be replaced: the export raises, the lines file of
// the earlier export stays as it was, and no temporary file is left.
TEST_F(IzvozRacunovTest, FailedExportKeepsEarlierFiles)
{
    Izvozi({2026, 3, 14}, {2026, 3, 15});
    const std::string PrejPostavke = Postavke();
    fs::remove(Mapa() / DatotekaGlavRacunov);
    fs::create_directory(Mapa() / DatotekaGlavRacunov);
    // A temporary file a killed export left behind goes too.
    std::ofstream(Mapa() / (std::string(DatotekaPostavkRacunov) + ".999999999.tmp")) << "half";

    EXPECT_THROW(Izvozi({2026, 3, 15}, {2026, 3, 15}), os::EInOutError);
    EXPECT_EQ(Postavke(), PrejPostavke);
    EXPECT_TRUE(fs::is_directory(Mapa() / DatotekaGlavRacunov));
    std::vector<std::string> Imena;
    for (const auto& Vnos : fs::directory_iterator(Mapa())) Imena.push_back(Vnos.path().filename().string());
    std::sort(Imena.begin(), Imena.end());
    EXPECT_EQ(Imena, (std::vector<std::string>{DatotekaGlavRacunov, DatotekaPostavkRacunov}));
}

// An export killed at each of its steps leaves each file as the earlier
// export wrote it or as this one writes it, never a part of one; the next
// export removes the temporary file a killed one left.
TEST_F(IzvozRacunovTest, KilledExportLeavesEachFileWhole)
{
    const std::string NoveGlave = Bajti(Zlata("IzpisRačuniGlave.txt"));
    const std::string NovePostavke = Bajti(Zlata("IzpisRačuniPostavke.txt"));
    const struct {
        const char* Korak;
        bool NoveGlave;
        bool NovePostavke;
    } Primeri[] = {{"Glave zapisane", false, false},
                   {"Glave", true, false},
                   {"Postavke zapisane", true, false},
                   {"Postavke", true, true}};
    for (const auto& Primer : Primeri) {
        SCOPED_TRACE(Primer.Korak);
        // The earlier export: the 15th alone.
        Izvozi({2026, 3, 15}, {2026, 3, 15});
        const std::string StareGlave = Glave(), StarePostavke = Postavke();
        ASSERT_NE(StareGlave, NoveGlave);
        ASSERT_NE(StarePostavke, NovePostavke);
        {
            korvex::testing::ChildProcess Otrok([this, Korak = std::string(Primer.Korak)](
                                                    korvex::testing::ChildProcess& Jaz) {
                rezezo::dataset::TREZEZODatabase Baza(nullptr);
                Baza.SetDatabaseName("OTROK");
                Baza.SetDirectory(Folders().DataFolder);
                Baza.Open();
                TIzvozRacunov Izvoz(Baza);
                Izvoz.Korak = [&Korak](const std::string& Ta) {
                    if (Ta == Korak) ::kill(::getpid(), SIGKILL);
                };
                Izvoz.NapolniTabeloNova({2026, 3, 14}, {2026, 3, 15});
                Izvoz.PripraviDatotekoNova(Mapa().string());
                Jaz.Say('2');
            });
            EXPECT_EQ(Otrok.Hear(), '\0');
        }
        EXPECT_EQ(Glave(), Primer.NoveGlave ? NoveGlave : StareGlave);
        EXPECT_EQ(Postavke(), Primer.NovePostavke ? NovePostavke : StarePostavke);
    }
    Izvozi({2026, 3, 14}, {2026, 3, 15});
    EXPECT_EQ(Glave(), NoveGlave);
    EXPECT_EQ(Postavke(), NovePostavke);
    std::vector<std::string> Imena;
    for (const auto& Vnos : fs::directory_iterator(Mapa())) Imena.push_back(Vnos.path().filename().string());
    std::sort(Imena.begin(), Imena.end());
    EXPECT_EQ(Imena, (std::vector<std::string>{DatotekaGlavRacunov, DatotekaPostavkRacunov}));
}

// The document list opened on 15 March 2026: "TXT" exports that day's
// bills, its last millisecond included, and says where the files are.
class IzvozIzSeznamaTest : public IzvozRacunovTest {
protected:
    void SetUp() override
    {
        StaraUra_ = rezezo::SetLocalClock([] {
            return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 15), *rezezo::TryEncodeTime(10, 0, 0, 0));
        });
        IzvozRacunovTest::SetUp();
        AddRows("podatkimaticni", {VersionStamp()});
        AddRows("uporabniki", {"Naziv1=Admin;SifraUporabnika=A0;Geslo=A0;Davcna=90000000;Administrator=1"});
        shell::TShellServices Services;
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        ASSERT_TRUE(Start(std::move(Services)).Started());
        LogIn(*Main, "A0");
    }
    void TearDown() override
    {
        IzvozRacunovTest::TearDown();
        rezezo::SetLocalClock(StaraUra_);
    }
    rezezo::TLocalClock StaraUra_;
};

TEST_F(IzvozIzSeznamaTest, TxtExportsTheListsPeriod)
{
    QString Obvestilo;
    bool Odprt = false;
    korvex::testing::AnswerModal([&](ui::TForm& Form) {
        auto* Okno = dynamic_cast<TSeznamDokumentov*>(&Form);
        ASSERT_NE(Okno, nullptr);
        Odprt = true;
        EXPECT_EQ(Okno->AdvGlowButton3->Caption(), "TXT");
        korvex::testing::OdgovoriObvestilu(Obvestilo);
        korvex::testing::Click(*Okno->AdvGlowButton3);
        korvex::testing::Click(*Okno->GumbNE);
    });
    Main->Zaledje().SeznamDokumentov(*Main);
    EXPECT_TRUE(Odprt);
    EXPECT_EQ(Obvestilo, QString("OBVESTILO|Računi za izbrano obdobje so bili izvoženi.|"
                                 "Datoteki se nahajata v podmapi \\IzvoziXLS"));
    // The golden files' header and bill 10 alone, with its two lines.
    auto Prve = [](const std::string& Vsebina, int Vrstic) {
        std::size_t Konec = 0;
        for (int I = 0; I < Vrstic; ++I) Konec = Vsebina.find("\r\n", Konec) + 2;
        return Vsebina.substr(0, Konec);
    };
    EXPECT_EQ(Glave(), Prve(Bajti(Zlata("IzpisRačuniGlave.txt")), 2));
    EXPECT_EQ(Postavke(), Prve(Bajti(Zlata("IzpisRačuniPostavke.txt")), 3));
}

TEST(IzvozRacunovOblike, NumbersDatesAndTimes)
{
    const struct {
        double Vrednost;
        const char* Znesek;
        const char* Kolicina;
    } Stevila[] = {
        {0, "0,00", "0,000"},
        {1234.5, "1234,50", "1234,500"},
        {-1234.5, "-1234,50", "-1234,500"},
        {2.675, "2,68", "2,675"},
        {-0.001, "0,00", "-0,001"},
        {9999999.99, "9999999,99", "9999999,990"},
        // Rounding to the decimals carries into an eighth digit.
        {9999999.995, "1E+007", "9999999,995"},
        {12345678.9, "1,23456789E+007", "1,23456789E+007"},
        {-10000000, "-1E+007", "-1E+007"},
        {123456789012.34, "1,2345678901234E+011", "1,2345678901234E+011"},
    };
    for (const auto& S : Stevila) {
        EXPECT_EQ(ZnesekIzvoza(S.Vrednost), S.Znesek) << S.Vrednost;
        EXPECT_EQ(KolicinaIzvoza(S.Vrednost), S.Kolicina) << S.Vrednost;
    }
    EXPECT_THROW(ZnesekIzvoza(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(KolicinaIzvoza(std::numeric_limits<double>::infinity()), std::invalid_argument);

    const rezezo::TDateTime Zadnja =
        rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 15), *rezezo::TryEncodeTime(23, 59, 59, 999));
    EXPECT_EQ(DatumIzvoza(Zadnja), "20260315");
    EXPECT_EQ(UraIzvoza(Zadnja), "23:59:59");
    EXPECT_EQ(DatumIzvoza(0), "18991230");
    EXPECT_EQ(UraIzvoza(0), "00:00:00");
}

}  // namespace
}  // namespace korvex::backoffice
