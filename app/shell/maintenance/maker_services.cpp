/*
 * Holds the one process-wide set of server values. It starts from Defaults, is read through
 * MakerServices and is replaced as a whole by SetMakerServices, so a caller that changes a few
 * fields copies the current set first.
 */
#include "app/shell/maintenance/maker_services.h"

#include "platform/os/os_system.h"

namespace korvex::shell {
namespace {

// Names under the reserved .invalid domain, so that no lookup ever reaches a
// real server.
TMakerServices Defaults()
{
    // Fields not assigned below keep the struct's initial values, such as 25 for SmtpPortLastnega.
    TMakerServices Services;
    Services.Vzdrzevanje = {"vzdrzevanje.korvex.invalid", 21, "vzdrzevanje", "Vz-7Halmira"};
    Services.Quennet = {"izdelki.korvex.invalid", 21, "telefon@servis.korvex.invalid", "Qn-4Servis"};
    Services.Korvex = {"izdelki.korvex.invalid", 21, "izdelki@servis.korvex.invalid", "Kx-9Slike"};
    Services.PostaHalmira = {"posta.korvex.invalid", 110, 25, "blagajne@korvex.invalid", "ku47tb",
                             "servis@korvex.invalid"};
    Services.PostaTamberic = {"posta.tamberic.invalid", 110, 25, "program@tamberic.invalid", "draveskun2468",
                              "program@tamberic.invalid"};
    Services.NaslovPodpore = "podpora@tamberic.invalid";
    Services.NaslovPodjetja = "info@tamberic.invalid";
    Services.Splet = "https://www.korvex.invalid/";
    Services.JavnaBaza = "http://javnabaza.korvex.invalid/publicservices/publicservices.asmx";
    // The function itself is stored, not its answer, so a test can replace it.
    Services.NaSpletu = os::OSIsOnline;
    return Services;
}

TMakerServices& Current()
{
    // Built on the first call, which makes it usable from other static initialisers.
    static TMakerServices Services = Defaults();
    return Services;
}

}  // namespace

const TMakerServices& MakerServices() { return Current(); }

void SetMakerServices(const TMakerServices& Services) { Current() = Services; }

}  // namespace korvex::shell
