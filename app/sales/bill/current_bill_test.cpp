// The current bill on the started main window: lines added and changed
// through the sales screen's controls, its dialogs answered as a cashier
// would, the header of an empty bill, the customer and the display.
#include "app/sales/bill/current_bill.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/serial/com_port.h"
#include "platform/serial/pty_testsupport.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using shell::TdZentavo;
using testing::AnswerModal;
using testing::Click;

using Rows = std::vector<std::string>;

class CurrentBillTest : public testing::SalesScreenTest {
protected:
    // A line panel's button, pressed as a cashier does: a touch on the
    // grid first shows the panel when it is hidden.
    void Pritisni(ui::TTouchButton& Gumb)
    {
        if (!Main->AdvPanel8->Visible()) Click(*Main->DBAdvGrid1);
        ASSERT_TRUE(Main->AdvPanel8->Visible());
        Click(Gumb);
    }
    QString Znesek() const { return Main->LabelZnesekRacuna->Caption(); }
    std::string Opomba() const { return Main->MemPozicije->FieldByName("dodatentekst")->AsString(); }
};

TEST_F(CurrentBillTest, LinesQuantitiesAndTheRunningTotal)
{
    NastaviDan(2026, 3, 15);
    TdZentavo& Okno = ZacniProdajo("POSDisplay=Brez");
    DodajArtikel("101", "Kava", 2.5);
    DodajArtikel("102", "Torta", 10, 9.5, "I");
    DodajArtikel("103", "Sir", 3.99, 9.5);
    Okno.Show();
    TCurrentBill& Racun = Prodaja->Racun();
    const Rows Stolpci = {"sifra", "opis1", "kolicina", "pc", "rabat", "ddv", "tip"};

    // Lines are never merged; an empty hint and an unknown code add
    // nothing, nor does a code with a letter no article code can hold.
    VpisiVrstico("101");
    VpisiVrstico("101");
    VpisiVrstico("  ");
    VpisiVrstico("999");
    VpisiVrstico("Kavaø");
    // A new line has no discount.
    EXPECT_EQ(Vrstice(Stolpci), (Rows{"101|Kava|1,00|2,50||22|B", "101|Kava|1,00|2,50||22|B"}));
    EXPECT_EQ(Znesek(), "5,00 €");
    EXPECT_EQ(Prodaja->ZnesekRacuna, 5);

    // A line panel's button acts on the line under the cursor: "+" and "-"
    // move the total by the line's discounted amount.
    Racun.PripraviPrazenDokument("MP");
    VpisiVrstico("102", 3);
    OdgovoriTipkovnici("10");
    Pritisni(*Okno.GumbDodatekPopust);
    EXPECT_EQ(Prodaja->ZnesekRacuna, 27);
    Pritisni(*Okno.GumbDodatekPlus);
    EXPECT_EQ(Vrstice({"kolicina", "rabat"}), Rows{"4,00|10,00"});
    EXPECT_EQ(Prodaja->ZnesekRacuna, 36);
    EXPECT_EQ(Znesek(), "36,00 €");
    Pritisni(*Okno.GumbDodatekMinus);
    EXPECT_EQ(Vrstice({"kolicina"}), Rows{"3,00"});
    EXPECT_EQ(Prodaja->ZnesekRacuna, 27);
    // "-" leaves a quantity of 1 or less alone.
    VpisiVrstico("103", 0.75);
    const double Prej = Prodaja->ZnesekRacuna;
    Pritisni(*Okno.GumbDodatekMinus);
    EXPECT_EQ(Vrstice({"sifra", "kolicina"}), (Rows{"102|3,00", "103|0,75"}));
    EXPECT_EQ(Prodaja->ZnesekRacuna, Prej);
    EXPECT_EQ(Znesek(), "29,99 €");
    // The cursor buttons; "x" deletes the line under it and recomputes.
    Click(*Okno.GumbVrsticaGor);
    EXPECT_EQ(TrenutnaVrstica(), 1);
    Click(*Okno.GumbVrsticaDol);
    EXPECT_EQ(TrenutnaVrstica(), 2);
    Pritisni(*Okno.GumbDodatekBrisi);
    EXPECT_EQ(Vrstice({"sifra"}), Rows{"102"});
    EXPECT_EQ(Znesek(), "27,00 €");

    // Each line is rounded to 4 and then 2 decimals before it is summed.
    Racun.PripraviPrazenDokument("MP");
    VpisiVrstico("103", 0.375);
    EXPECT_EQ(Racun.IzracunZneskaRacuna(), 1.5);

    // On an empty bill the line buttons find no line: nothing opens and
    // nothing changes.
    Racun.PripraviPrazenDokument("MP");
    for (ui::TTouchButton* Gumb : {Okno.GumbDodatekPlus, Okno.GumbDodatekMinus, Okno.GumbDodatekBrisi,
                                   Okno.GumbDodatekPopust, Okno.GumbDodatekOpomba})
        Pritisni(*Gumb);
    Click(*Okno.GumbVrsticaGor);
    Click(*Okno.GumbVrsticaDol);
    EXPECT_TRUE(Okno.MemPozicije->IsEmpty());
    EXPECT_EQ(Znesek(), "0,00 €");

    // A touch on the grid shows the line panel, the next hides it, and a
    // new line hides it too.
    VpisiVrstico("101");
    EXPECT_FALSE(Okno.AdvPanel8->Visible());
    Click(*Okno.DBAdvGrid1);
    EXPECT_TRUE(Okno.AdvPanel8->Visible());
    Click(*Okno.DBAdvGrid1);
    EXPECT_FALSE(Okno.AdvPanel8->Visible());
    Click(*Okno.DBAdvGrid1);
    VpisiVrstico("102");
    EXPECT_FALSE(Okno.AdvPanel8->Visible());
}

