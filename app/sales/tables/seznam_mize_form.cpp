/*
 * Shows one table's lines in a grid and changes them through the database. The opener first puts
 * the table's number into IzbranaMiza and calls NapolniTabelo, which opens the query Mize; the
 * grid reads that query through a data source and the bridge Mreza_. A change of quantity goes to
 * TRestaurantTables first and into the open row of Mize after it has succeeded. Taking the table
 * passes its number to PrepisiMizoVRacun, writes "ZAPRI" into the map's field and closes the
 * window.
 */
#include "app/sales/tables/seznam_mize_form.h"

#include "app/bridges/dataset_grid_source.h"
#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/tables/mize_form.h"
#include "app/sales/tables/restaurant_tables.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

namespace {

constexpr os::TColor kGumbSeznama = 0x00605850;
constexpr os::TColor kRacunSeznama = 0x00008000;

}  // namespace

TSeznamMize::TSeznamMize(shell::TdZentavo& Main, TSalesOperations& Prodaja)
    : TOkvirnoOkno(Main, QStringLiteral("Miza"), QStringLiteral("MIZA"), 1000),
      Prodaja_(Prodaja),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    // Below the design area the screen stays black, as the margins.
    SetColor(os::clBlack);
    NaslovSeznama = Okvir_.Naslov;
    IzbranaMiza = new ui::TEdit(this);
    IzbranaMiza->SetName("IzbranaMiza");
    // Carries the table's number for the query and the bill and is not meant to be seen or typed
    // into.
    IzbranaMiza->SetVisible(false);

    DBAdvGrid1 = new ui::TDataGrid(Okvir);
    DBAdvGrid1->SetName("DBAdvGrid1");
    DBAdvGrid1->SetBounds(10, 66, 760, 624);
    DBAdvGrid1->SetDefaultRowHeight(40);
    DBAdvGrid1->SetRowSelect(true);
    struct TStolpec {
        const char* Polje;
        const char* Naslov;
        int Sirina;
        ui::TAlignment Poravnava;
    };
    // The first column, the line's key, stays hidden.
    for (const TStolpec& S : {TStolpec{"zapst", "", 0, ui::taLeftJustify},
                              TStolpec{"opis1", "Artikel", 540, ui::taLeftJustify},
                              TStolpec{"kolicina", "Količina", 200, ui::taRightJustify}}) {
        // The titles are UTF-8 because of the "č" in "Količina", hence fromUtf8.
        ui::TGridColumn* Stolpec = DBAdvGrid1->AddColumn(S.Polje, QString::fromUtf8(S.Naslov));
        Stolpec->SetWidth(S.Sirina);
        Stolpec->SetAlignment(S.Poravnava);
        Stolpec->SetFontSize(14);
        Stolpec->SetHeaderFontSize(10);
    }

    // The buttons stand 20 to the right of the grid, which ends at 10 + 760 = 770. The last one
    // ends at 610 + 80 = 690, level with the grid's lower edge at 66 + 624.
    const int Left = 790, Width = 190;
    GumbNov = shell::GumbOkvirja(Okvir, "GumbNov", Left, 66, Width, 80, QStringLiteral("+"), kGumbSeznama);
    GumbUredi = shell::GumbOkvirja(Okvir, "GumbUredi", Left, 156, Width, 80, QStringLiteral("-"), kGumbSeznama);
    GumbVrsticaGor = shell::GumbOkvirja(Okvir, "GumbVrsticaGor", Left, 256, Width, 80, QStringLiteral("▲"), kGumbSeznama);
    GumbVrsticaDol = shell::GumbOkvirja(Okvir, "GumbVrsticaDol", Left, 346, Width, 80, QStringLiteral("▼"), kGumbSeznama);
    GumbKartica = shell::GumbOkvirja(Okvir, "GumbKartica", Left, 446, Width, 100, QStringLiteral("RAČUN"), kRacunSeznama);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", Left, 610, Width, 80, QStringLiteral("ZAPRI"), 0x00FFAE1F);
    for (ui::TTouchButton* Gumb : {GumbNov, GumbUredi}) shell::OkvirFont(*Gumb, 28, true, os::clWhite);
    shell::OkvirFont(*GumbKartica, 16, true, os::clWhite);
    GumbNov->OnClick = [this](ui::TControl*) { GumbNovClick(); };
    GumbUredi->OnClick = [this](ui::TControl*) { GumbUrediClick(); };
    GumbVrsticaGor->OnClick = [this](ui::TControl*) { GumbVrsticaGorClick(); };
    GumbVrsticaDol->OnClick = [this](ui::TControl*) { GumbVrsticaDolClick(); };
    GumbKartica->OnClick = [this](ui::TControl*) { GumbKarticaClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    // Komponente_ owns both the query and the data source below, so neither is deleted by hand.
    Mize = new rezezo::dataset::TREZEZOQuery(Komponente_.get());
    Mize->SetName("Mize");
    Mize->SetSessionName(Main_.Ukaz->SessionName());
    Mize->SetDatabaseName(Main_.Ukaz->DatabaseName());
    // Runs after each opening, so the format also holds when NapolniTabelo opens the list again. A
    // result without the column is left as it is.
    Mize->AfterOpen = [](rezezo::dataset::TDataSet* Podatki) {
        if (auto* Kolicina = Podatki->FindField("kolicina")) Kolicina->SetDisplayFormat("###,##0.00");
    };
    auto* Vir = new rezezo::dataset::TDataSource(Komponente_.get());
    Vir->SetDataSet(Mize);
    Mreza_ = std::make_unique<bridges::TDataSetGridSource>(Vir);
    DBAdvGrid1->SetDataSource(Mreza_.get());
    shell::RazporediOkvir(*this, Okvir_, false);
}

