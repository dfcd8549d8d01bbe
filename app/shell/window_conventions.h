// What every window of the program does in its FormCreate: its logo labels
// take the logo colours and open remote help on a double click, its clock
// timer sets its clock label, and its header labels start as its opener's.
#pragma once

#include <functional>

namespace korvex::ui {
class TForm;
}

namespace korvex::shell {

// Looks for the window's LabelLogo1, LabelLogo2, Timer1, LabelVerzija,
// LabelUra and LabelUporabnik by name and leaves out those it lacks.
// Opener may be null (no labels copied).
void UrediOkno(ui::TForm& Window, const ui::TForm* Opener, std::function<void()> PomocNaDaljavo);

}  // namespace korvex::shell
