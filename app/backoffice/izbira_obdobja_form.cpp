/*
 * Lets the user pick a from and a to day on two calendars and hands them to the window that asked.
 * IzberiObdobje presets the dialog and runs it modally; the dialog's confirm button checks the
 * order of the days and writes them, with a heading, into fields addressed by name.
 * KlicateljObdobja turns the source text held in IzvorVnosa into the window part of those names,
 * so that text must be set before the user confirms. When the modal loop ends, IzberiObdobje works
 * from the caller's own date fields, not from the dialog.
 */
#include "app/backoffice/izbira_obdobja_form.h"

#include <QPointer>
#include <array>
#include <utility>

#include "app/backoffice/obdobje.h"
#include "app/shell/ura_miruje.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/shell_helpers.h"
#include "engine/core/values/date_time.h"
#include "platform/ui/application.h"
#include "platform/ui/planner_calendar.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

// Geometry of the two columns: the left one spans 40 to 480 and the right one 512 to 952, which
// leaves a gap of 32. The calendars end at 145 + 405 = 550, above the buttons at 600.
constexpr int kObdobjeClock = 1000;
constexpr int kObdobjeLeft = 40;
constexpr int kObdobjeRight = 512;
constexpr int kObdobjeColumn = 440;
constexpr int kObdobjeArrow = 70;
constexpr int kObdobjeMonthTop = 80;
constexpr int kObdobjeCalendarTop = 145;
constexpr int kObdobjeCalendarHeight = 405;
constexpr int kObdobjeButtonTop = 600;
constexpr os::TColor kObdobjeArrowColour = 0x00605850;

// One calendar's column: the arrows on either side of the month heading,
// the calendar below.
struct TStolpecObdobja {
    ui::TTouchButton* Nazaj;
    ui::TLabel* Mesec;
    ui::TTouchButton* Naprej;
    ui::TPlannerCalendar* Koledar;
};

TStolpecObdobja StolpecObdobja(QWidget* Okvir, int Left, const char* Nazaj, const char* Mesec, const char* Naprej,
                               const char* Koledar)
{
    TStolpecObdobja Stolpec;
    Stolpec.Nazaj = shell::GumbOkvirja(Okvir, Nazaj, Left, kObdobjeMonthTop, kObdobjeArrow, 50, "<",
                                       kObdobjeArrowColour);
    Stolpec.Naprej = shell::GumbOkvirja(Okvir, Naprej, Left + kObdobjeColumn - kObdobjeArrow, kObdobjeMonthTop,
                                        kObdobjeArrow, 50, ">", kObdobjeArrowColour);
    for (ui::TTouchButton* Arrow : {Stolpec.Nazaj, Stolpec.Naprej}) shell::OkvirFont(*Arrow, 20, true, os::clWhite);
    Stolpec.Mesec = new ui::TLabel(Okvir);
    Stolpec.Mesec->SetName(Mesec);
    // The heading fills what the arrows leave, with 10 free on each side: 440 - 2 * 70 - 20 = 280
    // wide. In the left column it runs from 120 to 400, between arrows that end at 110 and start
    // at 410.
    Stolpec.Mesec->SetBounds(Left + kObdobjeArrow + 10, kObdobjeMonthTop + 8, kObdobjeColumn - 2 * kObdobjeArrow - 20,
                             34);
    Stolpec.Mesec->SetAlignment(ui::taCenter);
    shell::OkvirFont(*Stolpec.Mesec, 16, true, 0x0000B2F3);
    Stolpec.Koledar = new ui::TPlannerCalendar(Okvir);
    Stolpec.Koledar->SetName(Koledar);
    Stolpec.Koledar->SetBounds(Left, kObdobjeCalendarTop, kObdobjeColumn, kObdobjeCalendarHeight);
    shell::OkvirFont(*Stolpec.Koledar, 14, false, os::clBlack);
    return Stolpec;
}

QString NaslovMeseca(const QDate& Datum)
{
    QString Ime;
    ImeMeseca(Datum.month(), Ime);
    return Ime + QStringLiteral(" ") + QString::number(Datum.year());
}

}  // namespace

