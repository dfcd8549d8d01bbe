/*
 * Tests the settings window by driving its widgets with clicks, typed keys and queued modal
 * answers, over a main window with known header captions. Windows come from PripraviNastavitve, or
 * from PokaziNastavitve where the modal protocol itself is under test. For typing, the window is
 * shown without being modal and a field is entered first, because the on-screen keys write to the
 * field whose key stands in VnosFokus. Saving is checked by its effect on other controls, namely
 * registered target edits or the main window's memos. A closed window frees itself a little later,
 * so a QPointer tells when it is gone.
 */
#include "app/shell/settings/nastavitve_form.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <map>
#include <set>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/calendar.h"
#include "engine/core/values/date_time.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

using testing::AnswerModal;
using testing::Click;

// The settings window over a main window that is built but not started:
// the dialog needs the main window's memos, labels and help, not its day.
class NastavitveTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        TShellServices Services;
        // Counts requests for remote help instead of opening it; the double click on the logo in
        // the last test raises the count to 1. The services are moved into the main window on the
        // next line, so a seam has to be set before that.
        Services.Seams.OdpriPomocNaDaljavo = [this](TdZentavo&) { ++Help; };
        Main = std::make_unique<TdZentavo>(Folders(), std::move(Services));
        // Known texts for the header, which PripraviNastavitve copies from the opener's labels;
        // the page test expects "ver.17.02.10" back.
        Main->LabelVerzija->SetCaption("ver.17.02.10");
        Main->LabelUporabnik->SetCaption("Ana Novak");
        Main->LabelUra->SetCaption("9:41");
    }

    // Shown without being modal, its window active, so that clicks move
    // the focus as a person's would.
    TNastavitve& Shown(const QString& Kljuc = "MATICNI")
    {
        // The empty mode leaves the window's own default, "UREDI", in place.
        Okno = PripraviNastavitve(*Main, Main.get(), {Kljuc, "", "NASLOV"});
        Okno->Show();
        // A timeout is recorded but does not stop the test: the ASSERT macros return without a
        // value, which a function returning a reference cannot do.
        EXPECT_TRUE(testing::WaitUntil([this] { return Okno->isActiveWindow(); }));
        return *Okno;
    }

    // Presses keys by real clicks: "CAPS", "DEL", or a key's character.
    static void Press(TNastavitve& Window, std::initializer_list<const char*> Keys)
    {
        for (const char* Name : Keys) {
            const QString Key = QString::fromUtf8(Name);
            ui::TTouchButton* Button = nullptr;
            // CAPS is taken by its pointer, and the search below passes over it, because its hint
            // is the current mode, "A" or "a". In small letters a search for "a" could otherwise
            // find CAPS instead of the letter key.
            if (Key == "CAPS") Button = Window.Tipkovnica->TipkaCAPS;
            // The other keys are found by their hint, which does not change with the mode: "š"
            // finds the same key in capitals, where it types "Š". Once Button is set, the
            // condition keeps the first match.
            for (ui::TTouchButton* Candidate : Window.Tipkovnica->Keys())
                if (Button == nullptr && Candidate != Window.Tipkovnica->TipkaCAPS && Candidate->Hint() == Key)
                    Button = Candidate;
            // Leaves only Press when the key is missing; the calling test goes on with its next
            // line.
            ASSERT_NE(Button, nullptr) << Name;
            Click(*Button);
        }
    }

    // Makes the field's page active and clicks into the field.
    static void Enter(TNastavitve& Window, ui::TControl& Field)
    {
        // The opener hides the tabs, so a page cannot be reached by clicking its tab. The climb
        // from the field to its tab sheet finds the page and activates it directly; without that,
        // the field would be on a hidden page when the click comes.
        for (QWidget* Parent = Field.Widget()->parentWidget(); Parent != nullptr; Parent = Parent->parentWidget())
            if (auto* Page = dynamic_cast<ui::TTabSheet*>(Parent)) Window.Zavihki->SetActivePage(Page);
        Click(Field);
    }

    int Help = 0;
    // Becomes null when the window deletes itself, which is how a test sees that closing also
    // freed it.
    QPointer<TNastavitve> Okno;
};

// Collects the captions of the letter keys. The single-letter hint leaves out digits, signs and
// DEL; CAPS has to be excluded by pointer, since its own hint is a letter too.
QStringList NastavitveCaptions(const TTouchKeyboard& Keyboard)
{
    QStringList Captions;
    for (ui::TTouchButton* Key : Keyboard.Keys())
        if (Key != Keyboard.TipkaCAPS && Key->Hint().size() == 1 && Key->Hint().at(0).isLetter())
            Captions << Key->Caption();
    return Captions;
}

