// The customer list and its entry window over a started main window with
// the back office's operations installed, on stranke, poste and dokumenti
// of the program's own schema; every stored row is read back with a fresh
// query. The choice from the till's button runs on the real sales screen.
#include "app/backoffice/lists/seznam_strank_form.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/backoffice/lists/vnos_stranke_form.h"
#include "app/sales/bill/dokument_meni_form.h"
#include "app/sales/payment/zakljucek_racuna_form.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/lookup/testing/register_service.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

using testing::AnswerModal;
using testing::Click;
using testing::Cp;
using testing::KlikniVrstico;
using testing::Pritisni;
using testing::Vrstice;

// The columns of stranke after the code, as a new customer with only the
// entry window's values has them: ten values of the window, every other
// column at its schema default.
std::string NovaVrstica(const std::string& Sifra, const std::string& Naziv1, const std::string& Naziv2,
                        const std::string& Naslov, const std::string& Kraj, const std::string& Posta,
                        const std::string& Telefon, const std::string& Email, const std::string& Zavezanec,
                        const std::string& Id)
{
    // The order is that of the table, not of the window. Each extra bar is an empty column: "||"
    // after the phone leaves one before the e-mail, "|||" after the e-mail leaves two before the
    // payer flag. A column added to stranke, or a changed default, has to be followed here.
    return Sifra + "|" + Naziv1 + "|" + Naziv2 + "|" + Naslov + "|" + Kraj + "|" + Posta + "|" + Telefon + "||" + Email +
           "|||" + Zavezanec + "|" + Id +
           "||D|||||True|0|0|0|0||||MPC|8|False||0|0|0|False|||Navadna dobavnica|False|False|||";
}

// Types Text into a field entered by a click, replacing what it held.
void Vpisi(ui::TEdit& Polje, const char* Text)
{
    // Emptied first, so that the typed keys become the whole text. The click then moves the focus
    // here, which also leaves the field that had it and so sets off that field's lookup, if it has
    // one.
    Polje.SetText(QString());
    Click(Polje);
    testing::TypeKeys(Polje, QString::fromUtf8(Text));
}

// Tests of the list over a started main window. Zacni has to run first, since it makes the tables
// and the window that the other helpers work on.
class StrankeTest : public testing::ShellTest {
protected:
    // Rows is taken by value because the version row is added to it. The ASSERT at the end leaves
    // only this helper when it fails, not the test that called it.
    void Zacni(std::vector<std::pair<std::string, std::vector<std::string>>> Rows)
    {
        Rows.push_back({"podatkimaticni", {VersionStamp()}});
        MakeTables(Rows);
        shell::TShellServices Services;
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        ASSERT_TRUE(Start(std::move(Services)).Started());
    }
    void TearDown() override
    {
        // The list is shown without a modal loop and refers to the main window, so it is closed
        // before the base fixture's teardown. Odprt is null when no list was opened or when it has
        // already been freed.
        if (Odprt) Odprt->Close();
        ShellTest::TearDown();
    }
    // The list as its openers fill it, shown without a modal loop.
    TSeznamStrank& Seznam()
    {
        // The choice is not offered here, unlike in OdpriSeznamStrank: GumbIzberi stays hidden, so
        // a double click opens the entry window.
        auto* Okno = ui::Create<TSeznamStrank>(*Main);
        Okno->Razporedi(1920, 1080);
        Okno->NapolniTabelo();
        Okno->Show();
        Odprt = Okno;
        return *Okno;
    }
    // The list's row named Ime made current by a click.
    void Oznaci(TSeznamStrank& Okno, const QString& Ime)
    {
        // indexOf counts from 0 and gives -1 for a missing name, which the next check catches.
        // Clicked rows count from 1, so the name at index 1 is row 2.
        const int Index = int(Vrstice(*Okno.DBAdvGrid1, "naziv1").indexOf(Ime));
        ASSERT_GE(Index, 0) << Ime.toStdString();
        KlikniVrstico(*Okno.DBAdvGrid1, Index + 1);
        // Confirms that the click moved the query's cursor too, since the buttons act on the
        // query's row and not on what the grid marks.
        ASSERT_EQ(QString::fromStdString(Okno.Stranke->FieldByName("naziv1")->AsString()), Ime);
    }
    // The stored row of code Sifra without its counter, read afresh.
    std::string Stranka(const std::string& Sifra)
    {
        const std::string Vrstica =
            testing::EnaVrstica(Select("select * from stranke where stranka = '" + Sifra + "'"), Sifra);
        // Cuts everything up to the first bar, because the counter depends on how many rows were
        // ever added: "3|11|Name" becomes "11|Name".
        return Vrstica.substr(Vrstica.find('|') + 1);
    }
    void Izprazni(const char* Tabela)
    {
        // Uses the shared Ukaz the way the list does: close, clear, new text, run.
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add(std::string("delete from ") + Tabela);
        Main->Ukaz->ExecSQL();
    }
    void Vnesi(ui::TTouchButton& Gumb, const std::function<void(TVnosStranke&)>& Odgovor)
    {
        // The window is modal, so the press returns only when Odgovor has closed it; each answer
        // therefore ends with a click on GumbPotrdi or GumbZapri.
        testing::OdgovoriOknu(Gumb, Odgovor);
    }
    // A QPointer, because the list frees itself after closing and this then turns null.
    QPointer<TSeznamStrank> Odprt;
};

