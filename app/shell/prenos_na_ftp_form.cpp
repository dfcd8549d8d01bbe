/*
 * Builds the file transfer window in code: header, title, memo, progress bar, two buttons, several
 * hidden controls and the queries it works with. The hidden ModeDelovanja edit holds the working
 * mode as text, and both button handlers read it at the moment of the click to decide what to do.
 * FormCreate finishes the set-up after the constructor, and closing ends in FormClose, which
 * closes the Fajli query and lets the window free itself.
 */
#include "app/shell/prenos_na_ftp_form.h"

#include <utility>

#include "app/shell/window_conventions.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

ui::TFormRef<TPrenosNaFTP> PrenosNaFTP;

namespace {

// Every control made here has the form as its owner, so the window keeps plain pointers and
// deletes none of them itself.
template <class T>
T* Placed(ui::TForm* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// Works on a copy of the control's own font, so properties not set here are kept.
ui::TFont Lettering(ui::TFont Font, int Size, bool Bold, os::TColor Color)
{
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = Color;
    return Font;
}

// Makes a query bound to session "POS" and database "BAZA". It is given no owner, so the
// unique_ptr alone is responsible for freeing it.
std::unique_ptr<rezezo::dataset::TREZEZOQuery> PosQuery(const char* Name)
{
    auto Query = std::make_unique<rezezo::dataset::TREZEZOQuery>(nullptr);
    Query->SetName(Name);
    Query->SetSessionName("POS");
    Query->SetDatabaseName("BAZA");
    return Query;
}

}  // namespace

// Opener is only stored here and is used in FormCreate, so it must still exist by then.
TPrenosNaFTP::TPrenosNaFTP(const ui::TForm* Opener, std::function<void()> Help)
    : Opener_(Opener), Help_(std::move(Help))
{
    SetCaption("Prenos preko FTP");
    SetBorderStyle(ui::bsDialog);
    SetStayOnTop(true);
    SetPosition(ui::poScreenCenter);
    SetColor(0x00302A26);
    resize(640, 420);
    auto* Header = Placed<ui::TTouchPanel>(this, "AdvPanel1", 0, 0, 640, 48);
    // One colour for all four gradient stops gives a flat black header.
    for (auto Set : {&ui::TTouchPanel::SetColor, &ui::TTouchPanel::SetColorTo, &ui::TTouchPanel::SetColorMirror,
                     &ui::TTouchPanel::SetColorMirrorTo})
        (Header->*Set)(os::clBlack);
    LabelLogo1 = Placed<ui::TLabel>(this, "LabelLogo1", 12, 8, 120, 32);
    LabelLogo1->SetCaption("KOR");
    // Placed within the width of LabelLogo1 so that the two captions join; both get the same font
    // below.
    LabelLogo2 = Placed<ui::TLabel>(this, "LabelLogo2", 72, 8, 120, 32);
    LabelLogo2->SetCaption("VEX");
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2})
        Logo->SetFont(Lettering(Logo->Font(), 18, true, os::clWhite));
    LabelVerzija = Placed<ui::TLabel>(this, "LabelVerzija", 200, 14, 120, 22);
    LabelUporabnik = Placed<ui::TLabel>(this, "LabelUporabnik", 330, 14, 200, 22);
    LabelUra = Placed<ui::TLabel>(this, "LabelUra", 560, 14, 70, 22);
    for (ui::TLabel* Label : {LabelVerzija, LabelUporabnik, LabelUra})
        Label->SetFont(Lettering(Label->Font(), 10, false, os::clWhite));

    NaslovSporocila = Placed<ui::TLabel>(this, "NaslovSporocila", 20, 60, 600, 34);
    NaslovSporocila->SetCaption("PRENOS DATOTEK");
    NaslovSporocila->SetAlignment(ui::taCenter);
    NaslovSporocila->SetFont(Lettering(NaslovSporocila->Font(), 18, true, 0x0000B2F3));
    PrvaVrstica = Placed<ui::TLabel>(this, "PrvaVrstica", 20, 98, 600, 28);
    PrvaVrstica->SetCaption("TOLE JE ZGOLJ OBVESTILO UPORABNIKU");
    PrvaVrstica->SetAlignment(ui::taCenter);
    PrvaVrstica->SetFont(Lettering(PrvaVrstica->Font(), 12, false, os::clWhite));
    Memo1 = Placed<ui::TMemo>(this, "Memo1", 20, 132, 600, 150);
    Memo1->SetReadOnly(true);
    Memo1->SetFont(Lettering(Memo1->Font(), 12, false, os::clWindowText));
    AdvProgressBar1 = Placed<ui::TProgressBar>(this, "AdvProgressBar1", 20, 292, 600, 22);
    // With a maximum of 100, a position can be given directly as a percentage.
    AdvProgressBar1->SetMax(100);

    GumbIzberi = Placed<ui::TTouchButton>(this, "GumbIzberi", 150, 330, 150, 70);
    GumbIzberi->SetCaption("IZBERI");
    GumbIzberi->SetHint("Izberi artikel");
    // Hidden from the start, as its click has no effect in the default mode "PRENOS".
    GumbIzberi->SetVisible(false);
    GumbNO = Placed<ui::TTouchButton>(this, "GumbNO", 340, 330, 150, 70);
    GumbNO->SetCaption("ZAPRI");
    // The low byte of a colour is red and the next one green: 0x00B977 has green 0xB9 and is the
    // green button, 0x001EB0 has red 0xB0 and is the red one.
    for (auto [Button, Colour] : {std::pair{GumbIzberi, 0x0000B977}, std::pair{GumbNO, 0x00001EB0}}) {
        Button->SetColor(Colour);
        Button->SetColorTo(Colour);
        Button->SetColorMirror(Colour);
        Button->SetColorMirrorTo(Colour);
        Button->SetFont(Lettering(Button->Font(), 14, true, os::clWhite));
    }
    GumbNO->OnClick = [this](ui::TControl*) { GumbNOClick(); };
    GumbIzberi->OnClick = [this](ui::TControl*) { GumbIzberiClick(); };

    AdvComboBox1 = Placed<ui::TComboBox>(this, "AdvComboBox1", 20, 340, 110, 30);
    AdvComboBox1->SetVisible(false);
    DriveComboBox1 = Placed<ui::TDriveComboBox>(this, "DriveComboBox1", 20, 376, 110, 30);
    DriveComboBox1->SetVisible(false);
    FileListBox1 = Placed<ui::TFileListBox>(this, "FileListBox1", 500, 330, 120, 70);
    FileListBox1->SetVisible(false);
    // Edit1 lies over the progress bar and ModeDelovanja over the lower edge of the memo (270
    // against 282). That does no harm while they are invisible, but showing them needs new bounds.
    Edit1 = Placed<ui::TEdit>(this, "Edit1", 500, 300, 120, 24);
    Edit1->SetVisible(false);
    ModeDelovanja = Placed<ui::TEdit>(this, "ModeDelovanja", 500, 270, 120, 24);
    // The default mode. The texts are compared exactly, so a mode set from outside must match in
    // capitals and spacing.
    ModeDelovanja->SetText("PRENOS");
    ModeDelovanja->SetVisible(false);

    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    // Created stopped; FormCreate starts it once the window is arranged.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);

    // Only Fajli gets its statement here. The other nine queries are just named and bound, and
    // need their SQL set before they are opened.
    Fajli = PosQuery("Fajli");
    Fajli->SQL().Add("select NAZIV1 FROM PODATKIMATICNI");
    Fajli->SQL().Add("WHERE NAZIV1 = 'XXrt'");
    Artikli = PosQuery("Artikli");
    Skupine = PosQuery("Skupine");
    Stevilke = PosQuery("Stevilke");
    Tipkovnica = PosQuery("Tipkovnica");
    Ukaz = PosQuery("Ukaz");
    ListaDokumentov = PosQuery("ListaDokumentov");
    Glava = PosQuery("Glava");
    Pozicije = PosQuery("Pozicije");
    Stranke = PosQuery("Stranke");

    // Closing by button or by the window frame both pass through FormClose.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) { FormClose(Action); };
}

