// The entry window of one customer ("PODATKI O STRANKI"): name in two
// lines, tax id, address, post code, place, e-mail, phone and whether the
// customer pays VAT. Leaving the post code fills the place from poste, and
// leaving the place fills both; the register button takes a company's data
// from the public register through the text dialog. Saving writes the row
// of stranke and brings the opening list's copy in line. Created for one
// modal showing; frees itself on close, and closing it without saving
// writes nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "app/backoffice/vnosna_tipkovnica.h"
#include "app/shell/settings/okvirno_okno.h"

namespace korvex::ui {
class TEdit;
class TLabel;
class TRadioGroup;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TSeznamStrank;

class TVnosStranke : public shell::TOkvirnoOkno {
public:
    // Seznam is the list that opened it (null for none): its copy follows
    // a save.
    TVnosStranke(shell::TdZentavo& Main, TSeznamStrank* Seznam);

    // A new customer: mode "NOV", code "NOVA", empty fields, "zavezanec".
    void PripraviNovo();
    // The highest numeric code of stranke + 1 ("1" for an empty table).
    QString ProstaSifra();
    // Writes the customer (an insert with a fresh code for VnosMode "NOV",
    // otherwise an update by VnosSifra), brings the list in line and
    // closes.
    void ShraniStranko();
    // The place of the typed post code, and the post code and place of the
    // typed place, from poste; nothing changes when poste has no row.
    void VnosPostaExit();
    void VnosKrajExit();
    // The public register's search in the text dialog; its confirmed hit
    // fills the fields, and nothing is stored until the window is saved.
    void GumbJavnaBazaClick();
    void GumbZapriClick() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TLabel* NaslovVnosa;
    ui::TEdit* VnosNaziv1;
    ui::TEdit* VnosNaziv2;
    ui::TEdit* VnosID;
    ui::TEdit* VnosNaslov;
    ui::TEdit* VnosPosta;
    ui::TEdit* VnosKraj;
    ui::TEdit* VnosEmail;
    ui::TEdit* VnosTelefon;
    // "zavezanec" (Da) or "NE zavezanec" (Ne).
    ui::TRadioGroup* VnosZavezanec;
    ui::TTouchButton* GumbJavnaBaza;
    ui::TTouchButton* GumbPotrdi;
    ui::TTouchButton* GumbZapri;
    // Hidden: "NOV" or "UREDI", and the code ("NOVA" until a new customer
    // is saved).
    ui::TEdit* VnosMode;
    ui::TEdit* VnosSifra;
    std::unique_ptr<TVnosnaTipkovnica> Tipkovnica;

private:
    QPointer<TSeznamStrank> Seznam_;
};

// The entry window for a new customer over the main window, modal.
void NovaStranka(shell::TdZentavo& Main);

}  // namespace korvex::backoffice