// The steps share one window and depend on their order, above all through the CAPS mode: it starts
// in capitals, and each press of CAPS holds until the next one.
TEST_F(NastavitveTest, TheKeyboardTypesIntoTheLastTextFieldEntered)
{
    TNastavitve& Window = Shown();
    // No field entered yet: the keys change nothing.
    Press(Window, {"a", "1", "DEL"});
    EXPECT_EQ(Window.VnosFokus->Text(), "");
    // Looks at the text fields that have a focus key, so a key press that landed in the wrong one
    // would show. Entries that are not a TEdit fail the cast and are passed over.
    for (const auto& Entry : Window.FokusnaPolja())
        if (auto* Edit = dynamic_cast<ui::TEdit*>(Entry.second)) {
            EXPECT_EQ(Edit->Text(), "") << Entry.first.toStdString();
        }

    Enter(Window, *Window.VnosNaziv1);
    // In capitals "š" and "a" give "ŠA"; CAPS then switches to small letters, so "č" stays small
    // and the hint becomes "a".
    Press(Window, {"š", "a", "CAPS", "č"});
    EXPECT_EQ(Window.VnosNaziv1->Text(), "ŠAč");
    EXPECT_EQ(Window.Tipkovnica->TipkaCAPS->Hint(), "a");
    const QStringList Small = NastavitveCaptions(*Window.Tipkovnica);
    EXPECT_EQ(Small.size(), 31);
    for (const QString& Caption : Small) EXPECT_EQ(Caption, Caption.toLower());
    EXPECT_TRUE(Small.contains("đ") && Small.contains("ž"));
    Press(Window, {"CAPS"});
    EXPECT_EQ(Window.Tipkovnica->TipkaCAPS->Hint(), "A");
    for (const QString& Caption : NastavitveCaptions(*Window.Tipkovnica)) EXPECT_EQ(Caption, Caption.toUpper());

    // Digits and signs type as they are in both modes.
    Window.VnosNaziv1->SetText("");
    // The CAPS in the middle leaves the keyboard in small letters, which the later "x" and the
    // first CAPS of the note step rely on.
    Press(Window, {"1", "\"", "+", "<", ",", ".", "-", "€", " ", "CAPS", "0", "€", "-"});
    EXPECT_EQ(Window.VnosNaziv1->Text(), "1\"+<,.-€ 0€-");

    // The key stays while the focus moves to a check box on another page.
    Enter(Window, *Window.VnosLahkoStorno);
    EXPECT_TRUE(Window.VnosLahkoStorno->Focused());
    EXPECT_EQ(Window.VnosFokus->Text(), "NAZIV1");
    Window.VnosNaziv1->SetText("");
    // The page of VnosNaziv1 is no longer the active one and a check box has the focus, so the "x"
    // can arrive only through the key kept in VnosFokus.
    Press(Window, {"x"});
    EXPECT_EQ(Window.VnosNaziv1->Text(), "x");

    // DEL keeps one character fewer than the trimmed text has.
    struct TDelCase {
        const char* Before;
        const char* After;
    };
    // "ab " trims to "ab", two characters, and loses one more to give "a", where a plain backspace
    // would leave "ab". Blank or empty text has nothing left after trimming and must end as empty.
    // "Čaj" shows that a whole character goes, not one byte of it.
    for (const TDelCase& Case : {TDelCase{"ab ", "a"}, TDelCase{"", ""}, TDelCase{"Čaj", "Ča"}, TDelCase{"   ", ""}}) {
        Window.VnosNaziv1->SetText(QString::fromUtf8(Case.Before));
        Press(Window, {"DEL"});
        EXPECT_EQ(Window.VnosNaziv1->Text(), QString::fromUtf8(Case.After)) << Case.Before;
    }

    // The note field, the password's digits and the card's own field.
    Enter(Window, *Window.VnosOpombe);
    EXPECT_EQ(Window.VnosFokus->Text(), "VNOSOPOMBE");
    // A line ended by Enter on a physical keyboard: the keys begin the next.
    Window.VnosOpombe->Lines().Assign({"prva", ""});
    // The keyboard is in small letters here, so the first CAPS makes "B" and the second brings
    // back small letters for "r". DEL takes the "r" away and "e" makes "Be". The line break before
    // them has to survive the DEL.
    Press(Window, {"CAPS", "b", "CAPS", "r", "DEL", "e"});
    EXPECT_EQ(Window.VnosOpombe->Text(), "prva\r\nBe");
    Enter(Window, *Window.VnosGesloUporabnik);
    Press(Window, {"1", "a", "2"});
    // The "a" is dropped because this field accepts digits only, from the on-screen keys as well
    // as from typing.
    EXPECT_EQ(Window.VnosGesloUporabnik->Text(), "12");
    Enter(Window, *Window.VnosKarticaUporabnika);
    Press(Window, {"k", "9"});
    EXPECT_EQ(Window.VnosKarticaUporabnika->Text(), "k9");
    // The tax number field on the same page must stay empty: the card field has a focus key of its
    // own.
    EXPECT_EQ(Window.VnosDavcnaUporabnik->Text(), "");

    // A field made read-only takes no keys.
    Window.VnosID->SetText("SI1");
    Window.VnosID->SetReadOnly(true);
    Enter(Window, *Window.VnosID);
    Press(Window, {"2", "DEL"});
    EXPECT_EQ(Window.VnosID->Text(), "SI1");

    // The keys stop at the field's limit, as typing does.
    Enter(Window, *Window.VnosMestaArhiva);
    Press(Window, {"d", "e", "f"});
    // The keys send small letters, the field itself turns them into capitals, and its limit of two
    // characters refuses the "f".
    EXPECT_EQ(Window.VnosMestaArhiva->Text(), "DE");

    // Closing does not delete the window at once, so the test waits for the pointer to clear. The
    // reference Window must not be used after this.
    Window.Close();
    EXPECT_TRUE(testing::WaitUntil([this] { return Okno.isNull(); }));
}

