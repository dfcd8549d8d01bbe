// The company-data check that guards the fiscal registration.
#include <QString>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/obrezano.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::shell {

// Reads the current row of MaticniPodatki, which must be open, and leaves VSEOK in Result when no
// check fails.
void TdZentavo::PreveriMaticnePodatke(QString& Result) const
{
    const auto Polje = [this](const char* Name) {
        return QString::fromStdString(MaticniPodatki->FieldByName(Name)->AsString());
    };
    // ID and Naziv1 are kept as stored, so their comparisons with a fixed text below count
    // surrounding blanks. The other three are trimmed once here, before they are compared with the
    // maker's own data.
    const QString ID = Polje("ID"), Naziv1 = Polje("Naziv1"), Naslov1 = Obrezano(Polje("Naslov1")),
                  Mail = Obrezano(Polje("MailKontakta")), Telefon = Obrezano(Polje("TelefonKontakta"));
    Result = QStringLiteral("VSEOK");
    // Every check runs; the last that fails names the fault.
    if (ID == "SI20486395" || Obrezano(ID).size() < 8) Result = "ID za DDV ni pravilen.";
    // The length alone is tested, not that the characters are digits. With both the ID and this
    // field wrong, this message replaces the one for the ID.
    if (Obrezano(Polje("Posta")).size() != 4) Result = "Vnesena poštna številka ni pravilna.";
    if (Obrezano(Polje("Kraj")).isEmpty()) Result = "Vneseni kraj ni pravilen.";
    if (Obrezano(Naziv1).isEmpty() || Naziv1 == "Halmira d.o.o.") Result = "Vneseni naziv podjetja ni pravilen.";
    if (Naslov1.isEmpty() || Naslov1 == TMakerServices::NaslovIzdelovalca)
        Result = "Vneseni naslov podjetja ni pravilen.";
    if (Mail.isEmpty() || Mail == TMakerServices::EmailIzdelovalca || !Mail.contains('@'))
        Result = "Vneseni kontaktni email ni pravilen.";
    if (Telefon.isEmpty() || Telefon == TMakerServices::TelefonIzdelovalca)
        Result = "Vneseni kontaktni telefon ni pravilen.";
    if (Obrezano(Polje("ImeKontakta")).isEmpty()) Result = "Vnesena kontaktna oseba ni pravilna.";
}

}  // namespace korvex::shell
