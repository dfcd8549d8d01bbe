// The period dialog ("IZBIRA OBDOBJA"): two month calendars, the first and
// the last day of a period. Its opener names itself by a tag; on "Potrdi"
// the dialog writes the period into that opener's DatumOd and DatumDo and
// its heading NaslovniTekstObdobja, found in the input-target registry
// under "<opener's class>.<control>", so a closed opener is never written.
// Created for one modal showing (IzberiObdobje); frees itself on close.
#pragma once

#include <QDate>
#include <QString>
#include <functional>

#include "app/shell/settings/okvirno_okno.h"

namespace korvex::ui {
class TEdit;
class TLabel;
class TPlannerCalendar;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

// The upper-case Slovene name of a month 1 .. 12 ("AVGUST"); any other
// number leaves Ime as it was.
void ImeMeseca(int Mesec, QString& Ime);

// The opener's class for a tag, or "" for a tag that names none.
QString KlicateljObdobja(const QString& IzvorVnosa);

class TIzbiraObdobja : public shell::TOkvirnoOkno {
public:
    explicit TIzbiraObdobja(shell::TdZentavo& Main);

    // Confirm: the period into the opener, or the notice when the last day
    // lies before the first.
    void AdvGlowButton1Click();
    void GumbNEClick();
    void GumbOdNazajClick() { Premakni(*KoledarOd, -1); }
    void GumbOdNaprejClick() { Premakni(*KoledarOd, 1); }
    void GumbDoNazajClick() { Premakni(*KoledarDo, -1); }
    void GumbDoNaprejClick() { Premakni(*KoledarDo, 1); }

    // The month headings from the calendars.
    void PostaviMesece();
    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    // The opener's tag; "NAKNADNIFURS" as designed.
    ui::TEdit* IzvorVnosa;
    ui::TPlannerCalendar* KoledarOd;
    ui::TPlannerCalendar* KoledarDo;
    ui::TLabel* MesecOd;
    ui::TLabel* MesecDo;
    ui::TTouchButton* GumbOdNazaj;
    ui::TTouchButton* GumbOdNaprej;
    ui::TTouchButton* GumbDoNazaj;
    ui::TTouchButton* GumbDoNaprej;
    ui::TTouchButton* AdvGlowButton1;
    ui::TTouchButton* GumbNE;

private:
    void Premakni(ui::TPlannerCalendar& Koledar, int Meseci);
};

// The opening protocol every caller of the dialog follows: Opener's clock
// stops; the dialog is laid out, tagged, its calendars on 1 January and
// today, the opener's header labels copied, and shown modally. Afterwards,
// confirmed or not, the clock runs again, the opener's heading is written
// from its own dates and Osvezi (when given) refreshes it. An opener freed
// meanwhile is left alone.
void IzberiObdobje(shell::TdZentavo& Main, const QString& IzvorVnosa, ui::TForm* Opener,
                   const std::function<void()>& Osvezi);

}  // namespace korvex::backoffice
