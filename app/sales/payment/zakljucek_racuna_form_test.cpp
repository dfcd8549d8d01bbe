// The payment dialog on the started main window over real tables, worked as
// a cashier works it: kinds chosen by double clicks on the grids, amounts
// typed on the keypad, the bill closed through the closing and the stored
// rows read back with fresh queries; the second mode on stored bills; the
// openers, the display on a pseudo-terminal, and the fitting to the screen.
#include "app/sales/payment/zakljucek_racuna_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/schema/resolucija.h"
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

using Rows = std::vector<std::string>;
using testing::AnswerModal;
using testing::Click;

// The back office's customer list as the dialog's customer button opens
// it: it records where the choice goes and whether the dialog's clock ran,
// then chooses the customer S1.
struct TSeznamStrankTesta : shell::TBackOfficeWindows {
    std::shared_ptr<QStringList> Klici = std::make_shared<QStringList>();
    void SeznamStrank(shell::TdZentavo& Main, const QString& KamVpisemIzbiro, const QString&, const QString&) override
    {
        auto* Okno = dynamic_cast<TZakljucekRacuna*>(shell::Cilj(shell::CiljZnesekZaVrnit)->window());
        Klici->append(KamVpisemIzbiro + (Okno != nullptr && !Okno->Timer1->Enabled() ? "|ura miruje" : "|ura tece"));
        Main.Prodaja().DolociStranko(Main, QStringLiteral("S1"));
    }
};

class ZakljucekRacunaTest : public testing::SalesScreenTest {
protected:
    shell::TdZentavo& Zacni(const std::string& Maticni = "POSDisplay=Brez",
                            std::unique_ptr<shell::TBackOfficeWindows> Zaledje = nullptr, const Rows& Dokumenti = {})
    {
        shell::TdZentavo& Okno = ZacniProdajo(
            Maticni,
            {{"nacinplacila",
              {"VrstaPlacila=GOTOVINA;OpisKartice=Gotovina;Oblika=G;Aktiven=1",
               "VrstaPlacila=VISA;OpisKartice=Visa;Oblika=K;Aktiven=1",
               "VrstaPlacila=MASTER;OpisKartice=Mastercard;Oblika=K;Aktiven=0"}},
             {"kuponi", {"SifraKupona=KU5;OpisKupona=Kupon za 5 EUR;Oblika=U"}},
             {"stranke", {Kupec("S1", "Kupec d.o.o.")}},
             {"dokumenti", Dokumenti}},
            std::move(Zaledje));
        DodajArtikel("101", "Kava", 10);
        DodajArtikel("102", "Sok", 5, 9.5);
        AddRows("artikli", {"Sifra=103;Opis1=Torta;Pc=3.2;DDV=9.5;Status=B;LastnaCena=0",
                            "Sifra=104;Opis1=Voda;Pc=5;DDV=9.5;Status=B;LastnaCena=3"});
        Okno.Show();
        return Okno;
    }
    // Opens the dialog with Opener and runs Body in it; the dialog is closed
    // afterwards unless Body closed it.
    // Potem queues the answers to what follows the dialog.
    void VDialogu(ui::TControl& Opener, std::function<void(TZakljucekRacuna&)> Body,
                  const std::function<void()>& Potem = {})
    {
        auto Odprto = std::make_shared<bool>(false);
        AnswerModal([Body, Odprto](ui::TForm& Form) {
            *Odprto = true;
            auto& Okno = dynamic_cast<TZakljucekRacuna&>(Form);
            Body(Okno);
            if (Okno.Modal() && Okno.ModalResult() == ui::mrNone) Okno.Close();
        });
        if (Potem) Potem();
        Click(Opener);
        ASSERT_TRUE(*Odprto) << "the dialog did not open";
    }
    void VDialogu(std::function<void(TZakljucekRacuna&)> Body) { VDialogu(*Main->GumbUredi, std::move(Body)); }
    static int SredinaVrstice(const ui::TDataGrid& Mreza, int Vrstica)
    {
        return Mreza.FixedRowHeight() + (Vrstica - 1) * Mreza.DefaultRowHeight() + Mreza.DefaultRowHeight() / 2;
    }
    static void Dvoklik(ui::TDataGrid& Mreza, int Vrstica)
    {
        testing::DoubleClick(Mreza, QPoint(Mreza.Width() / 2, SredinaVrstice(Mreza, Vrstica)));
    }
    static void Klik(ui::TDataGrid& Mreza, int Vrstica)
    {
        Click(Mreza, QPoint(Mreza.Width() / 2, SredinaVrstice(Mreza, Vrstica)));
    }
    // The chosen lines as "kind|amount".
    static Rows Izbrani(TZakljucekRacuna& Okno)
    {
        Rows Vrstice;
        auto& Izbrani = *Okno.IzbranNacinPlacila;
        for (int Vrstica = 1; Vrstica <= Izbrani.RecordCount(); ++Vrstica)
            Izbrani.ReadRecordAt(Vrstica, [&] {
                Vrstice.push_back(Izbrani.FieldByName("VrstaPlacila")->AsString() + "|" +
                                  Izbrani.FieldByName("Znesek")->DisplayText());
            });
        return Vrstice;
    }
    // A chosen line's amount typed on the keypad.
    void Znesek(TZakljucekRacuna& Okno, int Vrstica, const QString& Tipke, bool Potrdi = true)
    {
        OdgovoriTipkovnici(Tipke, Potrdi);
        Dvoklik(*Okno.DBAdvGrid2, Vrstica);
    }
    void Racun(std::initializer_list<std::pair<const char*, double>> Vrstice)
    {
        Prodaja->PripraviPrazenDokument(*Main, "MP");
        for (const auto& [Sifra, Kolicina] : Vrstice) VpisiVrstico(Sifra, Kolicina);
    }
};