TEST_F(StrankeTest, FreeCodesAndThePostOfficeLookups)
{
    Zacni({{"poste", {"Posta=1000;NazivPoste=Ljubljana", "Posta=2000;NazivPoste=Maribor",
                      "Posta=2341;NazivPoste=Limbus pri Mariboru", "Posta=1330;NazivPoste=" + Cp("Kočevje")}}});
    // Made with no list behind it, as the free code depends on the stored customers alone.
    std::unique_ptr<TVnosStranke> Vnos(ui::Create<TVnosStranke>(*Main, nullptr));
    struct TSifre {
        std::vector<std::string> Sifre;
        const char* Prosta;
    };
    // The highest by number, not by text.
    for (const TSifre& Primer : {TSifre{{}, "1"}, TSifre{{"9", "10"}, "11"}, TSifre{{"10", "9", "100"}, "101"}}) {
        // Emptied for each case, or the codes of the one before would count as well. Compared as
        // text, "9" would stand above "10" and lead to 10, which is taken; by number, 10 is the
        // highest and gives 11.
        Izprazni("stranke");
        for (const std::string& Sifra : Primer.Sifre) AddRows("stranke", {"Stranka=" + Sifra});
        EXPECT_EQ(Vnos->ProstaSifra(), Primer.Prosta) << Primer.Sifre.size();
    }
    Vnos.reset();

    // Leaving a field by a click on another one looks it up.
    TSeznamStrank& Okno = Seznam();
    Vnesi(*Okno.GumbDodaj, [](TVnosStranke& Vnos) {
        struct TPrimer {
            bool Posta;  // the field typed and left: the post code, or the place
            const char* Vneseno;
            const char* PostaPo;
            const char* KrajPo;
        };
        // Both fields hold "staro" before each case, so "staro" in a result marks a field the
        // lookup left alone. A hit on a post code fills in the place, a hit on part of a place
        // fills in both, and an unknown value changes nothing.
        const TPrimer Primeri[] = {
            {true, "1000", "1000", "LJUBLJANA"},
            {false, "Ljub", "1000", "LJUBLJANA"},
            // The first place that holds the text.
            {false, "ribo", "2000", "MARIBOR"},
            // ASCII letters only are raised.
            {true, "1330", "1330", "KOčEVJE"},
            {true, "9999", "9999", "staro"},
            {false, "Xyz", "staro", "Xyz"},
            // Nothing typed looks nothing up.
            {false, "", "staro", ""},
        };
        for (const TPrimer& Primer : Primeri) {
            SCOPED_TRACE(Primer.Vneseno);
            Vnos.VnosPosta->SetText("staro");
            Vnos.VnosKraj->SetText("staro");
            Vpisi(Primer.Posta ? *Vnos.VnosPosta : *Vnos.VnosKraj, Primer.Vneseno);
            // The lookup runs on leaving the field, so the focus has to go somewhere that looks
            // nothing up itself.
            Click(*Vnos.VnosTelefon);
            EXPECT_EQ(Vnos.VnosPosta->Text(), QString::fromUtf8(Primer.PostaPo));
            EXPECT_EQ(Vnos.VnosKraj->Text(), QString::fromUtf8(Primer.KrajPo));
        }
        Click(*Vnos.GumbZapri);
    });
    // The three rows are those of the last free code case, 10, 9 and 100. The lookups and the
    // closing without saving added none.
    EXPECT_EQ(Select("select count(*) from stranke"), std::vector<std::string>{"3"});
}

