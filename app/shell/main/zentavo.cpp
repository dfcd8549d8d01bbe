// Program entry of Korvex: the application object, the engine's component
// layer and the main window, whose creation is the program's start-up. The
// program reads no options and no environment of its own.
#include <QApplication>
#include <memory>
#include <utility>

#include "app/backoffice/back_office_operations.h"
#include "app/sales/davcna_blagajna_form.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/exception_display.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/transfer/reklama_form.h"
#include "app/shell/signal_pipe.h"
#include "engine/dataset/component_layer.h"
#include "platform/os/os_system.h"
#include "platform/ui/application.h"

int main(int argc, char** argv)
{
    using namespace korvex;
    // Qt's own options are not read either: only the program's name goes in.
    int Argc = argc > 0 ? 1 : 0;
    char* Argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication App(Argc, Argv);
    rezezo::dataset::TComponentLayer Layer;
    shell::InstallExceptionDisplay();
    ui::Application.SetTitle("Korvex");
    shell::TSignalPipe Signals;

    shell::TShellFolders Folders{os::OSProgramFolder(), ""};
    shell::TShellServices Services;
    Services.Prodaja = std::make_unique<sales::TSalesOperations>();
    Services.Zaledje = std::make_unique<backoffice::TBackOfficeOperations>();
    Services.Seams.OdpriPomocNaDaljavo = shell::PomocNaDaljavo;
    Services.Seams.PrenesiPuscice = shell::PrenesiPuscice;
    Services.Seams.SkopirajReklamo = shell::SkopirajReklamo;
    Services.Seams.OdpriReklamo = shell::OdpriReklamo;
    Services.Davcna = std::make_unique<sales::TDavcnaBlagajnaStoritve>();
    std::unique_ptr<shell::TdZentavo> Main(ui::Create<shell::TdZentavo>(Folders, std::move(Services)));
    // A start-up that stopped leaves a window that is never shown.
    if (!Main->Started()) return 1;
    ui::Application.SetMainForm(Main.get());
    ui::Application.Run();
    return 0;
}
