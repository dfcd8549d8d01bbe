/*
 * Fills the e-mail window's values from a document's file name, description and recipient, then
 * hands them to the back office. Fields not set here keep the defaults of TPostaDokumenta.
 */
#include "app/shell/transfer/posta_dokumenta.h"

#include "app/shell/dzentavo_form.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::shell {

TPostaDokumenta PripraviPostoDokumenta(TdZentavo& Main, const QString& FileName, const QString& Description,
                                       const QString& Recipient)
{
    TPostaDokumenta Posta;
    Posta.AdvOfficePage3 = "Elektronsko sporočilo";
    Posta.AdvGlowButton1 = "Pošlji elektronsko sporočilo";
    Posta.AdvOfficeCheckBox16 = true;
    Posta.AdvOfficeCheckBox16Caption = Description;
    if (!FileName.trimmed().isEmpty()) Posta.Edit2 = FileName;
    Posta.Memo1.append("V prilogi pošiljam " + Description);
    // The prefix is exactly nine characters, so "Dobavnica-12.pdf" gets the extra line and
    // "dobavnica.pdf" does not.
    if (FileName.left(9) == "Dobavnica")
        Posta.Memo1.append("Na strežniku čaka datoteka " + Description + " na prevzem.");
    Posta.Edit1 = "UPORABNIK";
    if (Main.MaticniPodatki->FieldByName("MailDokumentovVRac")->AsBoolean()) Posta.AdvOfficeCheckBox1 = true;

    // This runs after the setting above has been applied, because the accountant's case must clear
    // the check box even when the setting turned it on.
    if (Recipient == "RACUNOVODSTVO") {
        Posta.Stranka = QString::fromStdString(Main.MaticniPodatki->FieldByName("EMAILRac")->AsString());
        Posta.AdvOfficeCheckBox1 = false;
    } else if (!Recipient.trimmed().isEmpty()) {
        rezezo::dataset::TREZEZOQuery Query;
        Query.SetDatabaseName("BAZA");
        Query.SetSessionName("POS");
        Query.SQL().Add("select email from stranke where stranka = :str1");
        Query.ParamByName("str1")->SetParamText(Recipient.toStdString());
        Query.Open();
        // An unknown customer gives an empty address; a blank recipient never gets here and leaves
        // Stranka untouched.
        Posta.Stranka = Query.Eof() ? QString() : QString::fromStdString(Query.FieldByName("email")->AsString());
        Query.Close();
    }
    return Posta;
}

void PosljiEmail(TdZentavo& Main, const QString& FileName, const QString& Description, const QString& Recipient)
{
    Main.Zaledje().ElektronskaPostaDokumenta(Main, PripraviPostoDokumenta(Main, FileName, Description, Recipient));
}

}  // namespace korvex::shell
