// The closing of a bill on the started main window over real tables: the
// refusals, the payment columns of each road, the stored document with its
// fiscal record read back with fresh queries, the receipts, the kitchen
// order, the login and the display on a pseudo-terminal, a reprint's copy,
// and a closing that fails before or after its commit and is pressed again.
#include "app/sales/payment/bill_closing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/davcna_blagajna_form.h"
#include "app/sales/fiscal/pause.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obvestilo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/os/os_errors.h"
#include "platform/serial/com_port.h"
#include "platform/serial/pty_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using Rows = std::vector<std::string>;
using testing::AnswerModal;
using testing::Click;

TEST(BillClosingRules, TheVatBreakdownGroupsTheLinesUnrounded)
{
    const struct {
        const char* Primer;
        std::vector<TDDVVrstica> Vrstice;
        TDDVSkupine Pricakovano;
    } Primeri[] = {
        {"22 % and 9.5 % less 10 %",
         {{"B", 1, 10, 0, 22}, {"B", 1, 5, 10, 9.5}},
         {8.19672131147541, 1.80327868852459, 4.10958904109589, 0.39041095890411, 0, 0}},
        {"20 % counts with 22 %, 8.5 % with 9.5 %",
         {{"B", 1, 12, 0, 20}, {"B", 2, 5, 0, 8.5}},
         {10, 2, 9.21658986175115, 0.78341013824885, 0, 0}},
        {"a weighed line carries its whole amount in pc",
         {{"G", 3, 10, 0, 22}},
         {8.19672131147541, 1.80327868852459, 0, 0, 0, 0}},
        {"4 %, a returned line, and rates outside the groups",
         {{"B", 1, 10.4, 0, 4}, {"B", -1, 5.2, 0, 4}, {"B", 1, 7, 0, 0}, {"B", 1, 7, 0, 9.49}},
         {0, 0, 0, 0, 5, 0.2}},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Primer);
        const TDDVSkupine D = DDVRazclenitev(P.Vrstice);
        const double Dobljeno[] = {D.SOsnova, D.SDDV, D.ZOsnova, D.ZDDV, D.POsnova, D.PDDV};
        const double Pricakovano[] = {P.Pricakovano.SOsnova, P.Pricakovano.SDDV, P.Pricakovano.ZOsnova,
                                      P.Pricakovano.ZDDV,    P.Pricakovano.POsnova, P.Pricakovano.PDDV};
        for (int I = 0; I < 6; ++I) EXPECT_NEAR(Dobljeno[I], Pricakovano[I], 1e-12) << I;
    }
}

TEST(BillClosingRules, TheCancelledBillsNumberInItsPartsAndTheReceiptCopies)
{
    const QString Dolga = "123456789012345678901234567890XYZ";
    const struct {
        QString StornoRacun, Prostor, Naprava, Stevilka;
    } Deli[] = {
        {"PP1-BL1-57", "PP1", "BL1", "57"},
        {"PP1-57", "PP1", "", "57"},
        {"57", "", "", "57"},
        {"", "", "", ""},
        {"PP1-BL1-" + Dolga, "PP1", "BL1", Dolga.left(26)},
        {"PP1-" + Dolga, "PP1", "", Dolga.left(30)},
    };
    for (const auto& D : Deli) {
        const TDeliStorna Dobljeno = DeliStornoRacuna(D.StornoRacun);
        EXPECT_EQ(Dobljeno.PoslovniProstor, D.Prostor) << D.StornoRacun.toStdString();
        EXPECT_EQ(Dobljeno.ElektronskaNaprava, D.Naprava) << D.StornoRacun.toStdString();
        EXPECT_EQ(Dobljeno.Stevilka, D.Stevilka) << D.StornoRacun.toStdString();
    }

    const struct {
        int StIzpisMP;
        bool Zavezanec, Dobavnica;
        double Negotovina;
        int Izpisov;
    } Izpisi[] = {
        {2, true, false, 0, 3},  {1, true, false, 0, 1},   {0, false, false, 0, 1}, {-3, false, false, 0, 1},
        {3, false, false, 0, 3}, {1, false, true, 5, 2},   {2, false, true, 5, 3},  {1, false, true, 0, 1},
        {1, false, false, 5, 1}, {2, true, true, 5, 3},    {1, true, true, 5, 2},
    };
    for (const auto& I : Izpisi)
        EXPECT_EQ(SteviloIzpisov(I.StIzpisMP, I.Zavezanec, I.Dobavnica, I.Negotovina), I.Izpisov)
            << I.StIzpisMP << " " << I.Zavezanec << " " << I.Dobavnica << " " << I.Negotovina;
}

