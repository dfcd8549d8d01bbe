/*
 * Shows the article groups kept in blagovneskupine as two grids side by side, main groups on the
 * left and the subgroups of the current main group on the right. Moving in the left query reruns
 * the right one, so the two stay in step. Two text fields hold the window's state: VnosFokus says
 * which level the entry form works on, VnosMode says whether a choice may be confirmed. Two free
 * functions open the window, one for upkeep and one for picking a group, and both fill the queries
 * before they show it.
 */
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"

#include <utility>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/vnos_blagovne_skupine_form.h"
#include "app/shell/ura_miruje.h"
#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/variant.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kSeznamClock = 1000;
constexpr int kGridTop = 66;
constexpr int kGridWidth = 330;
constexpr int kGridHeight = 540;
constexpr int kGridHeader = 34;
constexpr int kButtonWidth = 130;
constexpr os::TColor kArrowColour = 0x00605850;

// Both grids share one column bound to opis1, so each query has to select that field. The column
// is 20 narrower than the grid: 310 of 330.
ui::TDataGrid* MrezaSkupin(QWidget* Okvir, const char* Name, int Left, const char* Header)
{
    return MrezaSeznama(Okvir, Name, Left, kGridTop, kGridWidth, kGridHeight, {40, kGridHeader, 14, 12},
                        {{"opis1", Header, kGridWidth - 20}});
}

// The four buttons beside a grid: next, previous, new, edit.
struct TGumbiMreze {
    ui::TTouchButton* Naprej;
    ui::TTouchButton* Nazaj;
    ui::TTouchButton* Nova;
    ui::TTouchButton* Uredi;
};

// The four names are plain strings in the order next, previous, new, edit, so a swapped pair would
// still compile and name the wrong button. Heights count from kGridTop: previous covers 66 to 156,
// next 166 to 256, new 296 to 366 and edit 376 to 446, which ends above the grid's bottom at 606.
TGumbiMreze GumbiMreze(QWidget* Okvir, int Left, const char* Naprej, const char* Nazaj, const char* Nova,
                       const char* Uredi)
{
    // The members start without a value; each one is assigned before the struct is returned.
    TGumbiMreze Gumbi;
    Gumbi.Nazaj = shell::GumbOkvirja(Okvir, Nazaj, Left, kGridTop, kButtonWidth, 90, "▲", kArrowColour);
    Gumbi.Naprej = shell::GumbOkvirja(Okvir, Naprej, Left, kGridTop + 100, kButtonWidth, 90, "▼", kArrowColour);
    Gumbi.Nova = shell::GumbOkvirja(Okvir, Nova, Left, kGridTop + 230, kButtonWidth, 70, "NOVA", 0x0000B977);
    Gumbi.Uredi = shell::GumbOkvirja(Okvir, Uredi, Left, kGridTop + 310, kButtonWidth, 70, "UREDI", kArrowColour);
    return Gumbi;
}

}  // namespace