TEST_F(NastavitveTest, EnteringATextFieldStoresItsFocusKey)
{
    TNastavitve& Window = Shown();
    struct TFocusCase {
        ui::TControl* Field;
        const char* Key;
    };
    // The keys are spelled out because they do not follow from the field names: VnosKontakt stores
    // "OSEBA" and VnosHisnaStevilka "HS". VnosMapeArhiva has to stay the last row, since the check
    // after the loop expects its key to be the one left behind.
    const std::vector<TFocusCase> Cases = {
        {Window.VnosNaziv1, "NAZIV1"},
        {Window.VnosNaziv2, "NAZIV2"},
        {Window.VnosNaslov1, "NASLOV1"},
        {Window.VnosNaslov2, "NASLOV2"},
        {Window.VnosPosta, "POSTA"},
        {Window.VnosKraj, "KRAJ"},
        {Window.VnosEmail, "EMAIL"},
        {Window.VnosTelefon, "TELEFON"},
        {Window.VnosID, "ID"},
        {Window.VnosKontakt, "OSEBA"},
        {Window.VnosPOSTekst[0], "POSTEKST1"},
        {Window.VnosPOSTekst[1], "POSTEKST2"},
        {Window.VnosPOSTekst[2], "POSTEKST3"},
        {Window.VnosPOSTekst[3], "POSTEKST4"},
        {Window.VnosPOSTekst[4], "POSTEKST5"},
        {Window.VnosPOSTekst[5], "POSTEKST6"},
        {Window.VnosProstor, "PROSTOR"},
        {Window.VnosNaprava, "NAPRAVA"},
        {Window.VnosDavcna, "DAVCNA"},
        {Window.VnosCertifikat, "CERTIFIKAT"},
        {Window.VnosGesloCert, "GESLO"},
        {Window.VnosOpomba, "OPOMBA"},
        {Window.VnosUlica, "ULICA"},
        {Window.VnosHisnaStevilka, "HS"},
        {Window.VnosDodatekStevilki, "DHS"},
        {Window.VnosNaselje, "NASELJE"},
        {Window.VnosPostaProstora, "POSTAPROSTOR"},
        {Window.VnosKrajProstora, "KRAJPROSTOR"},
        {Window.VnosObcina, "OBCINA"},
        {Window.VnosStavba, "STAVBA"},
        {Window.VnosDelStavbe, "DELSTAVBE"},
        {Window.VnosImePriimek, "IMEPRIIMEK"},
        {Window.VnosDavcnaUporabnik, "DAVCNAUPORABNIKA"},
        {Window.VnosGesloUporabnik, "GESLOUPORABNIKA"},
        {Window.VnosKarticaUporabnika, "KARTICAUPORABNIKA"},
        {Window.VnosIskanje, "ISKALNIK"},
        {Window.VnosGeslo, "VNOSGESLA"},
        {Window.VnosOpombe, "VNOSOPOMBE"},
        {Window.VnosNazivWebStranka, "VNOSNAZIVWEBSTRANKA"},
        {Window.VnosNaslovWebStranka, "VNOSNASLOVWEBSTRANKA"},
        {Window.VnosDavcnaWebStranka, "VNOSDAVCNAWEBSTRANKA"},
        {Window.VnosKodaEnote, "KODAENOTE"},
        {Window.VnosMapaOffline, "VNOSMAPAOFFLINE"},
        {Window.VnosFTPMapa, "VNOSMAPAFTP"},
        {Window.VnosMestaArhiva, "VNOSMESTOARHIVA"},
        {Window.VnosMapeArhiva, "VNOSMAPAARHIVA"},
    };
    for (const TFocusCase& Case : Cases) {
        Enter(Window, *Case.Field);
        EXPECT_TRUE(Case.Field->Focused()) << Case.Key;
        EXPECT_EQ(Window.VnosFokus->Text(), Case.Key);
    }
    // Lists and choices keep the key of the last text field.
    for (ui::TControl* Choice : std::initializer_list<ui::TControl*>{Window.VnosTiskalnik, Window.VnosTipProstora,
                                                                     Window.VnosDnevniArhiv}) {
        // Entering such a control moves the focus but must not touch VnosFokus; otherwise the
        // on-screen keys would lose the text field they were writing to.
        Enter(Window, *Choice);
        EXPECT_EQ(Window.VnosFokus->Text(), "VNOSMAPAARHIVA") << Choice->Name().toStdString();
    }
}

