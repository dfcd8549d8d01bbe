// The on-screen keyboard of the back office's entry windows. The window
// places one keyboard and names its fields by focus keys, each a text field
// or a numeric field; entering a field stores its key in the hidden
// VnosFokus, and every key then goes into that field: a text field takes
// the letters of the entry windows' case rule (a-z only), a numeric field
// takes digits and commas by VpisStevilke. Until a field is entered the
// keys change nothing. The physical keyboard works as usual.
#pragma once

#include <QString>
#include <map>

#include "app/shell/settings/touch_keyboard.h"

namespace korvex::ui {
class TControl;
class TEdit;
}  // namespace korvex::ui

namespace korvex::backoffice {

// A numeric field's text stops at this many characters.
inline constexpr int NajvecZnakovStevilke = 20;

class TVnosnaTipkovnica {
public:
    // Places the keyboard on Parent at Left, Top, and the hidden VnosFokus.
    TVnosnaTipkovnica(QWidget* Parent, int Left, int Top);

    // A field and its focus key; entering the field stores the key.
    void BesedilnoPolje(const QString& Kljuc, ui::TEdit& Polje);
    void StevilcnoPolje(const QString& Kljuc, ui::TEdit& Polje);
    // Entering Control also stores Kljuc (a window whose other controls
    // point the keys at one field).
    void PoveziVnos(const QString& Kljuc, ui::TControl& Control);

    // Applies the key to the field named by VnosFokus.
    void VpisCrke(ui::TControl* Tipka);

    shell::TTouchKeyboard Tipkovnica;
    ui::TEdit* VnosFokus;

private:
    std::map<QString, ui::TEdit*> Besedila_;
    std::map<QString, ui::TEdit*> Stevilke_;
};

// The numeric field's new text for the key Tipka: a digit or a comma is
// appended while the text holds at most one comma and fewer than
// NajvecZnakovStevilke characters; any other key changes nothing; then the
// leading zeros go (0,5 becomes ,5).
QString VpisStevilke(const ui::TEdit& Polje, const QString& Tipka);

// A typed number: every "." read as the decimal comma. A text that is no
// number, the empty one included, raises EConvertError.
double StringVReal(const QString& Besedilo);

}  // namespace korvex::backoffice