// A 20,00 bill through the dialog: the lines reconcile on every change, bad
// entries keep the amounts, and the finish stores the mixed payment.
TEST_F(ZakljucekRacunaTest, PaymentLinesReconcileAndTheFinishStoresThem)
{
    serial::testing::TPtyPair Zaslon;
    ASSERT_TRUE(Zaslon.Ok());
    serial::SetComPortDevices({{"COM3", QString::fromStdString(Zaslon.SlavePath)}});
    shell::TdZentavo& Okno = Zacni("POSDisplay=COM3");
    Racun({{"101", 2}});
    Zaslon.ReadAll();
    Click(*Okno.Gumbisci);
    ASSERT_TRUE(Okno.AdvPanel14->Visible());
    VDialogu([&](TZakljucekRacuna& Z) {
        EXPECT_FALSE(Okno.AdvPanel14->Visible());
        EXPECT_FALSE(Okno.Timer1->Enabled());
        EXPECT_EQ(Zaslon.ReadAll().substr(0, 40), "Z vami:Ana Novak    Za placilo:20,00    ");
        EXPECT_EQ(Z.LabelZnesekRacuna->Caption(), "20,00 €");
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|20,00"}));

        Click(*Z.GumbKartica);
        Click(*Z.GumbVrsticaDol);
        EXPECT_EQ(Z.NaciniPlacila->FieldByName("VrstaPlacila")->AsString(), "MASTER");
        Click(*Z.GumbVrsticaGor);
        EXPECT_EQ(Z.NaciniPlacila->FieldByName("VrstaPlacila")->AsString(), "VISA");
        Dvoklik(*Z.DBAdvGrid1, 1);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|0,00", "VISA|20,00"}));
        Znesek(Z, 2, "15");
        EXPECT_EQ(Tipkovnica->Naslov, "ZNESEK PLAČILA");
        EXPECT_TRUE(Tipkovnica->Vejica);
        EXPECT_EQ(Tipkovnica->Velikost, 24);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|5,00", "VISA|15,00"}));
        // Closed empty, or four decimals: the keypad writes nothing and the
        // line keeps its amount.
        Znesek(Z, 2, "", false);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|5,00", "VISA|15,00"}));
        Znesek(Z, 2, "15,0005");
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|5,00", "VISA|15,00"}));
        // A third line and a kind chosen already are ignored.
        Dvoklik(*Z.DBAdvGrid1, 2);
        Click(*Z.GumbGotovina);
        Dvoklik(*Z.DBAdvGrid1, 1);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|5,00", "VISA|15,00"}));
        // The card goes and cash takes the whole; cash stays.
        Klik(*Z.DBAdvGrid2, 2);
        Click(*Z.GumbBrisi);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|20,00"}));
        Klik(*Z.DBAdvGrid2, 1);
        Click(*Z.GumbBrisi);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|20,00"}));
        // An amount typed on the first line gives way to the others'.
        Click(*Z.GumbKartica);
        Dvoklik(*Z.DBAdvGrid1, 1);
        Znesek(Z, 2, "15");
        Znesek(Z, 1, "3");
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|5,00", "VISA|15,00"}));
        EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"0"});
        Click(*Z.GumbTiskanje);
        EXPECT_NE(Z.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(Select("select dokument, znesek, gotovina, kartice, kartica1, vrstakartice1 from dokumenti"),
              Rows{"MP|20|5|15|15|VISA"});
    EXPECT_EQ(Select("select count(*) from furs"), Rows{"1"});
    EXPECT_EQ(Okno.MemPozicije->RecordCount(), 0);
    EXPECT_EQ(Okno.DokMemDokument->FieldByName("Stevilka")->AsString(), "2");
    EXPECT_TRUE(Okno.Timer1->Enabled());
    EXPECT_TRUE(testing::WaitUntil([] { return shell::Cilj(shell::CiljZnesekNacinaPlacila) == nullptr; }));

    // Every opener shows one cash line of the total with the code panel
    // hidden; an empty bill opens nothing.
    Nastavi("PrijavaPoMPRacunu", "True");
    const struct {
        const char* Primer;
        ui::TControl* Opener;
        bool Prijava;  // the login follows the dialog
    } Openers[] = {
        {"T", Okno.GumbDodatekTotal, false},
        {"UREDI", Okno.GumbUredi, false},
        {"the total panel", Okno.AdvPanel7, true},
        {"its caption", Okno.LabelSkupaj, true},
        {"its amount", Okno.LabelZnesekRacuna, true},
    };
    for (const auto& O : Openers) {
        SCOPED_TRACE(O.Primer);
        Racun({{"102", 3}});
        if (O.Opener == Okno.GumbDodatekTotal) Click(*Okno.DBAdvGrid1);
        Okno.LabelUporabnik->SetCaption(QString());
        auto Prijava = std::make_shared<QString>();
        VDialogu(
            *O.Opener,
            [&](TZakljucekRacuna& Z) {
                EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|15,00"}));
                EXPECT_EQ(Z.LabelZnesekRacuna->Caption(), "15,00 €");
                EXPECT_FALSE(Okno.AdvPanel14->Visible());
            },
            [&] {
                if (!O.Prijava) return;
                AnswerModal([Prijava](ui::TForm& Form) {
                    *Prijava = dynamic_cast<shell::TPrijava&>(Form).VnosMode->Text();
                    Form.Close();
                });
            });
        EXPECT_EQ(*Prijava, O.Prijava ? "PRIJAVA" : "");
        EXPECT_EQ(Okno.LabelUporabnik->Caption(), O.Prijava ? "Ana Novak" : "");
        EXPECT_EQ(testing::PendingAnswers(), 0);
    }
    Nastavi("PrijavaPoMPRacunu", "False");
    EXPECT_EQ(Okno.GumbUredi->Hint(), "Zaključek računa");
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    Click(*Okno.GumbUredi);
    Click(*Okno.AdvPanel7);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"1"});
}

