/*
 * Drives the settings menu and the windows it opens through a running main window, with real
 * tables in temporary folders. A test writes the starting rows, starts the window, puts down an
 * answer for the next modal window and then clicks or calls the entry that opens it; the answer
 * runs while that call waits. Results are checked in the controls, in the main window's open
 * datasets and, by SQL, in the tables themselves. The sales screen is replaced by a recorder, so
 * the menu's calls to it can be compared as plain lists. The operators' list is tested on the same
 * fixture but opened without the menu.
 */
#include "app/shell/settings/nastavitve_meni_form.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/settings/seznam_uporabnikov_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "app/shell/maintenance/za_vzdrzevalce_form.h"
#include "app/shell/input_targets.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

using testing::AnswerModal;
using testing::Click;
using testing::DoubleClick;
using testing::WaitUntil;

// The sales screen's calls that the settings make, recorded.
class TMeniProdaja : public TSalesScreen {
public:
    // Records the port index and does nothing else: the base method is not called, so the sales
    // screen's own port stays as it was.
    void VpisPortaDisplay(TdZentavo&, int Index) override { Porti.push_back(Index); }
    void PripraviPrazenDokument(TdZentavo&, const QString& Kind) override { Dokumenti << Kind; }
    // Indexes in the order of the calls. The page test never clears them, so its comparison with
    // one single 0 also rules out an earlier call at start-up or from another page.
    std::vector<int> Porti;
    // Collects from the start of the program on, so a test clears it just before the step whose
    // documents it wants to compare.
    QStringList Dokumenti;
};

// A notice's caption and lines, "caption|line 1|line 2".
QString MeniObvestilo(ui::TForm& Form)
{
    // The labels are found by their object names, so this works on the base form type. The notice
    // of an unbuilt list, for example, reads "OBVESTILO|TSeznamArtiklov|še ni na voljo.".
    return Form.Find<ui::TLabel>("NaslovSporocila")->Caption() + "|" + Form.Find<ui::TLabel>("PrvaVrstica")->Caption() +
           "|" + Form.Find<ui::TLabel>("DrugaVrstica")->Caption();
}

// Answers a notice: continue, or yes or no to a question.
void MeniOdgovori(ui::TForm& Form, bool Da)
{
    // The cast to a reference throws std::bad_cast if some other window came up, so a wrong modal
    // fails the test instead of being clicked. Da matters only when the continue button is hidden,
    // that is for a question.
    auto& Obvestilo = dynamic_cast<TObvestilo&>(Form);
    if (Obvestilo.GumbNadaljuj->Visible())
        Click(*Obvestilo.GumbNadaljuj);
    else
        Click(Da ? *Obvestilo.GumbYES : *Obvestilo.GumbNO);
}

// One row as Field=value pairs parted by semicolons. The values are picked to differ from what the
// page test saves: the colour goes from Bela to Siva, the display from COM2 to Brez, and the old
// year 2020 shows whether the open copy was given the current one.
const char* const kMeniMaticni =
    "Leto=2020;Verzija=17.02.10;AktivnaBaza=Trgovina;Naziv1=Stari naziv;Zavezanec=Ne;POSDisplay=COM2;"
    "RacunBrezSifre=0;BarvaRacuna=Bela;SirinaPapirja=78;VrsticeNaDnu2=78;OffLine=OffLine;POSPredal=Brez";

