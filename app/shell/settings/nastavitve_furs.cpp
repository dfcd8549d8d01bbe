// The "FURS" page's buttons: the business premise's registration and
// closing, the connection test and the signing component's installer. The
// fiscal work itself is the fiscal window's (TFiscalWindow).
#include <QDate>
#include <QString>
#include <array>
#include <filesystem>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/obrezano.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

// Second line of the notices that stop the registration button. It also appears when a closing is
// refused over the company data, because both paths run MaticniPodatkiVRedu.
const QString kNiMogoce = QStringLiteral("Registracija ni mogoča!");

// The premise fields that a registration locks.
std::array<ui::TEdit*, 15> PoljaProstora(const TNastavitve& Okno)
{
    // The size must match the list: a shorter list would still compile, leave null pointers at the
    // end, and ZakleniProstor would then call through them. NapolniFURS locks the same fifteen
    // fields through its own list, so a new premise field belongs in both.
    return {Okno.VnosProstor,   Okno.VnosNaprava,        Okno.VnosDavcna,          Okno.VnosCertifikat,
            Okno.VnosGesloCert, Okno.VnosOpomba,         Okno.VnosUlica,           Okno.VnosHisnaStevilka,
            Okno.VnosDodatekStevilki, Okno.VnosNaselje,  Okno.VnosPostaProstora,   Okno.VnosKrajProstora,
            Okno.VnosObcina,    Okno.VnosStavba,         Okno.VnosDelStavbe};
}

// Keeps the fields in step with the registration state: true after a registration, false after a
// closing. The premise type is no TEdit, so it is disabled on its own instead of being made
// read-only.
void ZakleniProstor(TNastavitve& Okno, bool Zaklenjen)
{
    for (ui::TEdit* Polje : PoljaProstora(Okno)) Polje->SetReadOnly(Zaklenjen);
    Okno.VnosTipProstora->SetEnabled(!Zaklenjen);
}

QString CasPrijave(rezezo::TDateTime Value)
{
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    rezezo::DecodeTime(Value, Hour, Minute, Second, MSec);
    return QDate(Year, Month, Day).toString(QStringLiteral("dd.MM.yyyy")) +
           QStringLiteral(" %1:%2:%3")
               .arg(Hour, 2, 10, QChar('0'))
               .arg(Minute, 2, 10, QChar('0'))
               .arg(Second, 2, 10, QChar('0'));
}

// The company data must be the customer's own; false after the notice.
bool MaticniPodatkiVRedu(TdZentavo& Main)
{
    QString Odgovor;
    Main.PreveriMaticnePodatke(Odgovor);
    // Only the exact text VSEOK passes. Whatever else comes back, even an empty text, refuses and
    // becomes the notice's first line.
    if (Odgovor == "VSEOK") return true;
    Main.AliSeStrinja("SPOROČILO KORVEX", Odgovor, kNiMogoce, {}, 1);
    return false;
}

}  // namespace