// The discounts change the bill under the dialog, the note and the cash
// received go through their dialogs, and the close button keeps them all
// on the bill and stores nothing.
TEST_F(ZakljucekRacunaTest, DiscountsNoteAndChange)
{
    shell::TdZentavo& Okno = Zacni();
    Racun({{"101", 1}, {"102", 1}});
    Okno.Memo1->Lines().Assign({"prej"});
    auto Predloga = std::make_shared<QStringList>();
    VDialogu([&](TZakljucekRacuna& Z) {
        OdgovoriTipkovnici("12");
        Click(*Z.GumbPopustProcent);
        EXPECT_EQ(Tipkovnica->Naslov, "VNOS POPUSTA %");
        EXPECT_FALSE(Tipkovnica->Vejica);
        EXPECT_EQ(Vrstice({"sifra", "rabat"}), (Rows{"101|12,00", "102|12,00"}));
        EXPECT_DOUBLE_EQ(Prodaja->ZnesekRacuna, 13.2);
        EXPECT_EQ(Z.LabelZnesekRacuna->Caption(), "13,20 €");
        EXPECT_EQ(Okno.LabelZnesekRacuna->Caption(), "13,20 €");
        EXPECT_EQ(Okno.ProcentPopusta->FloatValue(), 0);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|13,20"}));

        OdgovoriTipkovnici("2,5");
        Click(*Z.GumbPopustZnesek);
        EXPECT_EQ(Tipkovnica->Naslov, "VNOS POPUSTA €");
        EXPECT_TRUE(Tipkovnica->Vejica);
        EXPECT_EQ(Vrstice({"sifra", "kolicina", "pc", "ddv", "tip"}).back(), "POPUST|-1,00|2,50|22|S");
        EXPECT_EQ(Z.LabelZnesekRacuna->Caption(), "10,70 €");
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|10,70"}));
        // After a line's amount of 15, a discount keypad closed empty adds
        // a discount of 0, not 15.
        Click(*Z.GumbKartica);
        Dvoklik(*Z.DBAdvGrid1, 1);
        Znesek(Z, 2, "15");
        OdgovoriTipkovnici("", false);
        Click(*Z.GumbPopustZnesek);
        EXPECT_EQ(Vrstice({"sifra", "pc"}).back(), "POPUST|0,00");
        EXPECT_DOUBLE_EQ(Prodaja->ZnesekRacuna, 10.7);
        EXPECT_EQ(Izbrani(Z), (Rows{"GOTOVINA|-4,30", "VISA|15,00"}));

        // The change: a whole number of euros less the total.
        OdgovoriTipkovnici("50");
        Click(*Z.LabelVracilo);
        EXPECT_EQ(Tipkovnica->Naslov, "PREJETA GOTOVINA");
        EXPECT_EQ(Tipkovnica->Velikost, 26);
        EXPECT_FALSE(Tipkovnica->Vejica);
        EXPECT_EQ(Z.LabelZnesekZaVrnit->Caption(), "39,30 €");

        // The note, pre-filled from the bill's, back into it.
        AnswerModal([Predloga](ui::TForm& Form) {
            auto& Dialog = dynamic_cast<shell::TNastavitve&>(Form);
            *Predloga = Dialog.VnosOpombe->Lines().ToStringList();
            *Predloga << Dialog.KatereNastavitve->Text() << Dialog.NaslovNastavitev->Caption();
            Dialog.VnosOpombe->Lines().Assign({"dostava ob 9h"});
            Click(*Dialog.GumbYES);
        });
        Click(*Z.GumbOpomba);
        EXPECT_TRUE(Z.Timer1->Enabled());
        Click(*Z.GumbZapri);
    });
    EXPECT_EQ(*Predloga, (QStringList{"prej", "OPOMBE", "VNOS OPOMBE"}));
    EXPECT_EQ(Okno.Memo1->Lines().ToStringList(), QStringList{"dostava ob 9h"});
    EXPECT_EQ(Vrstice({"sifra", "rabat", "pc"}),
              (Rows{"101|12,00|10,00", "102|12,00|5,00", "POPUST||2,50", "POPUST||0,00"}));
    EXPECT_EQ(Okno.NacinPlacila->RecordCount(), 0);
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"0"});

    // 50 received on 43,20.
    Racun({{"101", 4}, {"103", 1}});
    VDialogu([&](TZakljucekRacuna& Z) {
        EXPECT_EQ(Z.LabelZnesekZaVrnit->Caption(), "0.00 €");
        OdgovoriTipkovnici("50");
        Click(*Z.AdvPanelVracilo);
        EXPECT_EQ(Z.LabelZnesekZaVrnit->Caption(), "6,80 €");
    });
}

