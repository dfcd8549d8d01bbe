/*
 * Shows the daily totals of dokumenti for a period, for all sellers or for one, and lets the user
 * print or export the marked day again. The filter lives in the controls: DatumOd and DatumDo hold
 * the period, FilterUporabnik the seller. A click changes them and then runs NapolniTabelo, which
 * reads them back, opens Zakljucki for the grid and hands out the seller buttons anew from
 * DnevniUporabniki. The row buttons, the reprint and the export all work on the current row of
 * Zakljucki. The constructor opens no query; OdpriSeznamZakljuckov fills the list before it shows
 * the window.
 */
#include "app/backoffice/closing/seznam_zakljuckov_form.h"

#include <utility>
#include <vector>

#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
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

constexpr int kSzUra = 60000;
constexpr int kSzLevo = 10;
constexpr int kSzObdobjeVrh = 62;
constexpr int kSzMrezaVrh = 100;
constexpr int kSzMrezaSirina = 680;
constexpr int kSzMrezaVisina = 590;
constexpr int kSzStolpec1 = 698;
constexpr int kSzStolpec2 = 846;
constexpr int kSzGumbSirina = 140;
constexpr int kSzVrh = 62;
constexpr int kSzKorak = 70;
constexpr int kSzVisina = 62;
// The reprint's plain colour, which every seller button not chosen takes.
constexpr os::TColor kSzNavadna = 0x005A5A5A;
constexpr os::TColor kSzIzbrana = 0x0000B977;
constexpr os::TColor kSzObdobja = 0x00605850;
constexpr os::TColor kSzZapri = 0x00FFAE1F;
const char* const kSzOkno = "TSeznamZakljuckov";
// The value of FilterUporabnik that means no seller filter. Any other text there is taken as a
// seller's code, so no sifrauporabnika may be equal to it.
const char* const kSzVsi = "UPORABNIK";

ui::TTouchButton* GumbSz(QWidget* Okvir, const char* Name, int Left, int Top, const QString& Caption,
                         os::TColor Colour)
{
    ui::TTouchButton* Gumb = shell::GumbOkvirja(Okvir, Name, Left, Top, kSzGumbSirina, kSzVisina, Caption, Colour);
    shell::OkvirFont(*Gumb, 11, true, os::clWhite);
    return Gumb;
}

}  // namespace

// Gives one row per day that has documents, newest first. The parameter :upor1 is in the text only
// when Prodajalec is true, so the caller must set it in that case and leave it alone otherwise.
QStringList TSeznamZakljuckov::UkazZakljuckov(bool Prodajalec)
{
    QStringList U{QStringLiteral("select datum, sum(znesek) as znesek, sum(gotovina) as gotovina, sum(kartice) as "
                                 "kartice, sum(ostalo) as ostalo, sum(negotovina) as negotovina, sum(boni) as boni "
                                 "from dokumenti"),
                  QStringLiteral("where datum >= :dat1 and datum <= :dat2")};
    if (Prodajalec) U << QStringLiteral("and sifrauporabnika = :upor1");
    U << QStringLiteral("group by datum") << QStringLiteral("order by datum desc");
    return U;
}

// Finds the sellers with documents in the period. The chosen seller is left out of the condition
// on purpose of the buttons: the others must stay reachable while one is filtered. The left join
// keeps a seller who has no row in uporabniki, with naziv1 null.
QStringList TSeznamZakljuckov::UkazUporabnikov()
{
    return {QStringLiteral("select sum(d.znesek) as skupaj, d.sifrauporabnika, u.naziv1"),
            QStringLiteral("from dokumenti d"),
            QStringLiteral("left join uporabniki u on d.sifrauporabnika = u.sifrauporabnika"),
            QStringLiteral("where d.datum >= :dat1 and d.datum <= :dat2"), QStringLiteral("group by d.sifrauporabnika")};
}

