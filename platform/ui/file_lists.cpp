/*
 * Fills Qt list widgets from the disk and links them in one direction: picking a drive moves the
 * folder list to that drive's root, and a changed folder moves the file list. Nothing is passed
 * back up the chain, so stepping through folders leaves the drive box as it was. The setters check
 * their input before storing it and throw when it is unusable; picks and double clicks that change
 * the folder run inside Guarded. Names are searched or sorted as Windows-1250 bytes and shown as
 * Unicode, so a subfolder that the code page cannot write is left out of the list.
 */
#include "platform/ui/file_lists.h"

#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/os/codepage1250.h"
#include "platform/os/os_files.h"
#include "platform/ui/guard.h"
#include "platform/ui/viewport_mouse.h"

namespace korvex::ui {
namespace {

// Holds the table function set through SetDriveTable. While it is empty, Drives reads the system's
// mounts.
std::function<TDriveTable()>& ReplacedTable() {
    static std::function<TDriveTable()> Table;
    return Table;
}

// A mounts file writes space, tab, newline and backslash as octal escapes.
QString UnescapeMountPath(const QByteArray& Field) {
    QByteArray Out;
    for (qsizetype I = 0; I < Field.size(); ++I) {
        // The bound makes sure three digits follow the backslash: "usb\0401" becomes "usb 1",
        // because only 040 is consumed. A sequence that is not octal, or is 256 and above, is
        // copied through as it stands.
        if (Field[I] == '\\' && I + 3 < Field.size()) {
            const QByteArray Digits = Field.mid(I + 1, 3);
            bool Ok = false;
            const int Code = Digits.toInt(&Ok, 8);
            if (Ok && Digits.size() == 3 && Code < 256) {
                Out += static_cast<char>(Code);
                I += 3;
                continue;
            }
        }
        Out += Field[I];
    }
    return QString::fromUtf8(Out);
}

// File-list order: the code page's upper case, then the bytes, so names
// differing only in case still come out the same way every time.
bool ListOrder(const std::string& A, const std::string& B) {
    const std::string UpperA = os::Cp1250Upper(A), UpperB = os::Cp1250Upper(B);
    return UpperA != UpperB ? UpperA < UpperB : A < B;
}

// The folder as an absolute, clean path; an error for one that is missing.
QString ExistingFolder(const QString& Directory) {
    const QFileInfo Info(Directory);
    // The explicit test for an empty path gives it the same error as a missing folder;
    // TFileListBox handles its own empty case before calling here.
    if (Directory.isEmpty() || !Info.isDir())
        throw std::runtime_error("Folder \"" + Directory.toStdString() + "\" does not exist");
    return QDir::cleanPath(Info.absoluteFilePath());
}

QString JoinPath(const QString& Folder, const QString& Name) {
    // The root already ends in a slash, so joining "/" and "mnt" gives "/mnt" and not "//mnt". An
    // empty Name yields the folder with a closing slash, which callers use as a search or
    // comparison prefix.
    return Folder.endsWith('/') ? Folder + Name : Folder + '/' + Name;
}

}  // namespace

TDriveTable DriveTableFromMounts(const QByteArray& Mounts) {
    QStringList Points;
    for (const QByteArray& Line : Mounts.split('\n')) {
        // Splitting on spaces is sound because spaces inside a path are still escaped here;
        // unescaping must come after it. A blank line yields one field and is skipped.
        const QList<QByteArray> Fields = Line.simplified().split(' ');
        if (Fields.size() < 2) continue;
        const QString Point = UnescapeMountPath(Fields[1]);
        // The slash in the prefix keeps out "/mediafoo", and the length test keeps out a bare
        // "/media/" with nothing below it.
        const bool Below = (Point.startsWith("/media/") && Point.size() > 7) || (Point.startsWith("/mnt/") && Point.size() > 5);
        if (Below && !Points.contains(Point)) Points.append(Point);
    }
    Points.sort();
    TDriveTable Table{{QChar('c'), QStringLiteral("/")}};
    for (const QString& Point : Points) {
        // The table already holds "c", so the first mount point gets c + 1 = "d". Letters follow
        // the sorted order, so a new medium can shift the letters of those sorted after it.
        const char16_t Letter = static_cast<char16_t>(u'c' + Table.size());
        if (Letter > u'z') break;
        Table.push_back({QChar(Letter), Point});
    }
    return Table;
}

// Reads the mounts afresh on every call, with no cache. If the file cannot be opened the text is
// empty and the table has just "c".
TDriveTable Drives() {
    if (ReplacedTable()) return ReplacedTable()();
    std::ifstream File("/proc/self/mounts");
    const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    return DriveTableFromMounts(QByteArray::fromStdString(Text));
}

void SetDriveTable(std::function<TDriveTable()> Table) { ReplacedTable() = std::move(Table); }

QString DriveRoot(QChar Letter) {
    const QChar Wanted = Letter.toLower();
    // Only the argument is lowered, so a replacement table must hold lower-case letters to be
    // found.
    for (const TDrive& Drive : Drives())
        if (Drive.Letter == Wanted) return Drive.Root;
    return {};
}

TItemListBox::TItemListBox(QWidget* Owner) : TControlOf<QListWidget>(Owner) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TItemListBox::SetItemIndex(int Index) { setCurrentRow(Index >= 0 && Index < count() ? Index : -1); }

bool TItemListBox::event(QEvent* Event) {
    return ForwardMouseToViewport(*this, Event) || TControlOf<QListWidget>::event(Event);
}

void TItemListBox::mouseDoubleClickEvent(QMouseEvent* Event) {
    QListWidget::mouseDoubleClickEvent(Event);
    // The base class has handled the click by now; only a left double click that lands on an item
    // goes further. The item is made current first because the handlers read currentRow to learn
    // what was chosen.
    if (Event->button() != Qt::LeftButton || !Live()) return;
    QListWidgetItem* Item = itemAt(Event->position().toPoint());
    if (Item == nullptr) return;
    setCurrentItem(Item);
    ItemDoubleClicked();
}

TFileListBox::TFileListBox(QWidget* Owner) : TItemListBox(Owner) {
    // Items_ is the master copy and the widget mirrors it, so changes made through Items() reach
    // the screen by way of Rebuild.
    Items_.OnChange = [this] { Rebuild(); };
}

void TFileListBox::SetDirectory(const QString& Directory) {
    // An empty path unlinks the list from the disk: Update then returns at once and the items
    // shown stay for the window to manage.
    const QString Folder = Directory.isEmpty() ? QString() : ExistingFolder(Directory);
    // The file layer lists only folders whose path the code page can write.
    if (!Folder.isEmpty() && !os::Utf8ToCp1250(Folder.toStdString()))
        throw std::runtime_error("Folder \"" + Folder.toStdString() + "\" has no Windows-1250 name to list");
    Directory_ = Folder;
    Update();
}

void TFileListBox::SetMask(const QString& Mask) {
    if (Mask.contains('/') || Mask.contains('\\'))
        throw std::runtime_error("File mask \"" + Mask.toStdString() + "\" names a folder");
    Mask_ = Mask;
    Update();
}

void TFileListBox::Update() {
    if (Directory_.isEmpty()) return;
    const std::optional<std::string> Folder = os::Utf8ToCp1250(Directory_.toStdString());
    if (!Folder)
        throw std::runtime_error("Folder \"" + Directory_.toStdString() + "\" has no Windows-1250 name to list");
    std::vector<std::string> All, Found;
    for (const QString& Pattern : Mask_.split(';', Qt::SkipEmptyParts)) {
        // Trimming lets a mask be written "*.jpg; *.png". A pattern that is blank or has no
        // Windows-1250 form is skipped without an error.
        const std::optional<std::string> Leaf = os::Utf8ToCp1250(Pattern.trimmed().toStdString());
        if (!Leaf || Leaf->empty()) continue;
        os::OSFindFiles(Found, JoinPath(QString::fromStdString(*Folder), QString()).toStdString() + *Leaf, true);
        All.insert(All.end(), Found.begin(), Found.end());
    }
    std::sort(All.begin(), All.end(), ListOrder);
    // A file matching two patterns, as with "*.p12;a.*", was added twice. Removing repeats needs
    // the sort before it, since unique compares neighbours only.
    All.erase(std::unique(All.begin(), All.end()), All.end());
    QStringList Names;
    for (const std::string& Name : All) Names.append(QString::fromStdString(os::Cp1250ToUtf8(Name)));
    Items_.Assign(Names);
}

void TFileListBox::Rebuild() {
    clear();
    addItems(Items_.ToStringList());
    // Row numbers may now stand for other files, so no selection is carried over.
    setCurrentRow(-1);
}

QString TFileListBox::FileName() const {
    const int Row = currentRow();
    if (Row < 0 || Row >= Items_.Count()) return {};
    return Directory_.isEmpty() ? Items_[Row] : JoinPath(Directory_, Items_[Row]);
}

TDirectoryListBox::TDirectoryListBox(QWidget* Owner) : TItemListBox(Owner) {
    Directory_ = QDir::cleanPath(QDir::currentPath());
    Rebuild();
}

void TDirectoryListBox::SetDirectory(const QString& Directory) {
    // Directory may refer to an element of Paths_, as when OpenCurrent calls, and Rebuild clears
    // that list. Work on the Folder copy from here on and do not read Directory again.
    const QString Folder = ExistingFolder(Directory);
    const bool Changed = Folder != Directory_;
    Directory_ = Folder;
    Rebuild();
    if (!Changed) return;
    // The file list moves before OnChange fires, so a handler already sees the new files. Setting
    // the same folder again only rereads the subfolders.
    if (FileList_) FileList_->SetDirectory(Directory_);
    Fire(OnChange);
}

void TDirectoryListBox::Rebuild() {
    Paths_.clear();
    QStringList Shown;
    QStringList Chain;
    // Walks up from the current folder, putting each parent in front. For "/srv/data" Chain
    // becomes "/", "/srv", "/srv/data", so Depth_ is 3, row 2 is selected and subfolders are
    // indented by six spaces.
    for (QDir Walk(Directory_);; ) {
        Chain.prepend(Walk.absolutePath());
        if (Walk.isRoot() || !Walk.cdUp()) break;
    }
    for (int Level = 0; Level < Chain.size(); ++Level) {
        const QString Name = Level == 0 ? Chain[0] : QFileInfo(Chain[Level]).fileName();
        // Paths_ and Shown must grow together, because a row number is used as an index into
        // Paths_.
        Paths_.append(Chain[Level]);
        Shown.append(QString(Level * 2, ' ') + Name);
    }
    Depth_ = static_cast<int>(Chain.size());

    std::vector<std::string> Subfolders;
    for (const QString& Name : QDir(Directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (std::optional<std::string> Code = os::Utf8ToCp1250(Name.toStdString()); Code && !Name.startsWith('.'))
            Subfolders.push_back(std::move(*Code));
    std::sort(Subfolders.begin(), Subfolders.end(), ListOrder);
    for (const std::string& Code : Subfolders) {
        const QString Name = QString::fromStdString(os::Cp1250ToUtf8(Code));
        Paths_.append(JoinPath(Directory_, Name));
        Shown.append(QString(Depth_ * 2, ' ') + Name);
    }
    clear();
    addItems(Shown);
    setCurrentRow(Depth_ - 1);
}

QStringList TDirectoryListBox::Items() const {
    QStringList Names;
    for (int I = 0; I < Paths_.size(); ++I) Names.append(item(I)->text().trimmed());
    return Names;
}

QString TDirectoryListBox::ItemPath(int Index) const {
    if (Index < 0 || Index >= Paths_.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return Paths_[Index];
}

void TDirectoryListBox::OpenCurrent() {
    const int Row = currentRow();
    if (Row >= 0 && Row < Paths_.size()) SetDirectory(Paths_[Row]);
}

void TDirectoryListBox::SetFileList(TFileListBox* List) {
    FileList_ = List;
    // Linking brings the file list to this folder at once; unlinking leaves the old file list
    // showing what it had.
    if (FileList_) FileList_->SetDirectory(Directory_);
}

void TDirectoryListBox::ItemDoubleClicked() {
    // Runs inside Guarded because a folder deleted since the last read makes SetDirectory throw in
    // the middle of Qt's event handling.
    Guarded([this] { OpenCurrent(); });
}

TDriveComboBox::TDriveComboBox(QWidget* Owner) : TControlOf<QComboBox>(Owner) {
    setEditable(false);
    QObject::connect(this, &QComboBox::activated, this, [this](int Index) {
        if (Syncing_) return;
        Guarded([&] {
            const int Before = Current_;
            try {
                // The folder list goes first since it can throw, for instance when a medium is
                // gone. The box has already shown the new pick by then, so the catch puts the
                // previous drive back before passing the error on.
                if (DirList_ && Index >= 0) DirList_->SetDirectory(Table_[Index].Root);
            } catch (...) {
                Select(Before);
                throw;
            }
            Select(Index);
            Fire(OnChange);
        });
    });
    Update();
}

void TDriveComboBox::Update() {
    // Must be read before Table_ is replaced, because Drive looks up Current_ in the table. In the
    // constructor Current_ is -1, so nothing is kept.
    const QChar Kept = Drive();
    Table_ = Drives();
    QStringList Texts;
    for (const TDrive& Drive : Table_) Texts.append(QString(Drive.Letter) + ": " + Drive.Root);
    Items_.Assign(Texts);
    Syncing_ = true;
    clear();
    addItems(Texts);
    Syncing_ = false;
    // The drive kept, else the one holding the current folder.
    int Index = -1, Longest = -1;
    const QString Here = QDir::cleanPath(QDir::currentPath());
    for (int I = 0; I < static_cast<int>(Table_.size()); ++I) {
        const QString& Root = Table_[I].Root;
        if (!Kept.isNull() && Table_[I].Letter == Kept) {
            Index = I;
            break;
        }
        // The longest root wins: in "/media/usb0/x" both "/" and "/media/usb0" match and the
        // latter is taken. The closing slash stops "/media/usb0" from claiming "/media/usb01".
        const bool Holds = Root == "/" || Here == Root || Here.startsWith(JoinPath(Root, QString()));
        if (Holds && Root.size() > Longest) {
            Longest = static_cast<int>(Root.size());
            Index = I;
        }
    }
    Select(Index);
}

QChar TDriveComboBox::Drive() const {
    return Current_ >= 0 && Current_ < static_cast<int>(Table_.size()) ? Table_[Current_].Letter : QChar();
}

void TDriveComboBox::SetDrive(QChar Letter) {
    const QChar Wanted = Letter.toLower();
    // Searches the table read by the last Update, not the present mounts, so a new medium is
    // unknown until Update runs.
    const auto Found = std::find_if(Table_.begin(), Table_.end(), [&](const TDrive& D) { return D.Letter == Wanted; });
    if (Found == Table_.end())
        throw std::runtime_error("Drive " + QString(Letter).toStdString() + ": does not exist");
    const int Index = static_cast<int>(Found - Table_.begin());
    if (Index == Current_) return;
    // Moving the folder list before Select means that an error here leaves the drive unchanged.
    if (DirList_) DirList_->SetDirectory(Found->Root);
    Select(Index);
    Fire(OnChange);
}

// Changes the box with Syncing_ raised, so the activated handler ignores it, then takes Current_
// from what the box accepted; -1 selects none.
void TDriveComboBox::Select(int Index) {
    Syncing_ = true;
    setCurrentIndex(Index);
    Syncing_ = false;
    Current_ = currentIndex();
}

void TDriveComboBox::SetDirList(TDirectoryListBox* List) {
    DirList_ = List;
    // The folder list is moved to the drive's root, whatever folder it showed before. With no
    // drive selected it stays where it is.
    if (DirList_ && Current_ >= 0) DirList_->SetDirectory(Table_[Current_].Root);
}

}  // namespace korvex::ui