TEST(BillClosingRules, TheProtectiveMarksSourceTakesTheInvoicesDateAndAmount)
{
    const auto Cas = [](int Leto, int Mesec, int Dan, int Ura, int Minuta, int Sekunda) {
        return *rezezo::TryEncodeDate(Leto, Mesec, Dan) + (Ura * 3600 + Minuta * 60 + Sekunda) / 86400.0;
    };
    const struct {
        const char* Primer;
        rezezo::TDateTime Cas;
        const char *Stevilka, *Prostor, *Naprava;
        double Znesek;
        const char* Vir;
    } Primeri[] = {
        {"the bill of 5 March", Cas(2024, 3, 5, 9, 7, 3), "17", "PP1", "BL1", 1234.5,
         "1234567805.03.2024 09:07:0317PP1BL11234.50"},
        // Half to the even neighbour, as the invoice's InvoiceAmount.
        {"a half cent", Cas(2024, 3, 5, 9, 7, 3), "17", "PP1", "BL1", 0.125, "1234567805.03.2024 09:07:0317PP1BL10.12"},
        {"a cancelling bill at midnight, no grouping", Cas(2024, 12, 31, 0, 0, 0), "1", "PP1", "BL1", -1234567.891,
         "1234567831.12.2024 00:00:001PP1BL1-1234567.89"},
        {"texts as the invoice trims them", Cas(2024, 3, 5, 23, 59, 59), " 8 ", "PP1 ", " BL1", 12.4,
         "1234567805.03.2024 23:59:598PP1BL112.40"},
    };
    for (const auto& P : Primeri)
        EXPECT_EQ(VirZOI("12345678", P.Cas, P.Stevilka, P.Prostor, P.Naprava, P.Znesek).toStdString(), P.Vir)
            << P.Primer;
}

class BillClosingTest : public testing::SalesScreenTest {
protected:
    void TearDown() override
    {
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
        rezezo::dataset::GlobalEngine().BeforeUpdateTrigger = nullptr;
        SalesScreenTest::TearDown();
    }
    // The settings of the fiscal records, and the articles of a 12,40 bill.
    shell::TdZentavo& Zacni(const std::string& Maticni, const Rows& Dokumenti = {})
    {
        shell::TdZentavo& Okno = ZacniProdajo(
            Maticni, {{"podatkimaticnifurs",
                       {"Davcna=12345678;OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=BL1"}},
                      {"dokumenti", Dokumenti}});
        DodajArtikel("101", "Kava", 10);
        DodajArtikel("102", "Sok", 2.4, 9.5);
        Okno.Show();
        return Okno;
    }
    void Racun1240()
    {
        VpisiVrstico("101");
        VpisiVrstico("102");
        ASSERT_EQ(Prodaja->ZnesekRacuna, 12.4);
    }
    static void Polje(rezezo::dataset::TREZEZOQuery& Podatki, const char* Ime, const std::string& Vrednost)
    {
        Podatki.Edit();
        Podatki.FieldByName(Ime)->SetAsString(Vrednost);
        Podatki.Post();
    }
    std::string Glava(const char* Ime) const { return Main->DokMemDokument->FieldByName(Ime)->AsString(); }
    // Fiscal mode: production with a certificate in the program folder.
    void Fiskalno(bool Vklopi)
    {
        std::ofstream(Program.file("blagajna.p12")) << "x";
        Polje(*Main->MaticniPodatkiFURS, "CertifikatFURS", "blagajna.p12");
        Polje(*Main->MaticniPodatkiFURS, "Produkcija", Vklopi ? "True" : "False");
        ASSERT_EQ(Main->AliZaresFURS(), Vklopi);
    }
    // How many rows the bill tables hold: dokumenti, pozicije, furs.
    std::string Stevila()
    {
        std::string Besedilo;
        for (const char* Tabela : {"dokumenti", "pozicije", "furs", "dokumentikopije"})
            Besedilo += Select(std::string("select count(*) from ") + Tabela).at(0) + " ";
        return Besedilo;
    }
    // A stored 12,40 bill loaded as the document list loads it, with its
    // status 4.
    void NaloziRacun(const std::string& Kljuc)
    {
        auto& Glave = *Main->DokMemDokument;
        NastaviBesedilo(Glave, {"select * from dokumenti where kljuc = :kl1"});
        Glave.ParamAt(0)->SetParamText(Kljuc);
        Glave.Open();
        auto& Pozicije = *Main->MemPozicije;
        NastaviBesedilo(Pozicije, {shell::MemPozicijeSelect1,
                                   "cast(0 as float) as naknada, superrabat, drugiopis, vpc1, vpc2, tujiddv, "
                                   "kalkrazlika, cast(0 as float) as nazalogi, cast(0 as float) as kriticna, "
                                   "cast('   ' as char(3)) as Enota, paket, dodatentekst from pozicije where kljuc = :kl1"});
        Pozicije.ParamAt(0)->SetParamText(Kljuc);
        Pozicije.Open();
        Prodaja->ZnesekRacuna = 12.4;
    }
    // The next error the application shows, its text into Napaka.
    void OdgovoriNapaki(std::shared_ptr<QString> Napaka)
    {
        AnswerModal([Napaka](ui::TForm& Okno) {
            auto* Sporocilo = Okno.findChild<QLabel*>(QStringLiteral("Message"));
            *Napaka = Sporocilo != nullptr ? Sporocilo->text() : QStringLiteral("?");
            Click(*Okno.findChild<ui::TTouchButton*>(QStringLiteral("GumbOK")));
        });
    }
    // A trigger that refuses every row of the table whose name holds Tabela.
    static void Zavrni(const std::string& Tabela)
    {
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
            [Tabela](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                     rezezo::dataset::TREZEZODatabase&, const std::string& Ime, rezezo::dataset::TREZEZORecord&) {
                if (QString::fromStdString(Ime).contains(QString::fromStdString(Tabela), Qt::CaseInsensitive))
                    throw std::runtime_error("Sprozilec zavrne " + Tabela);
            };
    }
};

