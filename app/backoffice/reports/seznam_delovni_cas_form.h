// The working-time list ("DELOVNI ČAS"): the attendance rows of prijave in a
// period, each with its shift's duration, a button per employee with the
// employee's total, and the list printed on the receipt printer. An
// administrator sees everybody; any other user only their own rows, forced
// at every fill. Durations come from the clock times alone, in the
// statements themselves. The period is written by its buttons and by the
// period dialog, which finds DatumOd, DatumDo and NaslovniTekstObdobja under
// "TSeznamDelovniCas". Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <memory>

#include "app/backoffice/obdobje.h"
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
class TDatePicker;
class TEdit;
class TLabel;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

// FilterUporabnik's value for every employee.
inline constexpr const char* kVsiUporabniki = "UPORABNIK";

class TSeznamDelovniCas : public shell::TOkvirnoOkno {
public:
    explicit TSeznamDelovniCas(shell::TdZentavo& Main);
    ~TSeznamDelovniCas() override;

    // The list's statement: every employee's rows, or with the employee line
    // (":dav1") one employee's.
    static QStringList UkazSeznama(bool Zaposleni);
    // The two sums of the durations: for one employee (":zaposl1"), or for
    // every employee in one group.
    static QStringList UkazVsot(bool Zaposleni);
    // The employees with rows in the period, in name order; with the
    // employee line (":zapo1") only that one.
    static QStringList UkazGumbov(bool Zaposleni);

    // What the general menu does before showing the window: the period
    // today, the buttons set up and painted with "Vsi uporabniki" chosen,
    // every employee, the list filled, and the title: everybody for an
    // administrator, the first row's name for any other user.
    void PripraviObOdprtju();
    // Fills the list for the period and FilterUporabnik.
    void NapolniTabelo();
    // The total time of the period for a tax number or kVsiUporabniki,
    // "<hours>h <minutes>min"; "0h 0min" without rows.
    QString VseUreMinute(const QString& Zaposleni);
    // The employee buttons for the period: an administrator's "Vsi
    // uporabniki" and up to six employees, any other user's own button.
    void PostaviGumbeUporabnikov();
    // "Od-do": the period dialog, then the heading, buttons and list.
    void IzberiObdobje();

    void GumbDanesClick();
    void GumbVcerajClick();
    void GumbMesecClick();
    void GumbPretekliMesecClick();
    void GumbOdDoClick() { IzberiObdobje(); }
    void GumbVsiUporabnikiClick();
    // Employee button Indeks (0 .. 5).
    void GumbUporabnikClick(int Indeks);
    void GumbVrsticaDolClick();
    void GumbVrsticaGorClick();
    // "Tiskaj ure": the list printed on the receipt printer.
    void GumbSkupineClick();
    void GumbNEClick() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    rezezo::dataset::TREZEZOQuery* Seznam = nullptr;
    rezezo::dataset::TREZEZOQuery* Vsote = nullptr;
    rezezo::dataset::TREZEZOQuery* Gumbi = nullptr;

    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    // A tax number or kVsiUporabniki; its colour is the chosen button's.
    ui::TEdit* FilterUporabnik;
    ui::TLabel* NaslovniTekstObdobja;
    ui::TLabel* Label2;
    ui::TDataGrid* DBAdvGrid1;

    ui::TTouchButton* GumbDanes;
    ui::TTouchButton* GumbVceraj;
    ui::TTouchButton* GumbMesec;
    ui::TTouchButton* GumbPretekliMesec;
    ui::TTouchButton* GumbOdDo;
    ui::TTouchButton* GumbVsiUporabniki;
    std::array<ui::TTouchButton*, 6> GumbUporabnik{};
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbSkupine;
    ui::TTouchButton* GumbNE;

private:
    void NastaviObdobje(const TObdobje& Obdobje);
    // Heading, buttons and list after a new period.
    void PoObdobju();
    // Paints Izbran in the highlight and the other employee buttons plain.
    void Pobarvaj(const ui::TTouchButton* Izbran);
    // The list's first row's name; empty without rows.
    QString ImePrveVrstice();
    bool Administrator() const;
    QString Davcna() const;

    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// Opens the list over Opener as the general menu does: laid out, prepared
// (PripraviObOdprtju), the opener's header copied, shown modally.
void OdpriSeznamDelovniCas(shell::TdZentavo& Main, ui::TForm* Opener);

}  // namespace korvex::backoffice
