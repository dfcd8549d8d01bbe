// The table map: the 36 table buttons of one of four rooms (144 tables),
// each captioned with the table's name and, while something is open on it,
// the open amount. The waiter chooses a table, then puts the current bill
// on it ("NA MIZO") or takes everything open on it into the bill ("RAČUN").
// Slot s of a room (1 .. 36) is the button Gumb<c><r> with s = 9(c − 1) + r;
// while room n is shown a button's Tag is the table 36(n − 1) + s. The
// window frees itself on close.
#pragma once

#include <QString>
#include <array>
#include <memory>

#include "platform/ui/form.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TCheckBox;
class TEdit;
class TLabel;
class TTimer;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TSalesOperations;

class TMize : public ui::TForm {
public:
    TMize(shell::TdZentavo& Main, TSalesOperations& Prodaja);
    ~TMize() override;

    // The window conventions over the main window, and the clock.
    void FormCreate() override;

    // Room buttons 2-4 show when their name (trimmed) is not blank or the
    // naming mode is on; captions from Zavihek1 .. Zavihek4.
    void PostaviGumbeProstora();
    // "VSE": every table in use of the shown room (switched-off ones too in
    // the naming mode); "ODPRTE": only those with an open amount.
    void PostaviMize(const QString& Mode);
    // The button of Table's slot, whichever room Table lies in.
    void PoimenujMizo(int Table, const QString& Caption, bool Visible);
    void PobravajMizo(int Table, const QString& Colour);
    // All 36 buttons dark grey when captioned "NEAKTIVNA", else light blue.
    void ResetirajGumbe();
    // The 36 buttons' Tags: the tables of room 1 .. 4.
    void OznaciMizeNaProstor(int Room);
    // Shows room 1 .. 4 with its tables; the chosen table stays chosen.
    void PokaziProstor(int Room);
    // What the map shows when it opens: room 1 green, the others red, named
    // from the settings; every table in use when the bill has lines, else
    // the occupied ones only.
    void PripraviPrikaz();

    // A table button: chooses its table.
    void GumbMizaClick(ui::TTouchButton& Gumb);
    // "NA MIZO": the bill onto the chosen table, the kitchen order when the
    // kitchen prints, an empty bill, the window closed.
    void GumbKarticaClick();
    // "RAČUN": the chosen table into the bill, the window closed.
    void GumbUrediClick();
    // "POGLED": the chosen table's items window; the map closes after it
    // when the items window took the table into the bill.
    void GumbIsciClick();
    // Switches the naming mode on or off.
    void GumbInfoClick();
    // Shows room 1 .. 4; in the naming mode the room shown is renamed.
    void GumbProstorClick(int Room);

    // The naming mode's buttons, on the chosen table (none chosen: nothing).
    // "IME MIZE": a table in use gets the name asked for.
    void DefinicijaMizPoimenuj();
    // "VKLOP": the table in use, named by its number.
    void DefinicijaMizVklop();
    // "IZKLOP": the table switched off, when nothing is open on it.
    void DefinicijaMizIzklop();
    // Asks for a name in the text dialog: a room's, prefilled with Name, or
    // a table's ("XMIZEX"). The text confirmed lands in VnosImeMize; false
    // when the dialog closed without confirmation.
    bool DolociImeMize(const QString& Name);

    // Below 1100 pixels of screen width "POGLED" and "NA MIZO" take 14
    // points (before the fitting).
    void ManjsaPisava(int ScreenWidth);
    // Fits the design layout to a screen of Width x Height by the factors
    // and gaps of Resolucija.txt, the four columns centred. The show handler
    // runs it once, for the screen's size.
    void KorekcijaMrezeGumbov(int Width, int Height);

    // The table button of slot 1 .. 36.
    ui::TTouchButton& GumbReza(int Slot) const;

    // Hidden state: the room shown ("PROSTOR1" .. "PROSTOR4"), the chosen
    // table ("IZBIRA": none; "ZAPRI": taken by the items window), the
    // naming mode and the text of the name dialog.
    ui::TEdit* IzbraniProstor;
    ui::TEdit* IzbranaMiza;
    ui::TCheckBox* DefinicijaMiz;
    ui::TEdit* VnosImeMize;

    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TLabel* LabelNaslov;
    ui::TTimer* Timer1;

    // The margins and the four columns.
    ui::TTouchPanel* AdvPanelZgoraj;
    ui::TTouchPanel* AdvPanelLevo;
    ui::TTouchPanel* AdvPanelDesno;
    std::array<ui::TTouchPanel*, 4> Stolpec{};
    std::array<ui::TTouchButton*, 4> GumbProstor{};
    // Gumb<column><row>: Gumb[column - 1][row - 1].
    std::array<std::array<ui::TTouchButton*, 9>, 4> Gumb{};
    ui::TTouchButton* GumbUredi;
    ui::TTouchButton* GumbIsci;
    ui::TTouchButton* GumbKartica;
    ui::TTouchButton* GumbInfo;
    ui::TTouchButton* GumbZapri;

private:
    void BuildControls();
    // Renames room 1 .. 4 with the name asked for.
    void PreimenujProstor(int Room);
    // The table's button captioned from its row read now, the amount after
    // Locilo, and shown.
    void PrikaziMizo(int Table, const QString& Locilo);
    // The room the window shows, 1 .. 4.
    int Prostor() const;
    // The chosen table's number, or 0 when none is chosen.
    int Izbrana() const;
    // The palette's colour of Swatch as text.
    static QString Barva(const ui::TTouchPanel& Swatch);
    // True when the current bill has a line.
    bool RacunImaVrstice() const;

    shell::TdZentavo& Main_;
    TSalesOperations& Prodaja_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    rezezo::dataset::TREZEZOQuery* MizeNazivi_ = nullptr;
    bool Prilagojeno_ = false;
};

// Takes table Miza into the main window's bill: the running total and its
// label follow.
void PrepisiMizoVRacun(shell::TdZentavo& Main, TSalesOperations& Prodaja, const QString& Miza);

}  // namespace korvex::sales
