/*
 * Shows the attendance of a period as a list, with totals per employee and a print of the same
 * rows. The controls hold the state: DatumOd and DatumDo the period, FilterUporabnik the employee.
 * A handler therefore writes them first and runs the statements afterwards. The Ukaz functions
 * only write SQL text, which NapolniTabelo, VseUreMinute and PostaviGumbeUporabnikov run on
 * Seznam, Vsote and Gumbi. A new period goes through PoObdobju, which redoes buttons and list,
 * while a chosen employee only refills the list. The Hint of an employee button carries the tax
 * number that a click copies into FilterUporabnik.
 */
#include "app/backoffice/reports/seznam_delovni_cas_form.h"

#include <functional>
#include <memory>
#include <vector>

#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/reports/izpis_ure_form.h"
#include "app/bridges/dataset_grid_source.h"
#include "app/sales/printer_choice.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kDcUra = 60000;
// The grid ends at 10 + 600 = 610, the employees' column runs from 622 to 798 and the periods'
// column starts at 806. Buttons 62 high in steps of 70 leave a gap of 8, the same as between the
// two columns.
constexpr int kDcLevo = 10;
constexpr int kDcObdobjeVrh = 62;
constexpr int kDcMrezaVrh = 100;
constexpr int kDcMrezaSirina = 600;
constexpr int kDcMrezaVisina = 590;
constexpr int kDcStolpec1 = 622;
constexpr int kDcStolpec2 = 806;
constexpr int kDcGumbSirina = 176;
constexpr int kDcVrh = 62;
constexpr int kDcKorak = 70;
constexpr int kDcVisina = 62;
// "Tiskaj ure" and every employee button not chosen.
constexpr os::TColor kDcNavadna = 0x00804000;
constexpr os::TColor kDcObdobja = 0x00605850;
constexpr os::TColor kDcZapri = 0x00FFAE1F;
const char* const kDcOkno = "TSeznamDelovniCas";

// The duration of a shift from the clock times of prijave, by the four
// cases of arrival and departure minute and hour. A departure earlier on
// the clock than the arrival lies past midnight; in the borrowing case
// that includes the arrival's own hour, which ">=" would give -1 hours;
// a shift of 24 hours or more counts modulo 24. Del writes a case's line
// from its hours and minutes expressions; Konec closes the outer if.
QStringList Trajanje(const std::function<QString(const QString&, const QString&)>& Del, const QString& Konec)
{
    // From 22:30 to 06:15 the last case applies: 15 < 30 and 6 is not above 22, so the hours are 6
    // - 22 - 1 + 24 = 7 and the minutes 15 - 30 + 60 = 45. From 08:10 to 16:40 the first case
    // gives 8 and 30. The hours stay within 0 to 23 and the minutes within 0 to 59.
    const QString Ure = QStringLiteral("extract(hour from odhod) - extract(hour from prihod)");
    const QString Minute = QStringLiteral("extract(minute from odhod) - extract(minute from prihod)");
    return {
        QStringLiteral("if(extract(minute from odhod) >= extract(minute from prihod) then"),
        QStringLiteral("  if(extract(hour from odhod) >= extract(hour from prihod) then"),
        Del(Ure, Minute),
        QStringLiteral("  else"),
        Del(Ure + QStringLiteral(" + 24"), Minute) + QStringLiteral(")"),
        QStringLiteral("else"),
        QStringLiteral("  if(extract(hour from odhod) > extract(hour from prihod) then"),
        Del(Ure + QStringLiteral(" - 1"), Minute + QStringLiteral(" + 60")),
        QStringLiteral("  else"),
        Del(Ure + QStringLiteral(" - 1 + 24"), Minute + QStringLiteral(" + 60")) + QStringLiteral(")"),
        Konec,
    };
}

ui::TTouchButton* GumbDc(QWidget* Okvir, const char* Name, int Left, int Top, int Width, const QString& Caption,
                         os::TColor Colour)
{
    ui::TTouchButton* Gumb = shell::GumbOkvirja(Okvir, Name, Left, Top, Width, kDcVisina, Caption, Colour);
    shell::OkvirFont(*Gumb, 12, true, os::clWhite);
    return Gumb;
}

}  // namespace

