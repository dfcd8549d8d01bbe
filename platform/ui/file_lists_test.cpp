/*
 * Checks the file, folder and drive lists against real temporary folders, and the drive table
 * against a made-up mounts text. The widget tests share a fixture that builds a form and,
 * afterwards, puts the system's drive table back. Changes are driven both by calls and by
 * simulated double clicks, and each test compares the items, the folder and the change counts that
 * result. Failed calls are followed by checks that the earlier state survived.
 */
#include "platform/ui/file_lists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace file_lists_test {

using testing::TempDir;

void Touch(const std::filesystem::path& Path) { std::ofstream(Path) << "x"; }

QString Q(const std::filesystem::path& Path) { return QString::fromStdString(Path.string()); }

class FileListsTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Form = std::make_unique<TForm>();
        Form->SetCaption("Datoteke");
        Form->resize(800, 600);
    }
    void TearDown() override {
        // Goes first because a test's table function may refer to that test's local variables,
        // which are gone by now; after this line nothing can call it.
        SetDriveTable({});
        Form.reset();
        UiTest::TearDown();
    }
    // Double-clicks an item where the pointer would find it.
    static void DoubleClickItem(QListWidget& List, int Row) {
        // visualItemRect answers in viewport coordinates while the events are sent to the list
        // itself, so the point has to be mapped. The form must be shown beforehand, so that the
        // rows are laid out.
        const QPoint At = List.viewport()->mapTo(&List, List.visualItemRect(List.item(Row)).center());
        QTest::mouseClick(&List, Qt::LeftButton, Qt::NoModifier, At);
        QTest::mouseDClick(&List, Qt::LeftButton, Qt::NoModifier, At);
    }
    std::unique_ptr<TForm> Form;
};

TEST_F(FileListsTest, MasksMatchWithoutCaseAndListInFindFilesOrder) {
    TempDir Dir;
    for (const char* Name : {"b.P12", "a.p12", "B.p12", "c.txt", ".skrita.p12", "x.JPG", "y.png", "z.gif", "FOTO.JPG",
                             "čaša.png", "日本.png"})
        Touch(Dir.path() / std::filesystem::u8path(Name));
    // A folder whose name fits the mask, to show that only files are listed.
    std::filesystem::create_directory(Dir.path() / "mapa.p12");

    auto* Files = new TFileListBox(Form.get());
    Files->SetBounds(10, 10, 300, 300);
    Files->SetMask("*.p12");
    Files->SetDirectory(Q(Dir.path()));
    // "B.p12" and "b.P12" are equal in upper case, so the byte order decides and "B" (0x42) comes
    // before "b" (0x62). The dot file and the folder are absent.
    EXPECT_EQ(Files->Items().ToStringList(), QStringList({"a.p12", "B.p12", "b.P12"}));

    Files->SetMask("*.jpg; *.png");
    // "Č" is 0xC8 in Windows-1250, above "Y", which puts "čaša.png" last. The Japanese name has no
    // form in that code page and is left out.
    EXPECT_EQ(Files->Items().ToStringList(), QStringList({"FOTO.JPG", "x.JPG", "y.png", QString::fromUtf8("čaša.png")}));
    EXPECT_EQ(Files->FileName(), "") << "nothing selected";

    Touch(Dir.path() / "a.png");
    EXPECT_EQ(Files->Items().Count(), 4) << "the list is what was read";
    Files->Update();
    EXPECT_EQ(Files->Items()[0], "a.png");

    QString Picked;
    Files->OnDblClick = [&](TControl*) { Picked = Files->FileName(); };
    Form->show();
    // Row 2 is "x.JPG" now that "a.png" has come in ahead of "FOTO.JPG". The double click must
    // select the row before OnDblClick fires, or FileName would be empty in the handler.
    DoubleClickItem(*Files, 2);
    EXPECT_EQ(Picked, Q(Dir.path() / "x.JPG"));
    EXPECT_EQ(Files->ItemIndex(), 2);

    std::filesystem::create_directory(Dir.path() / std::filesystem::u8path("日本"));
    // One folder is missing and the other exists but cannot be written in Windows-1250. Both are
    // refused before Directory_ is assigned, so the old folder stays.
    for (const QString& Bad : {Q(Dir.path() / "ni"), Q(Dir.path() / std::filesystem::u8path("日本"))}) {
        EXPECT_THROW(Files->SetDirectory(Bad), std::runtime_error);
        EXPECT_EQ(Files->Directory(), Q(Dir.path()));
    }
    EXPECT_THROW(Files->SetMask("../*.p12"), std::runtime_error);
    EXPECT_EQ(Files->Mask(), "*.jpg; *.png");
    EXPECT_EQ(Files->Items().Count(), 5);
}

