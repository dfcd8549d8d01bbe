// The payment dialog over the current bill: one or two payment lines (the
// first takes whatever the others leave of the total), discounts, the note,
// the customer and the change; it then closes the bill as a mixed payment,
// a delivery note or own use through the bill closing. In its second mode
// ("SPREMEMBAPLACILA", KateriDokument the stored bill's key) it rewrites the
// payment columns of a stored bill instead. It frees itself on close.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "platform/ui/form.h"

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
class TNumericEdit;
class TTimer;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TSalesOperations;

class TZakljucekRacuna : public ui::TForm {
public:
    TZakljucekRacuna(shell::TdZentavo& Main, TSalesOperations& Prodaja);
    ~TZakljucekRacuna() override;

    // The window conventions over the main window, and the clock.
    void FormCreate() override;

    // The offered kinds of the form F: "G" and "K" from the catalogue,
    // "U" the coupons; inactive ones too.
    void NapolniNacinePlacila(const QString& F);
    // The current offered kind as a chosen line of the running total, unless
    // two lines exist or the kind is chosen already.
    void VpisiIzbiroPlacila();
    // The first line takes the running total less the lines after it.
    void UskladiIzbranaPlacila();
    // The keypad's amount for the current chosen line.
    void VnesiZnesekIzbranegaPlacila();
    // A chosen line of Znesek for the first offered kind of the form F,
    // whose kinds are then on show. Without such a kind the line takes one
    // named Vrsta of the form F, so that the write-back of the second mode
    // still finds the amount's column.
    void DodajPlaciloOblike(const QString& F, const QString& Vrsta, double Znesek);

    void GumbBrisiClick();
    void GumbPopustProcentClick();
    void GumbPopustZnesekClick();
    void GumbOpombaClick();
    void GumbKupecClick();
    void GumbDobavnicaClick();
    void GumbLastnaRabaClick();
    void GumbTiskanjeClick();
    // The cash received, and the change it leaves.
    void PrejetaGotovinaClick();
    void Timer1Timer();

    // On a screen less than 1000 pixels high, "DRUGO", "LASTNA RABA" and
    // "TISKANJE" take 14 points (before the fitting).
    void ManjsaPisava(int ScreenHeight);
    // Fits the design layout to a screen of Width x Height by the factors
    // and gaps of Resolucija.txt, both panels centred. The show handler
    // runs it once, for the screen's size.
    void KorekcijaMrezeGumbov(int Width, int Height);

    // Hidden state: the mode ("BLAGAJNA" or "SPREMEMBAPLACILA") and the
    // stored bill's key in the second mode.
    ui::TEdit* VnosMode;
    ui::TEdit* KateriDokument;
    // The offered kinds and the chosen lines (in memory only).
    rezezo::dataset::TREZEZOQuery* NaciniPlacila = nullptr;
    rezezo::dataset::TREZEZOQuery* IzbranNacinPlacila = nullptr;
    // Where the keypad writes an amount.
    ui::TNumericEdit* ZnesekNacinaPlacila;

    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TTimer* Timer1;

    // The margins and the two panels.
    ui::TTouchPanel* AdvPanelZgoraj;
    ui::TTouchPanel* AdvPanelLevo;
    ui::TTouchPanel* AdvPanelDesno;
    ui::TTouchPanel* AdvPanel1;  // left: offered kinds
    ui::TTouchPanel* AdvPanel2;  // right: chosen lines and actions

    ui::TTouchButton* GumbZapri;
    ui::TTouchPanel* AdvPanelNaslov;
    ui::TLabel* LabelNaslov;
    ui::TDataGrid* DBAdvGrid1;
    ui::TTouchButton* GumbGotovina;
    ui::TTouchButton* GumbKartica;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbBoni;
    ui::TTouchButton* GumbDrugo;
    ui::TTouchButton* GumbVrsticaDol;

    ui::TTouchPanel* AdvPanelSkupaj;
    ui::TLabel* LabelSkupajVrednost;
    ui::TLabel* LabelZnesekRacuna;
    ui::TDataGrid* DBAdvGrid2;
    ui::TTouchPanel* AdvPanelVracilo;
    ui::TLabel* LabelVracilo;
    ui::TLabel* LabelZnesekZaVrnit;
    ui::TTouchButton* GumbDobavnica;
    ui::TTouchButton* GumbKupec;
    ui::TTouchButton* GumbOpomba;
    ui::TTouchButton* GumbLastnaRaba;
    ui::TTouchButton* GumbBrisi;
    ui::TTouchButton* GumbPopustZnesek;
    ui::TTouchButton* GumbPopustProcent;
    ui::TTouchButton* GumbTiskanje;

private:
    void BuildControls();
    // True once the closing has stored the bill (it then holds status 4).
    bool Shranjen() const;
    // Closes the bill as Nacin, then the window. A closing that stored
    // nothing leaves the bill as the dialog found it (Vrni takes back what
    // the dialog gave it), so a second press gives nothing twice; one that
    // failed after storing (a receipt printer) closes the window too: the
    // bill is stored, and the main window's quick button reprints it.
    void Zakljuci(const QString& Nacin, const std::function<void()>& Vrni);
    // The chosen lines' payment columns written to the stored bill.
    void SpremeniPlacilo();
    // The running total shown in both total labels.
    void IzpisiZnesek();
    // Opens the keypad for an amount with the field preset to Privzeto:
    // what an entry that writes nothing leaves.
    void VnosZneska(const QString& Mode, const QString& Naslov, double Privzeto);

    shell::TdZentavo& Main_;
    TSalesOperations& Prodaja_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<rezezo::dataset::TDataSource> VirNacinov_;
    std::unique_ptr<rezezo::dataset::TDataSource> VirIzbranih_;
    std::unique_ptr<bridges::TDataSetGridSource> MrezaNacinov_;
    std::unique_ptr<bridges::TDataSetGridSource> MrezaIzbranih_;
    bool Prilagojeno_ = false;
};

}  // namespace korvex::sales
