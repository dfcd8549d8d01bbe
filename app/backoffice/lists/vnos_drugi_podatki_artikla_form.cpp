/*
 * Shows an article's protein, carbohydrate, fat and calorie values in four numeric fields and
 * writes them back to its row in artikli. The fields start at zero and the hidden VnosSifra is
 * only created here, so NapolniVrednosti and the code must both be supplied before the window is
 * shown. Confirming reads the four texts, runs one update through the main form's query Ukaz and
 * closes.
 */
#include "app/backoffice/lists/vnos_drugi_podatki_artikla_form.h"

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kDpClock = 60000;
constexpr int kDpStraniLeft = 40;
constexpr int kDpStraniTop = 64;
constexpr int kDpStraniSirina = 620;
constexpr int kDpVrsticaTop = 40;
constexpr int kDpVrstica = 58;
constexpr int kDpNapisSirina = 260;
constexpr int kDpTipkovnicaTop = shell::TOkvirnoOkno::DesignHeight - shell::TTouchKeyboard::Height - 14;

// Builds one labelled field on a tab page, with the row number setting its height on the page: row
// 2 gives 40 + 2 * 58 = 156. The field's own name also names the label, so "VnosMascobe" gets
// "LabelVnosMascobe".
ui::TNumericEdit* Vrednost(ui::TTabSheet* Stran, const char* Name, int Vrstica, const QString& Napis)
{
    const int Top = kDpVrsticaTop + Vrstica * kDpVrstica;
    NapisVnosa(Stran, (QByteArray("Label") + Name).constData(), 20, Top + 4, kDpNapisSirina, 34, 14, Napis);
    auto* Edit = new ui::TNumericEdit(Stran);
    Edit->SetName(Name);
    Edit->SetBounds(20 + kDpNapisSirina, Top, 180, 42);
    shell::OkvirFont(*Edit, 16, false, os::clBlack);
    Edit->SetAlignment(ui::taRightJustify);
    // No decimals are shown, and since saving reads the shown text, this setting also decides the
    // precision that is stored.
    Edit->SetPrecision(0);
    Edit->SetFloatValue(0);
    return Edit;
}

}  // namespace

TVnosDrugiPodatkiArtikla::TVnosDrugiPodatkiArtikla(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Drugi podatki artikla"), QStringLiteral("DRUGI PODATKI ARTIKLA"), kDpClock)
{
    VnosSifra = SkritoPolje(Okvir, "VnosSifra");

    Strani = new ui::TPageControl(Okvir);
    Strani->SetName("Strani");
    // The height is worked back from the keyboard, so the pages end 20 above it wherever the
    // design places it.
    Strani->SetBounds(kDpStraniLeft, kDpStraniTop, kDpStraniSirina, kDpTipkovnicaTop - 20 - kDpStraniTop);
    shell::OkvirFont(*Strani, 12, true, os::clBlack);
    SestavaHrane = new ui::TTabSheet(Strani);
    SestavaHrane->SetName("SestavaHrane");
    SestavaHrane->SetCaption(QStringLiteral("Sestava hrane"));
    Razno = new ui::TTabSheet(Strani);
    Razno->SetName("Razno");
    Razno->SetCaption(QStringLiteral("Razno"));
    Razno->SetTabVisible(false);
    Strani->SetActivePage(SestavaHrane);

    VnosProteini = Vrednost(SestavaHrane, "VnosProteini", 0, QStringLiteral("Beljakovine (g):"));
    VnosHidrati = Vrednost(SestavaHrane, "VnosHidrati", 1, QStringLiteral("Ogljikovi hidrati (g):"));
    VnosMascobe = Vrednost(SestavaHrane, "VnosMascobe", 2, QStringLiteral("Maščobe (g):"));
    VnosKalorije = Vrednost(SestavaHrane, "VnosKalorije", 3, QStringLiteral("Kalorije (kcal):"));

    GumbPotrdi = shell::GumbOkvirja(Okvir, "GumbPotrdi", DesignWidth - 220, kDpStraniTop, 200, 62, "POTRDI",
                                    0x0000B977);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", DesignWidth - 220, kDpStraniTop + 80, 200, 62, "ZAPRI",
                                   0x00FFAE1F);
    GumbPotrdi->OnClick = [this](ui::TControl*) { GumbPotrdiClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    Tipkovnica = std::make_unique<TVnosnaTipkovnica>(Okvir, (DesignWidth - shell::TTouchKeyboard::Width) / 2,
                                                     kDpTipkovnicaTop);
    // Each field is registered under a key of its own, so the on-screen keys type into whichever
    // of the four was entered. A new field needs its own registration here.
    Tipkovnica->StevilcnoPolje("VNOSPROTEINI", *VnosProteini);
    Tipkovnica->StevilcnoPolje("VNOSHIDRATI", *VnosHidrati);
    Tipkovnica->StevilcnoPolje("VNOSMASCOBE", *VnosMascobe);
    Tipkovnica->StevilcnoPolje("VNOSKALORIJE", *VnosKalorije);
}

void TVnosDrugiPodatkiArtikla::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Fills the fields only and does not touch the table. The order of the arguments matters, as all
// four are plain doubles and the compiler cannot catch a swap.
void TVnosDrugiPodatkiArtikla::NapolniVrednosti(double Proteini, double Hidrati, double Mascobe, double Kalorije)
{
    VnosProteini->SetFloatValue(Proteini);
    VnosHidrati->SetFloatValue(Hidrati);
    VnosMascobe->SetFloatValue(Mascobe);
    VnosKalorije->SetFloatValue(Kalorije);
}

void TVnosDrugiPodatkiArtikla::GumbPotrdiClick()
{
    // All four texts are converted before the query is prepared, so one bad field leaves the whole
    // row unchanged. The text is read rather than the number passed in: a stored 12.6 that shows
    // as 13 is written back as 13, even if nobody edited it.
    const double Proteini = StringVReal(VnosProteini->Text());
    const double Hidrati = StringVReal(VnosHidrati->Text());
    const double Mascobe = StringVReal(VnosMascobe->Text());
    const double Kalorije = StringVReal(VnosKalorije->Text());

    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("update artikli");
    Ukaz.SQL().Add("set proteini = :proteini,");
    Ukaz.SQL().Add("    hidrati = :hidrati,");
    Ukaz.SQL().Add("    mascobe = :mascobe,");
    Ukaz.SQL().Add("    kalorije = :kalorije");
    Ukaz.SQL().Add("    where sifra = :sifra1");
    // Binding goes by position and has to follow the order of the placeholders in the statement
    // above, with the code last for the where clause.
    Ukaz.ParamAt(0)->SetParamFloat(Proteini);
    Ukaz.ParamAt(1)->SetParamFloat(Hidrati);
    Ukaz.ParamAt(2)->SetParamFloat(Mascobe);
    Ukaz.ParamAt(3)->SetParamFloat(Kalorije);
    Ukaz.ParamAt(4)->SetParamText(VnosSifra->Text().toStdString());
    // If the update throws, Close is not reached and the entered values stay on screen.
    Ukaz.ExecSQL();
    Close();
}

}  // namespace korvex::backoffice
