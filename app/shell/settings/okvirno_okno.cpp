/*
 * Gives a settings window its frame, clock and logo action: the constructor builds the frame and
 * publishes its controls as members, and FormCreate later applies the main window's conventions
 * and starts the clock.
 */
#include "app/shell/settings/okvirno_okno.h"

#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_helpers.h"
#include "platform/ui/std_controls.h"

namespace korvex::shell {

TOkvirnoOkno::TOkvirnoOkno(TdZentavo& Main, const QString& Caption, const QString& Naslov, int ClockInterval)
    : Main_(Main)
{
    SetCaption(Caption);
    Okvir_ = ZgradiOkvir(*this, DesignWidth, DesignHeight, Naslov, ClockInterval);
    // These members are copies of the pointers in Okvir_, so both refer to the same controls.
    Okvir = Okvir_.Okvir;
    LabelLogo1 = Okvir_.LabelLogo1;
    LabelLogo2 = Okvir_.LabelLogo2;
    LabelVerzija = Okvir_.LabelVerzija;
    LabelUra = Okvir_.LabelUra;
    LabelUporabnik = Okvir_.LabelUporabnik;
    Timer1 = Okvir_.Timer1;
    OnClose = [](ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; };
}

void TOkvirnoOkno::FormCreate()
{
    Main_.UrediOkno(*this, &Main_);
    Timer1->SetEnabled(true);
}

void TOkvirnoOkno::Timer1Timer() { LabelUra->SetCaption(OblikaUre(TrenutniCas())); }

void TOkvirnoOkno::LabelLogo1DblClick() { Main_.OdpriPomocNaDaljavo(); }

}  // namespace korvex::shell
