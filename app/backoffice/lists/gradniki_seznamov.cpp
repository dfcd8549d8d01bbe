/*
 * Builds the parts that list windows share: queries, labels, input fields, grids, period controls
 * and columns of buttons. A query made here gets its SQL from NastaviUkaz and is joined to a grid
 * by PoveziMrezo, after which the row functions move the query. The period controls go into the
 * input-target registry, where the period dialog finds them. Widgets are created under the given
 * Okvir and data components under the given Owner, and the file keeps no state of its own.
 */
#include "app/backoffice/lists/gradniki_seznamov.h"

#include <string>

#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/settings/nastavitve_okvir.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

using rezezo::dataset::TREZEZOQuery;

// The query comes back closed and without SQL; the caller fills it with NastaviUkaz and opens it.
// It belongs to Owner, so the caller does not delete it.
TREZEZOQuery* PoizvedbaSeznama(rezezo::dataset::TComponent* Owner, const char* Name)
{
    auto* Query = new TREZEZOQuery(Owner);
    Query->SetName(Name);
    Query->SetDatabaseName("BAZA");
    Query->SetSessionName("POS");
    return Query;
}

// Closes the query before its text changes and leaves it closed, so the caller has to open it
// again to see the new rows.
void NastaviUkaz(TREZEZOQuery& Query, const QStringList& Vrstice)
{
    Query.Close();
    Query.SQL().Clear();
    for (const QString& Vrstica : Vrstice) Query.SQL().Add(Vrstica.toStdString());
}

// Activity is asked first, so a closed query counts as having no row and is not asked whether it
// is empty.
bool ImaVrstico(const TREZEZOQuery& Query) { return Query.Active() && !Query.IsEmpty(); }

QString BesediloPolja(const TREZEZOQuery& Query, const char* Field)
{
    return QString::fromStdString(Query.FieldByName(Field)->AsString());
}

// Changes only a to z and leaves other letters alone, so "račun" becomes "RAčUN".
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

// All four gradient colours get the same value, which makes the sample one flat colour.
void PobarvajVzorec(ui::TMirrorGradientControl& Vzorec, os::TColor Barva)
{
    Vzorec.SetColor(Barva);
    Vzorec.SetColorTo(Barva);
    Vzorec.SetColorMirror(Barva);
    Vzorec.SetColorMirrorTo(Barva);
}

// Columns appear in the order of Stolpci. The last one is stretched, so its given width need not
// be the width shown.
ui::TDataGrid* MrezaSeznama(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height,
                            const TVidezMreze& Videz, std::initializer_list<TStolpecMreze> Stolpci)
{
    auto* Grid = new ui::TDataGrid(Okvir);
    Grid->SetName(Name);
    Grid->SetBounds(Left, Top, Width, Height);
    Grid->SetDefaultRowHeight(Videz.Vrstica);
    Grid->SetFixedRowHeight(Videz.Glava);
    Grid->SetRowSelect(true);
    Grid->SetStretchLastColumn(true);
    for (const TStolpecMreze& S : Stolpci) {
        ui::TGridColumn* Stolpec = Grid->AddColumn(QString::fromUtf8(S.Polje), QString::fromUtf8(S.Glava));
        // A negative width leaves the column at the grid's own default.
        if (S.Sirina >= 0) Stolpec->SetWidth(S.Sirina);
        Stolpec->SetFontSize(Videz.Pisava);
        Stolpec->SetHeaderFontSize(Videz.PisavaGlave);
        if (S.Desno) Stolpec->SetAlignment(ui::taRightJustify);
    }
    return Grid;
}

// The data source belongs to Owner, but the bridge belongs to the caller, and the grid is given
// only a plain pointer to it. The caller must keep the returned object for as long as the grid
// uses it.
std::unique_ptr<bridges::TDataSetGridSource> PoveziMrezo(ui::TDataGrid& Grid, TREZEZOQuery* Query,
                                                         rezezo::dataset::TComponent* Owner)
{
    auto* Vir = new rezezo::dataset::TDataSource(Owner);
    Vir->SetDataSet(Query);
    auto Most = std::make_unique<bridges::TDataSetGridSource>(Vir);
    Grid.SetDataSource(Most.get());
    return Most;
}

