/*
 * Builds the reports menu and turns its state into report runs. The chosen kind lives as text in
 * the hidden KateriDokument and the period in the two date pickers; the kind and period buttons
 * only write these. A report button reads them through Vhod at the moment of the click and hands
 * IzvediPorocilo that input with a function that creates the report. OdpriPorocilaMeni creates,
 * lays out, prepares and shows the window, in that order.
 */
#include "app/backoffice/reports/porocila_meni_form.h"

#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/reports/izpis_porocila_prometa_artikli_form.h"
#include "app/backoffice/reports/izpis_porocila_prometa_form.h"
#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

constexpr int kVrstaVrh = 70;
constexpr int kObdobjeVrh = 138;
constexpr int kVnosiVrh = 180;
constexpr int kVnosiKorak = 72;
constexpr int kVnosiLevo = 20;
constexpr int kObdobjaLevo = 680;
constexpr os::TColor kBarvaObdobja = 0x00605850;

// Position ties an entry to its own-use caption in kLastnaPoraba and its handler in Kliki; reorder
// all three together.
constexpr std::array<shell::TVnosOkvirja, 6> kVnosi{{
    {"Gumb1", "Panel1", "NazivMeni1", "POROČILO PROMETA - RAČUNOVODSTVO"},
    {"Gumb2", "Panel2", "NazivMeni2", "POROČILO PROMETA PO ARTIKLIH"},
    {"Gumb3", "Panel3", "NazivMeni3", "POROČILO PROMETA PO ARTIKLIH - ZBIRNO"},
    {"Gumb4", "Panel4", "NazivMeni4", "POROČILO PROMETA PO BLAG.SKUPINAH"},
    {"Gumb5", "Panel5", "NazivMeni5", "POROČILO PROMETA PO BLAG.PODSKUPINAH"},
    {"Gumb6", "Panel6", "NazivMeni6", "POROČILO PROMETA PO UPORABNIKIH"},
}};

// The own-use captions of the six reports.
constexpr std::array<const char*, 6> kLastnaPoraba{
    "POROČILO LASTNE PORABE - RAČUNOVODSTVO",     "POROČILO LASTNE PORABE PO ARTIKLIH",
    "POROČILO LASTNE PORABE PO ARTIKLIH - ZBIRNO", "POROČILO LASTNE PORABE PO BLAG.SKUPINAH",
    "POROČILO LASTNE PORABE PO BLAG.PODSKUPINAH",  "POROČILO LASTNE PORABE PO UPORABNIKIH",
};

const char* const kSifraOkna = "TPorocilaMeni";

}  // namespace

