// A whole sale on the offscreen main window over real peers: an article by
// its grid button and one by its EAN, "GOT" in fiscal mode with the built
// fiscal-service library against a service that closes every connection,
// the customer display on a pseudo-terminal pair, the drawer and the
// receipt on a private print server; then the fiscal records window
// confirms the bill later against a service that accepts it.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/barcode_testsupport.h"
#include "app/sales/davcna_blagajna_form.h"
#include "app/sales/fiscal/pause.h"
#include "app/sales/sales_operations.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/schema/resolucija.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/serial/com_port.h"
#include "platform/serial/pty_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::TFiscalTestService;
using fiscal::testing::TTestCertificates;
using Rows = std::vector<std::string>;

// The value of a leaf element of a fiscal document.
std::string ListDokumenta(const std::string& Besedilo, const char* Ime)
{
    const QRegularExpression Vzorec(QStringLiteral("<fu:%1>([^<]*)</fu:%1>").arg(Ime));
    return Vzorec.match(QString::fromStdString(Besedilo)).captured(1).toStdString();
}

// A 32-digit hexadecimal mark as its 39-digit decimal number.
std::string DecimalnaOznaka(const std::string& Hex)
{
    unsigned __int128 V = 0;
    for (const char C : Hex) V = V * 16 + unsigned(std::isdigit(static_cast<unsigned char>(C)) ? C - '0' : C - 'a' + 10);
    std::string Stevke;
    for (; V != 0; V /= 10) Stevke.insert(Stevke.begin(), char('0' + int(V % 10)));
    return std::string(39 - Stevke.size(), '0') + Stevke;
}

class WholeSaleTest : public testing::SalesScreenTest {
protected:
    void TearDown() override
    {
        SetPause({});
        print::SetPrintServer("");
        SalesScreenTest::TearDown();
    }
    // The sales screen with its real receipt layouts, the operator logged
    // in; Maticni and Furs are the settings rows.
    shell::TdZentavo& Zacni(const std::string& Maticni, const std::string& Furs)
    {
        MakeTables({{"podatkimaticni", {VersionStamp() + ";" + Maticni}},
                    {"podatkimaticnifurs", {testing::V1250(Furs)}},
                    {"uporabniki", {"SifraUporabnika=1;Geslo=1234;Davcna=87654321;Naziv1=" + testing::V1250(Prodajalec)}},
                    {"artikli", {Artikel("101", "Kava", 1.5), Artikel("102", "Sok", 2.4, 9.5) + ";EAN=3830001234567"}},
                    {"blagovneskupine",
                     {"Sifra=G1;Opis1=Pijace;Tip=Glavna;Mesto=1",
                      "Sifra=S1;Opis1=Tople;Tip=Podskupina;Nadrejena=G1;Barva=$00112233;Mesto=1"}},
                    {"tipkovnicaartiklov", {"Tipka=101111;Sifra=101;Opis1=Kava;Barva=$00112233"}}});
        shell::TShellServices Services;
        auto Operacije = std::make_unique<TSalesOperations>();
        Prodaja = Operacije.get();
        Services.Prodaja = std::move(Operacije);
        Services.Seams.Prijava = [](shell::TdZentavo& Okno) { LogIn(Okno, "1"); };
        shell::TdZentavo& Okno = Start(std::move(Services));
        EXPECT_TRUE(Okno.Started());
        Okno.Show();
        return Okno;
    }
    // TableAudit's findings on the tables a sale writes, the main window
    // stopped.
    std::string Presoja()
    {
        Stop();
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetDatabaseName("PRESOJA");
        Baza.SetDirectory(Data.path().string());
        Baza.Open();
        std::string Najdeno;
        for (const char* Tabela : {"dokumenti", "pozicije", "furs"})
            for (const std::string& N : testing::TableAudit::Check(*Baza.DataDirectory(), Tabela))
                Najdeno += std::string(Tabela) + ": " + N + "\n";
        return Najdeno;
    }
};