void VrsticaNaprej(TREZEZOQuery& Query)
{
    if (ImaVrstico(Query)) Query.Next();
}

void VrsticaNazaj(TREZEZOQuery& Query)
{
    if (ImaVrstico(Query)) Query.Prior();
}

// Makes the two pickers and the heading of a list's period and registers them. No dates or caption
// are set yet; NastaviObdobje does that.
TObdobjeSeznama ObdobjeSeznama(QWidget* Okvir, const char* Okno, int Left, int Top, int Width)
{
    TObdobjeSeznama Obdobje;
    Obdobje.DatumOd = new ui::TDatePicker(Okvir);
    Obdobje.DatumOd->SetName("DatumOd");
    Obdobje.DatumDo = new ui::TDatePicker(Okvir);
    Obdobje.DatumDo->SetName("DatumDo");
    // The pickers only hold the dates; what the user sees of the period is the heading.
    Obdobje.DatumOd->SetVisible(false);
    Obdobje.DatumDo->SetVisible(false);
    Obdobje.Naslov = new ui::TLabel(Okvir);
    Obdobje.Naslov->SetName("NaslovniTekstObdobja");
    Obdobje.Naslov->SetBounds(Left, Top, Width, 30);
    shell::OkvirFont(*Obdobje.Naslov, 14, true, 0x0000B2F3);
    const QString Ime = QString::fromLatin1(Okno);
    // Okno must be exactly the class name the period dialog has for this window's tag. For
    // "TSeznamDokumentov" the first key is "TSeznamDokumentov.DatumOd"; under another name the
    // dialog would not find the picker.
    shell::RegistrirajCilj(Ime + ".DatumOd", Obdobje.DatumOd);
    shell::RegistrirajCilj(Ime + ".DatumDo", Obdobje.DatumDo);
    shell::RegistrirajCilj(Ime + ".NaslovniTekstObdobja", Obdobje.Naslov);
    return Obdobje;
}

// Sets the dates and the heading from the same period, so that the text cannot differ from the
// hidden pickers. The order of the two dates is not checked.
void NastaviObdobje(ui::TDatePicker& DatumOd, ui::TDatePicker& DatumDo, ui::TLabel& Naslov, const TObdobje& Obdobje)
{
    DatumOd.SetDate(Obdobje.Od);
    DatumDo.SetDate(Obdobje.Do);
    Naslov.SetCaption(NaslovObdobja(Obdobje.Od, Obdobje.Do));
}

namespace {

// Besides returning the button, it stores it through the descriptor's Gumb pointer, which must
// therefore point to a living variable. The click handler is copied, so the descriptor itself may
// go away afterwards.
ui::TTouchButton* GumbStolpca(QWidget* Okvir, const TGumbStolpca& Gumb, int Left, int Top, int Width, int Height,
                              const QString& Caption, os::TColor Colour)
{
    ui::TTouchButton* Button = shell::GumbOkvirja(Okvir, Gumb.Ime, Left, Top, Width, Height, Caption, Colour);
    Button->OnClick = [Klik = Gumb.Klik](ui::TControl*) { Klik(); };
    *Gumb.Gumb = Button;
    return Button;
}

}  // namespace