TPorocilaMeni::TPorocilaMeni(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Poročila meni"), QStringLiteral("POROČILA MENI - PROMET"), 60000)
{
    Label3 = Okvir_.Naslov;
    Label3->SetName("Label3");

    // Starts as "MP", which agrees with the heading and captions the constructor sets.
    KateriDokument = SkritoPolje(Okvir, "KateriDokument", QStringLiteral("MP"));

    // The kind buttons are 196 wide with 10 between them, at 20, 226 and 432. The last ends at
    // 628, clear of the period buttons at 680.
    GumbPromet = shell::GumbOkvirja(Okvir, "GumbPromet", kVnosiLevo, kVrstaVrh, 196, 56, "PROMET", 0x0000B977);
    GumbLastnaRaba =
        shell::GumbOkvirja(Okvir, "GumbLastnaRaba", kVnosiLevo + 206, kVrstaVrh, 196, 56, "LASTNA PORABA", 0x00001EB0);
    GumbDobavnice =
        shell::GumbOkvirja(Okvir, "GumbDobavnice", kVnosiLevo + 412, kVrstaVrh, 196, 56, "DOBAVNICE", 0x00001EB0);
    GumbPromet->OnClick = [this](ui::TControl*) { GumbPrometClick(); };
    GumbLastnaRaba->OnClick = [this](ui::TControl*) { GumbLastnaRabaClick(); };
    GumbDobavnice->OnClick = [this](ui::TControl*) { GumbDobavniceClick(); };

    const TObdobjeSeznama Obdobje = ObdobjeSeznama(Okvir, kSifraOkna, kVnosiLevo, kObdobjeVrh, 610);
    DatumOd = Obdobje.DatumOd;
    DatumDo = Obdobje.DatumDo;
    NaslovniTekstObdobja = Obdobje.Naslov;

    static constexpr std::array<void (TPorocilaMeni::*)(), 6> Kliki{
        &TPorocilaMeni::Gumb1Click, &TPorocilaMeni::Gumb2Click, &TPorocilaMeni::Gumb3Click,
        &TPorocilaMeni::Gumb4Click, &TPorocilaMeni::Gumb5Click, &TPorocilaMeni::Gumb6Click};
    for (std::size_t I = 0; I < kVnosi.size(); ++I) {
        // Klik copies the member pointer for this entry, so the handler doesn't depend on the
        // loop's counter after the loop ends.
        const shell::TGradnikiVnosa Vnos =
            shell::ZgradiVnos(Okvir, kVnosi[I], kVnosiLevo, kVnosiVrh + int(I) * kVnosiKorak, QString::number(I + 1),
                              [this, Klik = Kliki[I]](ui::TControl*) { (this->*Klik)(); });
        Gumb[I] = Vnos.Gumb;
        Panel[I] = Vnos.Panel;
        NazivMeni[I] = Vnos.Napis;
        // The own-use captions are the longest: they fit the entry at this size.
        shell::OkvirFont(*NazivMeni[I], 12, true, os::clWhite);
    }

    GumbiObdobijOkna(*this, {kObdobjaLevo, kVnosiVrh, 290, 62, kVnosiKorak, 0, kBarvaObdobja},
                     &TPorocilaMeni::GumbOdDo, "GumbOdDo", &TPorocilaMeni::GumbOdDoClick);
    GumbNE = shell::GumbOkvirja(Okvir, "GumbNE", DesignWidth - 170, DesignHeight - 80, 150, 62, "ZAPRI", 0x00FFAE1F);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };

    // Has to follow the assignment of DatumOd, DatumDo and NaslovniTekstObdobja, which it
    // dereferences.
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
}

TPorocilaMeni::~TPorocilaMeni() = default;

void TPorocilaMeni::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Leaves Label3 and the six report captions alone. They already read for "PROMET" in a newly built
// menu, but after another kind was chosen they would need IzberiVrsto.
void TPorocilaMeni::PripraviObOdprtju()
{
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
    Main_.DolociGumb(*GumbPromet, kBarvaIzbrane, {}, QStringLiteral("PROMET"));
    Main_.DolociGumb(*GumbLastnaRaba, kBarvaOstalih, {}, QStringLiteral("LASTNA PORABA"));
    Main_.DolociGumb(*GumbDobavnice, kBarvaOstalih, {}, QStringLiteral("DOBAVNICE"));
    KateriDokument->SetText("MP");
}

// Expects Izbran to be one of the three kind buttons, as the choice is made by comparing
// addresses. Each button is repainted with its own hint and caption handed back, so only the
// colours change.
void TPorocilaMeni::IzberiVrsto(ui::TTouchButton& Izbran, const char* Dokument, const char* Naslov)
{
    for (ui::TTouchButton* G : {GumbPromet, GumbLastnaRaba, GumbDobavnice})
        Main_.DolociGumb(*G, G == &Izbran ? kBarvaIzbrane : kBarvaOstalih, G->Hint(), G->Caption());
    KateriDokument->SetText(QString::fromLatin1(Dokument));
    Label3->SetCaption(QString::fromUtf8(Naslov));
    // Read back from the field just written, so the captions follow the kind and not the button.
    // "DOBAVNICE" writes "LR" and therefore shows the own-use captions under its own heading.
    const bool Promet = KateriDokument->Text() == QLatin1String("MP");
    for (std::size_t I = 0; I < NazivMeni.size(); ++I)
        NazivMeni[I]->SetCaption(QString::fromUtf8(Promet ? kVnosi[I].Napis : kLastnaPoraba[I]));
}

