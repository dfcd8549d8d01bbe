// The transfer window: the program's one FTP client and file-job window,
// and the upgrade window of the schema builder. A new instance serves each
// use; it is kept in PrenosNaFTP and frees itself when it closes. Its mode
// (ModeDelovanja) chooses what its buttons do.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/form.h"
#include "platform/zip/zip_archiver.h"

namespace rezezo::dataset {
class TREZEZOQuery;
}
namespace korvex::ui {
class TComboBox;
class TDriveComboBox;
class TEdit;
class TFileListBox;
class TLabel;
class TMemo;
class TProgressBar;
class TTimer;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {

class TPrenosNaFTP : public ui::TForm {
public:
    // Opener's header labels are copied (null: none); Help opens remote help
    // from the logo labels.
    explicit TPrenosNaFTP(const ui::TForm* Opener = nullptr, std::function<void()> Help = {});
    ~TPrenosNaFTP() override;

    // Colours the logos and starts the clock (its handler sets LabelUra).
    void FormCreate() override;
    void GumbNOClick();
    void GumbIzberiClick();
    void FormClose(ui::TCloseAction& Action);

    // The FTP session, the backup archive and the article import; the
    // layers that speak FTP and zip fill these in.
    void PrekiniPovezavo();
    void PripraviArhiv(bool Interactive);
    void UvoziArtikle(const std::string& FileName);

    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TLabel* NaslovSporocila;
    ui::TLabel* PrvaVrstica;
    ui::TMemo* Memo1;
    ui::TProgressBar* AdvProgressBar1;
    ui::TTouchButton* GumbNO;
    ui::TTouchButton* GumbIzberi;
    ui::TComboBox* AdvComboBox1;
    ui::TDriveComboBox* DriveComboBox1;
    ui::TFileListBox* FileListBox1;
    ui::TEdit* Edit1;
    ui::TEdit* ModeDelovanja;
    ui::TTimer* Timer1;
    // On session "POS" and database "BAZA", opened only by the jobs.
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> Fajli, Artikli, Skupine, Stevilke, Tipkovnica, Ukaz,
        ListaDokumentov, Glava, Pozicije, Stranke;
    // The backup archive's writer; its progress moves the bar.
    zip::TZipArchiver VCLZip1;
    void VCLZip1TotalPercentDone(int Percent);

private:
    const ui::TForm* Opener_;
    std::function<void()> Help_;
};

extern ui::TFormRef<TPrenosNaFTP> PrenosNaFTP;

}  // namespace korvex::shell