// One button serves both directions, chosen by the row's Prijavljen flag: set means close the
// premise, clear means check the fields and register it. Caption and locks change only after
// RegistrirajPoslovniProstor returns true.
void TNastavitve::GumbRegistracijaProstoraClick()
{
    auto& Furs = *Main_.MaticniPodatkiFURS;
    if (Furs.FieldByName("Prijavljen")->AsBoolean()) {
        if (!MaticniPodatkiVRedu(Main_)) return;
        // The premise document reports a closing while the copy says so; a
        // failed closing leaves it there until the row is read again.
        Furs.Edit();
        // Must be posted before the call below, since the same RegistrirajPoslovniProstor serves
        // registering and closing and takes no argument to tell them apart.
        Furs.FieldByName("Zaprtje")->SetAsString("Z");
        Furs.Post();
        if (!Main_.Davcna().RegistrirajPoslovniProstor(Main_)) return;
        NapisRegistracije->SetCaption(QStringLiteral("Registracija: še ni"));
        Ukaz->Close();
        Ukaz->SQL().Clear();
        // There is no where clause, so the update reaches every row of the table.
        Ukaz->SQL().Add("update podatkimaticnifurs");
        Ukaz->SQL().Add("set zaprtje = :zaprtje, prijavljen = :prijavljen");
        // Parameters go by position in the SQL text: 0 is zaprtje, 1 is prijavljen. Reordering the
        // set list means reordering these too.
        Ukaz->ParamAt(0)->SetParamText(" ");
        Ukaz->ParamAt(1)->SetParamBoolean(false);
        Ukaz->ExecSQL();
        ZakleniProstor(*this, false);
        GumbRegistracijaProstora->SetCaption(QStringLiteral("REGISTRACIJA"));
        return;
    }

    if (!MaticniPodatkiVRedu(Main_)) return;
    // What was typed stays stored whatever the checks find.
    ShraniFURS();

    // Premise and device marks stay untrimmed so that the space checks can see leading and
    // trailing blanks. The tax number and certificate are trimmed first, so " 12345678" still
    // counts as 8 characters.
    const QString Prostor = VnosProstor->Text(), Naprava = VnosNaprava->Text();
    const QString Davcna = Obrezano(VnosDavcna->Text()), Certifikat = Obrezano(VnosCertifikat->Text());
    const auto Prazno = [](const ui::TEdit* Polje) { return Obrezano(Polje->Text()).isEmpty(); };
    // The order here is the order of the notices, and one field can fail twice: an empty
    // certificate name is both missing and without ".p12". The length check skips an empty tax
    // number, which therefore gets only the "not entered" notice.
    const std::array<std::pair<bool, const char*>, 19> Preverjanja{{
        {Obrezano(Prostor).isEmpty(), "Oznaka prostora ni vnešena!"},
        {Prostor.contains('-'), "Oznaka prostora vsebuje pomišljaj!"},
        {Prostor.contains(' '), "Oznaka prostora vsebuje presledek!"},
        {Naprava.contains('-'), "Oznaka naprave vsebuje pomišljaj!"},
        {Naprava.contains(' '), "Oznaka naprave vsebuje presledek!"},
        {Obrezano(Naprava).isEmpty(), "Oznaka naprave ni vnešena!"},
        {Davcna.size() != 8 && !Davcna.isEmpty(), "Davčna številka nima 8 mest!"},
        {Davcna.isEmpty(), "Davčna številka ni vnešena!"},
        {Certifikat.isEmpty(), "Datoteka certifikata  ni vnešen!"},
        {!Certifikat.contains(QStringLiteral(".p12")), "Ime datoteke ni certifikat!"},
        {Prazno(VnosOpomba), "Ime trgovine/salona/lokala ni vnešeno!"},
        {Prazno(VnosUlica), "Naslov ni vnešen!"},
        {Prazno(VnosHisnaStevilka), "Hišna številka ni vnešena!"},
        {Prazno(VnosPostaProstora), "Poštna številka ni vnešena!"},
        {Prazno(VnosNaselje), "Naselje prostora ni vnešen!"},
        {Prazno(VnosKrajProstora), "Kraj ni vnešen!"},
        {Prazno(VnosObcina), "Katastrska občine ni vnešena!"},
        {Prazno(VnosStavba), "Številka stavbe ni vnešena!"},
        {Prazno(VnosDelStavbe), "Številka dela stavbe ni vnešena!"},
    }};
    // Remembers a failure instead of returning at once, so the user sees a notice for each failed
    // check before the registration is dropped.
    bool Napaka = false;
    for (const auto& Preverjanje : Preverjanja) {
        if (!Preverjanje.first) continue;
        Napaka = true;
        Main_.AliSeStrinja("SPOROČILO KORVEX", QString::fromUtf8(Preverjanje.second), kNiMogoce, {}, 1);
    }
    if (Napaka) return;

    if (!Main_.Davcna().RegistrirajPoslovniProstor(Main_)) return;
    // DatumPrijave is read after the call, so the caption shows what the row holds once the
    // registration has succeeded.
    NapisRegistracije->SetCaption(QStringLiteral("Registracija: ") +
                                  CasPrijave(Furs.FieldByName("DatumPrijave")->AsDateTime()));
    ZakleniProstor(*this, true);
    GumbRegistracijaProstora->SetCaption(QStringLiteral("ODJAVA"));
}

void TNastavitve::GumbTestPovezaveClick()
{
    TFiscalWindow& Davcna = Main_.Davcna();
    Davcna.PreveriKnjiznico(Main_, false);
    // A blank answer is taken as a missing component and leads to the installer; any other text
    // lets the connection test go ahead.
    if (!Obrezano(Davcna.PreveriCAPICOMDLL(Main_)).isEmpty()) {
        Davcna.PreveriOdzivFURS(Main_);
        return;
    }
    Main_.AliSeStrinja("SPOROČILO ZENTAVO", "Sistem nima nameščeno Capicom.dll.",
                       "Klikni in POČAKAJ za zagon namestitve!", {}, 1);
    // The connection is not tested after the installer; that takes another click on the button.
    InstalirajCapicom();
}

void TNastavitve::InstalirajCapicom()
{
    const std::string Namestitev = Main_.Folders().InProgram("tqCapicom.exe");
    std::error_code Error;
    // With the error code, exists() returns false on a file system error instead of throwing, so
    // an unreadable path also leads to the download. The outcome of the download is not looked at
    // here; the same path goes on to ZazeniNamestitev either way.
    if (!std::filesystem::exists(Namestitev, Error)) PrenesiIzTamberic(Main_, "tqCapicom.exe");
    ZazeniNamestitev(Main_, Namestitev, QStringLiteral("SPOROČILO KORVEX"),
                     QStringLiteral("Instalacija Capicom ni mogoča!"), QStringLiteral("Manjka tqCapicom.exe"));
}

}  // namespace korvex::shell