TSeznamBlagovnihSkupin::TSeznamBlagovnihSkupin(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Seznam blagovnih skupin"), QStringLiteral("BLAGOVNE SKUPINE"), kSeznamClock),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovSeznama = Okvir_.Naslov;
    VnosFokus = SkritoPolje(Okvir, "VnosFokus", "SKUPINE");
    VnosMode = SkritoPolje(Okvir, "VnosMode", "SIFRANT");

    // Each half holds a grid and its buttons. On the left the grid covers 10 to 340 and the
    // buttons 350 to 480, clear of the right half at 500, whose buttons cover 840 to 970.
    constexpr int Levo = 10, Desno = 500;
    DBAdvGrid1 = MrezaSkupin(Okvir, "DBAdvGrid1", Levo, "Skupina");
    DBAdvGrid2 = MrezaSkupin(Okvir, "DBAdvGrid2", Desno, "Podskupina");
    const TGumbiMreze Glavne = GumbiMreze(Okvir, Levo + kGridWidth + 10, "GumbSkupinaNaprej", "GumbSkupinaNazaj",
                                          "GumbNovaSkupina", "GumbUrediSkupino");
    const TGumbiMreze Pod = GumbiMreze(Okvir, Desno + kGridWidth + 10, "GumbPodskupinaNaprej", "GumbPodskupinaNazaj",
                                       "GumbNovaPodskupina", "GumbUrediPodskupino");
    GumbSkupinaNaprej = Glavne.Naprej;
    GumbSkupinaNazaj = Glavne.Nazaj;
    GumbNovaSkupina = Glavne.Nova;
    GumbUrediSkupino = Glavne.Uredi;
    GumbPodskupinaNaprej = Pod.Naprej;
    GumbPodskupinaNazaj = Pod.Nazaj;
    GumbNovaPodskupina = Pod.Nova;
    GumbUrediPodskupino = Pod.Uredi;
    GumbPotrdi = shell::GumbOkvirja(Okvir, "GumbPotrdi", Desno, DesignHeight - 80, 200, 62, "POTRDI", 0x0000B977);
    // Hidden by default; only the picking opener shows it again.
    GumbPotrdi->SetVisible(false);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", DesignWidth - 210, DesignHeight - 80, 200, 62, "ZAPRI",
                                   0x00FFAE1F);

    // Entering or clicking a grid records the level in use. The new and edit buttons write
    // VnosFokus again themselves, so they don't depend on which grid was touched last.
    const auto Glavna = [this](ui::TControl*) { VnosFokus->SetText("SKUPINE"); };
    const auto Podrejena = [this](ui::TControl*) { VnosFokus->SetText("PODSKUPINE"); };
    DBAdvGrid1->OnEnter = Glavna;
    DBAdvGrid1->OnClick = Glavna;
    DBAdvGrid2->OnEnter = Podrejena;
    DBAdvGrid2->OnClick = Podrejena;
    GumbSkupinaNaprej->OnClick = [this](ui::TControl*) { GumbSkupinaNaprejClick(); };
    GumbSkupinaNazaj->OnClick = [this](ui::TControl*) { GumbSkupinaNazajClick(); };
    GumbNovaSkupina->OnClick = [this](ui::TControl*) { GumbNovaSkupinaClick(); };
    GumbUrediSkupino->OnClick = [this](ui::TControl*) { GumbUrediSkupinoClick(); };
    GumbPodskupinaNaprej->OnClick = [this](ui::TControl*) { GumbPodskupinaNaprejClick(); };
    GumbPodskupinaNazaj->OnClick = [this](ui::TControl*) { GumbPodskupinaNazajClick(); };
    GumbNovaPodskupina->OnClick = [this](ui::TControl*) { GumbNovaPodskupinaClick(); };
    GumbUrediPodskupino->OnClick = [this](ui::TControl*) { GumbUrediPodskupinoClick(); };
    GumbPotrdi->OnClick = [this](ui::TControl*) { GumbPotrdiClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    Skupine = PoizvedbaSeznama(Komponente_.get(), "Skupine");
    Podskupine = PoizvedbaSeznama(Komponente_.get(), "Podskupine");
    // Set once both queries exist, because the handler reads Skupine and reopens Podskupine.
    Skupine->AfterScroll = [this](rezezo::dataset::TDataSet*) { NapolniPodSkupine(); };
    MrezaSkupin_ = PoveziMrezo(*DBAdvGrid1, Skupine, Komponente_.get());
    MrezaPodskupin_ = PoveziMrezo(*DBAdvGrid2, Podskupine, Komponente_.get());

    // The rows are let go on closing, before the window is freed, so that
    // nothing holds the table once the list is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        DBAdvGrid1->SetDataSource(nullptr);
        DBAdvGrid2->SetDataSource(nullptr);
        // Dropped before the queries close, so that closing Skupine can't call NapolniPodSkupine
        // and open Podskupine again.
        Skupine->AfterScroll = nullptr;
        Skupine->Close();
        Podskupine->Close();
        Action = ui::caFree;
    };
}

// Repeats the detaching done on closing, for a window destroyed without being closed. The grids
// let go of their sources before those are reset, and the scroll handler goes because it captures
// this window. Komponente_ is reset last, as the queries and both grid links were made with it.
TSeznamBlagovnihSkupin::~TSeznamBlagovnihSkupin()
{
    DBAdvGrid1->SetDataSource(nullptr);
    DBAdvGrid2->SetDataSource(nullptr);
    Skupine->AfterScroll = nullptr;
    MrezaSkupin_.reset();
    MrezaPodskupin_.reset();
    Komponente_.reset();
}

void TSeznamBlagovnihSkupin::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, true, ScreenWidth, ScreenHeight);
}

void TSeznamBlagovnihSkupin::NapolniSkupine()
{
    Skupine->Close();
    // The text is rebuilt from empty on each call; otherwise a second fill would append another
    // select to the first.
    Skupine->SQL().Clear();
    Skupine->SQL().Add("select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine");
    Skupine->SQL().Add("where tip = 'Glavna' ");
    Skupine->SQL().Add("order by mesto");
    Skupine->Open();
}