TEST_F(StrankeTest, SavingStoresWhatTheWindowShowsAndBringsTheListInLine)
{
    Zacni({{"stranke", {"Stranka=9;Naziv1=Kos Janez;Naslov1=Vrtna 3;ID=SI111;AliZavezanec=Da;Email=kos@kos.si",
                        "Stranka=10;Naziv1=" + Cp("Čebelica d.o.o.") + ";AliZavezanec=Ne"}}});
    TSeznamStrank& Okno = Seznam();
    EXPECT_EQ(Okno.DBAdvGrid1->Columns(0)->Header(), "Naziv stranke");
    EXPECT_EQ(Okno.DBAdvGrid1->Columns(1)->Header(), "ID");
    EXPECT_FALSE(Okno.GumbIzberi->Visible());
    // Kept from before any editing, to be compared with the whole row at the end.
    const std::string Kos = Stranka("9");

    // Priprava makes a row current before the window opens and may be empty. A null Gumb means
    // that a double click opens the window, and an empty Vrstica that the stored row is not
    // compared in the loop. Imena are the list's names afterwards, in order.
    struct TPrimer {
        const char* Opis;
        std::function<void()> Priprava;
        ui::TTouchButton* Gumb;
        std::function<void(TVnosStranke&)> Vnos;
        std::string Sifra;
        std::string Vrstica;
        QStringList Imena;
    };
    // The code is 11 because 9 and 10 are taken. The second name is "SP" although the keys pressed
    // are s and p, and "Ne" comes from picking index 1.
    const std::string Nova = NovaVrstica("11", "Trgovina Žabica d.o.o.", "SP", "Glavni trg 5", "Celje", "3000",
                                         "03 123 45 67", "info@trgovina.si", "Ne", "SI12345678");
    // The cases build on one another: the second edits the customer the first one stored, and the
    // name it gives stays in the lists expected after it. Their order matters.
    const std::vector<TPrimer> Primeri = {
        {"a new customer, every field typed", {}, Okno.GumbDodaj,
         [](TVnosStranke& Vnos) {
             // A new customer has no code of its own while the window is open; "NOVA" stands in
             // the field until saving.
             EXPECT_EQ(Vnos.VnosMode->Text(), "NOV");
             EXPECT_EQ(Vnos.VnosSifra->Text(), "NOVA");
             EXPECT_EQ(Vnos.VnosZavezanec->ItemIndex(), 0);
             EXPECT_EQ(Vnos.VnosNaziv1->Text(), "");
             Vpisi(*Vnos.VnosNaziv1, "Trgovina Žabica d.o.o.");
             // The on-screen keys type in capitals until switched.
             Click(*Vnos.VnosNaziv2);
             Pritisni(*Vnos.Tipkovnica, {"s", "p"});
             Vpisi(*Vnos.VnosID, "SI12345678");
             Vpisi(*Vnos.VnosNaslov, "Glavni trg 5");
             Vpisi(*Vnos.VnosPosta, "3000");
             Vpisi(*Vnos.VnosKraj, "Celje");
             Vpisi(*Vnos.VnosEmail, "info@trgovina.si");
             Vpisi(*Vnos.VnosTelefon, "03 123 45 67");
             // No field takes more than its column holds.
             testing::TypeKeys(*Vnos.VnosTelefon, "8901");
             // The number already has 12 characters, and three of the four further digits fit,
             // which makes 15; the last one is dropped.
             EXPECT_EQ(Vnos.VnosTelefon->Text(), "03 123 45 67890");
             // Typed again without the extra digits, as the expected row holds the short number.
             Vpisi(*Vnos.VnosTelefon, "03 123 45 67");
             testing::IzberiMoznost(*Vnos.VnosZavezanec, 1);
             Click(*Vnos.GumbPotrdi);
         },
         "11", Nova, {"Čebelica d.o.o.", "Kos Janez", "Trgovina Žabica d.o.o."}},
        {"reopened and renamed", [this, &Okno] { Oznaci(Okno, "Trgovina Žabica d.o.o."); }, Okno.GumbUredi,
         [](TVnosStranke& Vnos) {
             // The list was not refilled since the first case, so these values come from its own
             // copy and show that saving put the new customer there completely.
             EXPECT_EQ(Vnos.VnosMode->Text(), "UREDI");
             EXPECT_EQ(Vnos.VnosSifra->Text(), "11");
             EXPECT_EQ(Vnos.VnosZavezanec->ItemIndex(), 1);
             EXPECT_EQ(Vnos.VnosNaslov->Text(), "Glavni trg 5");
             EXPECT_EQ(Vnos.VnosEmail->Text(), "info@trgovina.si");
             EXPECT_EQ(Vnos.VnosTelefon->Text(), "03 123 45 67");
             testing::PosnemiOkno(Vnos, "VnosStranke");
             Vpisi(*Vnos.VnosNaziv1, "Žabica s.p.");
             Click(*Vnos.GumbPotrdi);
         },
         "11",
         NovaVrstica("11", "Žabica s.p.", "SP", "Glavni trg 5", "Celje", "3000", "03 123 45 67", "info@trgovina.si",
                     "Ne", "SI12345678"),
         {"Čebelica d.o.o.", "Kos Janez", "Žabica s.p."}},
        {"a payer's e-mail changed, a double click opening it", [this, &Okno] { Oznaci(Okno, "Kos Janez"); }, nullptr,
         [](TVnosStranke& Vnos) {
             EXPECT_EQ(Vnos.VnosZavezanec->ItemIndex(), 0);
             EXPECT_EQ(Vnos.VnosID->Text(), "SI111");
             Vpisi(*Vnos.VnosEmail, "janez@kos.si");
             Click(*Vnos.GumbPotrdi);
         },
         "9", "", {"Čebelica d.o.o.", "Kos Janez", "Žabica s.p."}},
        {"closed without saving", [this, &Okno] { Oznaci(Okno, "Kos Janez"); }, Okno.GumbUredi,
         [](TVnosStranke& Vnos) {
             // Both changes have to be lost: the name is checked against the list in the loop, the
             // payer flag with the whole row after it.
             Vpisi(*Vnos.VnosNaziv1, "Nihče");
             testing::IzberiMoznost(*Vnos.VnosZavezanec, 1);
             Click(*Vnos.GumbZapri);
         },
         "9", "", {"Čebelica d.o.o.", "Kos Janez", "Žabica s.p."}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        if (Primer.Priprava) Primer.Priprava();
        if (Primer.Gumb != nullptr) {
            Vnesi(*Primer.Gumb, Primer.Vnos);
        } else {
            bool Odprto = false;
            // The answer is queued before the double click, because the click does not return
            // while the window is open. Row 2 is customer 9 in the order by name, the row Priprava
            // marked.
            AnswerModal([&](ui::TForm& Form) {
                Odprto = true;
                Primer.Vnos(dynamic_cast<TVnosStranke&>(Form));
            });
            KlikniVrstico(*Okno.DBAdvGrid1, 2, true);
            // Without this flag a double click that opened nothing would pass, as the checks
            // inside the answer would not run.
            EXPECT_TRUE(Odprto);
        }
        if (!Primer.Vrstica.empty()) EXPECT_EQ(Stranka(Primer.Sifra), Primer.Vrstica);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "naziv1"), Primer.Imena);
        // The list's clock has to run again after the window, whether it was saved or closed.
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
    // Kos: only the e-mail changed, in the table and in the list's copy.
    std::string KosPo = Kos;
    // The old address is 10 characters long. Only it is replaced, so the comparison that follows
    // fails if saving touched any other column.
    KosPo.replace(KosPo.find("kos@kos.si"), 10, "janez@kos.si");
    EXPECT_EQ(Stranka("9"), KosPo);
    Oznaci(Okno, "Kos Janez");
    // Read from the list's query, which has not been reopened, so the value can only have come
    // from saving.
    EXPECT_EQ(Okno.Stranke->FieldByName("email")->AsString(), "janez@kos.si");

    testing::PosnemiOkno(Okno, "SeznamStrank");

    // The shell's opener of a new customer: the window alone, no list.
    AnswerModal([](ui::TForm& Form) {
        auto& Vnos = dynamic_cast<TVnosStranke&>(Form);
        EXPECT_EQ(Vnos.VnosSifra->Text(), "NOVA");
        Vpisi(*Vnos.VnosNaziv1, "Brez imena");
        Click(*Vnos.GumbPotrdi);
    });
    Main->Zaledje().VnosStranke(*Main);
    // No answer left waiting means that the window did open and was answered.
    EXPECT_EQ(testing::PendingAnswers(), 0);
    // The code is one above 11, the highest stored. The payer flag is "Da" because a new customer
    // starts at index 0 and nothing else was picked.
    EXPECT_EQ(Stranka("12"), NovaVrstica("12", "Brez imena", "", "", "", "", "", "", "Da", ""));
}

