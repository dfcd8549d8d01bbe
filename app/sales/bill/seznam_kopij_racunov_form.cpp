/*
 * Builds the window that lists a bill's printed copies and ties its grid to a query. The
 * constructor makes the controls and the query but opens nothing. The opener first puts the bill's
 * key into the hidden KateriDokument and then calls NapolniTabelo, which binds that text and opens
 * the query. The arrow buttons move the query's own cursor, which the grid reaches through Mreza_.
 * The destructor undoes these links from the grid inwards.
 */
#include "app/sales/bill/seznam_kopij_racunov_form.h"

#include "app/bridges/dataset_grid_source.h"
#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/statement_parameters.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

TSeznamKopijRacunov::TSeznamKopijRacunov(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Kopije računa"), QStringLiteral("KOPIJE RAČUNA"), 60000),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovSeznama = Okvir_.Naslov;
    // Both edits serve as hidden value holders, so they belong to the window itself and not to the
    // visible frame.
    for (ui::TEdit** Skrito : {&KateriDokument, &StevilkaRacuna}) {
        *Skrito = new ui::TEdit(this);
        (*Skrito)->SetVisible(false);
    }
    KateriDokument->SetName("KateriDokument");
    StevilkaRacuna->SetName("StevilkaRacuna");

    DBAdvGrid1 = new ui::TDataGrid(Okvir);
    DBAdvGrid1->SetName("DBAdvGrid1");
    DBAdvGrid1->SetBounds(10, 66, 760, 620);
    DBAdvGrid1->SetFixedRowHeight(0);
    DBAdvGrid1->SetDefaultRowHeight(40);
    DBAdvGrid1->SetRowSelect(true);
    struct TStolpec {
        const char* Polje;
        const char* Naslov;
        int Sirina;
        ui::TAlignment Poravnava;
    };
    for (const TStolpec& S : {TStolpec{"izpisano", "Izpisano", 500, ui::taLeftJustify},
                              TStolpec{"kopija", "Kopija", 240, ui::taRightJustify}}) {
        ui::TGridColumn* Stolpec = DBAdvGrid1->AddColumn(S.Polje, S.Naslov);
        Stolpec->SetWidth(S.Sirina);
        Stolpec->SetAlignment(S.Poravnava);
        Stolpec->SetFontSize(14);
    }

    const int Left = 790, Width = 190;
    GumbVrsticaGor = shell::GumbOkvirja(Okvir, "GumbVrsticaGor", Left, 336, Width, 90, "▲", 0x00605850);
    GumbVrsticaDol = shell::GumbOkvirja(Okvir, "GumbVrsticaDol", Left, 436, Width, 90, "▼", 0x00605850);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", Left, 606, Width, 80, "ZAPRI", 0x00FFAE1F);
    GumbVrsticaGor->OnClick = [this](ui::TControl*) { GumbVrsticaGorClick(); };
    GumbVrsticaDol->OnClick = [this](ui::TControl*) { GumbVrsticaDolClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    // Komponente_ owns the query and the data source, so they are freed by the destructor's reset
    // and not along with the window's controls.
    Kopije = new rezezo::dataset::TREZEZOQuery(Komponente_.get());
    Kopije->SetName("Kopije");
    Kopije->SetDatabaseName("BAZA");
    Kopije->SetSessionName("POS");
    auto* Vir = new rezezo::dataset::TDataSource(Komponente_.get());
    Vir->SetDataSet(Kopije);
    Mreza_ = std::make_unique<bridges::TDataSetGridSource>(Vir);
    DBAdvGrid1->SetDataSource(Mreza_.get());
    shell::RazporediOkvir(*this, Okvir_, true);
}

TSeznamKopijRacunov::~TSeznamKopijRacunov()
{
    // The grid points to Mreza_, which was built on a data source that Komponente_ owns. Each user
    // is let go before what it uses, and Kopije must not be touched after the last reset.
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TSeznamKopijRacunov::NapolniTabelo()
{
    NastaviBesedilo(*Kopije, {"select * from dokumentikopije where kljuc = :kl1 order by kopija"});
    // The statement has one marker, :kl1, and gets one text. Preveri throws if a marker is added
    // above without a value here, before the query is opened.
    TParametri(*Kopije).Tekst(KateriDokument->Text()).Preveri();
    Kopije->Open();
}

void TSeznamKopijRacunov::GumbVrsticaGorClick()
{
    // Before NapolniTabelo has opened the query there is no row to move to, so the button does
    // nothing.
    if (Kopije->Active()) Kopije->Prior();
}

void TSeznamKopijRacunov::GumbVrsticaDolClick()
{
    if (Kopije->Active()) Kopije->Next();
}

}  // namespace korvex::sales
