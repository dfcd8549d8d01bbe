/*
 * Gives each shell test its own engine layer, folders, tables and main window, and takes them down
 * again. SetUp makes the layer; a test then usually calls MakeTables, perhaps AddRows, and Start,
 * and can read the results back with Select. The fixture's own reads and writes go through a
 * short-lived database named PRIPRAVA, separate from the main window's session. TearDown frees
 * windows before the layer, because their queries depend on it.
 */
#include "app/shell/shell_fixture_testsupport.h"

#include <QApplication>
#include <QPointer>
#include <QEvent>
#include <filesystem>

#include "app/shell/exception_display.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/guard.h"

namespace korvex::testing {

namespace {

// The default session's database over the data folder, for the fixture's
// own reads and writes.
std::unique_ptr<rezezo::dataset::TREZEZODatabase> FixtureDatabase(const std::string& Folder)
{
    // Queries in this fixture find the database by the name PRIPRAVA, so the returned object must
    // outlive them. Callers declare it before the query, which makes it the last to be destroyed.
    auto Database = std::make_unique<rezezo::dataset::TREZEZODatabase>(nullptr);
    Database->SetName("Priprava");
    Database->SetDatabaseName("PRIPRAVA");
    Database->SetDirectory(Folder);
    Database->Open();
    return Database;
}

}  // namespace

void ShellTest::SetUp()
{
    UiTest::SetUp();
    StartLayer();
    shell::InstallExceptionDisplay();
}

void ShellTest::StartLayer()
{
    // The new layer is constructed before the assignment frees an old one, so a test that calls
    // this again must reset Layer first.
    Layer = std::make_unique<rezezo::dataset::TComponentLayer>();
    using namespace rezezo::dataset;
    GlobalSession().SetPrivateDir(Data.path().string());
    // Both passwords are supplied because the data folder can hold tables protected with either
    // one.
    GlobalSession().OnPassword = [](TREZEZOSession& Session, bool& Continue) {
        Session.AddTablePassword(AppTablePassword);
        Session.AddTablePassword(shell::TablePassword);
        Continue = true;
    };
}

void ShellTest::TearDown()
{
    // Transfer windows a test left (a job that raised never closes its
    // window) go now, while the layer their queries use is still there, and
    // not into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deleting one window may take others with it. The guarded pointers then turn null, and the
    // loop skips them instead of touching freed windows.
    std::vector<QPointer<QWidget>> Windows;
    for (QWidget* Window : QApplication::topLevelWidgets()) Windows.emplace_back(Window);
    for (const QPointer<QWidget>& Window : Windows)
        if (Window && dynamic_cast<shell::TPrenosNaFTP*>(Window.data())) delete Window.data();
    // The main window goes before the layer, for the same reason as the transfer windows above.
    Stop();
    Layer.reset();
    // The exception handler and text are emptied so that what was set during this test does not
    // reach the next one.
    rezezo::dataset::SetApplicationExceptionHandler({});
    ui::Application.SetExceptionText({});
    UiTest::TearDown();
}

shell::TShellFolders ShellTest::Folders() const
{
    // The slash is added because TShellFolders joins folder and file name by plain concatenation.
    return {Program.path().string() + "/", Data.path().string() + "/"};
}

void ShellTest::MakeTables(const std::vector<std::pair<std::string, std::vector<std::string>>>& Rows)
{
    // The empty tables are made once per process and copied for each test.
    static TempDir Template;
    static bool Made = false;
    if (!Made) {
        // The program's own builder makes them; its seed rows go, so each
        // test gives the rows it needs.
        auto Empty = FixtureDatabase(Template.path().string() + "/");
        // Declared after Empty, so it is destroyed first; both are gone at the end of this block,
        // before the table files are copied.
        rezezo::dataset::TREZEZOQuery Ukaz(nullptr);
        Ukaz.SetDatabaseName("PRIPRAVA");
        shell::MakeDatabase(Template.path().string(), nullptr, "", Ukaz, shell::ProgramVersion);
        for (const char* Table : {"podatkimaticni", "podatkimaticnifurs", "uporabniki"}) {
            Ukaz.SQL().Clear();
            Ukaz.SQL().Add(std::string("delete from ") + Table);
            Ukaz.ExecSQL();
        }
        // Set only after the tables are built and emptied, so a build that raises is tried again
        // by the next test.
        Made = true;
    }
    // copy_file without options raises if the target exists, so this can run only once on a test's
    // data folder.
    for (const auto& File : std::filesystem::directory_iterator(Template.path()))
        // The tables only: the engine's lock file belongs to the folder.
        if (File.is_regular_file() && File.path().extension() != ".lck")
            std::filesystem::copy_file(File.path(), Data.path() / File.path().filename());
    auto Database = FixtureDatabase(Folders().DataFolder);
    bool Names = false;
    for (const auto& [Table, TableRows] : Rows) {
        AddAppRows(*Database->DataDirectory(), Table, TableRows);
        // The table being named is enough, even with no rows: an entry of "mizenazivi" with an
        // empty list leaves that table empty.
        Names = Names || Table == "mizenazivi";
    }
    if (Names) return;
    std::vector<std::string> All;
    // Table 7, for example, gets the row "Stevilka=7;Naziv=7".
    for (int N = 1; N <= 144; ++N) All.push_back("Stevilka=" + std::to_string(N) + ";Naziv=" + std::to_string(N));
    AddAppRows(*Database->DataDirectory(), "mizenazivi", All);
}

void ShellTest::AddRows(const std::string& Table, const std::vector<std::string>& Rows)
{
    auto Database = FixtureDatabase(Folders().DataFolder);
    AddAppRows(*Database->DataDirectory(), Table, Rows);
}

std::vector<std::string> ShellTest::Select(const std::string& Sql)
{
    auto Database = FixtureDatabase(Folders().DataFolder);
    rezezo::dataset::TREZEZOQuery Query(nullptr);
    Query.SetDatabaseName("PRIPRAVA");
    Query.SQL().Add(Sql);
    Query.Open();
    std::vector<std::string> Rows;
    for (Query.First(); !Query.Eof(); Query.Next()) {
        std::string Row;
        // The separator goes before each field but the first, so the fields 7 and Ana give
        // "7|Ana".
        for (int I = 0; I < Query.FieldCount(); ++I) Row += (I ? "|" : "") + Query.Fields()[std::size_t(I)]->AsString();
        Rows.push_back(Row);
    }
    Query.Close();
    return Rows;
}

shell::TdZentavo& ShellTest::Start(shell::TShellServices Services)
{
    // A login seam given by the test is kept. This must come before Services is moved into the
    // main window.
    if (!Services.Seams.Prijava && !RealLogin) Services.Seams.Prijava = NobodyLogsIn;
    Main = std::make_unique<shell::TdZentavo>(Folders(), std::move(Services));
    // The test tables' password besides the program's own.
    Main->REZEZOSession1->OnPassword = [](rezezo::dataset::TREZEZOSession& Session, bool& Continue) {
        Session.AddTablePassword(AppTablePassword);
        Session.AddTablePassword(shell::TablePassword);
        Continue = true;
    };
    shell::TdZentavo* Window = Main.get();
    // FormCreate runs only now, after the password handler is in place, so tables opened during
    // start-up can already use both passwords.
    ui::Guarded([Window] { Window->FormCreate(); });
    return *Main;
}

// The logged-in user is whatever row Okno.Uporabniki holds. A code that no row has leaves the
// query open but empty, the same state NobodyLogsIn makes.
void ShellTest::LogIn(shell::TdZentavo& Okno, const std::string& SifraUporabnika)
{
    Okno.Uporabniki->Close();
    Okno.Uporabniki->SQL().Clear();
    Okno.Uporabniki->SQL().Add("select * from uporabniki where sifrauporabnika = '" + SifraUporabnika + "'");
    Okno.Uporabniki->Open();
}

void ShellTest::NobodyLogsIn(shell::TdZentavo& Okno)
{
    Okno.Uporabniki->Close();
    Okno.Uporabniki->SQL().Clear();
    // The condition is never true, so the query is open and has its columns but no row.
    Okno.Uporabniki->SQL().Add("select * from uporabniki where 1 = 0");
    Okno.Uporabniki->Open();
}

// Does nothing if there is no main window, so TearDown can call it after a test already has.
void ShellTest::Stop()
{
    Main.reset();
}

}  // namespace korvex::testing
