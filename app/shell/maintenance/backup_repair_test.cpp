/*
 * Runs the backup and the repair on real tables in temporary folders and checks what ends up on
 * disk and on the windows. The fixture starts the main window over given settings and maps drive
 * letters to folders of the test. Modal windows are driven by AnswerModal, which has to be called
 * before the code that opens them, because that code does not return until the window is answered.
 * Archives are checked with the unzip program and by opening the unpacked table, repairs by file
 * times and a table audit. Child processes supply what one process cannot easily show: a file size
 * limit and a table held open elsewhere.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <QFontMetrics>
#include <QTimer>
#include <algorithm>
#include <map>
#include <sstream>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "app/shell/table_holder_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_errors.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using testing::AnswerModal;

// A file that cannot be opened reads as an empty string, so two missing files would compare equal;
// a test that compares two files should first make sure one of them exists.
std::string BytesOf(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& File, const std::string& Bytes)
{
    // An existing file is cut to the new bytes, and the unnamed stream closes at the end of the
    // statement, so the next line already finds them in the file.
    std::ofstream(File, std::ios::binary) << Bytes;
}

// Holds the local clock at 5 March 2026, 9:00, for as long as the object lives and then puts the
// previous clock back, also when an ASSERT leaves the test early. Dated archive names are
// predictable only under it.
class TBackupClock {
public:
    TBackupClock()
        : Old_(rezezo::SetLocalClock([] {
              return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 5), *rezezo::TryEncodeTime(9, 0, 0, 0));
          }))
    {
    }
    ~TBackupClock() { rezezo::SetLocalClock(Old_); }

private:
    rezezo::TLocalClock Old_;
};

class BackupRepairTest : public testing::ShellTest {
protected:
    void TearDown() override
    {
        // The table set by ThreeDrives points into this test's folders, so it must not reach the
        // next test.
        ui::SetDriveTable({});
        testing::ShellTest::TearDown();
    }
    TdZentavo& Begin(const std::string& Settings)
    {
        // Settings is added to the end of one row, so it takes the form "Field=value;Field=value".
        // The version differs from the 17.02.09 with which the last test sends start-up into its
        // repair.
        MakeTables({{"podatkimaticni", {"Verzija=17.02.10;AktivnaBaza=Trgovina;POSDisplay=Brez;" + Settings}}});
        TdZentavo& Okno = Start();
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // Drives d, e and f over folders of the test.
    void ThreeDrives()
    {
        for (const char* Name : {"d", "e", "f"}) fs::create_directories(Media.path() / Name);
        const std::string Root = Media.path().string();
        // Drive c is the real root and comes first, which makes it the entry expected when no
        // setting matches. Root is captured by value because the function is called after this
        // method has returned.
        ui::SetDriveTable([Root] {
            return ui::TDriveTable{{'c', "/"}, {'d', QString::fromStdString(Root + "/d")},
                                   {'e', QString::fromStdString(Root + "/e")},
                                   {'f', QString::fromStdString(Root + "/f")}};
        });
    }
    void Set(TdZentavo& Okno, const char* Field, const std::string& Value)
    {
        // Edited through the dataset the backup code itself reads, so the new value counts from
        // the next call on.
        Okno.MaticniPodatki->Edit();
        Okno.MaticniPodatki->FieldByName(Field)->SetAsString(Value);
        Okno.MaticniPodatki->Post();
    }
    // Makes the archive in a window of its own, as the backup dialog would.
    QString Archive(const QString& Drive, bool Copy = true)
    {
        auto* W = ui::Create<TPrenosNaFTP>();
        // With no drive given the list stays empty; PripraviArhiv then finds no letter and reports
        // that nothing was copied.
        if (!Drive.isEmpty()) {
            W->AdvComboBox1->Items().Add(Drive);
            W->AdvComboBox1->SetItemIndex(0);
        }
        // Turns null when the window is deleted, which is how the wait below learns of it.
        QPointer<TPrenosNaFTP> Alive = W;
        try {
            W->PripraviArhiv(Copy);
        } catch (...) {
            // A failed archive leaves its window to the caller; no later
            // test may find it.
            delete W;
            throw;
        }
        // Read before the wait, as the window is gone after it.
        const QString Status = W->PrvaVrstica->Caption();
        EXPECT_TRUE(testing::WaitUntil([&Alive] { return Alive.isNull(); })) << "the window frees itself";
        return Status;
    }
    std::vector<std::string> Audit(const std::string& Table)
    {
        // A separate database object over the same folder, so the check does not depend on the
        // datasets of the main window. An empty result means the audit found nothing to report.
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetName("Pregled");
        Baza.SetDatabaseName("PREGLED");
        Baza.SetDirectory(Folders().DataFolder);
        Baza.Open();
        return testing::TableAudit::Check(*Baza.DataDirectory(), Table);
    }
    testing::TempDir Media;
};

TEST_F(BackupRepairTest, ExitAsksAndOnYesOffersTheBackupThenCloses)
{
    TdZentavo& Okno = Begin("DriveArhiva=");
    ui::Application.SetMainForm(&Okno);
    // Cleared first so that the IsNull check below speaks about this click and not about an
    // earlier window.
    PrenosNaFTP = nullptr;
    AnswerModal([](ui::TForm& Form) { testing::Click(*Form.Find<ui::TTouchButton>("GumbNO")); });
    GumbZapriClick(Okno);
    EXPECT_FALSE(ui::Application.Terminated());
    EXPECT_TRUE(PrenosNaFTP.IsNull());

    QString Question;
    QImage Picture;
    // Two answers are queued before the click and used in the order the windows open: the question
    // first, then the backup window.
    AnswerModal([&Question](ui::TForm& Form) {
        Question = Form.Find<ui::TLabel>("PrvaVrstica")->Caption();
        testing::Click(*Form.Find<ui::TTouchButton>("GumbYES"));
    });
    AnswerModal([&Picture](ui::TForm& Form) {
        auto& W = dynamic_cast<TPrenosNaFTP&>(Form);
        EXPECT_EQ(W.Caption(), "Arhiviranje podatkov");
        EXPECT_EQ(W.NaslovSporocila->Caption(), "ARHIVIRANJE PODATKOV");
        EXPECT_EQ(W.PrvaVrstica->Caption(), "KLIKNI ZA ARHIV PODATKOV!");
        // Wholly on the window, clear of the buttons, and its text fits.
        const QRect Prompt = W.PrvaVrstica->geometry();
        EXPECT_TRUE(W.rect().contains(Prompt));
        EXPECT_FALSE(Prompt.intersects(W.GumbIzberi->geometry()));
        EXPECT_FALSE(Prompt.intersects(W.GumbNO->geometry()));
        EXPECT_FALSE(Prompt.intersects(W.AdvComboBox1->geometry()));
        EXPECT_LE(QFontMetrics(W.PrvaVrstica->font()).horizontalAdvance(W.PrvaVrstica->Caption()), Prompt.width());
        EXPECT_EQ(W.ModeDelovanja->Text(), "ARHIVA");
        EXPECT_FALSE(W.Memo1->isVisible());
        EXPECT_TRUE(W.AdvComboBox1->isVisible() && W.GumbIzberi->isVisible());
        EXPECT_EQ(W.AdvComboBox1->Items().Count(), W.DriveComboBox1->Items().Count());
        for (auto [Button, Colour] : {std::pair{W.GumbIzberi, 0x0000B977}, std::pair{W.GumbNO, 0x00001EB0}}) {
            EXPECT_EQ(Button->Color(), os::TColor(Colour));
            EXPECT_EQ(Button->ColorTo(), os::TColor(Colour));
            EXPECT_EQ(Button->ColorMirror(), os::TColor(Colour));
            EXPECT_EQ(Button->ColorMirrorTo(), os::TColor(Colour));
        }
        Picture = testing::Grab(W, "arhiviranje_podatkov");
        testing::ExpectNotBlank(Picture, W.size());
        // Leaves the window without archiving, which the last check of the test relies on.
        testing::Click(*W.GumbNO);
    });
    GumbZapriClick(Okno);
    EXPECT_EQ(Question, "Ves promet je shranjen. Izhod iz programa?");
    // A null picture would mean the second answer was never used, and with it that none of the
    // checks inside it ran.
    EXPECT_FALSE(Picture.isNull());
    EXPECT_TRUE(ui::Application.Terminated()) << "closing the main window ends the program";
    // The program is already marked as ended, so Run has to return at once and not wait for
    // events.
    EXPECT_EQ(ui::Application.Run(), 0);
    EXPECT_FALSE(fs::exists(Program.path() / "Backup")) << "no archive without GumbIzberi";
}

TEST_F(BackupRepairTest, TheSettingPreselectsItsDriveOrTheFirst)
{
    TdZentavo& Okno = Begin("");
    ThreeDrives();
    // Each pair is the setting and the drive expected. "d" and "D" show that case is ignored; an
    // empty setting and "DE" equal no single letter, so the first entry, c, stays chosen.
    const std::pair<const char*, const char*> Cases[] = {{"d", "d"}, {"D", "d"}, {"", "c"}, {"DE", "c"}};
    for (const auto& Case : Cases) {
        Set(Okno, "DriveArhiva", Case.first);
        QString Chosen;
        AnswerModal([&Chosen](ui::TForm& Form) {
            auto& W = dynamic_cast<TPrenosNaFTP&>(Form);
            // Taken while the window is open; the click on the next line ends it.
            Chosen = W.AdvComboBox1->Text();
            testing::Click(*W.GumbNO);
        });
        BekapiranjePodatkov(Okno);
        EXPECT_EQ(Chosen.left(1), Case.second) << Case.first;
    }
}

TEST_F(BackupRepairTest, TheDailyArchiveHoldsTheDataFolderAndGoesToTheMedium)
{
    TBackupClock Clock;
    TdZentavo& Okno = Begin("DnevniArhiv=1;DriveArhiva=d;MapaArhiva=Arhiv\\2026");
    ThreeDrives();
    // Lies in the program folder, not the data folder, so it would turn up in the archive if the
    // wrong folder were packed.
    WriteBytes(Program.path() / "Stari.dat", "stray");
    fs::create_directories(Program.path() / "Backup");
    // Numbers 1 and 2 of the day are taken, so the new archive must get 3 and leave both alone.
    for (const char* Old : {"Zentavo--05-03-2026-1.zip", "Zentavo--05-03-2026-2.zip"})
        WriteBytes(Program.path() / "Backup" / Old, "old");
    // The row is posted while the program has its tables in use, and the archive is made with
    // nothing closed in between.
    Okno.Ukaz->SQL().Clear();
    Okno.Ukaz->SQL().Add("insert into artikli (sifra, opis1) values ('777', 'Kava z mlekom')");
    Okno.Ukaz->ExecSQL();

    QString Status;
    AnswerModal([&Status](ui::TForm& Form) {
        auto& W = dynamic_cast<TPrenosNaFTP&>(Form);
        // The archive is made within the click, so the status can be read on the next line, before
        // the window is gone.
        testing::Click(*W.GumbIzberi);
        Status = W.PrvaVrstica->Caption();
    });
    BekapiranjePodatkov(Okno);
    EXPECT_EQ(Status, "Varnostna kopija narejena.");
    const fs::path Zip = Program.path() / "Backup" / "Zentavo--05-03-2026-3.zip";
    ASSERT_TRUE(fs::exists(Zip));
    // Joins the three settings of this test: drive d, the folder with its backslash turned into a
    // slash, and the daily name.
    const fs::path Copy = Media.path() / "d" / "Arhiv" / "2026" / "Zentavo--05-03-2026-3.zip";
    EXPECT_EQ(BytesOf(Copy), BytesOf(Zip));

    EXPECT_TRUE(testing::RunProgram({"unzip", "-tq", Zip.string()}).Ok());
    // This option prints the bare names, one to a line, in the order they have in the archive.
    const testing::ProgramResult Names = testing::RunProgram({"unzip", "-Z1", Zip.string()});
    std::vector<std::string> Expected, Listed;
    // Builds the expected list the way the packing goes, extension by extension, sorted by name
    // within each, because a directory iterator promises no order.
    for (const char* Extension : {".dat", ".idx", ".blb"}) {
        std::vector<std::string> Of;
        for (const auto& File : fs::directory_iterator(Data.path()))
            if (File.path().extension() == Extension) Of.push_back(File.path().filename().string());
        std::sort(Of.begin(), Of.end());
        Expected.insert(Expected.end(), Of.begin(), Of.end());
    }
    std::istringstream Lines(Names.Out);
    for (std::string Line; std::getline(Lines, Line);) Listed.push_back(Line);
    // Data files, then indexes, then BLOBs; no lock file, no stray Stari.dat.
    EXPECT_EQ(Listed, Expected);
    ASSERT_FALSE(Listed.empty());

    testing::TempDir Unpacked;
    ASSERT_TRUE(testing::RunProgram({"unzip", "-q", Zip.string(), "-d", Unpacked.path().string()}).Ok());
    for (const std::string& Name : Listed) EXPECT_EQ(BytesOf(Unpacked.path() / Name), BytesOf(Data.path() / Name)) << Name;
    rezezo::dataset::TREZEZOTable Artikli(nullptr);
    // The folder's path serves as the database name, so the table opened is the unpacked one and
    // not the original in the data folder.
    Artikli.SetDatabaseName(Unpacked.path().string());
    Artikli.SetTableName("Artikli");
    Artikli.Open();
    bool Found = false;
    for (Artikli.First(); !Artikli.Eof(); Artikli.Next())
        Found = Found || Artikli.FieldByName("Opis1")->AsString() == "Kava z mlekom";
    Artikli.Close();
    EXPECT_TRUE(Found) << "the article posted just before is in the archive";
}

TEST_F(BackupRepairTest, TheFixedArchiveIsReplacedWholeOrKept)
{
    TdZentavo& Okno = Begin("DnevniArhiv=0");
    ThreeDrives();
    const fs::path Zip = Program.path() / "Backup" / "Korvex-VarnostnaKopija.zip";
    fs::create_directories(Zip.parent_path());
    WriteBytes(Zip, "old");
    // Two results in one call: the archive in the program folder replaces the old one, and the
    // missing drive shows only in the status.
    EXPECT_EQ(Archive("", true), "Varnostna kopija narejena. Ni skopirana na noben medij!");
    const std::string First = BytesOf(Zip);
    EXPECT_NE(First, "old");

    // A drive whose folder is a file: the folder cannot be made.
    fs::remove_all(Media.path() / "e");
    WriteBytes(Media.path() / "e", "not a folder");
    Set(Okno, "MapaArhiva", "Arhiv");
    // Drive e exists in the table but its root is now a plain file, so making "Arhiv" below it
    // fails and the copy is given up, while the archive itself stays.
    EXPECT_EQ(Archive("e: " + QString::fromStdString((Media.path() / "e").string())),
              "Varnostna kopija narejena. Ni skopirana na noben medij!");
    EXPECT_TRUE(fs::exists(Zip));

    // Replaced on a run with the medium, including the copy.
    AddRows("artikli", {"Sifra=1;Opis1=Nova vrstica"});
    // Without a subfolder the copy goes to the drive's root, right over the older copy written
    // below.
    Set(Okno, "MapaArhiva", "");
    WriteBytes(Media.path() / "d" / "Korvex-VarnostnaKopija.zip", "older copy");
    EXPECT_EQ(Archive("d: x"), "Varnostna kopija narejena.");
    const std::string Second = BytesOf(Zip);
    EXPECT_NE(Second, First);
    EXPECT_EQ(BytesOf(Media.path() / "d" / "Korvex-VarnostnaKopija.zip"), Second);

    // A failing archive keeps the one before.
    fs::create_symlink(Data.path() / "Nikjer.dat", Data.path() / "Zgubljen.dat");
    EXPECT_THROW(Archive("d: x"), zip::EZipError);
    EXPECT_EQ(BytesOf(Zip), Second);
    for (const auto& File : fs::directory_iterator(Zip.parent_path()))
        EXPECT_EQ(File.path().filename(), Zip.filename()) << "no temporary file";

    // A data folder without a table makes no archive that looks like a backup.
    fs::remove(Data.path() / "Zgubljen.dat");
    // The files move one level down, where the patterns do not look, and the folder itself stays.
    // The packing then finds nothing, a different failure from the one above.
    fs::create_directory(Data.path() / "drugam");
    for (const auto& File : fs::directory_iterator(Data.path()))
        if (File.is_regular_file()) fs::rename(File.path(), Data.path() / "drugam" / File.path().filename());
    EXPECT_THROW(Archive("d: x"), zip::EZipError);
    EXPECT_EQ(BytesOf(Zip), Second);
}

TEST_F(BackupRepairTest, ACopyCutShortKeepsTheOlderTarget)
{
    testing::TempDir Folder;
    const std::string Source = Folder.file("vir.zip"), Target = Folder.file("kopija.zip");
    WriteBytes(Source, std::string(200000, 'k'));
    WriteBytes(Target, "older copy");
    // The size limit holds for a whole process, so it is set in a child; here it would also stop
    // the test program's own files.
    testing::ChildProcess Child([Source, Target](testing::ChildProcess& Self) {
        // By default this signal ends the process at the limit; ignored, it lets write fail with
        // EFBIG so that Kopiraj can clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        // The source has 200000 bytes: the first write of 65536 is cut at 50000, and the one for
        // the rest of the block fails.
        rlimit Limit{50000, 50000};
        setrlimit(RLIMIT_FSIZE, &Limit);
        try {
            Kopiraj(Source, Target);
            Self.Say('0');
        } catch (const os::EInOutError& E) {
            // '0' means the copy went through, '1' that the error carries the errno of the failed
            // write, '2' that the cleanup or something else changed it.
            Self.Say(E.ErrorCode() == EFBIG ? '1' : '2');
        }
    });
    EXPECT_EQ(Child.Hear(), '1');
    Child.Join();
    EXPECT_EQ(BytesOf(Target), "older copy");
    // Just the source and the older target: the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder.path()), fs::directory_iterator()), 2);
    EXPECT_THROW(Kopiraj(Folder.file("nema.zip"), Target), os::EInOutError);

    // The same copy without the limit, to show that only the limit stopped it.
    Kopiraj(Source, Target);
    EXPECT_EQ(BytesOf(Target), BytesOf(Source));
}

TEST_F(BackupRepairTest, TheRepairStopsAtATableHeldElsewhere)
{
    TdZentavo& Okno = Begin("");
    // As the settings menu does before its repair: no shared dataset open.
    Okno.PozapriBaze();
    const std::string Where = Folders().DataFolder;
    std::map<std::string, fs::file_time_type> Before;
    // Gives each table the latest write time among the files that bear its name, so a change to
    // the data, index or BLOB file counts. A table with no file would get the smallest time there
    // is.
    auto Stamps = [this] {
        std::map<std::string, fs::file_time_type> Of;
        for (const char* Table : PopravljeneTabele) {
            fs::file_time_type Latest = fs::file_time_type::min();
            for (const auto& File : fs::directory_iterator(Data.path()))
                if (File.path().stem() == Table) Latest = std::max(Latest, File.last_write_time());
            Of[Table] = Latest;
        }
        return Of;
    };
    // Removed before the first stamps are taken, since the loss of a file can itself change a
    // table's latest time. Artikli comes before Mize in the list, so its index must be back even
    // though the repair stops.
    fs::remove(Data.path() / "Artikli.idx");
    Before = Stamps();
    {
        const auto Holder = testing::HoldTableOpen(Where, "Mize");
        // The repair may start only once the other process has reported that it holds the table.
        ASSERT_EQ(Holder->Hear(), '1');
        IndeksiranjePodatkov(Okno);
        Holder->Tell('q');
        Holder->Join();
    }
    const auto After = Stamps();
    bool Reached = false;
    for (const char* Table : PopravljeneTabele) {
        // Turns true at Mize, the eighth name, and stays so: the seven tables before it must have
        // new times, Mize and the ten after it their old ones.
        Reached = Reached || std::string(Table) == "Mize";
        EXPECT_EQ(After.at(Table) == Before.at(Table), Reached) << Table;
    }
    EXPECT_TRUE(fs::exists(Data.path() / "Artikli.idx"));
    EXPECT_EQ(Audit("Artikli"), std::vector<std::string>{});
    ASSERT_GT(Okno.Memo1->Lines().Count(), 0);
    EXPECT_EQ(Okno.Memo1->Lines()[0], "Datoteka Mize nima dostopa!");
    // The first progress window has to be gone, or the timers below could read it in place of the
    // second.
    EXPECT_TRUE(testing::WaitUntil([] { return PrenosNaFTP.IsNull(); }));

    // Without the peer every table is repaired, in a painted progress window.
    QImage Picture;
    QStringList Shown;
    // The repair blocks this function, so the picture is taken from inside it: the timer fires
    // when the repair first handles messages, just after showing its window.
    QTimer::singleShot(0, [&Picture, &Shown] {
        if (!PrenosNaFTP) return;
        Shown << PrenosNaFTP->Caption() << PrenosNaFTP->NaslovSporocila->Caption();
        Picture = testing::Grab(*PrenosNaFTP.get(), "indeksiranje_podatkov");
    });
    // The bar as each progress event leaves it, per table in work.
    std::map<QString, int> Highest;
    QTimer Watch;
    // With an interval of zero the timer is due each time messages are handled, which the repair
    // does after every progress event.
    Watch.setInterval(0);
    QObject::connect(&Watch, &QTimer::timeout, [&Highest] {
        if (!PrenosNaFTP || PrenosNaFTP->Memo1->Lines().Count() == 0) return;
        // The top line of the memo names the table in work, so it serves as the key.
        int& Top = Highest[PrenosNaFTP->Memo1->Lines()[0]];
        // Only the highest position counts, so the bar may start over within one table.
        Top = std::max(Top, PrenosNaFTP->AdvProgressBar1->Position());
    });
    Watch.start();
    const auto Second = Stamps();
    const int Lines = Okno.Memo1->Lines().Count();
    IndeksiranjePodatkov(Okno);
    Watch.stop();
    // One entry for each table shows that none was passed over; the next line asks that each
    // reached the end of the bar.
    EXPECT_EQ(Highest.size(), PopravljeneTabele.size());
    for (const auto& Seen : Highest) EXPECT_EQ(Seen.second, 100) << Seen.first.toStdString();
    for (const char* Table : PopravljeneTabele) EXPECT_NE(Stamps().at(Table), Second.at(Table)) << Table;
    // No new line in the main window's memo means no table failed.
    EXPECT_EQ(Okno.Memo1->Lines().Count(), Lines);
    EXPECT_EQ(Shown, (QStringList{"Indeksiranje podatkov", "INDEKSIRANJE PODATKOV"}));
    testing::ExpectNotBlank(Picture, QSize(640, 420));
    EXPECT_TRUE(testing::WaitUntil([] { return PrenosNaFTP.IsNull(); }));
}

TEST_F(BackupRepairTest, StartUpAfterAVersionChangeRepairsAfterTheBuilder)
{
    MakeTables({{"podatkimaticni", {"Verzija=17.02.09;AktivnaBaza=Trgovina;POSDisplay=Brez"}}});
    // Has to come after the tables are made and before the start, so that start-up meets a table
    // without its index.
    fs::remove(Data.path() / "Artikli.idx");
    std::string Calls;
    TShellServices Services;
    // The builder stands aside so that only the repair can bring the index back.
    Services.Seams.MakeDatabase = [&Calls](TdZentavo&) { Calls += "MakeDatabase "; };
    TdZentavo& Okno = Start(std::move(Services));
    EXPECT_TRUE(Okno.Started());
    EXPECT_EQ(Calls, "MakeDatabase ");
    EXPECT_TRUE(fs::exists(Data.path() / "Artikli.idx"));
    // The main window is ended first, so that the audit does not meet tables it still has open.
    Stop();
    EXPECT_EQ(Audit("Artikli"), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvex::shell