// A delivery note needs a customer; with one, and as own use, the closing
// stores the document of its kind.
TEST_F(ZakljucekRacunaTest, DeliveryNoteAndOwnUse)
{
    auto Zaledje = std::make_unique<TSeznamStrankTesta>();
    auto Klici = Zaledje->Klici;
    shell::TdZentavo& Okno = Zacni("POSDisplay=Brez", std::move(Zaledje));
    Racun({{"101", 1}, {"102", 1}});
    VDialogu([&](TZakljucekRacuna& Z) {
        OdgovoriObvestilu();
        Click(*Z.GumbDobavnica);
        EXPECT_EQ(*Obvestilo, "NAPAKA VNOSA|Dobavnica nima določene stranke!|Najprej določi stranko!");
        EXPECT_EQ(Z.ModalResult(), ui::mrNone);
        EXPECT_EQ(Okno.DokMemDokument->FieldByName("Dokument")->AsString(), "MP");
        EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"0"});
        Click(*Z.GumbKupec);
        EXPECT_TRUE(Z.Timer1->Enabled());
        Click(*Z.GumbDobavnica);
        EXPECT_NE(Z.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(*Klici, QStringList{"ZAKJUCEKBLAGAJNE|ura miruje"});
    EXPECT_EQ(Select("select dokument, stranka, znesek, negotovina, gotovina from dokumenti"),
              Rows{"IP|S1|15|15|0"});
    EXPECT_EQ(Select("select count(*) from furs"), Rows{"0"});
    EXPECT_EQ(Okno.DokMemDokument->FieldByName("Dokument")->AsString(), "MP");

    // Own use: 2 x 5,00 less 10 % at its own price of 3, and an article
    // without one at its price; no discount applies.
    Racun({{"104", 2}, {"103", 1}});
    auto& Pozicije = *Okno.MemPozicije;
    Pozicije.First();
    Pozicije.Edit();
    Pozicije.FieldByName("rabat")->SetAsFloat(10);
    Pozicije.Post();
    Prodaja->ZnesekRacuna = Prodaja->Racun().IzracunZneskaRacuna();
    VDialogu([&](TZakljucekRacuna& Z) { Click(*Z.GumbLastnaRaba); });
    EXPECT_EQ(Select("select dokument, znesek, negotovina from dokumenti where dokument = 'LR'"), Rows{"LR|9,2|9,2"});
    EXPECT_EQ(Select("select sifra, kolicina, pc, rabat from pozicije where dokument = 'LR'"),
              (Rows{"104|2|3|10", "103|1|3,2|0"}));
    EXPECT_EQ(Select("select count(*) from furs"), Rows{"0"});
}

// A closing that refuses leaves the bill under the open dialog as it was:
// no payment lines given to it, its kind and prices back, nothing stored;
// pressed again once it may, it stores the bill once.
TEST_F(ZakljucekRacunaTest, ARefusedClosingLeavesTheBillAsItWas)
{
    shell::TdZentavo& Okno = Zacni("POSDisplay=Brez;ObvezenProdajalec=1");
    DodajStranko("S2", "Drugi");
    const struct {
        const char* Primer;
        ui::TTouchButton* TZakljucekRacuna::*Gumb;
        const char* Dokument;
    } Primeri[] = {
        {"finish", &TZakljucekRacuna::GumbTiskanje, "MP"},
        {"delivery note", &TZakljucekRacuna::GumbDobavnica, "IP"},
        {"own use", &TZakljucekRacuna::GumbLastnaRaba, "LR"},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Primer);
        Racun({{"104", 2}});
        Prodaja->DolociStranko(Okno, "S2");
        VDialogu([&](TZakljucekRacuna& Z) {
            Click(*Z.GumbKartica);
            Dvoklik(*Z.DBAdvGrid1, 1);
            Znesek(Z, 2, "4");
            Okno.Uporabniki->Close();
            OdgovoriObvestilu();
            Click(*(Z.*P.Gumb));
            EXPECT_EQ(*Obvestilo, "OBVESTILO|Nihče ni prijavljen.|Obvezna prijava!");
            EXPECT_EQ(Z.ModalResult(), ui::mrNone);
            EXPECT_EQ(Okno.NacinPlacila->RecordCount(), 0);
            EXPECT_EQ(Okno.DokMemDokument->FieldByName("Dokument")->AsString(), "MP");
            EXPECT_EQ(Vrstice({"sifra", "pc"}), Rows{"104|5,00"});
            EXPECT_EQ(Prodaja->ZnesekRacuna, 10);
            EXPECT_EQ(Z.LabelZnesekRacuna->Caption(), "10,00 €");
            EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"0"});
            Okno.Uporabniki->Open();
            Click(*(Z.*P.Gumb));
            EXPECT_NE(Z.ModalResult(), ui::mrNone);
        });
        EXPECT_EQ(Select("select dokument, gotovina, kartice, negotovina from dokumenti"),
                  Rows{std::string(P.Dokument) + (P.Dokument == std::string("MP")   ? "|6|4|0"
                                                  : P.Dokument == std::string("IP") ? "|0|0|10"
                                                                                    : "|0|0|6")});
        NastaviBesedilo(*Okno.Ukaz, {"delete from dokumenti"});
        Okno.Ukaz->ExecSQL();
    }

    // A receipt that fails once the bill is stored closes the dialog too:
    // the stored bill stays on the main window, whose quick button prints it
    // as a copy.
    Racun({{"104", 2}});
    auto& Zapis = dynamic_cast<testing::TZapisRacunov&>(Prodaja->Racuni());
    *Zapis.Napaka = true;
    auto Napaka = std::make_shared<QString>();
    VDialogu([&](TZakljucekRacuna& Z) {
        AnswerModal([Napaka](ui::TForm& Form) {
            auto* Sporocilo = Form.findChild<QLabel*>(QStringLiteral("Message"));
            *Napaka = Sporocilo != nullptr ? Sporocilo->text() : QStringLiteral("?");
            Click(*Form.findChild<ui::TTouchButton*>(QStringLiteral("GumbOK")));
        });
        Click(*Z.GumbTiskanje);
        EXPECT_NE(Z.ModalResult(), ui::mrNone);
    });
    *Zapis.Napaka = false;
    EXPECT_TRUE(Napaka->contains("Tiskalnik ni pripravljen")) << Napaka->toStdString();
    EXPECT_EQ(Select("select dokument, gotovina from dokumenti"), Rows{"MP|10"});
    EXPECT_EQ(Okno.DokMemDokument->FieldByName("Status")->AsString(), "4");
    Click(*Okno.GumbGotovina);
    EXPECT_EQ(Select("select count(*) from dokumentikopije"), Rows{"1"});
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"1"});
}

