/*
 * Shows the stored documents of one kind in a grid, for a period or by a searched number, with the
 * selected one written out as text beside it. The kind, the search number and the two dates live
 * in controls, two of them hidden; the buttons change these and then call NapolniTabelo, which
 * turns them into a query. Moving in that query fires DokumentiAfterScroll, which reads the
 * document's lines and rebuilds the text. OdpriSeznamDokumentov creates the window, lays it out,
 * loads today's list and only then shows it. The "TXT" button passes the dates alone to the
 * invoice export.
 */
#include "app/backoffice/documents/seznam_dokumentov_form.h"

#include <QFont>

#include "app/backoffice/documents/izvoz_racunov.h"
#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/shell/ura_miruje.h"
#include "app/bridges/dataset_grid_source.h"
#include "app/sales/bill/dokument_meni_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/login/prijava_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/os/number_format.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kSdUra = 60000;
// Three columns with gaps of 10: the grid from 10 to 470, the content from 480 to 812, the buttons
// from 822 to 982. A wider column means moving the ones to its right by hand.
constexpr int kSdLevo = 10;
constexpr int kSdObdobjeVrh = 62;
constexpr int kSdVrsteVrh = 96;
constexpr int kSdVrsteVisina = 52;
constexpr int kSdMrezaVrh = 158;
constexpr int kSdMrezaSirina = 460;
constexpr int kSdVsebinaLevo = 480;
constexpr int kSdVsebinaSirina = 332;
constexpr int kSdDejanjaVisina = 62;
constexpr int kSdStolpec = 822;
constexpr int kSdGumbSirina = 160;
constexpr int kSdKorak = 70;
constexpr int kSdVisina = 62;
constexpr int kSdRazmik = 6;
// The kind buttons: the chosen one and the others. The plain one is also
// the document menu's button.
const QString kSdIzbrana = QStringLiteral("$0000B977");
// Kept as text, like the chosen colour, because PobarvajIzbranega is given both in this form;
// where a button is created the text goes through os::StringToColor first.
const QString kSdNavadna = QStringLiteral("$005A5A5A");
constexpr os::TColor kSdObdobja = 0x00605850;
constexpr os::TColor kSdZapri = 0x00FFAE1F;
const char* const kSdOkno = "TSeznamDokumentov";

ui::TTouchButton* GumbSd(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int Height,
                         const QString& Caption, os::TColor Colour)
{
    ui::TTouchButton* Gumb = shell::GumbOkvirja(Okvir, Name, Left, Top, Width, Height, Caption, Colour);
    shell::OkvirFont(*Gumb, 12, true, os::clWhite);
    return Gumb;
}

// A number of the content: two decimals, thousands grouped.
QString Stevilo(double Vrednost) { return QString::fromStdString(os::FloatToStrF(Vrednost, os::ffNumber, 15, 2)); }

}  // namespace

// The parameter names here and the ones NapolniTabelo fills must change together: st1 exists only
// in a search, dat1 and dat2 only without one.
QStringList TSeznamDokumentov::UkazSeznama(bool Iskanje)
{
    QStringList U{QStringLiteral("select * from dokumenti")};
    if (Iskanje)
        U << QStringLiteral("where stevilka = :st1");
    else
        U << QStringLiteral("where datum >= :dat1 and datum <= :dat2");
    // Outside the if, so a search also stays within the chosen kind: a number that belongs to a
    // delivery note is not found while "MP" is set.
    U << QStringLiteral("and dokument = :dok1 ") << QStringLiteral("order by zapst desc");
    return U;
}

QStringList TSeznamDokumentov::UkazPozicij() { return {QStringLiteral("select * from pozicije where kljuc = :kl1")}; }