// The captions are fixed by position, so Gumbi must come in the order today, yesterday, this
// month, last month, from-to. Returns the top for whatever follows: from 100 with a step of 60,
// five buttons give 400.
int GumbiObdobij(QWidget* Okvir, const TStolpecGumbov& Stolpec, const std::array<TGumbStolpca, 5>& Gumbi)
{
    static const char* const Napisi[] = {"Danes", "Včeraj", "Mesec", "Pretekli mesec", "Od-do"};
    int Vrh = Stolpec.Vrh;
    for (std::size_t I = 0; I < Gumbi.size(); ++I) {
        ui::TTouchButton* Gumb = GumbStolpca(Okvir, Gumbi[I], Stolpec.Levo, Vrh, Stolpec.Sirina, Stolpec.Visina,
                                             QString::fromUtf8(Napisi[I]), Stolpec.Barva);
        // A size of zero keeps the font the button was created with.
        if (Stolpec.Pisava > 0) shell::OkvirFont(*Gumb, Stolpec.Pisava, true, os::clWhite);
        Vrh += Stolpec.Korak;
    }
    return Vrh;
}

void GumbaVrstic(QWidget* Okvir, const TStolpecGumbov& Stolpec, int Vrh, const TGumbStolpca& Gor,
                 const QString& NamigGor, const TGumbStolpca& Dol, const QString& NamigDol)
{
    // Two halves with a gap of 6: a width of 200 gives buttons 97 wide, the second starting 103
    // from the left. It is placed from the right edge, so an odd width only widens the gap by one.
    const int Pol = (Stolpec.Sirina - 6) / 2;
    GumbStolpca(Okvir, Gor, Stolpec.Levo, Vrh, Pol, Stolpec.Visina, QStringLiteral("▲"), Stolpec.Barva)
        ->SetHint(NamigGor);
    GumbStolpca(Okvir, Dol, Stolpec.Levo + Stolpec.Sirina - Pol, Vrh, Pol, Stolpec.Visina, QStringLiteral("▼"),
                Stolpec.Barva)
        ->SetHint(NamigDol);
}

// Puts the button for all users on top and one button per element of Gumbi below it. The user
// buttons start hidden and without a caption; the caller names and shows those it needs. The new
// pointers are written into the caller's own storage behind the span.
ui::TTouchButton* GumbiUporabnikov(QWidget* Okvir, const TStolpecGumbov& Stolpec, os::TColor Izbrana,
                                   std::span<ui::TTouchButton*> Gumbi, const std::function<void()>& Vsi,
                                   const std::function<void(int)>& Klik)
{
    auto Gumb = [&](const char* Ime, int Vrh, const QString& Caption, os::TColor Colour) {
        ui::TTouchButton* Button =
            shell::GumbOkvirja(Okvir, Ime, Stolpec.Levo, Vrh, Stolpec.Sirina, Stolpec.Visina, Caption, Colour);
        shell::OkvirFont(*Button, Stolpec.Pisava, true, os::clWhite);
        return Button;
    };
    ui::TTouchButton* VsiUporabniki = Gumb("GumbVsiUporabniki", Stolpec.Vrh, QStringLiteral("Vsi uporabniki"), Izbrana);
    VsiUporabniki->OnClick = [Vsi](ui::TControl*) { Vsi(); };
    for (std::size_t I = 0; I < Gumbi.size(); ++I) {
        const std::string Ime = "GumbUporabnik" + std::to_string(I + 1);
        // Names count from 1 but clicks report from 0: GumbUporabnik1 stands one step below the
        // top button and calls Klik with 0.
        Gumbi[I] = Gumb(Ime.c_str(), Stolpec.Vrh + int(I + 1) * Stolpec.Korak, {}, Stolpec.Barva);
        Gumbi[I]->SetVisible(false);
        Gumbi[I]->OnClick = [Klik, I](ui::TControl*) { Klik(int(I)); };
    }
    return VsiUporabniki;
}

// Gives each button its colour anew, so the former choice needs no separate reset. If Izbran is
// null or not in the list, all of them get Navadna.
void PobarvajIzbranega(shell::TdZentavo& Main, const std::vector<ui::TTouchButton*>& Gumbi,
                       const ui::TTouchButton* Izbran, const QString& Izbrana, const QString& Navadna)
{
    for (ui::TTouchButton* Gumb : Gumbi) Main.DolociBarvoGumba(*Gumb, Gumb == Izbran ? Izbrana : Navadna);
}

}  // namespace korvex::backoffice
