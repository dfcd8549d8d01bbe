// Codes on the started sales screen: typed into the code panel's entry and
// confirmed with Enter as a barcode reader sends them, or typed on the real
// keypad; the lines, customers and notices read back from the window and the
// tables. A notice nobody expected, or a second keypad, finds no queued
// answer and fails the case.
#include "app/sales/bill/code_entry.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using shell::TdZentavo;
using testing::Click;

using Vrste = std::vector<std::string>;

const QString NiKodeObvestilo =
    QStringLiteral("OBVESTILO|Vnesena koda artikla ne obstaja!|Vnesite drugo kodo ali poiščite v seznamu!");

class CodeEntryTest : public testing::SalesScreenTest {
protected:
    // An article row with its EAN.
    static std::string ArtikelZEAN(const std::string& Sifra, const std::string& Naziv, double Cena,
                                   const std::string& EAN)
    {
        return Artikel(Sifra, Naziv, Cena) + ";EAN=" + EAN;
    }
    // The code through Enter, with the notice for an unknown code expected
    // when Neznana is true.
    void Vnesi(const QString& Koda, bool Neznana = false)
    {
        *Obvestilo = QString();
        if (Neznana) OdgovoriObvestilu();
        VnesiKodo(Koda);
        if (Neznana) EXPECT_EQ(*Obvestilo, NiKodeObvestilo) << Koda.toStdString();
        EXPECT_EQ(Main->Edit1->Text(), "") << Koda.toStdString();
        EXPECT_EQ(Main->Gumbisci->Hint(), "Vnos kode") << Koda.toStdString();
    }
    std::string Glava(const char* Polje) const { return Main->DokMemDokument->FieldByName(Polje)->AsString(); }
    std::vector<std::string> Stranke()
    {
        return Select("select stranka, naziv1, email, drzava, naslov1, kraj, gsm from stranke order by stranka");
    }
};

TEST_F(CodeEntryTest, CodesTypedWithEnterAddTheArticlesTheyName)
{
    TdZentavo& Okno = ZacniProdajo("POSDisplay=Brez;DecimalkeKolicine=3",
                                   {{"artikli",
                                     {Artikel("2812345", "Sir", 10), Artikel("0000002812345", "Sir po teži", 12),
                                      Artikel("2812345012345", "Sir v kosu", 3), Artikel("290000000001", "Kruh", 2),
                                      ArtikelZEAN("101", "Kava", 2.5, "3830001234567"), Artikel("555", "Čaj", 1),
                                      ArtikelZEAN("777", "Sok", 1.8, "555")}}});
    Okno.Show();
    // Two articles answer "555", by code and by EAN: the query's first row
    // is the one sold.
    const Vrste Oba = Select("select sifra from artikli where sifra = '555' or ean = '555'");
    ASSERT_EQ(Oba.size(), 2u);

    struct TPrimer {
        bool Tehtane;
        bool Nicle;
        const char* Koda;
        // "sifra|kolicina" of the line added; empty for the notice.
        std::string Vrstica;
    };
    const TPrimer Primeri[] = {
        {true, false, "2812345012345", "2812345|1,234"},
        {true, true, "2812345012345", "0000002812345|1,234"},
        // Recognised without the reader's trailing blank.
        {true, false, "2812345012345 ", "2812345|1,234"},
        {false, false, "2812345012345", "2812345012345|1,000"},
        {true, false, "290000000001", "290000000001|1,000"},
        {true, false, "3830001234567", "101|1,000"},
        {true, false, "555", Oba.front() + "|1,000"},
        {true, false, "3830001", ""},
        // A misread check digit, and a label of no weight.
        {true, false, "2812345012346", ""},
        {true, false, "2812345000007", ""},
        // A code longer than any article code or EAN, holding one.
        {true, false, "38300012345679", ""},
        {true, false, "Kavaø", ""},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Koda);
        Prodaja->Racun().PripraviPrazenDokument("MP");
        Nastavi("TehtaneSifre", Primer.Tehtane ? "True" : "False");
        Nastavi("VodeceNicle", Primer.Nicle ? "True" : "False");
        Vnesi(Primer.Koda, Primer.Vrstica.empty());
        EXPECT_EQ(Vrstice({"sifra", "kolicina"}), Primer.Vrstica.empty() ? Vrste{} : Vrste{Primer.Vrstica});
    }
    // The line is the article's, found again by its code.
    Prodaja->Racun().PripraviPrazenDokument("MP");
    Vnesi("3830001234567");
    EXPECT_EQ(Vrstice({"sifra", "opis1", "pc"}), Vrste{"101|Kava|2,50"});
    EXPECT_EQ(Okno.LabelZnesekRacuna->Caption(), "2,50 €");
}