TSeznamDokumentov::TSeznamDokumentov(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Seznam dokumentov"), QStringLiteral("SEZNAM DOKUMENTOV"), kSdUra),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    // The frame's own title under a second name; IzberiVrsto rewrites it through this pointer when
    // the kind changes.
    Label2 = Okvir_.Naslov;
    Label2->SetName("Label2");

    // These two fields are the list's state rather than something to look at: NapolniTabelo reads
    // the kind and the search number from them, and an empty number means the list goes by the
    // dates.
    VrstaDokumenta = SkritoPolje(Okvir, "VrstaDokumenta", QStringLiteral("MP"));
    IskaniRacun = SkritoPolje(Okvir, "IskaniRacun");
    const TObdobjeSeznama Obdobje = ObdobjeSeznama(Okvir, kSdOkno, kSdLevo, kSdObdobjeVrh, kSdMrezaSirina);
    DatumOd = Obdobje.DatumOd;
    DatumDo = Obdobje.DatumDo;
    NaslovniTekstObdobja = Obdobje.Naslov;
    for (ui::TDatePicker* Datum : {DatumOd, DatumDo}) {
        // A picked date rewrites the heading; the list waits for a button.
        Datum->OnChange = [this](ui::TControl*) {
            NaslovniTekstObdobja->SetCaption(NaslovObdobja(DatumOd->Date(), DatumDo->Date()));
        };
    }

    // The kinds, in a row over the list.
    struct TGumbVrste {
        // Points at the form's member, so that the loop below can store the new button in it.
        ui::TTouchButton** Gumb;
        const char* Ime;
        const char* Napis;
        void (TSeznamDokumentov::*Klik)();
    };
    const TGumbVrste Vrste[] = {
        {&GumbBlagajna, "GumbBlagajna", "Blagajna", &TSeznamDokumentov::GumbBlagajnaClick},
        {&GumbDobavnice, "GumbDobavnice", "Dobavnice", &TSeznamDokumentov::GumbDobavniceClick},
        {&GumbLastnaRaba, "GumbLastnaRaba", "Lastne rabe", &TSeznamDokumentov::GumbLastnaRabaClick},
    };
    // (460 - 2 * 6) / 3 gives 149, so the three buttons and two gaps take 459 of the grid's 460;
    // the division drops the rest.
    const int SirinaVrste = (kSdMrezaSirina - 2 * kSdRazmik) / 3;
    int Levo = kSdLevo;
    // The click handler copies V.Klik, because Vrste is a local table that is gone when the
    // constructor returns, long before a click.
    for (const TGumbVrste& V : Vrste) {
        *V.Gumb = GumbSd(Okvir, V.Ime, Levo, kSdVrsteVrh, SirinaVrste, kSdVrsteVisina, QString::fromUtf8(V.Napis),
                         os::StringToColor(kSdNavadna.toStdString()));
        (*V.Gumb)->OnClick = [this, Klik = V.Klik](ui::TControl*) { (this->*Klik)(); };
        Levo += SirinaVrste + kSdRazmik;
    }

    DBAdvGrid1 = MrezaSeznama(Okvir, "DBAdvGrid1", kSdLevo, kSdMrezaVrh, kSdMrezaSirina,
                              DesignHeight - 10 - kSdMrezaVrh, {40, 32, 10, 10},
                              {{"", "", 0},
                               {"Kreirano", "Datum/ura", 150},
                               {"ElektronskaNaprava", "Blagajna", 70},
                               {"Stevilka", "Račun", 64},
                               {"SifraUporabnika", "Uporabnik", 80},
                               {"Znesek", "Znesek", 80, true}});

    // The content, in a fixed pitch so that the heading's padding lines up.
    VsebinaRacuna = new ui::TMemo(Okvir);
    VsebinaRacuna->SetName("VsebinaRacuna");
    VsebinaRacuna->SetReadOnly(true);
    // The height leaves the bottom margin of 10, the action row of 62 and a gap of 6, so the text
    // ends just above the action buttons.
    VsebinaRacuna->SetBounds(kSdVsebinaLevo, kSdObdobjeVrh, kSdVsebinaSirina,
                             DesignHeight - 10 - kSdDejanjaVisina - kSdRazmik - kSdObdobjeVrh);
    QFont Pisava(QStringLiteral("DejaVu Sans Mono"));
    Pisava.setStyleHint(QFont::Monospace);
    Pisava.setPointSize(9);
    VsebinaRacuna->setFont(Pisava);
    VsebinaRacuna->setTabStopDistance(40);
    // Without wrapping a long article name stays on one line and its quantity and price keep
    // following it.
    VsebinaRacuna->setLineWrapMode(QPlainTextEdit::NoWrap);

    // The periods' column, the rows and the closing below it.
    const TStolpecGumbov Stolpec{kSdStolpec, kSdObdobjeVrh, kSdGumbSirina, kSdVisina, kSdKorak, 12, kSdObdobja};
    // The returned position is where the row buttons start, so they follow the period buttons
    // however many of those there are.
    const int Vrh = GumbiObdobijOkna(*this, Stolpec, &TSeznamDokumentov::AdvGlowButton2, "AdvGlowButton2",
                                     &TSeznamDokumentov::AdvGlowButton2Click);
    GumbaVrsticOkna(*this, Stolpec, Vrh, QStringLiteral("Prejšnji dokument"), QStringLiteral("Naslednji dokument"));
    GumbNE = GumbSd(Okvir, "GumbNE", kSdStolpec, DesignHeight - 10 - kSdVisina, kSdGumbSirina, kSdVisina,
                    QStringLiteral("ZAPRI"), kSdZapri);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };

    // The actions on the list, under the content.
    GumbIskanjeRacuna = DodajGumbDejanja("GumbIskanjeRacuna", QStringLiteral("Iskanje\\nračuna"),
                                         QStringLiteral("Iskanje po številki računa"));
    GumbIskanjeRacuna->OnClick = [this](ui::TControl*) { GumbIskanjeRacunaClick(); };
    GumbSkupine = DodajGumbDejanja("GumbSkupine", QStringLiteral("Meni\\ndokumenta"),
                                   QStringLiteral("Meni izbranega dokumenta"));
    GumbSkupine->OnClick = [this](ui::TControl*) { GumbSkupineClick(); };
    AdvGlowButton3 = DodajGumbDejanja("AdvGlowButton3", QStringLiteral("TXT"), QStringLiteral("Izvoz računov obdobja"));
    AdvGlowButton3->OnClick = [this](ui::TControl*) { AdvGlowButton3Click(); };

    // Both queries belong to Komponente_ and live until the destructor resets it.
    Dokumenti = PoizvedbaSeznama(Komponente_.get(), "Dokumenti");
    Pozicije = PoizvedbaSeznama(Komponente_.get(), "Pozicije");
    Dokumenti->AfterScroll = [this](rezezo::dataset::TDataSet*) { DokumentiAfterScroll(); };
    Mreza_ = PoveziMrezo(*DBAdvGrid1, Dokumenti, Komponente_.get());

    shell::RegistrirajCilj(shell::CiljIskaniRacun, IskaniRacun);
    // Sets the dates without loading anything; the first load comes from PripraviObOdprtju.
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));

    // Nothing holds dokumenti once the list is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        // The handler goes first and the grid second, so that closing the queries can neither
        // start DokumentiAfterScroll nor leave the grid reading a closed one.
        Dokumenti->AfterScroll = nullptr;
        DBAdvGrid1->SetDataSource(nullptr);
        for (TREZEZOQuery* Q : {Dokumenti, Pozicije}) Q->Close();
        Action = ui::caFree;
    };
}

