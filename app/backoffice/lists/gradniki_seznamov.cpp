#include "app/backoffice/lists/gradniki_seznamov.h"

#include "app/shell/settings/nastavitve_okvir.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

using rezezo::dataset::TREZEZOQuery;

TREZEZOQuery* PoizvedbaSeznama(rezezo::dataset::TComponent* Owner, const char* Name)
{
    auto* Query = new TREZEZOQuery(Owner);
    Query->SetName(Name);
    Query->SetDatabaseName("BAZA");
    Query->SetSessionName("POS");
    return Query;
}

void NastaviUkaz(TREZEZOQuery& Query, const QStringList& Vrstice)
{
    Query.Close();
    Query.SQL().Clear();
    for (const QString& Vrstica : Vrstice) Query.SQL().Add(Vrstica.toStdString());
}

bool ImaVrstico(const TREZEZOQuery& Query) { return Query.Active() && !Query.IsEmpty(); }

QString BesediloPolja(const TREZEZOQuery& Query, const char* Field)
{
    return QString::fromStdString(Query.FieldByName(Field)->AsString());
}

QString VelikeCrkeAscii(const QString& Besedilo)
{
    QString Velike = Besedilo;
    for (QChar& Znak : Velike)
        if (Znak >= 'a' && Znak <= 'z') Znak = QChar(Znak.unicode() - 'a' + 'A');
    return Velike;
}

ui::TEdit* SkritoPolje(QWidget* Okvir, const char* Name, const QString& Text)
{
    auto* Edit = new ui::TEdit(Okvir);
    Edit->SetName(Name);
    Edit->SetText(Text);
    Edit->SetVisible(false);
    return Edit;
}

ui::TLabel* NapisVnosa(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height, int Size,
                       const QString& Text)
{
    auto* Label = new ui::TLabel(Okvir);
    Label->SetName(Name);
    Label->SetBounds(Left, Top, Width, Height);
    Label->SetCaption(Text);
    shell::OkvirFont(*Label, Size, true, os::clWhite);
    return Label;
}

ui::TEdit* PoljeVnosa(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height, int Size)
{
    auto* Edit = new ui::TEdit(Okvir);
    Edit->SetName(Name);
    Edit->SetBounds(Left, Top, Width, Height);
    shell::OkvirFont(*Edit, Size, false, os::clBlack);
    return Edit;
}

ui::TTouchButton* GumbZNamigom(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height,
                               const QString& Caption, const QString& Hint, os::TColor Colour)
{
    ui::TTouchButton* Button = shell::GumbOkvirja(Okvir, Name, Left, Top, Width, Height, Caption, Colour);
    Button->SetHint(Hint);
    return Button;
}

void PobarvajVzorec(ui::TMirrorGradientControl& Vzorec, os::TColor Barva)
{
    Vzorec.SetColor(Barva);
    Vzorec.SetColorTo(Barva);
    Vzorec.SetColorMirror(Barva);
    Vzorec.SetColorMirrorTo(Barva);
}

}  // namespace korvex::backoffice
