/*
 * Checks the company-data check through its one visible result, the message. Preveri writes a full
 * set of valid values with a case's changes on top into the open settings row, posts it and
 * returns the answer. The table of cases then breaks one field at a time, and finally several
 * together to pin down which message wins.
 */
#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::shell {
namespace {

using TPolja = std::vector<std::pair<const char*, std::string>>;

// Preveri works on the main form's open dataset, so a test has to make the table and start the
// program before calling it.
class PreveriMaticnePodatkeTest : public testing::ShellTest {
protected:
    // The open settings row with Values set over the valid company data.
    QString Preveri(const TPolja& Values)
    {
        // These values pass every check, so a message can come only from a case's own changes.
        // They are written anew on each call, which keeps the changes of one case out of the next.
        const TPolja Veljavni{{"ID", "SI12345678"},         {"Posta", "1000"},
                              {"Kraj", "Ljubljana"},        {"Naziv1", "Trgovina Lipa d.o.o."},
                              {"Naslov1", "Celovska 10"},   {"MailKontakta", "lipa@lipa.si"},
                              {"TelefonKontakta", "01 234 56 78"}, {"ImeKontakta", "Ana Novak"}};
        auto& Vrstica = *Main->MaticniPodatki;
        Vrstica.Edit();
        for (const auto& Polje : Veljavni) Vrstica.FieldByName(Polje.first)->SetAsString(Polje.second);
        // Runs after the valid values, so a field named in both ends up with the case's value.
        for (const auto& Polje : Values) Vrstica.FieldByName(Polje.first)->SetAsString(Polje.second);
        Vrstica.Post();
        // A marker that is no possible answer: if the check left its argument untouched, the
        // comparison would fail even for VSEOK.
        QString Odgovor = "neprebrano";
        Main->PreveriMaticnePodatke(Odgovor);
        return Odgovor;
    }
};

TEST_F(PreveriMaticnePodatkeTest, EachCheckAloneAndTheLastFailingMessageWins)
{
    // One row is enough, since Preveri edits it in place for every case.
    MakeTables({{"podatkimaticni", {"Leto=2020"}}});
    ASSERT_TRUE(Start().Started());
    const std::string Naslov = TMakerServices::NaslovIzdelovalca, Mail = TMakerServices::EmailIzdelovalca,
                      Telefon = TMakerServices::TelefonIzdelovalca;
    // Each entry pairs the changed fields with the expected message. The last two fix the
    // precedence: with every field empty the contact person wins, being checked last, and with ID,
    // Posta and Naziv1 wrong the company name wins, being checked after the other two.
    const std::vector<std::pair<TPolja, const char*>> Primeri = {
        {{}, "VSEOK"},
        // Trimmed, eight characters are enough.
        {{{"ID", " 1234567 8"}, {"Posta", " 1000 "}}, "VSEOK"},
        {{{"ID", "SI20486395"}}, "ID za DDV ni pravilen."},
        {{{"ID", "  1234567  "}}, "ID za DDV ni pravilen."},
        {{{"Posta", "100"}}, "Vnesena poštna številka ni pravilna."},
        {{{"Posta", "10000"}}, "Vnesena poštna številka ni pravilna."},
        {{{"Kraj", " \t"}}, "Vneseni kraj ni pravilen."},
        {{{"Naziv1", "Halmira d.o.o."}}, "Vneseni naziv podjetja ni pravilen."},
        {{{"Naziv1", "  "}}, "Vneseni naziv podjetja ni pravilen."},
        {{{"Naslov1", Naslov}}, "Vneseni naslov podjetja ni pravilen."},
        {{{"Naslov1", ""}}, "Vneseni naslov podjetja ni pravilen."},
        {{{"MailKontakta", Mail}}, "Vneseni kontaktni email ni pravilen."},
        {{{"MailKontakta", "lipa.lipa.si"}}, "Vneseni kontaktni email ni pravilen."},
        {{{"MailKontakta", " "}}, "Vneseni kontaktni email ni pravilen."},
        {{{"TelefonKontakta", Telefon}}, "Vneseni kontaktni telefon ni pravilen."},
        {{{"TelefonKontakta", ""}}, "Vneseni kontaktni telefon ni pravilen."},
        {{{"ImeKontakta", " "}}, "Vnesena kontaktna oseba ni pravilna."},
        {{{"ID", ""}, {"Posta", ""}, {"Kraj", ""}, {"Naziv1", ""}, {"Naslov1", ""}, {"MailKontakta", ""},
          {"TelefonKontakta", ""}, {"ImeKontakta", ""}},
         "Vnesena kontaktna oseba ni pravilna."},
        {{{"ID", ""}, {"Posta", ""}, {"Naziv1", "Halmira d.o.o."}}, "Vneseni naziv podjetja ni pravilen."},
    };
    for (const auto& Primer : Primeri) {
        // Lists the changed fields for the failure text, for example Posta=100; and stays empty
        // for the unchanged case. A failed expectation does not end the loop, so one run reports
        // every wrong case.
        std::string Opis;
        for (const auto& Polje : Primer.first) Opis += std::string(Polje.first) + "=" + Polje.second + ";";
        EXPECT_EQ(Preveri(Primer.first), QString::fromUtf8(Primer.second)) << Opis;
    }
}

}  // namespace
}  // namespace korvex::shell