TEST_F(NastavitveTest, TypedTextStopsAtItsColumnsSize)
{
    TNastavitve& Window = Shown();
    struct TLimitCase {
        ui::TEdit* Field;
        int Limit;
    };
    // 33 characters twice, 66 in all, which is enough for the longest case: the limit of 40 plus
    // 25 is 65. A text shorter than that would no longer overrun each field by the full 25.
    const QString Long = QString("ŠtevilkaStavbeInDelaStavbeProstor").repeated(2);
    for (const TLimitCase& Case : {TLimitCase{Window.VnosProstor, 20}, TLimitCase{Window.VnosNaprava, 20},
                                   TLimitCase{Window.VnosObcina, 4}, TLimitCase{Window.VnosStavba, 5},
                                   TLimitCase{Window.VnosDelStavbe, 5}, TLimitCase{Window.VnosMestaArhiva, 2},
                                   TLimitCase{Window.VnosGesloCert, 30}, TLimitCase{Window.VnosFTPMapa, 30},
                                   TLimitCase{Window.VnosEmail, 30}, TLimitCase{Window.VnosTelefon, 15},
                                   TLimitCase{Window.VnosKontakt, 30}, TLimitCase{Window.VnosKodaEnote, 20},
                                   TLimitCase{Window.VnosKarticaUporabnika, 13}, TLimitCase{Window.VnosNaziv1, 40},
                                   TLimitCase{Window.VnosHisnaStevilka, 4}, TLimitCase{Window.VnosID, 10}}) {
        // Types into the control itself, not through the on-screen keys, so the limit is shown to
        // belong to the field.
        testing::TypeKeys(*Case.Field, Long.left(25 + Case.Limit));
        EXPECT_EQ(Case.Field->Text().size(), Case.Limit) << Case.Field->Name().toStdString();
    }
    // The size alone would not tell which part was kept: it has to be the beginning.
    EXPECT_EQ(Window.VnosProstor->Text(), Long.left(20));
    // The loop has filled this field to its two characters, so without clearing it the "d" would
    // be refused.
    Window.VnosMestaArhiva->SetText("");
    testing::TypeKeys(*Window.VnosMestaArhiva, "d");
    EXPECT_EQ(Window.VnosMestaArhiva->Text(), "D");
    testing::TypeKeys(*Window.VnosGesloUporabnik, "1a2");
    EXPECT_EQ(Window.VnosGesloUporabnik->Text(), "12");
}


// The windows that register targets, stood in for by one test window with
// an edit under each target's name.
class TNastavitveTargets {
public:
    TNastavitveTargets()
    {
        for (const QString& Name : {CiljIskanjeArtiklov, CiljFilterStrank, CiljGesloVzdrzevanja, CiljImeMize}) {
            auto* Edit = new ui::TEdit(&Window_);
            // A visible starting text tells an untouched target from one that was overwritten with
            // an empty text, which is a valid result for a search.
            Edit->SetText("staro");
            RegistrirajCilj(Name, Edit);
            Edits_.emplace_back(Name, Edit);
        }
    }
    // The registry has been given pointers to the edits, so the names are withdrawn here, before
    // Window_ is destroyed and the edits go with it.
    ~TNastavitveTargets()
    {
        for (const auto& Entry : Edits_) OdjaviCilj(Entry.first);
    }
    // Each target's text, "staro" where nothing was written.
    std::map<QString, QString> Texts() const
    {
        std::map<QString, QString> Result;
        for (const auto& Entry : Edits_) Result[Entry.first] = Entry.second->Text();
        return Result;
    }

private:
    ui::TForm Window_;
    std::vector<std::pair<QString, ui::TEdit*>> Edits_;
};