TEST_F(FileListsTest, WithoutAFolderTheFileListIsAPlainList) {
    auto* Files = new TFileListBox(Form.get());
    Files->Items().Clear();
    Files->Items().Add("RACUN_1.xml");
    Files->Items().Add("RACUN_2.xml");
    // Setting a mask calls Update, which returns early without a folder, so the two items added by
    // hand must survive.
    Files->SetMask("*.p12");
    EXPECT_EQ(Files->Items().Count(), 2);
    EXPECT_EQ(Files->count(), 2);
    Files->SetItemIndex(1);
    // With no folder to put in front, FileName is the item's bare text.
    EXPECT_EQ(Files->FileName(), "RACUN_2.xml");
    Files->Items().Clear();
    EXPECT_EQ(Files->count(), 0);
    EXPECT_EQ(Files->FileName(), "");
}

TEST_F(FileListsTest, FolderListStepsInAndOutAndTheFileListFollows) {
    TempDir Dir;
    const std::filesystem::path Root = std::filesystem::canonical(Dir.path());
    std::filesystem::create_directory(Root / "slike");
    std::filesystem::create_directory(Root / "Arhiv");
    std::filesystem::create_directory(Root / ".skrita");
    Touch(Root / "slike" / "logo.png");
    Touch(Root / "zgoraj.png");

    auto* Folders = new TDirectoryListBox(Form.get());
    EXPECT_EQ(Folders->Directory(), QDir::cleanPath(QDir::currentPath())) << "starts in the current folder";
    Folders->SetBounds(10, 10, 300, 400);
    auto* Files = new TFileListBox(Form.get());
    Files->SetBounds(320, 10, 300, 400);
    Files->SetMask("*.jpg;*.png");
    Folders->SetDirectory(Q(Root));
    // The folder was set before the link was made, so this shows that SetFileList passes the
    // current folder on by itself.
    Folders->SetFileList(Files);
    EXPECT_EQ(Files->Items().ToStringList(), QStringList({"zgoraj.png"}));

    const QStringList Items = Folders->Items();
    ASSERT_GE(Items.size(), 3);
    EXPECT_EQ(Items.first(), "/");
    // The tail of the list is the current folder followed by its subfolders in order; ".skrita" is
    // left out because its name starts with a dot.
    EXPECT_EQ(Items.mid(Items.size() - 3), QStringList({Q(Root.filename()), "Arhiv", "slike"}));
    EXPECT_EQ(Folders->ItemIndex(), Items.size() - 3) << "the current folder is selected";

    int Changes = 0;
    Folders->OnChange = [&](TControl*) { ++Changes; };
    Form->show();
    // The last row is "slike". One double click has to select it, step in, move the file list and
    // fire OnChange exactly once.
    DoubleClickItem(*Folders, static_cast<int>(Items.size()) - 1);
    EXPECT_EQ(Folders->Directory(), Q(Root / "slike"));
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Files->Directory(), Q(Root / "slike"));
    EXPECT_EQ(Files->Items().ToStringList(), QStringList({"logo.png"}));
    EXPECT_EQ(Folders->Items().last(), "slike") << "a folder without subfolders ends the list";

    // Out again through the parent's item.
    Folders->SetItemIndex(Folders->Items().size() - 2);
    // "slike" has no subfolders, so it is the last row itself and its parent sits one row above,
    // at size - 2.
    Folders->OpenCurrent();
    EXPECT_EQ(Folders->Directory(), Q(Root));
    EXPECT_EQ(Files->Items().ToStringList(), QStringList({"zgoraj.png"}));
    EXPECT_EQ(Changes, 2);

    // The missing folder is refused before anything is stored, so neither the folder nor the count
    // of changes moves.
    EXPECT_THROW(Folders->SetDirectory(Q(Root / "ni")), std::runtime_error);
    EXPECT_EQ(Folders->Directory(), Q(Root));
    EXPECT_EQ(Changes, 2);
}