TEST_F(StrankeTest, SearchListsTheNamesOrIdsHoldingTheTypedText)
{
    Zacni({{"stranke", {"Stranka=1;Naziv1=Marija Novak;ID=111", "Stranka=2;Naziv1=" + Cp("Tomaž Kos") + ";ID=Mar-77",
                        "Stranka=3;Naziv1=Ana Zupan;ID=222", "Stranka=4;Naziv1=Samar d.o.o.;ID=333"}}});
    TSeznamStrank& Okno = Seznam();
    const QStringList Vse = {"Ana Zupan", "Marija Novak", "Samar d.o.o.", "Tomaž Kos"};
    EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "naziv1"), Vse);
    const auto Trenutna = [&Okno] { return Okno.Stranke->FieldByName("stranka")->AsString(); };
    // The list starts on customer 3, the first by name. Two steps down pass customer 1 and reach
    // customer 4; one step up returns to customer 1.
    Click(*Okno.GumbDol);
    Click(*Okno.GumbDol);
    EXPECT_EQ(Trenutna(), "4");
    Click(*Okno.GumbGor);
    EXPECT_EQ(Trenutna(), "1");
    struct TPrimer {
        const char* Vneseno;
        bool Potrdi;
        QStringList Vrstice;
    };
    // Customer 2 is found under "Mar" by its id, Mar-77, not by its name. The second case starts
    // from that shortened list, so the full one shows that closing the dialog also drops the
    // earlier search. An empty text that is confirmed matches everybody.
    const TPrimer Primeri[] = {
        // As typed: "mar" of Samar is not "Mar".
        {"Mar", true, {"Marija Novak", "Tomaž Kos"}},
        {"Mar", false, Vse},
        {"Kos", true, {"Tomaž Kos"}},
        {"", true, Vse},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(std::string(Primer.Vneseno) + (Primer.Potrdi ? " confirmed" : " closed"));
        AnswerModal([&Primer, &Okno](ui::TForm& Form) {
            auto& Dialog = dynamic_cast<shell::TNastavitve&>(Form);
            EXPECT_EQ(Dialog.NaslovNastavitev->Caption(), "ISKANJE STRANKE");
            EXPECT_EQ(Dialog.KatereNastavitve->Text(), "ISKALNIK");
            EXPECT_EQ(Dialog.VnosMode->Text(), "SEZNAMSTRANK");
            // The keys below are typed without a click first, so the dialog must have put the
            // focus into the search field itself.
            EXPECT_TRUE(Dialog.VnosIskanje->Focused());
            // The list's clock rests while the search dialog is open and must be running again
            // once it has closed.
            EXPECT_FALSE(Okno.Timer1->Enabled());
            testing::TypeKeys(*Dialog.VnosIskanje, QString::fromUtf8(Primer.Vneseno));
            Click(Primer.Potrdi ? *Dialog.GumbYES : *Dialog.GumbNO);
        });
        Click(*Okno.GumbNajdi);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "naziv1"), Primer.Vrstice);
        // The text is spent by the fill, so the next search starts from no filter.
        EXPECT_EQ(Okno.FilterStrank->Text(), "STRANKA");
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
}

