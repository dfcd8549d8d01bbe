// The document menu: what may be done with one stored bill chosen in the
// document list. Its customer is changed or removed, the bill is cancelled
// by a new bill of negated lines, its recorded payment is changed in the
// payment dialog, a copy is printed, and the log of its printed copies is
// shown. A storno and a copy load the stored bill into the main window's
// bill and close it through the bill closing, replacing whatever bill the
// main window held. Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <array>
#include <memory>

#include "app/shell/settings/okvirno_okno.h"
#include "engine/core/values/date_time.h"
#include "platform/ui/form.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TEdit;
}

namespace korvex::sales {

class TSalesOperations;

class TDokumentMeni : public shell::TOkvirnoOkno {
public:
    // Entries 1 to 7 at the indexes 0 to 6; the seventh is hidden.
    static constexpr int SteviloVnosov = 7;

    explicit TDokumentMeni(shell::TdZentavo& Main);
    ~TDokumentMeni() override;

    // The customer list for a choice of the bill's customer: the button's
    // target "DOKUMENTMENI", the panel's and the label's "SPREMENISTRANKO".
    void Gumb1Click() { SpremeniStranko(QStringLiteral("DOKUMENTMENI")); }
    void Napis1Click() { SpremeniStranko(QStringLiteral("SPREMENISTRANKO")); }
    void OdstraniStranko();
    void StornirajDokument();
    void SpremembaPlacila();
    void KopijaDokumenta();
    void DnevnikKopij();
    void GumbNEClick() { Close(); }

    // The yes-or-no question of an action whose first line is Vrstica;
    // true on yes.
    bool Vprasaj(const QString& Vrstica);

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    // The bill's state, set by its opener.
    ui::TEdit* KateriDokument;
    ui::TEdit* StevilkaRacuna;
    ui::TEdit* DatumUraRacuna;
    ui::TLabel* NaslovMeniDokument;
    // The stored bill's payment columns.
    rezezo::dataset::TREZEZOQuery* Dokument = nullptr;

    std::array<ui::TTouchButton*, SteviloVnosov> Gumb{};
    std::array<ui::TTouchPanel*, SteviloVnosov> Panel{};
    std::array<ui::TLabel*, SteviloVnosov> Napis{};
    ui::TTouchButton* GumbNE;

private:
    void SpremeniStranko(const QString& KamVpisemIzbiro);
    // Reads the stored bill's payment columns into Dokument; false, after
    // the notice, when the bill is no longer stored.
    bool PreberiDokument();
    // The stored bill's lines and header into the main window's bill, the
    // customer chosen as its own.
    void NaloziRacun();
    // Closes the loaded bill as a mixed payment. A failed closing leaves an
    // empty bill rather than the loaded one with its payment lines given,
    // unless it stored the cancelling bill (which then stays, as a closing
    // leaves a stored bill); a failed copy always does.
    void ZakljuciNalozeni(bool Kopija);
    TSalesOperations& Prodaja() const;

    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
};

// The form variable: the open document menu, or null.
extern ui::TFormRef<TDokumentMeni> DokumentMeni;

// Shows the document menu modally over Main for the stored bill of key
// Kljuc, numbered PoslovniProstor-ElektronskaNaprava-Stevilka and created
// at Kreirano (the document list opens it so).
void OdpriDokumentMeni(shell::TdZentavo& Main, const QString& Kljuc, const QString& PoslovniProstor,
                       const QString& ElektronskaNaprava, const QString& Stevilka, rezezo::TDateTime Kreirano);

}  // namespace korvex::sales
