/*
 * Builds one full-screen window that serves as settings editor, search box, password prompt, note
 * editor and customer lookup, and shows it as a modal dialog. An opener passes a key that selects
 * the page; the key is stored in a hidden edit, and the confirm button reads it back to decide
 * what to save and where. A second hidden edit holds the key of the text field last entered, which
 * is how the on-screen keyboard finds its target. Controls are built in the constructor, laid out
 * for the screen next, then filled by the caller, and only after that shown.
 */
#include "app/shell/settings/nastavitve_form.h"

#include <algorithm>
#include <QPointer>
#include <initializer_list>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/window_conventions.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

// The design area: the header strip, the pages, then the keyboard with
// the confirm and close keys beside its space bar.
constexpr int kSettingsHeaderHeight = 56;
// The pages start 6 pixels under the header and end at 62 + 330 = 392, which leaves 8 pixels
// before the keyboard at 400. A change to one of these heights has to be carried through the
// others by hand.
constexpr int kSettingsPagesTop = 62;
constexpr int kSettingsPagesHeight = 330;
constexpr int kSettingsKeyboardLeft = (TNastavitve::DesignWidth - TTouchKeyboard::Width) / 2;
constexpr int kSettingsKeyboardTop = 400;
constexpr int kSettingsRowStep = 32;
constexpr int kSettingsFieldHeight = 26;
// Below a screen this high the top margin is a fixed strip.
constexpr int kSettingsTallScreen = 1000;
constexpr int kSettingsShortScreenTop = 57;

// T needs a constructor that takes the owner alone. Left and Top count from the owner's corner, so
// a control placed on a page or on Okvir moves along with it.
template <class T>
T* SettingsPlaced(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// The font comes in by value, usually as the control's current one, so whatever is not set here
// stays as the control had it.
ui::TFont SettingsFont(ui::TFont Font, int Size, bool Bold, os::TColor Color)
{
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = Color;
    return Font;
}

// A mirror gradient runs between four colours; giving all four the same value makes the surface
// one flat colour.
void SettingsColours(ui::TMirrorGradientControl& Control, os::TColor Colour)
{
    Control.SetColor(Colour);
    Control.SetColorTo(Colour);
    Control.SetColorMirror(Colour);
    Control.SetColorMirrorTo(Colour);
}

ui::TTouchButton* SettingsButton(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height,
                                 const QString& Caption, const QString& Hint, os::TColor Colour)
{
    auto* Button = SettingsPlaced<ui::TTouchButton>(Owner, Name, Left, Top, Width, Height);
    Button->SetCaption(Caption);
    Button->SetHint(Hint);
    SettingsColours(*Button, Colour);
    Button->SetFont(SettingsFont(Button->Font(), 11, true, os::clWhite));
    return Button;
}

// The captions are UTF-8 literals, so they are converted explicitly to keep letters such as č and
// š intact.
void SettingsItems(ui::TStrings& Items, std::initializer_list<const char*> Texts)
{
    for (const char* Text : Texts) Items.Add(QString::fromUtf8(Text));
}

// A column of captioned fields on a page: each row a label and its control.
class TSettingsColumn {
public:
    // The column only remembers where the next row goes. The controls belong to the page and stay
    // when the column goes out of scope, which is why the builders below use short-lived local
    // columns.
    TSettingsColumn(QWidget* Page, int Left, int LabelWidth, int FieldWidth, int Top = 10)
        : Page_(Page), Left_(Left), LabelWidth_(LabelWidth), FieldWidth_(FieldWidth), Top_(Top)
    {
    }

    // A text field admitting at most MaxLength characters (0: no limit).
    ui::TEdit* Edit(const char* Name, const char* Caption, int MaxLength)
    {
        auto* Field = Control<ui::TEdit>(Name, Caption);
        Field->SetMaxLength(MaxLength);
        return Field;
    }
    // Adds one row and moves Top_ down by the height plus a gap of 32 - 26 = 6 pixels, so a field
    // of the default height takes exactly one row step. Without a caption no label is made, yet
    // the field still starts LabelWidth_ to the right; such callers use a label width of 0.
    template <class T>
    T* Control(const char* Name, const char* Caption, int Height = kSettingsFieldHeight)
    {
        if (Caption != nullptr) {
            auto* Label = new ui::TLabel(Page_);
            Label->SetBounds(Left_, Top_ + 4, LabelWidth_ - 6, 20);
            Label->SetCaption(QString::fromUtf8(Caption));
        }
        auto* Field = SettingsPlaced<T>(Page_, Name, Left_ + LabelWidth_, Top_, FieldWidth_, Height);
        Top_ += Height + (kSettingsRowStep - kSettingsFieldHeight);
        return Field;
    }
    // A check box over the label's and the field's width.
    ui::TCheckBox* Check(const char* Name, const char* Caption)
    {
        auto* Box = SettingsPlaced<ui::TCheckBox>(Page_, Name, Left_, Top_, LabelWidth_ + FieldWidth_, kSettingsFieldHeight);
        Box->SetCaption(QString::fromUtf8(Caption));
        Top_ += kSettingsRowStep;
        return Box;
    }
    // Height has to hold the frame and all items, since nothing here derives it from their number.
    // The first item is preselected, so a group starts with a choice made, and the list must
    // therefore not be empty.
    ui::TRadioGroup* Radio(const char* Name, const char* Caption, std::initializer_list<const char*> Items, int Height)
    {
        auto* Group = SettingsPlaced<ui::TRadioGroup>(Page_, Name, Left_, Top_, LabelWidth_ + FieldWidth_, Height);
        Group->SetCaption(QString::fromUtf8(Caption));
        SettingsItems(Group->Items(), Items);
        Group->SetItemIndex(0);
        Top_ += Height + 6;
        return Group;
    }
    // With csDropDown the user may type a text that is not in the list; csDropDownList admits only
    // the listed items.
    ui::TComboBox* Combo(const char* Name, const char* Caption, ui::TComboBoxStyle Style,
                         std::initializer_list<const char*> Items)
    {
        auto* Box = Control<ui::TComboBox>(Name, Caption);
        Box->SetStyle(Style);
        SettingsItems(Box->Items(), Items);
        return Box;
    }
    // A button is 40 pixels high and ignores the usual row step: the next row follows after 46.
    ui::TTouchButton* Button(const char* Name, const char* Caption, const char* Hint)
    {
        auto* Key = SettingsButton(Page_, Name, Left_, Top_, LabelWidth_ + FieldWidth_, 40, QString::fromUtf8(Caption),
                                   QString::fromUtf8(Hint), 0x00605850);
        Top_ += 46;
        return Key;
    }
    // The top of the next free row. Another column can start there to continue beneath this one
    // with different widths.
    int Top() const { return Top_; }

private:
    QWidget* Page_;
    int Left_, LabelWidth_, FieldWidth_, Top_;
};

}  // namespace

