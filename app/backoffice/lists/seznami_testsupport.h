// Test support for the back office's lists and entry windows: the rows a
// grid shows, a click on a grid row, the entry keyboard's keys, and the
// check that a window is readable at a screen size.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace korvex::ui {
class TDataGrid;
class TForm;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {
class TVnosnaTipkovnica;
}

namespace korvex::testing {

using backoffice::TVnosnaTipkovnica;

// A text as a table holds it (Windows-1250).
std::string Cp(const char* Utf8);
// The grid's rows as it shows them, the column of Field.
QStringList Vrstice(const ui::TDataGrid& Grid, const QString& Field = QStringLiteral("opis1"));
// Clicks the grid's row (1-based); Dvojni double-clicks it.
void KlikniVrstico(ui::TDataGrid& Grid, int Row, bool Dvojni = false);
// The entry keyboard's key that carries Hint ("CAPS": the case key).
ui::TTouchButton& Tipka(TVnosnaTipkovnica& Tipkovnica, const QString& Hint);
void Pritisni(TVnosnaTipkovnica& Tipkovnica, const std::vector<const char*>& Tipke);
// Every shown label, button and field of Okno lies inside Size, and every
// caption fits its control.
void ExpectReadable(ui::TForm& Okno, QSize Size, const QString& Ime);

}  // namespace korvex::testing
