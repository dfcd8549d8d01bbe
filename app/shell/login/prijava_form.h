// The login dialog, which is also the program's numeric keypad: its hidden
// VnosMode tells what the confirm key does. As login and log-out it loads
// the operator into the main window's Uporabniki and writes the operator's
// attendance rows; as a keypad it writes its entry into a control of the
// calling window and closes.
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/values/date_time.h"
#include "platform/ui/form.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TControl;
class TEdit;
class TLabel;
class TTimer;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {

class TdZentavo;

// The keypad's targets in windows of the sales screen and the back office.
inline const QString CiljZnesekNacinaPlacila = QStringLiteral("TZakljucekRacuna.ZnesekNacinaPlacila");
inline const QString CiljZnesekZaVrnit = QStringLiteral("TZakljucekRacuna.LabelZnesekZaVrnit");
inline const QString CiljIskaniRacun = QStringLiteral("TSeznamDokumentov.IskaniRacun");

class TPrijava : public ui::TForm {
public:
    explicit TPrijava(TdZentavo& Main);
    ~TPrijava() override;

    void FormCreate() override;

    // Keys.
    void Tipka7Click(ui::TControl* Sender);
    void VpisCifre(ui::TControl* Key);
    void TipkaVpisClick(ui::TControl* Sender);
    void AdvGlowButton1Click(ui::TControl* Sender);
    void VnosGesloChange(ui::TControl* Sender);

    // The holiday's name on Date, or "DELOVNI DAN".
    static void KateriPraznik(QString& Name, rezezo::TDateTime Date);
    static bool AliJePraznik(rezezo::TDateTime Date);
    // Opens an attendance row for the tax number, now.
    void VpisPrijave(const std::string& Zaposleni);
    // Closes the open attendance row that Baza holds (none: no change).
    void VpisOdjave();

    ui::TEdit* VnosGeslo;
    // Tipka0 .. Tipka9 at [0] .. [9].
    std::array<ui::TTouchButton*, 10> Tipka{};
    ui::TTouchButton* TipkaPika;
    ui::TTouchButton* TipkaDEL;
    ui::TTouchButton* TipkaVpis;
    ui::TTouchButton* AdvGlowButton1;
    ui::TLabel* NaslovSporocila;
    ui::TEdit* VnosMode;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TTimer* Timer1;
    rezezo::dataset::TREZEZOQuery* Ukaz = nullptr;
    rezezo::dataset::TREZEZOQuery* Baza = nullptr;

private:
    void Prijava();
    void Odjava();
    // Loads the main window's operator: the administrators, or whoever has
    // the entry as password or card code.
    void NaloziAdministratorje();
    void NaloziUporabnika(const QString& Vnos);
    // Opens Baza on the operator's open attendance row of today; true if
    // there is one.
    bool OdprtaPrijava(const std::string& Zaposleni);
    void VPrijavo();

    TdZentavo& Main_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
};

// The run-time's integer value of a text: the leading digits, 0 for none.
long long CelaVrednost(const QString& Text);
// The amount of a keypad entry with a decimal comma and at most three
// decimals; none for an empty fraction or one of four or more digits.
std::optional<double> ZnesekVnosa(const QString& Vnos);
// "Dobro jutro", "Dober dan" or "Dober večer" by the hour; the farewell
// "Adijo" or "Lahko noč".
QString Pozdrav(int Ura);
QString Slovo(int Ura);

// Shows the login dialog over Main in its default mode, with Version in its
// version label; returns when it closes.
void PokaziPrijavo(TdZentavo& Main, const QString& Version);

// Shows the dialog over Main as a keypad in Mode, titled Title: an empty
// entry in visible digits of FontSize points, the comma key shown when
// Comma, the main window's version and clock in its header. Returns when it
// closes; the mode has written what was confirmed.
void PokaziTipkovnico(TdZentavo& Main, const QString& Mode, const QString& Title, bool Comma, int FontSize);

}  // namespace korvex::shell
