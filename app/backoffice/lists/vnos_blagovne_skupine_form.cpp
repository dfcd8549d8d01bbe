/*
 * Lets the user edit one goods group and writes it to blagovneskupine. The constructor only
 * creates the hidden fields for mode, code, type and parent; they must be filled before
 * ZadnjaSifraSkupine or ShraniSkupino runs, because both take their decisions from those texts. A
 * swatch click copies the panel's colour into VnosBarva, and saving reads the colour from there.
 * ShraniSkupino parses the position first, then writes through the main form's query Ukaz, then
 * brings the opening list in line and closes.
 */
#include "app/backoffice/lists/vnos_blagovne_skupine_form.h"

#include <QPalette>
#include <optional>
#include <string>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"
#include "app/shell/dzentavo_form.h"
#include "engine/core/values/number_text.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kVnosClock = 1000;
constexpr int kNajdaljseIme = 40;
constexpr int kPoljeLeft = 190;
constexpr int kVrsticaTop = 72;
constexpr int kVrsticaStep = 52;
// The three field rows start at 72, 124 and 176; the last is 42 high and ends at 218, so the
// swatches at 236 clear it.
constexpr int kVzorecTop = 236;
constexpr int kVzorec = 62;
constexpr int kVzorecStep = 70;
constexpr int kTipkovnicaTop = 700 - shell::TTouchKeyboard::Height - 14;

ui::TLabel* Napis(QWidget* Okvir, const char* Name, int Left, int Top, int Width, const QString& Text)
{
    return NapisVnosa(Okvir, Name, Left, Top, Width, 32, 14, Text);
}

ui::TEdit* Polje(QWidget* Okvir, const char* Name, int Left, int Top, int Width)
{
    return PoljeVnosa(Okvir, Name, Left, Top, Width, 42, 16);
}

// The typed position: a whole number, or EConvertError.
std::int32_t Mesto(const QString& Besedilo)
{
    // Text the parser refuses becomes an exception rather than a default position, so a caller
    // that parses first can stop before it touches the table.
    const std::string Text = Besedilo.toStdString();
    const std::optional<std::int32_t> Value = rezezo::TryParseInt32(Text);
    if (!Value) throw os::EConvertError("'" + Text + "' is not a valid integer value");
    return *Value;
}

}  // namespace

TBarvaSkupine::TBarvaSkupine(QWidget* Owner) : ui::TEdit(Owner)
{
    SetReadOnly(true);
    setAutoFillBackground(true);
}

// The colour is kept in Color_ for saving and painted through the palette for display. All three
// colour groups are set, otherwise the box would change its look when the window loses activation
// or the field is disabled.
void TBarvaSkupine::SetColor(os::TColor Color)
{
    Color_ = Color;
    QPalette Barve = palette();
    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        Barve.setColor(Group, QPalette::Base, ui::ToQColor(Color));
        Barve.setColor(Group, QPalette::Window, ui::ToQColor(Color));
    }
    setPalette(Barve);
    update();
}