// Each refusal shows its notice and writes nothing; the bill stays.
TEST_F(BillClosingTest, RefusalsWriteNothingAndKeepTheBill)
{
    shell::TdZentavo& Okno = Zacni("POSDisplay=Brez");
    const struct {
        const char* Primer;
        bool ObvezenProdajalec, Prijavljen, Fiskalno, RazlagaStorna;
        double Kolicina;  // of the line, none when 0
        const char* StornoRacun;
        const char* Obvestilo;
    } Primeri[] = {
        {"an empty bill", false, true, false, false, 0, "",
         "OBVESTILO|Račun je prazen.|Izdaja praznega računa ni mogoča!"},
        {"nobody logged in", true, false, false, false, 1, "", "OBVESTILO|Nihče ni prijavljen.|Obvezna prijava!"},
        {"a minus line in fiscal mode", false, true, true, false, -1, "",
         "OBVESTILO|Razlaga minus pozicije je obvezen podatek!|Določi original račun!"},
        {"a minus line with the storno's reason asked", false, true, false, true, -1, " ",
         "OBVESTILO|Razlaga minus pozicije je obvezen podatek!|Določi original račun!"},
        // The fiscal record's number of the cancelled bill holds 20.
        {"a cancelled bill's number longer than the fiscal record's", false, true, false, false, -1,
         "PP1-BL1-123456789012345678901",
         "OBVESTILO|Razlaga minus pozicije je predolga!|Določi original račun!"},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Primer);
        Prodaja->PripraviPrazenDokument(Okno, "MP");
        Nastavi("ObvezenProdajalec", P.ObvezenProdajalec ? "True" : "False");
        Nastavi("RazlagaStorna", P.RazlagaStorna ? "True" : "False");
        Fiskalno(P.Fiskalno);
        if (P.Kolicina != 0) VpisiVrstico("101", P.Kolicina);
        Polje(*Okno.DokMemDokument, "StornoRacun", P.StornoRacun);
        if (!P.Prijavljen) Okno.Uporabniki->Close();
        OdgovoriObvestilu();
        EXPECT_THROW(Prodaja->ZakljuciRacun(Okno, "GOTOVINA"), os::EAbort);
        EXPECT_EQ(*Obvestilo, QString::fromUtf8(P.Obvestilo));
        EXPECT_EQ(Okno.MemPozicije->RecordCount(), P.Kolicina != 0 ? 1 : 0);
        EXPECT_EQ(Okno.NacinPlacila->RecordCount(), 0);
        EXPECT_EQ(Glava("Status"), "0");
        EXPECT_EQ(Glava("Stevilka"), "1");
        EXPECT_FALSE(Okno.StornoRacun->Checked());
        if (!P.Prijavljen) Okno.Uporabniki->Open();
    }
    Nastavi("ObvezenProdajalec", "False");
    Nastavi("RazlagaStorna", "False");

    // The quick buttons pass an empty bill by without a word; nothing of
    // the refused bills was written.
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    Click(*Okno.GumbGotovina);
    Click(*Okno.GumbKartica);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(Stevila(), "0 0 0 0 ");

    // In fiscal mode the amount-discount line needs no cancelled bill, and
    // a reference the bill does not need is cleared.
    Fiskalno(true);
    VpisiVrstico("101");
    auto& Pozicije = *Okno.MemPozicije;
    Pozicije.Append();
    Pozicije.FieldByName("sifra")->SetAsString("POPUST");
    Pozicije.FieldByName("opis1")->SetAsString("POPUST");
    Pozicije.FieldByName("kolicina")->SetAsFloat(-1);
    Pozicije.FieldByName("pc")->SetAsFloat(1);
    Pozicije.FieldByName("ddv")->SetAsFloat(22);
    Pozicije.Post();
    Prodaja->ZnesekRacuna = Prodaja->Racun().IzracunZneskaRacuna();
    Polje(*Okno.DokMemDokument, "StornoRacun", "PP1-BL1-5");
    Prodaja->ZakljuciRacun(Okno, "GOTOVINA");
    EXPECT_EQ(Select("select stevilka, znesek, gotovina, stornoracun from dokumenti"), Rows{"1|9|9|"});
    EXPECT_EQ(Select("select sifra, kolicina from pozicije"), (Rows{"101|1", "POPUST|-1"}));
    EXPECT_EQ(Select("select stevilkaracuna, poslovniprostorstorna, elektronskanapravastorna, stevilkaracunastorna, "
                     "vsistemu from furs"),
              Rows{"1||||True"});
    EXPECT_FALSE(Okno.StornoRacun->Checked());
}

