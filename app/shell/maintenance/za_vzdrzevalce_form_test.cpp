/*
 * Drives the maintenance window through real clicks on a started till, with recorders in place of
 * the sales screen and the fiscal window and a local FTP peer as the server. Modal windows are
 * answered from a queue, so each test queues its answers in the order the windows will open, then
 * clicks, and finally checks that no answer is left over. Notices are collected in Videno and grid
 * calls in Klici. The results are read back from the tables, from the program folder, and from
 * mark files that the started scripts leave behind.
 */
#include "app/shell/maintenance/za_vzdrzevalce_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_engine.h"
#include "platform/net/net_peers_testsupport.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_record.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/guard.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using testing::AnswerModal;
using testing::Click;

// The grid calls of the sales screen, recorded.
class TOrodjaProdaja : public TSalesScreen {
public:
    void NapolniPrvoVrsto(TdZentavo&) override { Klici << "NapolniPrvoVrsto"; }
    void NapolniPrviStolpec(TdZentavo&) override { Klici << "NapolniPrviStolpec"; }
    // Keeps the name of the button passed in, so a test can tell which group was chosen and not
    // only that one was.
    void IzbiraNoveVrstice(TdZentavo&, ui::TTouchButton& Gumb) override { Klici << "Izbira " + Gumb.Name(); }
    QStringList Klici;
};

// The fiscal window's library probe, recorded.
class TOrodjaDavcna : public TFiscalWindow {
public:
    // The flag is kept in the recorded text: "Knjiznica(1)" is the forced check of the installer,
    // "Knjiznica(0)" the plain one before a connection test.
    void PreveriKnjiznico(TdZentavo&, bool Force) override { Klici << (Force ? "Knjiznica(1)" : "Knjiznica(0)"); }
    QStringList Klici;
};