// Splits the space the design area leaves over. A screen 101 pixels wider than the design gets 50
// on the left and 51 on the right, so the odd pixel is not lost and the three widths still add up
// to the screen's.
TRobovi RobovNastavitev(int ScreenWidth, int ScreenHeight)
{
    TRobovi Robovi;
    // A screen smaller than the design gives no spare space instead of a negative margin.
    const int SpareWidth = std::max(0, ScreenWidth - TNastavitve::DesignWidth);
    const int SpareHeight = std::max(0, ScreenHeight - TNastavitve::DesignHeight);
    // From a height of 1000 the area is centred vertically; at 999 and below it sits 57 pixels
    // down, whatever space is left.
    Robovi.Zgoraj = ScreenHeight >= kSettingsTallScreen ? SpareHeight / 2 : kSettingsShortScreenTop;
    Robovi.Levo = SpareWidth / 2;
    Robovi.Desno = SpareWidth - Robovi.Levo;
    return Robovi;
}

// The frame comes before the pages, because the page control is placed on Okvir, which BuildFrame
// creates. Komponente_ owns the two queries made here, while Ukaz and ZadnjaSifra only point at
// them.
TNastavitve::TNastavitve(TdZentavo& Main) : Main_(Main), Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    SetCaption("Nastavitve");
    SetColor(os::clBlack);
    resize(DesignWidth, DesignHeight);
    BuildFrame();
    BuildPages();
    OnClose = [this](ui::TControl* Sender, ui::TCloseAction& Action) { FormClose(Sender, Action); };

    // Each pair holds the address of a member pointer, so the loop can store the new query in it
    // and set both up alike.
    for (auto [Query, Name] : {std::pair{&Ukaz, "Ukaz"}, std::pair{&ZadnjaSifra, "ZadnjaSifra"}}) {
        *Query = new rezezo::dataset::TREZEZOQuery(Komponente_.get());
        (*Query)->SetName(Name);
        (*Query)->SetDatabaseName("BAZA");
        (*Query)->SetSessionName("POS");
    }
    // Runs last, when both the controls and the queries exist.
    PripraviWebStranke();
}

TNastavitve::~TNastavitve()
{
    // The queries go before the window's controls.
    Komponente_.reset();
}