TEST_F(WholeSaleTest, FromTheGridToTheReceiptAndItsLaterConfirmation)
{
    TFiscalTestService Service;
    testing::CupsServer Tiskanje;
    Tiskanje.AddQueue("Blagajna");
    print::SetPrintServer(Tiskanje.Socket());
    serial::testing::TPtyPair Zaslon;
    ASSERT_TRUE(Zaslon.Ok());
    serial::SetComPortDevices({{"COM2", QString::fromStdString(Zaslon.SlavePath)}});
    fs::copy_file(KORVEX_FISCAL_LIBRARY, Program.path() / "tqFurs.dll");
    fs::copy_file(TTestCertificates::File("client.p12"), Program.path() / "client.p12");
    std::ofstream(Data.file("Resolucija.txt"), std::ios::binary) << shell::ResolucijaDefaults(1920);
    NastaviDan(2026, 3, 20);
    auto Pavze = std::make_shared<std::vector<int>>();
    SetPause([Pavze](int Ms) { Pavze->push_back(Ms); });

    shell::TdZentavo& Okno =
        Zacni("Naziv1=Trgovina Lipa;POSDisplay=COM2;POSTiskalnik=Blagajna;POSPredal=Tiskalnik;"
              "POSTipTiskalnika=RONGTA;SirinaPapirja=80;StevilkaKase=01;KodaEnote=PE1",
              "Davcna=12345678;OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=BL1;CertifikatFURS=client.p12;"
              "Produkcija=1;CertifikatGeslo=" + std::string(TTestCertificates::kPassword) +
                  ";URLFURS=" + Service.Url("close"));
    ASSERT_TRUE(Okno.AliZaresFURS());

    // The grid's button, then the EAN at the code panel.
    testing::Click(*Okno.Gumb[0][0]);
    VnesiKodo("3830001234567");
    ASSERT_EQ(Vrstice({"sifra"}), (Rows{"101", "102"}));

    auto Obvestila = std::make_shared<QStringList>();
    for (int I = 0; I < 9; ++I)
        testing::AnswerModal([Obvestila](ui::TForm& Form) {
            auto& N = dynamic_cast<shell::TObvestilo&>(Form);
            *Obvestila << N.NaslovSporocila->Caption();
            testing::Click(*N.GumbNadaljuj);
        });
    testing::Click(*Okno.GumbGotovina);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(*Obvestila, QStringList(9, QString::fromUtf8("SPOROČILO FURS")));
    EXPECT_EQ(*Pavze, std::vector<int>(9, 1000));

    EXPECT_EQ(Select("select dokument, stevilka, znesek, gotovina from dokumenti"), Rows{"MP|1|3,9|3,9"});
    EXPECT_EQ(Select("select sifra, kolicina from pozicije"), (Rows{"101|1", "102|1"}));
    const Rows Furs = Select("select zoi, eor, orgzoi from furs");
    ASSERT_EQ(Furs.size(), 1u);
    const QStringList Zapis = QString::fromStdString(Furs[0]).split('|');
    const std::string Oznaka = Zapis[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(Zapis[0]).hasMatch()) << Furs[0];
    EXPECT_EQ(Zapis[1], "");
    EXPECT_EQ(Zapis[2], "1234567820.03.2026 12:00:001PP1BL13.90");

    // The display: start-up's empty bill, the two lines, the closing, and
    // the next bill's empty bill twice, 40 bytes each.
    const std::string Prazen = "Trgovina Lipa       Z vami:Ana Novak    ";
    EXPECT_EQ(Zaslon.ReadAll(), Prazen + "1,50 Kava           Skupaj:   1,50      " +
                                    "2,40 Sok            Skupaj:   3,90      " +
                                    "Z vami:Ana Novak    Za placilo:3,90     " + Prazen + Prazen);

    // The drawer's code, then the receipt, whose QR code holds the stored
    // mark, the tax number and the bill's time.
    const auto Posli = Tiskanje.Jobs();
    ASSERT_EQ(Posli.size(), 2u);
    const auto Predal = Tiskanje.WaitForJobEnd(Posli[0].Id);
    ASSERT_TRUE(Predal);
    EXPECT_EQ(Tiskanje.Capture("Blagajna", Predal->Id), std::string("\x1B\x70\x30\x1E\x1E", 5));
    const auto Racun = Tiskanje.WaitForJobEnd(Posli[1].Id);
    ASSERT_TRUE(Racun);
    const auto Pdf = Tiskanje.Capture("Blagajna", Racun->Id);
    ASSERT_TRUE(Pdf);
    const fs::path Shranjen = testing::ArtifactsDir() / "whole_sale_receipt.pdf";
    std::ofstream(Shranjen, std::ios::binary) << *Pdf;
    testing::TempDir Mapa;
    const auto Slika =
        testing::RunProgram({"pdftoppm", "-r", "300", "-png", "-singlefile", Shranjen.string(), Mapa.file("stran")});
    ASSERT_TRUE(Slika.Ok()) << Slika.Err;
    const std::string Koda = testing::DecodeBarcode(QImage(QString::fromStdString(Mapa.file("stran.png"))));
    // The clock stands at noon: the bill's time is 20 March 2026 12:00:00.
    std::string Podatki = DecimalnaOznaka(Oznaka) + "12345678" + "260320120000";
    int Vsota = 0;
    for (const char C : Podatki) Vsota += C - '0';
    Podatki += char('0' + Vsota % 10);
    EXPECT_EQ(Koda, Podatki);

    // Later, against a service that accepts it, the fiscal records window
    // confirms the bill as sent later with the very mark of the receipt.
    Okno.MaticniPodatkiFURS->Edit();
    Okno.MaticniPodatkiFURS->FieldByName("URLFURS")->SetAsString(Service.Url("ok"));
    Okno.MaticniPodatkiFURS->Post();
    const std::size_t Prej = Service.Journal().size();
    {
        std::unique_ptr<TDavcnaBlagajna> Blagajna(ui::Create<TDavcnaBlagajna>(Okno));
        Blagajna->Razporedi(1920, 1080);
        Blagajna->NastaviObdobje(QDate(2026, 3, 20), QDate(2026, 3, 20));
        Blagajna->show();
        Blagajna->NapolniTabelo();
        ASSERT_EQ(Blagajna->Dokumenti->RecordCount(), 1);
        testing::Click(*Blagajna->GumbRocnoPotrdi);
        EXPECT_TRUE(Blagajna->Dokumenti->IsEmpty());
        testing::SaveArtifact(Blagajna->grab().toImage(), "whole_sale_fiscal_window.png");
    }
    const auto Dnevnik = Service.Journal();
    ASSERT_EQ(Dnevnik.size(), Prej + 1);
    EXPECT_EQ(ListDokumenta(Dnevnik.back().Body, "SubsequentSubmit"), "1");
    EXPECT_EQ(ListDokumenta(Dnevnik.back().Body, "ProtectedID"), Oznaka);
    EXPECT_EQ(DecimalnaOznaka(ListDokumenta(Dnevnik.back().Body, "ProtectedID")), Koda.substr(0, 39));
    EXPECT_EQ(Select("select zoi, eor, naknadnoposiljanje from furs"),
              Rows{Oznaka + "|" + ListDokumenta(Dnevnik.back().Reply, "UniqueInvoiceID") + "|True"});

    EXPECT_EQ(Presoja(), "");
}

}  // namespace
}  // namespace korvex::sales