// Starts the till with the recorders and keeps raw pointers to them for the tests. Each test calls
// Zacni before Orodja, which needs the main window.
class ZaVzdrzevalceTest : public testing::ShellTest {
protected:
    // Rows is taken by value because it is changed here before the tables are made.
    TdZentavo& Zacni(std::vector<std::pair<std::string, std::vector<std::string>>> Rows)
    {
        // The tables carry the program's version, so the start does not
        // run the builder over them again: the window under test needs none
        // of its work.
        const std::string Verzija = VersionStamp();
        // A test may bring its own podatkimaticni rows or none. In the first case the version is
        // appended to each row as one more field, in the second a single row with only the version
        // is added.
        auto Nastavitve =
            std::find_if(Rows.begin(), Rows.end(), [](const auto& T) { return T.first == "podatkimaticni"; });
        if (Nastavitve == Rows.end())
            Rows.push_back({"podatkimaticni", {Verzija}});
        else
            for (std::string& Row : Nastavitve->second) Row += ";" + Verzija;
        MakeTables(Rows);
        TShellServices Services;
        auto P = std::make_unique<TOrodjaProdaja>();
        // The pointer is taken before the unique_ptr is moved into Services; afterwards P is
        // empty. The same holds for D below.
        Prodaja = P.get();
        Services.Prodaja = std::move(P);
        auto D = std::make_unique<TOrodjaDavcna>();
        Davcna = D.get();
        Services.Davcna = std::move(D);
        TdZentavo& Okno = Start(std::move(Services));
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // The window hidden, as the back office makes it.
    TZaVzdrzevalce& Orodja() { return *ui::Create<TZaVzdrzevalce>(*Main); }
    // Answers the next notice (yes or no to a question), keeping
    // "caption|line 1|line 2".
    void Obvestilo(bool Da = true)
    {
        // Only queues the answer; the lambda runs when the modal window opens, so this must be
        // called before the click. Successive calls answer successive windows.
        AnswerModal([this, Da](ui::TForm& Form) {
            auto& N = dynamic_cast<TObvestilo&>(Form);
            Videno << N.NaslovSporocila->Caption() + "|" + N.PrvaVrstica->Caption() + "|" +
                          N.DrugaVrstica->Caption();
            // A plain notice shows GumbNadaljuj and ignores Da; a question is answered with
            // GumbYES or GumbNO.
            if (N.GumbNadaljuj->Visible())
                Click(*N.GumbNadaljuj);
            else
                Click(Da ? *N.GumbYES : *N.GumbNO);
        });
    }
    TOrodjaProdaja* Prodaja = nullptr;
    TOrodjaDavcna* Davcna = nullptr;
    QStringList Videno;
};

// ---- The reset of the article buttons ----

// Groups whose order by mesto is not their order of insertion; subgroup
// P23 has no articles; each filled subgroup has 40 articles inserted in
// reverse order of kratko, one with status "M" and one off the till.
std::vector<std::pair<std::string, std::vector<std::string>>> GumbiTabele()
{
    // G2 has mesto 1 and G1 mesto 2, so G2 must become group 1 although it is inserted second. In
    // the same way P22 comes before P21 inside G2.
    std::vector<std::string> Skupine{
        "Sifra=G1;Tip=Glavna;Mesto=2;Barva=$00000001",
        "Sifra=G2;Tip=Glavna;Mesto=1;Barva=$00000002",
        "Sifra=P11;Tip=Podskupina;Nadrejena=G1;Mesto=1;Barva=$00001100",
        "Sifra=P12;Tip=Podskupina;Nadrejena=G1;Mesto=2;Barva=$00001200",
        "Sifra=P21;Tip=Podskupina;Nadrejena=G2;Mesto=2;Barva=$00002100",
        "Sifra=P22;Tip=Podskupina;Nadrejena=G2;Mesto=1;Barva=$00002200",
        "Sifra=P23;Tip=Podskupina;Nadrejena=G2;Mesto=3;Barva=$00002300",
    };
    std::vector<std::string> Artikli;
    for (const char* Skupina : {"G1", "G2"})
        for (const char* Podskupina : {"1", "2"}) {
            // Skupina[1] is the digit of the group, so "G1" with "2" gives "P12".
            const std::string Pod = std::string("P") + Skupina[1] + Podskupina;
            // Counting down makes the insertion order the reverse of the expected one, so a reset
            // that ignored the order by kratko would fail. The leading zero keeps text order equal
            // to number order: "09" sorts before "10".
            for (int N = 40; N >= 1; --N) {
                const std::string Stevilka = (N < 10 ? "0" : "") + std::to_string(N);
                Artikli.push_back("Sifra=" + Pod + "-" + Stevilka + ";Kratko=" + Pod + " art " + Stevilka +
                                  ";Slika=s" + Stevilka + ".png;Barva=$00FFFFFF;Skupina=" + Skupina +
                                  ";PodSkupina=" + Pod + ";Status=A;GumbBlagajne=1");
            }
            // "art 00" and "art 000" sort before "art 01". If either article slipped through the
            // filter it would take position 11 and shift all the keys after it, so the mistake
            // could not go unnoticed.
            Artikli.push_back("Sifra=" + Pod + "-M;Kratko=" + Pod + " art 00;Skupina=" + Skupina + ";PodSkupina=" +
                              Pod + ";Status=M;GumbBlagajne=1");
            Artikli.push_back("Sifra=" + Pod + "-X;Kratko=" + Pod + " art 000;Skupina=" + Skupina + ";PodSkupina=" +
                              Pod + ";Status=A;GumbBlagajne=0");
        }
    // A group's article without a subgroup gets no button.
    Artikli.push_back("Sifra=G1-0;Kratko=G1 brez;Skupina=G1;Status=A;GumbBlagajne=1");
    // The first three keys are short and must survive. The six-character one must go: its key is
    // also the one the first article of group 1 receives.
    return {{"blagovneskupine", Skupine},
            {"artikli", Artikli},
            {"tipkovnicaartiklov", {"Tipka=12;Sifra=K12", "Tipka=1A;Sifra=K1A", "Tipka=999;Sifra=K999",
                                    "Tipka=101111;Sifra=STARA"}}};
}

// Page and position of the 40 articles of a subgroup, in kratko order.
const QStringList kStrani9x4 = QString("111 112 113 114 115 116 117 118 119 121 122 123 124 125 126 127 128 129 "
                                       "131 132 133 134 135 136 137 138 139 141 142 143 144 145 146 147 148 "
                                       "212 213 214 215 216")
                                   .split(' ');
// The first digit is the page and the other two the position. Eight rows give 8 + 8 + 8 + 7 = 31
// places on page 1, so article 32 opens page 2 at 212 and the last two land on 221 and 222.
const QStringList kStrani8x4 = QString("111 112 113 114 115 116 117 118 121 122 123 124 125 126 127 128 "
                                       "131 132 133 134 135 136 137 138 141 142 143 144 145 146 147 "
                                       "212 213 214 215 216 217 218 221 222")
                                   .split(' ');
// Three columns leave out the thirties: 9 + 9 + 8 = 26 places on page 1, then 14 articles on page
// 2 from 212 to 226.
const QStringList kStrani9x3 = QString("111 112 113 114 115 116 117 118 119 121 122 123 124 125 126 127 128 129 "
                                       "141 142 143 144 145 146 147 148 "
                                       "212 213 214 215 216 217 218 219 221 222 223 224 225 226")
                                   .split(' ');

// The key rows the reset must leave: the three-character keys, then each
// subgroup's articles on Strani ("tipka|sifra|kolicina|opis1|slika|barva").
std::vector<std::string> PricakovaneTipke(const QStringList& Strani)
{
    // The short keys show quantity 0 and a colour although GumbiTabele sets neither; they must
    // come through the reset with these values unchanged.
    std::vector<std::string> Rows{"12|K12|0|||$00FFAE1F", "1A|K1A|0|||$00FFAE1F", "999|K999|0|||$00FFAE1F"};
    // G2 is group 1 (mesto 1) with P22 and P21; G1 is group 2.
    for (auto [Predpona, Pod] : {std::pair{"101", "P22"}, std::pair{"102", "P21"}, std::pair{"201", "P11"},
                                 std::pair{"202", "P12"}}) {
        // Pod + 1 steps over the "P", so "P22" gives "$00002200", the colour of the subgroup. The
        // articles carry $00FFFFFF, which would show up here if their own colour were used.
        const std::string Barva = std::string("$0000") + (Pod + 1) + "00";
        for (int N = 1; N <= 40; ++N) {
            const std::string Stevilka = (N < 10 ? "0" : "") + std::to_string(N);
            // Strani counts from 0 and the articles from 1. For P22 the first row is "101" +
            // "111", key 101111 with article P22-01.
            Rows.push_back(Predpona + Strani[N - 1].toStdString() + "|" + Pod + "-" + Stevilka + "|1|" + Pod +
                           " art " + Stevilka + "|s" + Stevilka + ".png|" + Barva);
        }
    }
    return Rows;
}

// Runs the reset for three grid sizes and then refuses it once.
TEST_F(ZaVzdrzevalceTest, TheButtonResetNumbersGroupsSubgroupsPagesAndPositions)
{
    TdZentavo& Okno = Zacni(GumbiTabele());
    TZaVzdrzevalce& O = Orodja();
    O.show();
    const std::string Tipke = "select tipka, sifra, kolicina, opis1, slika, barva from tipkovnicaartiklov order by tipka";
    struct TPrimer {
        int Vrstice, Stolpci;
        const QStringList* Strani;
    };
    // The sizes run over the same tables, so each round after the first must also remove the keys
    // of the round before it; a leftover would make the selected rows differ.
    for (const TPrimer& Primer : {TPrimer{9, 4, &kStrani9x4}, TPrimer{8, 4, &kStrani8x4}, TPrimer{9, 3, &kStrani9x3}}) {
        SCOPED_TRACE(std::to_string(Primer.Vrstice) + "x" + std::to_string(Primer.Stolpci));
        // Set on the main window before the click, because the reset reads the grid size from
        // there.
        Okno.StVrsticGumbov = Primer.Vrstice;
        Okno.StStolpcevGumbov = Primer.Stolpci;
        Videno.clear();
        Prodaja->Klici.clear();
        // The first answer is for the question, the second for the closing notice.
        Obvestilo(true);
        Obvestilo();
        Click(*O.Gumb1);
        EXPECT_EQ(Videno, (QStringList{"VPRAŠANJE|Vsi gumbi blagajne bodo resetirani na privzeto.|Ali ste v to "
                                       "prepričani?",
                                       "OBVESTILO|Gumbi blagajne artiklov so resetirani!|"}));
        auto Pricakovano = PricakovaneTipke(*Primer.Strani);
        // The expected rows are built group by group, while the select orders by key as text:
        // "101111" comes before "12", and "12" before "1A".
        std::sort(Pricakovano.begin(), Pricakovano.end());
        EXPECT_EQ(Select(Tipke), Pricakovano);
        // The refill of the grid ends with the choice of the first group's button, in this order.
        EXPECT_EQ(Prodaja->Klici,
                  (QStringList{"NapolniPrvoVrsto", "NapolniPrviStolpec", "Izbira GumbSkupine1"}));
    }

    // Refused: nothing changes, nothing more is shown, and the caller's
    // handler ends with the silent abort.
    const auto Prej = Select(Tipke);
    Videno.clear();
    Prodaja->Klici.clear();
    Obvestilo(false);
    bool Naprej = false;
    // ResetirajGumbe is called directly, so that a line after it can show whether the caller goes
    // on. Guarded takes up the abort as it would be at the edge of a handler.
    ui::Guarded([&O, &Naprej] {
        O.ResetirajGumbe();
        Naprej = true;
    });
    EXPECT_FALSE(Naprej);
    // Only the question was shown, and its one answer was used up.
    EXPECT_EQ(Videno.size(), 1);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(Select(Tipke), Prej);
    EXPECT_TRUE(Prodaja->Klici.isEmpty());
}

// ---- The reset of all traffic data ----

const char* const kOstaleTabele[] = {"artikli",     "blagovneskupine", "stranke", "prijave",          "dokumentikopije",
                                     "nacinplacila", "kuponi",          "mizenazivi", "tipkovnicaartiklov", "podatkimaticni",
                                     "podatkimaticnifurs"};

// Fills seven of the nine traffic tables and ten of the tables that must stay; mizenazivi gets no
// row here. The two VAT tables are filled by the test itself.
std::vector<std::pair<std::string, std::vector<std::string>>> PrometTabele()
{
    return {{"dokumenti", {"Dokument=MP;Stevilka=1", "Dokument=MP;Stevilka=2"}},
            {"pozicije", {"Dokument=MP;Stevilka=1;Sifra=A1;Kolicina=2"}},
            {"furs", {"Kljuc=K1"}},
            {"mize", {"Stevilka=1;Sifra=A1;Kolicina=2"}},
            {"sestavnice", {"Sifra=A1;SifraMateriala=M1;Kolicina=1"}},
            {"zakljuckiblagajne", {"Datum=2026-12-13;Stevilka=1;Leto=2026"}},
            {"uporabniki",
             {"Naziv1=Ana Novak;Geslo=4711;SifraUporabnika=1;Davcna=12345678;Administrator=1",
              "Naziv1=Marko;Geslo=555;SifraUporabnika=2;Administrator=0"}},
            {"artikli", {"Sifra=A1;Opis1=Kava"}},
            {"blagovneskupine", {"Sifra=G1;Opis1=Pijace"}},
            {"stranke", {"Stranka=S1;Naziv1=Novak"}},
            {"prijave", {"Zaposleni=Z1;VrstaUre=200;Datum=2026-12-14;Prihod=08:00"}},
            {"dokumentikopije", {"Kopija=1;Dokument=MP;Stevilka=1"}},
            {"nacinplacila", {"VrstaPlacila=VISA"}},
            {"kuponi", {"SifraKupona=KUP1"}},
            {"tipkovnicaartiklov", {"Tipka=101111;Sifra=A1"}},
            {"podatkimaticni", {"Leto=2026;Naziv1=Lipa"}},
            {"podatkimaticnifurs", {"Davcna=12345678"}}};
}

// Goes through a wrong code, a closed dialog, a failing delete and at last a full reset, on the
// same data. The first three must change nothing, which lets all the steps share one snapshot in
// Prej.
TEST_F(ZaVzdrzevalceTest, TheTrafficResetAsksForTheCodeAndEmptiesTheNineTablesInOneTransaction)
{
    Zacni(PrometTabele());
    // The fixture's row writer knows no VAT tables: their rows go in here.
    for (const char* Vrstica : {"insert into ddvdokumenti (stevilka, leto) values ('1', '2026')",
                                "insert into ddvpozicije (stevilka, kljuc) values ('1', 'K1')"}) {
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add(Vrstica);
        Main->Ukaz->ExecSQL();
    }
    auto Vsebina = [this](const char* Tabela) { return Select(std::string("select * from ") + Tabela); };
    std::map<std::string, std::vector<std::string>> Prej;
    for (const char* Tabela : TabelePrometa) Prej[Tabela] = Vsebina(Tabela);
    for (const char* Tabela : kOstaleTabele) Prej[Tabela] = Vsebina(Tabela);
    // Each traffic table must start with rows, or finding it empty at the end would prove nothing.
    for (const char* Tabela : TabelePrometa) ASSERT_FALSE(Prej[Tabela].empty()) << Tabela;
    TZaVzdrzevalce& O = Orodja();
    O.show();
    // Queues one answer to the code dialog: checks that it opened on the code page with the right
    // texts and focus, then types Besedilo and confirms. It must be called before each click on
    // Gumb5.
    auto Sifra = [&O](const QString& Besedilo) {
        AnswerModal([&O, Besedilo](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TNastavitve&>(Form);
            EXPECT_EQ(Okno.Zavihki->ActivePage(), Okno.ZavihekGeslo);
            EXPECT_EQ(Okno.KatereNastavitve->Text(), "GESLO");
            EXPECT_EQ(Okno.VnosMode->Text(), "RESETZENTAVO");
            EXPECT_EQ(Okno.NaslovNastavitev->Caption(), "GESLO RESETIRANJA KORVEX");
            EXPECT_TRUE(Okno.VnosGeslo->Focused());
            // The maintenance window's own timer must be off while the dialog is open over it.
            EXPECT_FALSE(O.Timer1->Enabled());
            Okno.VnosGeslo->SetText(Besedilo);
            Click(*Okno.GumbYES);
        });
    };

    // A wrong code, and the dialog closed without one: nothing changes and
    // nothing is said.
    for (const char* Napacna : {"klimtornav", "KLIMTORNAVE "}) {
        Sifra(Napacna);
        Click(*O.Gumb5);
    }
    AnswerModal([](ui::TForm& Form) { Click(*dynamic_cast<TNastavitve&>(Form).GumbNO); });
    Click(*O.Gumb5);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_TRUE(Videno.isEmpty());
    for (const char* Tabela : TabelePrometa) EXPECT_EQ(Vsebina(Tabela), Prej[Tabela]) << Tabela;

    // A delete that fails part way leaves all nine tables as they were, and
    // the error is shown.
    QString Napaka;
    // The trigger lets the deletes run until mize, the sixth table in TabelePrometa. Five tables
    // have been emptied in the transaction by then, so the comparison below fails unless they are
    // rolled back.
    rezezo::dataset::GlobalEngine().BeforeDeleteTrigger =
        [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&, rezezo::dataset::TREZEZODatabase&,
           const std::string& Tabela, rezezo::dataset::TREZEZORecord&) {
            if (QString::fromStdString(Tabela).compare("mize", Qt::CaseInsensitive) == 0)
                throw std::runtime_error("mize so zaklenjene");
        };
    // The code comes first and the error window second, so the answers are queued in that order.
    Sifra("klimtornave");
    AnswerModal([&Napaka](ui::TForm& Form) {
        Napaka = Form.findChild<QLabel*>() != nullptr ? Form.findChild<QLabel*>()->text() : QString();
        Form.SetModalResult(ui::mrOk);
    });
    Click(*O.Gumb5);
    // The engine is global, so the trigger has to go before the next reset, which would otherwise
    // fail in the same place.
    rezezo::dataset::GlobalEngine().BeforeDeleteTrigger = nullptr;
    EXPECT_TRUE(Napaka.contains("mize")) << Napaka.toStdString();
    // The error must end the handler before its notice of success.
    EXPECT_TRUE(Videno.isEmpty());
    EXPECT_FALSE(Main->REZEZODatabase1->InTransaction());
    for (const char* Tabela : TabelePrometa) EXPECT_EQ(Vsebina(Tabela), Prej[Tabela]) << Tabela;

    // The code in lower case: the nine tables are empty but for the default
    // operator, and everything else is as it was.
    Sifra("klimtornave");
    Obvestilo();
    Click(*O.Gumb5);
    EXPECT_EQ(Videno, QStringList{"OBVESTILO|Vsi podatki prometa so bili zbrisani.|KORVEX je resetiran oz.prazen!"});
    for (const char* Tabela : TabelePrometa) {
        // uporabniki is left out here because it holds the new operator; its content is checked on
        // its own below.
        if (std::string(Tabela) != "uporabniki") {
            EXPECT_TRUE(Vsebina(Tabela).empty()) << Tabela;
        }
    }
    // Exactly one row is expected: both users from PrometTabele are gone and only the default
    // operator remains, as an administrator.
    EXPECT_EQ(Select("select naziv1, geslo, sifrauporabnika, davcna, administrator from uporabniki"),
              std::vector<std::string>{DefaultOperatorName + "|" + DefaultOperatorPassword + "|" +
                                       DefaultOperatorCode + "|" + DefaultOperatorTaxNumber + "|True"});
    for (const char* Tabela : kOstaleTabele) EXPECT_EQ(Vsebina(Tabela), Prej[Tabela]) << Tabela;

    // The default operator logs in with its password.
    AnswerModal([](ui::TForm& Form) {
        auto& Dialog = dynamic_cast<TPrijava&>(Form);
        // Each character of the password picks a key of the dialog by its digit value, '7' giving
        // index 7, so this works only for a password made of digits.
        for (const char Cifra : DefaultOperatorPassword) Click(*Dialog.Tipka[std::size_t(Cifra - '0')]);
        Click(*Dialog.TipkaVpis);
    });
    AnswerModal([](ui::TForm& Form) { Form.SetModalResult(ui::mrOk); });
    // Both answers above are queued before the main window is shown, since the modal windows open
    // during these calls.
    Main->Show();
    Click(*Main->GumbPrazen);
    EXPECT_EQ(Main->LabelUporabnik->Caption(), QString::fromStdString(DefaultOperatorName));
}

// ---- The installers and the upgrade ----

std::string VsebinaDatoteke(const fs::path& Path)
{
    // Read as binary so that nothing is converted. A file that cannot be opened gives an empty
    // string, so a missing file fails the comparison instead of throwing.
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A stand-in installer: a script that leaves Mark when it runs.
std::string Namestitev(const fs::path& Mark)
{
    // The mark is written under a .tmp name and then renamed, so a test waiting for Mark does not
    // see a file that is still being written.
    return "#!/bin/sh\necho \"$0\" > " + Mark.string() + ".tmp\nmv " + Mark.string() + ".tmp " + Mark.string() + "\n";
}

// Covers an installer that is fetched, two that are missing everywhere, and one that is already in
// the program folder.
TEST_F(ZaVzdrzevalceTest, InstallersFetchFromTheMaintenanceFolderAndStartOrSayWhatIsMissing)
{
    Zacni({});
    net::testing::TFtpPeer Peer;
    const fs::path Oznaka = Data.path() / "capicom.mark";
    // Only these two files are put on the server; the files wanted by the other installers are
    // absent on purpose.
    testing::WriteFileIn(Peer.Root() / "Halmira/Tamberic/tqCapicomXP.exe", Namestitev(Oznaka));
    testing::WriteFileIn(Peer.Root() / "Halmira/Tamberic/tqPOSReady.txt", "pripravljeno");
    testing::PointMakerAccountsAt(Peer.Port());
    TZaVzdrzevalce& O = Orodja();
    O.show();

    // Two answers for the two notices of Gumb6Click. Had an installer been missing, its notice
    // would take the first answer and the texts below would differ.
    Obvestilo();
    Obvestilo();
    // Index 4 is the entry of Gumb6. The click goes to the label, which must start the action just
    // as the button does.
    Click(*O.Napisi[4]);
    EXPECT_EQ(Videno, (QStringList{"OBVESTILO|Instalacija CapicomXP.dll narejena!|Nadaljuj z instalacijo tqFURS in "
                                   "tqPOSReady.",
                                   "OBVESTILO|Instalacija tqFURS  nadgrajena!|Preizkusi \"TEST POVEZAVE FURS\"!"}));
    EXPECT_EQ(Davcna->Klici, QStringList{"Knjiznica(1)"});
    // The installer runs as a process of its own, so its mark may appear after the click has
    // returned.
    EXPECT_TRUE(testing::WaitUntil([&Oznaka] { return fs::exists(Oznaka); }));
    EXPECT_EQ(VsebinaDatoteke(Program.path() / "tqPOSReady.txt"), "pripravljeno");

    // Missing on the server and here: the notice, and nothing started.
    struct TPrimer {
        std::function<void()> Klik;
        QString Obvestilo;
    };
    Videno.clear();
    // One case is clicked on its panel. InstalirajCapicom is called directly, as no entry of the
    // window leads to it.
    const TPrimer Primeri[] = {
        {[&O] { Click(*O.AdvPanel13); },
         "OBVESTILO|Instalacija Net 4.0 ni mogoča!|Manjka dotNetFx40_Full_setup.exe"},
        {[&O] { O.InstalirajCapicom(); }, "OBVESTILO|Instalacija Capicom ni mogoča!|Manjka tqCapicom.exe!"},
    };
    for (const TPrimer& Primer : Primeri) {
        Obvestilo();
        Primer.Klik();
    }
    EXPECT_EQ(Videno, (QStringList{Primeri[0].Obvestilo, Primeri[1].Obvestilo}));

    // tqCapicom.exe already here is started without asking the server.
    const fs::path Druga = Data.path() / "capicom2.mark";
    testing::WriteFileIn(Program.path() / "tqCapicom.exe", Namestitev(Druga));
    // With the port closed nothing could be fetched, so the script that leaves the mark is the
    // local copy.
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    O.InstalirajCapicom();
    EXPECT_TRUE(testing::WaitUntil([&Druga] { return fs::exists(Druga); }));
    // No notice was queued for this call, and none of the earlier answers may be left.
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

// First tries the upgrade with an empty server, then with the program on it.
TEST_F(ZaVzdrzevalceTest, TheUpgradeIsFetchedFromTheProductAccountStartedAndTheProgramEnds)
{
    Zacni({});
    TZaVzdrzevalce& O = Orodja();
    O.show();
    // Nothing anywhere: nothing happens.
    net::testing::TFtpPeer Peer;
    testing::PointMakerAccountsAt(Peer.Port());
    // The file is neither here nor on the server, so the handler returns without a notice and
    // without ending the application.
    Click(*O.Gumb2);
    EXPECT_FALSE(ui::Application.Terminated());
    EXPECT_FALSE(fs::exists(Program.path() / "Verzija.exe"));

    const fs::path Oznaka = Data.path() / "verzija.mark";
    // Placed in the root of the server, not in the folder the installers are fetched from.
    testing::WriteFileIn(Peer.Root() / "Verzija.exe", Namestitev(Oznaka));
    Click(*O.AdvPanel4);
    EXPECT_TRUE(fs::exists(Program.path() / "Verzija.exe"));
    EXPECT_TRUE(testing::WaitUntil([&Oznaka] { return fs::exists(Oznaka); }));
    // The application may end only after the upgrade has been started, so both the mark and the
    // ended state are checked.
    EXPECT_TRUE(ui::Application.Terminated());
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

}  // namespace
}  // namespace korvex::shell