TEST_F(NastavitveTest, EachPurposeWritesItsTargetOnConfirmationOnly)
{
    struct TPurposeCase {
        const char* Kljuc;
        const char* Mode;
        const char* Typed;
        bool Confirm;
        // The target written and its text; none for "nothing written".
        QString Target;
        const char* Expected;
    };
    // The rows show which purposes look at the mode. "ISKALNIK" picks its target by it and writes
    // nothing for "IMENAMIZE"; "GESLO" writes for "RESETZENTAVO" but not for "UREDI"; "IMENAMIZE"
    // writes the same target in both modes tried. An unknown purpose writes nothing.
    const std::vector<TPurposeCase> Cases = {
        {"ISKALNIK", "SEZNAMSTRANK", "Šunka", true, CiljFilterStrank, "Šunka"},
        {"ISKALNIK", "SEZNAMSTRANK", "Šunka", false, {}, nullptr},
        {"ISKALNIK", "SEZNAMARTIKLOV", "kruh", true, CiljIskanjeArtiklov, "kruh"},
        {"ISKALNIK", "IMENAMIZE", "kruh", true, {}, nullptr},
        {"ISKALNIK", "SEZNAMSTRANK", "", true, CiljFilterStrank, ""},
        {"GESLO", "RESETZENTAVO", "Skrivno1", true, CiljGesloVzdrzevanja, "Skrivno1"},
        {"GESLO", "UREDI", "Skrivno1", true, {}, nullptr},
        {"IMENAMIZE", "IMENAMIZE", "Terasa 3", true, CiljImeMize, "Terasa 3"},
        {"IMENAMIZE", "UREDI", "Terasa 3", true, CiljImeMize, "Terasa 3"},
        {"IMENAMIZE", "IMENAMIZE", "Terasa 3", false, {}, nullptr},
        {"NEZNANO", "SEZNAMSTRANK", "Šunka", true, {}, nullptr},
    };
    TNastavitveTargets Targets;
    for (const TPurposeCase& Case : Cases) {
        const std::string Label = std::string(Case.Kljuc) + "/" + Case.Mode + (Case.Confirm ? " Shrani" : " Zapri");
        auto Expected = Targets.Texts();
        // Only the names are taken from Texts(); the values are reset, so that all four targets
        // are compared and a write into a wrong one fails too.
        for (auto& Entry : Expected) Entry.second = "staro";
        if (!Case.Target.isEmpty()) Expected[Case.Target] = QString::fromUtf8(Case.Expected);
        // Fills both input fields, so the purpose alone decides which text is used, and a row that
        // expects no write cannot pass merely because its field was empty.
        auto Fill = [&](TNastavitve& Window) {
            Window.VnosIskanje->SetText(QString::fromUtf8(Case.Typed));
            Window.VnosGeslo->SetText(QString::fromUtf8(Case.Typed));
        };
        QPointer<TNastavitve> Shown;
        if (&Case == &Cases.front() || !Case.Confirm) {
            // Through the whole protocol, with a real click on the key.
            AnswerModal([&](ui::TForm& Form) {
                auto& Window = dynamic_cast<TNastavitve&>(Form);
                Shown = &Window;
                Click(Case.Confirm ? *Window.GumbYES : *Window.GumbNO);
            });
            // The result is mrCancel for "Shrani" as well as for "Zapri", so a caller cannot learn
            // from it whether anything was saved.
            EXPECT_EQ(PokaziNastavitve(*Main, Main.get(), {Case.Kljuc, Case.Mode, "NASLOV"}, Fill), ui::mrCancel);
        } else {
            // The confirm key's handler on a window prepared but not shown,
            // which is cheaper and closes the same way.
            Shown = PripraviNastavitve(*Main, Main.get(), {Case.Kljuc, Case.Mode, "NASLOV"});
            Fill(*Shown);
            Shown->GumbYESClick();
        }
        EXPECT_EQ(Targets.Texts(), Expected) << Label;
        EXPECT_TRUE(testing::WaitUntil([&] { return Shown.isNull(); })) << Label;
        for (auto& Entry : Expected) Entry.second = "staro";
        // Puts "staro" back into each target, so the next row does not start from this row's text.
        for (const auto& Entry : Expected) ZapisiCilj(Entry.first, Entry.second);
    }

    // Without a registered target the purpose writes nothing and raises
    // nothing (an error box would be a modal window left unanswered); the
    // dialog closes as usual.
    OdjaviCilj(CiljImeMize);
    AnswerModal([](ui::TForm& Form) { Click(*dynamic_cast<TNastavitve&>(Form).GumbYES); });
    PokaziNastavitve(*Main, Main.get(), {"IMENAMIZE", "IMENAMIZE", "NASLOV"},
                     [](TNastavitve& Window) { Window.VnosIskanje->SetText("Terasa"); });
    // No answer left over means that the dialog did open and took the one queued for it.
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(Cilj(CiljImeMize), nullptr);
}