// Runs both from the openers and from each scroll of Skupine. It takes the code of the current
// main row and binds it as the parent: on a row with sifra 12 it lists the subgroups whose
// nadrejena is 12. Without a main row it returns before touching Podskupine.
void TSeznamBlagovnihSkupin::NapolniPodSkupine()
{
    if (!ImaVrstico(*Skupine)) return;
    const std::string Nadrejena = Skupine->FieldByName("sifra")->AsString();
    Podskupine->Close();
    Podskupine->SQL().Clear();
    Podskupine->SQL().Add("select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine");
    Podskupine->SQL().Add("where tip = 'Podskupina' and nadrejena = :nad1");
    Podskupine->SQL().Add("order by mesto");
    // Index 0 is :nad1, the only parameter in the text, so the binding has to follow the lines
    // that add it.
    Podskupine->ParamAt(0)->SetParamText(Nadrejena);
    Podskupine->Open();
}

// Moves to the main group with the given code, or to the first row when no such code is found. The
// scroll handler is set aside meanwhile, so the caller must call NapolniPodSkupine afterwards.
void TSeznamBlagovnihSkupin::PostaviNaSkupino(const QString& Sifra)
{
    if (!ImaVrstico(*Skupine)) return;
    // The opener fills the subgroups once, for the row found.
    struct TPremikCaka {
        TREZEZOQuery& Glavne;
        rezezo::dataset::TDataSetNotifyEvent Premik;
        // Puts the handler back on every way out, also when Locate throws.
        ~TPremikCaka() { Glavne.AfterScroll = std::move(Premik); }
    } Caka{*Skupine, std::move(Skupine->AfterScroll)};
    // A moved-from handler isn't certain to be empty, so it is cleared explicitly.
    Skupine->AfterScroll = nullptr;
    if (!Skupine->Locate("sifra", rezezo::dataset::TVariant(Sifra.toStdString()), {})) Skupine->First();
}

// Opens the entry form for the level named in VnosFokus, which callers must set first. Sifra only
// tells a new group, marked NOVA, from an edit; the values of an edited group come from the
// current row of the chosen query, not from a lookup by code. Both queries select the same
// columns, so either can serve as that row.
void TSeznamBlagovnihSkupin::OdpriPodatkeOSkupini(const QString& Sifra, const QString& Nadrejena)
{
    const bool Nova = Sifra == "NOVA";
    const bool Podskupina = VnosFokus->Text() == "PODSKUPINE";
    const TREZEZOQuery& Vrstica = Podskupina ? *Podskupine : *Skupine;
    // Both colours are read before the window is made, so that a stored
    // text that is no colour ends the opening with nothing shown.
    const os::TColor Barva =
        Nova ? TVnosBlagovneSkupine::BarvaNoveSkupine : os::StringToColor(BesediloPolja(Vrstica, "barva").toStdString());
    const QString BarvaGlavne = Podskupina && ImaVrstico(*Skupine) ? BesediloPolja(*Skupine, "barva") : QString();
    // The result is dropped because the panel takes the text itself further down; the call only
    // tests that the text converts.
    if (!BarvaGlavne.isEmpty()) os::StringToColor(BarvaGlavne.toStdString());

    // Stays in scope until the method returns, and so outlasts the ShowModal call.
    const shell::TUraMiruje Ura(Timer1);
    // Held by a unique_ptr while the fields are filled, so an exception there frees the form.
    // Ownership is given up just before ShowModal.
    std::unique_ptr<TVnosBlagovneSkupine> Vnos(ui::Create<TVnosBlagovneSkupine>(Main_, this));
    Vnos->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main_.UrediOkno(*Vnos, this);
    if (Nova) {
        Vnos->VnosMode->SetText("NOVA");
        Vnos->VnosTip->SetText(Podskupina ? "Podskupina" : "Glavna");
        // A new subgroup gets the current main row as its parent; the Nadrejena argument is used
        // only when editing.
        Vnos->VnosNadrejena->SetText(Podskupina ? BesediloPolja(*Skupine, "sifra") : QString());
        Vnos->VnosSifra->SetText(Vnos->ZadnjaSifraSkupine());
        Vnos->VnosOpis1->SetText(QString());
        Vnos->VnosMesto->SetText("0");
    } else {
        Vnos->VnosMode->SetText("UREDI");
        Vnos->VnosOpis1->SetText(BesediloPolja(Vrstica, "opis1"));
        Vnos->VnosSifra->SetText(BesediloPolja(Vrstica, "sifra"));
        Vnos->VnosTip->SetText(BesediloPolja(Vrstica, "tip"));
        Vnos->VnosMesto->SetText(BesediloPolja(Vrstica, "mesto"));
        Vnos->VnosNadrejena->SetText(Podskupina ? Nadrejena : QString());
    }
    Vnos->VnosBarva->SetColor(Barva);
    if (Podskupina) Vnos->NaslovVnosa->SetCaption("PODATKI O PODSKUPINI");
    // The last sample panel shows the main group's colour beside a subgroup and is hidden for main
    // groups.
    ui::TTouchPanel& VzorecGlavne = *Vnos->Vzorci.back();
    VzorecGlavne.SetVisible(Podskupina);
    Vnos->LabelBarvaGlavne->SetVisible(Podskupina);
    if (!BarvaGlavne.isEmpty()) Main_.DolociBarvopanela(VzorecGlavne, BarvaGlavne);
    Vnos.release()->ShowModal();
}

