// A window on the settings frame (the settings menu, the users list and the
// maintenance window): the frame's header controls under the names the
// forms give them, the frame's clock, and remote help from the logo. Frees
// itself on close unless the window sets its own OnClose.
#pragma once

#include <QString>

#include "app/shell/settings/nastavitve_okvir.h"
#include "platform/ui/form.h"

namespace korvex::shell {

class TdZentavo;

class TOkvirnoOkno : public ui::TForm {
public:
    static constexpr int DesignWidth = 992;
    static constexpr int DesignHeight = 700;

    // The program's window conventions with the main window as opener,
    // then the clock runs.
    void FormCreate() override;
    void Timer1Timer();
    void LabelLogo1DblClick();

    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TTimer* Timer1;
    ui::TTouchPanel* Okvir;

protected:
    // Builds the frame with the title Naslov and a clock of ClockInterval
    // milliseconds.
    TOkvirnoOkno(TdZentavo& Main, const QString& Caption, const QString& Naslov, int ClockInterval);

    TdZentavo& Main_;
    TOkvirOkna Okvir_;
};

}  // namespace korvex::shell