TEST_F(StrankeTest, DeleteRefusesACustomerNamedOnADocument)
{
    Zacni({{"stranke", {"Stranka=1;Naziv1=Kos Janez", "Stranka=2;Naziv1=Novak Ana", "Stranka=3;Naziv1=Zupan"}},
           {"dokumenti", {"Dokument=MP;Stevilka=7;Stranka=1;Kljuc=MP7"}}});
    TSeznamStrank& Okno = Seznam();
    struct TPrimer {
        const char* Ime;
        bool Da;
        QString Obvestilo;
        QStringList Ostali;
    };
    const QString Vprasanje = "OBVESTILO|Stranka bo zbrisana iz seznama!|Ali nadaljujem z brisanjem?!";
    // Customer 1 is named on document MP7 and stays although the message is answered with yes,
    // because that message only informs. Customer 2 is asked about twice: no keeps it, yes removes
    // it.
    const TPrimer Primeri[] = {
        {"Kos Janez", true, "OPOZORILO|Stranka je v uporabi na računih.|Brisanje stranke ni mogoče!",
         {"Kos Janez", "Novak Ana", "Zupan"}},
        {"Novak Ana", false, Vprasanje, {"Kos Janez", "Novak Ana", "Zupan"}},
        {"Novak Ana", true, Vprasanje, {"Kos Janez", "Zupan"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(std::string(Primer.Ime) + (Primer.Da ? " yes" : " no"));
        Oznaci(Okno, Primer.Ime);
        QString Obvestilo;
        // Queued before the click, which does not return until the message is answered. It also
        // takes down the message's text for the check below.
        testing::OdgovoriObvestilu(Obvestilo, Primer.Da);
        Click(*Okno.GumbBrisi);
        EXPECT_EQ(Obvestilo, Primer.Obvestilo);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "naziv1"), Primer.Ostali);
        QStringList Shranjeni;
        // The table is compared apart from the list, because the delete removes the row from each
        // with a step of its own.
        for (const std::string& Ime : Select("select naziv1 from stranke order by naziv1"))
            Shranjeni << QString::fromStdString(Ime);
        EXPECT_EQ(Shranjeni, Primer.Ostali);
    }
}