QStringList TSeznamDelovniCas::UkazSeznama(bool Zaposleni)
{
    // An open shift has no duration: the engine's concatenation takes the
    // NULL texts of its hours and minutes as empty, which would show "h min".
    QStringList U{QStringLiteral("select p.zapst, p.zaposleni, p.datum, p.prihod, p.odhod, u.naziv1,"),
                  QStringLiteral("if(odhod <> null then")};
    // Konec closes only the outer if of the duration here; the if on odhod opened above stays open
    // until the "else ''" line after it.
    U += Trajanje(
        [](const QString& Ure, const QString& Minute) {
            return QStringLiteral("    cast(") + Ure + QStringLiteral(" as char(10)) + 'h ' + cast(") + Minute +
                   QStringLiteral(" as char(10)) + 'min'");
        },
        QStringLiteral(")"));
    U << QStringLiteral("else '') as ure");
    // The left join keeps the shifts of an employee who has no row in uporabniki; only the name is
    // then missing.
    U << QStringLiteral("from prijave p left join uporabniki u on p.zaposleni = u.davcna")
      << QStringLiteral("where p.datum >= :dat1 and p.datum <= :dat2");
    if (Zaposleni) U << QStringLiteral("and p.zaposleni = :dav1");
    U << QStringLiteral("order by p.datum, prihod");
    return U;
}

QStringList TSeznamDelovniCas::UkazVsot(bool Zaposleni)
{
    // Hours and minutes are summed apart, each over the full set of cases, so the minutes may pass
    // 59; VseUreMinute carries them over. Konec closes two brackets here, the outer if and the
    // sum.
    QStringList U{QStringLiteral("select p.zaposleni, u.naziv1, p.izvoz,"), QStringLiteral("sum(")};
    U += Trajanje([](const QString& Ure, const QString&) { return QStringLiteral("    ") + Ure; },
                  QStringLiteral(")) as ure,"));
    U << QStringLiteral("sum(");
    U += Trajanje([](const QString&, const QString& Minute) { return QStringLiteral("    ") + Minute; },
                  QStringLiteral(")) as minute"));
    U << QStringLiteral("from prijave p") << QStringLiteral("left join uporabniki u on p.zaposleni = u.davcna");
    if (Zaposleni)
        U << QStringLiteral("where p.datum >= :dat1 and p.datum <= :dat2 and zaposleni = :zaposl1")
          << QStringLiteral("group by zaposleni");
    else
        U << QStringLiteral("where p.datum >= :dat1 and p.datum <= :dat2") << QStringLiteral("group by izvoz");
    return U;
}

QStringList TSeznamDelovniCas::UkazGumbov(bool Zaposleni)
{
    // Grouping gives one row per employee however many shifts there are, and none for an employee
    // without shifts in the period. The employee parameter has its own name in each of the three
    // statements: dav1, zaposl1 and zapo1.
    QStringList U{QStringLiteral("select p.zaposleni, u.naziv1, sum(odhod-prihod) as cas"),
                  QStringLiteral("from prijave p"), QStringLiteral("left join uporabniki u on p.zaposleni = u.davcna"),
                  QStringLiteral("where p.datum >= :dat1 and p.datum <= :dat2")};
    if (Zaposleni) U << QStringLiteral("and p.zaposleni = :zapo1");
    U << QStringLiteral("group by zaposleni") << QStringLiteral("order by u.naziv1");
    return U;
}

