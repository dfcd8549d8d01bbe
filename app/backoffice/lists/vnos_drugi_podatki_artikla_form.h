// An article's other data ("DRUGI PODATKI ARTIKLA"): on the page "Sestava
// hrane" its protein, carbohydrate, fat and calorie values, shown and
// stored as whole numbers; the page "Razno" stays hidden. Confirming
// writes the four values of artikli by the code. The article list creates
// it for its current row, for one modal showing; it frees itself on close,
// and "Zapri" writes nothing.
#pragma once

#include <QString>
#include <array>
#include <memory>

#include "app/backoffice/vnosna_tipkovnica.h"
#include "app/shell/settings/okvirno_okno.h"

namespace korvex::ui {
class TEdit;
class TNumericEdit;
class TPageControl;
class TTabSheet;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TVnosDrugiPodatkiArtikla : public shell::TOkvirnoOkno {
public:
    explicit TVnosDrugiPodatkiArtikla(shell::TdZentavo& Main);

    // The four values, each shown rounded to a whole number.
    void NapolniVrednosti(double Proteini, double Hidrati, double Mascobe, double Kalorije);
    // Writes the four values as the fields show them and closes; a field
    // that is no number raises EConvertError and writes nothing.
    void GumbPotrdiClick();
    void GumbZapriClick() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TPageControl* Strani;
    ui::TTabSheet* SestavaHrane;
    ui::TTabSheet* Razno;
    ui::TNumericEdit* VnosProteini;
    ui::TNumericEdit* VnosHidrati;
    ui::TNumericEdit* VnosMascobe;
    ui::TNumericEdit* VnosKalorije;
    // Hidden: the article's code.
    ui::TEdit* VnosSifra;
    ui::TTouchButton* GumbPotrdi;
    ui::TTouchButton* GumbZapri;
    std::unique_ptr<TVnosnaTipkovnica> Tipkovnica;
};

}  // namespace korvex::backoffice