// The document menu's two targets: the question names the document and
// the customer, and only "yes" writes that document's customer.
TEST_F(StrankeTest, ChoosingForADocumentAsksAndWritesThatDocumentOnly)
{
    Zacni({{"stranke", {"Stranka=1;Naziv1=Kos Janez", "Stranka=2;Naziv1=" + Cp("Žabica d.o.o.")}},
           {"dokumenti", {"Dokument=MP;Stevilka=57;Kljuc=MP572026PP1BL1", "Dokument=MP;Stevilka=58;Kljuc=MP582026PP1BL1"}}});
    // Each document comes back as its key, a bar and its customer, which is empty until one is
    // written. The second document is there to show that a choice leaves other bills alone.
    const auto Kupci = [this] { return Select("select kljuc, stranka from dokumenti order by kljuc"); };
    struct TPrimer {
        const char* Kam;
        bool Da;
        std::vector<std::string> Kupci;
    };
    // The tables are not reset between cases, so customer 2, written by the second, is still there
    // when the third begins.
    const TPrimer Primeri[] = {
        {"DOKUMENTMENI", false, {"MP572026PP1BL1|", "MP582026PP1BL1|"}},
        {"DOKUMENTMENI", true, {"MP572026PP1BL1|2", "MP582026PP1BL1|"}},
        {"SPREMENISTRANKO", true, {"MP572026PP1BL1|2", "MP582026PP1BL1|"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(std::string(Primer.Kam) + (Primer.Da ? " yes" : " no"));
        QPointer<TSeznamStrank> Seznam;
        // The first answer works the list and the second, queued below, the question. They are
        // used in that order, as the question appears while the double click in the list is still
        // running.
        AnswerModal([&Seznam](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TSeznamStrank&>(Form);
            Seznam = &Okno;
            EXPECT_TRUE(Okno.GumbIzberi->Visible());
            EXPECT_EQ(Okno.NaslovSeznama->Caption(), "SEZNAM STRANK");
            // While the choice shows, a double click chooses.
            KlikniVrstico(*Okno.DBAdvGrid1, 2, true);
        });
        QString Vprasanje;
        testing::OdgovoriObvestilu(Vprasanje, Primer.Da);
        // Returns only when the list has closed, so both answers have to be waiting by now. The
        // last two values are the document's key and the number shown in the question.
        Main->Zaledje().SeznamStrank(*Main, Primer.Kam, "MP572026PP1BL1", "PP1-BL1-57");
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Vprasanje, "RAČUN - PP1-BL1-57|Dodan bo kupec Žabica d.o.o.|Za nadaljevanje kllikniti \"potrditev\"!");
        // The closed list may be freed a little later, hence the wait instead of a direct check.
        EXPECT_TRUE(testing::WaitUntil([&Seznam] { return Seznam.isNull(); }));
        EXPECT_EQ(Kupci(), Primer.Kupci);
    }
}

// The company register's search from the entry window, through the built
// lookup library to the register's test service on 127.0.0.1.
TEST_F(StrankeTest, TheRegistersHitFillsTheFieldsAndIsStoredOnlyOnSaving)
{
    lookup::testing::TRegisterService Register;
    Register.Serve(lookup::testing::RegisterFixture("three_companies.xml"));
    // Kept so that the guard below can put them back: the services are set for the program as a
    // whole and would otherwise stay changed for the tests that follow.
    const shell::TMakerServices Prej = shell::MakerServices();
    shell::TMakerServices Storitve = Prej;
    Storitve.JavnaBaza = Register.Url();
    Storitve.NaSpletu = [] { return true; };
    shell::SetMakerServices(Storitve);
    // Restores the services when the test's scope ends, also when a failed ASSERT leaves it early.
    struct TVrni {
        shell::TMakerServices Storitve;
        ~TVrni() { shell::SetMakerServices(Storitve); }
    } Vrni{Prej};
    // Put beside the program before Zacni starts it.
    std::filesystem::copy_file(KORVEX_LOOKUP_LIBRARY, Program.path() / "Drelisto.dll");
    Zacni({{"stranke", {"Stranka=1;Naziv1=Kos Janez"}}});
    TSeznamStrank& Okno = Seznam();

    Vnesi(*Okno.GumbDodaj, [this, &Register](TVnosStranke& Vnos) {
        // Set to values that show what a hit does: the payer flag must change to the register's
        // answer, while the phone, which the hit does not supply, must stay.
        testing::IzberiMoznost(*Vnos.VnosZavezanec, 1);
        Vpisi(*Vnos.VnosTelefon, "01 555");
        AnswerModal([&Vnos](ui::TForm& Form) {
            auto& Dialog = dynamic_cast<shell::TNastavitve&>(Form);
            EXPECT_EQ(Dialog.NaslovNastavitev->Caption(), "ISKANJE STRANKE V JAVNI BAZI");
            EXPECT_EQ(Dialog.KatereNastavitve->Text(), "WEBSTRANKA");
            EXPECT_EQ(Dialog.Zavihki->ActivePage(), Dialog.ZavihekWebStranke);
            // The pages are switched by the program, so no tab may offer the user another one.
            for (int Index = 0; Index < Dialog.Zavihki->PageCount(); ++Index)
                EXPECT_FALSE(Dialog.Zavihki->Pages(Index)->TabVisible()) << Index;
            EXPECT_TRUE(Dialog.VnosDavcnaWebStranka->Focused());
            // The entry window rests its own clock while the search dialog is open, as the list
            // does for the entry window.
            EXPECT_FALSE(Vnos.Timer1->Enabled());
            testing::TypeKeys(*Dialog.VnosDavcnaWebStranka, "12345678");
            Click(*Dialog.AdvGlowButton2);
            // The search leaves the last hit current; the payer is the first.
            Click(*Dialog.GumbVrsticaGor);
            Click(*Dialog.GumbYES);
        });
        Click(*Vnos.GumbJavnaBaza);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_TRUE(Vnos.Timer1->Enabled());
        // One search must cost exactly one request; moving among the hits asks the register
        // nothing more.
        EXPECT_EQ(Register.Journal().size(), 1u);
        EXPECT_EQ(Vnos.VnosNaziv1->Text(), "Čebelarstvo Žužek d.o.o.");
        EXPECT_EQ(Vnos.VnosNaslov->Text(), "Šmartinska cesta 152");
        EXPECT_EQ(Vnos.VnosPosta->Text(), "1000");
        EXPECT_EQ(Vnos.VnosKraj->Text(), "Ljubljana");
        EXPECT_EQ(Vnos.VnosID->Text(), "SI12345678");
        EXPECT_EQ(Vnos.VnosZavezanec->ItemIndex(), 0);
        EXPECT_EQ(Vnos.VnosTelefon->Text(), "01 555");
        // Nothing is stored while the window is open.
        EXPECT_EQ(Select("select count(*) from stranke"), std::vector<std::string>{"1"});
        Click(*Vnos.GumbPotrdi);
    });
    // Code 2 follows the one stored customer. "Da" is the register's answer and not the index
    // picked at the start, and the phone is the one typed by hand.
    EXPECT_EQ(Stranka("2"), NovaVrstica("2", "Čebelarstvo Žužek d.o.o.", "", "Šmartinska cesta 152", "Ljubljana",
                                        "1000", "01 555", "", "Da", "SI12345678"));
    // The copy keeps its order by name.
    EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "naziv1"), (QStringList{"Čebelarstvo Žužek d.o.o.", "Kos Janez"}));
}

