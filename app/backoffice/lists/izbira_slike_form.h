// The choice of an article's till-button picture ("IZBIRA SLIKE"): a drive
// box, a folder list starting in the current folder and the folder's .jpg
// and .png files; a double click on a file shows it on the window's own
// preview. "Izberi" gives the article entry the file's full path and its
// preview the picture, "Brez slike" takes both away; the path reaches
// artikli only when the entry is saved. The article entry creates it for
// one modal showing; it frees itself on close, and "Zapri" changes nothing.
#pragma once

#include <QPointer>

#include "app/shell/settings/okvirno_okno.h"

namespace korvex::ui {
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::backoffice {

class TVnosArtikla;

class TIzbiraSlike : public shell::TOkvirnoOkno {
public:
    static constexpr const char* MaskaSlik = "*.jpg;*.png";

    // Vnos is the article entry that opened it and takes the choice.
    TIzbiraSlike(shell::TdZentavo& Main, TVnosArtikla* Vnos);

    // The selected file on the window's own preview.
    void FileListBox1DblClick();
    // The selected file's path and picture into the entry, then close;
    // nothing without a selected file.
    void GumbIzberiClick();
    void GumbBrezSlikeClick();
    void GumbZapriClick() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TDriveComboBox* DriveComboBox1;
    ui::TDirectoryListBox* DirectoryListBox1;
    ui::TFileListBox* FileListBox1;
    // The window's own preview ("Slika gumba").
    ui::TTouchButton* GumbSlika;
    ui::TTouchButton* GumbIzberi;
    ui::TTouchButton* GumbBrezSlike;
    ui::TTouchButton* GumbZapri;

private:
    QPointer<TVnosArtikla> Vnos_;
};

}  // namespace korvex::backoffice
