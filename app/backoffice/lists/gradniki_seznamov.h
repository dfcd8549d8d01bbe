// What the lists and entry windows on the settings frame build alike: their
// queries on the program's database, a query's current text, hidden state
// fields, labels and fields in the frame's fonts, swatches painted in one
// colour, and the lists' grids, periods and columns of buttons.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "app/backoffice/obdobje.h"
#include "platform/os/color.h"

class QWidget;

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::bridges {
class TDataSetGridSource;
}

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::ui {
class TDataGrid;
class TDatePicker;
class TEdit;
class TLabel;
class TMirrorGradientControl;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

// A query of Owner on the program's database and session.
rezezo::dataset::TREZEZOQuery* PoizvedbaSeznama(rezezo::dataset::TComponent* Owner, const char* Name);
// The query closed and its text made of Vrstice, one line each.
void NastaviUkaz(rezezo::dataset::TREZEZOQuery& Query, const QStringList& Vrstice);
// Open and holding a row.
bool ImaVrstico(const rezezo::dataset::TREZEZOQuery& Query);
// The current row's field as text.
QString BesediloPolja(const rezezo::dataset::TREZEZOQuery& Query, const char* Field);

// Text with only its letters a-z in capitals: the entry windows' case
// rule, under which a Slovene letter stays as it stands.
QString VelikeCrkeAscii(const QString& Besedilo);

// A hidden field holding Text: a window's state.
ui::TEdit* SkritoPolje(QWidget* Okvir, const char* Name, const QString& Text = {});
// A white bold label and a black field in the frame's fonts, Size points.
ui::TLabel* NapisVnosa(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height, int Size,
                       const QString& Text);
ui::TEdit* PoljeVnosa(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height, int Size);
// A button of the frame in Colour whose hint names what it does.
ui::TTouchButton* GumbZNamigom(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height,
                               const QString& Caption, const QString& Hint, os::TColor Colour);
// All four appearance colours in Barva.
void PobarvajVzorec(ui::TMirrorGradientControl& Vzorec, os::TColor Barva);

// A column of a list's grid: its field (empty for an unbound column), its
// header and width (0 hides it, -1 leaves the grid's own), aligned right
// when Desno.
struct TStolpecMreze {
    const char* Polje;
    const char* Glava;
    int Sirina = -1;
    bool Desno = false;
};
// The heights of a list's rows and of its header row, and the points of
// their texts.
struct TVidezMreze {
    int Vrstica;
    int Glava;
    int Pisava;
    int PisavaGlave;
};
// A list's grid at those bounds: whole rows selected, the last column
// stretched over what is left.
ui::TDataGrid* MrezaSeznama(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height,
                            const TVidezMreze& Videz, std::initializer_list<TStolpecMreze> Stolpci);
// Grid showing Query's rows, through a data source that Owner holds. The
// window keeps the bridge and lets it go, the grid detached, before Owner.
std::unique_ptr<bridges::TDataSetGridSource> PoveziMrezo(ui::TDataGrid& Grid, rezezo::dataset::TREZEZOQuery* Query,
                                                         rezezo::dataset::TComponent* Owner);
// The row after or before the current one, when Query holds rows.
void VrsticaNaprej(rezezo::dataset::TREZEZOQuery& Query);
void VrsticaNazaj(rezezo::dataset::TREZEZOQuery& Query);

// The period of a list: its two dates, hidden, and the heading that shows
// them at Left, Top, Width wide. The period dialog finds the three under
// "<Okno>.DatumOd", "<Okno>.DatumDo" and "<Okno>.NaslovniTekstObdobja".
struct TObdobjeSeznama {
    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    ui::TLabel* Naslov;
};
TObdobjeSeznama ObdobjeSeznama(QWidget* Okvir, const char* Okno, int Left, int Top, int Width);
// The dates of Obdobje and their heading.
void NastaviObdobje(ui::TDatePicker& DatumOd, ui::TDatePicker& DatumDo, ui::TLabel& Naslov, const TObdobje& Obdobje);

// A button of a list's column: where the window keeps it, its form name and
// what a click does.
struct TGumbStolpca {
    ui::TTouchButton** Gumb;
    const char* Ime;
    std::function<void()> Klik;
};
// A column of buttons: the first one's left and top, their size, Korak from
// one top to the next, their colour, and their captions' points (bold and
// white), or the frame's own font when Pisava is 0.
struct TStolpecGumbov {
    int Levo;
    int Vrh;
    int Sirina;
    int Visina;
    int Korak;
    int Pisava;
    os::TColor Barva;
};
// "Danes", "Včeraj", "Mesec", "Pretekli mesec" and "Od-do" down the column,
// in that order; returns the top of the row below them.
int GumbiObdobij(QWidget* Okvir, const TStolpecGumbov& Stolpec, const std::array<TGumbStolpca, 5>& Gumbi);
// The same column as most windows name its buttons: GumbTestPovezave,
// GumbRocnoPotrdi, AdvGlowButton1 and GumbPretekliMesec, each calling its
// "...Click", and OdDo (named ImeOdDo) calling KlikOdDo.
template <class TOkno>
int GumbiObdobijOkna(TOkno& Okno, const TStolpecGumbov& Stolpec, ui::TTouchButton* TOkno::*OdDo, const char* ImeOdDo,
                     void (TOkno::*KlikOdDo)())
{
    TOkno* O = &Okno;
    return GumbiObdobij(Okno.Okvir, Stolpec,
                        {{{&O->GumbTestPovezave, "GumbTestPovezave", [O] { O->GumbTestPovezaveClick(); }},
                          {&O->GumbRocnoPotrdi, "GumbRocnoPotrdi", [O] { O->GumbRocnoPotrdiClick(); }},
                          {&O->AdvGlowButton1, "AdvGlowButton1", [O] { O->AdvGlowButton1Click(); }},
                          {&O->GumbPretekliMesec, "GumbPretekliMesec", [O] { O->GumbPretekliMesecClick(); }},
                          {&(O->*OdDo), ImeOdDo, [O, KlikOdDo] { (O->*KlikOdDo)(); }}}});
}
// "▲" and "▼" halving one row of the column at Vrh, in its colour and the
// frame's font, each with its hint.
void GumbaVrstic(QWidget* Okvir, const TStolpecGumbov& Stolpec, int Vrh, const TGumbStolpca& Gor,
                 const QString& NamigGor, const TGumbStolpca& Dol, const QString& NamigDol);
// The two as the lists name them: GumbVrsticaGor and GumbVrsticaDol, each
// calling its "...Click".
template <class TOkno>
void GumbaVrsticOkna(TOkno& Okno, const TStolpecGumbov& Stolpec, int Vrh, const QString& NamigGor,
                     const QString& NamigDol)
{
    TOkno* O = &Okno;
    GumbaVrstic(Okno.Okvir, Stolpec, Vrh, {&O->GumbVrsticaGor, "GumbVrsticaGor", [O] { O->GumbVrsticaGorClick(); }},
                NamigGor, {&O->GumbVrsticaDol, "GumbVrsticaDol", [O] { O->GumbVrsticaDolClick(); }}, NamigDol);
}
// The users' column: "Vsi uporabniki" (GumbVsiUporabniki) at its top in
// Izbrana, then Gumbi ("GumbUporabnik1", ...) hidden below it in the
// column's colour; Klik gets a user button's index. Returns the first.
ui::TTouchButton* GumbiUporabnikov(QWidget* Okvir, const TStolpecGumbov& Stolpec, os::TColor Izbrana,
                                   std::span<ui::TTouchButton*> Gumbi, const std::function<void()>& Vsi,
                                   const std::function<void(int)>& Klik);
// Izbran painted in Izbrana, every other of Gumbi in Navadna.
void PobarvajIzbranega(shell::TdZentavo& Main, const std::vector<ui::TTouchButton*>& Gumbi,
                       const ui::TTouchButton* Izbran, const QString& Izbrana, const QString& Navadna);

}  // namespace korvex::backoffice