// The real till's customer button opens the real list, whose choice
// becomes the current bill's customer and nothing else of it.
class StrankeBlagajneTest : public testing::SalesScreenTest {
protected:
    // The till with the real back office and two customers, a bill of two
    // coffees on it.
    shell::TdZentavo& ZacniZRacunom()
    {
        shell::TdZentavo& Okno =
            ZacniProdajo("", {{"stranke", {Kupec("5", "Kos Janez"), Kupec("7", "Čebelica d.o.o.")}}},
                         std::make_unique<TBackOfficeOperations>());
        Okno.Show();
        // Two pieces at 1.5 make a bill of 3, the sum the payment test below also expects.
        DodajArtikel("101", "Kava", 1.5);
        VpisiVrstico("101", 2);
        return Okno;
    }
};

TEST_F(StrankeBlagajneTest, TheTillsCustomerButtonChoosesInTheRealList)
{
    shell::TdZentavo& Okno = ZacniZRacunom();
    // Every column of the bill's header but its customer.
    const auto Glava = [&Okno] {
        std::string Besedilo;
        // The customer's column is left out by name, whatever its case, so that the rest of the
        // header can be compared before and after a choice.
        for (const rezezo::dataset::TField* Polje : Okno.DokMemDokument->Fields())
            if (QString::fromStdString(Polje->FieldName()).compare("stranka", Qt::CaseInsensitive) != 0)
                Besedilo += Polje->FieldName() + "=" + Polje->AsString() + ";";
        return Besedilo;
    };
    // Switched on here, so that the check at the end of each case shows that the list left the
    // main window's clock running.
    Okno.Timer1->SetEnabled(true);
    const std::string Prej = Glava();
    const std::vector<std::string> Postavke = Vrstice({"sifra", "kolicina"});
    // The bill is not reset between cases, so Stranka is what it carries from one to the next: 5
    // after row 2, still 5 after closing without a choice, 7 after row 1 and 5 again through the
    // payment window's target.
    struct TPrimer {
        const char* Kam;  // where the choice goes
        int Vrstica;      // 0: closed without a choice
        const char* Stranka;
    };
    // The till's button, and the payment window's target through the opener.
    for (const TPrimer& Primer : {TPrimer{"BLAGAJNA", 2, "5"}, TPrimer{"BLAGAJNA", 0, "5"},
                                  TPrimer{"BLAGAJNA", 1, "7"}, TPrimer{"ZAKJUCEKBLAGAJNE", 2, "5"}}) {
        SCOPED_TRACE(std::string(Primer.Kam) + " " + std::to_string(Primer.Vrstica));
        QPointer<TSeznamStrank> Seznam;
        AnswerModal([&Seznam, &Primer](ui::TForm& Form) {
            auto& List = dynamic_cast<TSeznamStrank&>(Form);
            Seznam = &List;
            EXPECT_EQ(List.KamVpisemIzbiro->Text(), Primer.Kam);
            EXPECT_TRUE(List.GumbIzberi->Visible());
            // The rows are ordered by name, so row 1 is customer 7 and row 2 is customer 5, the
            // reverse of their codes.
            EXPECT_EQ(testing::Vrstice(*List.DBAdvGrid1, "naziv1"), (QStringList{"Čebelica d.o.o.", "Kos Janez"}));
            if (Primer.Vrstica == 0) {
                Click(*List.GumbZapri);
                return;
            }
            KlikniVrstico(*List.DBAdvGrid1, Primer.Vrstica);
            Click(*List.GumbIzberi);
        });
        // The till's button opens the list with BLAGAJNA. The other target is passed to the opener
        // directly, with no document, since both write to the bill on the screen.
        if (std::string(Primer.Kam) == "BLAGAJNA")
            Click(*Okno.GumbKupec);
        else
            Okno.Zaledje().SeznamStrank(Okno, Primer.Kam);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_TRUE(testing::WaitUntil([&Seznam] { return Seznam.isNull(); }));
        EXPECT_EQ(Okno.DokMemDokument->FieldByName("Stranka")->AsString(), Primer.Stranka);
        EXPECT_EQ(Glava(), Prej);
        EXPECT_EQ(Vrstice({"sifra", "kolicina"}), Postavke);
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
}

// The payment dialog's customer button opens the real list too: the
// choice is the delivery note's customer, and the dialog stores it.
TEST_F(StrankeBlagajneTest, ThePaymentDialogsCustomerButtonChoosesInTheRealList)
{
    shell::TdZentavo& Okno =
        ZacniProdajo("", {{"stranke", {Kupec("5", "Kos Janez"), Kupec("7", "Čebelica d.o.o.")}},
                          {"nacinplacila", {"VrstaPlacila=GOTOVINA;OpisKartice=Gotovina;Oblika=G;Aktiven=1"}}},
                     std::make_unique<TBackOfficeOperations>());
    Okno.Show();
    DodajArtikel("101", "Kava", 1.5);
    VpisiVrstico("101", 2);
    bool Izbrano = false;
    // The answers nest as the windows do: the one for the list is queued inside the payment
    // dialog's answer, just before the press that opens the list.
    AnswerModal([&Izbrano](ui::TForm& Form) {
        auto& Zakljucek = dynamic_cast<sales::TZakljucekRacuna&>(Form);
        AnswerModal([&Izbrano](ui::TForm& Seznam) {
            auto& List = dynamic_cast<TSeznamStrank&>(Seznam);
            EXPECT_EQ(List.KamVpisemIzbiro->Text(), "ZAKJUCEKBLAGAJNE");
            KlikniVrstico(*List.DBAdvGrid1, 2);
            Click(*List.GumbIzberi);
            // Set at the end of the inner answer, so the test can tell that the list was really
            // opened and worked through.
            Izbrano = true;
        });
        Click(*Zakljucek.GumbKupec);
        // The delivery note is stored from the dialog after the choice, so the row read below has
        // to carry the chosen customer.
        Click(*Zakljucek.GumbDobavnica);
    });
    Click(*Okno.GumbUredi);
    EXPECT_TRUE(Izbrano);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    // Row 2 of the list is customer 5, and both amounts are 2 x 1.5 = 3.
    EXPECT_EQ(Select("select dokument, stranka, znesek, negotovina from dokumenti"),
              std::vector<std::string>{"IP|5|3|3"});
}

// The document menu's customer entry chooses in the real list, from the
// button and from the label: the chosen customer becomes the stored bill's.
TEST_F(StrankeBlagajneTest, TheDocumentMenusCustomerEntryChoosesInTheRealList)
{
    shell::TdZentavo& Okno = ZacniZRacunom();
    // Paying in cash stores the bill; the menu below works on that stored document and no longer
    // on the one on the screen.
    Click(*Okno.GumbGotovina);
    const std::vector<std::string> Kljuci = Select("select kljuc from dokumenti");
    // An ASSERT, because the first key is used further down and must exist.
    ASSERT_EQ(Kljuci.size(), 1u);
    struct TPrimer {
        bool Napis;
        int Vrstica;
        const char* Kam;
        const char* Stranka;
    };
    // The first case presses the menu's button and the second its label, and the two send
    // different targets. They work on the same stored bill, so the second must replace customer 5
    // with 7.
    for (const TPrimer& P : {TPrimer{false, 2, "DOKUMENTMENI", "5"}, TPrimer{true, 1, "SPREMENISTRANKO", "7"}}) {
        SCOPED_TRACE(P.Kam);
        QString Vprasanje;
        AnswerModal([&P, &Vprasanje](ui::TForm& Form) {
            auto& Meni = dynamic_cast<sales::TDokumentMeni&>(Form);
            AnswerModal([&P](ui::TForm& Seznam) {
                auto& List = dynamic_cast<TSeznamStrank&>(Seznam);
                EXPECT_EQ(List.KamVpisemIzbiro->Text(), P.Kam);
                KlikniVrstico(*List.DBAdvGrid1, P.Vrstica);
                Click(*List.GumbIzberi);
            });
            // Queued after the list's answer, because the question comes up only once a customer
            // is chosen there.
            testing::OdgovoriObvestilu(Vprasanje, true);
            if (P.Napis)
                Click(*Meni.Napis[0]);
            else
                Click(*Meni.Gumb[0]);
        });
        // The three parts PP1, BL1 and 1 come back joined as PP1-BL1-1 in the question checked
        // below.
        sales::OdpriDokumentMeni(Okno, QString::fromStdString(Kljuci[0]), "PP1", "BL1", "1", rezezo::LocalNow());
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_TRUE(Vprasanje.startsWith("RAČUN - PP1-BL1-1|Dodan bo kupec ")) << Vprasanje.toStdString();
        EXPECT_EQ(Select("select stranka from dokumenti"), std::vector<std::string>{P.Stranka});
    }
}

}  // namespace
}  // namespace korvex::backoffice