TEST_F(CurrentBillTest, DiscountsAndNotesComeFromTheirDialogs)
{
    TdZentavo& Okno = ZacniProdajo("POSDisplay=Brez");
    DodajArtikel("104", "Čokolada", 4.99);
    DodajArtikel("101", "Kava", 2.5);
    Okno.Show();
    Okno.Timer1->SetEnabled(true);

    // "%": the whole-number discount on the line, the total recomputed and
    // the cursor back on the first line.
    VpisiVrstico("104");
    VpisiVrstico("101");
    EXPECT_EQ(TrenutnaVrstica(), 2);
    Click(*Okno.GumbVrsticaGor);
    OdgovoriTipkovnici("15");
    Pritisni(*Okno.GumbDodatekPopust);
    EXPECT_EQ(Tipkovnica->Naslov, "VNOS POPUSTA %");
    EXPECT_EQ(Tipkovnica->Verzija, "ver.17.02.10");
    EXPECT_EQ(Tipkovnica->Velikost, 24);
    EXPECT_TRUE(Tipkovnica->Vidna);
    EXPECT_FALSE(Tipkovnica->Vejica);
    EXPECT_EQ(Vrstice({"opis1", "rabat"}), (Rows{"Čokolada|15,00", "Kava|"}));
    // 4,2415 to 4 and then 2 decimals.
    EXPECT_EQ(Prodaja->ZnesekRacuna, 4.24 + 2.5);
    EXPECT_EQ(TrenutnaVrstica(), 1);
    EXPECT_EQ(Okno.ProcentPopusta->FloatValue(), 0);

    // "€": one more "POPUST" line for the bill, at the typed amount.
    Click(*Okno.GumbVrsticaDol);
    OdgovoriTipkovnici("1,50");
    Pritisni(*Okno.GumbDodatekEvro);
    EXPECT_EQ(Tipkovnica->Naslov, "VNOS POPUSTA €");
    EXPECT_TRUE(Tipkovnica->Vejica);
    EXPECT_EQ(Vrstice({"sifra", "opis1", "kolicina", "pc", "ddv", "tip"}).back(), "POPUST|POPUST|-1,00|1,50|22|S");
    EXPECT_EQ(Prodaja->ZnesekRacuna, 4.24 + 2.5 - 1.5);
    EXPECT_EQ(Znesek(), "5,24 €");
    EXPECT_EQ(TrenutnaVrstica(), 1);

    // A keypad closed without a value: the discount becomes 0, or a
    // "POPUST" line of 0 is added.
    OdgovoriTipkovnici("7", false);
    Pritisni(*Okno.GumbDodatekPopust);
    OdgovoriTipkovnici("2", false);
    Pritisni(*Okno.GumbDodatekEvro);
    EXPECT_EQ(Vrstice({"sifra", "rabat", "pc"}),
              (Rows{"104|0,00|4,99", "101||2,50", "POPUST||1,50", "POPUST||0,00"}));
    EXPECT_EQ(Znesek(), "5,99 €");

    // "Abc": the confirmed note goes onto the line under the cursor, as
    // the note dialog hands it over; left without confirming, the note is
    // emptied. The clock runs again afterwards and Memo2 is empty.
    auto Naslov = std::make_shared<QString>();
    auto Predloga = std::make_shared<QString>();
    const auto Opombo = [&](const QStringList& Vrstice, bool Potrdi) {
        AnswerModal([=](ui::TForm& Form) {
            auto& Dialog = dynamic_cast<shell::TNastavitve&>(Form);
            *Naslov = Dialog.NaslovNastavitev->Caption();
            *Predloga = Dialog.VnosOpombe->Text();
            EXPECT_EQ(Dialog.Zavihki->ActivePage(), Dialog.ZavihekOpomba);
            EXPECT_EQ(Dialog.KatereNastavitve->Text(), "OPOMBEPOZICIJE");
            Dialog.VnosOpombe->Lines().Assign(Vrstice);
            Click(Potrdi ? *Dialog.GumbYES : *Dialog.GumbNO);
        });
        Pritisni(*Okno.GumbDodatekOpomba);
    };
    Opombo({"brez čebule"}, true);
    EXPECT_EQ(*Naslov, "VNOS OPOMBE POZICIJE RAČUNA");
    EXPECT_EQ(*Predloga, "");
    EXPECT_EQ(Opomba(), "brez čebule\r\n ");
    EXPECT_TRUE(Okno.Memo2->Lines().ToStringList().isEmpty());
    EXPECT_TRUE(Okno.Timer1->Enabled());
    Opombo({"ne dostavi"}, false);
    EXPECT_EQ(*Predloga, "brez čebule\r\n ");
    EXPECT_EQ(Opomba(), "");
    EXPECT_TRUE(Okno.Memo2->Lines().ToStringList().isEmpty());
    EXPECT_TRUE(Okno.Timer1->Enabled());

    // The customer button opens the customer list, which is not there yet
    // and says so. The kitchen order of a bill without dishes prints
    // nothing.
    OdgovoriObvestilu();
    Click(*Okno.GumbKupec);
    EXPECT_EQ(*Obvestilo, "OBVESTILO|TSeznamStrank|še ni na voljo.");
    Prodaja->TiskajKuhinjo(Okno, "0");
    EXPECT_TRUE(KuhinjskiIzpisi->isEmpty());

    // The sales screen with its lines and the line panel shown.
    if (!Okno.AdvPanel8->Visible()) Click(*Okno.DBAdvGrid1);
    ASSERT_TRUE(Okno.AdvPanel8->Visible());
    testing::ExpectNotBlank(testing::Grab(Okno, "racun_s_ploscico_vrstice"), Okno.size());
}