// The second mode rewrites the payment columns of a stored bill: a coupon
// among the other amounts, two cards of one form together, a card alone
// at its whole amount.
TEST_F(ZakljucekRacunaTest, TheSecondModeRewritesAStoredPayment)
{
    shell::TdZentavo& Okno =
        Zacni("POSDisplay=Brez", nullptr,
              {"Dokument=MP;Stevilka=1;Znesek=15;Gotovina=15;Kljuc=K1",
               "Dokument=MP;Stevilka=2;Znesek=10;Gotovina=4;Kartice=6;Kartica1=6;VrstaKartice1=VISA;Kljuc=K2",
               "Dokument=MP;Stevilka=3;Znesek=12;Kartice=12;Kartica1=12;VrstaKartice1=VISA;Boni=1;Kljuc=K3"});
    const struct {
        const char* Kljuc;
        double Znesek;
        const char* Prva;  // the form of the line as the stored bill gives it
        std::function<void(TZakljucekRacuna&)> Izbira;
        const char* Stolpci;  // gotovina, kartice, kartica1, vrstakartice1, negotovina, boni, ostalo
    } Primeri[] = {
        {"K1", 15, "G",
         [this](TZakljucekRacuna& Z) {
             Click(*Z.GumbBoni);
             Dvoklik(*Z.DBAdvGrid1, 1);
             Znesek(Z, 2, "3");
         },
         "12|0|0||0|0|3"},
        {"K2", 10, "K",
         [this](TZakljucekRacuna& Z) {
             Dvoklik(*Z.DBAdvGrid1, 2);
             Znesek(Z, 2, "6");
         },
         "0|10|10|KARTICA|0|0|0"},
        {"K3", 12, "K", [](TZakljucekRacuna&) {}, "0|12|12|KARTICA|0|0|0"},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Kljuc);
        // As the document menu opens it on a stored bill.
        auto* Z = ui::Create<TZakljucekRacuna>(Okno, *Prodaja);
        Z->IzbranNacinPlacila->Open();
        Z->VnosMode->SetText("SPREMEMBAPLACILA");
        Z->KateriDokument->SetText(P.Kljuc);
        Prodaja->ZnesekRacuna = P.Znesek;
        Z->NapolniNacinePlacila(P.Prva);
        Z->VpisiIzbiroPlacila();
        testing::AnswerModal([&P](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TZakljucekRacuna&>(Form);
            P.Izbira(Okno);
            Click(*Okno.GumbTiskanje);
        });
        Z->ShowModal();
        EXPECT_EQ(Select("select gotovina, kartice, kartica1, vrstakartice1, negotovina, boni, ostalo from dokumenti "
                         "where kljuc = '" +
                         std::string(P.Kljuc) + "'"),
                  Rows{P.Stolpci});
    }
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"3"});
}