// The move also refills the subgroups through AfterScroll. The subgroup buttons have no such
// effect, as Podskupine carries no handler.
void TSeznamBlagovnihSkupin::GumbSkupinaNaprejClick()
{
    if (Skupine->Active()) Skupine->Next();
}

void TSeznamBlagovnihSkupin::GumbSkupinaNazajClick()
{
    if (Skupine->Active()) Skupine->Prior();
}

// Needs no current row: a new main group reads nothing from either query, so this works on an
// empty list too.
void TSeznamBlagovnihSkupin::GumbNovaSkupinaClick()
{
    VnosFokus->SetText("SKUPINE");
    OdpriPodatkeOSkupini("NOVA", QString());
}

void TSeznamBlagovnihSkupin::GumbUrediSkupinoClick()
{
    if (!ImaVrstico(*Skupine)) return;
    VnosFokus->SetText("SKUPINE");
    OdpriPodatkeOSkupini(BesediloPolja(*Skupine, "sifra"), QString());
}

void TSeznamBlagovnihSkupin::GumbPodskupinaNaprejClick()
{
    if (Podskupine->Active()) Podskupine->Next();
}

void TSeznamBlagovnihSkupin::GumbPodskupinaNazajClick()
{
    if (Podskupine->Active()) Podskupine->Prior();
}

void TSeznamBlagovnihSkupin::GumbNovaPodskupinaClick()
{
    // A subgroup belongs to a main group: without one there is none to add.
    if (!ImaVrstico(*Skupine)) return;
    VnosFokus->SetText("PODSKUPINE");
    OdpriPodatkeOSkupini("NOVA", QString());
}

void TSeznamBlagovnihSkupin::GumbUrediPodskupinoClick()
{
    if (!ImaVrstico(*Podskupine)) return;
    VnosFokus->SetText("PODSKUPINE");
    OdpriPodatkeOSkupini(BesediloPolja(*Podskupine, "sifra"), BesediloPolja(*Podskupine, "nadrejena"));
}

// Works only in IZBERI mode. Both codes are read before the window closes, because closing also
// closes the queries. A missing row gives an empty code: main group 12 without subgroups reports
// "12" and "". A subgroup is reported whenever its query has a current row, even if the user only
// touched the main grid.
void TSeznamBlagovnihSkupin::GumbPotrdiClick()
{
    if (VnosMode->Text() != "IZBERI") return;
    const QString Skupina = ImaVrstico(*Skupine) ? BesediloPolja(*Skupine, "sifra") : QString();
    const QString Podskupina = ImaVrstico(*Podskupine) ? BesediloPolja(*Podskupine, "sifra") : QString();
    if (OnIzbira) OnIzbira(Skupina, Podskupina);
    if (Modal())
        SetModalResult(ui::mrOk);
    else
        Close();
}

// Opens the list for upkeep, with the confirm button left hidden. The window frees itself on
// closing through caFree, so it isn't deleted here and must not be used after ShowModal.
void SifrantBlagovnihSkupin(shell::TdZentavo& Main, const ui::TForm& Opener)
{
    auto* Seznam = ui::Create<TSeznamBlagovnihSkupin>(Main);
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Seznam, &Opener);
    Seznam->NapolniSkupine();
    Seznam->NapolniPodSkupine();
    Seznam->VnosMode->SetText("SIFRANT");
    Seznam->DBAdvGrid1->SetFixedRowHeight(0);
    Seznam->DBAdvGrid2->SetFixedRowHeight(0);
    Seznam->ShowModal();
}

// Opens the list for picking, starting at Sifra. The order matters: the main groups are loaded,
// the row is found, and only then are the subgroups filled for it. The mode, the button and the
// callback must be in place before ShowModal, since GumbPotrdiClick relies on them.
void IzbiraBlagovneSkupine(shell::TdZentavo& Main, const ui::TForm& Opener, const QString& Sifra,
                           TIzbiraSkupine Izbira)
{
    auto* Seznam = ui::Create<TSeznamBlagovnihSkupin>(Main);
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Seznam, &Opener);
    Seznam->NapolniSkupine();
    Seznam->PostaviNaSkupino(Sifra);
    Seznam->NapolniPodSkupine();
    Seznam->VnosMode->SetText("IZBERI");
    Seznam->GumbPotrdi->SetVisible(true);
    Seznam->OnIzbira = std::move(Izbira);
    Seznam->ShowModal();
}

}  // namespace korvex::backoffice