TEST_F(NastavitveTest, NotesGoIntoTheMainWindowsMemos)
{
    struct TNoteCase {
        const char* Kljuc;
        QStringList Typed;
        QStringList Memo1;
        QStringList Memo2;
    };
    // "OPOMBE" replaces the lines of Memo1, "OPOMBEPOZICIJE" those of Memo2 with one more line
    // holding a single space: "dobro pečeno" becomes two lines, and an empty note becomes just "
    // ". The memo that is not addressed must keep "stara".
    const std::vector<TNoteCase> Cases = {
        {"OPOMBE", {"brez čebule", "hitro"}, {"brez čebule", "hitro"}, {"stara"}},
        {"OPOMBE", {}, {}, {"stara"}},
        {"OPOMBEPOZICIJE", {}, {"stara"}, {" "}},
        {"OPOMBEPOZICIJE", {"dobro pečeno"}, {"stara"}, {"dobro pečeno", " "}},
    };
    // Switched on by hand, so that both the stop during the dialog and the restart after it can be
    // observed.
    Main->Timer1->SetEnabled(true);
    for (const TNoteCase& Case : Cases) {
        Main->Memo1->Lines().Assign({"stara"});
        Main->Memo2->Lines().Assign({"stara"});
        auto Fill = [&](TNastavitve& Window) { Window.VnosOpombe->Lines().Assign(Case.Typed); };
        if (&Case == &Cases.front()) {
            // The whole protocol once: the opener's clock rests meanwhile.
            bool ClockRested = false;
            AnswerModal([&](ui::TForm& Form) {
                // Read while the dialog is open; after PokaziNastavitve returns, the timer is
                // running again and the stop could no longer be seen.
                ClockRested = !Main->Timer1->Enabled();
                auto& Window = dynamic_cast<TNastavitve&>(Form);
                EXPECT_EQ(Window.Zavihki->ActivePage(), Window.ZavihekOpomba);
                Click(*Window.GumbYES);
            });
            PokaziNastavitve(*Main, Main.get(), {Case.Kljuc, "", "VNOS OPOMBE"}, Fill);
            EXPECT_TRUE(ClockRested);
            EXPECT_TRUE(Main->Timer1->Enabled());
        } else {
            TNastavitve* Window = PripraviNastavitve(*Main, Main.get(), {Case.Kljuc, "", "VNOS OPOMBE"});
            Fill(*Window);
            Window->GumbYESClick();
        }
        EXPECT_EQ(Main->Memo1->Lines().ToStringList(), Case.Memo1) << Case.Kljuc;
        EXPECT_EQ(Main->Memo2->Lines().ToStringList(), Case.Memo2) << Case.Kljuc;
    }
    // Closed with "Zapri", the note stays as it was.
    AnswerModal([](ui::TForm& Form) { Click(*dynamic_cast<TNastavitve&>(Form).GumbNO); });
    PokaziNastavitve(*Main, Main.get(), {"OPOMBEPOZICIJE", "", "VNOS OPOMBE"},
                     [](TNastavitve& Window) { Window.VnosOpombe->Lines().Assign({"nova"}); });
    // These are the lines that the last row of the table left in Memo2, so changing that row
    // changes this expectation.
    EXPECT_EQ(Main->Memo2->Lines().ToStringList(), (QStringList{"dobro pečeno", " "}));
}

TEST_F(NastavitveTest, MarginsCentreTheDesign)
{
    struct TMarginCase {
        int Width, Height;
        int Top, Left, Right;
    };
    // For 1920 x 1080 the spare width is 1920 - 992 = 928, 464 a side, and the spare height 1080 -
    // 700 = 380, so 190 on top. At 1921 the spare 929 splits into 464 and 465. Height 1000 is the
    // first that is halved, 300 to 150; at 900 the fixed 57 applies instead of 100. A width of 800
    // is below the design and gives 0, not a negative margin.
    for (const TMarginCase& Case : {TMarginCase{1920, 1080, 190, 464, 464}, TMarginCase{1920, 900, 57, 464, 464},
                                    TMarginCase{1921, 1000, 150, 464, 465}, TMarginCase{1366, 768, 57, 187, 187},
                                    TMarginCase{800, 600, 57, 0, 0}}) {
        const TRobovi Robovi = RobovNastavitev(Case.Width, Case.Height);
        EXPECT_EQ(Robovi.Zgoraj, Case.Top) << Case.Width << "x" << Case.Height;
        EXPECT_EQ(Robovi.Levo, Case.Left) << Case.Width << "x" << Case.Height;
        EXPECT_EQ(Robovi.Desno, Case.Right) << Case.Width << "x" << Case.Height;
    }
}

