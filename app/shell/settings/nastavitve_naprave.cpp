// The settings window's device buttons: the receipt-printer driver, the
// customer display's test and the test receipt.
#include <string>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/settings/nastavitve_form.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

void TNastavitve::PoveziGumbeNaprav()
{
    for (ui::TTouchButton* Gonilnik : {AdvGlowButton3, AdvGlowButton4})
        Gonilnik->OnClick = [this](ui::TControl*) { AdvGlowButton3Click(); };
    AdvGlowButton5->OnClick = [this](ui::TControl*) { AdvGlowButton5Click(); };
    VnosPOSDisplay->OnDblClick = [this](ui::TControl*) { VnosPOSDisplayDblClick(); };
}

// Both driver buttons go by the receipt printer's width: the kitchen's
// printer takes the same driver.
void TNastavitve::AdvGlowButton3Click()
{
    switch (VnosSirinaPapirja->ItemIndex()) {
    case 0: PotegniGonilnik(QStringLiteral("RP80")); break;
    case 1: PotegniGonilnik(QStringLiteral("RP58")); break;
    default: break;
    }
}

void TNastavitve::PotegniGonilnik(const QString& Model)
{
    const std::string Datoteka = Model == "RP80" ? "RP80SetupENG.exe" : "RP58Setup.exe";
    try {
        PrenesiIzTamberic(Main_, Datoteka);
    } catch (...) {
        // A failed download leaves the older copy, or none: told below.
    }
    ZazeniNamestitev(Main_, Main_.Folders().InProgram(Datoteka), QStringLiteral("OBVESTILO"),
                     QStringLiteral("Instalacija gonilnika ni mogoča."), QStringLiteral("Gonilnik ne obstaja."));
}

// The two texts go out unfolded and unpadded to the line: the test shows
// what the display does with them.
void TNastavitve::VnosPOSDisplayDblClick()
{
    const int Vrata = VnosPOSDisplay->ItemIndex();
    if (Vrata < 1 || Vrata > 6) return;
    try {
        TSalesScreen& Prodaja = Main_.Prodaja();
        Prodaja.VpisPortaDisplay(Main_, Vrata);
        Prodaja.IzpisNaDisplay(Main_, {Prodaja.LSirina(QStringLiteral("Testni izpis prikazovalnika"), 30),
                                       Prodaja.LSirina(QStringLiteral("Skupaj:   Vse okey"), 20)});
    } catch (...) {
        // A display that is not there is not the settings' concern.
    }
}

// The test line replaces whatever bill was open on the sales screen.
void TNastavitve::AdvGlowButton5Click()
{
    rezezo::dataset::TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    Pozicije.Append();
    Pozicije.FieldByName("sifra")->SetAsString("001");
    Pozicije.FieldByName("opis1")->SetAsString("TESTNI ARTIKEL");
    Pozicije.FieldByName("kolicina")->SetAsFloat(1);
    Pozicije.FieldByName("pc")->SetAsFloat(48);
    Pozicije.FieldByName("ddv")->SetAsFloat(22);
    Pozicije.Post();
    // A failed print must not leave the test line on the bill to be sold.
    try {
        Main_.Prodaja().TiskajMPRacun(Main_);
    } catch (...) {
        Pozicije.Close();
        Pozicije.Open();
        throw;
    }
    Pozicije.Close();
    Pozicije.Open();
}

}  // namespace korvex::shell