// Creates what every page shares: the hidden state fields, the margin panels, the header, the
// clock timer and the keyboard. Okvir is the parent of the visible parts, so moving it alone moves
// the whole design area.
void TNastavitve::BuildFrame()
{
    // These edits are never meant to be seen; they serve as named string variables that other
    // methods read and write through Text and SetText.
    auto Hidden = [this](const char* Name, const char* Text) {
        auto* Edit = SettingsPlaced<ui::TEdit>(this, Name, 0, 0, 100, 24);
        Edit->SetText(Text);
        Edit->SetVisible(false);
        return Edit;
    };
    // These are the starting values for an opener that gives no other: MATICNI is also the page
    // that BuildPages makes active, and UREDI stays as the mode when none is passed.
    KatereNastavitve = Hidden("KatereNastavitve", "MATICNI");
    VnosMode = Hidden("VnosMode", "UREDI");
    VnosFokus = Hidden("VnosFokus", "");
    VnosSifra = Hidden("VnosSifra", "");

    // The margins are empty until an opener lays the window out.
    AdvPanel6 = SettingsPlaced<ui::TTouchPanel>(this, "AdvPanel6", 0, 0, 0, 0);
    AdvPanel9 = SettingsPlaced<ui::TTouchPanel>(this, "AdvPanel9", 0, 0, 0, 0);
    AdvPanel1 = SettingsPlaced<ui::TTouchPanel>(this, "AdvPanel1", 0, 0, 0, 0);
    for (ui::TTouchPanel* Panel : {AdvPanel6, AdvPanel9, AdvPanel1}) SettingsColours(*Panel, os::clBlack);
    Okvir = SettingsPlaced<ui::TTouchPanel>(this, "Okvir", 0, 0, DesignWidth, DesignHeight);
    SettingsColours(*Okvir, os::clBtnFace);

    // Everything in the header has Header as its parent, so its coordinates count from the strip's
    // corner. The panel is held only in a local variable, as no other method needs it.
    auto* Header = SettingsPlaced<ui::TTouchPanel>(Okvir, "AdvPanel2", 0, 0, DesignWidth, kSettingsHeaderHeight);
    SettingsColours(*Header, os::clBlack);
    LabelLogo1 = SettingsPlaced<ui::TLabel>(Header, "LabelLogo1", 10, 10, 62, 34);
    LabelLogo1->SetCaption("KOR");
    LabelLogo2 = SettingsPlaced<ui::TLabel>(Header, "LabelLogo2", 70, 10, 62, 34);
    LabelLogo2->SetCaption("VEX");
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2}) Logo->SetFont(SettingsFont(Logo->Font(), 18, true, os::clWhite));
    NaslovNastavitev = SettingsPlaced<ui::TLabel>(Header, "NaslovNastavitev", 150, 12, 480, 32);
    NaslovNastavitev->SetCaption("NASTAVITVE ZENTAVO");
    NaslovNastavitev->SetFont(SettingsFont(NaslovNastavitev->Font(), 16, true, 0x0000B2F3));
    LabelVerzija = SettingsPlaced<ui::TLabel>(Header, "LabelVerzija", 640, 18, 110, 22);
    LabelUporabnik = SettingsPlaced<ui::TLabel>(Header, "LabelUporabnik", 750, 18, 160, 22);
    LabelUra = SettingsPlaced<ui::TLabel>(Header, "LabelUra", 920, 18, 60, 22);
    for (ui::TLabel* Label : {LabelVerzija, LabelUporabnik, LabelUra})
        Label->SetFont(SettingsFont(Label->Font(), 10, false, os::clWhite));

    // The timer stays off until FormCreate has given it a handler.
    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);

    // The keys report to Tipka1Click with themselves as the sender, and from there to the field
    // that VnosFokus names. The keyboard object must live as long as its keys can be pressed, so
    // the window holds it.
    Tipkovnica = std::make_unique<TTouchKeyboard>(Okvir, kSettingsKeyboardLeft, kSettingsKeyboardTop);
    Tipkovnica->OnKey = [this](ui::TControl* Sender) { Tipka1Click(Sender); };
    // Rows count from zero, so four steps down is the fifth row. The two buttons sit at its ends:
    // the right one starts 170 pixels, its own width, before the keyboard's right edge.
    const int BottomRow = kSettingsKeyboardTop + 4 * TTouchKeyboard::RowStep;
    GumbNO = SettingsButton(Okvir, "GumbNO", kSettingsKeyboardLeft, BottomRow, 170, TTouchKeyboard::KeyHeight, "ZAPRI",
                            "Zapri", 0x00FFAE1F);
    GumbYES = SettingsButton(Okvir, "GumbYES", kSettingsKeyboardLeft + TTouchKeyboard::Width - 170, BottomRow, 170,
                             TTouchKeyboard::KeyHeight, "SHRANI", "Shrani", 0x0000B977);
    GumbNO->OnClick = [this](ui::TControl*) { GumbNOClick(); };
    GumbYES->OnClick = [this](ui::TControl*) { GumbYESClick(); };
}

// Creates all sheets first and fills them afterwards, because both fill methods place their
// controls on sheets that must already exist. The order of the calls is the order of the tabs.
void TNastavitve::BuildPages()
{
    Zavihki = SettingsPlaced<ui::TPageControl>(Okvir, "Zavihki", 10, kSettingsPagesTop, DesignWidth - 20, kSettingsPagesHeight);
    auto Sheet = [this](const char* Name, const char* Caption) {
        auto* Page = new ui::TTabSheet(Zavihki);
        Page->SetName(Name);
        Page->SetCaption(QString::fromUtf8(Caption));
        return Page;
    };
    ZavihekMaticniPodatki = Sheet("ZavihekMaticniPodatki", "Matični podatki");
    ZavihekBlagajna = Sheet("ZavihekBlagajna", "Izpis računa");
    ZavihekFURS = Sheet("ZavihekFURS", "FURS");
    ZavihekUporabnik = Sheet("ZavihekUporabnik", "Uporabnik");
    ZavihekIskanje = Sheet("ZavihekIskanje", "Iskanje");
    ZavihekGeslo = Sheet("ZavihekGeslo", "Geslo");
    ZavihekOpomba = Sheet("ZavihekOpomba", "Opomba");
    ZavihekWebStranke = Sheet("ZavihekWebStranke", "Web stranke");
    ZavihekRazno = Sheet("ZavihekRazno", "Razno");
    ZavihekKuhinja = Sheet("ZavihekKuhinja", "Kuhinja");
    Zavihki->SetActivePage(ZavihekMaticniPodatki);
    BuildSettingsPages();
    BuildInputPages();
}

