// The sales screen's operations on real devices: the customer display on a
// pseudo-terminal pair, the cash drawer on a private print server.
#include "app/sales/sales_operations.h"


#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/serial/com_port.h"
#include "platform/serial/pty_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using shell::TdZentavo;
using shell::TNastavitve;

using testing::TZapisRacunov;

// Runs the real operations inside a started main window. A test calls Zacni first, since Prodaja
// is null until then; devices and print server are chosen by each test itself.
class SalesOperationsTest : public testing::ShellTest {
protected:
    // The port map and the print server are set for the whole process, so they are put back here
    // lest the next test inherit a pseudo-terminal or a private server.
    void TearDown() override
    {
        serial::SetComPortDevices(serial::DefaultComPortDevices());
        print::SetPrintServer("");
        ShellTest::TearDown();
    }
    // Maticni becomes the single settings row and must be complete before the start, because
    // start-up already reads it, for example the display's port. A null Racuni leaves the choice
    // of layouts to the constructor of TSalesOperations.
    TdZentavo& Zacni(const std::string& Maticni, std::unique_ptr<TReceiptLayouts> Racuni = nullptr)
    {
        MakeTables({{"podatkimaticni", {Maticni}}});
        shell::TShellServices Services;
        auto Operacije = std::make_unique<TSalesOperations>(std::move(Racuni));
        // The plain pointer is taken before the ownership moves into the services; it is borrowed
        // and must not be deleted.
        Prodaja = Operacije.get();
        Services.Prodaja = std::move(Operacije);
        TdZentavo& Okno = Start(std::move(Services));
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // Changes the main window's copy of the settings, as a save does.
    static void Nastavi(TdZentavo& Okno, const char* Polje, const std::string& Vrednost)
    {
        Okno.MaticniPodatki->Edit();
        Okno.MaticniPodatki->FieldByName(Polje)->SetAsString(Vrednost);
        Okno.MaticniPodatki->Post();
    }
    // The settings window, shown on the receipt page.
    static TNastavitve* StranBlagajna(TdZentavo& Glavno)
    {
        auto* Okno = ui::Create<TNastavitve>(Glavno);
        Okno->show();
        Okno->Zavihki->SetActivePage(Okno->ZavihekBlagajna);
        return Okno;
    }
    TSalesOperations* Prodaja = nullptr;
};

// Needs no window and no port: the width, folding and byte conversions work on text alone, so an
// unconnected TSalesOperations is enough.
TEST(DisplayLinesTest, WidthsAndFoldingOfTheDisplayLines)
{
    TSalesOperations Operacije;
    struct TPrimer {
        QString Dobljeno, Pricakovano;
    };
    // LSirina pads on the left: 18 characters at width 20 get two blanks in front. Both width
    // functions keep the start of a long text, so 23 or 25 digits come back as the first 20.
    // Letters outside the folding table, such as "ä", stay as they are.
    const TPrimer Primeri[] = {
        {Operacije.LSirina("Skupaj:   Vse okey", 20), "  Skupaj:   Vse okey"},
        {Operacije.LSirina("Testni izpis prikazovalnika", 30), "   Testni izpis prikazovalnika"},
        {Operacije.LSirina("12345678901234567890123", 20), "12345678901234567890"},
        {TSalesOperations::DSirina("1234567890123456789012345", 20), "12345678901234567890"},
        {TSalesOperations::DSirina("Kava", 6), "Kava  "},
        {TSalesOperations::DisplaySumniki("ŠšČčŽžĐđĆć"), "SsCcZzDdCc"},
        {TSalesOperations::DisplaySumniki("Čaj s smetano, ä ü ő"), "Caj s smetano, ä ü ő"},
    };
    for (const TPrimer& Primer : Primeri) EXPECT_EQ(Primer.Dobljeno, Primer.Pricakovano);
    // Windows-1250 on the wire, a character it lacks as "?".
    EXPECT_EQ(DisplayBytes("Šä€ 1,50"), QByteArray("\x8A\xE4\x80 1,50"));
    // The "b" after the arrow shows that the conversion goes on past a character without a byte.
    EXPECT_EQ(DisplayBytes("a→b"), QByteArray("a?b"));
}

TEST_F(SalesOperationsTest, TheDisplayTestAndAnUpdateReachThePortOrNothing)
{
    serial::testing::TPtyPair Zaslon;
    ASSERT_TRUE(Zaslon.Ok());
    testing::TempDir Prazno;
    // COM3 leads to the pseudo-terminal whose other end the test reads. COM4 leads to a file that
    // does not exist in an empty directory, so opening it must fail.
    serial::SetComPortDevices({{"COM3", QString::fromStdString(Zaslon.SlavePath)},
                               {"COM4", QString::fromStdString(Prazno.file("ni_naprave"))}});
    TdZentavo& Glavno = Zacni("Leto=2026;Verzija=17.02.10;POSDisplay=COM2");
    // Start-up took the stored port; only 1 .. 6 change it.
    EXPECT_EQ(Prodaja->ComPort1.Port, "COM2");
    EXPECT_EQ(Glavno.Prodaja().PortDisplay(), "COM2");
    // The steps build on each other: 0 and 7 must keep COM2, 3 changes it, -1 must then keep COM3,
    // and 6 is the upper limit that still counts.
    for (const auto& [Stevilka, Port] : std::vector<std::pair<int, QString>>{{0, "COM2"}, {7, "COM2"}, {3, "COM3"},
                                                                             {-1, "COM3"}, {6, "COM6"}}) {
        Prodaja->VpisPortaDisplay(Glavno, Stevilka);
        EXPECT_EQ(Prodaja->ComPort1.Port, Port) << Stevilka;
    }

    TNastavitve* Okno = StranBlagajna(Glavno);
    // The test writes both texts as given, unfolded and unpadded to the line.
    Okno->VnosPOSDisplay->SetItemIndex(3);
    // The item index equals the port number because item 0 is "brez", so item 3 selects COM3 and
    // the double click writes to the pseudo-terminal.
    testing::DoubleClick(*Okno->VnosPOSDisplay);
    // The first text fills 30 characters and the second 20, both padded on the left and sent
    // without a separator.
    EXPECT_EQ(Zaslon.ReadAll(), "   Testni izpis prikazovalnika  Skupaj:   Vse okey");
    EXPECT_EQ(Prodaja->ComPort1.Port, "COM3");
    EXPECT_FALSE(Prodaja->ComPort1.Connected());
    // "brez" does nothing; a port without its device shows nothing and
    // raises nothing.
    for (const int Izbira : {0, 4}) {
        Okno->VnosPOSDisplay->SetItemIndex(Izbira);
        testing::DoubleClick(*Okno->VnosPOSDisplay);
        // Choice 0 keeps the COM3 of the step before; choice 4 is stored as the port although its
        // device cannot be opened.
        EXPECT_EQ(Prodaja->ComPort1.Port, Izbira == 0 ? "COM3" : "COM4");
        EXPECT_FALSE(Prodaja->ComPort1.Connected());
    }
    // The earlier ReadAll took the first 50 characters, so an empty result means that neither
    // choice wrote anything more.
    EXPECT_EQ(Zaslon.ReadAll(), "");
    EXPECT_EQ(Okno->VnosPOSDisplay->ItemIndex(), 4);
    testing::ExpectNotBlank(testing::Grab(*Okno, "stran_izpis_racuna"), Okno->size());
    Okno->Close();

    // An update: each line folded and made 20 characters, in one burst.
    Prodaja->VpisPortaDisplay(Glavno, 3);
    Prodaja->IzpisNaPOSDisplay(Glavno, "2,50 Čaj s smetano", "Za plačilo:1.234.567,50 €");
    // The first text has 18 characters and gets two blanks. The second is cut after 20, which
    // drops ",50 €" from the amount.
    EXPECT_EQ(Zaslon.ReadAll(), "2,50 Caj s smetano  Za placilo:1.234.567");
    // With "Brez" stored the port is not opened.
    Nastavi(Glavno, "POSDisplay", "Brez");
    // The port is still the working COM3, so the silence that follows can only come from the
    // setting.
    Prodaja->IzpisNaPOSDisplay(Glavno, "Kava", "Skupaj:   1,20");
    EXPECT_EQ(Zaslon.ReadAll(), "");
}

TEST_F(SalesOperationsTest, TheTestReceiptPulsesTheDrawerAndPrintsTheTestLineAlone)
{
    testing::CupsServer Tiskanje;
    // A second queue gives the printer's name something to choose between; at the end nothing may
    // have arrived here.
    Tiskanje.AddQueue("Drugi");
    Tiskanje.AddQueue("Blagajna");
    print::SetPrintServer(Tiskanje.Socket());
    auto Racuni = std::make_unique<TZapisRacunov>();
    // Klici and Napaka are shared with the recorder, so the test takes its handles before the
    // recorder moves into the window.
    const auto Klici = Racuni->Klici;
    const auto Napaka = Racuni->Napaka;
    TdZentavo& Glavno = Zacni("Leto=2026;Verzija=17.02.10;POSTiskalnik=Blagajna;SirinaPapirja=58", std::move(Racuni));
    TNastavitve* Okno = StranBlagajna(Glavno);
    const std::size_t VrsticPrej = Select("select sifra from pozicije").size();
    const std::vector<std::string> Imena = print::PrinterNames();
    // The layouts receive the printer as an index into PrinterNames. It is looked up by name here,
    // so the test does not depend on the order of the queues.
    const auto Blagajna = std::find(Imena.begin(), Imena.end(), "Blagajna");
    ASSERT_NE(Blagajna, Imena.end());
    const int IndeksBlagajne = static_cast<int>(Blagajna - Imena.begin());

    const QString TestnaVrstica = "001|TESTNI ARTIKEL|1|48|22";
    // The drawer job: its exact bytes, an empty job that is cancelled (a
    // model without a code), or no job at all.
    enum TPosel { Bajti, Preklican, Nobenega };
    struct TPrimer {
        const char* Predal;
        const char* Model;
        const char* Sirina;
        TPosel Posel;
        std::string Koda;
        bool Ozek;
        bool OdprtRacun;  // a bill line was on the sales screen
    };
    // The codes carry an explicit length because the second starts with a zero byte, where a plain
    // literal would end. Only width 58 expects the narrow layout, and "tiskalnik" in small letters
    // expects no pulse.
    const TPrimer Primeri[] = {
        {"Tiskalnik", "RONGTA", "58", Bajti, std::string("\x1B\x70\x30\x1E\x1E", 5), true, false},
        {"Tiskalnik", "STAR SP-200", "78", Bajti, std::string("\x00\x07", 2), false, true},
        {"Tiskalnik", "star tsp", "40", Preklican, "", false, false},
        {"Brez", "RONGTA", "58", Nobenega, "", true, true},
        {"tiskalnik", "RONGTA", "80", Nobenega, "", false, false},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(std::string(Primer.Predal) + " " + Primer.Model);
        Nastavi(Glavno, "POSPredal", Primer.Predal);
        Nastavi(Glavno, "POSTipTiskalnika", Primer.Model);
        Nastavi(Glavno, "SirinaPapirja", Primer.Sirina);
        if (Primer.OdprtRacun) {
            // The line goes straight into the dataset with two fields set, which is why the
            // recorder is expected to show "777|KAVA|||" with the other three empty.
            Glavno.MemPozicije->Append();
            Glavno.MemPozicije->FieldByName("sifra")->SetAsString("777");
            Glavno.MemPozicije->FieldByName("opis1")->SetAsString("KAVA");
            Glavno.MemPozicije->Post();
        }
        const std::size_t PoslovPrej = Tiskanje.Jobs().size();
        Klici->clear();

        testing::Click(*Okno->AdvGlowButton5);

        const std::vector<testing::CupsJobInfo> Posli = Tiskanje.Jobs();
        if (Primer.Posel == Nobenega) {
            EXPECT_EQ(Posli.size(), PoslovPrej);
        } else {
            ASSERT_EQ(Posli.size(), PoslovPrej + 1);
            // The print server works on its own time, so the job must have ended before its
            // captured bytes or its state mean anything.
            const auto Konec = Tiskanje.WaitForJobEnd(Posli.back().Id);
            ASSERT_TRUE(Konec);
            EXPECT_EQ(Konec->Title, "Predal");
            EXPECT_EQ(Konec->Printer, "Blagajna");
            if (Primer.Posel == Bajti)
                EXPECT_EQ(Tiskanje.Capture("Blagajna", Konec->Id), Primer.Koda);
            else
                EXPECT_EQ(Konec->State, 7);  // cancelled: the printer got nothing
        }
        ASSERT_EQ(Klici->size(), 1u);
        EXPECT_EQ((*Klici)[0].Ozek, Primer.Ozek);
        EXPECT_EQ((*Klici)[0].Tiskalnik, IndeksBlagajne);
        // The receipt shows what the bill held, then the bill is empty.
        const QStringList Pricakovane =
            Primer.OdprtRacun ? QStringList{"777|KAVA|||", TestnaVrstica} : QStringList{TestnaVrstica};
        EXPECT_EQ((*Klici)[0].Vrstice.join('\n').toStdString(), Pricakovane.join('\n').toStdString());
        EXPECT_TRUE(Glavno.MemPozicije->Active());
        EXPECT_TRUE(Glavno.MemPozicije->IsEmpty());
    }
    // Only the first two cases sent bytes to the printer; the cancelled job leaves no capture.
    EXPECT_EQ(Tiskanje.Captures("Blagajna").size(), 2u);
    // A layout's error reaches the caller, and the test line does not stay
    // on the bill to be sold.
    *Napaka = true;
    Nastavi(Glavno, "POSPredal", "Brez");
    // The handler is called directly and not by a click, so the layout's error arrives at
    // EXPECT_THROW without passing through the event handling.
    EXPECT_THROW(Okno->AdvGlowButton5Click(), std::runtime_error);
    EXPECT_TRUE(Glavno.MemPozicije->Active());
    EXPECT_TRUE(Glavno.MemPozicije->IsEmpty());
    // The same number of rows as before the first click shows that none of the test receipts was
    // stored.
    EXPECT_EQ(Select("select sifra from pozicije").size(), VrsticPrej);
    EXPECT_TRUE(Tiskanje.Captures("Drugi").empty());
    Okno->Close();
}

}  // namespace
}  // namespace korvex::sales
