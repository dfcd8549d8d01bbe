// The article list ("SEZNAM ARTIKLOV"): names and prices of artikli, with
// search, new, edit and delete, the goods groups, an article's other data
// and, when the till opens it, the pick of an article into the main window's
// four hidden fields. Its rows are a private copy that the entry window and
// the delete keep in line without a refill. Created for one modal showing;
// frees itself on close.
#pragma once

#include <QString>
#include <memory>

#include "app/shell/settings/okvirno_okno.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::bridges {
class TDataSetGridSource;
}

namespace korvex::shell {
struct TIzbiraArtikla;
}

namespace korvex::ui {
class TDataGrid;
class TEdit;
class TLabel;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

// The logged-in user's right to change and delete articles: false while
// nobody is logged in.
bool PravicaBrisanja(const shell::TdZentavo& Main);

class TSeznamArtiklov : public shell::TOkvirnoOkno {
public:
    explicit TSeznamArtiklov(shell::TdZentavo& Main);
    ~TSeznamArtiklov() override;

    // Fills the copy from artikli by the filters and the search text,
    // ordered by name; the search text is spent.
    void NapolniTabelo();
    // The entry window for the article of code Sifra (the current row), or
    // for "NOVA" a new one. The list's clock rests while it is open.
    void OdpriPodatkeOArtiklu(const QString& Sifra);

    // Whether the article of code Sifra is on any bill line or has
    // composition rows of its own: then it is not deleted.
    bool ArtikelVUporabi(const QString& Sifra);

    void GumbDolClick();
    void GumbGorClick();
    void GumbNajdiClick();
    void GumbNovClick() { OdpriPodatkeOArtiklu(QStringLiteral("NOVA")); }
    void GumbUrediClick();
    void GumbZbrisiClick();
    void GumbSkupineClick();
    void GumbDrugiPodatkiClick();
    // The current row into the main window's four fields, then close.
    void GumbIzberiClick();
    // Nothing picked ("XXX"), then close.
    void GumbZapriClick();

    // Places the design on a screen of that size, its top and bottom
    // margins Cetrtine quarters of the spare height (2 centres it), and
    // maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight, int Cetrtine = 2);

    rezezo::dataset::TREZEZOQuery* Artikli = nullptr;

    ui::TLabel* Label3;
    ui::TDataGrid* DBAdvGrid1;
    // Hidden inputs, their defaults meaning "none".
    ui::TEdit* VnosIskanje;
    ui::TEdit* FilterSkupina;
    ui::TEdit* FilterPodSkupina;
    ui::TEdit* VnosMode;
    ui::TTouchButton* GumbGor;
    ui::TTouchButton* GumbDol;
    ui::TTouchButton* GumbNajdi;
    ui::TTouchButton* GumbNov;
    ui::TTouchButton* GumbUredi;
    ui::TTouchButton* GumbZbrisi;
    ui::TTouchButton* GumbSkupine;
    ui::TTouchButton* GumbDrugiPodatki;
    // Hidden unless the opener offers the pick.
    ui::TTouchButton* GumbIzberi;
    ui::TTouchButton* GumbZapri;

private:
    bool ImaVrstico() const;
    QString Polje(const char* Field) const;
    // The notice of a missing right, the second line naming the action.
    void NiDovoljenja(const QString& Dejanje);

    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// The list over the main window, filled, modal: keeping articles without
// Izbira; with it, the pick shown and the list's mode, title and margins as
// Izbira gives them.
void OdpriSeznamArtiklov(shell::TdZentavo& Main, const shell::TIzbiraArtikla* Izbira);

}  // namespace korvex::backoffice