// Each field admits no more than its column holds, where the column is
// shorter than the page's own limit, so that nothing is cut on saving.
void TNastavitve::BuildSettingsPages()
{
    {
        // The left column ends at 10 + 110 + 340 = 460 and the right one begins at 490; there is
        // no check against overlap, so widths have to be added up like this when they change.
        TSettingsColumn Left(ZavihekMaticniPodatki, 10, 110, 340);
        VnosNaziv1 = Left.Edit("VnosNaziv1", "Naziv 1:", 40);
        VnosNaziv2 = Left.Edit("VnosNaziv2", "Naziv 2:", 40);
        VnosNaslov1 = Left.Edit("VnosNaslov1", "Naslov 1:", 40);
        VnosNaslov2 = Left.Edit("VnosNaslov2", "Naslov 2:", 40);
        VnosPosta = Left.Edit("VnosPosta", "Pošta:", 15);
        VnosKraj = Left.Edit("VnosKraj", "Kraj:", 40);
        TSettingsColumn Right(ZavihekMaticniPodatki, 490, 120, 340);
        VnosEmail = Right.Edit("VnosEmail", "E-mail kontakta:", 30);
        VnosTelefon = Right.Edit("VnosTelefon", "Telefon kontakta:", 15);
        VnosKontakt = Right.Edit("VnosKontakt", "Kontaktna oseba:", 30);
        VnosID = Right.Edit("VnosID", "ID za DDV:", 10);
        VnosZavezanec = Right.Radio("VnosZavezanec", "Zavezanec za DDV", {"zavezanec", "NE zavezanec"}, 70);
    }
    {
        TSettingsColumn Left(ZavihekBlagajna, 10, 130, 300, 8);
        VnosTiskalnik = Left.Combo("VnosTiskalnik", "Tiskalnik:", ui::csDropDown, {});
        VnosLeviRob = Left.Control<ui::TNumericEdit>("VnosLeviRob", "Levi rob:");
        VnosLeviRob->SetPrecision(0);
        VnosTipTiskalnika = Left.Combo("VnosTipTiskalnika", "Tip tiskalnika:", ui::csDropDown,
                                       {"RONGTA", "STAR TSP", "PARTNER"});
        VnosPOSDisplay = Left.Combo("VnosPOSDisplay", "Prikazovalnik:", ui::csDropDownList,
                                    {"brez", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"});
        // The list admits no free text, so "brez" is chosen at the start and the field is never
        // without a value.
        VnosPOSDisplay->SetItemIndex(0);
        VnosPredal = Left.Check("VnosPredal", "blagajniški predal");
        VnosLogotip = Left.Check("VnosLogotip", "logotip na računu");
        VnosVnosSCitalcem = Left.Check("VnosVnosSCitalcem", "vnos s črtno kodo");
        VnosPrijavaPoMPRacunu = Left.Check("VnosPrijavaPoMPRacunu", "prijava po računu");
        TSettingsColumn Right(ZavihekBlagajna, 460, 90, 400, 8);
        // Names and captions are matched with VnosPOSTekst by position. The loop takes its length
        // from that array, so a longer array needs both lists extended too.
        static const char* const TextNames[] = {"VnosPOSTekst1", "VnosPOSTekst2", "VnosPOSTekst3",
                                                "VnosPOSTekst4", "VnosPOSTekst5", "VnosPOSTekst6"};
        static const char* const TextCaptions[] = {"Tekst 1:", "Tekst 2:", "Tekst 3:",
                                                   "Tekst 4:", "Tekst 5:", "Tekst 6:"};
        for (std::size_t Line = 0; Line < VnosPOSTekst.size(); ++Line)
            VnosPOSTekst[Line] = Right.Edit(TextNames[Line], TextCaptions[Line], 40);
        // Six text rows from 8 end at 8 + 6 * 32 = 200, where these two groups start side by side:
        // one spans 460 to 660, the other 680 to 930.
        TSettingsColumn Widths(ZavihekBlagajna, 460, 0, 200, Right.Top());
        VnosSirinaPapirja = Widths.Radio("VnosSirinaPapirja", "Širina papirja", {"78mm", "58mm"}, 84);
        TSettingsColumn Colours(ZavihekBlagajna, 680, 0, 250, Right.Top());
        VnosBarvaRacuna = Colours.Radio("VnosBarvaRacuna", "Barva računa", {"siva", "srebrna", "bela"}, 84);
        // Left holds eight rows by now, so Top gives 8 + 8 * 32 = 264. Both button columns ask for
        // the same value and therefore stand level; adding a row to Left moves them down together.
        TSettingsColumn Buttons(ZavihekBlagajna, 10, 0, 210, Left.Top());
        AdvGlowButton3 = Buttons.Button("AdvGlowButton3", "Gonilnik RP", "gonilnik za tiskalnike RONGTA");
        TSettingsColumn Test(ZavihekBlagajna, 230, 0, 210, Left.Top());
        AdvGlowButton5 = Test.Button("AdvGlowButton5", "Testni izpis računa",
                                     "v primeru, da se račun ne izpiše, preverite  tiskanje preizkusne strani v "
                                     "Windows");
    }
    {
        TSettingsColumn Left(ZavihekRazno, 10, 130, 300, 8);
        VnosOffline = Left.Radio("VnosOffline", "Način dela", {"on-Line", "off-Line", "off-Line z arhivom"}, 90);
        VnosFTPMapa = Left.Edit("VnosFTPMapa", "Mapa FTP:", 30);
        VnosMapaOffline = Left.Edit("VnosMapaOffline", "Mapa off-line:", 40);
        VnosKodaEnote = Left.Edit("VnosKodaEnote", "Oznaka blagajne:", 20);
        TSettingsColumn Right(ZavihekRazno, 490, 130, 300, 8);
        VnosMestaArhiva = Right.Edit("VnosMestaArhiva", "Mesto arhiva:", 2);
        // Letters are turned into capitals as they are entered, so the place code has one
        // spelling.
        VnosMestaArhiva->SetCharCase(ui::ecUpperCase);
        VnosMapeArhiva = Right.Edit("VnosMapeArhiva", "Mapa arhiva:", 40);
        VnosDnevniArhiv = Right.Check("VnosDnevniArhiv", "dnevni arhiv");
    }
    {
        TSettingsColumn Left(ZavihekKuhinja, 10, 130, 300, 8);
        VnosTiskalnikKuhinja = Left.Combo("VnosTiskalnikKuhinja", "Tiskalnik:", ui::csDropDown, {});
        VnosTipTiskalnikaKuhinja =
            Left.Combo("VnosTipTiskalnikaKuhinja", "Tip tiskalnika:", ui::csDropDown, {"RONGTA", "STAR TSP"});
        VnosSirinaPapirjaKuhinja = Left.Radio("VnosSirinaPapirjaKuhinja", "Širina papirja", {"78mm", "58mm"}, 62);
        VnosAliKuhinja = Left.Check("VnosAliKuhinja", "kuhinja");
        VnosKuhinjaPoRacunu = Left.Check("VnosKuhinjaPoRacunu", "v kuhinjo po računu");
        AdvGlowButton4 = Left.Button("AdvGlowButton4", "Gonilnik RP", "gonilnik za tiskalnike RONGTA");
    }
    {
        // Three columns share this page: 10 to 310, 325 to 635 and 650 to 950. The middle one is
        // the tallest, its nine rows ending at 8 + 9 * 32 = 296.
        TSettingsColumn Left(ZavihekFURS, 10, 100, 200, 8);
        VnosDavcna = Left.Edit("VnosDavcna", "Davčna:", 8);
        VnosProstor = Left.Edit("VnosProstor", "Prostor:", 20);
        VnosNaprava = Left.Edit("VnosNaprava", "Naprava:", 20);
        VnosCertifikat = Left.Edit("VnosCertifikat", "Certifikat:", 40);
        VnosGesloCert = Left.Edit("VnosGesloCert", "Geslo:", 30);
        VnosOpomba = Left.Edit("VnosOpomba", "Naziv:", 40);
        VnosZacetek = Left.Control<ui::TDatePicker>("VnosZacetek", "Začetek:");
        TSettingsColumn Middle(ZavihekFURS, 325, 110, 200, 8);
        VnosUlica = Middle.Edit("VnosUlica", "Ulica:", 40);
        VnosHisnaStevilka = Middle.Edit("VnosHisnaStevilka", "Hišna številka:", 4);
        VnosDodatekStevilki = Middle.Edit("VnosDodatekStevilki", "Dodatek:", 3);
        VnosNaselje = Middle.Edit("VnosNaselje", "Naselje:", 40);
        VnosPostaProstora = Middle.Edit("VnosPostaProstora", "Pošta:", 4);
        VnosKrajProstora = Middle.Edit("VnosKrajProstora", "Kraj:", 40);
        VnosObcina = Middle.Edit("VnosObcina", "Občina:", 4);
        VnosStavba = Middle.Edit("VnosStavba", "Stavba:", 5);
        VnosDelStavbe = Middle.Edit("VnosDelStavbe", "Del stavbe:", 5);
        TSettingsColumn Right(ZavihekFURS, 650, 0, 300, 8);
        // The choice is known only by its index, so the order of these four items carries meaning
        // for any code that reads the group.
        VnosTipProstora = Right.Radio("VnosTipProstora", "Tip poslovnega prostora",
                                      {"nepremični", "A - premični (kombi, premična stojnica)",
                                       "B - premični (tržnica, kiosk)", "C - premičen (brez prostora)"},
                                      130);
        GumbRegistracijaProstora = Right.Button("GumbRegistracijaProstora", "Registracija",
                                                "Registracija poslovnega prostora na FURS. Predhodno morajo biti "
                                                "vneseni podatki o poslovnem prostoru  ter  matični podatki.");
        GumbTestPovezave = Right.Button("GumbTestPovezave", "Test", "testiranje povezave na FURS");
        // The label is itself the content of the row, hence no caption beside it. It starts with
        // the text for premises not yet registered.
        NapisRegistracije = Right.Control<ui::TLabel>("NapisRegistracije", nullptr);
        NapisRegistracije->SetCaption("Registracija: še ni");
        GumbRegistracijaProstora->OnClick = [this](ui::TControl*) { GumbRegistracijaProstoraClick(); };
        GumbTestPovezave->OnClick = [this](ui::TControl*) { GumbTestPovezaveClick(); };
        // An invisible list used for its file names alone; the mask limits it to *.p12 files.
        FileListBox1 = SettingsPlaced<ui::TFileListBox>(ZavihekFURS, "FileListBox1", 0, 0, 100, 60);
        FileListBox1->SetMask("*.p12");
        FileListBox1->SetVisible(false);
    }
    {
        TSettingsColumn Left(ZavihekUporabnik, 10, 120, 330);
        VnosImePriimek = Left.Edit("VnosImePriimek", "Ime in priimek:", 40);
        VnosDavcnaUporabnik = Left.Edit("VnosDavcnaUporabnik", "Davčna številka:", 8);
        VnosGesloUporabnik = Left.Edit("VnosGesloUporabnik", "Geslo:", 40);
        VnosGesloUporabnik->SetNumbersOnly(true);
        VnosKarticaUporabnika = Left.Edit("VnosKarticaUporabnika", "Koda kartice:", 13);
        // The rights stand in a column without labels, each check box taking the full 400 pixels
        // with its own caption.
        TSettingsColumn Right(ZavihekUporabnik, 500, 0, 400);
        VnosLahkoStorno = Right.Check("VnosLahkoStorno", "lahko storno računa");
        VnosLahkoZakljuci = Right.Check("VnosLahkoZakljuci", "lahko zaključi blagajno");
        VnosPorocila = Right.Check("VnosPorocila", "lahko pregled poročil");
        VnosBrisanje = Right.Check("VnosBrisanje", "lahko spreminja artikle");
        VnosAdministrator = Right.Check("VnosAdministrator", "lahko spreminja nastavitve");
    }
    // Ties each text field to the key under which the keyboard finds it. The list copies the
    // pointers, so it has to come after all the fields are built. A new text field needs an entry
    // here, with a key that no other field uses, before the on-screen keys can type into it.
    for (auto [Field, Key] : std::initializer_list<std::pair<ui::TControl*, const char*>>{
             {VnosNaziv1, "NAZIV1"},
             {VnosNaziv2, "NAZIV2"},
             {VnosNaslov1, "NASLOV1"},
             {VnosNaslov2, "NASLOV2"},
             {VnosPosta, "POSTA"},
             {VnosKraj, "KRAJ"},
             {VnosEmail, "EMAIL"},
             {VnosTelefon, "TELEFON"},
             {VnosID, "ID"},
             {VnosKontakt, "OSEBA"},
             {VnosPOSTekst[0], "POSTEKST1"},
             {VnosPOSTekst[1], "POSTEKST2"},
             {VnosPOSTekst[2], "POSTEKST3"},
             {VnosPOSTekst[3], "POSTEKST4"},
             {VnosPOSTekst[4], "POSTEKST5"},
             {VnosPOSTekst[5], "POSTEKST6"},
             {VnosProstor, "PROSTOR"},
             {VnosNaprava, "NAPRAVA"},
             {VnosDavcna, "DAVCNA"},
             {VnosCertifikat, "CERTIFIKAT"},
             {VnosGesloCert, "GESLO"},
             {VnosOpomba, "OPOMBA"},
             {VnosUlica, "ULICA"},
             {VnosHisnaStevilka, "HS"},
             {VnosDodatekStevilki, "DHS"},
             {VnosNaselje, "NASELJE"},
             {VnosPostaProstora, "POSTAPROSTOR"},
             {VnosKrajProstora, "KRAJPROSTOR"},
             {VnosObcina, "OBCINA"},
             {VnosStavba, "STAVBA"},
             {VnosDelStavbe, "DELSTAVBE"},
             {VnosImePriimek, "IMEPRIIMEK"},
             {VnosDavcnaUporabnik, "DAVCNAUPORABNIKA"},
             {VnosGesloUporabnik, "GESLOUPORABNIKA"},
             // The card code has a key of its own, so the keys type into it.
             {VnosKarticaUporabnika, "KARTICAUPORABNIKA"},
             {VnosKodaEnote, "KODAENOTE"},
             {VnosMapaOffline, "VNOSMAPAOFFLINE"},
             {VnosFTPMapa, "VNOSMAPAFTP"},
             {VnosMestaArhiva, "VNOSMESTOARHIVA"},
             {VnosMapeArhiva, "VNOSMAPAARHIVA"},
         })
        PoveziFokus(Field, Key);
}

// Builds the pages where the user enters one text or picks a customer. VnosIskanje serves two
// purposes, a search and the name of a table, and only the key in KatereNastavitve tells them
// apart on saving.
void TNastavitve::BuildInputPages()
{
    Label31 = SettingsPlaced<ui::TLabel>(ZavihekIskanje, "Label31", 20, 40, 200, 36);
    Label31->SetCaption("Išči:");
    Label31->SetFont(SettingsFont(Label31->Font(), 16, true, os::clBlack));
    VnosIskanje = SettingsPlaced<ui::TEdit>(ZavihekIskanje, "VnosIskanje", 20, 80, 920, 48);
    VnosIskanje->SetMaxLength(40);
    VnosIskanje->SetFont(SettingsFont(VnosIskanje->Font(), 20, true, os::clBlack));

    // No member keeps this label; once placed, it is not touched again by this code.
    auto* GesloLabel = SettingsPlaced<ui::TLabel>(ZavihekGeslo, "Label32", 20, 40, 200, 36);
    GesloLabel->SetCaption("Geslo:");
    GesloLabel->SetFont(SettingsFont(GesloLabel->Font(), 16, true, os::clBlack));
    VnosGeslo = SettingsPlaced<ui::TEdit>(ZavihekGeslo, "VnosGeslo", 20, 80, 920, 48);
    VnosGeslo->SetMaxLength(40);
    VnosGeslo->SetFont(SettingsFont(VnosGeslo->Font(), 20, true, os::clBlack));

    VnosOpombe = SettingsPlaced<ui::TMemo>(ZavihekOpomba, "VnosOpombe", 10, 10, 940, 300);
    VnosOpombe->SetFont(SettingsFont(VnosOpombe->Font(), 16, false, os::clBlack));

    {
        // Three columns of one row each put the search fields side by side. They end at 300, 600
        // and 810, which leaves room for the button from 830 to 950.
        TSettingsColumn Search(ZavihekWebStranke, 10, 70, 220, 8);
        VnosNazivWebStranka = Search.Edit("VnosNazivWebStranka", "Naziv:", 40);
        TSettingsColumn Address(ZavihekWebStranke, 310, 70, 220, 8);
        VnosNaslovWebStranka = Address.Edit("VnosNaslovWebStranka", "Naslov:", 40);
        TSettingsColumn Tax(ZavihekWebStranke, 610, 70, 130, 8);
        VnosDavcnaWebStranka = Tax.Edit("VnosDavcnaWebStranka", "Davčna:", 40);
    }
    AdvGlowButton2 = SettingsButton(ZavihekWebStranke, "AdvGlowButton2", 830, 4, 120, 34, "ISKANJE",
                                    "iskanje stranke v javni bazi", 0x00605850);
    DBAdvGrid1 = SettingsPlaced<ui::TDataGrid>(ZavihekWebStranke, "DBAdvGrid1", 10, 46, 870, 270);
    // The arrows line up with the grid, which runs from 46 to 316: the upper one starts at 46 and
    // the lower one ends at 216 + 100 = 316.
    GumbVrsticaGor = SettingsButton(ZavihekWebStranke, "GumbVrsticaGor", 890, 46, 60, 100, "▲", "", 0x00605850);
    GumbVrsticaDol = SettingsButton(ZavihekWebStranke, "GumbVrsticaDol", 890, 216, 60, 100, "▼", "", 0x00605850);

    for (auto [Field, Key] : std::initializer_list<std::pair<ui::TControl*, const char*>>{
             {VnosIskanje, "ISKALNIK"},
             {VnosGeslo, "VNOSGESLA"},
             {VnosOpombe, "VNOSOPOMBE"},
             {VnosNazivWebStranka, "VNOSNAZIVWEBSTRANKA"},
             {VnosNaslovWebStranka, "VNOSNASLOVWEBSTRANKA"},
             {VnosDavcnaWebStranka, "VNOSDAVCNAWEBSTRANKA"},
         })
        PoveziFokus(Field, Key);
}

// Registers the field under Key and makes entering it store that key in VnosFokus. The handler
// keeps its own copy of Key, as the reference is gone by the time it runs. Registering a key twice
// would leave only the later field reachable, and an OnEnter set before is replaced.
void TNastavitve::PoveziFokus(ui::TControl* Field, const QString& Key)
{
    FokusnaPolja_[Key] = Field;
    Field->OnEnter = [this, Key](ui::TControl*) { VnosFokus->SetText(Key); };
}

// Gives nullptr for a key that was never registered. It uses find because the subscript operator
// would insert an empty entry, which a const method cannot do.
ui::TControl* TNastavitve::PoljeFokusa(const QString& Key) const
{
    auto Found = FokusnaPolja_.find(Key);
    return Found == FokusnaPolja_.end() ? nullptr : Found->second;
}

// Connects the handlers that the constructor leaves out and only then starts the clock.
void TNastavitve::FormCreate()
{
    TdZentavo* Glavno = &Main_;
    // The callback holds a pointer to the main form and not this window, so it does not depend on
    // the window still being there.
    UrediOkno(*this, &Main_, [Glavno] { Glavno->OdpriPomocNaDaljavo(); });
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2}) Logo->OnDblClick = [this](ui::TControl*) { LabelLogo1DblClick(); };
    Timer1->OnTimer = [this](ui::TTimer*) { Timer1Timer(); };
    Timer1->SetEnabled(true);
    PoveziGumbeNaprav();
}

