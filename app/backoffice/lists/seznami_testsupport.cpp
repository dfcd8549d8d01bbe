/*
 * Works the back office's windows in tests as a user would, by clicks, and reads back what they
 * show. An answer to a modal window is queued through AnswerModal before the click that opens the
 * window, since that click returns only after the window has closed. With the fixture, Zacni comes
 * first, then Seznam, then Oznaci, which finds a row through Vrstice and clicks it through
 * KlikniVrstico. A failed ASSERT in one of the void helpers ends that helper only, and the test
 * goes on.
 */
#include "app/backoffice/lists/seznami_testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>
#include <QRadioButton>
#include <QRect>
#include <QTest>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/vnosna_tipkovnica.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/obvestilo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::testing {

std::string Cp(const char* Utf8) { return *os::Utf8ToCp1250(Utf8); }

QStringList Vrstice(const ui::TDataGrid& Grid, const QString& Field)
{
    QStringList Rows;
    const ui::TGridDataSource* Source = Grid.DataSource();
    // No source, or a closed one, gives an empty list and no failure. Source rows count from 1 and
    // list positions from 0.
    if (Source == nullptr || !Source->IsActive()) return Rows;
    for (int Row = 1; Row <= Source->RecordCount(); ++Row) Rows << Source->DisplayText(Row, Field);
    return Rows;
}

void KlikniVrstico(ui::TDataGrid& Grid, int Row, bool Dvojni)
{
    // Aims at the middle of the row. With a header 30 high and rows of 20, row 3 gives 30 + 2 * 20
    // + 10 = 80. Scrolling is not reckoned with, so the grid must stand at its top.
    const QPoint Kje(60, Grid.FixedRowHeight() + (Row - 1) * Grid.DefaultRowHeight() + Grid.DefaultRowHeight() / 2);
    if (Dvojni)
        DoubleClick(Grid, Kje);
    else
        Click(Grid, Kje);
}

ui::TTouchButton& Tipka(TVnosnaTipkovnica& Tipkovnica, const QString& Hint)
{
    if (Hint == "CAPS") return *Tipkovnica.Tipkovnica.TipkaCAPS;
    for (ui::TTouchButton* Key : Tipkovnica.Tipkovnica.Keys())
        if (Key != Tipkovnica.Tipkovnica.TipkaCAPS && Key->Hint() == Hint) return *Key;
    // The failure is recorded without ending the test. A reference has to be returned all the
    // same, so the case key is given back.
    ADD_FAILURE() << "no key " << Hint.toStdString();
    return *Tipkovnica.Tipkovnica.TipkaCAPS;
}

void Pritisni(TVnosnaTipkovnica& Tipkovnica, const std::vector<const char*>& Tipke)
{
    for (const char* Hint : Tipke) Click(Tipka(Tipkovnica, QString::fromUtf8(Hint)));
}

void ExpectReadable(ui::TForm& Okno, QSize Size, const QString& Ime)
{
    const QRect Screen(QPoint(0, 0), Size);
    for (QWidget* Widget : Okno.findChildren<QWidget*>()) {
        // Asks whether the control would show if Okno did, so a window that is not shown yet can
        // be checked too.
        if (!Widget->isVisibleTo(&Okno)) continue;
        QString Besedilo;
        if (auto* Label = dynamic_cast<ui::TLabel*>(Widget))
            Besedilo = Label->Caption();
        else if (auto* Button = dynamic_cast<ui::TTouchButton*>(Widget))
            Besedilo = Button->Caption();
        else if (auto* Box = dynamic_cast<ui::TCheckBox*>(Widget))
            Besedilo = Box->Caption() + "    ";
        else if (dynamic_cast<ui::TEdit*>(Widget) == nullptr && dynamic_cast<ui::TRadioGroup*>(Widget) == nullptr)
            continue;
        // Edit fields and choice groups arrive here with an empty Besedilo, so only their place
        // and height are tested. The four spaces added to a check box's caption make room for its
        // indicator.
        const QRect Place(Widget->mapTo(&Okno, QPoint(0, 0)), Widget->size());
        EXPECT_TRUE(Screen.contains(Place)) << Ime.toStdString() << ": " << Widget->objectName().toStdString();
        const QFontMetrics Metrics(Widget->font());
        // A touch button draws its caption's "\n" as a line break.
        const QStringList Vrste = dynamic_cast<ui::TTouchButton*>(Widget) != nullptr
                                      ? Besedilo.split(QStringLiteral("\\n"))
                                      : QStringList{Besedilo};
        for (const QString& Vrsta : Vrste)
            EXPECT_LE(Metrics.horizontalAdvance(Vrsta), Widget->width())
                << Ime.toStdString() << ": " << Besedilo.toStdString();
        // Vrste has one entry even for an empty caption, so a control must be at least one text
        // line high; a caption in two parts needs twice that.
        EXPECT_LE(Metrics.height() * Vrste.size(), Widget->height())
            << Ime.toStdString() << ": " << Besedilo.toStdString();
    }
}