// The payment columns each road gives a 12,40 bill; the display shows the
// amount to pay when the closing starts.
TEST_F(BillClosingTest, PaymentColumnsOfEachRoad)
{
    serial::testing::TPtyPair Zaslon;
    ASSERT_TRUE(Zaslon.Ok());
    serial::SetComPortDevices({{"COM3", QString::fromStdString(Zaslon.SlavePath)}});
    shell::TdZentavo& Okno = Zacni("POSDisplay=COM3;StevilkaKase=01;KodaEnote=PE1");
    struct TPlacilo {
        const char* Vrsta;
        double Znesek;
        const char* Oblika;
    };
    const struct {
        const char* Primer;
        const char* Nacin;  // "KART" presses the quick button
        const char* Dokument;
        std::vector<TPlacilo> Placila;
        // dokument, stevilka, znesek, gotovina, kartice, negotovina, ostalo,
        // boni, obroki, kartica1, vrstakartice1, kartica2, vrstakartice2,
        // vrstakupona
        const char* Vrstica;
        const char* Furs;  // the fiscal rows afterwards
    } Primeri[] = {
        {"a card", "KART", "MP", {}, "MP|1|12,4|0|12,4|0|0|0|0|12,4|KARTICA|0||", "1"},
        {"three cards, cash, a voucher and instalments", "MESANO", "MP",
         {{"VISA", 5, "K"}, {"MASTER", 3, "K"}, {"AMEX", 1, "K"}, {"GOTOVINA", 1.4, "G"}, {"BON", 1, "B"},
          {"OBROKI", 1, "O"}},
         "MP|2|12,4|1,4|9|0|0|1|1|5|VISA|1|AMEX|", "2"},
        {"a coupon of form D counts twice", "MESANO", "MP", {{"KU10", 12.4, "D"}},
         "MP|3|12,4|0|0|0|24,8|0|0|0||0||KU10", "3"},
        {"a delivery note", "DOBAVNICA", "IP", {}, "IP|1|12,4|0|0|12,4|0|0|0|0||0||", "3"},
        {"own use", "LASTNARABA", "LR", {}, "LR|1|12,4|0|0|12,4|0|0|0|0||0||", "3"},
    };
    bool Prvi = true;
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Primer);
        Racun1240();
        Polje(*Okno.DokMemDokument, "Dokument", P.Dokument);
        for (const TPlacilo& Placilo : P.Placila) {
            auto& Placila = *Okno.NacinPlacila;
            Placila.Append();
            Placila.FieldByName("VrstaPlacila")->SetAsString(Placilo.Vrsta);
            Placila.FieldByName("Znesek")->SetAsFloat(Placilo.Znesek);
            Placila.FieldByName("Oblika")->SetAsString(Placilo.Oblika);
            Placila.Post();
        }
        Zaslon.ReadAll();
        if (P.Nacin == std::string("KART"))
            Click(*Okno.GumbKartica);
        else
            Prodaja->ZakljuciRacun(Okno, P.Nacin);
        if (Prvi) {
            // The start of the closing, then the new bill twice.
            const std::string Izpis = Zaslon.ReadAll();
            EXPECT_EQ(Izpis.substr(0, 40), "Z vami:Ana Novak    Za placilo:12,40    ");
            EXPECT_EQ(Izpis.size(), 120u);
            Prvi = false;
        }
        const Rows Dokumenti =
            Select("select dokument, stevilka, znesek, gotovina, kartice, negotovina, ostalo, boni, obroki, kartica1, "
                   "vrstakartice1, kartica2, vrstakartice2, vrstakupona from dokumenti");
        ASSERT_FALSE(Dokumenti.empty());
        EXPECT_EQ(Dokumenti.back(), P.Vrstica);
        EXPECT_EQ(Select("select count(*) from furs").at(0), P.Furs);
        // The next bill: empty, without payment lines, status 0.
        EXPECT_EQ(Okno.MemPozicije->RecordCount(), 0);
        EXPECT_EQ(Okno.NacinPlacila->RecordCount(), 0);
        EXPECT_EQ(Glava("Status"), "0");
        EXPECT_EQ(Glava("Dokument"), "MP");
        EXPECT_EQ(Prodaja->ZnesekRacuna, 0);
    }
    EXPECT_EQ(Okno.GumbGotovina->Caption(), "GOT");
    EXPECT_EQ(Okno.GumbGotovina->Hint(), "Račun z gotovino");
    EXPECT_EQ(Okno.GumbKartica->Caption(), "KART");
    EXPECT_EQ(Okno.GumbKartica->Hint(), "Račun s kartico");
}

