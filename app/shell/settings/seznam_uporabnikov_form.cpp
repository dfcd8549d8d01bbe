/*
 * Shows the users in a grid and lets the operator step through, add, edit and delete them. The
 * constructor builds the controls and both queries but opens no rows; until NapolniTabelo has run,
 * the edit, delete and arrow buttons do nothing. Uporabniki feeds the grid through Vir_ and
 * Mreza_, and its current row is the state the methods share: the arrows move it, while editing
 * and deleting take the user from it. Ukaz runs the separate statements of a deletion.
 */
#include "app/shell/settings/seznam_uporabnikov_form.h"

#include <initializer_list>

#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

ui::TFormRef<TSeznamUporabnikov> SeznamUporabnikov;

namespace {

using rezezo::dataset::TREZEZOQuery;

// Reads the current row, so the caller must have checked ImaVrstico first.
std::string SifraVrstice(const TREZEZOQuery& Query) { return Query.FieldByName("SifraUporabnika")->AsString(); }

// An empty result stands at its beginning and its end at once, so both flags together mean there
// is no row. Active is asked first, so a closed query answers false before its position is looked
// at.
bool ImaVrstico(const TREZEZOQuery& Query) { return Query.Active() && !(Query.Bof() && Query.Eof()); }

}  // namespace

TSeznamUporabnikov::TSeznamUporabnikov(TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Seznam uporabnikov"), QStringLiteral("SEZNAM UPORABNIKOV"), 1000),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    // These members point to the controls of the frame in Okvir_; no second set of panels is made
    // here.
    AdvPanel6 = Okvir_.AdvPanel6;
    AdvPanel9 = Okvir_.AdvPanel9;
    AdvPanel1 = Okvir_.AdvPanel1;
    AdvPanel8 = Okvir_.AdvPanel8;
    NaslovSeznama = Okvir_.Naslov;

    DBAdvGrid1 = new ui::TDataGrid(Okvir);
    DBAdvGrid1->SetName("DBAdvGrid1");
    DBAdvGrid1->SetBounds(10, 66, 760, 620);
    DBAdvGrid1->SetDefaultRowHeight(40);
    DBAdvGrid1->SetFixedRowHeight(0);
    DBAdvGrid1->SetRowSelect(true);
    DBAdvGrid1->SetStretchLastColumn(true);
    ui::TGridColumn* Stolpec = DBAdvGrid1->AddColumn("Naziv1", "Naziv");
    Stolpec->SetWidth(740);
    Stolpec->SetFontSize(14);
    // A double click takes the same path as UREDI, so its test for an empty list covers a click on
    // an empty grid too.
    DBAdvGrid1->OnDblClick = [this](ui::TControl*) { GumbUrediClick(); };

    // The buttons stand right of the grid, whose right edge is at 10 + 760 = 770. GumbZapri ends
    // at 606 + 80 = 686, level with the grid's lower edge at 66 + 620.
    const int Left = 790, Width = 190;
    GumbNov = GumbOkvirja(Okvir, "GumbNov", Left, 66, Width, 70, "NOV", 0x0000B977);
    GumbUredi = GumbOkvirja(Okvir, "GumbUredi", Left, 146, Width, 70, "UREDI", 0x00605850);
    GumbBrisi = GumbOkvirja(Okvir, "GumbBrisi", Left, 226, Width, 70, "BRIŠI", 0x002C2CE0);
    GumbVrsticaGor = GumbOkvirja(Okvir, "GumbVrsticaGor", Left, 336, Width, 90, "▲", 0x00605850);
    GumbVrsticaDol = GumbOkvirja(Okvir, "GumbVrsticaDol", Left, 436, Width, 90, "▼", 0x00605850);
    GumbZapri = GumbOkvirja(Okvir, "GumbZapri", Left, 606, Width, 80, "ZAPRI", 0x00FFAE1F);
    GumbNov->OnClick = [this](ui::TControl*) { GumbNovClick(); };
    GumbUredi->OnClick = [this](ui::TControl*) { GumbUrediClick(); };
    GumbBrisi->OnClick = [this](ui::TControl*) { GumbBrisiClick(); };
    GumbVrsticaGor->OnClick = [this](ui::TControl*) { GumbVrsticaGorClick(); };
    GumbVrsticaDol->OnClick = [this](ui::TControl*) { GumbVrsticaDolClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };
    // The rows are let go on closing, before the window is freed, so that
    // nothing holds the table once the list is gone from the screen (the
    // menu's reindex needs every table free).
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        DBAdvGrid1->SetDataSource(nullptr);
        Uporabniki->Close();
        Ukaz->Close();
        Action = ui::caFree;
    };

    // The loop works on the addresses of the two members, so both queries get the same set-up.
    // Komponente_ is their owner, which is why the form has no delete for them.
    for (auto [Query, Name] : {std::pair{&Uporabniki, "Uporabniki"}, std::pair{&Ukaz, "Ukaz"}}) {
        *Query = new TREZEZOQuery(Komponente_.get());
        (*Query)->SetName(Name);
        (*Query)->SetDatabaseName("BAZA");
        (*Query)->SetSessionName("POS");
    }
    // This has to follow the loop, which creates the query that Vir_ is given here. From then on
    // rows reach the grid by way of Vir_ and Mreza_.
    Vir_ = new rezezo::dataset::TDataSource(Komponente_.get());
    Vir_->SetDataSet(Uporabniki);
    Mreza_ = std::make_unique<bridges::TDataSetGridSource>(Vir_);
    DBAdvGrid1->SetDataSource(Mreza_.get());
    SeznamUporabnikov = this;
}