TSeznamZakljuckov::TSeznamZakljuckov(shell::TdZentavo& Main, TZakljuci Zakljuci)
    : TOkvirnoOkno(Main, QStringLiteral("Seznam zaključkov"), QStringLiteral("SEZNAM ZAKLJUČKOV - VSI UPORABNIKI"),
                   kSzUra),
      Zakljuci_(std::move(Zakljuci)),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    Label2 = Okvir_.Naslov;
    Label2->SetName("Label2");

    const TObdobjeSeznama Obdobje = ObdobjeSeznama(Okvir, kSzOkno, kSzLevo, kSzObdobjeVrh, kSzMrezaSirina);
    DatumOd = Obdobje.DatumOd;
    DatumDo = Obdobje.DatumDo;
    NaslovniTekstObdobja = Obdobje.Naslov;
    // Keeps the seller filter between clicks; it starts with all sellers, which the first
    // NapolniTabelo relies on.
    FilterUporabnik = SkritoPolje(Okvir, "FilterUporabnik", QString::fromLatin1(kSzVsi));
    // Its colour is the one the chosen seller button is painted in.
    ui::TFont Barva = FilterUporabnik->Font();
    Barva.Color = kSzIzbrana;
    FilterUporabnik->SetFont(Barva);

    // The column names must match the aliases in UkazZakljuckov. Their widths fill the grid
    // exactly, 110 + 4*95 + 85 + 105 = 680, so a wider column has to take its room from another.
    DBAdvGrid2 = MrezaSeznama(Okvir, "DBAdvGrid2", kSzLevo, kSzMrezaVrh, kSzMrezaSirina, kSzMrezaVisina, {40, 32, 12, 11},
                              {{"datum", "Datum", 110},
                               {"znesek", "Znesek", 95, true},
                               {"gotovina", "Gotovina", 95, true},
                               {"kartice", "Kartice", 95, true},
                               {"ostalo", "Drugo", 95, true},
                               {"boni", "Boni", 85, true},
                               {"negotovina", "Negotovina", 105, true}});

    // The sellers' column, then the reprint and the export below it.
    GumbVsiUporabniki = GumbiUporabnikov(
        Okvir, {kSzStolpec1, kSzVrh, kSzGumbSirina, kSzVisina, kSzKorak, 11, kSzNavadna}, kSzIzbrana, GumbUporabnik,
        [this] { GumbVsiUporabnikiClick(); }, [this](int I) { GumbUporabnikClick(I); });
    GumbVsiUporabniki->SetHint(QString::fromLatin1(kSzVsi));
    // The reprint stands at 62 + 5*70 = 412 and the export at 62 + 6*70 = 482, so the seller
    // buttons have to end above 412. A step of 70 with a height of 62 leaves a gap of 8.
    GumbSkupine = GumbZNamigom(Okvir, "GumbSkupine", kSzStolpec1, kSzVrh + 5 * kSzKorak, kSzGumbSirina, kSzVisina,
                               QStringLiteral("Ponovni izpis"), QStringLiteral("Ponovni izpis zaključka"), kSzNavadna);
    shell::OkvirFont(*GumbSkupine, 11, true, os::clWhite);
    GumbSkupine->OnClick = [this](ui::TControl*) { GumbSkupineClick(); };
    GumbPrenosNaFTP = GumbZNamigom(Okvir, "GumbPrenosNaFTP", kSzStolpec1, kSzVrh + 6 * kSzKorak, kSzGumbSirina,
                                   kSzVisina, QStringLiteral("FTP"), QStringLiteral("Ponovni izvoz prometa"),
                                   kSzNavadna);
    shell::OkvirFont(*GumbPrenosNaFTP, 11, true, os::clWhite);
    GumbPrenosNaFTP->OnClick = [this](ui::TControl*) { GumbPrenosNaFTPClick(); };

    // The periods' column and the rows below it.
    const TStolpecGumbov Stolpec{kSzStolpec2, kSzVrh, kSzGumbSirina, kSzVisina, kSzKorak, 11, kSzObdobja};
    // The period buttons come first because the row buttons are placed from the Vrh they return.
    const int Vrh = GumbiObdobijOkna(*this, Stolpec, &TSeznamZakljuckov::AdvGlowButton2, "AdvGlowButton2",
                                     &TSeznamZakljuckov::AdvGlowButton2Click);
    GumbaVrsticOkna(*this, Stolpec, Vrh, QStringLiteral("Prejšnja vrstica"), QStringLiteral("Naslednja vrstica"));
    GumbNE = GumbSz(Okvir, "GumbNE", kSzStolpec2, DesignHeight - 80, QStringLiteral("ZAPRI"), kSzZapri);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };

    Zakljucki = PoizvedbaSeznama(Komponente_.get(), "Zakljucki");
    DnevniUporabniki = PoizvedbaSeznama(Komponente_.get(), "DnevniUporabniki");
    // Needs Zakljucki to exist already; the grid reads its rows through this source from here on.
    Mreza_ = PoveziMrezo(*DBAdvGrid2, Zakljucki, Komponente_.get());
    // Sets only the dates and their caption; no query runs yet.
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));

    // Nothing holds dokumenti once the list is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        // The grid lets go of its source before the queries close, so it does not draw from a
        // closed one. With caFree the form is destroyed after closing, so no one may use its
        // pointer then.
        DBAdvGrid2->SetDataSource(nullptr);
        for (TREZEZOQuery* Q : {Zakljucki, DnevniUporabniki}) Q->Close();
        Action = ui::caFree;
    };
}

