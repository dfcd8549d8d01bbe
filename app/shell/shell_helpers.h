// Small helpers every window calls through the main window: the clock text,
// the logo colour, month and year bounds, and the fiscal-mode test.
#pragma once

#include <QString>
#include <string>

#include "engine/core/values/date_time.h"

namespace korvex::ui {
class TLabel;
}

namespace korvex::shell {

// The text before the first ":", a ":", then of the (at most 10) characters
// after that colon the part before their first ":": "14:58:07" gives
// "14:58", a text without a colon gives ":".
QString OblikaUre(const QString& Text);
// The local time now as "HH:mm:ss".
QString TrenutniCas();
// The second label's font gets the orange of the palette; the first keeps
// its own.
void PostaviLogo(ui::TLabel& Label1, ui::TLabel& Label2);

rezezo::TDateTime ZacetekLeta(rezezo::TDateTime Date);
rezezo::TDateTime ZacetekMeseca(rezezo::TDateTime Date);
// The month's last day at 23:59:59.999.
rezezo::TDateTime KonecMeseca(rezezo::TDateTime Date);

// The program's date and time formats, set for the whole process at start:
// "dd.MM.yyyy", "HH:mm:ss", ".". Every date a field or grid shows follows them.
void NastaviOblikeDatumov();

// Fiscal verification is in force: the fiscal settings say production and
// the certificate (a path relative to the program folder, appended to it
// as it stands) is a file there.
bool AliZaresFURS(bool Produkcija, const std::string& CertifikatFURS, const std::string& ProgramFolder);
// The support mode of the sales windows, never on in this program.
inline bool AliTamberic() { return false; }

}  // namespace korvex::shell
