// The list of operators ("SEZNAM UPORABNIKOV"): an administrator adds,
// edits and deletes the rows of uporabniki. Adding and editing happen on
// the user page of the settings window, which saves the row and brings this
// list's own copy of the rows in line. Created for one modal showing; frees
// itself on close.
#pragma once

#include <QString>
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
}

namespace korvex::shell {

class TdZentavo;

class TSeznamUporabnikov : public TOkvirnoOkno {
public:
    explicit TSeznamUporabnikov(TdZentavo& Main);
    ~TSeznamUporabnikov() override;

    // (Re)opens the list's rows, ordered by name.
    void NapolniTabelo();
    // Opens the user page for a code, or for "NOV" a new operator.
    void OdpriPodatkeUporabnika(const QString& Sifra);

    void GumbNovClick();
    void GumbUrediClick();
    void GumbBrisiClick();
    void GumbVrsticaGorClick();
    void GumbVrsticaDolClick();
    void GumbZapriClick();

    // Centres the design on the screen as the lists do, and maximises.
    void Razporedi() { RazporediOkvir(*this, Okvir_, true); }

    rezezo::dataset::TREZEZOQuery* Uporabniki = nullptr;
    rezezo::dataset::TREZEZOQuery* Ukaz = nullptr;

    ui::TLabel* NaslovSeznama;
    ui::TTouchPanel* AdvPanel6;
    ui::TTouchPanel* AdvPanel9;
    ui::TTouchPanel* AdvPanel1;
    ui::TTouchPanel* AdvPanel8;

    ui::TDataGrid* DBAdvGrid1;
    ui::TTouchButton* GumbNov;
    ui::TTouchButton* GumbUredi;
    ui::TTouchButton* GumbBrisi;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbZapri;

private:
    // Owns the queries and the grid's data source; freed before the
    // window's controls.
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    rezezo::dataset::TDataSource* Vir_ = nullptr;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// The form variable: the open users list, or null.
extern ui::TFormRef<TSeznamUporabnikov> SeznamUporabnikov;

}  // namespace korvex::shell
