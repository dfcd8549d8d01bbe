// The wide receipt over the main window's current bill: the prepared layout
// (texts, tops in layout pixels, fonts) for a table of bills, the QR code
// read back with zbarimg, the PDF read with poppler's tools, and the print
// through the sales operations on a private print server.
#include "app/sales/receipts/izpis_mp_racuna_furs_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/sales/barcode_testsupport.h"
#include "app/sales/bill/document_key.h"
#include "app/sales/qr_payload.h"
#include "app/sales/receipts/receipt_testsupport.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using shell::TdZentavo;

// Where the fiscal block, the QR code and the footer went, from the
// summary's top.
struct TSpodaj {
    // Set for a delivery note as well, although no EOR prints there: the rule above the block is
    // expected 6 pixels higher in every case.
    int EOR;
    int QR;  // -1: not printed
    // With the codes printed the footer stands 134 below EOR. A delivery note has no codes and its
    // footer rises by a further 114, from 236 to 122.
    int Noga;
};

// Each case rings up one bill and compares whole rows of the summary. Three rates leave the lower
// block at its designed tops and each missing rate lifts it by 17. When the table is hidden
// altogether the block stands at 119, however many rates the bill has.
TEST_F(ReceiptLayoutTest, TheSummaryOfATableOfBills)
{
    Zacni();
    struct TPrimer {
        const char* Ime;
        // Laid over the base settings, so a case names only what differs.
        std::vector<std::pair<const char*, std::string>> Nastavitve;
        std::vector<TLine> Vrstice;
        // Fields of the bill's head. The payments here need not add up to the lines; the summary
        // prints them as they stand.
        std::vector<std::pair<const char*, std::string>> Glava;
        // The customer's code, empty for none. S1 is no VAT payer, which hides the VAT table
        // unless OsnovaNaParagonu is set.
        const char* Kupec;
        // Rows of the summary by their top from the band's top.
        std::map<int, std::string> Vrste;
        TSpodaj Spodaj;
        std::vector<std::string> Brez;  // texts the receipt must not hold
        std::string Torta = {};         // the detail row of the line "Torta"
    };
    // Prices include VAT: 10 at 22 % splits into 8,20 and 1,80, and 5 at 9.5 % into 4,57 and 0,43.
    const TLine Kava{"K1", "Kava", 1, 10, 0, 22, "B"};
    const TLine Kruh{"K2", "Kruh", 1, 5, 0, 9.5, "B"};
    const TLine Knjiga{"K3", "Knjiga", 2, 1, 0, 0, "B"};
    // Some sums worth knowing: a 10 % discount on 1,25 is 0,125 and counts as 0,12, so two such
    // lines give 0,24 and not 0,25. The 5 % line of 4,00 is in Skupaj (14,00) but not in Za
    // plačilo (10,00). The G line of three pieces at 2,00 is worth 2,00, not 6,00.
    const std::vector<TPrimer> Primeri = {
        {"22 and 9.5",
         {},
         {Kava, Kruh},
         {{"Gotovina", "15"}},
         "",
         {{2, "Skupaj:|15,00"},
          {19, "Popusti:|0,00"},
          {34, "Za plačilo:|15,00|Eur"},
          {61, "Stopnja DDV|Z DDV|DDV|Gotovina:|15,00"},
          {78, "DDV 22 %|8,20|1,80"},
          {95, "DDV 9.5%|4,57|0,43"}},
         {119, 167, 253},
         {"DDV 0 %"}},
        {"all three classes",
         {},
         {Kava, Kruh, Knjiga},
         {{"Gotovina", "17"}},
         "",
         {{78, "DDV 22 %|8,20|1,80"}, {95, "DDV 9.5%|4,57|0,43"}, {111, "DDV 0 %|2,00|0,00"}},
         {136, 184, 270},
         {}},
        {"only zero rate",
         {},
         {Knjiga},
         {{"Gotovina", "2"}},
         "",
         {{61, "Stopnja DDV|Z DDV|DDV|Gotovina:|2,00"}, {78, "DDV 0 %|2,00|0,00"}},
         {102, 150, 236},
         {"DDV 22 %", "DDV 9.5%"}},
        {"seller is no VAT payer",
         {{"Zavezanec", "Ne"}},
         {Kava, Kruh, Knjiga},
         {{"Gotovina", "17"}},
         "",
         {{34, "Za plačilo:|17,00|Eur"}, {61, "Gotovina:|17,00"}},
         {119, 167, 253},
         {"Stopnja DDV", "DDV 22 %"}},
        {"customer is no VAT payer",
         {},
         {Kava},
         {{"Gotovina", "10"}},
         "S1",
         {{61, "Gotovina:|10,00"}},
         {119, 167, 253},
         {"Stopnja DDV", "DDV 22 %"}},
        {"customer is no VAT payer, base on every receipt",
         {{"OsnovaNaParagonu", "True"}},
         {Kava},
         {{"Gotovina", "10"}},
         "S1",
         {{78, "DDV 22 %|8,20|1,80"}},
         {102, 150, 236},
         {}},
        {"a 5 % line in the gross only, cash, card and voucher",
         {},
         {Kava, {"K9", "Tisk", 1, 4, 0, 5, "B"}},
         {{"Gotovina", "10"}, {"Kartice", "5"}, {"Boni", "2"}},
         "",
         {{2, "Skupaj:|14,00"},
          {34, "Za plačilo:|10,00|Eur"},
          {61, "Stopnja DDV|Z DDV|DDV|Gotovina:|10,00"},
          {78, "DDV 22 %|8,20|1,80|Kartice:|5,00"},
          {98, "Drugo:|2,00"}},
         {102, 150, 236},
         {}},
        {"card only, discounts rounded per line",
         {},
         {{"K1", "Kava", 1, 1.25, 10, 22, "B"}, {"K1", "Kava", 1, 1.25, 10, 22, "B"}},
         {{"Kartice", "5"}},
         "",
         {{2, "Skupaj:|2,50"}, {19, "Popusti:|0,24"}, {61, "Stopnja DDV|Z DDV|DDV|Kartice|5,00"}},
         {102, 150, 236},
         {"Gotovina:", "Kartice:"}},
        {"neither cash nor card, a line of no quantity, a G line and one without a code",
         {},
         {{"K1", "Nic", 0, 10, 0, 22, "B"}, {"K5", "Torta", 3, 2, 0, 22, "G"}, {" ", "Brez", 1, 3, 0, 22, "B"}},
         {},
         "",
         {{2, "Skupaj:|5,00"}, {61, "Stopnja DDV|Z DDV|DDV|Drugo|0,00"}, {78, "DDV 22 %|4,10|0,90"}},
         {102, 150, 236},
         {"Nic", "Brez"},
         "Torta|3,00|0|2,00|2,00"},
        {"delivery note",
         {{"NegotovinaJeDobavnica", "True"}},
         {Kava},
         {{"Negotovina", "10"}},
         "",
         {{61, "Stopnja DDV|Z DDV|DDV|Drugo|10,00"}},
         {102, -1, 236 - 114},
         {"EOR: TESTNI IZPIS RAČUNA", "ZOI: TESTNI IZPIS RAČUNA"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        // All cases share one main window, so the base settings are written back first; otherwise
        // one case's Zavezanec=Ne would reach the next.
        for (const auto& [Polje, Vrednost] : OsnovneNastavitve) Nastavi(Polje, Vrednost);
        for (const auto& [Polje, Vrednost] : Primer.Nastavitve) Nastavi(Polje, Vrednost);
        Racun(Primer.Vrstice, Primer.Glava, Primer.Kupec);
        // A new receipt for each case, so no element keeps a position or a hidden state from the
        // case before.
        TIzpisMPRacunaFURS Izpis(*Main);
        const TStran Stran = Pripravi(Izpis.QuickRep1);
        const int Povzetek = Stran.Povzetek();
        // A row is all the texts with the same top, joined by bars. That is why the VAT heading
        // and the first payment, both at 61, are expected as one string.
        for (const auto& [Vrh, Vrsta] : Primer.Vrste) EXPECT_EQ(Stran.Vrstica(Povzetek + Vrh), Vrsta) << Vrh;
        for (const auto& Besedilo : Primer.Brez) EXPECT_FALSE(Stran.Ima(Besedilo)) << Besedilo;
        if (!Primer.Torta.empty()) EXPECT_EQ(Stran.Vrstica(Stran.Vrh("Torta")), Primer.Torta);
        // A QR top of -1 marks the delivery note, which has neither the EOR and ZOI texts nor the
        // code.
        const bool Dobavnica = Primer.Spodaj.QR < 0;
        if (!Dobavnica) {
            EXPECT_EQ(Stran.Vrh("EOR: TESTNI IZPIS RAČUNA") - Povzetek, Primer.Spodaj.EOR);
            EXPECT_EQ(Stran.Vrh("ZOI: TESTNI IZPIS RAČUNA") - Povzetek, Primer.Spodaj.EOR + 16);
        }
        // The code is placed as a printable object without text, so it is found by its pointer.
        const auto Koda = std::find_if(Stran.Items.begin(), Stran.Items.end(), [&Izpis](const auto& Item) {
            return Item.Kind == report::TPlacedItem::ikPrintable && Item.Printable == Izpis.QRKoda;
        });
        EXPECT_EQ(Koda != Stran.Items.end(), !Dobavnica);
        if (!Dobavnica) {
            // Top is already counted from the band, unlike the placed items, whose tops are
            // counted from the page and need Povzetek taken off.
            EXPECT_EQ(Izpis.QRKoda->Top(), Primer.Spodaj.QR);
            EXPECT_EQ(Izpis.QRKoda->Text(), "TESTNI RACUN");
        }
        EXPECT_EQ(Stran.Vrh("Hvala za nakup!") - Povzetek, Primer.Spodaj.Noga);
        // The rule above the fiscal block goes with the table.
        EXPECT_EQ(Izpis.QRCrtaSpodaj->Top(), Primer.Spodaj.EOR - 6);
        // The footer's designed top is 270 in a band of 288, and these 18 pixels stay below it
        // however far it moves up.
        EXPECT_EQ(Izpis.SummaryBand1->Height(), Primer.Spodaj.Noga + 18);
    }
}

// Covers the parts above the lines and the footer's text: the company block with blank rows or a
// logo, the number's font size, the customer block, the column colour and the order of the
// footer's lines.
TEST_F(ReceiptLayoutTest, HeaderTitleAndFooterOfATableOfBills)
{
    Zacni();
    NastaviUro();
    {
        // As large as the room the constructor gives to the logo, 174 by 64.
        QImage Logotip(174, 64, QImage::Format_RGB32);
        Logotip.fill(Qt::darkBlue);
        ASSERT_TRUE(Logotip.save(QString::fromStdString(Data.file("MPLogotip.jpg")), "JPG"));
    }
    // The text is in Windows-1250 with CRLF ends, and the footer must show it as Obiščite nas. The
    // line of spaces only is dropped, while the two spaces that open the last line are kept.
    std::ofstream(Program.file("MpRacunText.txt"), std::ios::binary)
        << "Reklamacije v 8 dneh\r\n   \r\n  Obi\x9a\xe8ite nas\r\n";
    const TLine Kava{"K1", "Kava", 2, 1.5, 0, 22, "B"};
    struct TPrimer {
        const char* Ime;
        std::vector<std::pair<const char*, std::string>> Nastavitve;
        std::vector<std::pair<const char*, std::string>> Glava;
        const char* Kupec;
        QString Dokument;
        // Written to Produkcija. When false, the title carries the mark TESTNI RAČUN.
        bool Davcno;
        // Rows of the page header (from the page's top) and of the title
        // band (from its top), by their tops.
        std::map<int, std::string> Glavne;
        std::map<int, std::string> Naslovne;
        // The header is 94 high as designed. Each blank company row takes 17 off (two give 60, one
        // gives 77) and the logo adds 66, which gives 160.
        int VisinaGlave;
        // PP1-BL1-1 prints at 14 and PP1-BL1-1234567890, with its 18 characters, at 12. Wide
        // letters can bring the size down to 9, below the smallest one the receipt asks for.
        double Velikost;  // of the number, 0 when it is hidden
        // Left empty where the case does not check the footer.
        std::vector<std::string> Noga;  // the footer's lines, in order
        const char* Prostor = "PP1";    // the business premise's mark
        // BarvaRacuna and the column header's colour it gives.
        std::pair<const char*, os::TColor> Barva = {"Siva", 0x808080};
    };
    // Own use and the delivery note put the number into the caption itself, as in Lastna
    // raba:5-2026, so the separate number is hidden and its size is given as 0. The copy's mark is
    // one above the stored count: Kopija=2 prints KOPIJA ŠT. 3.
    const std::vector<TPrimer> Primeri = {
        {"a full company block, a customer, a storno, test mode",
         {{"Naziv2", ""}, {"Naslov2", ""}},
         {{"StornoRacun", "PP1-BL1-7"}},
         "S1",
         "MP",
         false,
         {{1, "Trgovina Lipa"}, {23, "Glavna 1"}, {41, "1000|Ljubljana"}},
         {{0, "Račun št.:|PP1-BL1-1"},
          {24, "Kraj izdaje blaga:|Ljubljana|Ura:|10:20:30"},
          {42, "Ident.št. za DDV:|SI12345678|Datum:|16.12.2026"},
          {58, "TESTNI RAČUN"},
          {60, "Prodajalec:|Ana"},
          {78, "Kupec:|Novak d.o.o."},
          {95, "Cesta 5"},
          {112, "2000 Maribor"},
          {129, "ID za DDV: SI999"}},
         60,
         14,
         {"Hvala za nakup!", "", "Storno računa:PP1-BL1-7", "", "Reklamacije v 8 dneh", "  Obiščite nas", "", "",
          "", ""}},
        {"logo, a fiscal copy, a long number",
         {{"AliIzpisLogotipa", "True"}},
         {{"Status", "4"}, {"Kopija", "2"}, {"Stevilka", "1234567890"}},
         "",
         "MP",
         true,
         {{64, "Trgovina Lipa"}, {85, "Lipa d.o.o."}, {103, "Glavna 1"}, {121, "1000|Ljubljana"},
          {139, "Poslovalnica Center"}},
         {{0, "Račun št.:|PP1-BL1-1234567890"}, {58, "KOPIJA ŠT. 3"}},
         160,
         12,
         {"Hvala za nakup!", "Reklamacije v 8 dneh", "  Obiščite nas", "", "", "", ""}},
        {"a number of 24 characters, nutrition",
         {{"SestavaHrane", "True"}, {"Naslov1", ""}},
         {{"Stevilka", "1234567890"}, {"Tekst1", "Miza 4"}},
         "",
         "MP",
         true,
         {{1, "Trgovina Lipa"}, {22, "Lipa d.o.o."}, {41, "1000|Ljubljana"}, {59, "Poslovalnica Center"}},
         {{0, "Račun št.:|12345678-BL1-1234567890"}},
         77,
         10,
         {"Miza 4", "Sestava hrane", std::string(76, '-'), "Proteini(g)   :  3", "Hidrati (g)   :  4",
          "Maščobe (g)   :  1", "Kalorije(kcal):  2.400", std::string(76, '-'), "", "", "Hvala za nakup!",
          "Reklamacije v 8 dneh", "  Obiščite nas", "", "", "", ""},
         "12345678",
         {"Bela", 0xFFFFFF}},
        {"a number of wide letters fits beside its caption",
         {},
         {{"Stevilka", "1234567890"}},
         "",
         "MP",
         true,
         {},
         {{0, "Račun št.:|PROSTOR77-BL1-1234567890"}},
         94,
         9,
         {},
         "PROSTOR77",
         {"siva", 0xC0C0C0}},
        {"own use",
         {},
         {{"Stevilka", "5"}},
         "",
         "LR",
         true,
         {},
         {{0, "Lastna raba:5-2026"}},
         94,
         0,
         {},
         "PP1",
         {"Srebrna", 0xC0C0C0}},
        {"delivery note",
         {{"NegotovinaJeDobavnica", "True"}},
         {{"Negotovina", "3"}},
         "",
         "MP",
         true,
         {},
         {{0, "Dobavnica:1-2026"}},
         94,
         0,
         {"Hvala za nakup!", "", "", "", "Blago prejel:                  Blago oddal:", "", "", "", "",
          "Reklamacije v 8 dneh", "  Obiščite nas", "", "", "", ""},
         "PP1",
         {"", 0xC0C0C0}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        for (const auto& [Polje, Vrednost] : OsnovneNastavitve) Nastavi(Polje, Vrednost);
        for (const auto& [Polje, Vrednost] : Primer.Nastavitve) Nastavi(Polje, Vrednost);
        NastaviFURS("Produkcija", Primer.Davcno ? "True" : "False");
        NastaviFURS("OznakaPoslovnegaProstora", Primer.Prostor);
        // The name is matched by case: Siva gives the dark grey, while siva and an empty name give
        // silver.
        Nastavi("BarvaRacuna", Primer.Barva.first);
        Racun({Kava}, Primer.Glava, Primer.Kupec, Primer.Dokument);
        TIzpisMPRacunaFURS Izpis(*Main);
        const TStran Stran = Pripravi(Izpis.QuickRep1);
        for (const auto& [Vrh, Vrsta] : Primer.Glavne) EXPECT_EQ(Stran.Vrstica(Vrh), Vrsta) << Vrh;
        // The page has no top margin, so the title's top equals the height of the page header.
        const int Naslov = Stran.Naslov();
        EXPECT_EQ(Naslov, Primer.VisinaGlave);
        for (const auto& [Vrh, Vrsta] : Primer.Naslovne) EXPECT_EQ(Stran.Vrstica(Naslov + Vrh), Vrsta) << Vrh;
        // Only the logo's case expects a row at 64, the first company line moved down by 63, so
        // that entry also tells whether a logo is due.
        EXPECT_EQ(Izpis.QRLogotip->Enabled(), Primer.Glavne.count(64) == 1);
        // The customer block grows with its lines; without one it goes.
        EXPECT_EQ(Izpis.TitleBand1->Height(), std::string(Primer.Kupec).empty() ? 81 : 98);
        EXPECT_EQ(Stran.Ima("Kupec:"), !std::string(Primer.Kupec).empty());
        if (Primer.Velikost > 0) {
            const auto* Stevilka = Stran.Najdi(Izpis.QRStevilka->Caption());
            ASSERT_NE(Stevilka, nullptr);
            EXPECT_EQ(Stevilka->Font.Size, Primer.Velikost);
            EXPECT_TRUE(Stevilka->Font.Bold);
        } else {
            // The caption is looked up as the element holds it, so this fails if the hidden number
            // is still placed on the page.
            EXPECT_FALSE(Stran.Ima(Izpis.QRStevilka->Caption()));
        }
        if (!Primer.Noga.empty()) EXPECT_EQ(Izpis.QRNoga->Lines(), Primer.Noga);
        // The column header's colour, and a caption's: the rectangle placed
        // under its text.
        EXPECT_EQ(Izpis.ColumnHeaderBand1->Color(), Primer.Barva.second);
        const auto Napis = std::find_if(Stran.Items.begin(), Stran.Items.end(),
                                        [](const auto& Item) { return Item.Text == "Količina"; });
        // Makes sure that an item stands before the caption, since the checks below step back by
        // one.
        ASSERT_NE(Napis, Stran.Items.begin());
        ASSERT_NE(Napis, Stran.Items.end());
        EXPECT_EQ((Napis - 1)->Kind, report::TPlacedItem::ikRect);
        EXPECT_EQ((Napis - 1)->Rect.topLeft(), Napis->Rect.topLeft());
        EXPECT_EQ((Napis - 1)->Fill, Primer.Barva.second);
        // Every text in Liberation Sans and within the paper; the number
        // clear of its caption.
        for (const auto& Item : Stran.Items) {
            if (Item.Kind != report::TPlacedItem::ikText) continue;
            EXPECT_EQ(Item.Font.Name, "Liberation Sans") << Item.Text;
            // The text itself is measured, not its box, because a long text could run out of a box
            // that lies within the paper.
            const double Sirina = report::TextWidth(Item.Font, Item.Text);
            // QRect's right() is the last pixel inside the box, hence the 1 added before the width
            // is taken off.
            const double Levo = Item.Alignment == report::taLeftJustify    ? Item.Rect.left()
                                : Item.Alignment == report::taRightJustify ? Item.Rect.right() + 1 - Sirina
                                                                           : Item.Rect.center().x() - Sirina / 2;
            // The footer's rule of 76 hyphens is a little wider than the
            // paper, as it stands.
            if (Item.Text == std::string(76, '-')) continue;
            EXPECT_GE(Levo, 0) << Item.Text;
            // One pixel over the printable 271, to allow for fractions in the measured width.
            EXPECT_LE(Levo + Sirina, 272) << Item.Text;
        }
        // Skipped for own use and delivery notes, whose caption is different and already holds the
        // number.
        if (const auto* Napis = Stran.Najdi("Račun št.:"); Napis && Primer.Velikost > 0)
            EXPECT_LT(Napis->Rect.left() + report::TextWidth(Napis->Font, Napis->Text),
                      Stran.Najdi(Izpis.QRStevilka->Caption())->Rect.left());
        // One picture is enough; the first case has the customer and the longest title.
        if (&Primer == &Primeri.front())
            Izpis.QuickRep1.Prepare().SavePagePng(0, (testing::ArtifactsDir() / "receipt_wide_bill.png").string(), 200);
    }
}

// The QR code as a reader sees it on the page rendered at 300 dpi.
std::string PreberiQR(const report::TPreparedReport& Pripravljen)
{
    // Reads the first page only; a continuous receipt is expected on one page.
    return testing::DecodeBarcode(Pripravljen.RenderPage(0, 300));
}

// Receipts in a row: a fiscal one and one of own use without a fiscal
// record, each with its own QR payload and totals, then one without the
// fiscal settings' row; the first as a PDF.
TEST_F(ReceiptLayoutTest, TheQrCodeAndThePdfOfTwoReceiptsInARow)
{
    Zacni();
    NastaviFURS("Produkcija", "True");
    // The bill comes before its fiscal record, because Kljuc() gives the key of the bill now open.
    Racun({{"K1", "Kava", 1, 1234.5, 0, 22, "B"}}, {{"Gotovina", "1234.5"}});
    AddRows("furs", {"Kljuc=" + Kljuc() + ";ZOI=a4f1e2b3c4d5e6f708192a3b4c5d6e7f;EOR=1b2c3d4e-0000-1111-2222-333344445555;"
                     "DatumUraRacuna=2016-03-07 09:05"});
    TIzpisMPRacunaFURS Prvi(*Main);
    const auto PrviPripravljen = Prvi.QuickRep1.Prepare();
    // The payload holds the ZOI turned from hexadecimal to decimal, the tax number and the time.
    // The time is that of the fiscal record, 2016-03-07 09:05 with zero seconds, not that of the
    // print.
    EXPECT_EQ(PreberiQR(PrviPripravljen),
              QRKoda(ZOIDec("a4f1e2b3c4d5e6f708192a3b4c5d6e7f"), "12345678", "160307090500"));
    const TStran PrvaStran{PrviPripravljen.Page(0).Items};
    EXPECT_TRUE(PrvaStran.Ima("EOR:1b2c3d4e-0000-1111-2222-333344445555"));
    EXPECT_TRUE(PrvaStran.Ima("ZOI:a4f1e2b3c4d5e6f708192a3b4c5d6e7f"));
    PrviPripravljen.SavePagePng(0, (testing::ArtifactsDir() / "receipt_wide.png").string(), 300);

    // Own use has no fiscal record: the payload of empty values.
    Racun({{"K1", "Kava", 2, 1, 0, 22, "B"}}, {{"Stevilka", "5"}}, {}, "LR");
    TIzpisMPRacunaFURS Drugi(*Main);
    const auto DrugiPripravljen = Drugi.QuickRep1.Prepare();
    // With no record the ZOI becomes 39 zeros and the time is day zero of a TDateTime, 1899-12-30,
    // written as 991230000000.
    const std::string Zacetek = std::string(39, '0') + "12345678" + "991230000000";
    int Vsota = 0;
    for (const char Znak : Zacetek) Vsota += Znak - '0';
    // The last digit is the sum of the other 59 modulo 10. Here 36 from the tax number and 24 from
    // the date make 60, so it is 0.
    EXPECT_EQ(PreberiQR(DrugiPripravljen), Zacetek + std::to_string(Vsota % 10));
    const TStran DrugaStran{DrugiPripravljen.Page(0).Items};
    EXPECT_TRUE(DrugaStran.Ima("EOR:"));
    EXPECT_TRUE(DrugaStran.Ima("ZOI:"));

    // Read after the second receipt was prepared: each instance keeps its own totals.
    EXPECT_DOUBLE_EQ(Prvi.Zneski().Skupaj, 1234.5);
    EXPECT_DOUBLE_EQ(Drugi.Zneski().Skupaj, 2);
    // A second preparation of one receipt starts its totals again.
    const TStran Znova{Drugi.QuickRep1.Prepare().Page(0).Items};
    // The same instance prepared again must show 2 and not 4, so the start of the report has to
    // clear the sums.
    EXPECT_DOUBLE_EQ(Drugi.Zneski().Skupaj, 2);
    EXPECT_EQ(Znova.Vrstica(Znova.Povzetek() + 2), "Skupaj:|2,00");

    // Without the fiscal settings' row the receipt prints in test mode with
    // an empty premise and device, and raises nothing.
    Main->Ukaz->Close();
    Main->Ukaz->SQL().Clear();
    Main->Ukaz->SQL().Add("delete from podatkimaticnifurs");
    Main->Ukaz->ExecSQL();
    // The open dataset still holds the deleted row; only opening it again makes the main window
    // see the empty table.
    Main->MaticniPodatkiFURS->Close();
    Main->MaticniPodatkiFURS->Open();
    Racun({{"K1", "Kava", 1, 2, 0, 22, "B"}}, {});
    TIzpisMPRacunaFURS Tretji(*Main);
    const TStran TretjaStran{Tretji.QuickRep1.Prepare().Page(0).Items};
    // The number joins premise, device and serial number with hyphens, so two empty parts leave
    // --1.
    EXPECT_EQ(TretjaStran.Vrstica(TretjaStran.Naslov()), "Račun št.:|--1");
    EXPECT_TRUE(TretjaStran.Ima("TESTNI RAČUN"));
    EXPECT_EQ(Tretji.QRKoda->Text(), "TESTNI RACUN");

    testing::TempDir Mapa;
    const std::string Pot = Mapa.file("racun.pdf");
    // Saved after two further receipts were prepared, so the first prepared report must not depend
    // on the bill now open.
    PrviPripravljen.SaveToPdf(Pot);
    const auto Besede = testing::PdfWords(Pot);
    for (const char* Beseda : {"Račun", "Količina", "plačilo:", "1.234,50"})
        EXPECT_FALSE(testing::PdfWordsNamed(Besede, Beseda).empty()) << Beseda;
    // 72.76 mm is about 206.25 points.
    EXPECT_NEAR(testing::ReadPdfInfo(Pot).Width, 72.76 / 25.4 * 72, 0.5);
}

TEST_F(ReceiptLayoutTest, PrintingThroughTheSalesOperations)
{
    testing::CupsServer Tiskanje;
    // The server's default queue, which is not the one in the settings, so a receipt that ignored
    // POSTiskalnik would land here.
    Tiskanje.AddQueue("Drugi", true);
    Tiskanje.AddQueue("Blagajna");
    print::SetPrintServer(Tiskanje.Socket());
    Zacni(";POSTiskalnik=Blagajna;POSPredal=Tiskalnik;POSTipTiskalnika=STAR SP-200;SirinaPapirja=80");
    NastaviFURS("Produkcija", "True");
    Racun({{"K1", "Kava", 1, 2, 0, 22, "B"}}, {{"Gotovina", "2"}});
    AddRows("furs", {"Kljuc=" + Kljuc() + ";ZOI=ff;EOR=E1;DatumUraRacuna=2026-12-16 10:20"});

    Prodaja->TiskajMPRacun(*Main);
    const auto Posli = Tiskanje.Jobs();
    // The drawer's job goes first and the receipt follows as a job of its own.
    ASSERT_EQ(Posli.size(), 2u);
    const auto Predal = Tiskanje.WaitForJobEnd(Posli[0].Id);
    ASSERT_TRUE(Predal);
    EXPECT_EQ(Predal->Title, "Predal");
    // The length is given because the first byte is zero; without it the expected string would be
    // empty.
    EXPECT_EQ(Tiskanje.Capture("Blagajna", Predal->Id), std::string("\x00\x07", 2));
    const auto Racun = Tiskanje.WaitForJobEnd(Posli[1].Id);
    ASSERT_TRUE(Racun);
    EXPECT_EQ(Racun->Printer, "Blagajna");
    const auto Pdf = Tiskanje.Capture("Blagajna", Racun->Id);
    ASSERT_TRUE(Pdf);
    const auto Shranjen = testing::ArtifactsDir() / "receipt_wide_print.pdf";
    std::ofstream(Shranjen, std::ios::binary) << *Pdf;
    testing::TempDir Mapa;
    // The captured PDF is rendered by poppler, so the code is read from what reached the printer
    // and not from the prepared report.
    const auto Slika =
        testing::RunProgram({"pdftoppm", "-r", "300", "-png", "-singlefile", Shranjen.string(), Mapa.file("stran")});
    ASSERT_TRUE(Slika.Ok()) << Slika.Err;
    QImage Stran(QString::fromStdString(Mapa.file("stran.png")));
    // The ZOI ff is 255, padded with 36 zeros to 39 digits.
    EXPECT_EQ(testing::DecodeBarcode(Stran),
              QRKoda(std::string(36, '0') + "255", "12345678", "261216102000"));

    // An unknown printer name prints on the server's default queue.
    Nastavi("POSTiskalnik", "Neznan");
    // With the drawer switched off the second print adds one job, so three are expected in all.
    Nastavi("POSPredal", "Brez");
    Prodaja->TiskajMPRacun(*Main);
    const auto Vsi = Tiskanje.Jobs();
    ASSERT_EQ(Vsi.size(), 3u);
    const auto Privzet = Tiskanje.WaitForJobEnd(Vsi[2].Id);
    ASSERT_TRUE(Privzet);
    EXPECT_EQ(Privzet->Printer, "Drugi");
}

}  // namespace
}  // namespace korvex::sales