void ExpectCellsFit(const ui::TDataGrid& Grid, const QString& Ime)
{
    const QAbstractItemModel& Model = *Grid.model();
    // What the item view and the header leave of a column's width for text.
    const int Rob = 2 * (Grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &Grid) + 1);
    const int RobGlave = 2 * Grid.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, Grid.horizontalHeader());
    // The rows that fit, plus one that may be cut off at the bottom: a viewport 100 high with rows
    // of 30 gives 100 / 30 + 1 = 4, capped at the model's row count.
    const int Vidnih = std::min(Model.rowCount(), Grid.viewport()->height() / Grid.DefaultRowHeight() + 1);
    int Celic = 0;
    for (int C = 0; C < Model.columnCount(); ++C) {
        if (Grid.isColumnHidden(C)) continue;
        const int Sirina = Grid.columnWidth(C);
        const QString Glava = Model.headerData(C, Qt::Horizontal, Qt::DisplayRole).toString();
        const QFont PisavaGlave = Model.headerData(C, Qt::Horizontal, Qt::FontRole).value<QFont>();
        EXPECT_LE(QFontMetrics(PisavaGlave).horizontalAdvance(Glava) + RobGlave, Sirina)
            << Ime.toStdString() << ": " << Glava.toStdString();
        for (int R = 0; R < Vidnih; ++R) {
            const QModelIndex Celica = Model.index(R, C);
            const QString Besedilo = Model.data(Celica, Qt::DisplayRole).toString();
            const QFont Pisava = Model.data(Celica, Qt::FontRole).value<QFont>();
            EXPECT_LE(QFontMetrics(Pisava).horizontalAdvance(Besedilo) + Rob, Sirina)
                << Ime.toStdString() << ": " << Glava.toStdString() << " " << Besedilo.toStdString();
            // Counts the cells with text, so that an empty grid fails below instead of passing
            // with nothing measured.
            Celic += !Besedilo.isEmpty();
        }
    }
    EXPECT_GT(Celic, 0) << Ime.toStdString() << ": no cell to see";
}

void IzberiMoznost(ui::TRadioGroup& Skupina, int Index)
{
    const QList<QRadioButton*> Gumbi = Skupina.findChildren<QRadioButton*>();
    ASSERT_LT(Index, Gumbi.size());
    // Clicks near the left edge, on the indicator: a radio button reacts only on its indicator and
    // label, and the middle of a wide one may lie past a short label.
    QTest::mouseClick(Gumbi[Index], Qt::LeftButton, Qt::NoModifier, QPoint(6, Gumbi[Index]->height() / 2));
}

std::string EnaVrstica(const std::vector<std::string>& Rows, const std::string& Kaj)
{
    // Putting the count in the text lets a failed comparison tell what was found, such as "0 rows
    // of artikli".
    return Rows.size() == 1 ? Rows.front() : std::to_string(Rows.size()) + " rows of " + Kaj;
}

