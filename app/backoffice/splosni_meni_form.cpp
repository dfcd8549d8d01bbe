/*
 * Builds the general menu and runs its nine actions. One table describes the rows, and the
 * constructor pairs each with a click handler by index. Most handlers open their window through a
 * helper that holds an object on Timer1 while the window is up. Logging out, the day's closing and
 * the price list import go their own way. Rights are read from the current row of Main_.Uporabniki
 * at the moment of the click. OdpriSplosniMeni creates the menu, lays it out, decides whether the
 * import is available and only then shows it.
 */
#include "app/backoffice/splosni_meni_form.h"

#include <QDate>

#include "app/backoffice/closing/seznam_zakljuckov_form.h"
#include "app/backoffice/closing/zakljucek_blagajne.h"
#include "app/backoffice/obdobje.h"
#include "app/backoffice/reports/porocila_meni_form.h"
#include "app/backoffice/reports/seznam_delovni_cas_form.h"
#include "app/shell/ura_miruje.h"
#include "app/sales/davcna_blagajna_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/maintenance/za_vzdrzevalce_form.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/os_errors.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

// The position in this table fixes a row's place on screen, its number and its handler in Kliki,
// so both must be reordered together. The numbers in the names don't follow the position: the
// sixth row has Gumb6 but AdvPanel12 and Label10.
constexpr std::array<shell::TVnosOkvirja, 9> kVnosiMenija{{
    {"Gumb1", "AdvPanel2", "Label1", "ODJAVA"},
    {"Gumb2", "AdvPanel3", "Label2", "POROČILA"},
    {"Gumb3", "AdvPanel4", "Label3", "Z POROČILO"},
    {"Gumb4", "AdvPanel5", "Label4", "PREGLED ZAKLJUČKOV"},
    {"Gumb5", "AdvPanel7", "Label5", "PREGLED DOKUMENTOV"},
    {"Gumb6", "AdvPanel12", "Label10", "UVOZ CENIKA"},
    {"Gumb7", "AdvPanel8", "Label7", "NAKNADNI \"FURS\""},
    {"Gumb8", "AdvPanel10", "Label8", "DELOVNI ČAS"},
    {"Gumb9", "AdvPanel11", "Label9", "NASTAVITVE / POMOČ"},
}};

constexpr int kMeniVrh = 66;
constexpr int kMeniKorak = 69;
constexpr int kMeniLevo = 191;
// The colours of the import window's two buttons, all four faces each.
constexpr os::TColor kUvozIzberi = 47479;
constexpr os::TColor kUvozNO = 7856;

void PobarvajGumb(ui::TTouchButton& Gumb, os::TColor Barva)
{
    Gumb.SetColor(Barva);
    Gumb.SetColorTo(Barva);
    Gumb.SetColorMirror(Barva);
    Gumb.SetColorMirrorTo(Barva);
}

// Now is reduced to its day and turned back into a parameter value. It reads rezezo's local clock,
// so a clock set with SetLocalClock applies here too.
rezezo::TDateTime Danes() { return DanParametra(DanDatuma(rezezo::LocalNow())); }

}  // namespace

