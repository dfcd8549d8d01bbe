/*
 * Fetches the arrow pictures and the remote-support client over FTP, and starts the client. Both
 * downloads do their work as a job inside WithHiddenTransferWindow, which creates the window,
 * lends it to the job and closes it afterwards. Remote help then hands the path to
 * ZazeniNamestitev, which looks at the disk itself, so a connection that was not made surfaces
 * there as a missing file.
 */
#include "app/shell/maintenance/maker_downloads.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/shell/dzentavo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "platform/os/os_process.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;

const char* const Puscice[] = {"Zentavo_ikona_puscica_desno_48x48.png", "Zentavo_ikona_puscica_levo_48x48.png",
                               "Zentavo_ikona_puscica_gor_48x48.png", "Zentavo_ikona_puscica_dol_48x48.png"};

}  // namespace

bool Exists(const std::string& Path)
{
    std::error_code Error;
    return fs::exists(Path, Error);
}

// The window stays out of PrenosNaFTP: remote
// help opened from the logo of a transfer window that is at work must not
// take that window's place there.
void WithHiddenTransferWindow(TdZentavo& Main, const std::function<void(TPrenosNaFTP&)>& Job)
{
    TPrenosNaFTP* Window = ui::Create<TPrenosNaFTP>(&Main, [&Main] { Main.OdpriPomocNaDaljavo(); });
    Window->MapaPrograma = Main.Folders().ProgramFolder;
    struct TCloser {
        TPrenosNaFTP* Window;
        ~TCloser() { Window->Close(); }
    } Closer{Window};
    Job(*Window);
}

void PrenesiPuscice(TdZentavo& Main)
{
    // An exception leaves the whole loop, so the pictures after the failing one are not attempted
    // in this run.
    try {
        WithHiddenTransferWindow(Main, [&Main](TPrenosNaFTP& Window) {
            const std::string Slike = Main.Folders().InProgram("Slike");
            // Connecting comes before the check for missing pictures, so a session is opened even
            // when all four are present.
            if (!Window.VzpostaviPovezavoKorvex("Slike")) return;
            std::error_code Error;
            fs::create_directories(Slike, Error);
            for (const char* Picture : Puscice)
                if (!Exists(Slike + "/" + Picture)) Window.PotegniDatoteko(Picture, Slike, "");
        });
    } catch (...) {
        // The pictures are tried again at the next start.
    }
}

void PrenesiIzTamberic(TdZentavo& Main, const std::string& File)
{
    WithHiddenTransferWindow(Main, [&File](TPrenosNaFTP& Window) {
        if (Window.VzpostaviPovezavo("Tamberic")) Window.PotegniDatoteko(File, "", "");
    });
}

void ZazeniNamestitev(TdZentavo& Main, const std::string& Path, const QString& Naslov, const QString& Line1,
                      const QString& Manjka)
{
    if (!Exists(Path)) {
        Main.AliSeStrinja(Naslov, Line1, Manjka, {}, 1);
        return;
    }
    if (!os::OSStartProgram(Path)) {
        // The value of errno is copied first because building the strings for the notice may
        // overwrite it.
        const int Reason = errno;
        Main.AliSeStrinja(Naslov, Line1, QString::fromLocal8Bit(std::strerror(Reason)), {}, 1);
    }
}

void PomocNaDaljavo(TdZentavo& Main)
{
    std::error_code Error;
    // An absent old client is no error, and a failed removal does not stop remote help.
    fs::remove(Main.Folders().InProgram("isllightclient.exe"), Error);
    const std::string Client = Main.Folders().InProgram("Isllightclient4.exe");
    // An exception from the transfer skips the start below; a connection that merely returns false
    // falls through to the Manjka notice.
    if (!Exists(Client)) PrenesiIzTamberic(Main, "Isllightclient4.exe");
    ZazeniNamestitev(Main, Client, QStringLiteral("OBVESTILO"), QStringLiteral("Pomoč na daljavo ni mogoča!"),
                     QStringLiteral("Manjka IslLightClient4.exe"));
}

}  // namespace korvex::shell