// The last two kinds both store "LR", so a report gets the same kind from either; the heading and
// the button colours alone tell them apart.
void TPorocilaMeni::GumbPrometClick() { IzberiVrsto(*GumbPromet, "MP", "POROČILA MENI - PROMET"); }
void TPorocilaMeni::GumbLastnaRabaClick() { IzberiVrsto(*GumbLastnaRaba, "LR", "POROČILA MENI - LASTNA PORABA"); }
void TPorocilaMeni::GumbDobavniceClick() { IzberiVrsto(*GumbDobavnice, "LR", "POROČILA MENI - DOBAVNICE"); }

void TPorocilaMeni::NastaviObdobje(const TObdobje& Obdobje)
{
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    backoffice::NastaviObdobje(*DatumOd, *DatumDo, *NaslovniTekstObdobja, Obdobje);
}

// The clock is read at each click, so a menu left open past midnight moves to the new day once a
// period button is pressed.
void TPorocilaMeni::GumbTestPovezaveClick() { NastaviObdobje(ObdobjeDanes(rezezo::LocalNow())); }
void TPorocilaMeni::GumbRocnoPotrdiClick() { NastaviObdobje(ObdobjeVceraj(rezezo::LocalNow())); }
void TPorocilaMeni::AdvGlowButton1Click() { NastaviObdobje(ObdobjeMesec(rezezo::LocalNow())); }
void TPorocilaMeni::GumbPretekliMesecClick() { NastaviObdobje(ObdobjePretekliMesec(rezezo::LocalNow())); }

// Passes this window along with its tag, so that the dialog can write the chosen period back into
// the pickers and the heading.
void TPorocilaMeni::GumbOdDoClick() { IzberiObdobje(Main_, QStringLiteral("POROCILAMENI"), this, {}); }

// Takes a snapshot of the period and kind; later changes in the menu don't reach a Vhod already
// made.
TVhodPorocila TPorocilaMeni::Vhod(QStringList Ukaz) const
{
    TVhodPorocila Vhod;
    Vhod.Ukaz = std::move(Ukaz);
    Vhod.Od = DatumOd->Date();
    Vhod.Do = DatumDo->Date();
    Vhod.KateriDokument = KateriDokument->Text();
    NastavitveTiskanja(Main_, Vhod);
    return Vhod;
}

void TPorocilaMeni::Gumb1Click()
{
    // IzvediPorocilo receives a function and not a finished report, so it decides when the object
    // is made. The input is complete before it starts.
    IzvediPorocilo(
        Main_,
        [](shell::TdZentavo& Main) -> std::unique_ptr<TIzpisPorocila> {
            return std::make_unique<TIzpisPorocilaPrometa>(*Main.REZEZODatabase1);
        },
        Vhod(TIzpisPorocilaPrometa::PrometRacunovodstvo()));
}

// Nacin goes both to the report object and to UkazArtiklov, so the layout and its statement always
// belong to the same mode. The lambda holds it by reference, which is enough for a call made while
// IzvediPorocilo runs; storing the lambda for later would need a copy.
void TPorocilaMeni::PrometArtiklov(const QString& Nacin)
{
    IzvediPorocilo(
        Main_,
        [&Nacin](shell::TdZentavo& Main) -> std::unique_ptr<TIzpisPorocila> {
            const auto& Maticni = *Main.MaticniPodatki;
            return std::make_unique<TIzpisPorocilaPrometaArtikli>(
                *Main.REZEZODatabase1, Nacin, QString::fromStdString(Maticni.FieldByName("Naziv1")->AsString()),
                QString::fromStdString(Maticni.FieldByName("Naziv2")->AsString()));
        },
        Vhod(TIzpisPorocilaPrometaArtikli::UkazArtiklov(Nacin)));
}

void OdpriPorocilaMeni(shell::TdZentavo& Main, ui::TForm* Opener)
{
    // The form frees itself on close, so Meni must not be used after ShowModal returns.
    auto* Meni = ui::Create<TPorocilaMeni>(Main);
    Meni->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Meni->PripraviObOdprtju();
    // Without an opener there is no header to copy and the step is skipped.
    if (Opener != nullptr) Main.UrediOkno(*Meni, Opener);
    Meni->ShowModal();
}

}  // namespace korvex::backoffice
