// The log of a stored bill's printed copies ("KOPIJE RAČUNA"): when each
// copy was printed and its number, one row per copy in the order of the
// numbers. The document menu opens it for its bill. Created for one modal
// showing; frees itself on close.
#pragma once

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
}  // namespace korvex::ui

namespace korvex::sales {

class TSeznamKopijRacunov : public shell::TOkvirnoOkno {
public:
    explicit TSeznamKopijRacunov(shell::TdZentavo& Main);
    ~TSeznamKopijRacunov() override;

    // (Re)opens the copies of the bill of key KateriDokument.
    void NapolniTabelo();

    void GumbVrsticaGorClick();
    void GumbVrsticaDolClick();
    void GumbZapriClick() { Close(); }

    // The bill's key and printed number, set by the opener.
    ui::TEdit* KateriDokument;
    ui::TEdit* StevilkaRacuna;
    rezezo::dataset::TREZEZOQuery* Kopije = nullptr;

    ui::TLabel* NaslovSeznama;
    ui::TDataGrid* DBAdvGrid1;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbZapri;

private:
    // Owns the query and the grid's data source; freed before the window's
    // controls.
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

}  // namespace korvex::sales
