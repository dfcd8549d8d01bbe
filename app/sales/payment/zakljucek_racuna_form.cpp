/*
 * Takes payment for the open bill and closes it, or changes the payment of a bill already stored.
 * Choosing a form fills the offered kinds, a double click copies one into the chosen lines, and
 * the first chosen line is kept at whatever the others leave of the bill total held in the sales
 * operations object. The finishing buttons change the main window's document, positions or payment
 * lines and then close the bill through one shared routine, handing it a step that undoes those
 * changes if the closing fails. Amounts come from a keypad that writes into fields registered as
 * its targets. Controls are built at fixed design sizes and scaled once to the screen.
 */
#include "app/sales/payment/zakljucek_racuna_form.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

#include "app/bridges/dataset_grid_source.h"
#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/bill/transaction_scope.h"
#include "app/sales/grid_geometry.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obrezano.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/nastavitve_okvir.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/ura_miruje.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

using rezezo::dataset::TREZEZOQuery;

namespace {

// The design sizes, fitted to the screen on show.
constexpr int kSirinaPanela = 560;
// Height of the header strip, and also the smallest top edge the two main panels may get when they
// are centred on a tall screen.
constexpr int kVisinaGlave = 57;
constexpr os::TColor kOzadje = 0x00302A26;
constexpr os::TColor kGumb = 0x00605850;
constexpr os::TColor kPotrdi = 0x00408040;

// Cuts the fraction off instead of rounding: a font of 14 scaled by 1.3 is 18.2 and becomes 18.
int Trunc(double Value) { return int(Value); }

template <class T>
T* Postavi(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    // The owner is the Qt parent and takes the control with it when it goes, so the returned
    // pointer is for use and not for deleting.
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

ui::TLabel* Napis(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height, int Size,
                  const QString& Text)
{
    auto* Label = Postavi<ui::TLabel>(Owner, Name, Left, Top, Width, Height);
    Label->SetCaption(Text);
    shell::OkvirFont(*Label, Size, true, os::clWhite);
    return Label;
}

QString Besedilo(const TREZEZOQuery& Podatki, const char* Polje)
{
    // FieldByName is used without a check, so the query must be open and have the column.
    return QString::fromStdString(Podatki.FieldByName(Polje)->AsString());
}

// Active is asked first, so IsEmpty is put only to an open query. A query that was never opened
// counts as having no rows.
bool ImaVrstice(const TREZEZOQuery& Podatki) { return Podatki.Active() && !Podatki.IsEmpty(); }

void ScaleFont(ui::TControl& Control, double Factor)
{
    ui::TFont Font = Control.Font();
    Font.Size = Trunc(Font.Size * Factor);
    Control.SetFont(Font);
}

// What a chosen line copies of its offered kind.
constexpr const char* PoljaNacina[] = {"VrstaPlacila", "Slikica", "OpisKartice", "Oblika",
                                       "Popust",       "Aktiven", "KodaKartice", "KodaKartice1"};

// The payment column of the stored bill that each form's amount goes to,
// with its statement. A coupon is stored among the other amounts, as the
// closing stores it.
struct TStolpecSpremembe {
    // Each letter is a form of its own, matched by SpremeniPlacilo with a text search: "OUD"
    // gathers the forms O, U and D into one column.
    const char* Oblike;
    const char* Vrstica1;
    const char* Vrstica2;
};
// SpremeniPlacilo fills the parameters by position: the amount first, the key last, and for cards
// the amount twice and then the card kind. A statement changed here must keep that order or be
// changed there too.
const TStolpecSpremembe StolpciSpremembe[] = {
    {"G", "update dokumenti", "set gotovina = :got1 where kljuc = :kl1"},
    {"K", "update dokumenti", "set kartice = :kar1, kartica1 = :kar2, vrstakartice1 = :kar3 where kljuc = :kl1"},
    {"N", "update dokumenti", "set negotovina = :negot1 where kljuc = :kl1"},
    {"B", "update dokumenti", "set boni = :bon1 where kljuc = :kl1"},
    {"OUD", "update dokumenti", "set ostalo = :ost1 where kljuc = :kl1"},
};

}  // namespace

// BuildControls has to run before the two targets are registered, since it creates the controls
// they point to. The sources and the component that owns the queries are made even earlier, in the
// initialiser list, because BuildControls connects them.
TZakljucekRacuna::TZakljucekRacuna(shell::TdZentavo& Main, TSalesOperations& Prodaja)
    : Main_(Main),
      Prodaja_(Prodaja),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr)),
      VirNacinov_(std::make_unique<rezezo::dataset::TDataSource>(nullptr)),
      VirIzbranih_(std::make_unique<rezezo::dataset::TDataSource>(nullptr)),
      MrezaNacinov_(std::make_unique<bridges::TDataSetGridSource>()),
      MrezaIzbranih_(std::make_unique<bridges::TDataSetGridSource>())
{
    SetCaption(QStringLiteral("Zaključek računa"));
    SetColor(kOzadje);
    BuildControls();
    // Closing frees the window, so nothing may use its members after Close has taken effect.
    OnClose = [](ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; };
    // The fitting multiplies the sizes the controls have at that moment, so a second run would
    // scale them twice. The flag lets a window that has been fitted be shown again unchanged.
    OnShow = [this](ui::TControl*) {
        if (!Prilagojeno_) KorekcijaMrezeGumbov(ui::Screen.Width(), ui::Screen.Height());
    };
    // The keypad finds the amount field and the change label through these registrations, which
    // must not outlive the controls. The destructor takes them back.
    shell::RegistrirajCilj(shell::CiljZnesekNacinaPlacila, ZnesekNacinaPlacila);
    shell::RegistrirajCilj(shell::CiljZnesekZaVrnit, LabelZnesekZaVrnit);
}

TZakljucekRacuna::~TZakljucekRacuna()
{
    // Only a target that still points to this window's own control is withdrawn. If another window
    // has registered its control in the meantime, that registration stays.
    if (shell::Cilj(shell::CiljZnesekNacinaPlacila) == ZnesekNacinaPlacila)
        shell::OdjaviCilj(shell::CiljZnesekNacinaPlacila);
    if (shell::Cilj(shell::CiljZnesekZaVrnit) == LabelZnesekZaVrnit) shell::OdjaviCilj(shell::CiljZnesekZaVrnit);
    // The grids let go of their sources before the queries go.
    DBAdvGrid1->SetDataSource(nullptr);
    DBAdvGrid2->SetDataSource(nullptr);
    // Taken down from the grid inwards: the grid sources refer to the data sources, and those to
    // the queries. Resetting Komponente_ last removes both queries, which it owns.
    MrezaNacinov_.reset();
    MrezaIzbranih_.reset();
    VirNacinov_.reset();
    VirIzbranih_.reset();
    Komponente_.reset();
}