TSeznamMize::~TSeznamMize()
{
    // The grid is a control of the window and outlives this body, so it must let go of the bridge
    // first. The bridge goes next because it was built on the data source, which Komponente_ frees
    // last together with the query.
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TSeznamMize::Razporedi(int Width, int Height) { shell::RazporediOkvir(*this, Okvir_, false, Width, Height); }

void TSeznamMize::NapolniTabelo()
{
    // The values are given in the order of the statement's parameters: the table's number for
    // :stevilka, then 0 for :status, the open lines.
    NastaviBesedilo(*Mize, {"select * from mize where stevilka = :stevilka and status = :status"});
    TParametri(*Mize).Tekst(IzbranaMiza->Text()).Integer(0).Preveri();
    Mize->Open();
}

void TSeznamMize::SpremeniKolicino(int Za)
{
    // Without a current line there is no quantity to read and no key to pass on.
    if (!Mize->Active() || Mize->IsEmpty()) return;
    const double Kolicina = Mize->FieldByName("kolicina")->AsFloat();
    // Stops lowering at 0 but not raising, so a line brought down to 0 can be raised again.
    if (Za < 0 && Kolicina <= 0) return;
    TRestaurantTables Miza({*Main_.REZEZODatabase1, *Main_.DokMemDokument, *Main_.MemPozicije, *Main_.Ukaz});
    if (!Miza.SpremeniKolicino(IzbranaMiza->Text(), Mize->FieldByName("zapst")->AsInteger(), Za)) {
        // Another till took the line or changed it: the list as it is now.
        NapolniTabelo();
        return;
    }
    // The database already has the change. Here the shown row follows, 2 becoming 3 for a Za of
    // +1, without the query being opened again.
    Mize->Edit();
    Mize->FieldByName("kolicina")->SetAsFloat(Kolicina + Za);
    Mize->Post();
}

void TSeznamMize::GumbKarticaClick()
{
    // Comes before the other two steps: should it throw, the map is not told to close and this
    // window stays open with its list.
    PrepisiMizoVRacun(Main_, Prodaja_, IzbranaMiza->Text());
    if (MapaMiza != nullptr) MapaMiza->SetText(QStringLiteral("ZAPRI"));
    Close();
}

void TSeznamMize::GumbVrsticaGorClick()
{
    if (Mize->Active()) Mize->Prior();
}

void TSeznamMize::GumbVrsticaDolClick()
{
    if (Mize->Active()) Mize->Next();
}

}  // namespace korvex::sales
