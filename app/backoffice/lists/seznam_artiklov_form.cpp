/*
 * Shows the articles of artikli in a grid and lets the user walk, search, edit, delete or pick
 * them. One query, Artikli, holds the rows; its current row is what the buttons act on, and its
 * rows reach the grid through Mreza_. The hidden inputs carry the filters as plain text, and
 * NapolniTabelo turns them into SQL, so a filter must be set before that call. Checks before a
 * delete and the delete itself run on the main window's shared command query, Ukaz.
 * OdpriSeznamArtiklov fixes the order of calls: create, lay out, fill, adapt to the pick, show.
 */
#include "app/backoffice/lists/seznam_artiklov_form.h"

#include <QDate>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/okna_artikla.h"
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"
#include "app/backoffice/lists/vnos_artikla_form.h"
#include "app/shell/ura_miruje.h"
#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/settings/nastavitve_form.h"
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

constexpr int kSaSeznamClock = 60000;
constexpr int kSaGridLeft = 10;
constexpr int kSaGridTop = 66;
constexpr int kSaGridWidth = 600;
constexpr int kSaGridHeight = 614;
constexpr int kSaCenaWidth = 140;
// The grid ends at 10 + 600 = 610, 15 short of the first button column; that column ends at 625 +
// 170 = 795, 10 short of the second.
constexpr int kSaStolpec1 = 625;
constexpr int kSaStolpec2 = 805;
constexpr int kSaGumbWidth = 170;
constexpr os::TColor kSaArrowColour = 0x00605850;
constexpr os::TColor kSaZelena = 0x0000B977;
constexpr os::TColor kSaRdeca = 0x00001EB0;
constexpr os::TColor kSaModra = 0x00FFAE1F;
// The list's short screens keep this much above the design.
constexpr int kSaNizekZaslonZgoraj = 57;
// From this screen height on, Razporedi works out the top margin from the spare height; lower
// screens get the fixed one.
constexpr int kSaVisokZaslon = 1000;

// Gives a frame button the list's common width and its hint; the callers choose place, height and
// colour.
ui::TTouchButton* GumbSeznama(QWidget* Okvir, const char* Name, int Left, int Top, int Height, const QString& Caption,
                       const QString& Hint, os::TColor Colour)
{
    ui::TTouchButton* Button = shell::GumbOkvirja(Okvir, Name, Left, Top, kSaGumbWidth, Height, Caption, Colour);
    Button->SetHint(Hint);
    return Button;
}

}  // namespace

// The one field Brisanje decides both editing and deleting. The row is tested first, because
// without a logged-in user there is no record to read the field from.
bool PravicaBrisanja(const shell::TdZentavo& Main)
{
    const TREZEZOQuery& Uporabniki = *Main.Uporabniki;
    if (!backoffice::ImaVrstico(Uporabniki)) return false;
    return Uporabniki.FieldByName("Brisanje")->AsBoolean();
}

