/*
 * Runs a customer list whose grid shows the rows a query reads from stranke. The opener fills the
 * rows, sets where a choice goes and then shows the window. Choosing, editing and deleting act on
 * the query's current row, so moving the cursor or clicking the grid decides which customer they
 * touch. A search travels through the hidden FilterStrank, which the search dialog writes and
 * NapolniTabelo reads and resets. Checks and changes of stored data run on the main window's
 * shared Ukaz, closed and given new SQL before each use, while the list's own query keeps its rows
 * open.
 */
#include "app/backoffice/lists/seznam_strank_form.h"

#include <string>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/vnos_stranke_form.h"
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

constexpr int kStrUra = 60000;
// The grid covers 10 to 610 across and 66 to 680 down. The button columns start at 625 and 805,
// the second 10 past the right edge of the first (625 + 170 = 795), so a wider grid or button
// means moving the columns too.
constexpr int kStrMrezaLeft = 10;
constexpr int kStrMrezaTop = 66;
constexpr int kStrMrezaSirina = 600;
constexpr int kStrMrezaVisina = 614;
constexpr int kStrIdSirina = 180;
constexpr int kStrStolpec1 = 625;
constexpr int kStrStolpec2 = 805;
constexpr int kStrGumbSirina = 170;
constexpr os::TColor kStrSiva = 0x00605850;
constexpr os::TColor kStrZelena = 0x0000B977;
constexpr os::TColor kStrRdeca = 0x00001EB0;
constexpr os::TColor kStrModra = 0x00FFAE1F;

ui::TTouchButton* GumbStrank(QWidget* Okvir, const char* Name, int Left, int Top, int Height, const QString& Caption,
                             const QString& Hint, os::TColor Colour)
{
    return GumbZNamigom(Okvir, Name, Left, Top, kStrGumbSirina, Height, Caption, Hint, Colour);
}

}  // namespace

TSeznamStrank::TSeznamStrank(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Seznam strank"), QStringLiteral("SEZNAM STRANK"), kStrUra),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovSeznama = Okvir_.Naslov;
    FilterStrank = SkritoPolje(Okvir, "FilterStrank", "STRANKA");
    KamVpisemIzbiro = SkritoPolje(Okvir, "KamVpisemIzbiro", "BLAGAJNA");
    // The search dialog writes its text here while the list lives.
    shell::RegistrirajCilj(shell::CiljFilterStrank, FilterStrank);

    // The name column gets what the id column leaves, less 20: 600 - 180 - 20 = 400.
    DBAdvGrid1 = MrezaSeznama(Okvir, "DBAdvGrid1", kStrMrezaLeft, kStrMrezaTop, kStrMrezaSirina, kStrMrezaVisina,
                              {40, 34, 14, 12},
                              {{"naziv1", "Naziv stranke", kStrMrezaSirina - kStrIdSirina - 20}, {"id", "ID", kStrIdSirina}});

    GumbGor = GumbStrank(Okvir, "GumbGor", kStrStolpec1, kStrMrezaTop, 90, "▲", "Gor", kStrSiva);
    GumbDol = GumbStrank(Okvir, "GumbDol", kStrStolpec1, kStrMrezaTop + 100, 90, "▼", "Dol", kStrSiva);
    GumbNajdi = GumbStrank(Okvir, "GumbNajdi", kStrStolpec1, kStrMrezaTop + 220, 62, "NAJDI", "Najdi stranko", kStrSiva);
    GumbDodaj = GumbStrank(Okvir, "GumbDodaj", kStrStolpec1, kStrMrezaTop + 292, 62, "NOVA", "Dodaj stranko", kStrZelena);
    GumbUredi = GumbStrank(Okvir, "GumbUredi", kStrStolpec1, kStrMrezaTop + 364, 62, "UREDI", "Uredi stranko", kStrSiva);
    GumbBrisi = GumbStrank(Okvir, "GumbBrisi", kStrStolpec1, kStrMrezaTop + 436, 62, "BRIŠI", "Briši stranko", kStrRdeca);
    // The height of 134 spans NAJDI and NOVA beside it with the gap between them: 62 + 10 + 62.
    GumbIzberi =
        GumbStrank(Okvir, "GumbIzberi", kStrStolpec2, kStrMrezaTop + 220, 134, "IZBERI", "Izberi stranko", kStrZelena);
    GumbIzberi->SetVisible(false);
    GumbZapri = GumbStrank(Okvir, "GumbZapri", kStrStolpec2, DesignHeight - 80, 62, "ZAPRI", "Zapri", kStrModra);

    GumbGor->OnClick = [this](ui::TControl*) { GumbGorClick(); };
    GumbDol->OnClick = [this](ui::TControl*) { GumbDolClick(); };
    GumbNajdi->OnClick = [this](ui::TControl*) { GumbNajdiClick(); };
    GumbDodaj->OnClick = [this](ui::TControl*) { GumbDodajClick(); };
    GumbUredi->OnClick = [this](ui::TControl*) { GumbUrediClick(); };
    GumbBrisi->OnClick = [this](ui::TControl*) { GumbBrisiClick(); };
    GumbIzberi->OnClick = [this](ui::TControl*) { GumbIzberiClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };
    DBAdvGrid1->OnDblClick = [this](ui::TControl*) { DBAdvGrid1DblClick(); };

    Stranke = PoizvedbaSeznama(Komponente_.get(), "Stranke");
    Mreza_ = PoveziMrezo(*DBAdvGrid1, Stranke, Komponente_.get());

    // The rows are let go on closing, so that nothing holds the table once
    // the list is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        DBAdvGrid1->SetDataSource(nullptr);
        Stranke->Close();
        Action = ui::caFree;
    };
}