// Takes the chain apart from the grid's end. The grid lets go of Mreza_, Mreza_ goes while the
// Vir_ it was built on still exists, and Komponente_ goes last with Vir_ and the queries. The grid
// is detached here as well as in OnClose, so the order also holds for a form destroyed without
// being closed.
TSeznamUporabnikov::~TSeznamUporabnikov()
{
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

// Can be called again at any time: it closes the query and clears the old statement first, since
// Add would otherwise append the new lines to it.
void TSeznamUporabnikov::NapolniTabelo()
{
    Uporabniki->Close();
    Uporabniki->SQL().Clear();
    Uporabniki->SQL().Add("select * from uporabniki");
    Uporabniki->SQL().Add("order by naziv1");
    Uporabniki->Open();
}

void TSeznamUporabnikov::OdpriPodatkeUporabnika(const QString& Sifra)
{
    // "NOV" is a reserved word in the place of a code and is compared exactly, capitals included.
    const bool Nov = Sifra == "NOV";
    TSeznamUporabnikov* Seznam = this;
    PokaziNastavitve(Main_, this,
                     {QStringLiteral("UPORABNIK"), Nov ? QStringLiteral("NOV") : QStringLiteral("UREDI"),
                      QStringLiteral("NASTAVITVE - Uporabnik")},
                     [Seznam, Nov, Sifra](TNastavitve& Okno) {
                         if (Nov) {
                             // A new user gets only a free code, supplied by the settings window;
                             // the other fields stay as that window set them up.
                             Okno.VnosSifra->SetText(Okno.ProstaSifraUporabnika());
                             return;
                         }
                         Okno.VnosSifra->SetText(Sifra);
                         // The values come from the list's current row, not from a search for
                         // Sifra. The caller must therefore pass the code of the current row, as
                         // GumbUrediClick does, and the row must still be current when this
                         // function runs.
                         const TREZEZOQuery& Vrstica = *Seznam->Uporabniki;
                         auto Text = [&Vrstica](const char* Field) {
                             return QString::fromStdString(Vrstica.FieldByName(Field)->AsString());
                         };
                         auto Flag = [&Vrstica](const char* Field) { return Vrstica.FieldByName(Field)->AsBoolean(); };
                         Okno.VnosImePriimek->SetText(Text("Naziv1"));
                         Okno.VnosDavcnaUporabnik->SetText(Text("Davcna"));
                         Okno.VnosGesloUporabnik->SetText(Text("Geslo"));
                         Okno.VnosKarticaUporabnika->SetText(Text("Kartica"));
                         Okno.VnosLahkoStorno->SetChecked(Flag("LahkoStorno"));
                         Okno.VnosLahkoZakljuci->SetChecked(Flag("LahkoZakljuci"));
                         Okno.VnosPorocila->SetChecked(Flag("Porocila"));
                         Okno.VnosBrisanje->SetChecked(Flag("Brisanje"));
                         Okno.VnosAdministrator->SetChecked(Flag("Administrator"));
                     });
}

void TSeznamUporabnikov::GumbNovClick() { OdpriPodatkeUporabnika(QStringLiteral("NOV")); }

void TSeznamUporabnikov::GumbUrediClick()
{
    // An empty list has no row to edit.
    if (!ImaVrstico(*Uporabniki)) return;
    OdpriPodatkeUporabnika(QString::fromStdString(SifraVrstice(*Uporabniki)));
}

void TSeznamUporabnikov::GumbBrisiClick()
{
    if (!ImaVrstico(*Uporabniki)) return;
    // The code is copied out before the check and the questions, so the check and the delete
    // statement work with the same user.
    const std::string Sifra = SifraVrstice(*Uporabniki);
    Ukaz->Close();
    Ukaz->SQL().Clear();
    Ukaz->SQL().Add("select * from dokumenti where sifrauporabnika = :upor1");
    Ukaz->ParamAt(0)->SetParamText(Sifra);
    Ukaz->Open();
    // Straight after Open, Eof is true only if no document was found, so a single document with
    // this code is enough to refuse. Deleting the user anyway would leave documents with a code
    // that no user has.
    const bool VUporabi = !Ukaz->Eof();
    Ukaz->Close();
    if (VUporabi) {
        Main_.AliSeStrinja("OPOZORILO", QStringLiteral("Uporabnik je v uporabi na računih."),
                           QStringLiteral("Brisanje uporabnika ni mogoče!"), {}, 1);
        return;
    }
    if (!Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Uporabnik bo zbrisan iz seznama!"),
                            QStringLiteral("Ali nadaljujem z brisanjem?!"), {}, 2))
        return;
    Ukaz->SQL().Clear();
    Ukaz->SQL().Add("delete from uporabniki where sifraUporabnika = :upor1");
    Ukaz->ParamAt(0)->SetParamText(Sifra);
    Ukaz->ExecSQL();
    // The statement above removed the row from the table; this removes the current row from the
    // open list, so the grid follows without reading the table again.
    Uporabniki->Delete();
}

void TSeznamUporabnikov::GumbVrsticaGorClick()
{
    // The list is closed before NapolniTabelo and after the window closes; a press then has no
    // cursor to move.
    if (Uporabniki->Active()) Uporabniki->Prior();
}

void TSeznamUporabnikov::GumbVrsticaDolClick()
{
    if (Uporabniki->Active()) Uporabniki->Next();
}

void TSeznamUporabnikov::GumbZapriClick() { Close(); }

}  // namespace korvex::shell
