// The on-screen keyboard of the touch screen: five rows of touch buttons
// that a window places on itself. Each key's hint holds the character it
// types (letters in lower case); the case key keeps the case mode, "A" or
// "a", in its own hint. The window decides which field the keys type into.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace korvex::ui {
class TControl;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {

// Which letters the case mode maps. The settings window maps the Slovene
// letters too; the back office's entry windows map a-z only, so there the
// Slovene keys type and, after a switch, show their small letter in both
// modes.
enum class TKeyboardCase { AllLetters, AsciiOnly };

class TTouchKeyboard {
public:
    static constexpr int KeyWidth = 70;
    static constexpr int KeyHeight = 50;
    static constexpr int KeyStep = 72;
    static constexpr int RowStep = 56;
    static constexpr int RowIndent = 40;
    static constexpr int SpaceWidth = 575;
    static constexpr int Width = 13 * KeyStep - (KeyStep - KeyWidth);
    static constexpr int Height = 4 * RowStep + KeyHeight;

    // Places the keys on Parent, the first row's first key at Left, Top,
    // the letter keys captioned in capitals as designed.
    TTouchKeyboard(QWidget* Parent, int Left, int Top, TKeyboardCase CaseRule = TKeyboardCase::AllLetters);

    // Every key in rows, left to right, the case key among them.
    const std::vector<ui::TTouchButton*>& Keys() const { return Keys_; }
    ui::TTouchButton* TipkaCAPS = nullptr;
    ui::TTouchButton* TipkaDEL = nullptr;
    ui::TTouchButton* TipkaPresledek = nullptr;

    // Each character key's click (the case key has its own). Without it the
    // key types into Target().
    std::function<void(ui::TControl* Key)> OnKey;
    // The field the keys type into, or null while there is none.
    std::function<ui::TControl*()> Target;

    // "A" (capitals) or "a".
    QString Mode() const;
    // The character in the case mode: the letters of the case rule in
    // capitals or small, everything else unchanged.
    QString CrkaTipke(const QString& Character) const;
    // Every letter key's caption in the current mode.
    void PostaviCrke();
    void TipkaCAPSClick();
    // Types the key's character into Field (nothing for a null field).
    void VpisCrke(ui::TControl* Key, ui::TControl* Field) const;

private:
    std::vector<ui::TTouchButton*> Keys_;
    TKeyboardCase CaseRule_;
};

// DEL on a text: the first (length without the blanks and line breaks at
// either end) - 1 characters.
QString BrezZadnjegaZnaka(const QString& Text);

}  // namespace korvex::shell