// Positions and sizes are design values for a window of 1024 by 768. KorekcijaMrezeGumbov scales
// them later, so a control added here also needs its place there.
void TZakljucekRacuna::BuildControls()
{
    resize(1024, 768);
    // State.
    VnosMode = Postavi<ui::TEdit>(this, "VnosMode", 0, 0, 10, 10);
    // The finish button compares this text: "SPREMEMBAPLACILA" makes it change a stored bill's
    // payment, and any other value, such as this default, makes it close the open bill.
    VnosMode->SetText(QStringLiteral("BLAGAJNA"));
    // Holds the key of the stored bill whose payment SpremeniPlacilo rewrites. The normal closing
    // does not read it.
    KateriDokument = Postavi<ui::TEdit>(this, "KateriDokument", 0, 0, 10, 10);
    // The hidden field the keypad writes amounts into. VnosZneska presets it, and the caller reads
    // it back afterwards.
    ZnesekNacinaPlacila = Postavi<ui::TNumericEdit>(this, "ZnesekNacinaPlacila", 0, 0, 10, 10);
    ZnesekNacinaPlacila->SetPrecision(2);
    ZnesekNacinaPlacila->SetText(QStringLiteral("0,00"));
    for (ui::TEdit* Skrito : {VnosMode, KateriDokument, static_cast<ui::TEdit*>(ZnesekNacinaPlacila)})
        Skrito->SetVisible(false);

    // Komponente_ owns both queries, so the plain pointers in the class are not deleted one by
    // one.
    auto* Baza = Komponente_.get();
    for (TREZEZOQuery** Poizvedba : {&NaciniPlacila, &IzbranNacinPlacila}) {
        *Poizvedba = new TREZEZOQuery(Baza);
        (*Poizvedba)->SetDatabaseName("BAZA");
        (*Poizvedba)->SetSessionName("POS");
    }
    NaciniPlacila->SetName("NaciniPlacila");
    IzbranNacinPlacila->SetName("IzbranNacinPlacila");
    // Selecting from the same table as the offered kinds gives the chosen lines the same columns,
    // so VpisiIzbiroPlacila can copy the fields by name. The payment lines themselves come from
    // Append.
    NastaviBesedilo(*IzbranNacinPlacila, {"select * from nacinplacila where oblika = 'X'"});
    // The format is set after each opening because it belongs to a field of the opened result.
    // FindField lets a result without that column pass.
    IzbranNacinPlacila->AfterOpen = [](rezezo::dataset::TDataSet* Podatki) {
        if (auto* Znesek = Podatki->FindField("Znesek")) Znesek->SetDisplayFormat("###,##0.00");
    };

    // Margins and header.
    AdvPanelZgoraj = shell::PanelOkvirja(this, "AdvPanelZgoraj", 0, 0, 1024, kVisinaGlave, os::clBlack);
    AdvPanelLevo = shell::PanelOkvirja(this, "AdvPanelLevo", 0, kVisinaGlave, 0, 0, os::clBlack);
    AdvPanelDesno = shell::PanelOkvirja(this, "AdvPanelDesno", 0, kVisinaGlave, 0, 0, os::clBlack);
    LabelLogo1 = Napis(AdvPanelZgoraj, "LabelLogo1", 10, 10, 62, 34, 18, QStringLiteral("KOR"));
    LabelLogo2 = Napis(AdvPanelZgoraj, "LabelLogo2", 70, 10, 62, 34, 18, QStringLiteral("VEX"));
    LabelVerzija = Napis(AdvPanelZgoraj, "LabelVerzija", 674, 18, 110, 22, 10, QString());
    LabelUporabnik = Napis(AdvPanelZgoraj, "LabelUporabnik", 784, 18, 160, 22, 10, QString());
    LabelUra = Napis(AdvPanelZgoraj, "LabelUra", 954, 18, 60, 22, 10, QString());
    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    // The clock stays stopped until FormCreate starts it. The interval of 60000 milliseconds gives
    // one tick a minute.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);
    Timer1->OnTimer = [this](ui::TTimer*) { Timer1Timer(); };

    // Left: the offered kinds.
    AdvPanel1 = shell::PanelOkvirja(this, "AdvPanel1", 0, kVisinaGlave, kSirinaPanela, 600, kOzadje);
    GumbZapri = shell::GumbOkvirja(AdvPanel1, "GumbZapri", 0, 0, 70, 56, QStringLiteral("X"), kGumb);
    AdvPanelNaslov = shell::PanelOkvirja(AdvPanel1, "AdvPanelNaslov", 76, 0, 484, 56, os::clBlack);
    LabelNaslov = Napis(AdvPanelNaslov, "LabelNaslov", 20, 12, 440, 32, 16, QStringLiteral("NAČIN PLAČILA"));
    DBAdvGrid1 = Postavi<ui::TDataGrid>(AdvPanel1, "DBAdvGrid1", 0, 62, kSirinaPanela, 360);
    GumbGotovina = shell::GumbOkvirja(AdvPanel1, "GumbGotovina", 0, 428, 180, 80, QStringLiteral("GOT"), kGumb);
    GumbKartica = shell::GumbOkvirja(AdvPanel1, "GumbKartica", 186, 428, 180, 80, QStringLiteral("KART"), kGumb);
    GumbVrsticaGor = shell::GumbOkvirja(AdvPanel1, "GumbVrsticaGor", 372, 428, 180, 80, QStringLiteral("▲"), kGumb);
    GumbBoni = shell::GumbOkvirja(AdvPanel1, "GumbBoni", 0, 514, 180, 80, QStringLiteral("BONI"), kGumb);
    GumbDrugo = shell::GumbOkvirja(AdvPanel1, "GumbDrugo", 186, 514, 180, 80, QStringLiteral("DRUGO"), kGumb);
    GumbVrsticaDol = shell::GumbOkvirja(AdvPanel1, "GumbVrsticaDol", 372, 514, 180, 80, QStringLiteral("▼"), kGumb);

    // Right: the chosen lines and what finishes the bill.
    AdvPanel2 = shell::PanelOkvirja(this, "AdvPanel2", kSirinaPanela + 6, kVisinaGlave, kSirinaPanela, 600, kOzadje);
    AdvPanelSkupaj = shell::PanelOkvirja(AdvPanel2, "AdvPanelSkupaj", 0, 0, kSirinaPanela, 56, os::clBlack);
    LabelSkupajVrednost = Napis(AdvPanelSkupaj, "LabelSkupajVrednost", 20, 10, 200, 36, 20, QStringLiteral("SKUPAJ"));
    LabelZnesekRacuna = Napis(AdvPanelSkupaj, "LabelZnesekRacuna", 240, 10, 300, 36, 20, QString());
    LabelZnesekRacuna->SetAlignment(ui::taRightJustify);
    DBAdvGrid2 = Postavi<ui::TDataGrid>(AdvPanel2, "DBAdvGrid2", 0, 62, kSirinaPanela, 230);
    AdvPanelVracilo = shell::PanelOkvirja(AdvPanel2, "AdvPanelVracilo", 0, 298, kSirinaPanela, 56, 0x00403A36);
    LabelVracilo =
        Napis(AdvPanelVracilo, "LabelVracilo", 20, 12, 280, 32, 16, QStringLiteral("VRAČILO GOTOVINE:"));
    LabelZnesekZaVrnit = Napis(AdvPanelVracilo, "LabelZnesekZaVrnit", 300, 12, 240, 32, 16, QStringLiteral("0.00 €"));
    LabelZnesekZaVrnit->SetAlignment(ui::taRightJustify);
    // The table holds the address of each member pointer, so the loop below can create the button
    // and store it in the class at once.
    struct TGumb {
        ui::TTouchButton** Gumb;
        const char* Ime;
        const char* Napis;
        int Stolpec, Vrstica;
    };
    // A column step of 281 is the width of 275 plus a gap of 6, and a row step of 66 is the height
    // of 60 plus 6. GumbTiskanje in column 1, row 3 therefore starts at left 281 and top 360 + 3 *
    // 66 = 558.
    for (const TGumb& G : {TGumb{&GumbDobavnica, "GumbDobavnica", "DOBAVNICA", 0, 0},
                           TGumb{&GumbKupec, "GumbKupec", "DAVČNA", 0, 1},
                           TGumb{&GumbOpomba, "GumbOpomba", "OPOMBA", 0, 2},
                           TGumb{&GumbLastnaRaba, "GumbLastnaRaba", "LASTNA RABA", 0, 3},
                           TGumb{&GumbBrisi, "GumbBrisi", "✖", 1, 0},
                           TGumb{&GumbPopustZnesek, "GumbPopustZnesek", "POPUST", 1, 1},
                           TGumb{&GumbPopustProcent, "GumbPopustProcent", "POPUST", 1, 2},
                           TGumb{&GumbTiskanje, "GumbTiskanje", "TISKANJE", 1, 3}})
        *G.Gumb = shell::GumbOkvirja(AdvPanel2, G.Ime, G.Stolpec * 281, 360 + G.Vrstica * 66, 275, 60,
                                     QString::fromUtf8(G.Napis), kGumb);
    // Both discount buttons carry the same caption, so the hint is what says which takes an amount
    // and which a percentage.
    GumbPopustZnesek->SetHint(QStringLiteral("Popust €"));
    GumbPopustProcent->SetHint(QStringLiteral("Popust %"));
    shell::OkvirFont(*GumbTiskanje, 14, true, os::clWhite);
    for (ui::TTouchButton* Gumb : {GumbTiskanje}) {
        Gumb->SetColor(kPotrdi);
        Gumb->SetColorTo(kPotrdi);
        Gumb->SetColorMirror(kPotrdi);
        Gumb->SetColorMirrorTo(kPotrdi);
    }

    // The grids: a hidden first column, rows 40 high.
    struct TStolpec {
        const char* Polje;
        const char* Naslov;
        int Sirina;
        bool Slika;
        ui::TAlignment Poravnava;
    };
    const auto Stolpci = [](ui::TDataGrid& Mreza, std::initializer_list<TStolpec> Seznam) {
        Mreza.SetRowSelect(true);
        Mreza.SetDefaultRowHeight(40);
        for (const TStolpec& S : Seznam) {
            ui::TGridColumn* Stolpec = Mreza.AddColumn(S.Polje, QString::fromUtf8(S.Naslov));
            Stolpec->SetWidth(S.Sirina);
            Stolpec->SetPicture(S.Slika);
            Stolpec->SetAlignment(S.Poravnava);
            Stolpec->SetFontSize(14);
            Stolpec->SetHeaderFontSize(10);
        }
    };
    // The first column is hidden by its width of 0. Scaling keeps it hidden, since 0 times any
    // factor is still 0.
    Stolpci(*DBAdvGrid1, {{"vrstaplacila", "", 0, false, ui::taLeftJustify},
                          {"opiskartice", "Opis plačila", 440, false, ui::taLeftJustify},
                          {"slikica", "-", 100, true, ui::taLeftJustify}});
    Stolpci(*DBAdvGrid2, {{"vrstaplacila", "", 0, false, ui::taLeftJustify},
                          {"opiskartice", "Plačilo", 260, false, ui::taLeftJustify},
                          {"slikica", "-", 100, true, ui::taLeftJustify},
                          {"znesek", "Znesek", 180, false, ui::taRightJustify}});
    // Each grid is linked in three steps: query to data source, data source to grid source, grid
    // source to grid. The click handlers work on the query's current record and not on the grid
    // itself.
    VirNacinov_->SetDataSet(NaciniPlacila);
    MrezaNacinov_->SetDataSource(VirNacinov_.get());
    DBAdvGrid1->SetDataSource(MrezaNacinov_.get());
    VirIzbranih_->SetDataSet(IzbranNacinPlacila);
    MrezaIzbranih_->SetDataSource(VirIzbranih_.get());
    DBAdvGrid2->SetDataSource(MrezaIzbranih_.get());

    // Events.
    GumbGotovina->OnClick = [this](ui::TControl*) { NapolniNacinePlacila(QStringLiteral("G")); };
    GumbKartica->OnClick = [this](ui::TControl*) { NapolniNacinePlacila(QStringLiteral("K")); };
    // The coupon button asks for form "U", the one value that NapolniNacinePlacila reads from the
    // coupon table.
    GumbBoni->OnClick = [this](ui::TControl*) { NapolniNacinePlacila(QStringLiteral("U")); };
    // The arrows move the query's cursor, and the row it stands on is the one VpisiIzbiroPlacila
    // copies. Before a form has been chosen the query is closed, so the arrows then do nothing.
    GumbVrsticaGor->OnClick = [this](ui::TControl*) {
        if (NaciniPlacila->Active()) NaciniPlacila->Prior();
    };
    GumbVrsticaDol->OnClick = [this](ui::TControl*) {
        if (NaciniPlacila->Active()) NaciniPlacila->Next();
    };
    DBAdvGrid1->OnDblClick = [this](ui::TControl*) { VpisiIzbiroPlacila(); };
    DBAdvGrid2->OnDblClick = [this](ui::TControl*) { VnesiZnesekIzbranegaPlacila(); };
    GumbBrisi->OnClick = [this](ui::TControl*) { GumbBrisiClick(); };
    GumbPopustProcent->OnClick = [this](ui::TControl*) { GumbPopustProcentClick(); };
    GumbPopustZnesek->OnClick = [this](ui::TControl*) { GumbPopustZnesekClick(); };
    GumbOpomba->OnClick = [this](ui::TControl*) { GumbOpombaClick(); };
    GumbKupec->OnClick = [this](ui::TControl*) { GumbKupecClick(); };
    GumbDobavnica->OnClick = [this](ui::TControl*) { GumbDobavnicaClick(); };
    GumbLastnaRaba->OnClick = [this](ui::TControl*) { GumbLastnaRabaClick(); };
    GumbTiskanje->OnClick = [this](ui::TControl*) { GumbTiskanjeClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { Close(); };
    // The labels pass their clicks on to the panel: one handler for all
    // three, or a click on a label would open two keypads.
    AdvPanelVracilo->OnClick = [this](ui::TControl*) { PrejetaGotovinaClick(); };
    AdvPanelVracilo->OnDblClick = AdvPanelVracilo->OnClick;
}

// Second step of the setup, which the constructor does not call. Without it Timer1 stays disabled
// and the clock label is not refreshed.
void TZakljucekRacuna::FormCreate()
{
    Main_.UrediOkno(*this, &Main_);
    Timer1->SetEnabled(true);
}

void TZakljucekRacuna::Timer1Timer() { LabelUra->SetCaption(shell::OblikaUre(shell::TrenutniCas())); }

// Refills the offered kinds for one form. The lines already chosen are in the other query and stay
// as they are.
void TZakljucekRacuna::NapolniNacinePlacila(const QString& F)
{
    // Coupons live in a table of their own, so their columns are renamed to those of nacinplacila.
    // Each name in PoljaNacina must appear in this result, because the chosen line is copied by
    // those names.
    if (F == "U")
        NastaviBesedilo(*NaciniPlacila,
                        {"select zapst, sifrakupona as vrstaplacila, opiskupona as opiskartice, slikica, oblika, "
                         "aktiven, popust, cast(0 as Float) as znesek, opiskupona as kodakartice, opiskupona as "
                         "kodakartice1, opiskupona as sifraPOSPartnerja from kuponi where oblika = :obl1"});
    else
        NastaviBesedilo(*NaciniPlacila, {"select * from nacinplacila where oblika = :obl1"});
    // Both statements have a single parameter, so position 0 is the form in either case.
    NaciniPlacila->ParamAt(0)->SetParamText(F.toStdString());
    NaciniPlacila->Open();
}

// Copies the offered kind under the cursor into a new chosen line. A kind can be chosen once, and
// a bill has at most two lines this way; a further choice is ignored without a message.
void TZakljucekRacuna::VpisiIzbiroPlacila()
{
    if (!ImaVrstice(*NaciniPlacila)) return;
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    if (!Izbrani.Active()) Izbrani.Open();
    const QString Vrsta = Besedilo(*NaciniPlacila, "VrstaPlacila");
    bool Izbran = false;
    // Records are counted from 1, so the loop runs up to and including RecordCount.
    for (int Vrstica = 1; Vrstica <= Izbrani.RecordCount(); ++Vrstica)
        Izbrani.ReadRecordAt(Vrstica, [&] { Izbran = Izbran || Besedilo(Izbrani, "VrstaPlacila") == Vrsta; });
    if (Izbran || Izbrani.RecordCount() >= 2) return;
    Izbrani.Append();
    for (const char* Polje : PoljaNacina)
        Izbrani.FieldByName(Polje)->SetAsVariant(NaciniPlacila->FieldByName(Polje)->AsVariant());
    // The new line starts with the whole bill and the balancing then lowers the first one. On a
    // bill of 50, a second line comes in at 50 and the first drops to 0 until a smaller amount is
    // typed for the second. A line that stands alone simply gets the 50.
    Izbrani.FieldByName("Znesek")->SetAsFloat(Prodaja_.ZnesekRacuna);
    Izbrani.Post();
    UskladiIzbranaPlacila();
}

// The first line takes what the lines after it leave. Counting every line
// but the cash ones instead would give a card line that stands first (a
// stored bill paid by card) nothing at all.
void TZakljucekRacuna::UskladiIzbranaPlacila()
{
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    if (!ImaVrstice(Izbrani)) return;
    // On a bill of 50 with a second line of 20, Ostali is 20 and the first line becomes 30. With
    // one line the loop does not run, so that line takes the full total.
    double Ostali = 0;
    for (int Vrstica = 2; Vrstica <= Izbrani.RecordCount(); ++Vrstica)
        Izbrani.ReadRecordAt(Vrstica, [&] { Ostali += Izbrani.FieldByName("Znesek")->AsFloat(); });
    const int Trenutna = Izbrani.RecNo();
    Izbrani.First();
    Izbrani.Edit();
    Izbrani.FieldByName("Znesek")->SetAsFloat(Prodaja_.ZnesekRacuna - Ostali);
    Izbrani.Post();
    Izbrani.MoveBy(Trenutna - 1);
}

// Adds a line with a given amount, without the limit of two lines, the check for duplicates or the
// balancing, so the amount stays as passed in. As a side effect the offered kinds are refilled
// with form F.
void TZakljucekRacuna::DodajPlaciloOblike(const QString& F, const QString& Vrsta, double Znesek)
{
    NapolniNacinePlacila(F);
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    if (!Izbrani.Active()) Izbrani.Open();
    Izbrani.Append();
    // The first kind offered for the form supplies the fields. Only when the form has none is
    // Vrsta used, both as the kind and as its description, so that the line still has a name to
    // show.
    if (ImaVrstice(*NaciniPlacila)) {
        NaciniPlacila->First();
        for (const char* Polje : PoljaNacina)
            Izbrani.FieldByName(Polje)->SetAsVariant(NaciniPlacila->FieldByName(Polje)->AsVariant());
    } else {
        for (const char* Polje : {"VrstaPlacila", "OpisKartice"})
            Izbrani.FieldByName(Polje)->SetAsString(Vrsta.toStdString());
        Izbrani.FieldByName("Oblika")->SetAsString(F.toStdString());
    }
    Izbrani.FieldByName("Znesek")->SetAsFloat(Znesek);
    Izbrani.Post();
}

// The field is preset before the keypad opens, so an entry that writes nothing leaves Privzeto
// there. Callers read the field as soon as this returns and so rely on the entry being finished by
// then.
void TZakljucekRacuna::VnosZneska(const QString& Mode, const QString& Naslov, double Privzeto)
{
    ZnesekNacinaPlacila->SetFloatValue(Privzeto);
    shell::PokaziTipkovnico(Main_, Mode, Naslov, true, 24);
}

// Changes the amount of the current line and rebalances. On a bill of 50 split into 30 and 20,
// typing 35 for the second line leaves 15 for the first. An amount typed for the first line gives
// way to the remainder again.
void TZakljucekRacuna::VnesiZnesekIzbranegaPlacila()
{
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    if (!ImaVrstice(Izbrani)) return;
    // A keypad closed empty, or given more decimals than it takes, writes
    // nothing: the line keeps its own amount.
    VnosZneska(QStringLiteral("ZNESEKNACINAPLACILA"), QStringLiteral("ZNESEK PLAČILA"),
               Izbrani.FieldByName("Znesek")->AsFloat());
    Izbrani.Edit();
    Izbrani.FieldByName("Znesek")->SetAsFloat(ZnesekNacinaPlacila->FloatValue());
    Izbrani.Post();
    UskladiIzbranaPlacila();
}

// The line of kind "GOTOVINA" cannot be removed. If another line is removed from first place, the
// one after it moves up and takes over the remainder.
void TZakljucekRacuna::GumbBrisiClick()
{
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    if (!ImaVrstice(Izbrani) || Besedilo(Izbrani, "VrstaPlacila") == "GOTOVINA") return;
    Izbrani.Delete();
    UskladiIzbranaPlacila();
}

// The current bill writes the total to the main window's label first, and the caption is then
// copied from there. In the opposite order this window would show the previous total.
void TZakljucekRacuna::IzpisiZnesek()
{
    Prodaja_.Racun().IzpisiZnesek();
    LabelZnesekRacuna->SetCaption(Main_.LabelZnesekRacuna->Caption());
}

void TZakljucekRacuna::GumbPopustProcentClick()
{
    Main_.ProcentPopusta->SetFloatValue(0);
    shell::PokaziTipkovnico(Main_, QStringLiteral("PROCENTPOPUSTBLAGAJNA"), QStringLiteral("VNOS POPUSTA %"), false,
                            24);
    // The percentage is read as a whole number, and it must be read before the field is reset on
    // the next line.
    const long long Procent = Main_.ProcentPopusta->IntValue();
    // Left at 0, as the main window's own percent key leaves it.
    Main_.ProcentPopusta->SetFloatValue(0);
    Prodaja_.Racun().PopustVsemVrsticam(static_cast<double>(Procent));
    IzpisiZnesek();
    // Balancing comes last because it reads the bill total. With lines of 30 and 20, once the
    // total has gone from 50 to 45 the first line becomes 25.
    UskladiIzbranaPlacila();
}

void TZakljucekRacuna::GumbPopustZnesekClick()
{
    // A keypad closed empty appends a discount of 0, never an amount an
    // earlier entry left in the field.
    VnosZneska(QStringLiteral("ZNESEKPOPUSTZAKLJUCEK"), QStringLiteral("VNOS POPUSTA €"), 0);
    // Read before the field is cleared, since the same field also serves the amounts of the
    // payment lines.
    const double Popust = ZnesekNacinaPlacila->FloatValue();
    ZnesekNacinaPlacila->SetFloatValue(0);
    Prodaja_.Racun().DodajVrsticoPopusta(Popust);
    IzpisiZnesek();
    UskladiIzbranaPlacila();
}

void TZakljucekRacuna::GumbOpombaClick()
{
    // The note's lines are copied before the settings window opens. The callback holds that copy
    // by reference, so it has to run before this method returns.
    const QStringList Opomba = Main_.Memo1->Lines().ToStringList();
    shell::PokaziNastavitve(Main_, this, {QStringLiteral("OPOMBE"), QString(), QStringLiteral("VNOS OPOMBE")},
                            [&Opomba](shell::TNastavitve& Okno) {
                                Okno.VnosOpombe->Lines().Assign(Opomba);
                                Okno.VnosOpombe->SetFocus();
                            });
}

void TZakljucekRacuna::GumbKupecClick()
{
    // A local object, so its hold on Timer1 lasts until the customer list call has returned or
    // thrown.
    shell::TUraMiruje Ura(*Timer1);
    Main_.Zaledje().SeznamStrank(Main_, QStringLiteral("ZAKJUCEKBLAGAJNE"));
}

// Nothing is read back here, and the payment lines are not touched. The label for the change is a
// registered target, so it can be filled from outside this class.
void TZakljucekRacuna::PrejetaGotovinaClick()
{
    shell::PokaziTipkovnico(Main_, QStringLiteral("PREJETAGOTOVINA"), QStringLiteral("PREJETA GOTOVINA"), false, 26);
}

// Status 4 in the open document's head marks the bill as stored. Zakljuci uses it to tell a
// failure before storing from one after it.
bool TZakljucekRacuna::Shranjen() const { return Main_.DokMemDokument->FieldByName("Status")->AsInteger() == 4; }

// Shared end of the closing buttons. Vrni must put back whatever the caller changed beforehand. It
// may hold the caller's locals by reference, because it runs only while the caller is still
// waiting here.
void TZakljucekRacuna::Zakljuci(const QString& Nacin, const std::function<void()>& Vrni)
{
    try {
        Prodaja_.ZakljuciRacun(Main_, Nacin);
    } catch (...) {
        // An error can also come after the bill has been stored. Undoing the changes would then
        // contradict the stored bill, so the window closes as it does after success. Otherwise it
        // stays open with the changes taken back, and the button can be pressed again. In both
        // cases the error goes on to the caller.
        if (Shranjen()) {
            Close();
        } else {
            try {
                Vrni();
            } catch (...) {
                // The error that ended the closing is the one to show.
            }
        }
        throw;
    }
    Close();
}

// The customer is checked before anything is edited, so a refused delivery note leaves the
// document unchanged and the window open.
void TZakljucekRacuna::GumbDobavnicaClick()
{
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    if (shell::Obrezano(Besedilo(Glava, "Stranka")).isEmpty()) {
        Main_.AliSeStrinja(QStringLiteral("NAPAKA VNOSA"), QStringLiteral("Dobavnica nima določene stranke!"),
                           QStringLiteral("Najprej določi stranko!"), {}, 1);
        return;
    }
    // The document type has to be saved before "IP" replaces it, since the undo step below writes
    // this value back.
    const QString Dokument = Besedilo(Glava, "Dokument");
    Glava.Edit();
    Glava.FieldByName("Dokument")->SetAsString("IP");
    Glava.Post();
    // Taken back, a later finish does not store the bill as a delivery note.
    Zakljuci(QStringLiteral("DOBAVNICA"), [&] {
        Glava.Edit();
        Glava.FieldByName("Dokument")->SetAsString(Dokument.toStdString());
        Glava.Post();
    });
}

// Reprices the positions at their own cost price, adds up a new total and closes the bill as own
// use. Two pieces with a cost price of 1.80 count 3.60; a single piece at 5.00 without a cost
// price keeps its price, which makes 8.60 in all.
void TZakljucekRacuna::GumbLastnaRabaClick()
{
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    TREZEZOQuery& Artikli = *Main_.Artikli;
    const QString Dokument = Besedilo(Glava, "Dokument");
    // The total and the prices are recorded before the first change. Prices are kept in record
    // order, which is how Vrni matches them to the positions again, so the rows must not be
    // reordered or removed in between.
    const double Znesek = Prodaja_.ZnesekRacuna;
    std::vector<double> Cene;
    for (int Vrstica = 1; Vrstica <= Pozicije.RecordCount(); ++Vrstica)
        Pozicije.ReadRecordAt(Vrstica, [&] { Cene.push_back(Pozicije.FieldByName("pc")->AsFloat()); });
    // Used twice: by the catch block below if the pricing fails halfway, and by Zakljuci if the
    // closing fails. After a partial pricing it simply rewrites the untouched rows with the price
    // they already have.
    const auto Vrni = [&] {
        Glava.Edit();
        Glava.FieldByName("Dokument")->SetAsString(Dokument.toStdString());
        Glava.Post();
        std::size_t I = 0;
        for (Pozicije.First(); !Pozicije.Eof() && I < Cene.size(); Pozicije.Next(), ++I) {
            Pozicije.Edit();
            Pozicije.FieldByName("pc")->SetAsFloat(Cene[I]);
            Pozicije.Post();
        }
        Pozicije.First();
        Prodaja_.ZnesekRacuna = Znesek;
        IzpisiZnesek();
    };
    try {
        Glava.Edit();
        Glava.FieldByName("Dokument")->SetAsString("LR");
        Glava.Post();
        // Starts from zero because the loop adds up the total again line by line, including the
        // lines whose price does not change.
        Prodaja_.ZnesekRacuna = 0;
        for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next()) {
            NastaviBesedilo(Artikli, {"select sifra, opis1, ean, pc,ddv, enota, kratko, barva, slika, status, hhcena, "
                                      "lastnacena from artikli where sifra = :sifr1"});
            Artikli.ParamAt(0)->SetParamText(Pozicije.FieldByName("sifra")->AsString());
            Artikli.Open();
            // An article that is not found, or whose cost price is zero or less, leaves the
            // position at its selling price.
            if (!Artikli.IsEmpty() && Artikli.FieldByName("LastnaCena")->AsFloat() > 0) {
                Pozicije.Edit();
                Pozicije.FieldByName("pc")->SetAsFloat(Artikli.FieldByName("LastnaCena")->AsFloat());
                Pozicije.Post();
            }
            Artikli.Close();
            Prodaja_.ZnesekRacuna +=
                Pozicije.FieldByName("kolicina")->AsFloat() * Pozicije.FieldByName("pc")->AsFloat();
            IzpisiZnesek();
        }
        Pozicije.First();
        // The payment lines are balanced only now, when the total is complete. During the loop it
        // holds just the lines read so far.
        UskladiIzbranaPlacila();
    } catch (...) {
        try {
            Vrni();
        } catch (...) {
            // The error that ended the pricing is the one to show.
        }
        throw;
    }
    Zakljuci(QStringLiteral("LASTNARABA"), Vrni);
}

