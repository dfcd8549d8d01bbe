// The daily traffic file and its upload to the shop's folder on a real FTP
// peer on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;

// Runs the daily traffic export against a started main window with known rows, then compares the
// files it leaves in Prenosi, and the copy on a loopback FTP peer, with what is expected. Begin
// fills the tables and starts the program, so it comes before an export. Export then drives a
// transfer window directly, while the upload test goes through the main window's own call. The
// dates tie the rows to the tests: two documents fall on 15 March, one on the 16th and none on the
// 17th.
rezezo::TDateTime IzvozniDan(int Day) { return *rezezo::TryEncodeDate(2026, 3, Day); }

class TrafficExportTest : public testing::ShellTest {
protected:
    TdZentavo& Begin(const std::string& OffLine)
    {
        // Rows reach the tables as they are written here: texts in
        // Windows-1250 bytes.
        MakeTables(
            {{"podatkimaticni", {"Verzija=17.02.10;AktivnaBaza=Trgovina;POSDisplay=Brez;KodaEnote=0001;"
                                 "FTPMapa=Trgovina;OffLine=" + OffLine}},
             {"dokumenti",
              {"Dokument=MP;Stevilka=1;Leto=2026;Datum=2026-03-15;DatumDok=2026-03-15;Znesek=12.5;Stranka=S100;"
               "NabZnesek=10;Gotovina=12.5;Status=1;SifraUporabnika=10;Poslovalnica=PE1;Kljuc=K-1;Tekst2=druga;"
               "Fakturirano=0;miniMAXID=M1;DatumDob=2026-03-16;StrankaBon=SB;Kreirano=2026-03-15 00:00;"
               "IzvorKljuc=IZVOR",
               "Dokument=DO;Stevilka=2;Leto=2026;Datum=2026-03-15;DatumDok=2026-03-14;Znesek=-3.25;Kartice=0.1;"
               "Opis=Dobavnica;Status=2;Kljuc=K-2;Fakturirano=1;Kreirano=2026-03-15 14:05",
               "Dokument=MP;Stevilka=3;Leto=2026;Datum=2026-03-16;Znesek=1;Kljuc=K-3"}},
             {"pozicije",
              {"Dokument=MP;Stevilka=1;Leto=2026;Sifra=\x8A" "1;Opis1=\xC8" "aj z limono;Kolicina=2;VhCena=1.1;Cena=6.25;"
               "Pc=6.25;DDV=9.5;Marza=0.333333333333333;Status=1;Poslovalnica=PE1;Kljuc=K-1;Stanje=100",
               "Dokument=MP;Stevilka=1;Leto=2026;Sifra=A2;Kolicina=1;Cena=0.1;Pc=0.1;DDV=22;Status=1;"
               "Poslovalnica=PE1;Kljuc=K-1;Stanje=-2.5",
               "Dokument=DO;Stevilka=2;Leto=2026;Sifra=T9;Opis1=Tehtano;Kolicina=0.125;Rabat=10;Cena=8;Pc=8;"
               "Status=2;Kljuc=K-2",
               "Dokument=MP;Stevilka=3;Leto=2026;Sifra=X;Opis1=Drug dan;Kolicina=1;Kljuc=K-3"}},
             {"stranke",
              {"Stranka=S100;Naslov1=Cesta 1;Kraj=Ljubljana;Posta=1000;Telefon=01 234;GSM=041 111;"
               "Email=ziga@primer.invalid;DatumVpisa=2020-01-02;AliZavezanec=DA;ID=SI123;miniMAXID=MX1",
               "Stranka=S100;Naziv1=\x8E" "iga podru\x9E" "nica;Naziv2=Druga;Naslov1=Pot 2;Kraj=Maribor;Posta=2000;"
               "DatumVpisa=2021-04-03;RojDatum=1980-06-05;AliZavezanec=NE;miniMAXID=MX2",
               "Stranka=S200;Naziv1=Nihče"}}});
        TdZentavo& Main = Start();
        // A failed start is reported with EXPECT, since the ASSERT macros return without a value
        // and cannot stand in a method that returns a reference.
        EXPECT_TRUE(Main.Started());
        // Texts holding ";" (the rows above cannot carry one).
        Update(Main, "update dokumenti set tekst1 = :t, opis = :o where kljuc = 'K-1'", {"ena;dva", "Račun; gotovina"});
        // The A2 row was written without a description, so this update is its only source.
        Update(Main, "update pozicije set opis1 = :o where sifra = 'A2'", {"Kava; dolga"});
        // Both customers carry the code S100, so the row is picked by miniMAXID; a condition on
        // stranka would rename the two of them.
        Update(Main, "update stranke set naziv1 = :n where minimaxid = 'MX1'", {"Žiga; d.o.o."});
        return Main;
    }
    // Texts are bound by position, so they must be listed in the order the parameters appear in
    // Sql: for the first call in Begin, "ena;dva" goes to :t and "Račun; gotovina" to :o.
    static void Update(TdZentavo& Main, const char* Sql, std::initializer_list<const char*> Texts)
    {
        int I = 0;
        Main.Ukaz->Close();
        Main.Ukaz->SQL().Clear();
        Main.Ukaz->SQL().Add(Sql);
        for (const char* Text : Texts) Main.Ukaz->ParamAt(I++)->SetParamText(Text);
        Main.Ukaz->ExecSQL();
    }
    std::string Export(TdZentavo& Main, int Day)
    {
        TPrenosNaFTP* W = ui::Create<TPrenosNaFTP>(&Main);
        W->MapaPrograma = Program.path().string() + "/";
        W->ModeDelovanja->SetText("IZVOZPROMETA");
        // A marker that no export would give. A day without documents must come back as "", which
        // shows that PripraviDatoteko cleared the name and did not just leave it alone.
        std::string Name = "unchanged";
        W->PripraviDatoteko(Name, IzvozniDan(Day));
        W->Close();
        return Name;
    }
    fs::path Prenosi() const { return Program.path() / "Prenosi"; }
    // Transfer windows alive; windows of earlier tests may still wait for
    // their deferred deletion, so the tests compare counts.
    static int TransferWindows()
    {
        int Count = 0;
        for (QWidget* Widget : QApplication::topLevelWidgets()) Count += dynamic_cast<TPrenosNaFTP*>(Widget) != nullptr;
        return Count;
    }
};