TSeznamDokumentov::~TSeznamDokumentov()
{
    // Repeated from OnClose for a form that is destroyed without having been closed. Mreza_ ties
    // the grid to Dokumenti, so it must go before Komponente_, which owns that query.
    Dokumenti->AfterScroll = nullptr;
    DBAdvGrid1->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

// Adds a button to the row under the content and lays the whole row out again, so the position and
// width given at creation are placeholders. The order of the calls is the order from left to
// right.
ui::TTouchButton* TSeznamDokumentov::DodajGumbDejanja(const char* Name, const QString& Caption, const QString& Hint)
{
    ui::TTouchButton* Gumb = GumbZNamigom(Okvir, Name, kSdVsebinaLevo, 0, 1, kSdDejanjaVisina, Caption, Hint,
                                          os::StringToColor(kSdNavadna.toStdString()));
    shell::OkvirFont(*Gumb, 12, true, os::clWhite);
    Dejanja_.push_back(Gumb);
    const int Stevilo = int(Dejanja_.size());
    // One button gets 332, two get (332 - 6) / 2 = 163 each, three get (332 - 12) / 3 = 106 each,
    // at 480, 592 and 704.
    const int Sirina = (kSdVsebinaSirina - (Stevilo - 1) * kSdRazmik) / Stevilo;
    const int Vrh = DesignHeight - 10 - kSdDejanjaVisina;
    for (int I = 0; I < Stevilo; ++I)
        Dejanja_[std::size_t(I)]->SetBounds(kSdVsebinaLevo + I * (Sirina + kSdRazmik), Vrh, Sirina,
                                            kSdDejanjaVisina);
    return Gumb;
}

void TSeznamDokumentov::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// The one place that loads the list. The text is cleared and the query closed before its command
// changes; the parameters are filled after that, since they belong to the new command.
void TSeznamDokumentov::NapolniTabelo()
{
    VsebinaRacuna->Lines().Clear();
    Dokumenti->Close();
    const QString Iskani = IskaniRacun->Text().trimmed();
    // A number of spaces only counts as empty, so it does not start a search.
    const bool Iskanje = !Iskani.isEmpty();
    NastaviUkaz(*Dokumenti, UkazSeznama(Iskanje));
    if (Iskanje) {
        Dokumenti->ParamByName("st1")->SetParamText(Iskani.toStdString());
        // A search holds for one load: with the field emptied, the next load goes by the dates
        // again, also the one after the document menu.
        IskaniRacun->SetText(QString());
    } else {
        Dokumenti->ParamByName("dat1")->SetParamDate(DanParametra(DatumOd->Date()));
        Dokumenti->ParamByName("dat2")->SetParamDate(DanParametra(DatumDo->Date()));
    }
    Dokumenti->ParamByName("dok1")->SetParamText(VrstaDokumenta->Text().toStdString());
    Dokumenti->Open();
    Dokumenti->FieldByName("Znesek")->SetDisplayFormat("###,##0.00");
}

// Rebuilds the text for the row Dokumenti stands on. The lines are gathered in V and handed to the
// memo in one step at the end.
void TSeznamDokumentov::DokumentiAfterScroll()
{
    VsebinaRacuna->Lines().Clear();
    // An empty list has no document to show.
    if (!ImaVrstico(*Dokumenti)) return;
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    QStringList V;
    for (const char* Polje : {"Naziv1", "Naziv2", "Naslov1"}) V << BesediloPolja(Maticni, Polje);
    V << BesediloPolja(Maticni, "Posta") + " " + BesediloPolja(Maticni, "Kraj");
    V << QStringLiteral("Datum:") + DanDatuma(Dokumenti->FieldByName("Datum")->AsDateTime()).toString("dd.MM.yyyy");
    V << QStringLiteral("Stranka:") + BesediloPolja(*Dokumenti, "Stranka");
    const QString Storno = BesediloPolja(*Dokumenti, "StornoRacun");
    if (!Storno.trimmed().isEmpty()) V << QStringLiteral("Storno računa:") + Storno;
    V << QStringLiteral("Artikel").leftJustified(30) + QStringLiteral("\tKol\tCena");

    // One query serves each document in turn: it gets its command and key anew here and is closed
    // again after the loop.
    NastaviUkaz(*Pozicije, UkazPozicij());
    Pozicije->ParamByName("kl1")->SetParamText(Dokumenti->FieldByName("Kljuc")->AsString());
    Pozicije->Open();
    for (Pozicije->First(); !Pozicije->Eof(); Pozicije->Next())
        V << BesediloPolja(*Pozicije, "Opis1") + "\t" + Stevilo(Pozicije->FieldByName("Kolicina")->AsFloat()) + "\t" +
                 Stevilo(Pozicije->FieldByName("Pc")->AsFloat());
    Pozicije->Close();

    const struct {
        const char* Napis;
        const char* Polje;
    } Placila[] = {{"Gotovina:", "Gotovina"}, {"Kartice:", "Kartice"},      {"Drugo:", "Ostalo"},
                   {"Boni:", "Boni"},         {"NEGotovina:", "Negotovina"}};
    for (const auto& P : Placila) {
        const double Znesek = Dokumenti->FieldByName(P.Polje)->AsFloat();
        // Only payments that were used get a line: with 10 in cash and 0 by card just "Gotovina:"
        // appears. A negative amount is shown too.
        if (Znesek != 0) V << QString::fromLatin1(P.Napis) + Stevilo(Znesek);
    }
    VsebinaRacuna->Lines().Assign(V);
}

void TSeznamDokumentov::NastaviObdobje(const TObdobje& O)
{
    // The namespace is needed: inside the class the plain name finds this method, which hides the
    // free function with the four parameters.
    backoffice::NastaviObdobje(*DatumOd, *DatumDo, *NaslovniTekstObdobja, O);
}

void TSeznamDokumentov::GumbTestPovezaveClick()
{
    // The day is taken at the click, so in a window left open over midnight this button moves on
    // to the new day.
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
    NapolniTabelo();
}

void TSeznamDokumentov::GumbRocnoPotrdiClick()
{
    NastaviObdobje(ObdobjeVceraj(rezezo::LocalNow()));
    NapolniTabelo();
}

void TSeznamDokumentov::AdvGlowButton1Click()
{
    NastaviObdobje(ObdobjeMesec(rezezo::LocalNow()));
    NapolniTabelo();
}

void TSeznamDokumentov::GumbPretekliMesecClick()
{
    NastaviObdobje(ObdobjePretekliMesec(rezezo::LocalNow()));
    NapolniTabelo();
}

void TSeznamDokumentov::AdvGlowButton2Click()
{
    // The reload is handed over as a callback, so this method does not load the list itself.
    IzberiObdobje(Main_, QStringLiteral("SEZNAMDOKUMENTOV"), this, [this] { NapolniTabelo(); });
}

// The kind must be stored before NapolniTabelo, which reads it from the hidden field. The dates
// stay as they are, so switching kinds compares the same period.
void TSeznamDokumentov::IzberiVrsto(ui::TTouchButton* Izbran, const char* Vrsta, const QString& Naslov)
{
    PobarvajIzbranega(Main_, {GumbBlagajna, GumbDobavnice, GumbLastnaRaba}, Izbran, kSdIzbrana, kSdNavadna);
    VrstaDokumenta->SetText(QString::fromLatin1(Vrsta));
    Label2->SetCaption(Naslov);
    NapolniTabelo();
}

void TSeznamDokumentov::GumbBlagajnaClick()
{
    IzberiVrsto(GumbBlagajna, "MP", QStringLiteral("SEZNAM DOKUMENTOV - BLAGAJNA"));
}

void TSeznamDokumentov::GumbDobavniceClick()
{
    IzberiVrsto(GumbDobavnice, "IP", QStringLiteral("SEZNAM DOKUMENTOV - DOBAVNICE"));
}

void TSeznamDokumentov::GumbLastnaRabaClick()
{
    IzberiVrsto(GumbLastnaRaba, "LR", QStringLiteral("SEZNAM DOKUMENTOV - LASTNA PORABA"));
}

void TSeznamDokumentov::PripraviObOdprtju()
{
    // The period comes first because the click below already loads the list; going through the
    // click also sets the button colours and the heading.
    NastaviObdobje(ObdobjeDanes(rezezo::LocalNow()));
    GumbBlagajnaClick();
}

void TSeznamDokumentov::GumbIskanjeRacunaClick()
{
    // Drops any earlier number, so if nothing is entered the load below simply shows the period.
    IskaniRacun->SetText(QString());
    shell::PokaziTipkovnico(Main_, QStringLiteral("STEVILKADOKUMENTA"), QStringLiteral("ISKANI RAČUN"), false, 24);
    NapolniTabelo();
}

void TSeznamDokumentov::GumbSkupineClick()
{
    // The menu is opened with fields of the current row, so an empty list has to stop here.
    if (!ImaVrstico(*Dokumenti)) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Seznam dokumentov je prazen."),
                           QStringLiteral("Nadaljevanje ni mogoče!"), {}, 1);
        return;
    }
    {
        // The inner block ends Ura's life before the list is loaded again below.
        shell::TUraMiruje Ura(Timer1);
        sales::OdpriDokumentMeni(Main_, BesediloPolja(*Dokumenti, "Kljuc"), BesediloPolja(*Dokumenti, "PoslovniProstor"),
                                 BesediloPolja(*Dokumenti, "ElektronskaNaprava"), BesediloPolja(*Dokumenti, "Stevilka"),
                                 Dokumenti->FieldByName("Kreirano")->AsDateTime());
    }
    NapolniTabelo();
}

