// The customer list ("SEZNAM STRANK"): names and tax ids of stranke, with
// search, new, edit and delete and, when a till or a bill window opens it,
// the choice of a customer: for the current bill ("BLAGAJNA",
// "ZAKJUCEKBLAGAJNE") or, after a question, for an issued document
// ("DOKUMENTMENI", "SPREMENISTRANKO"). Its rows are a private copy that the
// entry window and the delete keep in line without a refill. Created for
// one modal showing; frees itself on close.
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

namespace korvex::ui {
class TDataGrid;
class TEdit;
class TLabel;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TSeznamStrank : public shell::TOkvirnoOkno {
public:
    explicit TSeznamStrank(shell::TdZentavo& Main);
    ~TSeznamStrank() override;

    // Fills the copy from stranke, those whose name or tax id holds the
    // search text when there is one, ordered by name; the text is spent.
    void NapolniTabelo();
    // The current row's customer where KamVpisemIzbiro says, then the list
    // closes (also when nothing was chosen).
    void IzberiStranko();
    // The entry window for the customer of code Sifra (the current row), or
    // for "NOVA" a new one. The list's clock rests while it is open.
    void OdpriPodatkeOStranki(const QString& Sifra);
    // Whether any document names the customer of code Sifra.
    bool StrankaVUporabi(const QString& Sifra);

    void GumbDolClick();
    void GumbGorClick();
    void GumbNajdiClick();
    void GumbDodajClick() { OdpriPodatkeOStranki(QStringLiteral("NOVA")); }
    void GumbUrediClick();
    void GumbBrisiClick();
    void GumbIzberiClick() { IzberiStranko(); }
    void GumbZapriClick();
    // Chooses while the choice is offered, otherwise edits the row.
    void DBAdvGrid1DblClick();

    // Centres the design on a screen of that size as the lists do, and
    // maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    rezezo::dataset::TREZEZOQuery* Stranke = nullptr;

    ui::TLabel* NaslovSeznama;
    ui::TDataGrid* DBAdvGrid1;
    // Hidden inputs: the search text ("STRANKA": none) and where a choice
    // goes.
    ui::TEdit* FilterStrank;
    ui::TEdit* KamVpisemIzbiro;
    // The issued document of the two document targets: its key and its
    // printed number.
    QString Kljuc;
    QString StevilkaRacuna;

    ui::TTouchButton* GumbGor;
    ui::TTouchButton* GumbDol;
    ui::TTouchButton* GumbNajdi;
    ui::TTouchButton* GumbDodaj;
    ui::TTouchButton* GumbUredi;
    ui::TTouchButton* GumbBrisi;
    // Hidden unless the opener offers the choice.
    ui::TTouchButton* GumbIzberi;
    ui::TTouchButton* GumbZapri;

private:
    bool ImaVrstico() const;
    QString Polje(const char* Field) const;
    void Zapri(int Rezultat);

    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// The list over the main window, filled, the choice shown, modal; Kljuc
// and StevilkaRacuna name the document of the two document targets.
void OdpriSeznamStrank(shell::TdZentavo& Main, const QString& KamVpisemIzbiro, const QString& Kljuc,
                       const QString& StevilkaRacuna);

}  // namespace korvex::backoffice