TEST_F(NastavitveTest, TheOpenerShowsOnlyThePurposesPage)
{
    auto* Opener = new ui::TForm;
    for (const char* Name : {"LabelVerzija", "LabelUra", "LabelUporabnik"}) {
        auto* Label = new ui::TLabel(Opener);
        // The opener here is a plain form, so its header labels can be found only by these names.
        Label->SetName(Name);
        Label->SetCaption(QString(Name) + " odpiralca");
    }
    std::unique_ptr<ui::TForm> OpenerOwner(Opener);
    struct TPageCase {
        const char* Kljuc;
        // A pointer to member, because each row is checked on a window that does not exist yet
        // when the table is built.
        ui::TTabSheet* TNastavitve::*Page;
    };
    for (const TPageCase& Case :
         {TPageCase{"MATICNI", &TNastavitve::ZavihekMaticniPodatki}, TPageCase{"BLAGAJNA", &TNastavitve::ZavihekBlagajna},
          TPageCase{"FURS", &TNastavitve::ZavihekFURS}, TPageCase{"UPORABNIK", &TNastavitve::ZavihekUporabnik},
          TPageCase{"ISKALNIK", &TNastavitve::ZavihekIskanje}, TPageCase{"IMENAMIZE", &TNastavitve::ZavihekIskanje},
          TPageCase{"GESLO", &TNastavitve::ZavihekGeslo}, TPageCase{"OPOMBE", &TNastavitve::ZavihekOpomba},
          TPageCase{"OPOMBEPOZICIJE", &TNastavitve::ZavihekOpomba},
          TPageCase{"WEBSTRANKA", &TNastavitve::ZavihekWebStranke}}) {
        // This window is never shown or closed, so it does not free itself and the unique_ptr has
        // to delete it.
        std::unique_ptr<TNastavitve> Window(PripraviNastavitve(*Main, Opener, {Case.Kljuc, "NOV", "NASLOV STRANI"}));
        EXPECT_EQ(Window->Zavihki->ActivePage(), (*Window).*Case.Page) << Case.Kljuc;
        QStringList Tabs;
        // The active page and the visible tabs are separate matters: for purposes other than
        // "BLAGAJNA" the page is active although no tab is shown.
        for (int Index = 0; Index < Window->Zavihki->PageCount(); ++Index)
            if (Window->Zavihki->Pages(Index)->TabVisible()) Tabs << Window->Zavihki->Pages(Index)->Caption();
        const QStringList Expected =
            std::string(Case.Kljuc) == "BLAGAJNA" ? QStringList{"Izpis računa", "Razno", "Kuhinja"} : QStringList{};
        EXPECT_EQ(Tabs, Expected) << Case.Kljuc;
        EXPECT_EQ(Window->KatereNastavitve->Text(), Case.Kljuc);
        EXPECT_EQ(Window->VnosMode->Text(), "NOV");
        EXPECT_EQ(Window->NaslovNastavitev->Caption(), "NASLOV STRANI");
        EXPECT_EQ(Window->LabelVerzija->Caption(), "LabelVerzija odpiralca");
        EXPECT_EQ(Window->LabelUporabnik->Caption(), "LabelUporabnik odpiralca");
        EXPECT_EQ(Window->LabelUra->Caption(), "LabelUra odpiralca");
    }
    // A purpose without modes keeps the design mode; the margins on the
    // 1920 x 1080 test screen.
    std::unique_ptr<TNastavitve> Window(PripraviNastavitve(*Main, Main.get(), {"OPOMBE", "", "VNOS OPOMBE"}));
    EXPECT_EQ(Window->VnosMode->Text(), "UREDI");
    EXPECT_EQ(Window->LabelVerzija->Caption(), "ver.17.02.10");
    EXPECT_EQ(Window->WindowState(), ui::wsMaximized);
    // The whole screen at once, not only once the window system maximises.
    EXPECT_EQ(Window->size(), QSize(1920, 1080));
    EXPECT_EQ(Window->AdvPanel6->Height(), 190);
    EXPECT_EQ(Window->AdvPanel9->Width(), 464);
    EXPECT_EQ(Window->AdvPanel1->Width(), 464);
    EXPECT_EQ(Window->AdvPanel1->Left(), 1920 - 464);
    // The design area fills the gap between the side panels exactly: 464 + 992 = 1456, which is
    // where the right panel begins.
    EXPECT_EQ(QRect(Window->Okvir->Left(), Window->Okvir->Top(), Window->Okvir->Width(), Window->Okvir->Height()),
              QRect(464, 190, 992, 700));
}