void OdgovoriObvestilu(QString& Besedilo, bool Da)
{
    // Besedilo is filled only when the notice opens, so it must live until then. The cast throws
    // if another kind of window opens.
    AnswerModal([&Besedilo, Da](ui::TForm& Form) {
        auto& Obvestilo = dynamic_cast<shell::TObvestilo&>(Form);
        Besedilo = Obvestilo.NaslovSporocila->Caption() + "|" + Obvestilo.PrvaVrstica->Caption() + "|" +
                   Obvestilo.DrugaVrstica->Caption();
        if (Obvestilo.GumbNadaljuj->isVisible())
            Click(*Obvestilo.GumbNadaljuj);
        else
            Click(Da ? *Obvestilo.GumbYES : *Obvestilo.GumbNO);
    });
}

void OdgovoriNapaki(QString& Sporocilo)
{
    AnswerModal([&Sporocilo](ui::TForm& Box) {
        Sporocilo = Box.Find<ui::TLabel>("Message")->Caption();
        Click(*Box.Find<ui::TTouchButton>("GumbOK"));
    });
}

void SeznamArtiklovTest::Zacni(std::vector<std::pair<std::string, std::vector<std::string>>> Rows)
{
    Rows.push_back({"podatkimaticni", {VersionStamp() + ";Zavezanec=Da;Kuhinja=1"}});
    Rows.push_back({"blagovneskupine",
                    {"Sifra=G1;Opis1=" + Cp("Pijače") + ";Tip=Glavna;Mesto=1", "Sifra=G2;Opis1=Hrana;Tip=Glavna;Mesto=2",
                     "Sifra=P1;Opis1=" + Cp("Vroče") + ";Tip=Podskupina;Nadrejena=G1;Mesto=1",
                     "Sifra=P2;Opis1=Hladne;Tip=Podskupina;Nadrejena=G1;Mesto=2",
                     "Sifra=P3;Opis1=Juhe;Tip=Podskupina;Nadrejena=G2;Mesto=1"}});
    Rows.push_back({"uporabniki", {"SifraUporabnika=1;Naziv1=Ana;Brisanje=1", "SifraUporabnika=2;Naziv1=Bor;Brisanje=0"}});
    MakeTables(Rows);
    shell::TShellServices Services;
    Services.Zaledje = std::make_unique<backoffice::TBackOfficeOperations>();
    // Prijavi needs the main window, so a failed start returns before it.
    ASSERT_TRUE(Start(std::move(Services)).Started());
    Prijavi("1");
}

void SeznamArtiklovTest::Prijavi(const std::string& Sifra)
{
    // The user is whoever the main window's Uporabniki query holds, so narrowing it to one code
    // switches users, even in the middle of a test.
    Main->Uporabniki->Close();
    Main->Uporabniki->SQL().Clear();
    Main->Uporabniki->SQL().Add("select * from uporabniki where sifrauporabnika = '" + Sifra + "'");
    Main->Uporabniki->Open();
}

void SeznamArtiklovTest::TearDown()
{
    // Odprt turns null once the window is destroyed, so a test may have closed it already. A list
    // still there is closed before the base fixture's own teardown.
    if (Odprt) Odprt->Close();
    ShellTest::TearDown();
}

backoffice::TSeznamArtiklov& SeznamArtiklovTest::Seznam()
{
    auto* Okno = ui::Create<backoffice::TSeznamArtiklov>(*Main);
    Okno->Razporedi(1920, 1080);
    Okno->NapolniTabelo();
    Okno->Show();
    Odprt = Okno;
    return *Okno;
}

void SeznamArtiklovTest::Oznaci(backoffice::TSeznamArtiklov& Okno, const QString& Ime)
{
    // A missing name gives -1 and a repeated one its first row. Position 2 becomes row 3 for the
    // click.
    const int Index = int(Vrstice(*Okno.DBAdvGrid1).indexOf(Ime));
    ASSERT_GE(Index, 0) << Ime.toStdString();
    KlikniVrstico(*Okno.DBAdvGrid1, Index + 1);
    // Makes sure that the click moved the query's current record and not just the grid's
    // highlight.
    ASSERT_EQ(QString::fromStdString(Okno.Artikli->FieldByName("opis1")->AsString()), Ime);
}

}  // namespace korvex::testing