TEST_F(TrafficExportTest, TheDayIsWrittenAsTheGoldenFileAndEachExportTakesTheNextNumber)
{
    TdZentavo& Main = Begin("OffLine");
    // The golden file is found beside this source through __FILE__, so the source tree must still
    // be in place when the test runs.
    const std::string Golden =
        testing::GetFileContents((fs::path(__FILE__).parent_path() / "testdata/MP-0001-2026-03-15-1.txt").string());
    const std::string First = Export(Main, 15);
    EXPECT_EQ(First, (Prenosi() / "MP-0001-2026-03-15-1.txt").string());
    EXPECT_EQ(testing::GetFileContents(First), Golden);
    // The same day again moves only the number at the end of the name from 1 to 2; the bytes must
    // still equal the golden file.
    const std::string Second = Export(Main, 15);
    EXPECT_EQ(Second, (Prenosi() / "MP-0001-2026-03-15-2.txt").string());
    EXPECT_EQ(testing::GetFileContents(Second), Golden) << "the export changes no table";

    // A day without documents: no name, and an empty file of its own number.
    EXPECT_EQ(Export(Main, 17), "");
    // file_size throws when the file is missing, so this checks that the file exists as well as
    // that it is empty.
    EXPECT_EQ(fs::file_size(Prenosi() / "MP-0001-2026-03-17-1.txt"), 0u);
    EXPECT_EQ(Export(Main, 17), "");
    EXPECT_EQ(fs::file_size(Prenosi() / "MP-0001-2026-03-17-2.txt"), 0u);
}

TEST_F(TrafficExportTest, TheUploadLandsInTheShopFolderAndSaysSo)
{
    // Held by pointer so that the test can take the peer away halfway through and go on with the
    // same main window.
    auto Peer = std::make_unique<net::testing::TFtpPeer>();
    testing::PointMakerAccountsAt(Peer->Port());
    // The last two folders repeat the FTPMapa and KodaEnote that Begin writes, Trgovina and 0001.
    fs::create_directories(Peer->Root() / "Halmira/Trgovina/0001");
    TdZentavo& Main = Begin("OffLine");
    const int Windows = TransferWindows();
    QStringList Notice;
    // The answer is set up before the call because the notice is modal and would otherwise wait
    // for a click. Notice is captured by reference and filled while IzvozPrometaNaFTP is still
    // running.
    testing::AnswerModal([&Notice](ui::TForm& Form) {
        auto& Okno = static_cast<TObvestilo&>(Form);
        Notice = {Okno.NaslovSporocila->Caption(), Okno.PrvaVrstica->Caption(), Okno.DrugaVrstica->Caption()};
        testing::Click(*Okno.GumbNadaljuj);
    });
    // The added 0.75 of a day makes it 18:00, yet the file name and the notice must show the date
    // alone.
    Main.IzvozPrometaNaFTP(IzvozniDan(15) + 0.75);
    EXPECT_EQ(Notice, (QStringList{"OBVESTILO", "Promet blagajne z dne 15.03.2026",
                                   "je bil uspešno skopiran na strežnik."}));
    const fs::path Sent = Peer->Root() / "Halmira/Trgovina/0001/MP-0001-2026-03-15-1.txt";
    ASSERT_TRUE(fs::exists(Sent));
    EXPECT_EQ(testing::GetFileContents(Sent.string()),
              testing::GetFileContents((Prenosi() / "MP-0001-2026-03-15-1.txt").string()));
    EXPECT_TRUE(testing::WaitUntil([Windows] { return TransferWindows() == Windows; }));

    // The peer gone: the file is made, nothing is said, the window closes.
    Peer.reset();
    // The second export of the same day, so its file takes number 2 even though it cannot be sent.
    Main.IzvozPrometaNaFTP(IzvozniDan(15));
    EXPECT_TRUE(fs::exists(Prenosi() / "MP-0001-2026-03-15-2.txt"));
    // No answer was set up for this call; zero shows that the one for the first upload has been
    // used.
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_TRUE(testing::WaitUntil([Windows] { return TransferWindows() == Windows; }));

    // Only in plain "OffLine" mode: with an archive mode nothing is written.
    Main.MaticniPodatki->Edit();
    // The mode is changed in the running program's own dataset, so the next export has to notice
    // it without a restart.
    Main.MaticniPodatki->FieldByName("OffLine")->SetAsString("OffLineZArhivom");
    Main.MaticniPodatki->Post();
    // The 16th has a document, and even an empty day leaves a file, so a missing file can only
    // come from the mode.
    Main.IzvozPrometaNaFTP(IzvozniDan(16));
    EXPECT_FALSE(fs::exists(Prenosi() / "MP-0001-2026-03-16-1.txt"));
}

}  // namespace
}  // namespace korvex::shell