TEST_F(NastavitveTest, EveryPageAndTheKeyboardAreOnScreen)
{
    TNastavitve& Window = Shown();
    // The window system maximises the window after showing it.
    EXPECT_TRUE(testing::WaitUntil([&] { return Window.width() > 1900 && Window.height() > 1000; }));
    EXPECT_EQ(Window.Tipkovnica->Mode(), "A");
    Window.VnosOpombe->Lines().Assign({"brez čebule", "hitro, prosim"});
    for (int Index = 0; Index < Window.Zavihki->PageCount(); ++Index) {
        ui::TTabSheet* Page = Window.Zavihki->Pages(Index);
        Window.Zavihki->SetActivePage(Page);
        testing::ExpectNotBlank(testing::Grab(*Window.Zavihki, "Nastavitve-" + Page->Name()),
                                QSize(Window.Zavihki->Width(), Window.Zavihki->Height()));
    }

    // 51 keys of 70 x 50, 72 apart in five rows, rows 2 and 4 indented,
    // a 575-pixel space bar; every key whole on the screen, none on another.
    const std::vector<ui::TTouchButton*>& Keys = Window.Tipkovnica->Keys();
    // The checks that guard later indexing are ASSERTs: with a wrong number of keys or rows, the
    // lines below would read past the end of a vector.
    ASSERT_EQ(Keys.size(), 51u);
    std::map<int, std::vector<QRect>> Rows;
    const QRect Screen(0, 0, 1920, 1080);
    for (ui::TTouchButton* Key : Keys) {
        const QRect Place(Key->Widget()->mapToGlobal(QPoint(0, 0)), QSize(Key->Width(), Key->Height()));
        EXPECT_TRUE(Key->isVisible()) << Key->Name().toStdString();
        EXPECT_TRUE(Screen.contains(Place)) << Key->Name().toStdString();
        // Grouping by the top edge finds the rows from the real layout, and the map's order lists
        // them from the top of the screen down.
        Rows[Place.top()].push_back(Place);
    }
    ASSERT_EQ(Rows.size(), 5u);
    std::vector<std::vector<QRect>> Ordered;
    for (const auto& Row : Rows) Ordered.push_back(Row.second);
    // 13 + 12 + 13 + 12 + 1 makes the 51 keys. The loop stops after four rows because the last
    // holds only the space bar, whose width differs. A row of 13 spans 12 * 72 + 70 = 934 pixels,
    // within the 992 of the design.
    const std::vector<std::size_t> Counts = {13, 12, 13, 12, 1};
    for (std::size_t Row = 0; Row < 4; ++Row) {
        ASSERT_EQ(Ordered[Row].size(), Counts[Row]) << Row;
        // Row counts from 0, so the odd indexes are the second and fourth rows, set in by 40
        // pixels.
        EXPECT_EQ(Ordered[Row][0].left() - Ordered[0][0].left(), Row % 2 == 1 ? 40 : 0) << Row;
        for (std::size_t Key = 0; Key < Ordered[Row].size(); ++Key) {
            EXPECT_EQ(Ordered[Row][Key].size(), QSize(70, 50));
            if (Key > 0) {
                EXPECT_EQ(Ordered[Row][Key].left() - Ordered[Row][Key - 1].left(), 72);
            }
        }
    }
    EXPECT_EQ(Ordered[4][0].size(), QSize(575, 50));
    for (ui::TTouchButton* Button : {Window.GumbYES, Window.GumbNO}) {
        const QRect Place(Button->Widget()->mapToGlobal(QPoint(0, 0)), QSize(Button->Width(), Button->Height()));
        EXPECT_FALSE(Place.intersects(Ordered[4][0])) << Button->Name().toStdString();
    }
    testing::ExpectNotBlank(testing::Grab(Window, "Nastavitve"), Window.size());
    // The header's logo opens remote help; the clock shows the minute.
    testing::DoubleClick(*Window.LabelLogo2);
    EXPECT_EQ(Help, 1);
    EXPECT_TRUE(Window.Timer1->Enabled());
    EXPECT_EQ(Window.Timer1->Interval(), 60000);
    // The clock is replaced for the whole process, so the previous one is kept and put back
    // straight after the tick.
    const rezezo::TLocalClock Old = rezezo::SetLocalClock([] {
        return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 15), *rezezo::TryEncodeTime(14, 58, 7, 0));
    });
    // Calls the timer's event directly, as a real tick would take 60000 ms. At 14:58:07 the label
    // shows "14:58", without the seconds.
    Window.Timer1->OnTimer(Window.Timer1);
    rezezo::SetLocalClock(Old);
    EXPECT_EQ(Window.LabelUra->Caption(), "14:58");
}

}  // namespace
}  // namespace korvex::shell
