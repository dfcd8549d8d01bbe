/*
 * Builds and lays out the frame that several settings windows share, and supplies the buttons,
 * panels and menu entries placed on it. ZgradiOkvir creates the controls and returns them in a
 * TOkvirOkna together with the design size; the margins have no size until RazporediOkvir works
 * them out from that record and the screen. The record therefore has to come from ZgradiOkvir
 * before it is laid out. Placement and colouring go through two small local helpers, so that the
 * controls are set up alike.
 */
#include "app/shell/settings/nastavitve_okvir.h"

#include <QFontMetrics>
#include <algorithm>
#include <initializer_list>

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

constexpr int kOkvirHeaderHeight = 56;
constexpr int kOkvirNaslovPisava = 16;

// Creates a T on Owner, names it and places it; Left and Top are relative to Owner, not to the
// window.
template <class T>
T* OkvirPlaced(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// A mirror gradient has four colour stops; giving them the same colour turns it into a flat fill.
void OkvirColours(ui::TMirrorGradientControl& Control, os::TColor Colour)
{
    Control.SetColor(Colour);
    Control.SetColorTo(Colour);
    Control.SetColorMirror(Colour);
    Control.SetColorMirrorTo(Colour);
}

}  // namespace

// Works on a copy of the control's present font, so attributes other than these four stay as they
// were.
void OkvirFont(ui::TControl& Control, int Size, bool Bold, os::TColor Colour)
{
    ui::TFont Font = Control.Font();
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = Colour;
    Control.SetFont(Font);
}

// Starts again from 16 points on each call, so a short title after a long one regains its full
// size. Sizes 16 down to 10 are tried in turn and the first that fits is kept. If none fits, the
// loop ends with Font.Size at 9 and that size is set without measuring.
void NapisiNaslov(ui::TLabel& Naslov, const QString& Caption)
{
    Naslov.SetCaption(Caption);
    ui::TFont Font = Naslov.Font();
    for (Font.Size = kOkvirNaslovPisava; Font.Size > 9; --Font.Size) {
        // The font has to be set before measuring, because the metrics are taken from the label's
        // own font.
        Naslov.SetFont(Font);
        if (QFontMetrics(Naslov.font()).horizontalAdvance(Caption) <= Naslov.Width()) return;
    }
    Naslov.SetFont(Font);
}

// Creates the frame in its unlaid state: the design area sits at 0, 0 and the four margin panels
// are empty. The controls are returned as plain pointers for the window to use.
TOkvirOkna ZgradiOkvir(ui::TForm& Window, int Width, int Height, const QString& Naslov, int ClockInterval)
{
    TOkvirOkna Okvir;
    // RazporediOkvir centres by these two values, so they must match the size given to the design
    // area below.
    Okvir.Sirina = Width;
    Okvir.Visina = Height;
    Window.SetColor(0x00302A26);
    Window.resize(Width, Height);
    Okvir.AdvPanel6 = OkvirPlaced<ui::TTouchPanel>(&Window, "AdvPanel6", 0, 0, 0, 0);
    Okvir.AdvPanel9 = OkvirPlaced<ui::TTouchPanel>(&Window, "AdvPanel9", 0, 0, 0, 0);
    Okvir.AdvPanel1 = OkvirPlaced<ui::TTouchPanel>(&Window, "AdvPanel1", 0, 0, 0, 0);
    Okvir.AdvPanel8 = OkvirPlaced<ui::TTouchPanel>(&Window, "AdvPanel8", 0, 0, 0, 0);
    for (ui::TTouchPanel* Panel : {Okvir.AdvPanel6, Okvir.AdvPanel9, Okvir.AdvPanel1, Okvir.AdvPanel8})
        OkvirColours(*Panel, os::clBlack);
    Okvir.Okvir = OkvirPlaced<ui::TTouchPanel>(&Window, "Okvir", 0, 0, Width, Height);
    OkvirColours(*Okvir.Okvir, 0x00302A26);

    // The header is a child of the design area, so it and its labels move along when
    // RazporediOkvir shifts that area.
    auto* Header = OkvirPlaced<ui::TTouchPanel>(Okvir.Okvir, "AdvPanel2", 0, 0, Width, kOkvirHeaderHeight);
    OkvirColours(*Header, os::clBlack);
    Okvir.LabelLogo1 = OkvirPlaced<ui::TLabel>(Header, "LabelLogo1", 10, 10, 62, 34);
    Okvir.LabelLogo1->SetCaption("KOR");
    Okvir.LabelLogo2 = OkvirPlaced<ui::TLabel>(Header, "LabelLogo2", 70, 10, 62, 34);
    Okvir.LabelLogo2->SetCaption("VEX");
    for (ui::TLabel* Logo : {Okvir.LabelLogo1, Okvir.LabelLogo2}) OkvirFont(*Logo, 18, true, os::clWhite);
    // The title runs from 150 to Width - 350, exactly where the version label begins. At a width
    // of 992 that is 492 pixels, from 150 to 642; NapisiNaslov shrinks longer captions to this
    // width.
    Okvir.Naslov = OkvirPlaced<ui::TLabel>(Header, "Naslov", 150, 12, Width - 500, 32);
    Okvir.Naslov->SetCaption(Naslov);
    OkvirFont(*Okvir.Naslov, kOkvirNaslovPisava, true, 0x0000B2F3);
    Okvir.LabelVerzija = OkvirPlaced<ui::TLabel>(Header, "LabelVerzija", Width - 350, 18, 110, 22);
    Okvir.LabelUporabnik = OkvirPlaced<ui::TLabel>(Header, "LabelUporabnik", Width - 240, 18, 160, 22);
    Okvir.LabelUra = OkvirPlaced<ui::TLabel>(Header, "LabelUra", Width - 70, 18, 60, 22);
    for (ui::TLabel* Label : {Okvir.LabelVerzija, Okvir.LabelUporabnik, Okvir.LabelUra})
        OkvirFont(*Label, 10, false, os::clWhite);

    Okvir.Timer1 = new ui::TTimer(&Window);
    Okvir.Timer1->SetName("Timer1");
    // The clock is built stopped, and the window starts it when it is ready, as
    // TOkvirnoOkno::FormCreate does.
    Okvir.Timer1->SetEnabled(false);
    Okvir.Timer1->SetInterval(ClockInterval);
    return Okvir;
}