TSeznamArtiklov::TSeznamArtiklov(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Seznam artiklov"), QStringLiteral("SEZNAM ARTIKLOV"), kSaSeznamClock),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    Label3 = Okvir_.Naslov;
    // The starting words double as the marks for "no filter": NapolniTabelo compares the texts
    // with exactly these, so a word changed on one side must be changed on the other.
    VnosIskanje = SkritoPolje(Okvir, "VnosIskanje", "ISKALNIK");
    FilterSkupina = SkritoPolje(Okvir, "FilterSkupina", "SKUPINA");
    FilterPodSkupina = SkritoPolje(Okvir, "FilterPodSkupina", "PODSKUPINA");
    VnosMode = SkritoPolje(Okvir, "VnosMode", "SEZNAM");
    // The search dialog writes its text here while the list lives.
    shell::RegistrirajCilj(shell::CiljIskanjeArtiklov, VnosIskanje);

    // The name column gets what the price column and a further 20 leave of the grid: 600 - 140 -
    // 20 = 440.
    DBAdvGrid1 = MrezaSeznama(Okvir, "DBAdvGrid1", kSaGridLeft, kSaGridTop, kSaGridWidth, kSaGridHeight, {40, 34, 14, 12},
                              {{"opis1", "Artikel", kSaGridWidth - kSaCenaWidth - 20}, {"pc", "Cena", kSaCenaWidth, true}});

    GumbGor = GumbSeznama(Okvir, "GumbGor", kSaStolpec1, kSaGridTop, 90, "▲", "Gor", kSaArrowColour);
    GumbDol = GumbSeznama(Okvir, "GumbDol", kSaStolpec1, kSaGridTop + 100, 90, "▼", "Dol", kSaArrowColour);
    // The lower buttons follow each other by 72, their height of 62 and a gap of 10. GumbIzberi is
    // 134 high, 62 + 10 + 62, and so spans the rows of NAJDI and NOV.
    GumbNajdi = GumbSeznama(Okvir, "GumbNajdi", kSaStolpec1, kSaGridTop + 220, 62, "NAJDI", "Najdi artikel", kSaArrowColour);
    GumbNov = GumbSeznama(Okvir, "GumbNov", kSaStolpec1, kSaGridTop + 292, 62, "NOV", "Nov artikel", kSaZelena);
    GumbUredi = GumbSeznama(Okvir, "GumbUredi", kSaStolpec1, kSaGridTop + 364, 62, "UREDI", "Uredi artikel", kSaArrowColour);
    GumbZbrisi = GumbSeznama(Okvir, "GumbZbrisi", kSaStolpec1, kSaGridTop + 436, 62, "ZBRIŠI", "Zbriši artikel", kSaRdeca);
    GumbSkupine = GumbSeznama(Okvir, "GumbSkupine", kSaStolpec2, kSaGridTop, 62, "SKUPINE", "Seznam blagovnih skupin",
                       kSaArrowColour);
    GumbDrugiPodatki = GumbSeznama(Okvir, "GumbDrugiPodatki", kSaStolpec2, kSaGridTop + 72, 62, "DRUGI PODATKI",
                            "Drugi podatki artikla", kSaArrowColour);
    GumbIzberi = GumbSeznama(Okvir, "GumbIzberi", kSaStolpec2, kSaGridTop + 220, 134, "IZBERI", "Izberi artikel", kSaZelena);
    GumbIzberi->SetVisible(false);
    GumbZapri = GumbSeznama(Okvir, "GumbZapri", kSaStolpec2, DesignHeight - 80, 62, "ZAPRI", "Zapri", kSaModra);

    GumbGor->OnClick = [this](ui::TControl*) { GumbGorClick(); };
    GumbDol->OnClick = [this](ui::TControl*) { GumbDolClick(); };
    GumbNajdi->OnClick = [this](ui::TControl*) { GumbNajdiClick(); };
    GumbNov->OnClick = [this](ui::TControl*) { GumbNovClick(); };
    GumbUredi->OnClick = [this](ui::TControl*) { GumbUrediClick(); };
    GumbZbrisi->OnClick = [this](ui::TControl*) { GumbZbrisiClick(); };
    GumbSkupine->OnClick = [this](ui::TControl*) { GumbSkupineClick(); };
    GumbDrugiPodatki->OnClick = [this](ui::TControl*) { GumbDrugiPodatkiClick(); };
    GumbIzberi->OnClick = [this](ui::TControl*) { GumbIzberiClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };
    // A double click picks even while GumbIzberi is hidden, since the handler doesn't look at the
    // button.
    DBAdvGrid1->OnDblClick = [this](ui::TControl*) { GumbIzberiClick(); };

    // The query has no rows until NapolniTabelo opens it; the handlers therefore ask Active or
    // ImaVrstico before they touch it.
    Artikli = PoizvedbaSeznama(Komponente_.get(), "Artikli");
    Mreza_ = PoveziMrezo(*DBAdvGrid1, Artikli, Komponente_.get());

    // The rows are let go on closing, so that nothing holds the table once
    // the list is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        // The grid is detached before the query closes, so it is never left bound to a closed one.
        // caFree then has the window freed, which is why the opener doesn't delete it.
        DBAdvGrid1->SetDataSource(nullptr);
        Artikli->Close();
        Action = ui::caFree;
    };
}