// In change mode a failed update throws before Close, so the window stays open. Otherwise the
// chosen lines are copied to the main window's payment lines and the bill is closed as mixed
// payment, even when there is just one line.
void TZakljucekRacuna::GumbTiskanjeClick()
{
    if (VnosMode->Text() == "SPREMEMBAPLACILA") {
        SpremeniPlacilo();
        Close();
        return;
    }
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    TREZEZOQuery& Placila = *Main_.NacinPlacila;
    if (!Placila.Active()) Placila.Open();
    // Payment lines that were there before are counted, so the undo step removes only those added
    // by this press. With 1 line before and 2 added, it deletes from the end until 1 is left.
    const int Prej = Placila.RecordCount();
    // Taken back, the next press gives the lines again, once.
    const auto Vrni = [&] {
        while (Placila.Active() && Placila.RecordCount() > Prej) {
            Placila.Last();
            Placila.Delete();
        }
    };
    try {
        // If no kind was ever chosen the query is closed, and the loop adds nothing.
        for (int Vrstica = 1; Izbrani.Active() && Vrstica <= Izbrani.RecordCount(); ++Vrstica) {
            QString Vrsta, Oblika;
            double Znesek = 0;
            Izbrani.ReadRecordAt(Vrstica, [&] {
                Vrsta = Besedilo(Izbrani, "VrstaPlacila");
                Oblika = Besedilo(Izbrani, "Oblika");
                Znesek = Izbrani.FieldByName("Znesek")->AsFloat();
            });
            Placila.Append();
            Placila.FieldByName("VrstaPlacila")->SetAsString(Vrsta.toStdString());
            Placila.FieldByName("Znesek")->SetAsFloat(Znesek);
            Placila.FieldByName("Oblika")->SetAsString(Oblika.toStdString());
            Placila.Post();
        }
    } catch (...) {
        try {
            Vrni();
        } catch (...) {
            // The error that ended the lines is the one to show.
        }
        throw;
    }
    Zakljuci(QStringLiteral("MESANO"), Vrni);
}

