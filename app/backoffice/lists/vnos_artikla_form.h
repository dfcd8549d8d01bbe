// The entry window of one article ("PODATKI O ARTIKLU"): name, unit, VAT,
// prices, barcode, goods group and subgroup, status, kind, the kitchen and
// till-button flags, and the look of its till button (short caption,
// colour, picture) on a preview. It shows the first components of the
// article's composition. Saving writes the row of artikli, brings the
// list's copy in line and gives the article's till buttons its colour.
// The article list creates it for one modal showing; it frees itself on
// close, and closing it without saving writes nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <memory>

#include "app/backoffice/vnosna_tipkovnica.h"
#include "app/shell/settings/okvirno_okno.h"

namespace korvex::ui {
class TCheckBox;
class TEdit;
class TLabel;
class TRadioGroup;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TSeznamArtiklov;

class TVnosArtikla : public shell::TOkvirnoOkno {
public:
    // A new article's preview colour.
    static constexpr const char* BarvaNovegaGumba = "$00FFAE1F";
    // The swatches' colours, in their order.
    static constexpr std::array<os::TColor, 12> BarveVzorcev = {0x0000B977, 0x0000B2F3, 0x001D98FF, 0x00001EB0,
                                                                0x00002F63, 0x00878787, 0x005A5A5A, 0x00AC0072,
                                                                0x00FFAE1F, 0x00CCD800, os::clYellow, 0x00FF80FF};

    // Seznam is the list that opened it: its copy follows a save.
    TVnosArtikla(shell::TdZentavo& Main, TSeznamArtiklov* Seznam);

    // The highest numeric code of artikli + 1 ("1" for an empty table).
    QString ProstaSifra();
    // The name of the group of code Sifra, or "" for none.
    QString ImeBlagovneSkupine(const QString& Sifra);
    // The code of the first group named Ime, or "" for none.
    QString SifraBlagovneSkupine(const QString& Ime);
    // Puts the first three components' names into the "Normativ:" lines.
    void NapolniNormativ(const QString& Sifra);
    // Writes the article (an insert for VnosMode "NOV", otherwise an update
    // by VnosSifra), brings the list in line, colours the article's till
    // buttons and closes. Without the right, or with a price that is no
    // number, nothing is written and the window stays open.
    void ShraniArtikel();
    void GumbZapriClick() { Close(); }
    // The swatch's colour on the preview.
    void VzorecClick(const ui::TTouchPanel& Vzorec);
    void GumbSlikaClick();
    void GumbSkupinaClick();
    void GumbSestavaClick();

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TLabel* NaslovVnosa;
    ui::TEdit* VnosOpis1;
    ui::TEdit* VnosEnota;
    ui::TEdit* VnosPc;
    ui::TEdit* VnosLastnaCena;
    ui::TEdit* VnosEan;
    ui::TEdit* VnosKratko;
    ui::TEdit* VnosSkupina;
    ui::TEdit* VnosPodskupina;
    ui::TTouchButton* GumbSkupina;
    ui::TLabel* LabelDDV;
    ui::TLabel* LabelPCzDDV;
    ui::TRadioGroup* IzbiraDDV;
    ui::TRadioGroup* IzbiraStatus;
    ui::TRadioGroup* IzbiraVrsta;
    ui::TCheckBox* GumbBlagajne;
    ui::TCheckBox* Kuhinja;
    // The till button as it will look; a click chooses its picture.
    ui::TTouchButton* GumbSlika;
    // Swatch N at index N - 1.
    std::array<ui::TTouchPanel*, 12> Vzorci{};
    std::array<ui::TEdit*, 3> Normativ{};
    ui::TTouchButton* GumbSestava;
    ui::TTouchButton* GumbPotrdi;
    ui::TTouchButton* GumbZapri;
    // Hidden: "NOV" or "UREDI", the code, the group codes, the picture.
    ui::TEdit* VnosMode;
    ui::TEdit* VnosSifra;
    ui::TEdit* VnosSifraSkupine;
    ui::TEdit* VnosSifraPodskupine;
    ui::TEdit* VnosSlike;
    std::unique_ptr<TVnosnaTipkovnica> Tipkovnica;

private:
    void KratkoEnter();

    QPointer<TSeznamArtiklov> Seznam_;
};

}  // namespace korvex::backoffice
