/*
 * Fits out a window by looking its controls up by name, so a missing one drops only the step that
 * needs it; the handlers set here run later, from the window's own events.
 */
#include "app/shell/window_conventions.h"

#include "app/shell/shell_helpers.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace korvex::shell {

void UrediOkno(ui::TForm& Window, const ui::TForm* Opener, std::function<void()> PomocNaDaljavo)
{
    auto* Logo1 = Window.Find<ui::TLabel>("LabelLogo1");
    auto* Logo2 = Window.Find<ui::TLabel>("LabelLogo2");
    // The colours need both labels, the double click below only the one it is set on.
    if (Logo1 != nullptr && Logo2 != nullptr) PostaviLogo(*Logo1, *Logo2);
    for (ui::TLabel* Logo : {Logo1, Logo2})
        if (Logo != nullptr) Logo->OnDblClick = [PomocNaDaljavo](ui::TControl*) {
                if (PomocNaDaljavo) PomocNaDaljavo();
            };
    auto* Ura = Window.Find<ui::TLabel>("LabelUra");
    if (auto* Timer = Window.findChild<ui::TTimer*>("Timer1"); Timer != nullptr && Ura != nullptr) {
        ui::TLabel* Label = Ura;
        Timer->OnTimer = [Label](ui::TTimer*) { Label->SetCaption(OblikaUre(TrenutniCas())); };
    }
    if (Opener == nullptr) return;
    // The clock is copied too, so it shows the opener's time until the first tick.
    for (const char* Name : {"LabelVerzija", "LabelUra", "LabelUporabnik"}) {
        auto* From = Opener->Find<ui::TLabel>(Name);
        auto* To = Window.Find<ui::TLabel>(Name);
        if (From != nullptr && To != nullptr) To->SetCaption(From->Caption());
    }
}

}  // namespace korvex::shell
