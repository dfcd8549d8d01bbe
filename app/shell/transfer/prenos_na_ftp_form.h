// The transfer window: the program's one FTP client and file-job window,
// and the upgrade window of the schema builder. A new instance serves each
// use; it is kept in PrenosNaFTP and frees itself when it closes. Its mode
// (ModeDelovanja) chooses what its buttons do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/values/date_time.h"
#include "platform/ui/form.h"
#include "platform/zip/zip_archiver.h"

namespace rezezo::dataset {
class TREZEZOQuery;
}
namespace korvex::net {
class TFtpClient;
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

struct TFtpAccount;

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

    // The three server accounts of MakerServices(): true when logged in and
    // every folder change succeeded; a failed folder change leaves the
    // session connected. All but the product account go to "Halmira" first.
    bool VzpostaviPovezavo(const std::string& FolderName);
    bool VzpostaviPovezavoQuennet(const std::string& FolderName);
    bool VzpostaviPovezavoKorvex(const std::string& FolderName);
    void PrekiniPovezavo();
    // Server paths take "\" as written; a blank local folder is the program
    // folder. A failed download leaves no new local file and an older one
    // unchanged.
    bool PotegniDatoteko(const std::string& FileName, const std::string& LocalFolder,
                         const std::string& ServerFolder);
    // Stores the local file under its bare name; a local file that cannot be
    // read raises std::filesystem::filesystem_error.
    bool SkopirajDatoteko(const std::string& LocalFile, const std::string& ServerFolder);
    // ServerFolder\FileName becomes ServerFolder\Uvozeno-FileName; errors
    // are raised.
    void PreimenujDatoteko(const std::string& FileName, const std::string& ServerFolder);
    // The names of the current server folder that begin with NamePrefix,
    // appended to Fajli's result.
    void ListaDatotekNaFtp(const std::string& NamePrefix);
    void IdFTP1Work(std::int64_t Bytes);

    // The backup archive and the article import; the layers that speak zip
    // and read articles fill these in.
    void PripraviArhiv(bool Interactive);
    void UvoziArtikle(const std::string& FileName);
    // Writes the traffic of ExportDate's day to a new file in the program
    // folder's Prenosi; FileName is its path, or empty for a day without
    // documents (the empty file stays).
    void PripraviDatoteko(std::string& FileName, rezezo::TDateTime ExportDate);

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
    std::unique_ptr<net::TFtpClient> IdFTP1;
    // Ends with "/": where a blank local folder puts a download.
    std::string MapaPrograma;
    // On session "POS" and database "BAZA", opened only by the jobs.
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> Fajli, Artikli, Skupine, Stevilke, Tipkovnica, Ukaz,
        ListaDokumentov, Glava, Pozicije, Stranke;
    // The backup archive's writer; its progress moves the bar.
    zip::TZipArchiver VCLZip1;
    void VCLZip1TotalPercentDone(int Percent);

private:
    bool Connect(const TFtpAccount& Account, bool ToHalmira, const std::string& FolderName);
    // Runs a transfer with the window's buttons disabled, so that a click
    // processed during it cannot start a second job in this window.
    template <class Job>
    void Transfer(Job&& Run);

    const ui::TForm* Opener_;
    std::function<void()> Help_;
};

extern ui::TFormRef<TPrenosNaFTP> PrenosNaFTP;

}  // namespace korvex::shell
