// The entry window of one goods group ("PODATKI O SKUPINI"): its name, its
// position on the lists and the till ("Vrstni red:") and its button colour
// ("Barva:") chosen from ten swatches; a subgroup may also take the colour
// of its main group. Saving writes the group's row of blagovneskupine and
// brings the opening list in line. The goods-group list creates it for one
// modal showing (OdpriPodatkeOSkupini); it frees itself on close, and
// closing it without saving writes nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <memory>

#include "app/backoffice/vnosna_tipkovnica.h"
#include "app/shell/settings/okvirno_okno.h"
#include "platform/ui/std_controls.h"

namespace korvex::ui {
class TLabel;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TSeznamBlagovnihSkupin;

// The "Barva:" box: a field that shows the chosen colour and holds no
// text. It takes the focus as the other fields do (which points the keys
// at the name) but no typing.
class TBarvaSkupine : public ui::TEdit {
public:
    explicit TBarvaSkupine(QWidget* Owner);
    os::TColor Color() const { return Color_; }
    void SetColor(os::TColor Color);

private:
    os::TColor Color_ = 0;
};

class TVnosBlagovneSkupine : public shell::TOkvirnoOkno {
public:
    // The colour of a new group's box.
    static constexpr os::TColor BarvaNoveSkupine = 0x00DCDCDC;
    // The swatches' colours, in their order; the eleventh swatch is the main
    // group's.
    static constexpr std::array<os::TColor, 10> BarveVzorcev = {0x0000B977, 0x0000B2F3, 0x001D98FF, 0x00001EB0,
                                                                0x00002F63, 0x00878787, 0x005A5A5A, 0x00AC0072,
                                                                0x00FFAE1F, 0x00CCD800};

    // Seznam is the list that opened it: its copies follow a save.
    TVnosBlagovneSkupine(shell::TdZentavo& Main, TSeznamBlagovnihSkupin* Seznam);

    // "G" or "P" (by VnosTip) and the count of groups of that kind + 1.
    QString ZadnjaSifraSkupine();
    // Writes the group (an insert for VnosMode "NOVA", otherwise an update
    // by VnosSifra), brings the list in line and closes. A position that is
    // no whole number raises EConvertError and writes nothing.
    void ShraniSkupino();
    void GumbZapriClick() { Close(); }
    // The swatch's colour into the "Barva:" box.
    void VzorecClick(const ui::TTouchPanel& Vzorec);

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TLabel* NaslovVnosa;
    ui::TEdit* VnosOpis1;
    ui::TEdit* VnosMesto;
    TBarvaSkupine* VnosBarva;
    // "NOVA" or "UREDI".
    ui::TEdit* VnosMode;
    ui::TEdit* VnosSifra;
    // "Glavna" or "Podskupina".
    ui::TEdit* VnosTip;
    ui::TEdit* VnosNadrejena;
    // Swatch N at index N - 1; the eleventh and its label show for a
    // subgroup only.
    std::array<ui::TTouchPanel*, 11> Vzorci{};
    ui::TLabel* LabelBarvaGlavne;
    ui::TTouchButton* GumbPotrdi;
    ui::TTouchButton* GumbZapri;
    std::unique_ptr<TVnosnaTipkovnica> Tipkovnica;

private:
    QPointer<TSeznamBlagovnihSkupin> Seznam_;
};

}  // namespace korvex::backoffice