TEST_F(CurrentBillTest, AnEmptyBillTakesTheNextNumberWithoutReservingIt)
{
    NastaviDan(2026, 3, 15);
    std::vector<std::string> Dokumenti;
    for (int Stevilka = 1; Stevilka <= 41; ++Stevilka)
        Dokumenti.push_back("Dokument=MP;Leto=2026;Status=4;Stevilka=" + std::to_string(Stevilka));
    // Not counted: a cancelled one, another year's, another kind's.
    Dokumenti.push_back("Dokument=MP;Leto=2026;Status=6;Stevilka=90");
    Dokumenti.push_back("Dokument=MP;Leto=2025;Status=4;Stevilka=300");
    Dokumenti.push_back("Dokument=IP;Leto=2026;Status=1;Stevilka=77");
    TdZentavo& Okno = ZacniProdajo("StevilkaMP=500;KodaEnote=PE1;DecimalkeKolicine=2", {{"dokumenti", Dokumenti}});
    DodajArtikel("101", "Kava", 2.5);
    const auto Glava = [&Okno](const char* Polje) { return Okno.DokMemDokument->FieldByName(Polje)->AsString(); };

    // Start-up prepared it: the year's highest retail number + 1.
    EXPECT_EQ(Glava("Stevilka"), "42");
    EXPECT_EQ(Glava("Dokument"), "MP");
    EXPECT_EQ(Glava("Leto"), "2026");
    for (const char* Datum : {"Datum", "DatumDok", "DatumDob"}) EXPECT_EQ(Glava(Datum), "15.03.2026") << Datum;
    EXPECT_EQ(Glava("VrstaCene"), "MPC");
    EXPECT_EQ(Glava("Poslovalnica"), "PE1");
    EXPECT_EQ(Glava("Status"), "0");
    EXPECT_EQ(Glava("Stranka"), "");
    EXPECT_EQ(Okno.DokMemDokument->RecordCount(), 1);
    EXPECT_EQ(Okno.LabelZnesekRacuna->Caption(), "0,00 €");
    EXPECT_TRUE(Okno.MemPozicije->IsEmpty());
    EXPECT_TRUE(Okno.NacinPlacila->Active());
    EXPECT_TRUE(Okno.NacinPlacila->IsEmpty());

    // A fast register with its counter in the current year takes the
    // counter; nothing is reserved in the table or the copy. The payment
    // lines of the bill before go with it.
    Okno.NacinPlacila->Append();
    Okno.NacinPlacila->FieldByName("VrstaPlacila")->SetAsString("G");
    Okno.NacinPlacila->FieldByName("Znesek")->SetAsFloat(5);
    Okno.NacinPlacila->Post();
    Nastavi("HitraBlagajna", "True");
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    EXPECT_EQ(Glava("Stevilka"), "501");
    EXPECT_TRUE(Okno.NacinPlacila->IsEmpty());
    // A counter of another year, or of 0, gives way to the table's number.
    Nastavi("Leto", "2025");
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    EXPECT_EQ(Glava("Stevilka"), "301");
    Nastavi("Leto", "2026");
    Nastavi("StevilkaMP", "0");
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    EXPECT_EQ(Glava("Stevilka"), "42");
    EXPECT_EQ(Okno.MaticniPodatki->FieldByName("StevilkaMP")->AsInteger(), 0);
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"500"});
    // A year without a retail bill starts at 1; other kinds get no number.
    Nastavi("Leto", "2027");
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    EXPECT_EQ(Glava("Stevilka"), "1");
    Prodaja->PripraviPrazenDokument(Okno, "IP");
    EXPECT_EQ(Glava("Dokument"), "IP");
    EXPECT_EQ(Glava("Stevilka"), "");
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"44"});

    // The quantity as the grid shows it, by DecimalkeKolicine.
    const std::pair<const char*, const char*> Oblike[] = {{"0", "1.235"},      {"1", "1.234,5"},
                                                          {"2", "1.234,50"},   {"3", "1.234,500"},
                                                          {"4", "1.234,5000"}, {"7", "1.234,50"}};
    for (const auto& [Decimalke, Kolicina] : Oblike) {
        Nastavi("DecimalkeKolicine", Decimalke);
        Prodaja->PripraviPrazenDokument(Okno, "MP");
        VpisiVrstico("101", 1234.5);
        QAbstractItemModel& Mreza = *Okno.DBAdvGrid1->model();
        EXPECT_EQ(Mreza.data(Mreza.index(0, 1)).toString(), Kolicina) << Decimalke;
        EXPECT_EQ(Mreza.data(Mreza.index(0, 2)).toString(), "2,50");
        EXPECT_EQ(Mreza.headerData(1, Qt::Horizontal).toString(), "Količina");
    }
}