// Ime is written only for months 1 to 12 and otherwise keeps what the caller had in it; month 3
// takes index 2, "MAREC".
void ImeMeseca(int Mesec, QString& Ime)
{
    static const std::array<const char*, 12> Imena = {"JANUAR", "FEBRUAR", "MAREC",     "APRIL",   "MAJ",      "JUNIJ",
                                                      "JULIJ",  "AVGUST",  "SEPTEMBER", "OKTOBER", "NOVEMBER", "DECEMBER"};
    if (Mesec >= 1 && Mesec <= 12) Ime = QString::fromLatin1(Imena[std::size_t(Mesec - 1)]);
}

// The comparison is exact, including case, and an unlisted source gives an empty string. A new
// caller needs a row here, and its window must offer DatumOd, DatumDo and NaslovniTekstObdobja
// under the name given.
QString KlicateljObdobja(const QString& IzvorVnosa)
{
    static const std::array<std::pair<const char*, const char*>, 5> Klicatelji = {{
        {"NAKNADNIFURS", "TDavcnaBlagajna"},
        {"SEZNAMDOKUMENTOV", "TSeznamDokumentov"},
        {"SEZNAMZAKLJUCKOV", "TSeznamZakljuckov"},
        {"POROCILAMENI", "TPorocilaMeni"},
        {"SEZNAMUR", "TSeznamDelovniCas"},
    }};
    for (const auto& [Izvor, Okno] : Klicatelji)
        if (IzvorVnosa == QLatin1String(Izvor)) return QString::fromLatin1(Okno);
    return {};
}

TIzbiraObdobja::TIzbiraObdobja(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Izbira obdobja"), QStringLiteral("IZBIRA OBDOBJA"), kObdobjeClock)
{
    IzvorVnosa = new ui::TEdit(Okvir);
    IzvorVnosa->SetName("IzvorVnosa");
    // A default source for a dialog created directly; IzberiObdobje replaces it before showing.
    IzvorVnosa->SetText("NAKNADNIFURS");
    IzvorVnosa->SetVisible(false);

    const TStolpecObdobja Od =
        StolpecObdobja(Okvir, kObdobjeLeft, "GumbOdNazaj", "MesecOd", "GumbOdNaprej", "KoledarOd");
    const TStolpecObdobja Do =
        StolpecObdobja(Okvir, kObdobjeRight, "GumbDoNazaj", "MesecDo", "GumbDoNaprej", "KoledarDo");
    GumbOdNazaj = Od.Nazaj;
    MesecOd = Od.Mesec;
    GumbOdNaprej = Od.Naprej;
    KoledarOd = Od.Koledar;
    GumbDoNazaj = Do.Nazaj;
    MesecDo = Do.Mesec;
    GumbDoNaprej = Do.Naprej;
    KoledarDo = Do.Koledar;
    GumbOdNazaj->OnClick = [this](ui::TControl*) { GumbOdNazajClick(); };
    GumbOdNaprej->OnClick = [this](ui::TControl*) { GumbOdNaprejClick(); };
    GumbDoNazaj->OnClick = [this](ui::TControl*) { GumbDoNazajClick(); };
    GumbDoNaprej->OnClick = [this](ui::TControl*) { GumbDoNaprejClick(); };
    KoledarOd->OnChange = [this](ui::TControl*) { PostaviMesece(); };
    KoledarDo->OnChange = [this](ui::TControl*) { PostaviMesece(); };

    GumbNE = shell::GumbOkvirja(Okvir, "GumbNE", kObdobjeLeft, kObdobjeButtonTop, 200, 62, "PREKLIČI", 0x00001EB0);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };
    AdvGlowButton1 = shell::GumbOkvirja(Okvir, "AdvGlowButton1", kObdobjeRight + kObdobjeColumn - 200,
                                        kObdobjeButtonTop, 200, 62, "POTRDI", 0x0000B977);
    AdvGlowButton1->OnClick = [this](ui::TControl*) { AdvGlowButton1Click(); };
    PostaviMesece();
}