TSeznamStrank::~TSeznamStrank()
{
    // The grid drops its source before Mreza_ goes, and Mreza_ goes before Komponente_, under
    // which the query was made. The first step repeats what OnClose does, for a list destroyed
    // without having been closed.
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TSeznamStrank::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, true, ScreenWidth, ScreenHeight);
}

// The qualifier is needed: the bare name would find this member, which takes no query.
bool TSeznamStrank::ImaVrstico() const { return backoffice::ImaVrstico(*Stranke); }

QString TSeznamStrank::Polje(const char* Field) const { return BesediloPolja(*Stranke, Field); }

void TSeznamStrank::NapolniTabelo()
{
    Stranke->Close();
    Stranke->SQL().Clear();
    // The constant condition lets the search clause start with "and" whether or not it is added.
    Stranke->SQL().Add("select * from stranke where true");
    // The text STRANKA means no search, so typing exactly that word lists all customers.
    const bool Iskanje = FilterStrank->Text() != "STRANKA";
    // "and" binds tighter than "or", so this reads as (true and name matches) or id matches. A
    // further "and" put after it would narrow the id half alone.
    if (Iskanje) Stranke->SQL().Add("and naziv1 like :naziv1 or ID like :id1");
    Stranke->SQL().Add("order by naziv1");
    if (Iskanje) {
        // The text may stand anywhere in the value: "Kos" becomes "%Kos%". An empty text becomes
        // "%%", which matches any name that is not null.
        const std::string Vzorec = "%" + FilterStrank->Text().toStdString() + "%";
        Stranke->ParamAt(0)->SetParamText(Vzorec);
        Stranke->ParamAt(1)->SetParamText(Vzorec);
    }
    Stranke->Open();
    // Resetting the text here makes a search last for one fill; the next call lists everybody
    // again unless new text was written in between.
    FilterStrank->SetText("STRANKA");
}

void TSeznamStrank::Zapri(int Rezultat)
{
    // A modal showing ends through its result, which ShowModal hands back; a list shown with Show
    // has no such loop and is closed directly.
    if (Modal())
        SetModalResult(Rezultat);
    else
        Close();
}

void TSeznamStrank::IzberiStranko()
{
    // An empty list has no customer to hand over, so it closes as cancelled.
    if (!ImaVrstico()) {
        Zapri(ui::mrCancel);
        return;
    }
    const QString Kam = KamVpisemIzbiro->Text();
    const QString Sifra = Polje("stranka");
    // The current bill takes the code at once and without a question; the two document targets
    // below change a stored row and ask first. A target that matches neither branch writes
    // nothing.
    if (Kam == "BLAGAJNA" || Kam == "ZAKJUCEKBLAGAJNE") {
        Main_.Prodaja().DolociStranko(Main_, Sifra);
    } else if (Kam == "DOKUMENTMENI" || Kam == "SPREMENISTRANKO") {
        if (Main_.AliSeStrinja(QStringLiteral("RAČUN - ") + StevilkaRacuna,
                               QStringLiteral("Dodan bo kupec ") + Polje("naziv1"),
                               QStringLiteral("Za nadaljevanje kllikniti \"potrditev\"!"), {}, 0)) {
            TREZEZOQuery& Ukaz = *Main_.Ukaz;
            Ukaz.Close();
            Ukaz.SQL().Clear();
            Ukaz.SQL().Add("update dokumenti");
            Ukaz.SQL().Add("set stranka = :stranka");
            Ukaz.SQL().Add("where kljuc = :kljuc1");
            // Parameters are set by position, in the order they appear in the SQL: 0 is the
            // customer, 1 the document's key.
            Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
            Ukaz.ParamAt(1)->SetParamText(Kljuc.toStdString());
            Ukaz.ExecSQL();
        }
    }
    // The result is mrOk even when the question was answered with no; the caller cannot tell from
    // it whether the document was changed.
    Zapri(ui::mrOk);
}