// A cash bill outside fiscal mode: its rows, its fiscal record column by
// column, one reading of a clock that moves on at every reading, the
// receipt, the kitchen order, the login; then the receipt copies of a
// VAT-paying customer, and reprints that record their copies.
TEST_F(BillClosingTest, TheStoredBillItsFiscalRecordReceiptsAndCopies)
{
    Rows Prej;
    for (int N = 1; N <= 16; ++N)
        Prej.push_back("Dokument=MP;Stevilka=" + std::to_string(N) + ";Leto=2024;Status=4;Kljuc=MP" +
                       std::to_string(N) + "2024");
    NastaviDan(2024, 3, 15);
    shell::TdZentavo& Okno =
        Zacni("POSDisplay=Brez;StevilkaKase=01;KodaEnote= PE1;KuhinjaPoRacunu=1;PrijavaPoMPRacunu=1", Prej);
    AddRows("stranke", {"Stranka=S1;Naziv1=Kupec;ID=SI11223344;AliZavezanec=Da"});
    NastaviBesedilo(*Okno.Ukaz, {"update uporabniki set davcna = '87654321'"});
    Okno.Ukaz->ExecSQL();
    Okno.Uporabniki->Close();
    Okno.Uporabniki->Open();
    ASSERT_EQ(Glava("Stevilka"), "17");

    Racun1240();
    Prodaja->DolociStranko(Okno, "S1");
    // A number as long as the fiscal record holds.
    Polje(*Okno.DokMemDokument, "StornoRacun", "PP1-BL1-12345678901234567890");
    Okno.DokMemDokument->Edit();
    Okno.DokMemDokument->FieldByName("StornoDatumUra")->SetAsDateTime(*rezezo::TryEncodeDate(2024, 3, 1) + 10.0 / 24);
    Okno.DokMemDokument->Post();
    auto Trenutek = std::make_shared<rezezo::TDateTime>(*rezezo::TryEncodeDate(2024, 3, 15) + 0.5);
    rezezo::SetLocalClock([Trenutek] { return *Trenutek += 1.0 / 86400; });
    auto Prijava = std::make_shared<QString>();
    AnswerModal([Prijava](ui::TForm& Okno) {
        auto& Dialog = dynamic_cast<shell::TPrijava&>(Okno);
        *Prijava = Dialog.VnosMode->Text() + "|" + Dialog.LabelVerzija->Caption();
        Dialog.Close();
    });
    Prodaja->ZakljuciRacun(Okno, "GOTOVINA");
    NastaviDan(2024, 3, 15);

    const std::string Kljuc = "MP17202401PE1";
    const Rows Cas = Select("select kreirano from dokumenti where kljuc = '" + Kljuc + "'");
    ASSERT_EQ(Cas.size(), 1u);
    EXPECT_EQ(Select("select zakljuceno from dokumenti where kljuc = '" + Kljuc + "'"), Cas);
    EXPECT_EQ(Select("select kreirano, zakljuceno from pozicije where kljuc = '" + Kljuc + "'"),
              (Rows{Cas[0] + "|" + Cas[0], Cas[0] + "|" + Cas[0]}));
    EXPECT_EQ(Select("select gotovina, stranka, status from dokumenti where kljuc = '" + Kljuc + "'"),
              Rows{"12,4|S1|4"});
    const auto Vrsta = [](std::initializer_list<std::string> Stolpci) {
        std::string Besedilo;
        for (const std::string& S : Stolpci) Besedilo += (&S == Stolpci.begin() ? "" : "|") + S;
        return Besedilo;
    };
    EXPECT_EQ(Select("select * from furs"),
              Rows{Vrsta({// Zapst, Kljuc, ZOI, EOR, IDSporocila, DatumUraPosiljanja, Davcna, DatumUraRacuna
                          "1", Kljuc, "", "", "", Cas[0], "12345678", Cas[0],
                          // Stevilcenje, PoslovniProstor, ElektronskaNaprava, StevilkaRacuna, IDKupca
                          "B", "PP1", "BL1", "17", "SI11223344",
                          // ZnesekRacuna, ZnesekPovracil, ZnesekZaPlacilo
                          "12,4", "0", "12,4",
                          // S: 10,00 at 22 %; Z: 2,40 at 9,5 %; P
                          "22", "8,19672131147541", "1,80327868852459", "9,5", "2,19178082191781",
                          "0,208219178082192", "4", "0", "0",
                          // OprosceneDobave, Dobave76Clen, NeobdavcljiveDobave, PosebnaUreditev
                          "0", "0", "0", "0",
                          // Prodajalec, Neslovenec, NaknadnoPosiljanje, OrgZOI, DrugiDavki, VSistemu
                          "87654321", "False", "False", "ORGZOI", "0", "False",
                          // the cancelled bill's premise, device, number and time
                          "PP1", "BL1", "12345678901234567890", "01.03.2024 10:00:00",
                          // VKRSet, VKRStevilka, NStopnjaDDV, NOsnovaDDV, NZnesekDDV, DatumUraPopravka,
                          // ZaporednaPopravka
                          "", "", "0", "0", "0", "", "0"})});
    // One receipt of the bill, the kitchen order without a table (which
    // has no dish to print), the login.
    ASSERT_EQ(Racuni->size(), 1u);
    EXPECT_EQ((*Racuni)[0].Vrstice.join('\n').toStdString(), "101|Kava|1|10|22\n102|Sok|1|2,4|9,5");
    EXPECT_EQ(*Kuhinja, QStringList{"0"});
    EXPECT_TRUE(KuhinjskiIzpisi->isEmpty());
    EXPECT_EQ(*Prijava, "PRIJAVA|" + Okno.LabelVerzija->Caption());
    // The next bill, one number on.
    EXPECT_EQ(Glava("Stevilka"), "18");
    EXPECT_EQ(Glava("Status"), "0");
    EXPECT_EQ(Okno.MemPozicije->RecordCount(), 0);

    // Two copies set, a VAT-paying customer: three receipts.
    Nastavi("KuhinjaPoRacunu", "False");
    Nastavi("PrijavaPoMPRacunu", "False");
    Nastavi("StIzpisMP", "2");
    Racun1240();
    Prodaja->DolociStranko(Okno, "S1");
    Racuni->clear();
    Prodaja->ZakljuciRacun(Okno, "GOTOVINA");
    EXPECT_EQ(Racuni->size(), 3u);

    // Reprints of bill 17 as the document list loads it: each records its
    // copy, one higher than the loaded one, and stores nothing else.
    const std::string Stevila = Select("select count(*) from dokumenti").at(0) + "|" +
                                Select("select count(*) from pozicije").at(0) + "|" +
                                Select("select count(*) from furs").at(0);
    const auto Nalozi = [&] {
        NaloziRacun(Kljuc);
        Racuni->clear();
    };
    // A copy whose counter cannot be raised leaves no record of it.
    Nalozi();
    rezezo::dataset::GlobalEngine().BeforeUpdateTrigger =
        [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&, rezezo::dataset::TREZEZODatabase&,
           const std::string&, rezezo::dataset::TREZEZORecord&) { throw std::runtime_error("Sprozilec zavrne"); };
    EXPECT_THROW(Prodaja->ZakljuciRacun(Okno, "MESANO"), std::exception);
    rezezo::dataset::GlobalEngine().BeforeUpdateTrigger = nullptr;
    EXPECT_EQ(Select("select count(*) from dokumentikopije"), Rows{"0"});
    EXPECT_TRUE(Racuni->empty());
    for (const char* Kopija : {"1", "2"}) {
        SCOPED_TRACE(Kopija);
        Nalozi();
        Prodaja->ZakljuciRacun(Okno, "MESANO");
        EXPECT_EQ(Racuni->size(), 2u);
        EXPECT_EQ(Select("select kopija from dokumenti where kljuc = '" + Kljuc + "'"), Rows{Kopija});
        EXPECT_EQ(Select("select count(*) from dokumenti").at(0) + "|" + Select("select count(*) from pozicije").at(0) +
                      "|" + Select("select count(*) from furs").at(0),
                  Stevila);
    }
    EXPECT_EQ(Select("select kopija, dokument, stevilka, leto, izpisano, sifrauporabnika, poslovalnica, kljuc, "
                     "poslovniprostor, elektronskanaprava from dokumentikopije"),
              (Rows{"1|MP|17|2024|15.03.2024 12:00:00|1| PE1|" + Kljuc + "|PP1|BL1",
                    "2|MP|17|2024|15.03.2024 12:00:00|1| PE1|" + Kljuc + "|PP1|BL1"}));
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"18"});
    EXPECT_EQ(Glava("Stevilka"), "19");
}