// Defaulted here, where rezezo_query.h is included, because freeing the queries needs their
// complete type.
TPrenosNaFTP::~TPrenosNaFTP() = default;

void TPrenosNaFTP::FormCreate()
{
    // Needs the header labels, so it can run only after the constructor has made them.
    UrediOkno(*this, Opener_, Help_);
    Timer1->SetEnabled(true);
}

void TPrenosNaFTP::GumbNOClick()
{
    // Comes before Close, since closing leads to the window being freed.
    if (ModeDelovanja->Text() == "PRENOS") PrekiniPovezavo();
    Close();
}

void TPrenosNaFTP::GumbIzberiClick()
{
    // Acts in two modes only; with any other text, "PRENOS" included, the click does nothing.
    const QString Mode = ModeDelovanja->Text();
    if (Mode == "ARHIVA")
        PripraviArhiv(true);
    else if (Mode == "UVOZCENIKA")
        UvoziArtikle("Artikli.txt");
}

void TPrenosNaFTP::FormClose(ui::TCloseAction& Action)
{
    Fajli->Close();
    // The window frees itself, and the queries go with it, so the opener must not delete it.
    Action = ui::caFree;
}

void TPrenosNaFTP::PrekiniPovezavo() {}

void TPrenosNaFTP::UvoziArtikle(const std::string&) {}

}  // namespace korvex::shell