// caFree has the framework delete the window once it is closed, so a pointer to it must not be
// used after that.
void TNastavitve::FormClose(ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; }

void TNastavitve::Timer1Timer() { LabelUra->SetCaption(OblikaUre(TrenutniCas())); }

void TNastavitve::LabelLogo1DblClick() { Main_.OdpriPomocNaDaljavo(); }

void TNastavitve::Tipka1Click(ui::TControl* Sender) { VpisCrke(Sender); }

// The target is looked up anew at each key press. Pressing a key therefore follows the last
// registered field entered, even though the press itself may take the focus elsewhere.
void TNastavitve::VpisCrke(ui::TControl* Key) { Tipkovnica->VpisCrke(Key, PoljeFokusa(VnosFokus->Text())); }

// Close comes after the saving, so an exception thrown while saving leaves the window open with
// its entries. The customer page goes its own way because it hands over a chosen row rather than
// entered settings.
void TNastavitve::GumbYESClick()
{
    if (KatereNastavitve->Text() == "WEBSTRANKA")
        PrenesiWebStranko();
    else
        ShraniNastavitve();
    Close();
}

// Leaves without calling any of the save methods.
void TNastavitve::GumbNOClick() { Close(); }

// Picks the target by the same keys that PripraviNastavitve uses to pick the page, so a new key
// has to be added in both places. A key without a branch here, or a mode without one under
// ISKALNIK and GESLO, writes nothing.
void TNastavitve::ShraniNastavitve()
{
    const QString Kljuc = KatereNastavitve->Text();
    const QString Mode = VnosMode->Text();
    if (Kljuc == "MATICNI") {
        ShraniMaticnePodatke();
    } else if (Kljuc == "BLAGAJNA") {
        ShraniBlagajno();
    } else if (Kljuc == "FURS") {
        ShraniFURS();
    } else if (Kljuc == "UPORABNIK") {
        ShraniUporabnika();
    } else if (Kljuc == "ISKALNIK") {
        // One search page serves two lists, and the mode says which of them gets the text.
        if (Mode == "SEZNAMARTIKLOV")
            ZapisiCilj(CiljIskanjeArtiklov, VnosIskanje->Text());
        else if (Mode == "SEZNAMSTRANK")
            ZapisiCilj(CiljFilterStrank, VnosIskanje->Text());
    } else if (Kljuc == "GESLO") {
        if (Mode == "RESETZENTAVO") ZapisiCilj(CiljGesloVzdrzevanja, VnosGeslo->Text());
    } else if (Kljuc == "IMENAMIZE") {
        ZapisiCilj(CiljImeMize, VnosIskanje->Text());
    } else if (Kljuc == "OPOMBE") {
        // The whole text of Memo1 is replaced by the edited one; nothing is appended.
        Main_.Memo1->Lines().Assign(VnosOpombe->Lines().ToStringList());
    } else if (Kljuc == "OPOMBEPOZICIJE") {
        // Two typed lines arrive in Memo2 as three, the last holding a single space.
        VnosOpombe->Lines().Add(QStringLiteral(" "));
        Main_.Memo2->Lines().Assign(VnosOpombe->Lines().ToStringList());
    }
}

