// The document list ("SEZNAM DOKUMENTOV"): the stored documents of one kind
// (retail bills "MP", delivery notes "IP", own use "LR"), either of a period
// or by bill number, newest first, with the selected document's content
// beside them and the document menu for it. The period is written by its
// buttons and by the period dialog, which finds DatumOd, DatumDo and
// NaslovniTekstObdobja under "TSeznamDokumentov"; the keypad writes a
// searched number into IskaniRacun under the same name. Created for one
// modal showing; frees itself on close.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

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
class TMemo;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TSeznamDokumentov : public shell::TOkvirnoOkno {
public:
    explicit TSeznamDokumentov(shell::TdZentavo& Main);
    ~TSeznamDokumentov() override;

    // The list's statement: the period form (":dat1", ":dat2", ":dok1"), or
    // with Iskanje the search by number (":st1", ":dok1").
    static QStringList UkazSeznama(bool Iskanje);
    // The selected document's lines (":kl1").
    static QStringList UkazPozicij();

    // What the general menu does before showing the window: "Blagajna"
    // chosen, the period today, the list filled.
    void PripraviObOdprtju();
    // Fills the list: the searched number of the kind when IskaniRacun holds
    // one (which empties it), otherwise the kind's documents of the period.
    void NapolniTabelo();
    // Writes the current document's content into VsebinaRacuna; empty
    // without a row.
    void DokumentiAfterScroll();

    // Period buttons: "Danes", "Včeraj", "Mesec", "Pretekli mesec", "Od-do".
    void GumbTestPovezaveClick();
    void GumbRocnoPotrdiClick();
    void AdvGlowButton1Click();
    void GumbPretekliMesecClick();
    void AdvGlowButton2Click();
    // Kind buttons.
    void GumbBlagajnaClick();
    void GumbDobavniceClick();
    void GumbLastnaRabaClick();
    // The keypad for a bill number, then the list.
    void GumbIskanjeRacunaClick();
    // The document menu for the selected document, then the list again.
    void GumbSkupineClick();
    // "TXT": the invoice export of the period, then its notice.
    void AdvGlowButton3Click();
    void GumbVrsticaDolClick();
    void GumbVrsticaGorClick();
    void GumbNEClick() { Close(); }

    // Adds a button to the action row under the content; the row's buttons
    // share its width in the order they were added.
    ui::TTouchButton* DodajGumbDejanja(const char* Name, const QString& Caption, const QString& Hint);

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    rezezo::dataset::TREZEZOQuery* Dokumenti = nullptr;
    rezezo::dataset::TREZEZOQuery* Pozicije = nullptr;

    // "MP", "IP" or "LR".
    ui::TEdit* VrstaDokumenta;
    // The searched number between a keypad entry and the next fill.
    ui::TEdit* IskaniRacun;
    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    ui::TLabel* NaslovniTekstObdobja;
    ui::TLabel* Label2;
    ui::TMemo* VsebinaRacuna;
    ui::TDataGrid* DBAdvGrid1;

    ui::TTouchButton* GumbTestPovezave;
    ui::TTouchButton* GumbRocnoPotrdi;
    ui::TTouchButton* AdvGlowButton1;
    ui::TTouchButton* GumbPretekliMesec;
    ui::TTouchButton* AdvGlowButton2;
    ui::TTouchButton* GumbBlagajna;
    ui::TTouchButton* GumbDobavnice;
    ui::TTouchButton* GumbLastnaRaba;
    ui::TTouchButton* GumbIskanjeRacuna;
    ui::TTouchButton* GumbSkupine;
    ui::TTouchButton* AdvGlowButton3;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbNE;

private:
    void NastaviObdobje(const TObdobje& Obdobje);
    // Izbran painted chosen and the other kind buttons plain, the kind and
    // the title set, the list filled.
    void IzberiVrsto(ui::TTouchButton* Izbran, const char* Vrsta, const QString& Naslov);

    std::vector<ui::TTouchButton*> Dejanja_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// Opens the list over Opener as the general menu does: laid out, prepared
// (PripraviObOdprtju), the opener's header copied, shown modally.
void OdpriSeznamDokumentov(shell::TdZentavo& Main, ui::TForm* Opener);

}  // namespace korvex::backoffice
