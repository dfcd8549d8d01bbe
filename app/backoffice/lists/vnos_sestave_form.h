// The composition window of one article ("SESTAVNICA ARTIKLA " + name): up
// to three component articles, each with its quantity per unit of the
// product, found by a search over the articles' names. Confirming replaces
// the article's rows of sestavnice in one transaction (every quantity is
// read first, so a bad one or a failing insert leaves the old composition)
// and shows the names on the article entry's "Normativ:" lines. The article
// entry creates it for one modal showing; it frees itself on close, and
// closing it with "Zapri" writes nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <memory>

#include "app/backoffice/vnosna_tipkovnica.h"
#include "app/shell/settings/okvirno_okno.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::bridges {
class TDataSetGridSource;
}

namespace korvex::ui {
class TDataGrid;
class TEdit;
class TLabel;
class TNumericEdit;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TVnosArtikla;

class TVnosSestave : public shell::TOkvirnoOkno {
public:
    static constexpr int SteviloVrstic = 3;

    // Vnos is the article entry that opened it: its "Normativ:" lines
    // follow a save.
    TVnosSestave(shell::TdZentavo& Main, TVnosArtikla* Vnos);
    ~TVnosSestave() override;

    // The first three composition rows of the article Sifra into the lines:
    // component name, code and quantity.
    void NapolniSestavo(const QString& Sifra);
    // The articles whose upper-cased name holds the search text.
    void GumbIsciClick();
    void GumbNaprejClick();
    void GumbNazajClick();
    // The search's current row into the selected line; nothing on an empty
    // result. Before any search the closed result raises its error.
    void GumbIzberiClick();
    // The selected line emptied, its quantity 0.
    void GumbBrisiClick();
    // Replaces the article's composition by the lines with a code, then
    // the entry's "Normativ:" lines, and closes.
    void ShraniSestavo();
    void GumbZapriClick() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    // The selected line, 0-based, as KateraSestava names it.
    int IzbranaVrstica() const;

    ui::TLabel* NaslovSestave;
    // Hidden: the product's code and the selected line ("SESTAVA1" ...).
    ui::TEdit* VnosSifra;
    ui::TEdit* KateraSestava;
    // Line N at index N - 1.
    std::array<ui::TEdit*, SteviloVrstic> VnosSestava{};
    std::array<ui::TEdit*, SteviloVrstic> VnosSifraSestava{};
    std::array<ui::TNumericEdit*, SteviloVrstic> VnosKolicinaSestave{};
    ui::TEdit* VnosIsciArtikel;
    ui::TTouchButton* GumbIsci;
    ui::TDataGrid* Artikel;
    ui::TTouchButton* GumbNazaj;
    ui::TTouchButton* GumbNaprej;
    ui::TTouchButton* GumbIzberi;
    ui::TTouchButton* GumbBrisi;
    ui::TTouchButton* GumbPotrdi;
    ui::TTouchButton* GumbZapri;
    rezezo::dataset::TREZEZOQuery* Material = nullptr;
    std::unique_ptr<TVnosnaTipkovnica> Tipkovnica;

private:
    void IzberiVrstico(int Vrstica);

    QPointer<TVnosArtikla> Vnos_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

}  // namespace korvex::backoffice
