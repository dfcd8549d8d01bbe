// Test support for the back office's lists and entry windows: the rows a
// grid shows, a click on a grid row, the entry keyboard's keys, and the
// check that a window is readable at a screen size.
#pragma once

#include <gtest/gtest.h>

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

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
// The only row of Rows, or how many rows there are of Kaj.
std::string EnaVrstica(const std::vector<std::string>& Rows, const std::string& Kaj);

// Clicks Gumb, which opens a window of type T modally, and runs Odgovor in
// it; afterwards no answer is left waiting.
template <typename T>
void OdgovoriOknu(ui::TTouchButton& Gumb, const std::function<void(T&)>& Odgovor)
{
    bool Odprto = false;
    AnswerModal([&Odprto, &Odgovor](ui::TForm& Form) {
        auto* Okno = dynamic_cast<T*>(&Form);
        ASSERT_NE(Okno, nullptr);
        Odprto = true;
        Odgovor(*Okno);
    });
    Click(Gumb);
    EXPECT_TRUE(Odprto);
    EXPECT_EQ(PendingAnswers(), 0);
}

}  // namespace korvex::testing