TSeznamArtiklov::~TSeznamArtiklov()
{
    // Detaching is repeated for a window destroyed without having been closed, where OnClose did
    // not run. The grid lets go first, then the source goes, and last the component that the query
    // and the source were made with.
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TSeznamArtiklov::Razporedi(int ScreenWidth, int ScreenHeight, int Cetrtine)
{
    shell::RazporediOkvir(*this, Okvir_, true, ScreenWidth, ScreenHeight);
    // Two quarters keep the layout RazporediOkvir has just made; the rest of the method moves the
    // panels for other margins.
    if (Cetrtine == 2) return;
    const int Spare = std::max(0, ScreenHeight - Okvir_.Visina);
    // With a frame 768 high on a screen of 1080, Spare is 312 and one quarter gives 78 above. On a
    // screen of 900 Spare is 132, yet the top is the fixed 57, while Spodaj is still computed, 33.
    // Multiplying before dividing keeps the rounding to one step.
    const int Zgoraj = ScreenHeight >= kSaVisokZaslon ? Spare * Cetrtine / 4 : kSaNizekZaslonZgoraj;
    const int Spodaj = Spare * Cetrtine / 4;
    const int Pod = std::max(0, ScreenHeight - Zgoraj);
    Okvir_.AdvPanel6->SetBounds(0, 0, ScreenWidth, Zgoraj);
    Okvir_.AdvPanel9->SetBounds(0, Zgoraj, Okvir_.AdvPanel9->Width(), Pod);
    Okvir_.AdvPanel1->SetBounds(Okvir_.AdvPanel1->Left(), Zgoraj, Okvir_.AdvPanel1->Width(), Pod);
    Okvir_.AdvPanel8->SetBounds(Okvir_.Okvir->Left(), std::max(0, ScreenHeight - Spodaj), Okvir_.Sirina, Spodaj);
    Okvir_.Okvir->SetBounds(Okvir_.Okvir->Left(), Zgoraj, Okvir_.Sirina, Okvir_.Visina);
}

bool TSeznamArtiklov::ImaVrstico() const { return backoffice::ImaVrstico(*Artikli); }

QString TSeznamArtiklov::Polje(const char* Field) const { return BesediloPolja(*Artikli, Field); }

void TSeznamArtiklov::NapolniTabelo()
{
    Artikli->Close();
    Artikli->SQL().Clear();
    // The grid shows opis1 and pc; the entry window and the pick read further columns straight
    // from the current row, so a column dropped from this list breaks them. "where true" lets each
    // filter line begin with "and", whichever of them are present.
    Artikli->SQL().Add(
        "select sifra, opis1, pc, ddv, skupina, podskupina, status, enota, kratko, slika, barva, ean, gumbblagajne, "
        "lastnacena, kuhinja, gostinec, proteini, hidrati, mascobe, kalorije from artikli where true");
    // Each filter's line and its parameter go in together, so the positions
    // follow the lines that are there.
    std::vector<std::string> Parametri;
    if (FilterSkupina->Text() != "SKUPINA") {
        Artikli->SQL().Add("and skupina = :skupina1");
        Parametri.push_back(FilterSkupina->Text().toStdString());
    }
    if (FilterPodSkupina->Text() != "PODSKUPINA") {
        Artikli->SQL().Add("and podskupina = :podskupina1");
        Parametri.push_back(FilterPodSkupina->Text().toStdString());
    }
    // The percent signs let the text stand anywhere in the name. An empty text is not the mark and
    // gives "%%", which any name matches.
    if (VnosIskanje->Text() != "ISKALNIK") {
        Artikli->SQL().Add("and upper(opis1) like :iskanje1");
        Parametri.push_back("%" + VnosIskanje->Text().toStdString() + "%");
    }
    Artikli->SQL().Add("order by opis1");
    // With group G1 and the search ČAJ but no subgroup, Parametri holds "G1" and "%ČAJ%", so
    // parameter 0 is the group and parameter 1 the search.
    for (std::size_t Index = 0; Index < Parametri.size(); ++Index)
        Artikli->ParamAt(static_cast<int>(Index))->SetParamText(Parametri[Index]);
    Artikli->Open();
    // Set after each Open, for the grid's text: 1.2 shows as 1,20.
    Artikli->FieldByName("pc")->SetDisplayFormat("##0.00");
    // Back to the mark, so that the next refill isn't narrowed by an old search; the two group
    // filters stay as they are.
    VnosIskanje->SetText("ISKALNIK");
}

// The fields are copied from the current row, not looked up by Sifra. A caller passing another
// row's code would mix one article's code and components with another's data.
void TSeznamArtiklov::OdpriPodatkeOArtiklu(const QString& Sifra)
{
    const bool Nov = Sifra == "NOVA";
    if (!Nov && !ImaVrstico()) return;
    // A named guard, since it must live until the method returns, past the modal showing; a
    // temporary would end on this very line.
    const shell::TUraMiruje Ura(Timer1);
    std::unique_ptr<TVnosArtikla> Vnos(ui::Create<TVnosArtikla>(Main_, this));
    Vnos->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main_.UrediOkno(*Vnos, this);
    if (Nov) {
        Vnos->VnosSifra->SetText(Vnos->ProstaSifra());
        Vnos->VnosMode->SetText("NOV");
    } else {
        Vnos->VnosMode->SetText("UREDI");
        Vnos->VnosSifra->SetText(Sifra);
        Vnos->VnosOpis1->SetText(Polje("opis1"));
        Vnos->VnosEnota->SetText(Polje("enota"));
        Vnos->VnosKratko->SetText(Polje("kratko"));
        Vnos->VnosSlike->SetText(Polje("slika"));
        Vnos->GumbBlagajne->SetChecked(Artikli->FieldByName("gumbblagajne")->AsBoolean());
        Vnos->Kuhinja->SetChecked(Artikli->FieldByName("kuhinja")->AsBoolean());
        Vnos->VnosPc->SetText(Polje("pc"));
        Vnos->VnosLastnaCena->SetText(Polje("lastnacena"));
        Vnos->VnosEan->SetText(Polje("ean"));
        Vnos->VnosSifraSkupine->SetText(Polje("skupina"));
        Vnos->VnosSifraPodskupine->SetText(Polje("podskupina"));
        Vnos->VnosSkupina->SetText(Vnos->ImeBlagovneSkupine(Polje("skupina")));
        Vnos->VnosPodskupina->SetText(Vnos->ImeBlagovneSkupine(Polje("podskupina")));
        // 22 and 9.5 are exact in binary, so comparing with == is sound. Any other rate, 8.5 or 0
        // for example, falls to the third choice.
        const double Ddv = Artikli->FieldByName("ddv")->AsFloat();
        Vnos->IzbiraDDV->SetItemIndex(Ddv == 22 ? 0 : Ddv == 9.5 ? 1 : 2);
        // The comparison minds case: "Pijača" is not "pijača" and opens as the fourth kind.
        const QString Vrsta = Polje("gostinec");
        Vnos->IzbiraVrsta->SetItemIndex(Vrsta == QStringLiteral("hrana")      ? 0
                                        : Vrsta == QStringLiteral("pijača")   ? 1
                                        : Vrsta == QStringLiteral("cigareti") ? 2
                                                                              : 3);
        // S stands last on the control, so it maps to 3, and every status other than I, B and S
        // takes 2.
        const QString Status = Polje("status");
        Vnos->IzbiraStatus->SetItemIndex(Status == "I" ? 0 : Status == "B" ? 1 : Status == "S" ? 3 : 2);
        Vnos->GumbSlika->SetCaption(Vnos->VnosKratko->Text());
        const QString Slika = Vnos->VnosSlike->Text();
        // A path whose file is gone leaves the preview without a picture.
        if (!Slika.isEmpty() && QFileInfo::exists(Slika)) Vnos->GumbSlika->Picture().LoadFromFile(Slika);
        Main_.DolociBarvoGumba(*Vnos->GumbSlika, Polje("barva"));
        Vnos->NapolniNormativ(Sifra);
    }
    const TREZEZOQuery& Podatki = *Main_.MaticniPodatki;
    const bool Zavezanec =
        backoffice::ImaVrstico(Podatki) && BesediloPolja(Podatki, "Zavezanec").toUpper() == QStringLiteral("DA");
    // This comes after the row is copied and overrides it: for a firm that is no VAT payer the
    // third rate is set, whatever the article had, and a save stores it. New articles pass through
    // it too.
    if (!Zavezanec) {
        Vnos->IzbiraDDV->SetItemIndex(2);
        Vnos->IzbiraDDV->SetVisible(false);
        Vnos->LabelDDV->SetVisible(false);
        Vnos->LabelPCzDDV->SetVisible(false);
    } else {
        Vnos->LabelPCzDDV->SetVisible(true);
    }
    const bool Kuhinja = backoffice::ImaVrstico(Podatki) && Podatki.FieldByName("Kuhinja")->AsBoolean();
    if (!Kuhinja) {
        Vnos->Kuhinja->SetChecked(false);
        Vnos->Kuhinja->SetVisible(false);
    }
    // Until this point a throwing step deletes the window through the pointer; ownership is given
    // up just before it is shown.
    Vnos.release()->ShowModal();
}

void TSeznamArtiklov::GumbDolClick()
{
    if (Artikli->Active()) Artikli->Next();
}

void TSeznamArtiklov::GumbGorClick()
{
    if (Artikli->Active()) Artikli->Prior();
}

void TSeznamArtiklov::GumbNajdiClick()
{
    shell::PokaziNastavitve(Main_, this,
                            {QStringLiteral("ISKALNIK"), QStringLiteral("SEZNAMARTIKLOV"),
                             QStringLiteral("ISKANJE ARTIKLA")},
                            [](shell::TNastavitve& Okno) { Okno.VnosIskanje->SetFocus(); });
    // Refilled whether the dialog was confirmed or closed; a closed one leaves the mark in
    // VnosIskanje, and the list comes back without a search.
    NapolniTabelo();
}

void TSeznamArtiklov::NiDovoljenja(const QString& Dejanje)
{
    Main_.AliSeStrinja("OBVESTILO",
                       QStringLiteral("Uporabnik nima ustreznega dovoljenja.") +
                           QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                       Dejanje, {}, 1);
}

void TSeznamArtiklov::GumbUrediClick()
{
    if (!PravicaBrisanja(Main_)) {
        NiDovoljenja(QStringLiteral("Urejanje artikla ni mogoče."));
        return;
    }
    if (!ImaVrstico()) return;
    OdpriPodatkeOArtiklu(Polje("sifra"));
}

// The checks run from right to row to question to use. The use is looked up after the user's yes,
// so an article in use brings a second notice.
void TSeznamArtiklov::GumbZbrisiClick()
{
    if (!PravicaBrisanja(Main_)) {
        NiDovoljenja(QStringLiteral("Brisanje artikla ni mogoče."));
        return;
    }
    if (!ImaVrstico()) return;
    if (!Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Izbrani artikel bo zbrisan iz seznama!"),
                            QStringLiteral("Ali nadaljujem z brisanjem?!"), {}, 0))
        return;
    const QString Sifra = Polje("sifra");
    if (ArtikelVUporabi(Sifra)) {
        Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Artikel je v uporabi."), QStringLiteral("Brisanje ni mogoče!"),
                           {}, 1);
        return;
    }
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("delete from artikli where sifra = :sifra");
    Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
    Ukaz.ExecSQL();
    // The table is changed first and the list's own row removed after it, so if ExecSQL throws,
    // the list still shows the article. No refill is needed.
    Artikli->Delete();
}

