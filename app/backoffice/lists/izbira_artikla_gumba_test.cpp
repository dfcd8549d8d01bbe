// The till's definition mode on the real sales screen with the real back
// office installed: a touched button opens the article list for a pick,
// and the picked article lands on that button and in tipkovnicaartiklov.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

using testing::Click;

// Adds nothing to the sales screen fixture; the separate name only groups this test.
class IzbiraArtiklaGumbaTest : public testing::SalesScreenTest {};

// Touches one button twice in the same session: first the list is closed without a choice, then an
// article is picked. The empty table after the first pass shows that the later row comes from the
// pick and not from the touch.
TEST_F(IzbiraArtiklaGumbaTest, APickInTheDefinitionModeLandsOnTheTouchedButton)
{
    // Only the path's text matters here; the test creates no such file and checks that the same
    // text reaches the stored row.
    const std::string Slika = "/slike/sok.png";
    ZacniProdajo("POSDisplay=Brez",
                 {{"artikli", {Artikel("5", "Kava", 1.2), "Sifra=A7;Opis1=Sok;Kratko=Jabolko;Pc=3;Slika=" + Slika +
                                                              ";Barva=clYellow"}},
                  {"blagovneskupine",
                   {"Sifra=G1;Opis1=Glavna1;Tip=Glavna;Mesto=1",
                    "Sifra=S1;Opis1=P1;Tip=Podskupina;Nadrejena=G1;Barva=$00112233;Mesto=1"}}},
                 std::make_unique<TBackOfficeOperations>());
    Main->Show();
    Main->Ukaz->Close();
    Main->Ukaz->SQL().Clear();
    Main->Ukaz->SQL().Add("update uporabniki set brisanje = true");
    Main->Ukaz->ExecSQL();
    // The update went straight to the table, so the open rows are read again before the first row
    // and column are filled.
    Main->Uporabniki->Close();
    Main->Uporabniki->Open();
    Prodaja->NapolniPrvoVrsto(*Main);
    Prodaja->NapolniPrviStolpec(*Main);
    Click(*Main->GumbInfo);
    ASSERT_TRUE(Main->DefinicijaGumbov->Checked());

    ui::TTouchButton& Gumb = *Main->Gumb[1][2];
    for (bool Izberi : {false, true}) {
        SCOPED_TRACE(Izberi ? "picked" : "closed");
        // Queued before the touch, because the modal list opens inside Click(Gumb) and has to be
        // answered there.
        testing::AnswerModal([Izberi](ui::TForm& Form) {
            auto& Seznam = dynamic_cast<TSeznamArtiklov&>(Form);
            EXPECT_EQ(Seznam.VnosMode->Text(), "DOLOCANJEGUMBOV");
            EXPECT_EQ(Seznam.Label3->Caption(), "IZBIRA ARTIKLA GUMBA");
            EXPECT_TRUE(Seznam.GumbIzberi->Visible());
            EXPECT_EQ(testing::Vrstice(*Seznam.DBAdvGrid1), (QStringList{"Kava", "Sok"}));
            if (!Izberi) {
                Click(*Seznam.GumbZapri);
                return;
            }
            // Rows count from 1, so 2 is "Sok", the article with code A7.
            testing::KlikniVrstico(*Seznam.DBAdvGrid1, 2);
            Click(*Seznam.GumbIzberi);
        });
        Click(Gumb);
        // Zero left means that the touch really opened a window and used the answer.
        EXPECT_EQ(testing::PendingAnswers(), 0);
        const std::vector<std::string> Tipke = Select("select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov");
        if (!Izberi) {
            EXPECT_TRUE(Tipke.empty());
            EXPECT_EQ(Gumb.Hint(), "");
            continue;
        }
        // The caption comes from Kratko ("Jabolko"), not from Opis1 ("Sok"), which is what the
        // list showed.
        EXPECT_EQ(Tipke, std::vector<std::string>{"101123|A7|Jabolko|" + Slika + "|clYellow"});
        EXPECT_EQ(Gumb.Hint(), "A7");
        EXPECT_EQ(Gumb.Caption(), "Jabolko");
        EXPECT_EQ(Gumb.Color(), os::clYellow);
    }
}

}  // namespace
}  // namespace korvex::backoffice
