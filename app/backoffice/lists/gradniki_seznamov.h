// What the lists and entry windows on the settings frame build alike: their
// queries on the program's database, a query's current text, hidden state
// fields, labels and fields in the frame's fonts, and swatches painted in
// one colour.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/os/color.h"

class QWidget;

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TEdit;
class TLabel;
class TMirrorGradientControl;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

// A query of Owner on the program's database and session.
rezezo::dataset::TREZEZOQuery* PoizvedbaSeznama(rezezo::dataset::TComponent* Owner, const char* Name);
// The query closed and its text made of Vrstice, one line each.
void NastaviUkaz(rezezo::dataset::TREZEZOQuery& Query, const QStringList& Vrstice);
// Open and holding a row.
bool ImaVrstico(const rezezo::dataset::TREZEZOQuery& Query);
// The current row's field as text.
QString BesediloPolja(const rezezo::dataset::TREZEZOQuery& Query, const char* Field);

// Text with only its letters a-z in capitals: the entry windows' case
// rule, under which a Slovene letter stays as it stands.
QString VelikeCrkeAscii(const QString& Besedilo);

// A hidden field holding Text: a window's state.
ui::TEdit* SkritoPolje(QWidget* Okvir, const char* Name, const QString& Text = {});
// A white bold label and a black field in the frame's fonts, Size points.
ui::TLabel* NapisVnosa(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height, int Size,
                       const QString& Text);
ui::TEdit* PoljeVnosa(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height, int Size);
// A button of the frame in Colour whose hint names what it does.
ui::TTouchButton* GumbZNamigom(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height,
                               const QString& Caption, const QString& Hint, os::TColor Colour);
// All four appearance colours in Barva.
void PobarvajVzorec(ui::TMirrorGradientControl& Vzorec, os::TColor Barva);

}  // namespace korvex::backoffice