// The customer list of the back office, standing in: it tells what it was
// asked and chooses the customer it is given.
struct TIzbiraKupca : shell::TBackOfficeWindows {
    std::shared_ptr<QStringList> Klici = std::make_shared<QStringList>();
    std::shared_ptr<QString> Izbira = std::make_shared<QString>();
    void SeznamStrank(TdZentavo& Main, const QString& KamVpisemIzbiro, const QString& Kljuc,
                      const QString& StevilkaRacuna) override
    {
        Klici->append(KamVpisemIzbiro + "|" + Kljuc + "|" + StevilkaRacuna + "|" +
                      (Main.Timer1->Enabled() ? "ura teče" : "ura miruje"));
        Main.Prodaja().DolociStranko(Main, *Izbira);
    }
};

TEST_F(CurrentBillTest, TheCustomerButtonChoosesTheBillsCustomer)
{
    auto Seznam = std::make_unique<TIzbiraKupca>();
    const auto Klici = Seznam->Klici;
    const auto Izbira = Seznam->Izbira;
    TdZentavo& Okno = ZacniProdajo("POSDisplay=Brez",
                                   {{"stranke", {Kupec("S7", "Čebelica d.o.o."), Kupec("S8", "Kos Janez"),
                                                 "Naziv1=" + testing::V1250("Brez šifre")}}},
                                   std::move(Seznam));
    Okno.Show();
    EXPECT_EQ(Okno.GumbKupec->Caption(), "DDV");
    EXPECT_EQ(Okno.GumbKupec->Hint(), "Kupec");
    Okno.Timer1->SetEnabled(true);
    const auto Stranka = [&Okno] { return Okno.DokMemDokument->FieldByName("Stranka")->AsString(); };

    struct TPrimer {
        const char* Izbira;
        const char* Stranka;  // the header's customer afterwards
        const char* Naziv;    // the customer query's row; null: closed
    };
    const TPrimer Primeri[] = {
        {"S7", "S7", "Čebelica d.o.o."},
        {"S99", "", ""},
        {"S8", "S8", "Kos Janez"},
        // A blank code chooses nobody, not the customer without a code.
        {"", "", nullptr},
        {"  ", "", nullptr},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Izbira);
        *Izbira = Primer.Izbira;
        Click(*Okno.GumbKupec);
        EXPECT_EQ(Klici->takeLast(), "BLAGAJNA|||ura miruje");
        EXPECT_TRUE(Okno.Timer1->Enabled());
        EXPECT_EQ(Stranka(), Primer.Stranka);
        ASSERT_EQ(Okno.Stranka->Active(), Primer.Naziv != nullptr);
        if (Primer.Naziv == nullptr) continue;
        EXPECT_EQ(Okno.Stranka->RecordCount(), *Primer.Naziv ? 1 : 0);
        EXPECT_EQ(Okno.Stranka->FieldByName("Naziv1")->AsString(), Primer.Naziv);
    }
    // A new bill has no customer.
    *Izbira = "S7";
    Click(*Okno.GumbKupec);
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    EXPECT_EQ(Stranka(), "");
    EXPECT_FALSE(Okno.Stranka->Active());
}