TEST_F(CodeEntryTest, ACustomerCodeNamesTheBillsCustomerAndEveryLinesDiscount)
{
    TdZentavo& Okno = ZacniProdajo("POSDisplay=Brez", {{"artikli", {Artikel("101", "Kava", 2.5),
                                                                      Artikel("102", "Torta", 4.99)}},
                                                         {"stranke", {Kupec("S5", "Stari kupec")}}});
    Okno.Show();
    VpisiVrstico("101");
    VpisiVrstico("102");

    // The country is cut to the table's two letters.
    Vnesi("991234;Ana;Novak;a@b.si;Cesta 1;Kranj;041;10;S9");
    EXPECT_EQ(Stranke(), (Vrste{"S5|Stari kupec|||||", "S9|Ana Novak|a@b.si|SL|Cesta 1|Kranj|041"}));
    EXPECT_EQ(Vrstice({"sifra", "rabat"}), (Vrste{"101|10,00", "102|10,00"}));
    // 2,25 and 4,491 to 4,49.
    EXPECT_EQ(Prodaja->ZnesekRacuna, 2.25 + 4.49);
    EXPECT_EQ(Okno.LabelZnesekRacuna->Caption(), "6,74 €");
    EXPECT_EQ(Glava("Stranka"), "S9");
    // Scanned again: no second customer.
    Vnesi("991234;Ana;Novak;a@b.si;Cesta 1;Kranj;041;10;S9");
    EXPECT_EQ(Stranke().size(), 2u);

    // Fields a ";" does not follow are empty; the customer follows the
    // last ";"; no discount is 0, the discount line's too.
    OdgovoriTipkovnici("1");
    Click(*Okno.DBAdvGrid1);
    Click(*Okno.GumbDodatekEvro);
    Vnesi("991;Ana;Novak;S7");
    EXPECT_EQ(Stranke().back(), "S9|Ana Novak|a@b.si|SL|Cesta 1|Kranj|041");
    EXPECT_EQ(Select("select naziv1, email, naslov1, kraj, gsm from stranke where stranka = 'S7'"),
              Vrste{"Ana Novak||||"});
    EXPECT_EQ(Vrstice({"sifra", "rabat"}), (Vrste{"101|0,00", "102|0,00", "POPUST|0,00"}));
    EXPECT_EQ(Glava("Stranka"), "S7");

    // A customer already there is left as it is; the discount is the
    // field's leading digits.
    Vnesi("99;Novo;Ime;;;;;15 %;S5");
    EXPECT_EQ(Stranke().front(), "S5|Stari kupec|||||");
    EXPECT_EQ(Stranke().size(), 3u);
    EXPECT_EQ(Vrstice({"rabat"}), (Vrste{"15,00", "15,00", "15,00"}));
    EXPECT_EQ(Glava("Stranka"), "S5");

    // Without a customer after the last ";" the code names nobody: the
    // notice, and the bill keeps its customer and discounts.
    // Nor does a code the table cannot hold whole: a customer code of 16
    // characters, a name of 41.
    for (const std::string& Koda :
         Vrste{"9912345678901", "991;Ana;Novak;a@b.si;Cesta 1;Kranj;041;10;", "99;x;y;z;S8ø",
               "99;A;B;;;;;5;S123456789012345", "99;" + std::string(35, 'x') + ";Novak;;;;;5;S10"}) {
        Vnesi(QString::fromStdString(Koda), true);
        EXPECT_EQ(Stranke().size(), 3u) << Koda;
        EXPECT_EQ(Vrstice({"rabat"}), (Vrste{"15,00", "15,00", "15,00"})) << Koda;
        EXPECT_EQ(Glava("Stranka"), "S5") << Koda;
    }
}