TEST_F(FileListsTest, DriveLettersStandForTheTableFolders) {
    TempDir First, Second;
    std::filesystem::create_directory(Second.path() / "Backup");
    const QString C = Q(std::filesystem::canonical(First.path())), D = Q(std::filesystem::canonical(Second.path()));
    // The function refers to C and D in this test's scope and runs on each call to Drives, so both
    // strings must outlive its use here.
    SetDriveTable([&] { return TDriveTable{{QChar('c'), C}, {QChar('d'), D}}; });

    auto* Drive = new TDriveComboBox(Form.get());
    EXPECT_EQ(Drive->Items().ToStringList(), QStringList({"c: " + C, "d: " + D}));
    EXPECT_EQ(DriveRoot('D'), D);
    EXPECT_EQ(DriveRoot('d'), D);
    EXPECT_EQ(DriveRoot('x'), "");
    // A backup copy's folder on drive "D", as the archive builds it.
    EXPECT_EQ(DriveRoot(QString("D").at(0)) + "/" + "Backup", Q(Second.path() / "Backup"));

    auto* Folders = new TDirectoryListBox(Form.get());
    Drive->SetDirList(Folders);
    int Changes = 0;
    Drive->OnChange = [&](TControl*) { ++Changes; };
    // An upper-case letter finds the lower-case entry. The folder list moves to that drive's root
    // and one change is reported.
    Drive->SetDrive('D');
    EXPECT_EQ(Drive->Drive(), QChar('d'));
    EXPECT_EQ(Drive->Text(), "d: " + D);
    EXPECT_EQ(Folders->Directory(), D);
    EXPECT_EQ(Changes, 1);
    Drive->SetDrive('d');
    EXPECT_EQ(Changes, 1) << "the same drive is no change";

    // An unknown letter throws before the folder list or the selection is touched.
    EXPECT_THROW(Drive->SetDrive('q'), std::runtime_error);
    EXPECT_EQ(Drive->Drive(), QChar('d'));
}

TEST(DriveTableTest, MountPointsBelowMediaAndMntFollowTheRootInOrder) {
    // The doubled backslash puts \0401 in the text, which is the escape 040 for a space followed
    // by "1". "/mediafoo" and "/media" itself are not below a media folder, and "/mnt/backup"
    // appears twice but gets one letter.
    const QByteArray Mounts =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
        "/dev/sdb1 /media/usb\\0401 vfat rw 0 0\n"
        "tmpfs /mediafoo tmpfs rw 0 0\n"
        "tmpfs /media tmpfs rw 0 0\n"
        "/dev/sdd1 /media/usb0 vfat rw 0 0\n"
        "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n";
    const TDriveTable Table = DriveTableFromMounts(Mounts);
    ASSERT_EQ(Table.size(), 4u);
    // "usb 1" sorts before "usb0" because a space (0x20) is below "0" (0x30).
    const std::pair<char, const char*> Expected[] = {
        {'c', "/"}, {'d', "/media/usb 1"}, {'e', "/media/usb0"}, {'f', "/mnt/backup"}};
    for (std::size_t I = 0; I < Table.size(); ++I) {
        EXPECT_EQ(Table[I].Letter, QChar(Expected[I].first));
        EXPECT_EQ(Table[I].Root, Expected[I].second);
    }

    QByteArray Many;
    // Forty mount points exceed the alphabet: "c" is the root and m00 to m22 take the 23 letters
    // from "d" to "z"; the rest get none.
    for (int I = 0; I < 40; ++I) Many += QStringLiteral("x /mnt/m%1 ext4 rw 0 0\n").arg(I, 2, 10, QChar('0')).toUtf8();
    const TDriveTable Full = DriveTableFromMounts(Many);
    EXPECT_EQ(Full.size(), 24u) << "c to z";
    EXPECT_EQ(Full.back().Letter, QChar('z'));
    // Reads the real system table, so no replacement may be in place. The first entry is the root
    // whatever is mounted.
    EXPECT_EQ(Drives().front().Root, "/");
}

}  // namespace file_lists_test
}  // namespace korvex::ui
