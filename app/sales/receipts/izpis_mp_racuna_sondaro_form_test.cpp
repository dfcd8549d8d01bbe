// The narrow receipt over the main window's current bill: the prepared
// layout for a table of bills, two receipts in a row, the QR code read back
// with zbarimg, and the print through the sales operations on a private
// print server, where the paper width picks the layout.
#include "app/sales/receipts/izpis_mp_racuna_sondaro_form.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/sales/barcode_testsupport.h"
#include "app/sales/qr_payload.h"
#include "app/sales/receipts/receipt_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"

namespace korvex::sales {
namespace {

// What the narrow receipt's own settings start from.
const TPolja OzkeNastavitve = {{"RacunBrezSifre", "False"}, {"DodatniOpisArtiklov", "False"},
                               {"NalozbenoZlato", ""},      {"Reklama", "False"},
                               {"LMarginMP", "5"}};

// The note appears once however many "ODKUP" lines a bill has: the first case sells two and still
// expects this block a single time. The empty strings are printed rows that leave room for the
// signature, so they belong to the comparison.
const std::vector<std::string> Odkup = {"",
                                        "Na podlagi 14.člena ZDDV,",
                                        "DDV ni obračunan.",
                                        "Izjavljam, da nisem davčni zavezanec.",
                                        "",
                                        "",
                                        "Podpis stranke:_______________",
                                        "",
                                        ""};
const std::vector<std::string> Zlato = {"", "Na podlagi 119.člena ZDDV-1", "znesek DDV ni obračunan.", "", ""};
const std::vector<std::string> Rabljeno = {"", "Za rabljeno blago je DDV obračunan",
                                           "od razlike v ceni po 102. in 104.čl.", "ZDDV-1,na računu ni izkazan po",
                                           "110.členu ZDDV-1."};

// Joins the blocks in the order given and keeps their empty rows, because the footer is compared
// as a whole list and a dropped blank would count as a difference.
std::vector<std::string> Zdruzi(std::initializer_list<std::vector<std::string>> Deli)
{
    std::vector<std::string> Vse;
    for (const auto& Del : Deli) Vse.insert(Vse.end(), Del.begin(), Del.end());
    return Vse;
}

TEST_F(ReceiptLayoutTest, TheNarrowReceiptOfATableOfBills)
{
    Zacni();
    // One bill with the settings it needs and what its receipt must show. Fields with a default
    // describe the common case, so a row spells them out just where it departs from it.
    struct TPrimer {
        const char* Ime;
        TPolja Nastavitve;
        std::vector<TLine> Vrstice;
        TPolja Glava;
        const char* Kupec;
        // Switches the "Produkcija" setting. When false, the title is expected to carry a test
        // mark, which OznakaKopije supplies.
        bool Davcno;
        // Rows of the first line's band from its top: the line, then its
        // text block; the band's height.
        std::vector<std::string> Postavka;
        // Height by the number of text rows under the line: 19 without one, 36 with one, 72 with
        // three.
        int VisinaPostavke;
        std::map<int, std::string> Povzetek;  // rows by their top from the band's
        std::vector<std::string> Noga;
        // The title's rows from the band's top, the number's size and the
        // band's height.
        std::map<int, std::string> Naslovne = {};
        double Velikost = 10;
        // The default is a title with a mark and no customer. Without a mark and a customer the
        // band is 100 high, a one-row customer adds 17 and a mark adds 22, so 100 + 22 = 122 and,
        // with both, 117 + 22 = 139.
        int VisinaNaslova = 122;
        double Levo = 5;  // the page's left margin, mm
        const char* Prostor = "PP1";  // the business premise's mark
    };
    // The price of 9.5 contains 22 % VAT: 9.5 / 1.22 = 7.787 prints as 7,79 and the remaining
    // 1.713 as 1,71. The second description shows up just in the case that turns
    // DodatniOpisArtiklov on.
    const TLine Kava{"K1", "Kava", 1, 9.5, 0, 22, "B", "arabika"};
    // Several cases differ in one condition to pin down a rule. Used goods get their note at 0 %
    // from a VAT payer, but not at 22 % and not from a seller who is no payer. With health
    // insurance the row at 19 shows 12,50 for the "ZZZS" line in place of the discounts, while the
    // sum to pay still takes off the discount: 12.5 + 10 less 10 % = 21.5.
    const std::vector<TPrimer> Primeri = {
        {"buy-back on two lines, no payment",
         {},
         {{"ODKUP12", "Zlatnina", 1, 10, 0, 0, "B"}, {"ODKUP7", "Srebrnina", 1, 5, 0, 0, "B"}},
         {},
         "",
         false,
         {"ODKUP12|1,00|0|10,00", "Zlatnina"},
         36,
         {{2, "Skupaj:|15,00"}, {19, "Popusti:|0,00"}, {57, "Drugo|0,00"}, {94, "DDV 0 %|15,00|0,00"}},
         Zdruzi({Odkup, {"Hvala za nakup!"}})},
        {"investment gold",
         {{"NalozbenoZlato", "ZL"}},
         {{"ZL999", "Zlato 999", 1, 100, 0, 0, "B"}},
         {{"Gotovina", "100"}},
         "",
         false,
         {"ZL999|1,00|0|100,00", "Zlato 999"},
         36,
         {{57, "Gotovina:|100,00"}},
         Zdruzi({Zlato, {"Hvala za nakup!"}})},
        {"no investment gold set, a used-goods line at 22 %",
         {},
         {{"ZL999", "Zlato 999", 1, 100, 0, 0, "B"}, {"R1", "Plašč", 1, 20, 0, 22, "K"}},
         {{"Gotovina", "120"}},
         "",
         false,
         {"ZL999|1,00|0|100,00", "Zlato 999"},
         36,
         {},
         {"Hvala za nakup!"}},
        {"used goods at 0 % of a VAT payer, the advertising line",
         {{"Reklama", "True"}},
         {{"R1", "Plašč", 1, 20, 0, 0, "K"}},
         {{"Gotovina", "20"}},
         "",
         false,
         {"R1|1,00|0|20,00", "Plašč"},
         36,
         {},
         Zdruzi({Rabljeno, {"Hvala za nakup!", ""}})},
        {"used goods of a seller who is no VAT payer",
         {{"Zavezanec", "Ne"}},
         {{"R1", "Plašč", 1, 20, 0, 0, "K"}},
         {{"Gotovina", "20"}},
         "",
         false,
         {"R1|1,00|0|20,00", "Plašč"},
         36,
         {},
         {"Hvala za nakup!"}},
        {"health insurance",
         {},
         {{"ZZZS1", "Očala", 1, 12.5, 0, 22, "B"}, {"K2", "Okvir", 1, 10, 10, 22, "B"}},
         {{"Gotovina", "21.5"}},
         "",
         false,
         {"ZZZS1|1,00|0|12,50", "Očala"},
         36,
         {{2, "Skupaj:|22,50"}, {19, "ZZZS zavarovanje :|12,50"}, {34, "Za plačilo:|21,50|Eur"}},
         {"Hvala za nakup!"}},
        {"a customer, the second description, fiscal mode",
         {{"DodatniOpisArtiklov", "True"}},
         {Kava},
         {{"Gotovina", "9.5"}},
         "S2",
         true,
         {"K1|1,00|0|9,50", "Kava", "arabika", "Cena brez DDV: 7,79"},
         72,
         {{57, "Gotovina:|9,50"}, {77, "Stopnja DDV|Z DDV|DDV"}, {94, "DDV 22 %|7,79|1,71"}},
         {"Hvala za nakup!"},
         {{96, "Kupec:|Kos"}},
         10,
         117},
        {"card and voucher",
         {},
         {Kava},
         {{"Kartice", "5"}, {"Boni", "4.5"}},
         "",
         true,
         {"K1|1,00|0|9,50", "Kava"},
         36,
         {{57, "Kartice|5,00"}},
         {"Hvala za nakup!"},
         {},
         10,
         100},
        {"without codes, a 16-character number, a copy moves the customer, margin 8",
         {{"RacunBrezSifre", "True"}, {"LMarginMP", "8"}},
         {Kava},
         {{"Gotovina", "9.5"}, {"Stevilka", "12345678"}, {"Status", "4"}},
         "S1",
         true,
         {"Kava|1,00|0|9,50", "Cena brez DDV: 7,79"},
         36,
         {},
         {"Hvala za nakup!"},
         {{0, "Račun št.:|PP1-BL1-12345678"}, {96, "KOPIJA ŠT. 1"}, {118, "Kupec:|Novak d.o.o."}},
         9,
         117 + 22,
         8},
        {"without codes and without customer, a 20-character number",
         {{"RacunBrezSifre", "True"}},
         {Kava},
         {{"Gotovina", "9.5"}, {"Stevilka", "12345678"}},
         "",
         true,
         {"Kava|1,00|0|9,50"},
         19,
         {},
         {"Hvala za nakup!"},
         {{0, "Račun št.:|PP12345-BL1-12345678"},
          {24, "Datum:|16.12.2026|Ura:|10:20:30"},
          {42, "Kraj izdaje blaga:|Ljubljana"},
          {60, "Identifikacijska št.:|SI12345678"},
          {78, "Prodajalec:|Ana"}},
         8,
         100,
         5,
         "PP12345"},
    };
    NastaviUro();
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        // Later loops override earlier ones: the common settings, then the narrow defaults, then
        // the case's own. Setting the full list each time also undoes what the previous case
        // changed, so the margin of 8 does not carry over into the case after it.
        for (const auto& [Polje, Vrednost] : OsnovneNastavitve) Nastavi(Polje, Vrednost);
        for (const auto& [Polje, Vrednost] : OzkeNastavitve) Nastavi(Polje, Vrednost);
        for (const auto& [Polje, Vrednost] : Primer.Nastavitve) Nastavi(Polje, Vrednost);
        NastaviFURS("Produkcija", Primer.Davcno ? "True" : "False");
        NastaviFURS("OznakaPoslovnegaProstora", Primer.Prostor);
        Racun(Primer.Vrstice, Primer.Glava, Primer.Kupec);
        // Built anew for each case, after the settings and the bill are in place, so that no
        // totals or flags of an earlier case can reach this one.
        TIzpisMPRacunaSondaro Izpis(*Main);
        const auto Pripravljen = Izpis.QuickRep1.Prepare();
        // The page grows with its content, so even the longest footer stays on one page. The
        // checks below read page 0 alone, hence the assertion that stops here.
        ASSERT_EQ(Pripravljen.PageCount(), 1);
        EXPECT_NEAR(Pripravljen.Page(0).WidthMm, 47.63, 1e-9);
        EXPECT_NEAR(Pripravljen.Page(0).OriginX, report::MmToLayout(Primer.Levo), 1e-9);
        const TStran Stran{Pripravljen.Page(0).Items};

        // Item positions are on the page, while the table counts from the band's top. This caption
        // stands 42 below that top in every title, above the mark and the customer that shift,
        // which makes it a steady anchor.
        const int Naslov = Stran.Vrh("Kraj izdaje blaga:") - 42;
        for (const auto& [Vrh, Vrsta] : Primer.Naslovne) EXPECT_EQ(Stran.Vrstica(Naslov + Vrh), Vrsta) << Vrh;
        // The number's size by its length; on this paper a long one then
        // shrinks just as far as it must to stay whole.
        const std::string Besedilo = Izpis.QRStevilka->Caption();
        // The limits are 15 and 19 characters. PP1-BL1-12345678 has 16 and drops to size 9,
        // PP12345-BL1-12345678 has 20 and drops to 8, and up to 15 characters stay at 10.
        EXPECT_EQ(VelikostStevilke(Besedilo, 10, 15, 9, 19, 8), Primer.Velikost);
        const auto* Stevilka = Stran.Najdi(Besedilo);
        ASSERT_NE(Stevilka, nullptr);
        EXPECT_TRUE(Stevilka->Font.Bold);
        // An upper bound, not equality, because the layout may go below the size chosen by length
        // when the text would still pass the right edge.
        EXPECT_LE(Stevilka->Font.Size, Primer.Velikost);
        // The usable width: the paper less 1 mm on the right and the left margin, so 41.63 mm for
        // a margin of 5. A wider margin takes its room from the number.
        const double Papir = report::MmToLayout(47.63 - 1 - Primer.Levo);
        EXPECT_LE(Stevilka->Rect.left() + report::TextWidth(Stevilka->Font, Besedilo), Papir);
        // If the number was shrunk, half a point more must no longer fit, which proves that the
        // shrinking stopped at the first size that does. The whole part of the width is compared
        // because the form keeps its width, Sirina_, as an int.
        if (Stevilka->Font.Size < Primer.Velikost) {
            auto Vecja = Stevilka->Font;
            Vecja.Size += 0.5;
            EXPECT_GT(Stevilka->Rect.left() + report::TextWidth(Vecja, Besedilo), int(Papir));
        }
        // The first line's band: its row, its text block 18 apart, the
        // unit column empty.
        const int Postavka = Stran.Vrh("Količina") - 5 + 22;
        std::vector<std::string> Vrstice = {Stran.Vrstica(Postavka + 2)};
        // Reads as many rows as the case expects, so a surplus text row would not show here; the
        // band height checked below would give it away.
        for (int Vrsta = 1; Vrsta < int(Primer.Postavka.size()); ++Vrsta)
            Vrstice.push_back(Stran.Vrstica(Postavka + 18 * Vrsta));
        EXPECT_EQ(Vrstice, Primer.Postavka);
        // The band object holds one height for the whole report, while the expected value belongs
        // to the first line. With several lines the two could speak of different lines, so just
        // single-line bills are compared.
        if (Primer.Vrstice.size() == 1) EXPECT_EQ(Izpis.DetailBand1->Height(), Primer.VisinaPostavke);
        EXPECT_EQ(Izpis.TitleBand1->Height(), Primer.VisinaNaslova);
        const int Povzetek = Stran.Povzetek();
        // Checks the rows a case names and ignores the others, so a case without entries makes no
        // statement about the summary.
        for (const auto& [Vrh, Vrsta] : Primer.Povzetek) EXPECT_EQ(Stran.Vrstica(Povzetek + Vrh), Vrsta) << Vrh;
        // Compares the complete footer, so a note that should be absent fails the case as surely
        // as a missing one.
        EXPECT_EQ(Izpis.QRNoga->Lines(), Primer.Noga);
        if (&Primer == &Primeri.front())
            Pripravljen.SavePagePng(0, (testing::ArtifactsDir() / "receipt_narrow_buyback.png").string(), 200);
    }