void TSeznamDokumentov::GumbVrsticaDolClick() { VrsticaNaprej(*Dokumenti); }
void TSeznamDokumentov::GumbVrsticaGorClick() { VrsticaNazaj(*Dokumenti); }

// Exports by the dates in the pickers, not by the rows on screen: the chosen kind and a search
// play no part, and a date picked but not yet loaded into the list already counts.
void TSeznamDokumentov::AdvGlowButton3Click()
{
    TIzvozRacunov Izvoz(*Main_.REZEZODatabase1);
    Izvoz.NapolniTabeloNova(DatumOd->Date(), DatumDo->Date());
    // A file that cannot be written raises here, so the message below appears only after both
    // files are in place.
    Izvoz.PripraviDatotekoNova(Main_.Folders().InProgram(MapaIzvozaRacunov));
    Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Računi za izbrano obdobje so bili izvoženi."),
                       QStringLiteral("Datoteki se nahajata v podmapi \\IzvoziXLS"), {}, 1);
}

void OdpriSeznamDokumentov(shell::TdZentavo& Main, ui::TForm* Opener)
{
    auto* Seznam = ui::Create<TSeznamDokumentov>(Main);
    Seznam->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Seznam->PripraviObOdprtju();
    if (Opener != nullptr) Main.UrediOkno(*Seznam, Opener);
    // OnClose asks for the form to be freed, so Seznam must not be used after this call.
    Seznam->ShowModal();
}

}  // namespace korvex::backoffice