// Surrounds the design area with three strips: the top one spans the full width, and the side ones
// start below it so that none overlap. With 200 spare pixels the left strip is 100 wide, and the
// right one starts at 100 + DesignWidth and reaches the screen's edge. Robovi must have been
// worked out for the same screen size. Okvir keeps its full size even on a smaller screen.
void TNastavitve::Razporedi(const TRobovi& Robovi, int ScreenWidth, int ScreenHeight)
{
    const int Below = std::max(0, ScreenHeight - Robovi.Zgoraj);
    AdvPanel6->SetBounds(0, 0, ScreenWidth, Robovi.Zgoraj);
    AdvPanel9->SetBounds(0, Robovi.Zgoraj, Robovi.Levo, Below);
    AdvPanel1->SetBounds(Robovi.Levo + DesignWidth, Robovi.Zgoraj, Robovi.Desno, Below);
    Okvir->SetBounds(Robovi.Levo, Robovi.Zgoraj, DesignWidth, DesignHeight);
}

// Creates the window and sets it up for one purpose without showing it, so the caller can still
// fill in fields. The window frees itself on closing, through FormClose.
TNastavitve* PripraviNastavitve(TdZentavo& Main, const ui::TForm* Opener, const TNamenNastavitev& Namen)
{
    TNastavitve* Okno = ui::Create<TNastavitve>(Main);
    const int ScreenWidth = ui::Screen.Width(), ScreenHeight = ui::Screen.Height();
    Okno->Razporedi(RobovNastavitev(ScreenWidth, ScreenHeight), ScreenWidth, ScreenHeight);
    // The margins are laid out for the whole screen: the window takes it
    // at once, also where the window system maximises it later or never.
    Okno->resize(ScreenWidth, ScreenHeight);
    Okno->SetWindowState(ui::wsMaximized);
    TdZentavo* Glavno = &Main;
    if (Opener != nullptr) UrediOkno(*Okno, Opener, [Glavno] { Glavno->OdpriPomocNaDaljavo(); });

    // All tabs are hidden first, so the user sees just the page chosen below and cannot switch to
    // another. BLAGAJNA is the exception and gets three tabs back.
    for (int Index = 0; Index < Okno->Zavihki->PageCount(); ++Index) Okno->Zavihki->Pages(Index)->SetTabVisible(false);
    const QString& Kljuc = Namen.Kljuc;
    // Used for MATICNI and for any key that no branch below knows.
    ui::TTabSheet* Page = Okno->ZavihekMaticniPodatki;
    if (Kljuc == "BLAGAJNA") {
        Page = Okno->ZavihekBlagajna;
        for (ui::TTabSheet* Tab : {Okno->ZavihekBlagajna, Okno->ZavihekRazno, Okno->ZavihekKuhinja})
            Tab->SetTabVisible(true);
    } else if (Kljuc == "FURS") {
        Page = Okno->ZavihekFURS;
    } else if (Kljuc == "UPORABNIK") {
        Page = Okno->ZavihekUporabnik;
    } else if (Kljuc == "ISKALNIK" || Kljuc == "IMENAMIZE") {
        Page = Okno->ZavihekIskanje;
    } else if (Kljuc == "GESLO") {
        Page = Okno->ZavihekGeslo;
    } else if (Kljuc == "OPOMBE" || Kljuc == "OPOMBEPOZICIJE") {
        Page = Okno->ZavihekOpomba;
    } else if (Kljuc == "WEBSTRANKA") {
        Page = Okno->ZavihekWebStranke;
    }
    Okno->Zavihki->SetActivePage(Page);
    // From here on the window itself carries its purpose; GumbYESClick and ShraniNastavitve read
    // the key from this field.
    Okno->KatereNastavitve->SetText(Kljuc);
    // An empty mode leaves the UREDI that BuildFrame put there.
    if (!Namen.Mode.isEmpty()) Okno->VnosMode->SetText(Namen.Mode);
    Okno->NaslovNastavitev->SetCaption(Namen.Naslov);
    return Okno;
}