// The layout for the 1920 defaults of Resolucija.txt, and for a 1366 x 768
// screen with its own, every control on the screen.
TEST_F(ZakljucekRacunaTest, TheLayoutFitsTheScreen)
{
    shell::TdZentavo& Okno = Zacni();
    const auto NaZaslonu = [](TZakljucekRacuna& Z, int Sirina, int Visina) {
        for (ui::TControl* K : std::initializer_list<ui::TControl*>{
                 Z.GumbZapri, Z.AdvPanelNaslov, Z.DBAdvGrid1, Z.GumbGotovina, Z.GumbKartica, Z.GumbVrsticaGor,
                 Z.GumbBoni, Z.GumbDrugo, Z.GumbVrsticaDol, Z.AdvPanelSkupaj, Z.DBAdvGrid2, Z.AdvPanelVracilo,
                 Z.GumbDobavnica, Z.GumbKupec, Z.GumbOpomba, Z.GumbLastnaRaba, Z.GumbBrisi, Z.GumbPopustZnesek,
                 Z.GumbPopustProcent, Z.GumbTiskanje}) {
            QWidget* W = K->Widget();
            const QRect R(W->mapTo(&Z, QPoint(0, 0)), W->size());
            EXPECT_TRUE(QRect(0, 0, Sirina, Visina).contains(R)) << K->Name().toStdString();
            EXPECT_TRUE(W->parentWidget()->rect().contains(W->geometry())) << K->Name().toStdString();
        }
    };
    Racun({{"101", 1}});
    VDialogu([&](TZakljucekRacuna& Z) {
        // Heights × 1,38 and tops 8 apart: 77 + 8 + 496 + 8 for the row of
        // "GOT"; the right panel 77, 317, 77 and four rows of 82.
        EXPECT_EQ(std::pair(Z.GumbGotovina->Top(), Z.GumbGotovina->Height()), std::pair(589, 110));
        EXPECT_EQ(std::pair(Z.GumbKartica->Top(), Z.GumbKartica->Height()), std::pair(589, 110));
        EXPECT_EQ(std::pair(Z.GumbTiskanje->Top(), Z.GumbTiskanje->Height()), std::pair(765, 82));
        // Widths × 1,6, the Y gap between buttons, the X gap by the title.
        EXPECT_EQ(Z.GumbKartica->Left(), 288 + 9);
        EXPECT_EQ(Z.AdvPanelNaslov->Left(), 112 + 8);
        EXPECT_EQ(Z.GumbTiskanje->Left(), 440 + 9);
        EXPECT_EQ(Z.DBAdvGrid1->DefaultRowHeight(), 55);
        // Both panels centred.
        EXPECT_NEAR(Z.AdvPanel1->Left(), 1920 - Z.AdvPanel2->Left() - Z.AdvPanel2->Width(), 1);
        EXPECT_EQ(Z.AdvPanel1->Top(), (1080 - 847) / 2);
        NaZaslonu(Z, 1920, 1080);
        testing::ExpectNotBlank(testing::Grab(Z, "zakljucek_racuna"), QSize(1920, 1080));
    });

    std::ofstream(Data.file("Resolucija.txt"), std::ios::binary) << shell::ResolucijaDefaults(1366);
    auto* Z = ui::Create<TZakljucekRacuna>(Okno, *Prodaja);
    Z->ManjsaPisava(768);
    Z->KorekcijaMrezeGumbov(1366, 768);
    for (ui::TTouchButton* Gumb : {Z->GumbDrugo, Z->GumbLastnaRaba, Z->GumbTiskanje})
        EXPECT_EQ(Gumb->Font().Size, 14) << Gumb->Name().toStdString();
    EXPECT_EQ(Z->GumbKartica->Font().Size, 12);
    EXPECT_EQ(Z->AdvPanel1->Top(), 57);
    NaZaslonu(*Z, 1366, 768);
    delete Z;
}

}  // namespace
}  // namespace korvex::sales