bool TSeznamArtiklov::ArtikelVUporabi(const QString& Sifra)
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    // Counts the rows for a statement whose one parameter is the code. Ukaz is closed again each
    // time, as the next statement reuses it.
    const auto Stevilo = [&Ukaz, &Sifra](const char* Sql) {
        Ukaz.Close();
        Ukaz.SQL().Clear();
        Ukaz.SQL().Add(Sql);
        Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
        Ukaz.Open();
        const int Vrstic = Ukaz.RecordCount();
        Ukaz.Close();
        return Vrstic;
    };
    const int Pozicije = Stevilo("select * from pozicije where sifra = :sifra");
    // Asks for the article's own composition. Being a component of another article, under
    // siframateriala, does not count as use.
    const int Sestavnice = Stevilo("select * from sestavnice where sifra = :sifra");
    return Pozicije > 0 || Sestavnice > 0;
}

void TSeznamArtiklov::GumbSkupineClick() { SifrantBlagovnihSkupin(Main_, *this); }

void TSeznamArtiklov::GumbDrugiPodatkiClick()
{
    if (!ImaVrstico()) return;
    const shell::TUraMiruje Ura(Timer1);
    DrugiPodatkiArtikla(Main_, *this);
}

void TSeznamArtiklov::GumbIzberiClick()
{
    // Without a row nothing is written and the window stays open.
    if (!ImaVrstico()) return;
    Main_.SifraIzbranegaGumba->SetText(Polje("sifra"));
    Main_.NazivIzbranegaGumba->SetText(Polje("kratko"));
    Main_.SlikaIzbranegaGumba->SetText(Polje("slika"));
    Main_.BarvaIzbranegaGumba->SetText(Polje("barva"));
    if (Modal())
        SetModalResult(ui::mrOk);
    else
        Close();
}

void TSeznamArtiklov::GumbZapriClick()
{
    // Just the code is overwritten; name, picture and colour keep the values of an earlier pick,
    // so whoever reads the fields must look at the code first.
    Main_.SifraIzbranegaGumba->SetText("XXX");
    if (Modal())
        SetModalResult(ui::mrCancel);
    else
        Close();
}

void OdpriSeznamArtiklov(shell::TdZentavo& Main, const shell::TIzbiraArtikla* Izbira)
{
    auto* Seznam = ui::Create<TSeznamArtiklov>(Main);
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height(), Izbira != nullptr ? Izbira->Cetrtine : 2);
    Main.UrediOkno(*Seznam, &Main);
    Seznam->NapolniTabelo();
    // Empty texts in Izbira keep the list's own mode and title; the pick button appears even then.
    if (Izbira != nullptr) {
        if (!Izbira->VnosMode.isEmpty()) Seznam->VnosMode->SetText(Izbira->VnosMode);
        if (!Izbira->Naslov.isEmpty()) Seznam->Label3->SetCaption(Izbira->Naslov);
        Seznam->GumbIzberi->SetVisible(true);
    }
    Seznam->ShowModal();
}

}  // namespace korvex::backoffice