TVnosBlagovneSkupine::TVnosBlagovneSkupine(shell::TdZentavo& Main, TSeznamBlagovnihSkupin* Seznam)
    : TOkvirnoOkno(Main, QStringLiteral("Podatki o skupini"), QStringLiteral("PODATKI O SKUPINI"), kVnosClock),
      Seznam_(Seznam)
{
    NaslovVnosa = Okvir_.Naslov;
    VnosMode = SkritoPolje(Okvir, "VnosMode");
    VnosSifra = SkritoPolje(Okvir, "VnosSifra");
    VnosTip = SkritoPolje(Okvir, "VnosTip");
    VnosNadrejena = SkritoPolje(Okvir, "VnosNadrejena");

    Napis(Okvir, "LabelOpis1", 20, kVrsticaTop + 5, 160, QStringLiteral("Naziv:"));
    VnosOpis1 = Polje(Okvir, "VnosOpis1", kPoljeLeft, kVrsticaTop, 560);
    VnosOpis1->SetMaxLength(kNajdaljseIme);
    Napis(Okvir, "LabelMesto", 20, kVrsticaTop + kVrsticaStep + 5, 160, QStringLiteral("Vrstni red:"));
    VnosMesto = Polje(Okvir, "VnosMesto", kPoljeLeft, kVrsticaTop + kVrsticaStep, 140);
    VnosMesto->SetNumbersOnly(true);
    Napis(Okvir, "LabelBarva", 20, kVrsticaTop + 2 * kVrsticaStep + 5, 160, QStringLiteral("Barva:"));
    VnosBarva = new TBarvaSkupine(Okvir);
    VnosBarva->SetName("VnosBarva");
    VnosBarva->SetBounds(kPoljeLeft, kVrsticaTop + 2 * kVrsticaStep, 140, 42);
    VnosBarva->SetColor(BarvaNoveSkupine);

    // One pass builds ten fixed colours and the main group's swatch. Index 3 lands at left 20 + 3
    // * 70 = 230; index 10 equals BarveVzorcev.size() and goes to the row below, at left 20 and
    // top 306.
    for (std::size_t Index = 0; Index < Vzorci.size(); ++Index) {
        auto* Vzorec = new ui::TTouchPanel(Okvir);
        Vzorec->SetName(QStringLiteral("Vzorec%1").arg(Index + 1));
        const bool Glavne = Index == BarveVzorcev.size();
        // The main group's swatch starts a row of its own, its label beside.
        Vzorec->SetBounds(Glavne ? 20 : 20 + int(Index) * kVzorecStep, Glavne ? kVzorecTop + kVzorecStep : kVzorecTop,
                          kVzorec, kVzorec - 12);
        // BarveVzorcev has no entry for the eleventh swatch, so the test must come before the
        // indexing. Black is only its starting colour: a click reads the panel's colour at that
        // moment.
        const os::TColor Barva = Glavne ? os::clBlack : BarveVzorcev[Index];
        PobarvajVzorec(*Vzorec, Barva);
        // The panel pointer is captured by value, since the loop variable is gone by the time of a
        // click.
        Vzorec->OnClick = [this, Vzorec](ui::TControl*) { VzorecClick(*Vzorec); };
        Vzorci[Index] = Vzorec;
    }
    LabelBarvaGlavne = Napis(Okvir, "LabelBarvaGlavne", 20 + kVzorecStep, kVzorecTop + kVzorecStep + 9, 400,
                             QStringLiteral("BARVA GLAVNE SKUPINE"));
    // The label acts as part of the eleventh swatch, which gives a wider target for the finger.
    LabelBarvaGlavne->OnClick = [this](ui::TControl*) { VzorecClick(*Vzorci.back()); };

    GumbPotrdi = shell::GumbOkvirja(Okvir, "GumbPotrdi", DesignWidth - 200, kVrsticaTop, 180, 62, "POTRDI",
                                    0x0000B977);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", DesignWidth - 200, kVrsticaTop + 80, 180, 62, "ZAPRI",
                                   0x00FFAE1F);
    GumbPotrdi->OnClick = [this](ui::TControl*) { ShraniSkupino(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    // Whichever field is entered, the keys type into the name.
    Tipkovnica = std::make_unique<TVnosnaTipkovnica>(Okvir, (DesignWidth - shell::TTouchKeyboard::Width) / 2,
                                                     kTipkovnicaTop);
    Tipkovnica->BesedilnoPolje("OPIS1", *VnosOpis1);
    Tipkovnica->PoveziVnos("OPIS1", *VnosMesto);
    Tipkovnica->PoveziVnos("OPIS1", *VnosBarva);
}

void TVnosBlagovneSkupine::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Changes only the box; nothing is stored until ShraniSkupino reads the box's colour.
void TVnosBlagovneSkupine::VzorecClick(const ui::TTouchPanel& Vzorec) { VnosBarva->SetColor(Vzorec.Color()); }

// Counts the rows of the kind named in VnosTip and numbers on from there: four main groups give
// "G5", and a table with no subgroups gives "P1". VnosTip must already be set, as any text other
// than "Glavna" is counted as a subgroup. It reuses Ukaz, so a result the caller still has open
// there is lost.
QString TVnosBlagovneSkupine::ZadnjaSifraSkupine()
{
    const bool Glavna = VnosTip->Text() == "Glavna";
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add(Glavna ? "select count(*) as zadnja from blagovneskupine where tip = 'Glavna' "
                          : "select count(*) as zadnja from blagovneskupine where tip = 'Podskupina'");
    Ukaz.Open();
    // The count is copied out before Close, because the field belongs to the open result.
    const long long Stevilo = Ukaz.FieldByName("zadnja")->AsLargeInt();
    Ukaz.Close();
    return (Glavna ? QStringLiteral("G") : QStringLiteral("P")) + QString::number(Stevilo + 1);
}

void TVnosBlagovneSkupine::ShraniSkupino()
{
    // Any mode other than "NOVA" leads to the update, which finds its row by VnosSifra.
    const bool Nova = VnosMode->Text() == "NOVA";
    // Parsed before Ukaz is touched, so a bad position leaves both the table and the list as they
    // were.
    const std::int32_t Polozaj = Mesto(VnosMesto->Text());
    const QString Barva = QString::fromStdString(os::ColorToString(VnosBarva->Color()));

    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    if (Nova) {
        Ukaz.SQL().Add("insert into blagovneskupine");
        Ukaz.SQL().Add("(opis1, tip, nadrejena, mesto, barva, sifra)");
        Ukaz.SQL().Add("values(:opis11, :tip, :nadrejena, :mesto, :barva, :sifra)");
    } else {
        Ukaz.SQL().Add("update blagovneskupine");
        Ukaz.SQL().Add("set opis1 = :opis11,");
        Ukaz.SQL().Add("    tip = :tip1,");
        Ukaz.SQL().Add("    nadrejena = :nadrejena1,");
        Ukaz.SQL().Add("    mesto = :mesto1,");
        Ukaz.SQL().Add("    barva = :barva1");
        Ukaz.SQL().Add("    where sifra = :sifra1");
    }
    // Parameters are bound by position, because their names differ between the two statements.
    // Both list them in the same order: name, type, parent, position, colour, code. A column added
    // to one statement must take the same place in the other, and the code must stay last to match
    // the update's where clause.
    Ukaz.ParamAt(0)->SetParamText(VnosOpis1->Text().toStdString());
    Ukaz.ParamAt(1)->SetParamText(VnosTip->Text().toStdString());
    Ukaz.ParamAt(2)->SetParamText(VnosNadrejena->Text().toStdString());
    Ukaz.ParamAt(3)->SetParamInteger(Polozaj);
    Ukaz.ParamAt(4)->SetParamText(Barva.toStdString());
    Ukaz.ParamAt(5)->SetParamText(VnosSifra->Text().toStdString());
    // An exception here skips the list update and Close, so the window stays open with what was
    // typed.
    Ukaz.ExecSQL();

    // Seznam_ is a QPointer and turns null if the list is destroyed first; the row is then written
    // without a list to update.
    if (Seznam_) {
        if (VnosTip->Text() == "Glavna") {
            // The list's own copy takes the row: a new group shows at its
            // end until the list is filled again.
            TREZEZOQuery& Skupine = *Seznam_->Skupine;
            if (Skupine.Active()) {
                // Edit changes the row the list's cursor stands on, so the cursor must still be on
                // the group that was opened.
                if (Nova)
                    Skupine.Append();
                else
                    Skupine.Edit();
                Skupine.FieldByName("opis1")->SetAsString(VnosOpis1->Text().toStdString());
                Skupine.FieldByName("sifra")->SetAsString(VnosSifra->Text().toStdString());
                Skupine.FieldByName("tip")->SetAsString(VnosTip->Text().toStdString());
                Skupine.FieldByName("mesto")->SetAsInteger(Polozaj);
                Skupine.FieldByName("barva")->SetAsString(Barva.toStdString());
                Skupine.Post();
            }
        } else {
            // Subgroups are not patched in place; the list refills them itself, after the write so
            // that it can pick up the new row.
            Seznam_->NapolniPodSkupine();
        }
    }
    Close();
}

}  // namespace korvex::backoffice
