// The items on one restaurant table ("MIZA ..."): the table's open lines,
// also those lowered to a quantity of 0, each line's quantity raised or
// lowered by one, and the whole table taken into the current bill. The
// table map opens it for its chosen table; when it has taken the table it
// tells the map to close too. Created for one modal showing; frees itself
// on close.
#pragma once

#include <memory>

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
}  // namespace korvex::ui

namespace korvex::sales {

class TSalesOperations;

class TSeznamMize : public shell::TOkvirnoOkno {
public:
    TSeznamMize(shell::TdZentavo& Main, TSalesOperations& Prodaja);
    ~TSeznamMize() override;

    // (Re)opens the open lines of the table IzbranaMiza.
    void NapolniTabelo();
    // The current line's quantity + 1 or − 1 (only above 0), with the
    // table's amount.
    void GumbNovClick() { SpremeniKolicino(+1); }
    void GumbUrediClick() { SpremeniKolicino(-1); }
    // "RAČUN": the table's open lines into the bill, the map told to close
    // ("ZAPRI" in MapaMiza), this window closed.
    void GumbKarticaClick();
    void GumbVrsticaGorClick();
    void GumbVrsticaDolClick();
    void GumbZapriClick() { Close(); }

    // Lays the design area out for a screen of Width x Height.
    void Razporedi(int Width, int Height);

    // The table's number, set by the opener.
    ui::TEdit* IzbranaMiza;
    // The map's chosen-table field, told "ZAPRI" once the table is taken;
    // none: nobody is told.
    ui::TEdit* MapaMiza = nullptr;
    rezezo::dataset::TREZEZOQuery* Mize = nullptr;

    ui::TLabel* NaslovSeznama;
    ui::TDataGrid* DBAdvGrid1;
    ui::TTouchButton* GumbNov;
    ui::TTouchButton* GumbUredi;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbKartica;
    ui::TTouchButton* GumbZapri;

private:
    void SpremeniKolicino(int Za);

    TSalesOperations& Prodaja_;
    // Owns the list and the grid's data source; freed before the window's
    // controls.
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

}  // namespace korvex::sales