    // A margin that would cut the prices is refused with a clear error.
    Nastavi("LMarginMP", "10");
    TIzpisMPRacunaSondaro Preozek(*Main);
    try {
        Preozek.QuickRep1.Prepare();
        // Reached when Prepare returns normally. Without it a layout that accepts the margin would
        // let the test pass without a check.
        ADD_FAILURE() << "a margin of 10 mm was laid out";
    } catch (const report::EReportError& Napaka) {
        EXPECT_EQ(std::string(Napaka.what()), "LMarginMP 10 mm leaves too little room on the paper of 47,63 mm");
    }
}

// The payment row of a bill paid only by other means names the last
// "DRUGO" payment line from the current one on, on every copy; two receipts
// in a row keep their own nutrition totals; the QR code of a fiscal bill
// reads back as its 60 digits.
TEST_F(ReceiptLayoutTest, TwoNarrowReceiptsInARowAndTheirQrCode)
{
    Zacni();
    for (const auto& [Polje, Vrednost] : OsnovneNastavitve) Nastavi(Polje, Vrednost);
    for (const auto& [Polje, Vrednost] : OzkeNastavitve) Nastavi(Polje, Vrednost);
    Nastavi("SestavaHrane", "True");
    NastaviFURS("Produkcija", "True");

    // The bill is paid by "Ostalo" alone, so neither cash nor card can name the payment row and
    // its caption has to come from the payment lines added below.
    Racun({{"K1", "Kava", 1, 2, 0, 22, "B"}}, {{"Ostalo", "7"}});
    auto& Placila = *Main->NacinPlacila;
    if (!Placila.Active()) Placila.Open();
    // The "DRUGO" line stands between two of other kinds, so the search has to step over the first
    // and must not take its caption from the last.
    for (const auto& [Vrsta, Opis] : std::vector<std::pair<std::string, std::string>>{
             {"GOTOVINA", "Gotovina"}, {"DRUGO", "Darilni bon"}, {"BON", "Bon"}}) {
        Placila.Append();
        Placila.FieldByName("VrstaPlacila")->SetAsString(Vrsta);
        Placila.FieldByName("OpisKartice")->SetAsString(Opis);
        Placila.FieldByName("Znesek")->SetAsFloat(7);
        Placila.Post();
    }
    // Appending leaves the cursor on the last line, from where no "DRUGO" line lies ahead. The
    // search starts at the current line, so the cursor goes back to the first.
    Placila.First();
    // The row is found by the document key, so Kljuc() has to give the same text that
    // DavcniBlokRacuna builds from the bill. The time of 09:05 has no seconds and ends the
    // expected QR text as 090500.
    AddRows("furs", {"Kljuc=" + Kljuc() + ";ZOI=a4f1e2b3c4d5e6f708192a3b4c5d6e7f;EOR=E-1;DatumUraRacuna=2016-03-07 09:05"});
    TIzpisMPRacunaSondaro Prvi(*Main);
    const auto PrviPripravljen = Prvi.QuickRep1.Prepare();
    const TStran PrvaStran{PrviPripravljen.Page(0).Items};
    EXPECT_EQ(PrvaStran.Vrstica(PrvaStran.Povzetek() + 57), "Darilni bon: |7,00");
    EXPECT_EQ(PrvaStran.Vrstica(PrvaStran.Povzetek() + 152 - 34), "EOR:E-1");
    // Reads the code back from the rendered page, so its size and quiet surroundings on the narrow
    // paper are tested along with its digits.
    EXPECT_EQ(testing::DecodeBarcode(PrviPripravljen.RenderPage(0, 300)),
              QRKoda(ZOIDec("a4f1e2b3c4d5e6f708192a3b4c5d6e7f"), "12345678", "160307090500"));
    PrviPripravljen.SavePagePng(0, (testing::ArtifactsDir() / "receipt_narrow.png").string(), 300);
    // A copy finds the same line; past the last one the caption stays.
    const TStran Kopija = Pripravi(Prvi.QuickRep1);
    EXPECT_EQ(Kopija.Vrstica(Kopija.Povzetek() + 57), "Darilni bon: |7,00");
    // From the last line, a "BON", there is nothing to find: the caption falls back to "Drugo" and
    // the amount stays 7,00.
    Placila.Last();
    const TStran Zadnja = Pripravi(Prvi.QuickRep1);
    EXPECT_EQ(Zadnja.Vrstica(Zadnja.Povzetek() + 57), "Drugo|7,00");
    // Printing has to leave the cursor where it was, since the payment lines belong to the main
    // window and the next copy searches from the same place.
    EXPECT_EQ(Placila.RecNo(), Placila.RecordCount());

    Racun({{"K1", "Kava", 2, 2, 0, 22, "B"}}, {{"Gotovina", "4"}});
    TIzpisMPRacunaSondaro Drugi(*Main);
    const TStran DrugaStran = Pripravi(Drugi.QuickRep1);
    // One coffee brings 1200, and the first receipt still holds that after three preparations, so
    // each print starts its totals afresh. Two coffees give the second 2 x 1200 = 2400 without
    // touching the first.
    EXPECT_DOUBLE_EQ(Prvi.Zneski().Kalorije, 1200);
    EXPECT_DOUBLE_EQ(Drugi.Zneski().Kalorije, 2400);
    const auto Ima = [](const TIzpisMPRacunaSondaro& Izpis, const std::string& Vrstica) {
        const auto& Noga = Izpis.QRNoga->Lines();
        return std::find(Noga.begin(), Noga.end(), Vrstica) != Noga.end();
    };
    EXPECT_TRUE(Ima(Prvi, "Kalorije(kcal):  1.200"));
    EXPECT_TRUE(Ima(Drugi, "Kalorije(kcal):  2.400"));
    EXPECT_TRUE(Ima(Drugi, "Proteini(g)   :  3"));
    EXPECT_EQ(DrugaStran.Vrstica(DrugaStran.Povzetek() + 57), "Gotovina:|4,00");
}

// The paper width of the settings picks the layout the receipt printer
// gets: 58 the narrow one, anything else the wide one.
TEST_F(ReceiptLayoutTest, ThePaperWidthPicksTheLayoutOnThePrintServer)
{
    testing::CupsServer Tiskanje;
    // A second queue makes the printer check below meaningful: the job has to land on "Blagajna"
    // because the settings name it, not because it is the one queue there is.
    Tiskanje.AddQueue("Drugi", true);
    Tiskanje.AddQueue("Blagajna");
    print::SetPrintServer(Tiskanje.Socket());
    Zacni(";POSTiskalnik=Blagajna;POSPredal=Brez;SirinaPapirja=58");
    for (const auto& [Polje, Vrednost] : OsnovneNastavitve) Nastavi(Polje, Vrednost);
    Racun({{"K1", "Kava", 1, 2, 0, 22, "B"}}, {{"Gotovina", "2"}});
    testing::TempDir Mapa;
    // The width of 40 is narrower than 58 and still gets the wide page, which shows that the value
    // 58 itself is what counts and not a threshold.
    for (const auto& [Sirina, Papir] : std::vector<std::pair<std::string, double>>{{"58", 47.63}, {"80", 72.76}, {"40", 72.76}}) {
        SCOPED_TRACE(Sirina);
        Nastavi("SirinaPapirja", Sirina);
        // The server keeps the jobs of earlier rounds, so each round counts from here and expects
        // exactly one more.
        const std::size_t Prej = Tiskanje.Jobs().size();
        Prodaja->TiskajMPRacun(*Main);
        const auto Posli = Tiskanje.Jobs();
        ASSERT_EQ(Posli.size(), Prej + 1);
        // The captured output is read after the job has ended, because before that it may be
        // missing or incomplete.
        const auto Posel = Tiskanje.WaitForJobEnd(Posli.back().Id);
        ASSERT_TRUE(Posel);
        EXPECT_EQ(Posel->Printer, "Blagajna");
        const auto Pdf = Tiskanje.Capture("Blagajna", Posel->Id);
        ASSERT_TRUE(Pdf);
        const std::string Pot = Mapa.file("racun" + Sirina + ".pdf");
        // The temporary stream closes at the end of this statement, so the file is completely
        // written before it is read below.
        std::ofstream(Pot, std::ios::binary) << *Pdf;
        // PDF widths are in points, 72 to the inch of 25.4 mm: 47.63 mm make about 135 and 72.76
        // mm about 206.2.
        EXPECT_NEAR(testing::ReadPdfInfo(Pot).Width, Papir / 25.4 * 72, 0.5);
        EXPECT_FALSE(testing::PdfWordsNamed(testing::PdfWords(Pot), "Količina").empty());
        if (Sirina == "58") std::filesystem::copy_file(Pot, testing::ArtifactsDir() / "receipt_narrow_print.pdf",
                                                       std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace korvex::sales
