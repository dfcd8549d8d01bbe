/*
 * Builds a modal window that picks a picture file for an article entry and hands back the file's
 * path together with its decoded picture. The drive box steers the folder list and the folder list
 * steers the file list, so a selection is read from the file list alone. A double click only fills
 * the window's own preview; the entry changes when the choose or no-picture button is clicked.
 * Both of those write straight into the entry's controls and then close the window.
 */
#include "app/backoffice/lists/izbira_slike_form.h"

#include <QDir>

#include "app/backoffice/lists/vnos_artikla_form.h"
#include "app/shell/dzentavo_form.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

constexpr int kIsClock = 60000;
constexpr int kIsTop = 66;
constexpr int kIsSeznamVisina = 560;
// Three columns: folders span 10 to 340, files 350 to 680 and the buttons 700 to 980. A changed
// width has to be carried over by hand to the next column's left.
constexpr int kIsMapeLeft = 10;
constexpr int kIsMapeSirina = 330;
constexpr int kIsDatotekeLeft = 350;
constexpr int kIsDatotekeSirina = 330;
constexpr int kIsDesniLeft = 700;
constexpr int kIsDesnaSirina = 280;

}  // namespace

TIzbiraSlike::TIzbiraSlike(shell::TdZentavo& Main, TVnosArtikla* Vnos)
    : TOkvirnoOkno(Main, QStringLiteral("Izbira slike"), QStringLiteral("IZBIRA SLIKE"), kIsClock), Vnos_(Vnos)
{
    DriveComboBox1 = new ui::TDriveComboBox(Okvir);
    DriveComboBox1->SetName("DriveComboBox1");
    DriveComboBox1->SetBounds(kIsMapeLeft, kIsTop, kIsMapeSirina, 36);
    shell::OkvirFont(*DriveComboBox1, 12, false, os::clBlack);
    DirectoryListBox1 = new ui::TDirectoryListBox(Okvir);
    DirectoryListBox1->SetName("DirectoryListBox1");
    // The 46 is the drive box's height of 36 and a gap of 10; taking it off the height as well
    // ends both lists at 626.
    DirectoryListBox1->SetBounds(kIsMapeLeft, kIsTop + 46, kIsMapeSirina, kIsSeznamVisina - 46);
    shell::OkvirFont(*DirectoryListBox1, 12, false, os::clBlack);
    FileListBox1 = new ui::TFileListBox(Okvir);
    FileListBox1->SetName("FileListBox1");
    FileListBox1->SetBounds(kIsDatotekeLeft, kIsTop, kIsDatotekeSirina, kIsSeznamVisina);
    shell::OkvirFont(*FileListBox1, 12, false, os::clBlack);
    FileListBox1->SetMask(QString::fromLatin1(MaskaSlik));
    DirectoryListBox1->SetFileList(FileListBox1);
    DriveComboBox1->SetDirList(DirectoryListBox1);
    // Linking the drive box took the list to the drive's root; the list
    // starts in the current folder.
    DirectoryListBox1->SetDirectory(QDir::currentPath());
    FileListBox1->OnDblClick = [this](ui::TControl*) { FileListBox1DblClick(); };

    GumbSlika = shell::GumbOkvirja(Okvir, "GumbSlika", kIsDesniLeft, kIsTop, kIsDesnaSirina, 160, QString(),
                                   0x00FFAE1F);
    GumbSlika->SetHint(QStringLiteral("Slika gumba"));
    GumbIzberi = shell::GumbOkvirja(Okvir, "GumbIzberi", kIsDesniLeft, kIsTop + 200, kIsDesnaSirina, 62, "IZBERI",
                                    0x0000B977);
    GumbBrezSlike = shell::GumbOkvirja(Okvir, "GumbBrezSlike", kIsDesniLeft, kIsTop + 280, kIsDesnaSirina, 62,
                                       "BREZ SLIKE", 0x00605850);
    // Its top is 66 + 560 - 62 = 564, so its lower edge meets that of the lists at 626.
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", kIsDesniLeft, kIsTop + kIsSeznamVisina - 62, kIsDesnaSirina,
                                   62, "ZAPRI", 0x00FFAE1F);
    GumbIzberi->OnClick = [this](ui::TControl*) { GumbIzberiClick(); };
    GumbBrezSlike->OnClick = [this](ui::TControl*) { GumbBrezSlikeClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };
}

void TIzbiraSlike::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

void TIzbiraSlike::FileListBox1DblClick()
{
    // The preview does not record a choice: GumbIzberiClick reads the file list again, so a file
    // selected later wins over the one shown here.
    const QString Pot = FileListBox1->FileName();
    if (Pot.isEmpty()) return;
    GumbSlika->Picture().LoadFromFile(Pot);
}

void TIzbiraSlike::GumbIzberiClick()
{
    const QString Pot = FileListBox1->FileName();
    if (Pot.isEmpty()) return;
    // Decoded first: a file that is no picture leaves the entry as it was.
    ui::TPicture Slika;
    Slika.LoadFromFile(Pot);
    // Vnos_ is a QPointer and turns null when the entry is destroyed; the window then closes
    // without handing anything over.
    if (Vnos_) {
        Vnos_->VnosSlike->SetText(Pot);
        Vnos_->GumbSlika->Picture().Assign(Slika.Image());
    }
    Close();
}

void TIzbiraSlike::GumbBrezSlikeClick()
{
    if (Vnos_) {
        // Path and picture are cleared together, so the entry's preview keeps matching the path it
        // would save.
        Vnos_->VnosSlike->SetText({});
        Vnos_->GumbSlika->Picture().Clear();
    }
    Close();
}

}  // namespace korvex::backoffice