// The amounts of one form's lines go to its column together, and the whole
// change is one transaction: the stored bill has its old payment or its new
// one, never the cleared columns alone.
void TZakljucekRacuna::SpremeniPlacilo()
{
    TREZEZOQuery& Izbrani = *IzbranNacinPlacila;
    // Sums are kept per table entry, with the entry's address as the key. A column that no line
    // pays into has no sum and is skipped later.
    std::map<const TStolpecSpremembe*, double> Vsote;
    for (int Vrstica = 1; Izbrani.Active() && Vrstica <= Izbrani.RecordCount(); ++Vrstica)
        Izbrani.ReadRecordAt(Vrstica, [&] {
            // The test for an empty form is needed because a text search finds an empty string in
            // anything, which would add the amount to each of the columns.
            const QString Oblika = Besedilo(Izbrani, "Oblika");
            for (const TStolpecSpremembe& S : StolpciSpremembe)
                if (!Oblika.isEmpty() && QString::fromLatin1(S.Oblike).contains(Oblika))
                    Vsote[&S] += Izbrani.FieldByName("Znesek")->AsFloat();
        });
    const QString Kljuc = KateriDokument->Text();
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    TTransakcija Transakcija(*Main_.REZEZODatabase1, {"dokumenti"});
    // The columns are cleared first, so a form the bill no longer uses does not keep its old
    // amount. The updates below then write only the columns that have a sum.
    NastaviBesedilo(Ukaz, {"update dokumenti",
                           "set gotovina = 0, kartice = 0, boni = 0, ostalo = 0, negotovina = 0, kartica1 = 0 where "
                           "kljuc = :kl1"});
    TParametri(Ukaz).Tekst(Kljuc).Preveri();
    Ukaz.ExecSQL();
    for (const TStolpecSpremembe& S : StolpciSpremembe) {
        const auto Vsota = Vsote.find(&S);
        if (Vsota == Vsote.end()) continue;
        NastaviBesedilo(Ukaz, {S.Vrstica1, S.Vrstica2});
        TParametri P(Ukaz);
        P.Float(Vsota->second);
        // The card statement takes the sum twice, for kartice and kartica1, and then the card
        // kind. Two card lines of 10 and 15 write 25 to both columns. Comparing through
        // string_view compares the text and not the pointers.
        if (S.Oblike == std::string_view("K")) P.Float(Vsota->second).Tekst(QStringLiteral("KARTICA"));
        P.Tekst(Kljuc).Preveri();
        Ukaz.ExecSQL();
    }
    // Reached only when the clearing and the updates have all run without throwing. An error
    // before this point leaves the change unconfirmed.
    Transakcija.Potrdi();
}

