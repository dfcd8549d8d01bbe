// The frame the settings menu and the users list share with the settings
// window: a fixed design area centred on the screen by black margin
// panels, a header strip with the logo, the title and the version, user and
// clock labels, and a one-minute clock.
#pragma once

#include <QString>

#include "app/shell/settings/nastavitve_form.h"
#include "platform/os/color.h"
#include "platform/ui/control.h"

namespace korvex::ui {
class TForm;
class TLabel;
class TTimer;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::shell {

struct TOkvirOkna {
    ui::TTouchPanel* AdvPanel6 = nullptr;  // top margin
    ui::TTouchPanel* AdvPanel9 = nullptr;  // left margin
    ui::TTouchPanel* AdvPanel1 = nullptr;  // right margin
    ui::TTouchPanel* AdvPanel8 = nullptr;  // bottom margin, for the lists
    ui::TTouchPanel* Okvir = nullptr;      // the design area
    ui::TLabel* LabelLogo1 = nullptr;
    ui::TLabel* LabelLogo2 = nullptr;
    ui::TLabel* LabelVerzija = nullptr;
    ui::TLabel* LabelUra = nullptr;
    ui::TLabel* LabelUporabnik = nullptr;
    ui::TLabel* Naslov = nullptr;
    ui::TTimer* Timer1 = nullptr;
    int Sirina = 0;
    int Visina = 0;
};

// Builds the frame on Window, the design area Width x Height.
TOkvirOkna ZgradiOkvir(ui::TForm& Window, int Width, int Height, const QString& Naslov, int ClockInterval);

// Centres the design area as the settings window does; a list also gives
// its bottom panel half the spare height. Maximises the window.
void RazporediOkvir(ui::TForm& Window, TOkvirOkna& Okvir, bool Seznam);
// The same for a screen of ScreenWidth x ScreenHeight.
void RazporediOkvir(ui::TForm& Window, TOkvirOkna& Okvir, bool Seznam, int ScreenWidth, int ScreenHeight);

// A touch button on Owner in the frame's colours.
ui::TTouchButton* GumbOkvirja(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height,
                              const QString& Caption, os::TColor Colour);

// The frame's font on Control: its size in points, bold or not, its colour.
void OkvirFont(ui::TControl& Control, int Size, bool Bold, os::TColor Colour);

// Caption on the frame's title Naslov: a title too long for its width at
// the title's size (a bill's number of long premise and device marks) is
// set smaller as far as it needs, never under 9 points, rather than cut.
void NapisiNaslov(ui::TLabel& Naslov, const QString& Caption);

// A plain panel on Owner in one colour.
ui::TTouchPanel* PanelOkvirja(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height,
                              os::TColor Colour);

// An entry of a menu on the frame: the form names of its button, panel and
// label, and its text (UTF-8).
struct TVnosOkvirja {
    const char* Gumb;
    const char* Panel;
    const char* Label;
    const char* Napis;
};

struct TGradnikiVnosa {
    ui::TTouchButton* Gumb = nullptr;
    ui::TTouchPanel* Panel = nullptr;
    ui::TLabel* Napis = nullptr;
};

// Builds Vnos on Owner, its row at Top: the button showing Stevilka at Left,
// the panel beside it and the text on a label over the panel. All three run
// OnClick.
TGradnikiVnosa ZgradiVnos(QWidget* Owner, const TVnosOkvirja& Vnos, int Left, int Top, const QString& Stevilka,
                          const ui::TNotifyEvent& OnClick);

}  // namespace korvex::shell
