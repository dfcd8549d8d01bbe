#include "app/backoffice/lists/seznami_testsupport.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QRect>

#include "app/backoffice/vnosna_tipkovnica.h"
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
    if (Source == nullptr || !Source->IsActive()) return Rows;
    for (int Row = 1; Row <= Source->RecordCount(); ++Row) Rows << Source->DisplayText(Row, Field);
    return Rows;
}

void KlikniVrstico(ui::TDataGrid& Grid, int Row, bool Dvojni)
{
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
        const QRect Place(Widget->mapTo(&Okno, QPoint(0, 0)), Widget->size());
        EXPECT_TRUE(Screen.contains(Place)) << Ime.toStdString() << ": " << Widget->objectName().toStdString();
        const QFontMetrics Metrics(Widget->font());
        EXPECT_LE(Metrics.horizontalAdvance(Besedilo), Widget->width())
            << Ime.toStdString() << ": " << Besedilo.toStdString();
        EXPECT_LE(Metrics.height(), Widget->height()) << Ime.toStdString() << ": " << Besedilo.toStdString();
    }
}

std::string EnaVrstica(const std::vector<std::string>& Rows, const std::string& Kaj)
{
    return Rows.size() == 1 ? Rows.front() : std::to_string(Rows.size()) + " rows of " + Kaj;
}

}  // namespace korvex::testing