// Sets a fixed size instead of multiplying, so calling it again changes nothing. A screen 999 high
// gets the smaller font, one 1000 high keeps its own.
void TZakljucekRacuna::ManjsaPisava(int ScreenHeight)
{
    if (ScreenHeight >= 1000) return;
    for (ui::TTouchButton* Gumb : {GumbDrugo, GumbLastnaRaba, GumbTiskanje}) {
        ui::TFont Font = Gumb->Font();
        Font.Size = 14;
        Gumb->SetFont(Font);
    }
}

// Scales the design layout to the screen with the factors and gaps from the main window's
// settings. Controls are placed from top to bottom and left to right, each measured from a
// neighbour that already has its final place, so the order of the calls matters.
void TZakljucekRacuna::KorekcijaMrezeGumbov(int Width, int Height)
{
    // Set at the start, so a call made before the window is shown also keeps OnShow from scaling
    // the controls a second time.
    Prilagojeno_ = true;
    const double kv = Main_.PreberiResolucijoVMejah("KorekturaVisine");
    const double ks = Main_.PreberiResolucijoVMejah("KorekturaSirine");
    const int gx = Trunc(Main_.PreberiResolucijoVMejah("RazmikX"));
    const int gy = Trunc(Main_.PreberiResolucijoVMejah("RazmikY"));
    const auto Y = [kv, gy](ui::TControl& Gumb, const ui::TControl& Prejsnji) {
        TGridGeometry::YPozicijaGumba(Gumb, Prejsnji, kv, gy);
    };
    // Gaps between buttons use gy in both directions. The X gap gx is used only between the close
    // button and the title.
    const auto X = [ks, gy](ui::TControl& Gumb, const ui::TControl& Prejsnji) {
        TGridGeometry::XPozicijaGumba(Gumb, Prejsnji, ks, gy);
    };
    // A button beside another stands at its height.
    const auto Vrsta = [&](std::initializer_list<ui::TControl*> Gumbi) {
        // The first button is measured against itself, since nothing stands to its left. The later
        // ones are measured against the button placed just before them, and take their top edge
        // from the first.
        const ui::TControl* Prvi = *Gumbi.begin();
        const ui::TControl* Prejsnji = Prvi;
        for (ui::TControl* Gumb : Gumbi) {
            if (Gumb != Prvi) {
                Y(*Gumb, *Gumb);
                Gumb->SetTop(Prvi->Top());
            }
            X(*Gumb, *Prejsnji);
            Prejsnji = Gumb;
        }
    };

    // Left: the close button with the title beside it (the X gap), the
    // offered kinds, two rows of buttons.
    GumbZapri->SetTop(0);
    GumbZapri->SetLeft(0);
    Y(*GumbZapri, *GumbZapri);
    X(*GumbZapri, *GumbZapri);
    Y(*AdvPanelNaslov, *AdvPanelNaslov);
    TGridGeometry::XPozicijaGumba(*AdvPanelNaslov, *GumbZapri, ks, gx);
    AdvPanelNaslov->SetTop(0);
    // A wide X gap takes from the title, never from the panel's edge.
    AdvPanelNaslov->SetWidth(
        std::max(0, std::min(AdvPanelNaslov->Width(), Trunc(kSirinaPanela * ks) - AdvPanelNaslov->Left())));
    // From here down the column hangs together: the grid is placed under the close button, the
    // first row under the grid, and the second row under the first.
    Y(*DBAdvGrid1, *GumbZapri);
    X(*DBAdvGrid1, *DBAdvGrid1);
    Y(*GumbGotovina, *DBAdvGrid1);
    Vrsta({GumbGotovina, GumbKartica, GumbVrsticaGor});
    Y(*GumbBoni, *GumbGotovina);
    Vrsta({GumbBoni, GumbDrugo, GumbVrsticaDol});

    // Right: the total, the chosen lines, the change, then two columns.
    AdvPanelSkupaj->SetTop(0);
    Y(*AdvPanelSkupaj, *AdvPanelSkupaj);
    X(*AdvPanelSkupaj, *AdvPanelSkupaj);
    Y(*DBAdvGrid2, *AdvPanelSkupaj);
    X(*DBAdvGrid2, *DBAdvGrid2);
    Y(*AdvPanelVracilo, *DBAdvGrid2);
    X(*AdvPanelVracilo, *AdvPanelVracilo);
    const std::initializer_list<ui::TTouchButton*> Levi{GumbDobavnica, GumbKupec, GumbOpomba, GumbLastnaRaba};
    const std::initializer_list<ui::TTouchButton*> Desni{GumbBrisi, GumbPopustZnesek, GumbPopustProcent,
                                                         GumbTiskanje};
    // Walks down the left column. Each button is placed under the previous one, starting from the
    // change panel.
    const ui::TControl* Nad = AdvPanelVracilo;
    for (ui::TTouchButton* Gumb : Levi) {
        Y(*Gumb, *Nad);
        Gumb->SetLeft(0);
        X(*Gumb, *Gumb);
        Nad = Gumb;
    }
    // Pairs the right column with the left by position, to share the top edge. Desni may not be
    // longer than Levi, or Sosed would run past the end of its list.
    auto Sosed = Levi.begin();
    for (ui::TTouchButton* Gumb : Desni) {
        Y(*Gumb, *Gumb);
        Gumb->SetTop((*Sosed)->Top());
        X(*Gumb, **Sosed);
        ++Sosed;
    }

    // The texts on the panels by the width factor, the grids' rows by the
    // height factor.
    for (ui::TControl* Tekst : std::initializer_list<ui::TControl*>{LabelNaslov, LabelSkupajVrednost, LabelZnesekRacuna,
                                                                    LabelVracilo, LabelZnesekZaVrnit}) {
        // Works from the label's present font and bounds, so it must run just once per window.
        // Positions are relative to the panel, which is why they scale without any offset.
        ScaleFont(*Tekst, ks);
        Tekst->SetBounds(Trunc(Tekst->Left() * ks), Trunc(Tekst->Top() * kv), Trunc(Tekst->Width() * ks),
                         Trunc(Tekst->Height() * kv));
    }
    for (ui::TDataGrid* Mreza : {DBAdvGrid1, DBAdvGrid2}) {
        // A row of 40 becomes 50 at a height factor of 1.25. Column widths follow the width
        // factor, so they keep their share of the scaled grid.
        Mreza->SetDefaultRowHeight(Trunc(Mreza->DefaultRowHeight() * kv));
        for (int I = 0; I < Mreza->ColumnCount(); ++I) {
            ui::TGridColumn* Stolpec = Mreza->Columns(I);
            Stolpec->SetFontSize(Trunc(Stolpec->FontSize() * kv));
            Stolpec->SetWidth(Trunc(Stolpec->Width() * ks));
        }
    }

    // The panels hold their content; both stand centred on the screen.
    const auto Dno = [](std::initializer_list<const ui::TControl*> Kontrole) {
        // The lowest bottom edge among the given controls, or 0 if none reaches below the top. It
        // is taken after the placing, so it includes the scaling and the gaps.
        int Najnizje = 0;
        for (const ui::TControl* K : Kontrole) Najnizje = std::max(Najnizje, K->Top() + K->Height());
        return Najnizje;
    };
    // With a width factor of 1.5 and a gap of 6, a panel is 840 wide and the space between them 9.
    // On a screen 1920 wide the left margin is (1920 - 1680 - 9) / 2 = 115 in whole numbers. The
    // lower limit of 0 keeps the left panel on the screen when both do not fit.
    const int Sirina = Trunc(kSirinaPanela * ks);
    const int Vmes = Trunc(ks * gy);
    const int Visina = std::max(Dno({GumbBoni, GumbDrugo, GumbVrsticaDol}), Dno({GumbLastnaRaba, GumbTiskanje}));
    const int Levo = std::max(0, (Width - 2 * Sirina - Vmes) / 2);
    // Only screens at least 1000 high centre the panels vertically: at 1080 with panels 800 high
    // the top is 140. On lower screens the panels start right under the header strip.
    const int Zgoraj = Height >= 1000 ? std::max(kVisinaGlave, (Height - Visina) / 2) : kVisinaGlave;
    resize(Width, Height);
    // The header is stretched down to the top of the panels, so no gap shows between them on a
    // tall screen.
    AdvPanelZgoraj->SetBounds(0, 0, Width, Zgoraj);
    // Placed from the right edge inwards, each label from the one before it. On a width of 1920,
    // labels 60, 160 and 110 wide start at 1840, 1670 and 1550.
    LabelUra->SetLeft(Width - LabelUra->Width() - 20);
    LabelUporabnik->SetLeft(LabelUra->Left() - LabelUporabnik->Width() - 10);
    LabelVerzija->SetLeft(LabelUporabnik->Left() - LabelVerzija->Width() - 10);
    AdvPanel1->SetBounds(Levo, Zgoraj, Sirina, Visina);
    AdvPanel2->SetBounds(Levo + Sirina + Vmes, Zgoraj, Sirina, Visina);
    // The side panels fill the margins beside the two main panels down to the bottom of the
    // screen. A negative size is cut to 0 when there is no margin left.
    AdvPanelLevo->SetBounds(0, Zgoraj, Levo, std::max(0, Height - Zgoraj));
    const int Desno = AdvPanel2->Left() + Sirina;
    AdvPanelDesno->SetBounds(Desno, Zgoraj, std::max(0, Width - Desno), std::max(0, Height - Zgoraj));
    SetWindowState(ui::wsMaximized);
}

}  // namespace korvex::sales
