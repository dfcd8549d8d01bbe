// The list of closings ("SEZNAM ZAKLJUČKOV"): one row per day of a period
// with the day's document totals of every kind, summed from dokumenti (not
// read from the stored closings), narrowed to one seller by the first three
// sellers' buttons; the marked day's closing printed again and its traffic
// exported again. The period is written by its buttons and by the period
// dialog, which finds DatumOd, DatumDo and NaslovniTekstObdobja under
// "TSeznamZakljuckov". Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

#include "app/backoffice/obdobje.h"
#include "app/shell/settings/okvirno_okno.h"
#include "engine/core/values/date_time.h"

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

class TSeznamZakljuckov : public shell::TOkvirnoOkno {
public:
    // Zakljuci runs the daily closing of a day: the general menu's, which
    // opened the list.
    using TZakljuci = std::function<void(rezezo::TDateTime Datum)>;

    TSeznamZakljuckov(shell::TdZentavo& Main, TZakljuci Zakljuci);
    ~TSeznamZakljuckov() override;

    // The list's statement: every seller's documents, or with the seller
    // line (":upor1") one seller's.
    static QStringList UkazZakljuckov(bool Prodajalec);
    // The sellers of the period with their totals.
    static QStringList UkazUporabnikov();

    // Fills the list for the period and FilterUporabnik, then the seller
    // buttons.
    void NapolniTabelo();
    // The first three sellers of the period get a button; the others none.
    void PostaviGumbeUporabnikov();
    // The period dates and heading, without refilling.
    void NastaviObdobje(const TObdobje& Obdobje);

    void GumbTestPovezaveClick();   // "Danes"
    void GumbRocnoPotrdiClick();    // "Včeraj"
    void AdvGlowButton1Click();     // "Mesec"
    void GumbPretekliMesecClick();
    void AdvGlowButton2Click();     // "Od-do"
    void GumbVsiUporabnikiClick();
    // Seller button Indeks (0 .. 2).
    void GumbUporabnikClick(int Indeks);
    // The marked day's closing printed again, after the question.
    void GumbSkupineClick();
    // The marked day's traffic exported again, after the question.
    void GumbPrenosNaFTPClick();
    void GumbVrsticaDolClick();
    void GumbVrsticaGorClick();
    void GumbNEClick() { Close(); }

    // The marked row's day; the zero date when the list has no row.
    rezezo::TDateTime OznacenDan() const;

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    rezezo::dataset::TREZEZOQuery* Zakljucki = nullptr;
    rezezo::dataset::TREZEZOQuery* DnevniUporabniki = nullptr;

    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    // A seller's code or "UPORABNIK"; its colour is the chosen button's.
    ui::TEdit* FilterUporabnik;
    ui::TLabel* NaslovniTekstObdobja;
    ui::TLabel* Label2;
    ui::TDataGrid* DBAdvGrid2;

    ui::TTouchButton* GumbTestPovezave;
    ui::TTouchButton* GumbRocnoPotrdi;
    ui::TTouchButton* AdvGlowButton1;
    ui::TTouchButton* GumbPretekliMesec;
    ui::TTouchButton* AdvGlowButton2;
    ui::TTouchButton* GumbVsiUporabniki;
    std::array<ui::TTouchButton*, 3> GumbUporabnik{};
    ui::TTouchButton* GumbSkupine;
    ui::TTouchButton* GumbPrenosNaFTP;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbNE;

private:
    // Heading from the dates, then the list.
    void PoObdobju(const TObdobje& Obdobje);
    // Paints Izbran in the highlight and the other seller buttons plain.
    void Pobarvaj(const ui::TTouchButton* Izbran);
    // "Označen je blagajniški zaključek <day>." and Vprasanje.
    bool Vprasaj(const QString& Vprasanje, rezezo::TDateTime Dan);

    TZakljuci Zakljuci_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// Opens the list over Opener as the general menu does: laid out, the
// period today, the list filled, the FTP button disabled without an FTP
// folder, the opener's header copied, shown modally.
void OdpriSeznamZakljuckov(shell::TdZentavo& Main, ui::TForm* Opener, TSeznamZakljuckov::TZakljuci Zakljuci);

}  // namespace korvex::backoffice