// A closing that fails before its commit leaves nothing and closes again
// cleanly; one that fails after it is pressed again as a reprint.
TEST_F(BillClosingTest, AFailedClosingIsPressedAgain)
{
    NastaviDan(2026, 5, 5);
    shell::TdZentavo& Okno = Zacni("POSDisplay=Brez;StevilkaKase=01;KodaEnote=PE1;HitraBlagajna=1");
    Racun1240();
    const std::int32_t Stevec = Okno.MaticniPodatki->FieldByName("StevilkaMP")->AsInteger();
    auto Napaka = std::make_shared<QString>();
    Zavrni("furs");
    OdgovoriNapaki(Napaka);
    Click(*Okno.GumbGotovina);
    EXPECT_TRUE(Napaka->contains("Sprozilec zavrne furs")) << Napaka->toStdString();
    EXPECT_EQ(Stevila(), "0 0 0 0 ");
    EXPECT_FALSE(Okno.REZEZODatabase1->InTransaction());
    EXPECT_EQ(Okno.NacinPlacila->RecordCount(), 0);
    EXPECT_EQ(Okno.MemPozicije->RecordCount(), 2);
    EXPECT_EQ(Prodaja->ZnesekRacuna, 12.4);
    EXPECT_EQ(Glava("Status"), "0");
    EXPECT_EQ(Glava("Stevilka"), "1");
    EXPECT_EQ(Glava("Gotovina"), "");  // unset, as before the press
    EXPECT_EQ(Okno.MaticniPodatki->FieldByName("StevilkaMP")->AsInteger(), Stevec);

    rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
    Click(*Okno.GumbGotovina);
    EXPECT_EQ(Select("select kljuc, znesek, gotovina from dokumenti"), Rows{"MP1202601PE1|12,4|12,4"});
    EXPECT_EQ(Stevila(), "1 2 1 0 ");
    EXPECT_EQ(Glava("Stevilka"), "2");

    // The receipt fails after the commit: the bill stays on the screen as
    // the stored one, and the next press prints it as a copy.
    Racun1240();
    auto& Zapis = dynamic_cast<testing::TZapisRacunov&>(Prodaja->Racuni());
    *Zapis.Napaka = true;
    OdgovoriNapaki(Napaka);
    Click(*Okno.GumbGotovina);
    EXPECT_TRUE(Napaka->contains("Tiskalnik ni pripravljen")) << Napaka->toStdString();
    EXPECT_EQ(Stevila(), "2 4 2 0 ");
    EXPECT_EQ(Glava("Status"), "4");
    EXPECT_EQ(Glava("Kljuc"), "MP2202601PE1");
    EXPECT_EQ(Okno.MemPozicije->RecordCount(), 2);
    *Zapis.Napaka = false;
    Racuni->clear();
    Click(*Okno.GumbGotovina);
    EXPECT_EQ(Stevila(), "2 4 2 1 ");
    EXPECT_EQ(Select("select kopija, kljuc from dokumentikopije"), Rows{"1|MP2202601PE1"});
    EXPECT_EQ(Select("select kljuc, gotovina, kopija from dokumenti where kljuc = 'MP2202601PE1'"),
              Rows{"MP2202601PE1|12,4|1"});
    EXPECT_EQ(Racuni->size(), 1u);
    EXPECT_EQ(Glava("Stevilka"), "3");
    EXPECT_EQ(Glava("Status"), "0");
}