// Zacni writes the tables and starts; Koncaj followed by Znova is a restart that keeps them. Meni
// needs a started main window, so it comes after either start.
class NastavitveMeniTest : public testing::ShellTest {
protected:
    // Starts on settings rows and operators, the operator of code Sifra
    // logged in ("" for nobody); the sales screen records.
    TdZentavo& Zacni(const std::string& Furs, const std::vector<std::string>& Uporabniki, const std::string& Sifra)
    {
        // The tables must be in place before Znova starts the window on them. An empty Uporabniki
        // gives an operators' table without rows.
        MakeTables({{"podatkimaticni", {kMeniMaticni}}, {"podatkimaticnifurs", {Furs}}, {"uporabniki", Uporabniki}});
        return Znova(Sifra);
    }
    // A start-up on the same folders.
    TdZentavo& Znova(const std::string& Sifra)
    {
        TShellServices Services;
        // The services take ownership of the recorder, so its plain pointer is taken before the
        // move. Prodaja owns nothing and is set anew by each Znova.
        auto Zapis = std::make_unique<TMeniProdaja>();
        Prodaja = Zapis.get();
        Services.Prodaja = std::move(Zapis);
        // Without a code no login hook is set and nobody is logged in. The hook holds its own copy
        // of the code, as it runs later, during the start.
        if (!Sifra.empty())
            Services.Seams.Prijava = [Sifra](TdZentavo& Okno) {
                // Logging in here means leaving the main window's operators query open on the row
                // of that code. The query is closed while its text is replaced and then opened
                // again; the reindexing test takes a closed query as the sign of a logout.
                Okno.Uporabniki->Close();
                Okno.Uporabniki->SQL().Clear();
                Okno.Uporabniki->SQL().Add("select * from uporabniki where sifrauporabnika = '" + Sifra + "'");
                Okno.Uporabniki->Open();
            };
        TdZentavo& Okno = Start(std::move(Services));
        // An EXPECT, because gtest's ASSERT macros return without a value and so cannot stand in a
        // function that returns a reference.
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // Frees the main window, the session and the component layer, as at
    // the program's end.
    void Koncaj()
    {
        // The window goes first, as its datasets work on the layer and session freed below.
        Stop();
        // The explicit reset matters: assigning a new layer directly would construct it while the
        // old one was still alive.
        Layer.reset();
        Layer = std::make_unique<rezezo::dataset::TComponentLayer>();
        // The session starts over with the new layer, so its private folder and password handler
        // have to be given again before the next start. The folder is the same one, which is how
        // the saved rows reach the restarted program.
        rezezo::dataset::GlobalSession().SetPrivateDir(Data.path().string());
        rezezo::dataset::GlobalSession().OnPassword = [](rezezo::dataset::TREZEZOSession& Session, bool& Continue) {
            Session.AddTablePassword(testing::AppTablePassword);
            Session.AddTablePassword(TablePassword);
            Continue = true;
        };
    }
    // Shown with show() and not modally, so the test keeps control and can click the menu itself.
    // The form frees itself on close; the reference must not be used after that.
    TNastavitveMeni& Meni()
    {
        auto* Okno = ui::Create<TNastavitveMeni>(*Main);
        Okno->show();
        return *Okno;
    }
    TMeniProdaja* Prodaja = nullptr;
};

// A page as it is typed in, and as it must read back.
struct TVnosiStrani {
    std::map<ui::TEdit*, QString> Besedila;
};

// Types into the three pages in turn, saves each with the yes button, restarts the program on the
// same folders, reads the tables by SQL and finally opens each page again to compare it with what
// was typed.
TEST_F(NastavitveMeniTest, EachPageSavedThroughItsControlsSurvivesARestart)
{
    // Gives both printer lists known items, the two queues in this order, whatever printers the
    // machine has.
    testing::CupsServer Tiskanje;
    Tiskanje.AddQueue("Blagajna");
    Tiskanje.AddQueue("Kuhinja");
    print::SetPrintServer(Tiskanje.Socket());
    // Sets the print server back even if the test leaves early. It is declared after Tiskanje and
    // so destroyed before it, which means the address is dropped while the test server still
    // exists.
    struct TPonastavi {
        ~TPonastavi() { print::SetPrintServer(""); }
    } Ponastavi;

    TdZentavo& Okno = Zacni("Davcna=11111111;PremicniProstor=N", {}, "");
    const QString Port = Okno.Prodaja().PortDisplay();
    TNastavitveMeni* Menu = &Meni();

    // Each page typed: the edits with Slovene letters, the choices by item.
    const std::map<QString, QString> Maticni{
        {"VnosNaziv1", "Čebelarstvo Žužek"}, {"VnosNaziv2", "Šport in đak"}, {"VnosNaslov1", "Ulica ćevapov 3"},
        {"VnosNaslov2", "  presledki"},    {"VnosPosta", "3325"},          {"VnosKraj", "Šoštanj"},
        {"VnosEmail", "info@zuzek.invalid"}, {"VnosTelefon", "03 555 12 34"}, {"VnosKontakt", "Živa Čeh"},
        {"VnosID", "SI12345678"}};
    // Has an empty text on purpose: VnosPOSTekst4 must be stored as empty and shows below as
    // nothing between two bars, "č ć ž š đ||5". The paths check that a backslash survives.
    const std::map<QString, QString> Blagajna{
        {"VnosPOSTekst1", "Hvala za nakup!"}, {"VnosPOSTekst2", "Še pridite"}, {"VnosPOSTekst3", "č ć ž š đ"},
        {"VnosPOSTekst4", ""},                {"VnosPOSTekst5", "5"},          {"VnosPOSTekst6", "Šest"},
        {"VnosMapeArhiva", "Arhiv\\Žurnal"},  {"VnosMestaArhiva", "D"},        {"VnosFTPMapa", "Izmenjava"},
        {"VnosMapaOffline", "C:\\Prenos"},    {"VnosKodaEnote", "BL1"}};
    const std::map<QString, QString> Furs{
        {"VnosDavcna", "12345678"},    {"VnosProstor", "PP1"},         {"VnosNaprava", "BLAG1"},
        {"VnosCertifikat", "moj.p12"}, {"VnosGesloCert", "Geslo€"},    {"VnosOpomba", "Bistro Čuk"},
        {"VnosUlica", "Tržaška"},      {"VnosHisnaStevilka", "12"},    {"VnosDodatekStevilki", "a"},
        {"VnosNaselje", "Ljubljana"},  {"VnosPostaProstora", "1000"}, {"VnosKrajProstora", "Ljubljana"},
        {"VnosObcina", "1737"},        {"VnosStavba", "55"},           {"VnosDelStavbe", "7"}};
    // The map's keys are component names, so one helper fills whichever page is open and each page
    // needs only its own map.
    auto Vpisi = [](TNastavitve& Stran, const std::map<QString, QString>& Polja) {
        for (const auto& Polje : Polja) Stran.Find<ui::TEdit>(Polje.first)->SetText(Polje.second);
    };
    // Uses EXPECT with the control's name in the message, so one run reports every field that
    // differs and not just the first.
    auto Preveri = [](TNastavitve& Stran, const std::map<QString, QString>& Polja) {
        for (const auto& Polje : Polja)
            EXPECT_EQ(Stran.Find<ui::TEdit>(Polje.first)->Text(), Polje.second) << Polje.first.toStdString();
    };

    // The answer has to be put down before the page is opened: OdpriNastavitve comes back only
    // when the page is closed, so nothing after the call could press a button.
    AnswerModal([&](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        EXPECT_EQ(Stran.NaslovNastavitev->Caption(), "NASTAVITVE - MATIČNI PODATKI");
        EXPECT_EQ(Stran.VnosNaziv1->Text(), "Stari naziv");
        EXPECT_EQ(Stran.VnosZavezanec->ItemIndex(), 1);  // "Ne"
        // The menu's clock is stopped while a page is up; the check after the call sees it running
        // again.
        EXPECT_FALSE(Menu->Timer1->Enabled());
        testing::ExpectNotBlank(testing::Grab(Stran, "nastavitve_maticni"), Stran.size());
        Vpisi(Stran, Maticni);
        Click(*Stran.GumbYES);
    });
    // The form with one argument passes 0 as the entry, where the menu's button passes 4. Nobody
    // is logged in here and the page opens all the same.
    Menu->OdpriNastavitve("MATICNI");
    EXPECT_TRUE(Menu->Timer1->Enabled());
    // The main window's copy reads the new values at once.
    EXPECT_EQ(Okno.MaticniPodatki->FieldByName("Naziv1")->AsString(), "Čebelarstvo Žužek");

    AnswerModal([&](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        EXPECT_EQ(Stran.NaslovNastavitev->Caption(), "NASTAVITVE - Blagajna");
        EXPECT_EQ(Stran.VnosTiskalnik->Items().ToStringList(), QStringList({"Blagajna", "Kuhinja"}));
        EXPECT_EQ(Stran.VnosTiskalnikKuhinja->Items().ToStringList(), QStringList({"Blagajna", "Kuhinja"}));
        EXPECT_EQ(Stran.VnosBarvaRacuna->ItemIndex(), 2);  // "Bela"
        EXPECT_EQ(Stran.VnosOffline->ItemIndex(), 1);
        EXPECT_EQ(Stran.VnosPOSDisplay->ItemIndex(), 2);
        testing::ExpectNotBlank(testing::Grab(Stran, "nastavitve_blagajna"), Stran.size());
        Vpisi(Stran, Blagajna);
        // The printers are chosen crosswise, each the other's namesake, so a mix-up of the receipt
        // and kitchen fields would show in the table and on the reopened page.
        Stran.VnosTiskalnik->SetText("Kuhinja");
        Stran.VnosTiskalnikKuhinja->SetText("Blagajna");
        Stran.VnosTipTiskalnika->SetText("PARTNER");
        Stran.VnosTipTiskalnikaKuhinja->SetText("STAR TSP");
        Stran.VnosLeviRob->SetIntValue(7);
        // Ticked is stored as the text "Tiskalnik" in pospredal, which started as "Brez".
        Stran.VnosPredal->SetChecked(true);
        // Item 0 is stored as 78 and item 1 as 58. Both widths start at 78, so the kitchen's 58 in
        // VrsticeNaDnu2 proves that the second choice is saved to a field of its own.
        Stran.VnosSirinaPapirja->SetItemIndex(0);
        Stran.VnosSirinaPapirjaKuhinja->SetItemIndex(1);
        Stran.VnosLogotip->SetChecked(true);
        Stran.VnosVnosSCitalcem->SetChecked(true);
        Stran.VnosPrijavaPoMPRacunu->SetChecked(false);
        Stran.VnosDnevniArhiv->SetChecked(true);
        Stran.VnosAliKuhinja->SetChecked(true);
        Stran.VnosKuhinjaPoRacunu->SetChecked(true);
        Stran.VnosPOSDisplay->SetItemIndex(0);  // "brez"
        Stran.VnosBarvaRacuna->SetItemIndex(0);
        Stran.VnosOffline->SetItemIndex(0);  // "on-Line"
        Click(*Stran.GumbYES);
    });
    Menu->OdpriNastavitve("BLAGAJNA");
    // Saving the receipt page passes on the chosen display item once; item 0 is "brez", stored as
    // "Brez".
    EXPECT_EQ(Prodaja->Porti, std::vector<int>{0});
    // The recorder does not apply the index, so the port must still read as before: the page
    // changes it through VpisPortaDisplay and in no other way.
    EXPECT_EQ(Okno.Prodaja().PortDisplay(), Port);

    const QDate Zacetek(2025, 2, 28);
    AnswerModal([&](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        EXPECT_EQ(Stran.NaslovNastavitev->Caption(), "NASTAVITVE - FURS");
        EXPECT_EQ(Stran.VnosDavcna->Text(), "11111111");
        testing::ExpectNotBlank(testing::Grab(Stran, "nastavitve_furs"), Stran.size());
        Vpisi(Stran, Furs);
        Stran.VnosZacetek->SetDate(Zacetek);
        // The fourth item is stored as "C", which the check after the save reads from the main
        // window's copy; the row started with "N".
        Stran.VnosTipProstora->SetItemIndex(3);
        Click(*Stran.GumbYES);
    });
    Menu->OdpriNastavitve("FURS");
    EXPECT_EQ(Okno.MaticniPodatkiFURS->FieldByName("PremicniProstor")->AsString(), "C");
    Menu->Close();

    // The program is ended completely so that the values below come from the stored tables and not
    // from a dataset still open. Znova follows, not Zacni, which would write the starting rows
    // over the saved ones.
    Koncaj();
    TdZentavo& Drugo = Znova("");
    // Select gives one string per row with the fields joined by bars. The two leading spaces of "
    // presledki" must survive, and zavezanec, which the test never touches, must still be "Ne".
    EXPECT_EQ(Select("select naziv1, naziv2, naslov1, naslov2, posta, kraj, mailkontakta, telefonkontakta, "
                     "imekontakta, id, zavezanec from podatkimaticni"),
              std::vector<std::string>{"Čebelarstvo Žužek|Šport in đak|Ulica ćevapov 3|  presledki|3325|Šoštanj|"
                                       "info@zuzek.invalid|03 555 12 34|Živa Čeh|SI12345678|Ne"});
    EXPECT_EQ(Select("select postiskalnik, lmarginmp, postiptiskalnika, pospredal, postekst1, postekst2, postekst3, "
                     "postekst4, postekst5, postekst6, sirinapapirja, mapaarhiva, drivearhiva, POSTisk2, "
                     "POSTipTisk2, VrsticeNaDnu2, POSDisplay, barvaracuna, ftpmapa, mapaoffline, kodaenote "
                     "from podatkimaticni"),
              std::vector<std::string>{"Kuhinja|7|PARTNER|Tiskalnik|Hvala za nakup!|Še pridite|č ć ž š đ||5|Šest|78|"
                                       "Arhiv\\Žurnal|D|Blagajna|STAR TSP|58|Brez|Siva|Izmenjava|C:\\Prenos|BL1"});
    // Flags and the null are tested in the condition, so a count of 1 means that they hold
    // together in the one row. The "on-Line" mode is stored as null, not as a text.
    EXPECT_EQ(Select("select count(*) from podatkimaticni where racunbrezsifre = true and aliizpislogotipa = true "
                     "and vnosscitalcem = true and prijavapompracunu = false and dnevniarhiv = true "
                     "and kuhinja = true and kuhinjaporacunu = true and offline is null"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(Select("select davcna, oznakaposlovnegaprostora, oznakaelektronskenaprave, certifikatfurs, "
                     "certifikatgeslo, opomba, ulica, hisnastevilka, dodatekstevilki, naselje, postnastevilka, posta, "
                     "katastrskaobcine, stevilkastavbe, stevilkadelastavbe, premicniprostor from podatkimaticnifurs"),
              std::vector<std::string>{"12345678|PP1|BLAG1|moj.p12|Geslo€|Bistro Čuk|Tržaška|12|a|Ljubljana|1000|"
                                       "Ljubljana|1737|55|7|C"});
    EXPECT_EQ(Select("select datumzacetka from podatkimaticnifurs"), std::vector<std::string>{"28.02.2025"});
    // The year of the open copy is still the current one.
    EXPECT_EQ(QString::fromStdString(Drugo.MaticniPodatki->FieldByName("Leto")->AsString()),
              Drugo.TrenutnoTekoceLeto->Text());

    // Each page opens as it was saved.
    TNastavitveMeni* Drugi = &Meni();
    // The second round leaves each page with the no button; it only reads what the first round
    // saved.
    AnswerModal([&](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        Preveri(Stran, Maticni);
        EXPECT_EQ(Stran.VnosZavezanec->ItemIndex(), 1);
        Click(*Stran.GumbNO);
    });
    Drugi->OdpriNastavitve("MATICNI");
    AnswerModal([&](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        Preveri(Stran, Blagajna);
        EXPECT_EQ(Stran.VnosTiskalnik->Text(), "Kuhinja");
        EXPECT_EQ(Stran.VnosTiskalnikKuhinja->Text(), "Blagajna");
        EXPECT_EQ(Stran.VnosTipTiskalnika->Text(), "PARTNER");
        EXPECT_EQ(Stran.VnosTipTiskalnikaKuhinja->Text(), "STAR TSP");
        EXPECT_EQ(Stran.VnosLeviRob->FloatValue(), 7);
        EXPECT_TRUE(Stran.VnosPredal->Checked());
        EXPECT_EQ(Stran.VnosSirinaPapirja->ItemIndex(), 0);
        EXPECT_EQ(Stran.VnosSirinaPapirjaKuhinja->ItemIndex(), 1);
        EXPECT_TRUE(Stran.VnosLogotip->Checked());
        EXPECT_TRUE(Stran.VnosVnosSCitalcem->Checked());
        EXPECT_FALSE(Stran.VnosPrijavaPoMPRacunu->Checked());
        EXPECT_TRUE(Stran.VnosDnevniArhiv->Checked());
        EXPECT_TRUE(Stran.VnosAliKuhinja->Checked());
        EXPECT_TRUE(Stran.VnosKuhinjaPoRacunu->Checked());
        EXPECT_EQ(Stran.VnosPOSDisplay->Text(), "brez");
        EXPECT_EQ(Stran.VnosBarvaRacuna->ItemIndex(), 0);
        EXPECT_EQ(Stran.VnosOffline->ItemIndex(), 0);
        Click(*Stran.GumbNO);
    });
    Drugi->OdpriNastavitve("BLAGAJNA");
    AnswerModal([&](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        Preveri(Stran, Furs);
        EXPECT_EQ(Stran.VnosZacetek->Date(), Zacetek);
        EXPECT_EQ(Stran.VnosTipProstora->ItemIndex(), 3);
        // The row has no registration, so the caption says so and the fields stay open for typing.
        EXPECT_EQ(Stran.NapisRegistracije->Caption(), "Registracija: še ni");
        EXPECT_FALSE(Stran.VnosDavcna->ReadOnly());
        Click(*Stran.GumbNO);
    });
    Drugi->OdpriNastavitve("FURS");
    Drugi->Close();
}

// One page that is never shown modally is filled again for each case. A later case must therefore
// also replace what the earlier one left: the display goes from item 6 back to 0 and the mode from
// 2 to 0.
TEST_F(NastavitveMeniTest, TheStoredChoicesShowTheirItems)
{
    // Stored value -> the item shown, for the colour and the working mode.
    TdZentavo& Okno = Zacni("PremicniProstor=X", {}, "");
    struct TPrimer {
        const char* Barva;
        int BarvaItem;
        const char* OffLine;
        int OffLineItem;
        const char* Display;
        int DisplayItem;
    };
    // Known values stand beside ones that match nothing. An unknown colour falls to item 1, an
    // unknown or empty mode to 0, and a port beyond COM6 to 0 like "Brez". "OffLineX" shows that
    // the whole text is compared, not just its beginning.
    const TPrimer Primeri[] = {{"Siva", 0, "OffLineZArhivom", 2, "COM6", 6},
                               {"Srebrna", 1, "", 0, "Brez", 0},
                               {"nekaj", 1, "OffLineX", 0, "COM7", 0}};
    // No print server: the lists stay empty, at once.
    print::SetPrintServer((Program.path() / "ni.sock").string());
    struct TPonastavi {
        ~TPonastavi() { print::SetPrintServer(""); }
    } Ponastavi;
    TNastavitveMeni* Menu = &Meni();
    TNastavitve* Stran = PripraviNastavitve(Okno, nullptr, {"BLAGAJNA", "", ""});
    for (const TPrimer& Primer : Primeri) {
        // The open copy is what the page reads (a reopen costs more).
        Okno.MaticniPodatki->Edit();
        Okno.MaticniPodatki->FieldByName("BarvaRacuna")->SetAsString(Primer.Barva);
        Okno.MaticniPodatki->FieldByName("OffLine")->SetAsString(Primer.OffLine);
        Okno.MaticniPodatki->FieldByName("POSDisplay")->SetAsString(Primer.Display);
        // Posted before the page is filled, so that NapolniNastavitve reads a finished row and the
        // next case can start its own edit.
        Okno.MaticniPodatki->Post();
        Menu->NapolniNastavitve(*Stran, "BLAGAJNA");
        EXPECT_EQ(Stran->VnosBarvaRacuna->ItemIndex(), Primer.BarvaItem) << Primer.Barva;
        EXPECT_EQ(Stran->VnosOffline->ItemIndex(), Primer.OffLineItem) << Primer.OffLine;
        EXPECT_EQ(Stran->VnosPOSDisplay->ItemIndex(), Primer.DisplayItem) << Primer.Display;
    }
    EXPECT_EQ(Stran->VnosTiskalnik->Items().Count(), 0);
    // Any premise kind but N, A and B shows the fourth.
    Menu->NapolniNastavitve(*Stran, "FURS");
    EXPECT_EQ(Stran->VnosTipProstora->ItemIndex(), 3);
    // PripraviNastavitve only builds the window; as it is not run modally here, the test frees it
    // itself.
    delete Stran;
    Menu->Close();
}

// Goes through the states in order: certificate in the data folder only, then in the program
// folder. The row stays the same throughout, so the differences come from the files alone.
TEST_F(NastavitveMeniTest, TheCertificateComesFromTheProgramFolderAndARegisteredPremiseIsLocked)
{
    TdZentavo& Okno = Zacni("CertifikatFURS=b.p12;Davcna=12345678;Prijavljen=1;DatumPrijave=2025-03-04 09:05;"
                            "PremicniProstor=B;Produkcija=1",
                            {}, "");
    // The files hold a single letter and are no real certificates: what is tested here depends on
    // their names and places, not on their content.
    auto Zapisi = [](const std::filesystem::path& Path) { std::ofstream(Path) << "x"; };
    Zapisi(Data.path() / "podatki.p12");
    TNastavitveMeni* Menu = &Meni();
    // Builds a fresh window for each look, since the files on disk change in between. The caller
    // deletes it.
    auto Odpri = [&](const char* Kljuc) {
        TNastavitve* Stran = PripraviNastavitve(Okno, nullptr, {Kljuc, "", ""});
        Menu->NapolniNastavitve(*Stran, Kljuc);
        return Stran;
    };
    // Fiscal verification is not in force while the stored certificate is
    // missing from the program folder: the VAT number may be changed.
    TNastavitve* Stran = Odpri("MATICNI");
    EXPECT_FALSE(Stran->VnosID->ReadOnly());
    delete Stran;
    Stran = Odpri("FURS");
    // A certificate in the data folder alone is not offered.
    EXPECT_EQ(Stran->VnosCertifikat->Text(), "b.p12");
    // The stored "2025-03-04 09:05" is shown day first and with seconds. The button then offers
    // the opposite step, signing the premise off.
    EXPECT_EQ(Stran->NapisRegistracije->Caption(), "Registracija: 04.03.2025 09:05:00");
    EXPECT_EQ(Stran->GumbRegistracijaProstora->Caption(), "ODJAVA");
    EXPECT_FALSE(Stran->VnosTipProstora->Enabled());
    EXPECT_EQ(Stran->VnosTipProstora->ItemIndex(), 2);
    // These are the same fifteen edits that the page test types into. The premise kind is a list
    // and is locked by being disabled, while the start date below stays open.
    for (ui::TEdit* Polje : {Stran->VnosProstor, Stran->VnosNaprava, Stran->VnosDavcna, Stran->VnosCertifikat,
                             Stran->VnosGesloCert, Stran->VnosOpomba, Stran->VnosUlica, Stran->VnosHisnaStevilka,
                             Stran->VnosDodatekStevilki, Stran->VnosNaselje, Stran->VnosPostaProstora,
                             Stran->VnosKrajProstora, Stran->VnosObcina, Stran->VnosStavba, Stran->VnosDelStavbe})
        EXPECT_TRUE(Polje->ReadOnly()) << Polje->Name().toStdString();
    EXPECT_FALSE(Stran->VnosZacetek->isReadOnly());
    delete Stran;

    Zapisi(Program.path() / "b.p12");
    Zapisi(Program.path() / "a.p12");
    Stran = Odpri("FURS");
    // With both files in the program folder the page shows a.p12, although the row names b.p12: a
    // file that is found goes before the stored name, which was shown only while there was none.
    EXPECT_EQ(Stran->VnosCertifikat->Text(), "a.p12");
    delete Stran;
    Stran = Odpri("MATICNI");
    // The stored b.p12 is now in the program folder, so fiscal verification is in force and the
    // same field that could be changed above is locked.
    EXPECT_TRUE(Stran->VnosID->ReadOnly());
    delete Stran;
    Menu->Close();
}

// Refused entries must give their own notice and open nothing, while the free ones still work for
// the same operator.
TEST_F(NastavitveMeniTest, AnOperatorWhoIsNoAdministratorIsRefusedTheProtectedEntries)
{
    Zacni("PremicniProstor=N", {"Naziv1=Ana;SifraUporabnika=5;Administrator=0"}, "5");
    TNastavitveMeni& Menu = Meni();
    testing::ExpectNotBlank(testing::Grab(Menu, "meni_nastavitev"), Menu.size());
    EXPECT_EQ(Menu.NaslovMenija->Caption(), "MENI NASTAVITEV");
    struct TPrimer {
        int Stevilka;
        const char* Obvestilo;
    };
    const TPrimer Primeri[] = {
        {3, "OBVESTILO|Uporabnik nima dostopa do|nastavitev uporabnikov KORVEX!"},
        {4, "OBVESTILO|Uporabnik nima dostopa do|matičnih podatkov KORVEX!"},
        {6, "OBVESTILO|Uporabnik nima dostopa do|nastavitev FURS KORVEX!"},
        {9, "OBVESTILO|Uporabnik nima dostopa do|menija za vzdrževalce KORVEX!"},
        // The open entries: the back office's lists are not built yet.
        {1, "OBVESTILO|TSeznamArtiklov|še ni na voljo."},
        {2, "OBVESTILO|TSeznamBlagovnihSkupin|še ni na voljo."},
    };
    int Vrsta = 0;
    for (const TPrimer& Primer : Primeri) {
        // An entry's number is not its place: there is no entry 8, so entry 9 stands at index 7.
        // The controls are looked up through Stevilke for that reason.
        const int Index = int(std::find(TNastavitveMeni::Stevilke.begin(), TNastavitveMeni::Stevilke.end(),
                                        Primer.Stevilka) -
                              TNastavitveMeni::Stevilke.begin());
        // A new list for each case, so the comparison with a single text also proves that one
        // notice came and no second.
        QStringList Seen;
        AnswerModal([&Seen](ui::TForm& Form) {
            Seen << MeniObvestilo(Form);
            // The notices have only the continue button, so the answer given here makes no
            // difference.
            MeniOdgovori(Form, true);
        });
        // The button, its panel and its label run the same handler.
        ui::TControl* Kam = Vrsta % 3 == 0   ? static_cast<ui::TControl*>(Menu.Gumb[std::size_t(Index)])
                            : Vrsta % 3 == 1 ? static_cast<ui::TControl*>(Menu.Panel[std::size_t(Index)])
                                             : static_cast<ui::TControl*>(Menu.Napis[std::size_t(Index)]);
        // Turns through the three kinds of control: entry 3 is clicked by its button, 4 by its
        // panel, 6 by its label, then 9, 1 and 2 in the same way.
        ++Vrsta;
        Click(*Kam);
        EXPECT_EQ(Seen, QStringList{Primer.Obvestilo}) << Primer.Stevilka;
        // An answer still waiting would mean that no window came up and would be used up by the
        // next one.
        EXPECT_EQ(testing::PendingAnswers(), 0);
    }
    EXPECT_TRUE(Menu.Timer1->Enabled());
    // Entry 5 opens the receipt pages for anyone.
    QString Kljuc;
    AnswerModal([&Kljuc](ui::TForm& Form) {
        Kljuc = static_cast<TNastavitve&>(Form).KatereNastavitve->Text();
        Form.Close();
    });
    Click(*Menu.Gumb[4]);
    EXPECT_EQ(Kljuc, "BLAGAJNA");
    // Entry 7 too: it prepares an empty retail bill afterwards.
    Prodaja->Dokumenti.clear();
    Click(*Menu.Gumb[6]);
    EXPECT_EQ(Prodaja->Dokumenti, QStringList{"MP"});
    // A QPointer turns null when its object is destroyed, where a plain pointer would be left
    // dangling. The form may be freed only after the click has returned, hence the wait.
    QPointer<TNastavitveMeni> Zaprt(&Menu);
    Click(*Menu.GumbNE);
    EXPECT_TRUE(WaitUntil([&Zaprt] { return Zaprt.isNull(); }));
}

// The windows for administrators are opened first, because the reindexing at the end logs the
// operator out.
TEST_F(NastavitveMeniTest, ReindexingRepairsTheTablesAndLogsTheOperatorOut)
{
    TdZentavo& Okno = Zacni("PremicniProstor=N", {"Naziv1=Tine;SifraUporabnika=2;Administrator=1"}, "2");
    ASSERT_TRUE(Okno.Uporabniki->Active());
    Prodaja->Dokumenti.clear();
    // Write times from before the repair, by table name; a different time afterwards is the proof
    // that the table's file was written again.
    std::map<std::string, std::filesystem::file_time_type> Prej;
    for (const char* Tabela : PopravljeneTabele)
        Prej[Tabela] = std::filesystem::last_write_time(Data.path() / (std::string(Tabela) + ".dat"));
    TNastavitveMeni& Menu = Meni();
    // A text no other window would show, so finding it in the opened windows proves that they took
    // the header from this menu.
    Menu.LabelVerzija->SetCaption("ver.meni");
    // An administrator opens the users list, filled and with the menu's
    // header, while the menu's clock rests.
    AnswerModal([&Menu](ui::TForm& Form) {
        auto& Seznam = dynamic_cast<TSeznamUporabnikov&>(Form);
        EXPECT_EQ(Seznam.NaslovSeznama->Caption(), "SEZNAM UPORABNIKOV");
        EXPECT_EQ(Seznam.Uporabniki->RecordCount(), 1);
        EXPECT_EQ(Seznam.LabelVerzija->Caption(), "ver.meni");
        EXPECT_FALSE(Menu.Timer1->Enabled());
        Click(*Seznam.GumbZapri);
    });
    Click(*Menu.Gumb[2]);
    EXPECT_TRUE(Menu.Timer1->Enabled());
    // Entry 9 opens the maintenance tools with the menu's header; their
    // code entry is a live input target while they are up.
    QImage Orodja;
    // The picture and the size are taken while the tools are up and checked after the click, when
    // the window itself may already be gone.
    QSize Velikost;
    AnswerModal([&Menu, &Orodja, &Velikost](ui::TForm& Form) {
        auto& Okno = dynamic_cast<TZaVzdrzevalce&>(Form);
        EXPECT_EQ(Okno.NaslovOrodij->Caption(), "ORODJA ZA VZDRŽEVALCE");
        EXPECT_EQ(Okno.LabelVerzija->Caption(), "ver.meni");
        EXPECT_EQ(Cilj(CiljGesloVzdrzevanja), Okno.VnosGeslo);
        EXPECT_FALSE(Menu.Timer1->Enabled());
        Orodja = testing::Grab(Okno, "za_vzdrzevalce");
        Velikost = Okno.size();
        Click(*Okno.GumbNE);
    });
    Click(*Menu.Gumb[7]);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    testing::ExpectNotBlank(Orodja, Velikost);

    Click(*Menu.Gumb[6]);
    for (const char* Tabela : PopravljeneTabele)
        EXPECT_NE(std::filesystem::last_write_time(Data.path() / (std::string(Tabela) + ".dat")), Prej[Tabela])
            << Tabela;
    EXPECT_EQ(Prodaja->Dokumenti, QStringList{"MP"});
    EXPECT_FALSE(Okno.Uporabniki->Active());
    // Closed and opened again by the reindexing, unlike the operators. An ASSERT, because the next
    // lines read a field that needs an open dataset.
    ASSERT_TRUE(Okno.MaticniPodatki->Active());
    ASSERT_TRUE(Okno.MaticniPodatkiFURS->Active());
    // The stored year is 2020; the open copy has the current one again.
    EXPECT_EQ(QString::fromStdString(Okno.MaticniPodatki->FieldByName("Leto")->AsString()),
              Okno.TrenutnoTekoceLeto->Text());
    // Guards the comparison above: if the current year were also 2020, it would hold even with the
    // stored year left in place.
    EXPECT_NE(Okno.TrenutnoTekoceLeto->Text(), "2020");
    EXPECT_TRUE(Menu.Timer1->Enabled());
    Menu.Close();
}

class SeznamUporabnikovTest : public NastavitveMeniTest {};

// Follows one operator from creation through editing to a refused deletion, then deletes another
// code; each step builds on the rows left by the one before.
TEST_F(SeznamUporabnikovTest, ANewOperatorIsListedAtOnceAndEditedAndDeletedByItsCode)
{
    Zacni("PremicniProstor=N", {}, "");
    auto* Seznam = ui::Create<TSeznamUporabnikov>(*Main);
    Seznam->show();
    Seznam->NapolniTabelo();
    EXPECT_EQ(Seznam->Uporabniki->RecordCount(), 0);

    AnswerModal([](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        EXPECT_EQ(Stran.KatereNastavitve->Text(), "UPORABNIK");
        EXPECT_EQ(Stran.VnosMode->Text(), "NOV");
        // The first code given in an empty table is 1.
        EXPECT_EQ(Stran.VnosSifra->Text(), "1");
        EXPECT_EQ(Stran.Zavihki->ActivePage(), Stran.ZavihekUporabnik);
        EXPECT_EQ(Stran.NaslovNastavitev->Caption(), "NASTAVITVE - Uporabnik");
        Stran.VnosImePriimek->SetText("Žiga Čuk");
        Stran.VnosDavcnaUporabnik->SetText("87654321");
        Stran.VnosGesloUporabnik->SetText("4711");
        Stran.VnosKarticaUporabnika->SetText("998877");
        Stran.VnosLahkoStorno->SetChecked(true);
        Stran.VnosAdministrator->SetChecked(true);
        Click(*Stran.GumbYES);
    });
    Click(*Seznam->GumbNov);
    // Rights left unticked are stored as False, not as null. Dostop gets "Vse" without being typed
    // in.
    EXPECT_EQ(Select("select sifrauporabnika, naziv1, davcna, geslo, kartica, lahkostorno, lahkozakljuci, "
                     "administrator, dostop from uporabniki"),
              std::vector<std::string>{"1|Žiga Čuk|87654321|4711|998877|True|False|True|Vse"});
    ASSERT_EQ(Seznam->Uporabniki->RecordCount(), 1);
    EXPECT_EQ(Seznam->Uporabniki->FieldByName("SifraUporabnika")->AsString(), "1");
    // Reads what the grid shows and not just the dataset below it, so a list that was filled but
    // not shown anew would fail.
    EXPECT_EQ(Seznam->DBAdvGrid1->DataSource()->DisplayText(1, "Naziv1"), "Žiga Čuk");

    // Edited at once: the page shows the row, and the list the new name.
    AnswerModal([](ui::TForm& Form) {
        auto& Stran = static_cast<TNastavitve&>(Form);
        EXPECT_EQ(Stran.VnosMode->Text(), "UREDI");
        EXPECT_EQ(Stran.VnosSifra->Text(), "1");
        EXPECT_EQ(Stran.VnosImePriimek->Text(), "Žiga Čuk");
        EXPECT_EQ(Stran.VnosGesloUporabnik->Text(), "4711");
        EXPECT_TRUE(Stran.VnosLahkoStorno->Checked());
        EXPECT_FALSE(Stran.VnosPorocila->Checked());
        EXPECT_TRUE(Stran.VnosAdministrator->Checked());
        testing::ExpectNotBlank(testing::Grab(Stran, "nastavitve_uporabnik"), Stran.size());
        Stran.VnosImePriimek->SetText("Žiga Čuk ml.");
        Stran.VnosPorocila->SetChecked(true);
        Click(*Stran.GumbYES);
    });
    // The double click edits the operator on the current row, here the only one.
    DoubleClick(*Seznam->DBAdvGrid1);
    EXPECT_EQ(Select("select sifrauporabnika, naziv1, porocila from uporabniki"),
              std::vector<std::string>{"1|Žiga Čuk ml.|True"});
    EXPECT_EQ(Seznam->DBAdvGrid1->DataSource()->DisplayText(1, "Naziv1"), "Žiga Čuk ml.");
    EXPECT_EQ(Seznam->Uporabniki->RecordCount(), 1);

    // A code with a document is not deleted.
    AddRows("dokumenti", {"Dokument=MP;Stevilka=1;SifraUporabnika=1"});
    QStringList Seen;
    AnswerModal([&Seen](ui::TForm& Form) {
        Seen << MeniObvestilo(Form);
        MeniOdgovori(Form, true);
    });
    // The document carries this operator's code, so a warning comes in place of the question and
    // neither the table nor the list loses the row.
    Click(*Seznam->GumbBrisi);
    EXPECT_EQ(Seen, QStringList{"OPOZORILO|Uporabnik je v uporabi na računih.|Brisanje uporabnika ni mogoče!"});
    EXPECT_EQ(Select("select count(*) from uporabniki"), std::vector<std::string>{"1"});
    EXPECT_EQ(Seznam->Uporabniki->RecordCount(), 1);

    // Two rows of one code go in one delete, after the question; "no"
    // deletes nothing.
    AddRows("uporabniki", {"Naziv1=Ana;SifraUporabnika=7", "Naziv1=Bor;SifraUporabnika=7"});
    // The two rows were added straight to the table, so the list must be filled again to know
    // them. The ASSERT makes sure that the current row is Ana's, since the deletion goes by the
    // current row's code.
    Seznam->NapolniTabelo();
    ASSERT_EQ(Seznam->Uporabniki->FieldByName("Naziv1")->AsString(), "Ana");
    // "No" has to come first: the rows must still be there for the second round, which asks the
    // same question again and then deletes both rows of code 7.
    for (bool Odgovor : {false, true}) {
        Seen.clear();
        AnswerModal([&Seen, Odgovor](ui::TForm& Form) {
            Seen << MeniObvestilo(Form);
            MeniOdgovori(Form, Odgovor);
        });
        Click(*Seznam->GumbBrisi);
        EXPECT_EQ(Seen, QStringList{"OBVESTILO|Uporabnik bo zbrisan iz seznama!|Ali nadaljujem z brisanjem?!"});
    }
    EXPECT_EQ(Select("select sifrauporabnika from uporabniki"), std::vector<std::string>{"1"});
    EXPECT_EQ(Seznam->Uporabniki->RecordCount(), 2);
    testing::ExpectNotBlank(testing::Grab(*Seznam, "seznam_uporabnikov"), Seznam->size());
    Click(*Seznam->GumbZapri);
}

}  // namespace
}  // namespace korvex::shell