TSeznamDelovniCas::TSeznamDelovniCas(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Delovni čas"), QStringLiteral("DELOVNI ČAS"), kDcUra),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    Label2 = Okvir_.Naslov;
    Label2->SetName("Label2");

    const TObdobjeSeznama Obdobje = ObdobjeSeznama(Okvir, kDcOkno, kDcLevo, kDcObdobjeVrh, kDcMrezaSirina);
    DatumOd = Obdobje.DatumOd;
    DatumDo = Obdobje.DatumDo;
    NaslovniTekstObdobja = Obdobje.Naslov;
    FilterUporabnik = SkritoPolje(Okvir, "FilterUporabnik", QString::fromLatin1(kVsiUporabniki));
    // Its colour is the one the chosen employee button is painted in.
    ui::TFont Barva = FilterUporabnik->Font();
    Barva.Color = 0x0000B977;
    FilterUporabnik->SetFont(Barva);

    // The columns are bound by the names UkazSeznama selects, "ure" being its computed text, so a
    // renamed column must change in both places. The widths add up to 580 of the grid's 600.
    DBAdvGrid1 = MrezaSeznama(Okvir, "DBAdvGrid1", kDcLevo, kDcMrezaVrh, kDcMrezaSirina, kDcMrezaVisina, {34, 32, 13, 12},
                              {{"naziv1", "Uporabnik", 180},
                               {"datum", "Datum", 120},
                               {"prihod", "Prihod", 85},
                               {"odhod", "Odhod", 85},
                               {"ure", "Ure", 110, true}});

    // The employees' column: everybody, then up to six employees.
    GumbVsiUporabniki = GumbiUporabnikov(
        Okvir, {kDcStolpec1, kDcVrh, kDcGumbSirina, kDcVisina, kDcKorak, 12, kDcNavadna}, 0x0000B977, GumbUporabnik,
        [this] { GumbVsiUporabnikiClick(); }, [this](int I) { GumbUporabnikClick(I); });

    // The periods' column, the rows and the print below it.
    const TStolpecGumbov Stolpec{kDcStolpec2, kDcVrh, kDcGumbSirina, kDcVisina, kDcKorak, 12, kDcObdobja};
    int Vrh = GumbiObdobij(Okvir, Stolpec,
                           {{{&GumbDanes, "GumbDanes", [this] { GumbDanesClick(); }},
                             {&GumbVceraj, "GumbVceraj", [this] { GumbVcerajClick(); }},
                             {&GumbMesec, "GumbMesec", [this] { GumbMesecClick(); }},
                             {&GumbPretekliMesec, "GumbPretekliMesec", [this] { GumbPretekliMesecClick(); }},
                             {&GumbOdDo, "GumbOdDo", [this] { GumbOdDoClick(); }}}});
    GumbaVrsticOkna(*this, Stolpec, Vrh, QStringLiteral("Prejšnja vrstica"), QStringLiteral("Naslednja vrstica"));
    Vrh += kDcKorak;
    // Pobarvaj reads this button's colour back as the plain colour of the employee buttons, so
    // recolouring it recolours them too.
    GumbSkupine = GumbDc(Okvir, "GumbSkupine", kDcStolpec2, Vrh, kDcGumbSirina, QStringLiteral("Tiskaj ure"),
                         kDcNavadna);
    GumbSkupine->OnClick = [this](ui::TControl*) { GumbSkupineClick(); };
    // Placed from the bottom of the design, not from Vrh: with a height of 62 it ends 18 above the
    // lower edge.
    GumbNE = GumbDc(Okvir, "GumbNE", kDcStolpec2, DesignHeight - 80, kDcGumbSirina, QStringLiteral("ZAPRI"), kDcZapri);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };

    Seznam = PoizvedbaSeznama(Komponente_.get(), "Seznam");
    Vsote = PoizvedbaSeznama(Komponente_.get(), "Vsote");
    Gumbi = PoizvedbaSeznama(Komponente_.get(), "Gumbi");
    Mreza_ = PoveziMrezo(*DBAdvGrid1, Seznam, Komponente_.get());
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));

    // Nothing holds prijave once the list is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        DBAdvGrid1->SetDataSource(nullptr);
        for (TREZEZOQuery* Q : {Seznam, Vsote, Gumbi}) Q->Close();
        Action = ui::caFree;
    };
}