TSeznamZakljuckov::~TSeznamZakljuckov()
{
    // The order matters: first the grid drops the source, then the source goes, which works on
    // Zakljucki, and last the owner frees the queries. The other way round, the grid or the source
    // would point to a freed query.
    DBAdvGrid2->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TSeznamZakljuckov::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Reads the period and the seller from the controls, so these have to be set before the call;
// changing them alone does not refresh the list. The seller buttons are filled again at the end
// because a new period can have other sellers.
void TSeznamZakljuckov::NapolniTabelo()
{
    const bool Prodajalec = FilterUporabnik->Text() != QLatin1String(kSzVsi);
    NastaviUkaz(*Zakljucki, UkazZakljuckov(Prodajalec));
    Zakljucki->ParamByName("dat1")->SetParamDate(DanParametra(DatumOd->Date()));
    Zakljucki->ParamByName("dat2")->SetParamDate(DanParametra(DatumDo->Date()));
    if (Prodajalec) Zakljucki->ParamByName("upor1")->SetParamText(FilterUporabnik->Text().toStdString());
    Zakljucki->Open();
    // The formats are set after each Open, on the fields of the new result.
    Zakljucki->FieldByName("datum")->SetDisplayFormat("dd.mm.yyyy");
    // A zero total shows as ",00".
    Zakljucki->FieldByName("znesek")->SetDisplayFormat("###,##.00");
    for (const char* Polje : {"gotovina", "kartice", "ostalo", "negotovina", "boni"})
        Zakljucki->FieldByName(Polje)->SetDisplayFormat("###,##0.00");
    Zakljucki->First();
    PostaviGumbeUporabnikov();
}

// Gives the buttons to the sellers in the order of the rows. With three sellers the first three
// buttons show and the rest are hidden; sellers beyond the last button get none. The caption
// carries the name and the hint the code, which GumbUporabnikClick later uses as the filter.
void TSeznamZakljuckov::PostaviGumbeUporabnikov()
{
    NastaviUkaz(*DnevniUporabniki, UkazUporabnikov());
    DnevniUporabniki->ParamByName("dat1")->SetParamDate(DanParametra(DatumOd->Date()));
    DnevniUporabniki->ParamByName("dat2")->SetParamDate(DanParametra(DatumDo->Date()));
    DnevniUporabniki->Open();
    GumbVsiUporabniki->SetCaption(QStringLiteral("Vsi uporabniki"));
    GumbVsiUporabniki->SetHint(QString::fromLatin1(kSzVsi));
    DnevniUporabniki->First();
    for (ui::TTouchButton* Gumb : GumbUporabnik) {
        const bool Pokazi = !DnevniUporabniki->Eof();
        Gumb->SetVisible(Pokazi);
        if (!Pokazi) continue;
        Gumb->SetCaption(BesediloPolja(*DnevniUporabniki, "naziv1"));
        Gumb->SetHint(BesediloPolja(*DnevniUporabniki, "sifrauporabnika"));
        DnevniUporabniki->Next();
    }
    DnevniUporabniki->Close();
}

// Takes both colours from controls, the chosen one from the font of FilterUporabnik and the plain
// one from GumbSkupine. Repainting either control therefore changes the seller buttons at the next
// click.
void TSeznamZakljuckov::Pobarvaj(const ui::TTouchButton* Izbran)
{
    std::vector<ui::TTouchButton*> Gumbi{GumbVsiUporabniki};
    Gumbi.insert(Gumbi.end(), GumbUporabnik.begin(), GumbUporabnik.end());
    PobarvajIzbranega(Main_, Gumbi, Izbran, QString::fromStdString(os::ColorToString(FilterUporabnik->Font().Color)),
                      QString::fromStdString(os::ColorToString(GumbSkupine->Color())));
}

void TSeznamZakljuckov::GumbVsiUporabnikiClick()
{
    Pobarvaj(GumbVsiUporabniki);
    FilterUporabnik->SetText(QString::fromLatin1(kSzVsi));
    Label2->SetCaption(QStringLiteral("SEZNAM ZAKLJUČKOV - VSI UPORABNIKI"));
    NapolniTabelo();
}

void TSeznamZakljuckov::GumbUporabnikClick(int Indeks)
{
    // Indeks counts from zero and is not checked, so it has to come from the button's own place in
    // GumbUporabnik.
    ui::TTouchButton* Gumb = GumbUporabnik[std::size_t(Indeks)];
    Pobarvaj(Gumb);
    // Hint and Caption are read before NapolniTabelo, which hands the buttons out anew and may
    // give this one to another seller.
    FilterUporabnik->SetText(Gumb->Hint());
    Label2->SetCaption(QStringLiteral("SEZNAM ZAKLJUČKOV - ") + Gumb->Caption());
    NapolniTabelo();
}

void TSeznamZakljuckov::NastaviObdobje(const TObdobje& O)
{
    // The namespace is needed: inside the class the member of the same name hides the free
    // function, and the call would not compile.
    backoffice::NastaviObdobje(*DatumOd, *DatumDo, *NaslovniTekstObdobja, O);
}

void TSeznamZakljuckov::PoObdobju(const TObdobje& Obdobje)
{
    NastaviObdobje(Obdobje);
    NapolniTabelo();
}

// The names of these four handlers do not tell the period: they set today, yesterday, the month
// and the previous month. Each reads the clock at the click, so a window left open past midnight
// goes by the new day.
void TSeznamZakljuckov::GumbTestPovezaveClick() { PoObdobju(ObdobjeDanes(rezezo::LocalNow())); }
void TSeznamZakljuckov::GumbRocnoPotrdiClick() { PoObdobju(ObdobjeVceraj(rezezo::LocalNow())); }
void TSeznamZakljuckov::AdvGlowButton1Click() { PoObdobju(ObdobjeMesec(rezezo::LocalNow())); }
void TSeznamZakljuckov::GumbPretekliMesecClick() { PoObdobju(ObdobjePretekliMesec(rezezo::LocalNow())); }

void TSeznamZakljuckov::AdvGlowButton2Click()
{
    // The refresh is passed along as a callback instead of being called here, so the list is read
    // again when the period selection calls it.
    backoffice::IzberiObdobje(Main_, QStringLiteral("SEZNAMZAKLJUCKOV"), this, [this] { NapolniTabelo(); });
}

// Both move the cursor of the query itself, and OznacenDan reads the day from that same cursor.
void TSeznamZakljuckov::GumbVrsticaDolClick() { VrsticaNaprej(*Zakljucki); }
void TSeznamZakljuckov::GumbVrsticaGorClick() { VrsticaNazaj(*Zakljucki); }

// Returns the day of the current row, or 0 when the list has none.
rezezo::TDateTime TSeznamZakljuckov::OznacenDan() const
{
    if (!ImaVrstico(*Zakljucki)) return 0;
    return Zakljucki->FieldByName("datum")->AsDateTime();
}

bool TSeznamZakljuckov::Vprasaj(const QString& Vprasanje, rezezo::TDateTime Dan)
{
    return Main_.AliSeStrinja(QStringLiteral("VPRAŠANJE"),
                              QStringLiteral("Označen je blagajniški zaključek ") +
                                  DanDatuma(Dan).toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral("."),
                              Vprasanje, {}, 2);
}

void TSeznamZakljuckov::GumbSkupineClick()
{
    const rezezo::TDateTime Dan = OznacenDan();
    // The question comes first, and Zakljuci_ is tested before the call because it can be empty.
    if (Vprasaj(QStringLiteral("Ali ga želite ponovno natisniti?"), Dan) && Zakljuci_) Zakljuci_(Dan);
}

void TSeznamZakljuckov::GumbPrenosNaFTPClick()
{
    const rezezo::TDateTime Dan = OznacenDan();
    if (Vprasaj(QStringLiteral("Ali ga želite ponovno izvoziti v TXT?"), Dan)) Main_.IzvozPrometaNaFTP(Dan);
}

// The order counts: the period is set before NapolniTabelo reads it, and the list is filled before
// ShowModal, which returns only when the window is closed. Opener may be null, and then UrediOkno
// is skipped.
void OdpriSeznamZakljuckov(shell::TdZentavo& Main, ui::TForm* Opener, TSeznamZakljuckov::TZakljuci Zakljuci)
{
    auto* Seznam = ui::Create<TSeznamZakljuckov>(Main, std::move(Zakljuci));
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    if (Opener != nullptr) Main.UrediOkno(*Seznam, Opener);
    Seznam->NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
    Seznam->NapolniTabelo();
    // Trimmed, so a folder name of blanks alone counts as none and the export button stays
    // disabled.
    const QString FTPMapa =
        QString::fromStdString(Main.MaticniPodatki->FieldByName("FTPMapa")->AsString()).trimmed();
    Seznam->GumbPrenosNaFTP->SetEnabled(!FTPMapa.isEmpty());
    // Nothing may touch Seznam after this line, as closing the window frees it.
    Seznam->ShowModal();
}

}  // namespace korvex::backoffice