// The hidden fiscal windows that are still alive.
int DavcnaOkna()
{
    int Okna = 0;
    for (QWidget* Okno : QApplication::allWidgets()) Okna += dynamic_cast<TDavcnaBlagajna*>(Okno) != nullptr;
    return Okna;
}

// The value of a leaf element of a fiscal document or reply.
std::string Element(const std::string& Besedilo, const char* Ime)
{
    const QRegularExpression Vzorec(QStringLiteral("<fu:%1>([^<]*)</fu:%1>").arg(Ime));
    return Vzorec.match(QString::fromStdString(Besedilo)).captured(1).toStdString();
}

class BillClosingFiscalTest : public BillClosingTest {
protected:
    void TearDown() override
    {
        SetPause({});
        BillClosingTest::TearDown();
    }
    // Fiscal mode with the built library and the taxpayer's certificate in
    // the program folder, against Service; the waits recorded in Pavze.
    shell::TdZentavo& ZacniFiskalno(const fiscal::testing::TFiscalTestService& Service)
    {
        namespace fs = std::filesystem;
        using fiscal::testing::TTestCertificates;
        fs::copy_file(KORVEX_FISCAL_LIBRARY, Program.path() / "tqFurs.dll");
        fs::copy_file(TTestCertificates::File("client.p12"), Program.path() / "client.p12");
        NastaviDan(2024, 3, 5);
        shell::TdZentavo& Okno = ZacniProdajo(
            "POSDisplay=Brez;StevilkaKase=01;KodaEnote=PE1",
            {{"podatkimaticnifurs",
              {testing::V1250("Davcna=12345678;OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=BL1;"
                              "CertifikatFURS=client.p12;Produkcija=1;CertifikatGeslo=" +
                              std::string(TTestCertificates::kPassword) + ";URLFURS=" + Service.Url("ok"))}}});
        DodajArtikel("101", "Kava", 10);
        DodajArtikel("102", "Sok", 2.4, 9.5);
        Okno.Show();
        EXPECT_TRUE(Okno.AliZaresFURS());
        SetPause([Pavze = Pavze](int Ms) { Pavze->push_back(Ms); });
        return Okno;
    }
    // A clock that moves one second on at every reading, its first reading
    // being 5 March 2024 09:07:03.
    static void PremikajocaUra()
    {
        auto Trenutek = std::make_shared<rezezo::TDateTime>(*rezezo::TryEncodeDate(2024, 3, 5) +
                                                            (9 * 3600 + 7 * 60 + 2) / 86400.0);
        rezezo::SetLocalClock([Trenutek] { return *Trenutek += 1.0 / 86400; });
    }
    // The next Stevilo notices, their lists kept in Seznami.
    void OdgovoriObvestilom(int Stevilo)
    {
        for (int I = 0; I < Stevilo; ++I)
            AnswerModal([Seznami = Seznami](ui::TForm& Form) {
                auto& Okno = dynamic_cast<shell::TObvestilo&>(Form);
                Seznami->push_back(Okno.NaslovSporocila->Caption() + "|" + Okno.Memo1->Lines().ToStringList().join('/'));
                Click(*Okno.GumbNadaljuj);
            });
    }
    std::shared_ptr<std::vector<int>> Pavze = std::make_shared<std::vector<int>>();
    std::shared_ptr<QStringList> Seznami = std::make_shared<QStringList>();
};

