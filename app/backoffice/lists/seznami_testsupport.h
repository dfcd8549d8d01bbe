// Test support for the back office's lists and entry windows: the rows a
// grid shows, a click on a grid row, the entry keyboard's keys, answers to
// notices and error displays, the check that a window is readable at a
// screen size, and the article list over a started main window.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell_fixture_testsupport.h"
#include "platform/ui/form.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
class TDataGrid;
class TForm;
class TRadioGroup;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {
class TSeznamArtiklov;
class TVnosnaTipkovnica;
}  // namespace korvex::backoffice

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
// caption fits its control (a touch button's line by line, as it breaks
// its caption at "\\n").
void ExpectReadable(ui::TForm& Okno, QSize Size, const QString& Ime);
// Every header of Grid's shown columns and every cell of its rows on
// screen shows whole, none shortened for want of width.
void ExpectCellsFit(const ui::TDataGrid& Grid, const QString& Ime);
// Okno laid out on the two screens the program meets (1280x1024 and
// 1920x1080), each painted as <Ime>-<w>x<h>.png, not blank and readable.
template <typename T>
void PosnemiOkno(T& Okno, const QString& Ime)
{
    for (const QSize Size : {QSize(1280, 1024), QSize(1920, 1080)}) {
        Okno.Razporedi(Size.width(), Size.height());
        const QString Slika = QStringLiteral("%1-%2x%3").arg(Ime).arg(Size.width()).arg(Size.height());
        ExpectNotBlank(Grab(Okno, Slika), Size);
        ExpectReadable(Okno, Size, Slika);
    }
}
// Clicks item Index of a choice group as a user does.
void IzberiMoznost(ui::TRadioGroup& Skupina, int Index);
// The only row of Rows, or how many rows there are of Kaj.
std::string EnaVrstica(const std::vector<std::string>& Rows, const std::string& Kaj);

// "caption|line 1|line 2" of the next notice, answered by its continue
// button, or by yes (Da) or no to a question.
void OdgovoriObvestilu(QString& Besedilo, bool Da = true);
// The message of the next exception display, answered.
void OdgovoriNapaki(QString& Sporocilo);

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

// The main window started with the back office's operations over the
// program's tables: goods groups G1 "Pijače" (subgroups P1 "Vroče", P2
// "Hladne") and G2 "Hrana" (P3 "Juhe"), a VAT-paying shop with a kitchen,
// users 1 (with the right to delete) and 2 (without).
class SeznamArtiklovTest : public ShellTest {
protected:
    // The tables with Rows added; user 1 logs in.
    void Zacni(std::vector<std::pair<std::string, std::vector<std::string>>> Rows);
    void Prijavi(const std::string& Sifra);
    void TearDown() override;
    // The list as its openers fill it, shown without a modal loop.
    backoffice::TSeznamArtiklov& Seznam();
    // The list's row named Ime made current by a click.
    void Oznaci(backoffice::TSeznamArtiklov& Okno, const QString& Ime);

    QPointer<backoffice::TSeznamArtiklov> Odprt;
};

}  // namespace korvex::testing