void RazporediOkvir(ui::TForm& Window, TOkvirOkna& Okvir, bool Seznam)
{
    RazporediOkvir(Window, Okvir, Seznam, ui::Screen.Width(), ui::Screen.Height());
}

void RazporediOkvir(ui::TForm& Window, TOkvirOkna& Okvir, bool Seznam, int ScreenWidth, int ScreenHeight)
{
    // A screen smaller than the design area leaves no spare space rather than a negative one; the
    // area then starts at the left edge and runs past the right.
    const int SpareWidth = std::max(0, ScreenWidth - Okvir.Sirina);
    const int SpareHeight = std::max(0, ScreenHeight - Okvir.Visina);
    // Of these margins only the top one survives, and only for a list; left and right are always
    // replaced by the centred values.
    TRobovi Robovi = RobovNastavitev(ScreenWidth, ScreenHeight);
    Robovi.Levo = SpareWidth / 2;
    // The right margin takes the remainder, so an odd spare width loses no pixel: 289 spare gives
    // 144 left and 145 right.
    Robovi.Desno = SpareWidth - Robovi.Levo;
    if (!Seznam) Robovi.Zgoraj = SpareHeight / 2;
    // For a 992 x 700 area on a 1280 x 1024 screen, 324 pixels of height are spare. A list gets a
    // bottom panel of 162 from y = 862; any other window gets a top margin of 162 and a bottom
    // panel of height 0.
    const int Spodaj = Seznam ? SpareHeight / 2 : 0;
    const int Below = std::max(0, ScreenHeight - Robovi.Zgoraj);
    Okvir.AdvPanel6->SetBounds(0, 0, ScreenWidth, Robovi.Zgoraj);
    Okvir.AdvPanel9->SetBounds(0, Robovi.Zgoraj, Robovi.Levo, Below);
    Okvir.AdvPanel1->SetBounds(Robovi.Levo + Okvir.Sirina, Robovi.Zgoraj, Robovi.Desno, Below);
    Okvir.AdvPanel8->SetBounds(Robovi.Levo, std::max(0, ScreenHeight - Spodaj), Okvir.Sirina, Spodaj);
    Okvir.Okvir->SetBounds(Robovi.Levo, Robovi.Zgoraj, Okvir.Sirina, Okvir.Visina);
    // The margins are laid out for the whole screen: the window takes it
    // at once, also where the window system maximises it later or never.
    Window.resize(ScreenWidth, ScreenHeight);
    Window.SetWindowState(ui::wsMaximized);
}

ui::TTouchButton* GumbOkvirja(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height,
                              const QString& Caption, os::TColor Colour)
{
    auto* Button = OkvirPlaced<ui::TTouchButton>(Owner, Name, Left, Top, Width, Height);
    Button->SetCaption(Caption);
    OkvirColours(*Button, Colour);
    OkvirFont(*Button, 12, true, os::clWhite);
    return Button;
}

ui::TTouchPanel* PanelOkvirja(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height,
                              os::TColor Colour)
{
    auto* Panel = OkvirPlaced<ui::TTouchPanel>(Owner, Name, Left, Top, Width, Height);
    OkvirColours(*Panel, Colour);
    return Panel;
}

// The three controls are siblings on Owner. With Left = 0 the button covers 0 to 80, the panel 90
// to 610 and the label 110 to 590, which leaves the text 20 pixels inside the panel on both sides.
// Vertically, 14 + 34 + 14 fills the height of 62.
TGradnikiVnosa ZgradiVnos(QWidget* Owner, const TVnosOkvirja& Vnos, int Left, int Top, const QString& Stevilka,
                          const ui::TNotifyEvent& OnClick)
{
    TGradnikiVnosa Gradniki;
    Gradniki.Gumb = GumbOkvirja(Owner, Vnos.Gumb, Left, Top, 80, 62, Stevilka, 0x00605850);
    Gradniki.Panel = PanelOkvirja(Owner, Vnos.Panel, Left + 90, Top, 520, 62, 0x00403A36);
    // Over the panel rather than in it, so that a click on the text runs
    // OnClick once.
    Gradniki.Napis = OkvirPlaced<ui::TLabel>(Owner, Vnos.Label, Left + 110, Top + 14, 480, 34);
    Gradniki.Napis->raise();
    Gradniki.Napis->SetCaption(QString::fromUtf8(Vnos.Napis));
    OkvirFont(*Gradniki.Napis, 16, true, os::clWhite);
    Gradniki.Gumb->OnClick = OnClick;
    Gradniki.Panel->OnClick = OnClick;
    Gradniki.Napis->OnClick = OnClick;
    return Gradniki;
}

}  // namespace korvex::shell