// A bill closed in fiscal mode with the real library against the test
// service: confirmed, refused nine times, failing after its commit,
// reprinted; and outside fiscal mode nothing of it.
TEST_F(BillClosingFiscalTest, TheMarkAndTheConfirmationOfAClosedBill)
{
    using fiscal::testing::TTestCertificates;
    fiscal::testing::TFiscalTestService Service;
    shell::TdZentavo& Okno = ZacniFiskalno(Service);

    // Confirmed: the mark of the whole source, whose date and time are the
    // invoice's and the stored rows'.
    Racun1240();
    PremikajocaUra();
    Click(*Okno.GumbGotovina);
    NastaviDan(2024, 3, 5);
    auto Dnevnik = Service.Journal();
    ASSERT_EQ(Dnevnik.size(), 1u);
    // The clock moved on at every reading: the invoice's one is the
    // closing's first.
    const std::string Izdan = Element(Dnevnik[0].Body, "IssueDateTime");
    ASSERT_EQ(Izdan.substr(0, 17), "2024-03-05T09:07:") << Izdan;
    const std::string Vir = "12345678" + Izdan.substr(8, 2) + "." + Izdan.substr(5, 2) + "." + Izdan.substr(0, 4) +
                            " " + Izdan.substr(11) + "1PP1BL112.40";
    const Rows Furs = Select("select zoi, orgzoi, eor, idsporocila, datumuraracuna from furs");
    ASSERT_EQ(Furs.size(), 1u);
    const QStringList Stolpci = QString::fromStdString(Furs[0]).split('|');
    EXPECT_EQ(Stolpci[1].toStdString(), Vir);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(Stolpci[0]).hasMatch()) << Furs[0];
    EXPECT_EQ(Stolpci[0].toStdString(), TTestCertificates::OracleMark(TTestCertificates::File("client.p12"), false, Vir));
    EXPECT_EQ(Select("select kreirano from dokumenti"), Rows{Stolpci[4].toStdString()});
    EXPECT_EQ(Select("select kreirano from pozicije"), Rows(2, Stolpci[4].toStdString()));
    EXPECT_EQ(Element(Dnevnik[0].Body, "ProtectedID"), Stolpci[0].toStdString());
    EXPECT_EQ(Element(Dnevnik[0].Body, "InvoiceAmount"), "12.40");
    EXPECT_EQ(Stolpci[2].toStdString(), Element(Dnevnik[0].Reply, "UniqueInvoiceID"));
    EXPECT_EQ(Stolpci[3].toStdString(), Element(Dnevnik[0].Reply, "MessageID"));
    EXPECT_FALSE(Stolpci[2].isEmpty());
    EXPECT_TRUE(Pavze->empty());
    EXPECT_EQ(DavcnaOkna(), 0);
    EXPECT_EQ(Racuni->size(), 1u);

    // Refused nine times: nine notices, a pause after each, one receipt,
    // the bill stored without EOR and a new bill.
    Polje(*Okno.MaticniPodatkiFURS, "URLFURS", Service.Url("err"));
    Racun1240();
    Racuni->clear();
    OdgovoriObvestilom(9);
    Click(*Okno.GumbGotovina);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    ASSERT_EQ(Seznami->size(), 9);
    for (const QString& Seznam : *Seznami) EXPECT_TRUE(Seznam.startsWith(QString::fromUtf8("SPOROČILO FURS|ERR:S002"))) << Seznam.toStdString();
    EXPECT_EQ(*Pavze, std::vector<int>(9, 1000));
    EXPECT_EQ(Service.Journal().size(), 10u);
    EXPECT_EQ(Racuni->size(), 1u);
    EXPECT_EQ(Select("select orgzoi, eor, idsporocila from furs where stevilkaracuna = '2'"),
              Rows{"1234567805.03.2024 12:00:002PP1BL112.40||"});
    EXPECT_EQ(Glava("Stevilka"), "3");
    EXPECT_EQ(Glava("Status"), "0");
    EXPECT_EQ(Okno.MemPozicije->RecordCount(), 0);
    EXPECT_EQ(DavcnaOkna(), 0);

    // The mark cannot be stored: the closing ends after its commit with the
    // error shown and the window gone; the bill's record kept its source
    // from the commit, so it is confirmed later from it.
    rezezo::dataset::GlobalEngine().BeforeUpdateTrigger =
        [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&, rezezo::dataset::TREZEZODatabase&,
           const std::string& Tabela, rezezo::dataset::TREZEZORecord&) {
            if (QString::fromStdString(Tabela).contains("furs", Qt::CaseInsensitive))
                throw std::runtime_error("Sprozilec zavrne furs");
        };
    Polje(*Okno.MaticniPodatkiFURS, "URLFURS", Service.Url("ok"));
    Racun1240();
    auto Napaka = std::make_shared<QString>();
    OdgovoriNapaki(Napaka);
    Click(*Okno.GumbGotovina);
    rezezo::dataset::GlobalEngine().BeforeUpdateTrigger = nullptr;
    EXPECT_TRUE(Napaka->contains("Sprozilec zavrne furs")) << Napaka->toStdString();
    EXPECT_EQ(DavcnaOkna(), 0);
    EXPECT_EQ(Select("select zoi, orgzoi, eor from furs where stevilkaracuna = '3'"),
              Rows{"|1234567805.03.2024 12:00:003PP1BL112.40|"});
    EXPECT_EQ(Glava("Status"), "4");
    EXPECT_EQ(Service.Journal().size(), 10u);

    // A reprint of the confirmed bill keeps its mark and EOR and asks
    // nothing of the service.
    NaloziRacun("MP1202401PE1");
    ASSERT_EQ(Glava("Status"), "4");
    const Rows Potrjen = Select("select zoi, orgzoi, eor, idsporocila from furs where kljuc = 'MP1202401PE1'");
    Pavze->clear();
    Prodaja->ZakljuciRacun(Okno, "MESANO");
    EXPECT_EQ(Select("select kopija, kljuc from dokumentikopije"), Rows{"1|MP1202401PE1"});
    EXPECT_EQ(Select("select zoi, orgzoi, eor, idsporocila from furs where kljuc = 'MP1202401PE1'"), Potrjen);
    EXPECT_EQ(Service.Journal().size(), 10u);
    EXPECT_TRUE(Pavze->empty());

    // Outside fiscal mode: no request, the record's "ORGZOI".
    Polje(*Okno.MaticniPodatkiFURS, "Produkcija", "False");
    const std::size_t Povezave = Service.Connections();
    Racun1240();
    Click(*Okno.GumbGotovina);
    EXPECT_EQ(Select("select zoi, orgzoi, eor from furs where stevilkaracuna = '4'"), Rows{"|ORGZOI|"});
    EXPECT_EQ(Service.Connections(), Povezave);
    EXPECT_TRUE(Pavze->empty());
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

}  // namespace
}  // namespace korvex::sales