// Pripravi runs after the page, key and mode are set and before the window appears, so it can rely
// on them and whatever it fills in is there from the start. It may be empty. The call returns when
// the dialog is closed, with the result of ShowModal.
int PokaziNastavitve(TdZentavo& Main, ui::TForm* Opener, const TNamenNastavitev& Namen,
                     const std::function<void(TNastavitve& Okno)>& Pripravi)
{
    // The opener's clock rests while the dialog is up, and runs again
    // however the dialog ends.
    struct TClockRest {
        // QPointer turns null when the timer is destroyed, so an opener that goes away during the
        // dialog does no harm to the destructor below.
        QPointer<ui::TTimer> Clock;
        ~TClockRest()
        {
            if (Clock) Clock->SetEnabled(true);
        }
    } Rest;
    // Only a running clock is stopped and remembered. One that was already off stays off
    // afterwards, because Rest.Clock is then null.
    if (auto* Clock = Opener != nullptr ? Opener->findChild<ui::TTimer*>("Timer1") : nullptr; Clock && Clock->Enabled()) {
        Clock->SetEnabled(false);
        Rest.Clock = Clock;
    }
    TNastavitve* Okno = PripraviNastavitve(Main, Opener, Namen);
    if (Pripravi) Pripravi(*Okno);
    return Okno->ShowModal();
}

}  // namespace korvex::shell
