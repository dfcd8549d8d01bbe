// The notice window: a title, two text lines or a list of lines, and either
// yes and no or a single continue button. Every window of the program
// reports through it (TdZentavo::AliSeStrinja).
#pragma once

#include <QStringList>
#include <functional>

#include "platform/ui/form.h"

namespace korvex::ui {
class TCheckBox;
class TLabel;
class TMemo;
class TTimer;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {

class TObvestilo : public ui::TForm {
public:
    // Answer is the opener's check box that yes and continue check and no
    // clears; Help opens remote help from the logo labels.
    TObvestilo(ui::TCheckBox& Answer, std::function<void()> Help, const ui::TForm* Opener);

    void FormCreate() override;

    ui::TLabel* NaslovSporocila;
    ui::TLabel* PrvaVrstica;
    ui::TLabel* DrugaVrstica;
    ui::TMemo* Memo1;
    ui::TTouchButton* GumbYES;
    ui::TTouchButton* GumbNO;
    ui::TTouchButton* GumbNadaljuj;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TTimer* Timer1;

private:
    ui::TCheckBox& Answer_;
    std::function<void()> Help_;
    const ui::TForm* Opener_;
};

// Clears Answer, shows a notice over Opener (whose header labels it copies)
// and gives Answer's state when it closes: line 1 blank shows Lines in the
// memo, otherwise the two lines; kind 1 shows only the continue button, any
// other yes and no. Yes and continue give true, no or any other close false.
bool AliSeStrinja(ui::TCheckBox& Answer, const ui::TForm* Opener, std::function<void()> Help, const QString& Caption,
                  const QString& Line1, const QString& Line2, const QStringList& Lines, int Kind);

}  // namespace korvex::shell
