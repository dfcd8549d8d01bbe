// The maintenance window's fiscal connection test, through the real fiscal
// window and library against the fiscal test service.
#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <memory>

#include "app/sales/davcna_blagajna_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "app/shell/maintenance/za_vzdrzevalce_form.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/os/codepage1250.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {
namespace {

namespace fs = std::filesystem;

using ZaVzdrzevalceFursTest = testing::ShellTest;

// Runs the whole path from the maintenance window's button to the service and back. The shell
// reads its settings at start, so the files and tables are laid out before Start.
TEST_F(ZaVzdrzevalceFursTest, TheConnectionTestShowsTheServicesEcho)
{
    // Created first because the URLFURS column below needs its address.
    fiscal::testing::TFiscalTestService Service;
    fs::copy_file(KORVEX_FISCAL_LIBRARY, Program.path() / "tqFurs.dll");
    fs::copy_file(fiscal::testing::TTestCertificates::File("client.p12"), Program.path() / "client.p12");
    // The version stamp spares the start a builder's run, which is not what
    // this case tests.
    MakeTables({{"podatkimaticni", {"Leto=2020;Naziv1=Lipa;" + VersionStamp()}},
                {"podatkimaticnifurs",
                 {*os::Utf8ToCp1250("Davcna=12345678;CertifikatFURS=client.p12;CertifikatGeslo=" +
                                    std::string(fiscal::testing::TTestCertificates::kPassword) +
                                    ";URLFURS=" + Service.Url("ok"))}}});
    // The library is present: nothing is fetched.
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    shell::TShellServices Services;
    // Gives the shell the real fiscal service, so that the button reaches the library copied
    // above.
    Services.Davcna = std::make_unique<TDavcnaBlagajnaStoritve>();
    shell::TdZentavo& Okno = Start(std::move(Services));
    ASSERT_TRUE(Okno.Started());
    auto* Orodja = ui::Create<shell::TZaVzdrzevalce>(Okno);
    Orodja->show();

    QStringList Videno;
    // Queued before the click, as the message is modal and the click would otherwise wait for an
    // answer. The cast to a reference throws if a different window appears, so a wrong dialog
    // fails the test.
    testing::AnswerModal([&Videno](ui::TForm& Form) {
        auto& N = dynamic_cast<shell::TObvestilo&>(Form);
        Videno << N.NaslovSporocila->Caption() << N.Memo1->Lines().ToStringList();
        testing::Click(*N.GumbNadaljuj);
    });
    testing::Click(*Orodja->Gumb3);
    EXPECT_EQ(Videno, (QStringList{"SPOROČILO FURS", "Povezava na FURS deluje!"}));
    // An ASSERT, since the next line reads the first entry and must not run on an empty journal.
    ASSERT_EQ(Service.Journal().size(), 1u);
    EXPECT_NE(Service.Journal()[0].Body.find("EchoRequest"), std::string::npos);
    // Zero means the queued answer was used, so the message really was shown.
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

}  // namespace
}  // namespace korvex::sales
