// The goods-group list ("BLAGOVNE SKUPINE"): the main groups beside the
// subgroups of the main group chosen. In keeping mode ("SIFRANT") it opens
// the entry window for a new group or the current one; in choosing mode
// ("IZBERI", for the article entry) its confirm button hands the current
// main group's and subgroup's codes to the opener and closes the list.
// Groups of any other kind show in neither grid, and none is deleted here.
// Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/shell/settings/okvirno_okno.h"

namespace rezezo::dataset {
class TComponent;
class TDataSource;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::bridges {
class TDataSetGridSource;
}

namespace korvex::ui {
class TDataGrid;
class TEdit;
class TLabel;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

// A choice: the main group's code and the subgroup's ("" for none).
using TIzbiraSkupine = std::function<void(const QString& Skupina, const QString& Podskupina)>;

class TSeznamBlagovnihSkupin : public shell::TOkvirnoOkno {
public:
    explicit TSeznamBlagovnihSkupin(shell::TdZentavo& Main);
    ~TSeznamBlagovnihSkupin() override;

    // The main groups by position; the subgroups follow.
    void NapolniSkupine();
    // The current main group's subgroups by position; nothing while the
    // main-group list is closed or empty.
    void NapolniPodSkupine();
    // Moves the main-group list to the row of code Sifra, or to its first
    // row when none has that code.
    void PostaviNaSkupino(const QString& Sifra);
    // The entry window for the group of code Sifra, or for "NOVA" a new one,
    // of the grid VnosFokus names; Nadrejena is an existing subgroup's main
    // group. The list's clock rests while it is open. A stored colour that is
    // no colour raises EConvertError before the window opens.
    void OdpriPodatkeOSkupini(const QString& Sifra, const QString& Nadrejena);

    void GumbSkupinaNaprejClick();
    void GumbSkupinaNazajClick();
    void GumbNovaSkupinaClick();
    void GumbUrediSkupinoClick();
    void GumbPodskupinaNaprejClick();
    void GumbPodskupinaNazajClick();
    void GumbNovaPodskupinaClick();
    void GumbUrediPodskupinoClick();
    // Choosing mode only: the choice to OnIzbira, then the list closes.
    void GumbPotrdiClick();
    void GumbZapriClick() { Close(); }

    // Centres the design on a screen of that size as the lists do, and
    // maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    rezezo::dataset::TREZEZOQuery* Skupine = nullptr;
    rezezo::dataset::TREZEZOQuery* Podskupine = nullptr;

    ui::TLabel* NaslovSeznama;
    ui::TDataGrid* DBAdvGrid1;
    ui::TDataGrid* DBAdvGrid2;
    // "SKUPINE" or "PODSKUPINE": the grid entered or clicked last.
    ui::TEdit* VnosFokus;
    // "SIFRANT" (keeping) or "IZBERI" (choosing).
    ui::TEdit* VnosMode;
    ui::TTouchButton* GumbSkupinaNaprej;
    ui::TTouchButton* GumbSkupinaNazaj;
    ui::TTouchButton* GumbNovaSkupina;
    ui::TTouchButton* GumbUrediSkupino;
    ui::TTouchButton* GumbPodskupinaNaprej;
    ui::TTouchButton* GumbPodskupinaNazaj;
    ui::TTouchButton* GumbNovaPodskupina;
    ui::TTouchButton* GumbUrediPodskupino;
    // Shown in choosing mode only.
    ui::TTouchButton* GumbPotrdi;
    ui::TTouchButton* GumbZapri;

    TIzbiraSkupine OnIzbira;

private:
    // Owns the queries and the grids' data sources; freed before the
    // window's controls.
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> MrezaSkupin_;
    std::unique_ptr<bridges::TDataSetGridSource> MrezaPodskupin_;
};

// The list in keeping mode over Opener (whose header labels it copies):
// both grids filled, their header rows hidden; modal.
void SifrantBlagovnihSkupin(shell::TdZentavo& Main, const ui::TForm& Opener);
// The list in choosing mode over Opener: the main groups on the row of
// code Sifra (the first when none matches), its subgroups filled, the
// confirm button shown; modal. A confirmed choice goes to Izbira.
void IzbiraBlagovneSkupine(shell::TdZentavo& Main, const ui::TForm& Opener, const QString& Sifra,
                           TIzbiraSkupine Izbira);

}  // namespace korvex::backoffice