TSeznamDelovniCas::~TSeznamDelovniCas()
{
    // The grid still exists at this point, so it has to let go of Mreza_ before that is freed.
    // Mreza_ in turn reads Seznam, which was created on Komponente_, so the components go last.
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TSeznamDelovniCas::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

bool TSeznamDelovniCas::Administrator() const { return shell::UporabnikiAdministrator(Main_); }

QString TSeznamDelovniCas::Davcna() const
{
    const TREZEZOQuery& U = *Main_.Uporabniki;
    // Without a user row the result is empty, which still differs from kVsiUporabniki, so the
    // statements keep their employee line and do not open up to everybody.
    if (!U.Active() || U.IsEmpty()) return {};
    return QString::fromStdString(U.FieldByName("Davcna")->AsString());
}

void TSeznamDelovniCas::NapolniTabelo()
{
    // Whatever a caller left in the filter is overwritten for a user who is not an administrator.
    // This has to come before Zaposleni is worked out, since that picks the statement.
    if (!Administrator()) FilterUporabnik->SetText(Davcna());
    const bool Zaposleni = FilterUporabnik->Text() != QLatin1String(kVsiUporabniki);
    NastaviUkaz(*Seznam, UkazSeznama(Zaposleni));
    Seznam->ParamByName("dat1")->SetParamDate(DanParametra(DatumOd->Date()));
    Seznam->ParamByName("dat2")->SetParamDate(DanParametra(DatumDo->Date()));
    // The parameter exists only when UkazSeznama wrote the employee line, so both hang on the same
    // flag.
    if (Zaposleni) Seznam->ParamByName("dav1")->SetParamText(FilterUporabnik->Text().toStdString());
    Seznam->Open();
    // Times of day and days, whatever the process's formats say.
    Seznam->FieldByName("datum")->SetDisplayFormat("dd.mm.yyyy");
    // Minutes are "nn" in these formats; "mm" is the month, as in the date above.
    Seznam->FieldByName("prihod")->SetDisplayFormat("hh:nn");
    Seznam->FieldByName("odhod")->SetDisplayFormat("hh:nn");
    Seznam->First();
}

QString TSeznamDelovniCas::VseUreMinute(const QString& Zaposleni)
{
    const bool Eden = Zaposleni != QLatin1String(kVsiUporabniki);
    NastaviUkaz(*Vsote, UkazVsot(Eden));
    Vsote->ParamByName("dat1")->SetParamDate(DanParametra(DatumOd->Date()));
    Vsote->ParamByName("dat2")->SetParamDate(DanParametra(DatumDo->Date()));
    if (Eden) Vsote->ParamByName("zaposl1")->SetParamText(Zaposleni.toStdString());
    Vsote->Open();
    long long Ure = 0, Minute = 0;
    if (!Vsote->IsEmpty()) {
        Vsote->First();
        // An employee whose every shift is open sums to nothing.
        Ure = Vsote->FieldByName("ure")->IsNull() ? 0 : Vsote->FieldByName("ure")->AsLargeInt();
        Minute = Vsote->FieldByName("minute")->IsNull() ? 0 : Vsote->FieldByName("minute")->AsLargeInt();
    }
    Vsote->Close();
    // Shifts of 7h 45min and 8h 30min arrive as 15 hours and 75 minutes: 15 + 75 / 60 = 16 and 75
    // % 60 = 15, so "16h 15min". The hours are not cut at 24.
    return QString::number(Ure + Minute / 60) + QStringLiteral("h ") + QString::number(Minute % 60) +
           QStringLiteral("min");
}

void TSeznamDelovniCas::PostaviGumbeUporabnikov()
{
    const bool Admin = Administrator();
    if (!Admin) FilterUporabnik->SetText(Davcna());
    NastaviUkaz(*Gumbi, UkazGumbov(!Admin));
    Gumbi->ParamByName("dat1")->SetParamDate(DanParametra(DatumOd->Date()));
    Gumbi->ParamByName("dat2")->SetParamDate(DanParametra(DatumDo->Date()));
    if (!Admin) Gumbi->ParamByName("zapo1")->SetParamText(FilterUporabnik->Text().toStdString());
    Gumbi->Open();
    GumbVsiUporabniki->SetVisible(true);
    // Read the rows first: each total runs a statement of its own.
    struct TZaposleni {
        QString Davcna, Ime;
    };
    std::vector<TZaposleni> Zaposleni;
    for (Gumbi->First(); !Gumbi->Eof(); Gumbi->Next())
        Zaposleni.push_back({BesediloPolja(*Gumbi, "zaposleni"), BesediloPolja(*Gumbi, "naziv1")});
    Gumbi->Close();

    // These are the two characters backslash and n, not a line feed; PripraviObOdprtju writes its
    // caption the same way.
    const QString Nova = QStringLiteral("\\n");
    if (Admin) {
        GumbVsiUporabniki->SetCaption(QStringLiteral("Vsi uporabniki") + Nova + VseUreMinute(kVsiUporabniki));
        GumbVsiUporabniki->SetHint(Zaposleni.empty() ? QString() : Zaposleni.front().Davcna);
    } else {
        const QString Ime = Zaposleni.empty() ? QString() : Zaposleni.front().Ime;
        GumbVsiUporabniki->SetCaption(Ime + Nova + VseUreMinute(FilterUporabnik->Text()));
        // GumbVsiUporabnikiClick takes the filter from this hint, so the one button of an ordinary
        // user leads back to their own rows.
        GumbVsiUporabniki->SetHint(FilterUporabnik->Text());
    }
    // No button keeps an earlier period's employee.
    for (std::size_t I = 0; I < GumbUporabnik.size(); ++I) {
        ui::TTouchButton& Gumb = *GumbUporabnik[I];
        // Employees after the sixth in name order get no button, though their time still counts in
        // the total for everybody. A button that is hidden here keeps its old caption and hint, so
        // readers of the hint must check that it is visible.
        const bool Pokazi = Admin && I < Zaposleni.size();
        Gumb.SetVisible(Pokazi);
        if (!Pokazi) continue;
        Gumb.SetCaption(Zaposleni[I].Ime + Nova + VseUreMinute(Zaposleni[I].Davcna));
        Gumb.SetHint(Zaposleni[I].Davcna);
    }
}

void TSeznamDelovniCas::Pobarvaj(const ui::TTouchButton* Izbran)
{
    // This local list hides the query member of the same name. A null Izbran matches no button, so
    // none is highlighted.
    std::vector<ui::TTouchButton*> Gumbi{GumbVsiUporabniki};
    Gumbi.insert(Gumbi.end(), GumbUporabnik.begin(), GumbUporabnik.end());
    PobarvajIzbranega(Main_, Gumbi, Izbran, QString::fromStdString(os::ColorToString(FilterUporabnik->Font().Color)),
                      QString::fromStdString(os::ColorToString(GumbSkupine->Color())));
}

QString TSeznamDelovniCas::ImePrveVrstice()
{
    // Moves the list to its first row as a side effect.
    if (!ImaVrstico(*Seznam)) return {};
    Seznam->First();
    return BesediloPolja(*Seznam, "naziv1");
}

void TSeznamDelovniCas::PripraviObOdprtju()
{
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
    Label2->SetCaption(QStringLiteral("DELOVNI ČAS"));
    PostaviGumbeUporabnikov();
    Pobarvaj(GumbVsiUporabniki);
    // For an ordinary user PostaviGumbeUporabnikov has just put their tax number here;
    // NapolniTabelo puts it back before it queries. The title comes after the fill because it
    // takes the name from the list's first row.
    FilterUporabnik->SetText(QString::fromLatin1(kVsiUporabniki));
    NapolniTabelo();
    if (Administrator()) {
        Label2->SetCaption(QStringLiteral("DELOVNI ČAS - VSI UPORABNIKI"));
        GumbVsiUporabniki->SetCaption(QStringLiteral("Vsi uporabniki\\n") + VseUreMinute(kVsiUporabniki));
    } else {
        Label2->SetCaption(QStringLiteral("DELOVNI ČAS - ") + ImePrveVrstice());
    }
}

void TSeznamDelovniCas::GumbVsiUporabnikiClick()
{
    Pobarvaj(GumbVsiUporabniki);
    if (Administrator()) {
        FilterUporabnik->SetText(QString::fromLatin1(kVsiUporabniki));
        NapolniTabelo();
        Label2->SetCaption(QStringLiteral("DELOVNI ČAS - VSI UPORABNIKI"));
        return;
    }
    FilterUporabnik->SetText(GumbVsiUporabniki->Hint());
    NapolniTabelo();
    Label2->SetCaption(QStringLiteral("DELOVNI ČAS - ") + ImePrveVrstice());
}

void TSeznamDelovniCas::GumbUporabnikClick(int Indeks)
{
    ui::TTouchButton* Gumb = GumbUporabnik[std::size_t(Indeks)];
    Pobarvaj(Gumb);
    FilterUporabnik->SetText(Gumb->Hint());
    NapolniTabelo();
    Label2->SetCaption(QStringLiteral("DELOVNI ČAS - ") + ImePrveVrstice());
}

void TSeznamDelovniCas::NastaviObdobje(const TObdobje& O)
{
    // The qualifier is needed: the member of the same name hides the free function.
    backoffice::NastaviObdobje(*DatumOd, *DatumDo, *NaslovniTekstObdobja, O);
}

void TSeznamDelovniCas::PoObdobju()
{
    NaslovniTekstObdobja->SetCaption(NaslovObdobja(DatumOd->Date(), DatumDo->Date()));
    PostaviGumbeUporabnikov();
    // The employees may hold other buttons now: the highlight follows the
    // list's employee, not the button it was on.
    const ui::TTouchButton* Izbran = GumbVsiUporabniki;
    if (Administrator() && FilterUporabnik->Text() != QLatin1String(kVsiUporabniki)) {
        // If the chosen employee has no button in the new period, nothing is highlighted, but the
        // filter stays and the list is still theirs. If they move from the third button to the
        // first, the highlight moves along.
        Izbran = nullptr;
        for (const ui::TTouchButton* G : GumbUporabnik)
            if (G->Visible() && G->Hint() == FilterUporabnik->Text()) Izbran = G;
    }
    Pobarvaj(Izbran);
    NapolniTabelo();
}

void TSeznamDelovniCas::GumbDanesClick()
{
    // The period buttons differ only in the dates they set. The dates must be in the pickers
    // before PoObdobju, which builds the heading and the statements from them.
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
    PoObdobju();
}
void TSeznamDelovniCas::GumbVcerajClick()
{
    NastaviObdobje(ObdobjeVceraj(rezezo::LocalNow()));
    PoObdobju();
}
void TSeznamDelovniCas::GumbMesecClick()
{
    NastaviObdobje(ObdobjeMesec(rezezo::LocalNow()));
    PoObdobju();
}
void TSeznamDelovniCas::GumbPretekliMesecClick()
{
    NastaviObdobje(ObdobjePretekliMesec(rezezo::LocalNow()));
    PoObdobju();
}

void TSeznamDelovniCas::IzberiObdobje()
{
    // PoObdobju is handed over as a callback, so the refill waits until the dialog calls it.
    backoffice::IzberiObdobje(Main_, QStringLiteral("SEZNAMUR"), this, [this] { PoObdobju(); });
}

void TSeznamDelovniCas::GumbVrsticaDolClick() { VrsticaNaprej(*Seznam); }
void TSeznamDelovniCas::GumbVrsticaGorClick() { VrsticaNazaj(*Seznam); }

void TSeznamDelovniCas::GumbSkupineClick()
{
    if (!Seznam->Active()) NapolniTabelo();
    // The print reads the same query as the grid, so it holds the listed rows, and printing moves
    // the row selected on screen.
    Seznam->First();
    const auto& Maticni = *Main_.MaticniPodatki;
    TVhodIzpisaUr Vhod;
    Vhod.Obdobje = NaslovniTekstObdobja->Caption();
    Vhod.Ime = FilterUporabnik->Text() == QLatin1String(kVsiUporabniki) ? QStringLiteral("vsi uporabniki")
                                                                         : ImePrveVrstice();
    Vhod.Skupaj = QStringLiteral("Skupaj ure: ") + VseUreMinute(FilterUporabnik->Text());
    // Printer and paper width are read from the settings at each print, so a change there applies
    // to the next one without reopening the list.
    Vhod.PrinterIndex = sales::IndeksPrinterja(Maticni.FieldByName("POSTiskalnik")->AsString());
    const auto Izpis = std::make_unique<TIzpisUre>(Main_, *Seznam);
    Izpis->Postavi(Vhod);
    Izpis->Postavitev(Maticni.FieldByName("SirinaPapirja")->AsInteger()).Print();
}

void OdpriSeznamDelovniCas(shell::TdZentavo& Main, ui::TForm* Opener)
{
    // The window frees itself through caFree in OnClose, so nothing here deletes it, and the
    // pointer must not be used after ShowModal.
    auto* Seznam = ui::Create<TSeznamDelovniCas>(Main);
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Seznam->PripraviObOdprtju();
    if (Opener != nullptr) Main.UrediOkno(*Seznam, Opener);
    Seznam->ShowModal();
}

}  // namespace korvex::backoffice