TSplosniMeni::TSplosniMeni(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Osnovni meni"), QStringLiteral("OSNOVNI MENI"), 60000)
{
    NaslovMenija = Okvir_.Naslov;
    AdvPanel6 = Okvir_.AdvPanel6;
    AdvPanel9 = Okvir_.AdvPanel9;
    AdvPanel1 = Okvir_.AdvPanel1;

    // Must keep the order of kVnosiMenija. A table entry added without a handler here would not be
    // caught by the loop, which runs over the table's size.
    static constexpr std::array<void (TSplosniMeni::*)(), 9> Kliki{
        &TSplosniMeni::Gumb1Click, &TSplosniMeni::Gumb2Click, &TSplosniMeni::Gumb3Click,
        &TSplosniMeni::Gumb4Click, &TSplosniMeni::Gumb5Click, &TSplosniMeni::Gumb6Click,
        &TSplosniMeni::Gumb7Click, &TSplosniMeni::Gumb8Click, &TSplosniMeni::Gumb9Click};
    for (std::size_t I = 0; I < kVnosiMenija.size(); ++I) {
        // Klik is captured by value, so each button keeps its own handler after the loop has moved
        // on.
        const shell::TGradnikiVnosa Vnos =
            shell::ZgradiVnos(Okvir, kVnosiMenija[I], kMeniLevo, kMeniVrh + int(I) * kMeniKorak,
                              QString::number(I + 1), [this, Klik = Kliki[I]](ui::TControl*) { (this->*Klik)(); });
        Gumb[I] = Vnos.Gumb;
        Panel[I] = Vnos.Panel;
        Napis[I] = Vnos.Napis;
    }
    // Index 5 is the import row, the one OmogociUvozCenika switches; if that row moves in the
    // table, these three must move with it.
    Gumb6 = Gumb[5];
    Label10 = Napis[5];
    AdvPanel12 = Panel[5];
    GumbNE = shell::GumbOkvirja(Okvir, "GumbNE", DesignWidth - 170, DesignHeight - 80, 150, 62, "ZAPRI", 0x00FFAE1F);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };
}

void TSplosniMeni::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

void TSplosniMeni::OmogociUvozCenika(bool Omogoci)
{
    Gumb6->SetEnabled(Omogoci);
    Label10->SetEnabled(Omogoci);
    AdvPanel12->SetEnabled(Omogoci);
}

// Odpri has to block until its window closes: Ura lives only as long as this call, and is also
// released when Odpri raises.
void TSplosniMeni::OdpriOkno(const std::function<void()>& Odpri)
{
    const shell::TUraMiruje Ura(Timer1);
    Odpri();
}

// False when the users' table is closed or has no row. These checks come first, so the field is
// read only from an existing row.
bool TSplosniMeni::Pravica(const char* Polje) const
{
    const auto& Uporabniki = *Main_.Uporabniki;
    return Uporabniki.Active() && !Uporabniki.IsEmpty() && Uporabniki.FieldByName(Polje)->AsBoolean();
}

// The namespace is needed: the bare name would find this member instead of the free function.
void TSplosniMeni::ZakljucekBlagajne(rezezo::TDateTime Datum) { backoffice::ZakljucekBlagajne(Main_, Datum); }

void TSplosniMeni::Gumb1Click()
{
    auto* Tipkovnica = ui::Create<shell::TPrijava>(Main_);
    Tipkovnica->VnosGeslo->SetText(QString());
    Tipkovnica->VnosMode->SetText(QStringLiteral("ODJAVA"));
    Tipkovnica->NaslovSporocila->SetCaption(QStringLiteral("ODJAVA"));
    Tipkovnica->LabelVerzija->SetCaption(LabelVerzija->Caption());
    Tipkovnica->LabelUra->SetCaption(LabelUra->Caption());
    Tipkovnica->ShowModal();
    Close();
    const auto& Uporabniki = *Main_.Uporabniki;
    // Read after the login window has closed, since the current user may have changed there; with
    // no user the caption is blank.
    Main_.LabelUporabnik->SetCaption(Uporabniki.Active() && !Uporabniki.IsEmpty()
                                         ? QString::fromStdString(Uporabniki.FieldByName("Naziv1")->AsString())
                                         : QString());
    if (Main_.IzhodIzPrograma->Checked()) ui::Application.Terminate();
}

void TSplosniMeni::Gumb2Click()
{
    if (!Pravica("Porocila")) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Uporabnik nima dostopa do poročil!"),
                           QStringLiteral("Dovoljenja določi skrbnik!"), {}, 1);
        return;
    }
    OdpriOkno([this] { OdpriPorocilaMeni(Main_, this); });
}

void TSplosniMeni::Gumb3Click()
{
    // Taken once, so the question, the closing and the export agree on the day even if midnight
    // passes while the question is open.
    const rezezo::TDateTime Dan = Danes();
    if (!Main_.AliSeStrinja(QStringLiteral("VPRAŠANJE"),
                            QStringLiteral("Blagajniški zaključek na dan ") +
                                DanDatuma(Dan).toString(QStringLiteral("dd.MM.yyyy")),
                            QStringLiteral("Ali ga želite natisniti na tiskalnik?"), {}, 2))
        return;
    // A closing that stops (no right, a failure) raises past the export.
    ZakljucekBlagajne(Dan);
    Main_.IzvozPrometaNaFTP(Dan);
}