TEST_F(CodeEntryTest, ThePanelAndTheKeypad)
{
    TdZentavo& Okno =
        ZacniProdajo("POSDisplay=Brez", {{"artikli", {Artikel("101", "Kava", 2.5), Artikel("102", "Torta", 4.99),
                                                      ArtikelZEAN("103", "Voda", 1, "3830002")}}});
    Okno.Show();
    const auto Dno = [](const ui::TControl& Kontrola) { return Kontrola.Top() + Kontrola.Height(); };

    // The button shows the panel with its entry focused, the grid ending at
    // the panel; again, and it hides, the grid reaching the last article
    // button.
    EXPECT_FALSE(Okno.AdvPanel14->Visible());
    Click(*Okno.Gumbisci);
    EXPECT_TRUE(Okno.AdvPanel14->Visible());
    EXPECT_EQ(Okno.focusWidget(), Okno.Edit1);
    EXPECT_EQ(Dno(*Okno.DBAdvGrid1), Okno.AdvPanel14->Top());
    Click(*Okno.Gumbisci);
    EXPECT_FALSE(Okno.AdvPanel14->Visible());
    EXPECT_EQ(Dno(*Okno.DBAdvGrid1), Dno(*Okno.Gumb[3][7]));
    Click(*Okno.Gumbisci);
    EXPECT_EQ(Okno.Label1->Caption(), "KODA");
    EXPECT_EQ(Okno.Potrdi1->Caption(), "Potrdi");

    // A double click on the caption, the entry or their panel opens one
    // keypad (its first click does), titled, its digits shown; its code
    // adds the line.
    for (ui::TControl* Kontrola : std::initializer_list<ui::TControl*>{Okno.Label1, Okno.Edit1, Okno.AdvPanel15}) {
        SCOPED_TRACE(Kontrola->Name().toStdString());
        Prodaja->Racun().PripraviPrazenDokument("MP");
        *Tipkovnica = {};
        OdgovoriTipkovnici("3830002");
        testing::DoubleClick(*Kontrola);
        EXPECT_EQ(Tipkovnica->Naslov, "KODA ARTIKLA");
        EXPECT_EQ(Tipkovnica->Verzija, "ver.17.02.10");
        EXPECT_EQ(Tipkovnica->Velikost, 28);
        EXPECT_TRUE(Tipkovnica->Vidna);
        EXPECT_FALSE(Tipkovnica->Vejica);
        EXPECT_EQ(Vrstice({"sifra"}), Vrste{"103"});
        EXPECT_EQ(Okno.Edit1->Text(), "");
    }

    // An empty code looks nothing up: the keypad closed without a code, a
    // keypad confirmed empty, and Enter on an empty entry each give one
    // notice and add nothing, though articles without an EAN exist.
    Prodaja->Racun().PripraviPrazenDokument("MP");
    for (const bool Potrdi : {false, true}) {
        *Obvestilo = QString();
        OdgovoriTipkovnici("", Potrdi);
        OdgovoriObvestilu();
        Prodaja->Kode().Label1Click();
        EXPECT_EQ(*Obvestilo, NiKodeObvestilo);
    }
    Vnesi("", true);
    Vnesi("   ", true);
    EXPECT_EQ(Vrstice({"sifra"}), Vrste{});
    EXPECT_EQ(testing::PendingAnswers(), 0);
    testing::ExpectNotBlank(testing::Grab(Okno, "prodaja_s_ploscico_kode"), Okno.size());
}

}  // namespace
}  // namespace korvex::sales