void TIzbiraObdobja::PostaviMesece()
{
    MesecOd->SetCaption(NaslovMeseca(KoledarOd->Date()));
    MesecDo->SetCaption(NaslovMeseca(KoledarDo->Date()));
}

void TIzbiraObdobja::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Serves the four arrow buttons; a negative count goes back. The headings are renewed here
// explicitly, whether or not AddMonths raises OnChange.
void TIzbiraObdobja::Premakni(ui::TPlannerCalendar& Koledar, int Meseci)
{
    Koledar.AddMonths(Meseci);
    PostaviMesece();
}

void TIzbiraObdobja::AdvGlowButton1Click()
{
    const QDate Od = KoledarOd->Date(), Do = KoledarDo->Date();
    // Equal days pass, so a period of one day is allowed. From 5 March to 1 March only brings the
    // notice: nothing is written and the dialog stays open for another choice.
    if (Do < Od) {
        Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Datum \"OD\" in \"DO\" se ne ujemata!"),
                           QStringLiteral("Izbira teh datumov ni mogoče izbrati!"), {}, 1);
        return;
    }
    const QString Klicatelj = KlicateljObdobja(IzvorVnosa->Text());
    if (Klicatelj.isEmpty()) return;
    // The target is addressed as text, for example "TSeznamDokumentov.DatumOd", so renaming a
    // window or one of these fields must be matched here and in KlicateljObdobja.
    shell::ZapisiCilj(Klicatelj + ".DatumOd", Od);
    shell::ZapisiCilj(Klicatelj + ".DatumDo", Do);
    shell::ZapisiCilj(Klicatelj + ".NaslovniTekstObdobja", NaslovObdobja(Od, Do));
    if (Modal())
        SetModalResult(ui::mrOk);
    else
        Close();
}

void TIzbiraObdobja::GumbNEClick() { Close(); }

void IzberiObdobje(shell::TdZentavo& Main, const QString& IzvorVnosa, ui::TForm* Opener,
                   const std::function<void()>& Osvezi)
{
    // The opener could be destroyed while the modal loop runs; the QPointer then turns null, where
    // the raw pointer would dangle.
    const QPointer<ui::TForm> Klicatelj(Opener);
    // Holds the opener's Timer1 at rest for as long as this local lives, so it must stay a named
    // variable in this scope.
    const shell::TUraMiruje Ura(Opener != nullptr ? Opener->findChild<ui::TTimer*>("Timer1") : nullptr);

    auto* Izbira = ui::Create<TIzbiraObdobja>(Main);
    Izbira->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Izbira->IzvorVnosa->SetText(IzvorVnosa);
    const rezezo::TDateTime Danes = rezezo::LocalNow();
    Izbira->KoledarOd->SetDate(DanDatuma(shell::ZacetekLeta(Danes)));
    Izbira->KoledarDo->SetDate(DanDatuma(Danes));
    if (Opener != nullptr) Main.UrediOkno(*Izbira, Opener);
    Izbira->PostaviMesece();
    Izbira->ShowModal();

    // Tells an opener that has gone from one that was never given: the first ends here without
    // touching any target or calling Osvezi, the second carries on.
    if (Opener != nullptr && Klicatelj.isNull()) return;
    const QString Okno = KlicateljObdobja(IzvorVnosa);
    auto* Od = dynamic_cast<ui::TDatePicker*>(shell::Cilj(Okno + ".DatumOd"));
    auto* Do = dynamic_cast<ui::TDatePicker*>(shell::Cilj(Okno + ".DatumDo"));
    // The modal result is not consulted, so this also runs after a cancel; the heading is then
    // rebuilt from the dates the pickers already held. Both pickers must be found, as a failed
    // cast gives null.
    if (Od != nullptr && Do != nullptr)
        shell::ZapisiCilj(Okno + ".NaslovniTekstObdobja", NaslovObdobja(Od->Date(), Do->Date()));
    // Called after a cancel as well, so Osvezi must be harmless when the period has not changed;
    // an empty function is skipped.
    if (Osvezi) Osvezi();
}

}  // namespace korvex::backoffice