void TSplosniMeni::Gumb4Click()
{
    if (!Pravica("LahkoZakljuci")) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Uporabnik nima dostopa do"),
                           QStringLiteral("pregleda zaključkov KORVEX!"), {}, 1);
        // Leaves the click by os::Abort, where Gumb2Click simply returns after its refusal.
        os::Abort();
    }
    OdpriOkno([this] {
        // The list receives the closing as a callback, so it can run one for a date of its
        // choosing through the same method as Gumb3Click.
        OdpriSeznamZakljuckov(Main_, this, [this](rezezo::TDateTime Datum) { ZakljucekBlagajne(Datum); });
    });
}

void TSplosniMeni::Gumb5Click()
{
    OdpriOkno([this] { Main_.Zaledje().SeznamDokumentov(Main_); });
}

void TSplosniMeni::Gumb6Click()
{
    // No right is checked and the clock keeps running.
    auto* Prenos = ui::Create<shell::TPrenosNaFTP>(this, [this] { Main_.OdpriPomocNaDaljavo(); });
    shell::PrenosNaFTP = Prenos;
    Prenos->MapaPrograma = Main_.Folders().ProgramFolder;
    Prenos->Memo1->SetVisible(false);
    Prenos->ModeDelovanja->SetText(QStringLiteral("UVOZCENIKA"));
    Prenos->NaslovSporocila->SetCaption(QStringLiteral("UVOZ PODATKOV CENIKA"));
    Prenos->PrvaVrstica->SetCaption(QStringLiteral("KLIKNI ZA UVOZ CENIKA!"));
    Prenos->PrvaVrstica->SetLeft(Prenos->GumbIzberi->Left() + 50);
    Prenos->PrvaVrstica->SetTop(Prenos->GumbNO->Top());
    Prenos->SetCaption(QStringLiteral("Uvoz podatkov cenika artiklov"));
    Prenos->GumbIzberi->SetVisible(true);
    Prenos->LabelVerzija->SetCaption(LabelVerzija->Caption());
    Prenos->LabelUra->SetCaption(LabelUra->Caption());
    Prenos->LabelUporabnik->SetCaption(LabelUporabnik->Caption());
    PobarvajGumb(*Prenos->GumbIzberi, kUvozIzberi);
    PobarvajGumb(*Prenos->GumbNO, kUvozNO);
    Prenos->ShowModal();

    // A "no" to the rebuild's question is the silent abort: the hidden
    // maintenance window is then left as it is.
    auto* Orodja = ui::Create<shell::TZaVzdrzevalce>(Main_);
    // Reached however the import window was closed, as its result is not looked at.
    Orodja->ResetirajGumbe();
    Orodja->Close();
}

void TSplosniMeni::Gumb7Click()
{
    OdpriOkno([this] { sales::OdpriDavcnoPotrjevanje(Main_, this); });
}

void TSplosniMeni::Gumb8Click()
{
    // No right is asked here; the list itself narrows a user who is not an administrator to their
    // own rows.
    OdpriOkno([this] { OdpriSeznamDelovniCas(Main_, this); });
}

void TSplosniMeni::Gumb9Click()
{
    OdpriOkno([this] {
        auto* Meni = ui::Create<shell::TNastavitveMeni>(Main_);
        Main_.UrediOkno(*Meni, this);
        Meni->ShowModal();
    });
}

void OdpriSplosniMeni(shell::TdZentavo& Main)
{
    auto* Meni = ui::Create<TSplosniMeni>(Main);
    Meni->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    const QString FTPMapa = QString::fromStdString(Main.MaticniPodatki->FieldByName("FTPMapa")->AsString()).trimmed();
    // The folder is trimmed first, so a setting of blanks alone also leaves the import row
    // disabled.
    Meni->OmogociUvozCenika(!FTPMapa.isEmpty());
    Meni->ShowModal();
}

}  // namespace korvex::backoffice