void TSeznamStrank::OdpriPodatkeOStranki(const QString& Sifra)
{
    const bool Nova = Sifra == "NOVA";
    // Editing takes its values from the current row, so it needs one; a new customer can be
    // entered into an empty list.
    if (!Nova && !ImaVrstico()) return;
    // Holds Timer1 still until this method returns, which is after the entry window has closed.
    const shell::TUraMiruje Ura(Timer1);
    std::unique_ptr<TVnosStranke> Vnos(ui::Create<TVnosStranke>(Main_, this));
    Vnos->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main_.UrediOkno(*Vnos, this);
    if (Nova) {
        Vnos->PripraviNovo();
    } else {
        Vnos->VnosMode->SetText("UREDI");
        // Sifra is the caller's, but the other values come from the list's current row. The two
        // must belong to the same customer, or one customer's data would be shown under another's
        // code.
        Vnos->VnosSifra->SetText(Sifra);
        Vnos->VnosNaziv1->SetText(Polje("naziv1"));
        Vnos->VnosNaziv2->SetText(Polje("naziv2"));
        Vnos->VnosID->SetText(Polje("id"));
        Vnos->VnosNaslov->SetText(Polje("naslov1"));
        Vnos->VnosPosta->SetText(Polje("posta"));
        Vnos->VnosKraj->SetText(Polje("kraj"));
        Vnos->VnosEmail->SetText(Polje("email"));
        Vnos->VnosTelefon->SetText(Polje("telefon"));
        // Index 0 stands for "Da"; any other stored value, an empty one included, shows as index
        // 1.
        Vnos->VnosZavezanec->SetItemIndex(Polje("alizavezanec") == "Da" ? 0 : 1);
    }
    // The unique_ptr guards the window only while it is being prepared; once released, it is no
    // longer deleted from here.
    Vnos.release()->ShowModal();
}

bool TSeznamStrank::StrankaVUporabi(const QString& Sifra)
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("select * from dokumenti where stranka = :stranka1");
    Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
    Ukaz.Open();
    const int Dokumentov = Ukaz.RecordCount();
    Ukaz.Close();
    return Dokumentov > 0;
}

void TSeznamStrank::GumbDolClick()
{
    if (Stranke->Active()) Stranke->Next();
}

void TSeznamStrank::GumbGorClick()
{
    if (Stranke->Active()) Stranke->Prior();
}

void TSeznamStrank::GumbNajdiClick()
{
    // The dialog is worked to its end inside this call, so the refill that follows finds its text
    // in FilterStrank. If it was closed without confirming, the text is still STRANKA and the full
    // list comes back.
    shell::PokaziNastavitve(Main_, this,
                            {QStringLiteral("ISKALNIK"), QStringLiteral("SEZNAMSTRANK"),
                             QStringLiteral("ISKANJE STRANKE")},
                            [](shell::TNastavitve& Okno) { Okno.VnosIskanje->SetFocus(); });
    NapolniTabelo();
}

void TSeznamStrank::GumbUrediClick()
{
    if (!ImaVrstico()) return;
    OdpriPodatkeOStranki(Polje("stranka"));
}

void TSeznamStrank::GumbBrisiClick()
{
    if (!ImaVrstico()) return;
    // The code is kept in a local, so the check, the question and the delete all mean the same
    // customer.
    const QString Sifra = Polje("stranka");
    if (StrankaVUporabi(Sifra)) {
        Main_.AliSeStrinja("OPOZORILO", QStringLiteral("Stranka je v uporabi na računih."),
                           QStringLiteral("Brisanje stranke ni mogoče!"), {}, 1);
        return;
    }
    if (!Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Stranka bo zbrisana iz seznama!"),
                            QStringLiteral("Ali nadaljujem z brisanjem?!"), {}, 0))
        return;
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("delete from stranke where stranka = :stranka1");
    Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
    Ukaz.ExecSQL();
    // Takes the row out of the list's copy after the stored one is gone, so no refill is needed
    // and the cursor stays near the place.
    Stranke->Delete();
}

void TSeznamStrank::GumbZapriClick() { Zapri(ui::mrCancel); }

void TSeznamStrank::DBAdvGrid1DblClick()
{
    if (GumbIzberi->Visible())
        IzberiStranko();
    else
        GumbUrediClick();
}

void OdpriSeznamStrank(shell::TdZentavo& Main, const QString& KamVpisemIzbiro, const QString& Kljuc,
                       const QString& StevilkaRacuna)
{
    // No owner is kept here: the list's OnClose asks for it to be freed, so the pointer must not
    // be used after ShowModal.
    auto* Seznam = ui::Create<TSeznamStrank>(Main);
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Seznam, &Main);
    Seznam->NapolniTabelo();
    // The fill does not read the target or the document, so they may follow it, but they have to
    // be set before ShowModal, which returns only when the choice is over.
    Seznam->KamVpisemIzbiro->SetText(KamVpisemIzbiro);
    Seznam->Kljuc = Kljuc;
    Seznam->StevilkaRacuna = StevilkaRacuna;
    Seznam->GumbIzberi->SetVisible(true);
    Seznam->ShowModal();
}

}  // namespace korvex::backoffice
