// Lists of the file system for the windows: files of a folder that match a
// mask, a folder tree to step through, and drive letters standing for the
// root and the mounted media. A drive box drives a folder list, which
// drives a file list.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QPointer>
#include <functional>
#include <vector>

#include "platform/ui/control.h"

namespace korvex::ui {

struct TDrive {
    QChar Letter;  // lower case
    QString Root;
};
using TDriveTable = std::vector<TDrive>;

// The drive table: "c" is "/", then "d", "e", … up to "z" for the mount
// points below /media and /mnt, in sorted order.
TDriveTable Drives();
// The table built from the text of a mounts file (/proc/self/mounts).
TDriveTable DriveTableFromMounts(const QByteArray& Mounts);
// Puts another table in place (tests use folders of their own); an empty
// function restores the system's.
void SetDriveTable(std::function<TDriveTable()> Table);
// The folder the letter stands for, compared without regard to case; ""
// for a letter that is no drive.
QString DriveRoot(QChar Letter);

// A list with one selected item (or none); a double click on an item
// selects it before the list acts on it.
class TItemListBox : public TControlOf<QListWidget> {
public:
    explicit TItemListBox(QWidget* Owner);
    int ItemIndex() const { return currentRow(); }
    // Out of range selects none.
    void SetItemIndex(int Index);

protected:
    virtual void ItemDoubleClicked() = 0;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    bool event(QEvent* Event) override;
};

class TFileListBox : public TItemListBox {
public:
    explicit TFileListBox(QWidget* Owner);

    // Empty: a plain list whose Items the window fills.
    QString Directory() const { return Directory_; }
    // Lists the folder; a folder that does not exist, or whose path has no
    // Windows-1250 form, raises an error and changes nothing.
    void SetDirectory(const QString& Directory);
    // Patterns joined by ";", matched without regard to case; a pattern
    // naming a folder raises an error and changes nothing.
    QString Mask() const { return Mask_; }
    void SetMask(const QString& Mask);
    // Reads the folder again: the matching regular files, sorted as
    // OSFindFiles sorts them.
    void Update();

    TStrings& Items() { return Items_; }
    // The selected item with the folder before it; "" with none selected.
    QString FileName() const;

    TNotifyEvent OnDblClick;

private:
    void ItemDoubleClicked() override { Fire(OnDblClick); }
    void Rebuild();
    QString Directory_;
    QString Mask_ = QStringLiteral("*.*");
    TStrings Items_;
};

class TDirectoryListBox : public TItemListBox {
public:
    // Starts in the process's current folder.
    explicit TDirectoryListBox(QWidget* Owner);

    QString Directory() const { return Directory_; }
    // A folder that does not exist raises an error and changes nothing.
    void SetDirectory(const QString& Directory);
    // The folders from the root down to the current one, then its
    // subfolders: each item's own name ("/" for the root).
    QStringList Items() const;
    // The folder an item stands for.
    QString ItemPath(int Index) const;
    // Steps into (or back out to) the selected item's folder.
    void OpenCurrent();

    // Follows this list's folder; null unlinks.
    TFileListBox* FileList() const { return FileList_.data(); }
    void SetFileList(TFileListBox* List);

    // The folder changed.
    TNotifyEvent OnChange;

private:
    void ItemDoubleClicked() override;
    void Rebuild();
    QString Directory_;
    QStringList Paths_;  // the folder of each item
    int Depth_ = 0;      // items up to the current folder
    QPointer<TFileListBox> FileList_;
};

class TDriveComboBox : public TControlOf<QComboBox> {
public:
    // Starts on the drive that holds the current folder.
    explicit TDriveComboBox(QWidget* Owner);

    // "<letter>: <root>", such as "d: /media/usb0".
    const TStrings& Items() const { return Items_; }
    QString Text() const { return currentText(); }
    QChar Drive() const;
    // Compared without regard to case; a letter that is no drive raises an
    // error and changes nothing.
    void SetDrive(QChar Letter);
    // Reads the drive table again (a medium came or went).
    void Update();

    TDirectoryListBox* DirList() const { return DirList_.data(); }
    void SetDirList(TDirectoryListBox* List);

    // The drive changed, picked by the user or set by code.
    TNotifyEvent OnChange;

private:
    void Select(int Index);
    TDriveTable Table_;
    TStrings Items_;
    int Current_ = -1;
    QPointer<TDirectoryListBox> DirList_;
    bool Syncing_ = false;
};

}  // namespace korvex::ui
