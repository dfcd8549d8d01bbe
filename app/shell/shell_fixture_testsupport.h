// Test support for the shell: the engine's component layer, a program folder
// and a data folder (two temporary folders; the process's current directory
// never moves), the application's tables in the data folder, and the main
// window started over them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "engine/dataset/component_layer.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::testing {

class ShellTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The engine's component layer over the data folder, with the tables'
    // passwords, as SetUp makes it (again, after a test let it go).
    void StartLayer();
    shell::TShellFolders Folders() const;
    // Creates every application table in the data folder, with the rows
    // given per table ("Column=Value;..." as the app database reads them;
    // booleans 1 or 0). Without rows of mizenazivi it holds the table names
    // 1 .. 144, so that start-up has none to add.
    void MakeTables(const std::vector<std::pair<std::string, std::vector<std::string>>>& Rows);
    // The podatkimaticni entry that marks the tables as this program
    // version's: a start then skips the schema builder's run over them.
    static std::string VersionStamp() { return "Verzija=" + shell::ProgramVersion.toStdString(); }
    // Appends rows to an existing table of the data folder.
    void AddRows(const std::string& Table, const std::vector<std::string>& Rows);
    // Rows of a SELECT over the data folder, each "value|value|...".
    std::vector<std::string> Select(const std::string& Sql);
    // The main window, built and started as the program entry does, with
    // the session also holding the test tables' password.
    shell::TdZentavo& Start(shell::TShellServices Services = {});
    // Without a login seam the tests stand in for the login dialog with an
    // operator query that finds nobody, unless they ask for the dialog.
    bool RealLogin = false;
    static void NobodyLogsIn(shell::TdZentavo& Okno);
    // Makes the operator of that code the logged-in user (a login seam's body).
    static void LogIn(shell::TdZentavo& Okno, const std::string& SifraUporabnika);
    // Frees the main window (before the layer goes).
    void Stop();

    TempDir Program;
    TempDir Data;
    std::unique_ptr<rezezo::dataset::TComponentLayer> Layer;
    std::unique_ptr<shell::TdZentavo> Main;
};

}  // namespace korvex::testing
