// The reports menu ("POROČILA MENI"): the document kind (retail bills "MP"
// under "PROMET", own use "LR" under "LASTNA PORABA" and "DOBAVNICE"), the
// period, and six reports of that kind and period, each printed directly on
// the receipt printer. The period is written by its buttons and by the
// period dialog, which finds DatumOd, DatumDo and NaslovniTekstObdobja under
// "TPorocilaMeni". Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <array>

#include "app/backoffice/obdobje.h"
#include "app/backoffice/reports/izpis_porocila.h"
#include "app/shell/settings/okvirno_okno.h"

namespace korvex::ui {
class TDatePicker;
class TEdit;
class TLabel;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::backoffice {

// The colours of the kind buttons: the chosen one and the others.
inline constexpr const char* kBarvaIzbrane = "$0000B977";
inline constexpr const char* kBarvaOstalih = "$00001EB0";

class TPorocilaMeni : public shell::TOkvirnoOkno {
public:
    explicit TPorocilaMeni(shell::TdZentavo& Main);
    ~TPorocilaMeni() override;

    // What the general menu does before showing the window: the period
    // today, the three kind buttons painted with "PROMET" chosen, and the
    // kind "MP".
    void PripraviObOdprtju();

    void GumbPrometClick();
    void GumbLastnaRabaClick();
    void GumbDobavniceClick();
    // The accounting report.
    void Gumb1Click();
    // The article reports by mode: "POSAMEZNO", "ZBIRNO", "SKUPINE",
    // "PODSKUPINE", "UPORABNIKI".
    void Gumb2Click() { PrometArtiklov(QStringLiteral("POSAMEZNO")); }
    void Gumb3Click() { PrometArtiklov(QStringLiteral("ZBIRNO")); }
    void Gumb4Click() { PrometArtiklov(QStringLiteral("SKUPINE")); }
    void Gumb5Click() { PrometArtiklov(QStringLiteral("PODSKUPINE")); }
    void Gumb6Click() { PrometArtiklov(QStringLiteral("UPORABNIKI")); }
    void GumbTestPovezaveClick();  // "Danes"
    void GumbRocnoPotrdiClick();   // "Včeraj"
    void AdvGlowButton1Click();    // "Mesec"
    void GumbPretekliMesecClick();
    void GumbOdDoClick();
    void GumbNEClick() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    ui::TEdit* KateriDokument;
    ui::TLabel* NaslovniTekstObdobja;
    ui::TLabel* Label3;
    // Report N's caption, button and panel at index N - 1.
    std::array<ui::TLabel*, 6> NazivMeni{};
    std::array<ui::TTouchButton*, 6> Gumb{};
    std::array<ui::TTouchPanel*, 6> Panel{};
    ui::TTouchButton* GumbPromet;
    ui::TTouchButton* GumbLastnaRaba;
    ui::TTouchButton* GumbDobavnice;
    ui::TTouchButton* GumbTestPovezave;
    ui::TTouchButton* GumbRocnoPotrdi;
    ui::TTouchButton* AdvGlowButton1;
    ui::TTouchButton* GumbPretekliMesec;
    ui::TTouchButton* GumbOdDo;
    ui::TTouchButton* GumbNE;

private:
    // The chosen kind button, the kind, the heading and the captions.
    void IzberiVrsto(ui::TTouchButton& Izbran, const char* Dokument, const char* Naslov);
    void NastaviObdobje(const TObdobje& Obdobje);
    // A run of the statement Ukaz over the menu's period and kind, with the
    // settings' printer and paper.
    TVhodPorocila Vhod(QStringList Ukaz) const;
    // The article report of Nacin over the menu's period and kind.
    void PrometArtiklov(const QString& Nacin);
};

// Opens the reports menu over Opener as the general menu does: laid out,
// prepared (PripraviObOdprtju), the opener's header copied, shown modally.
void OdpriPorocilaMeni(shell::TdZentavo& Main, ui::TForm* Opener);

}  // namespace korvex::backoffice