TEST_F(CurrentBillTest, TheDisplayShowsTheEmptyBillAndEachAddedLine)
{
    serial::testing::TPtyPair Zaslon;
    ASSERT_TRUE(Zaslon.Ok());
    serial::SetComPortDevices({{"COM2", QString::fromStdString(Zaslon.SlavePath)}});
    TdZentavo& Okno = ZacniProdajo("POSDisplay=COM2;Naziv1=" + testing::V1250("Kavarna Žabica"));
    // Start-up's empty bill: the shop and the operator, 20 characters each.
    EXPECT_EQ(Zaslon.ReadAll(), "Kavarna Zabica      Z vami:Ana Novak    ");
    DodajArtikel("201", "Čaj s smetano", 2.5);
    DodajArtikel("202", "Torta", 1234.5);
    VpisiVrstico("201");
    EXPECT_EQ(Zaslon.ReadAll(), "2,50 Caj s smetano  Skupaj:   2,50      ");
    VpisiVrstico("202", 2);
    EXPECT_EQ(Zaslon.ReadAll(), "1.234,50 Torta      Skupaj:   2.471,50  ");
    // An unknown code adds no line and shows nothing.
    VpisiVrstico("999");
    EXPECT_EQ(Zaslon.ReadAll(), "");
    // With "Brez" the port is never opened.
    Nastavi("POSDisplay", "Brez");
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    VpisiVrstico("201");
    EXPECT_EQ(Zaslon.ReadAll(), "");
}

}  // namespace
}  // namespace korvex::sales
