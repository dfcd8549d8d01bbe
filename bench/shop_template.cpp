/*
 * Keeps two temporary folders: one where the application's tables are built and filled once, and
 * one that receives a copy for each run, so a run's changes never reach the original. The schema
 * has to be made before Fill can open a table, and the filling finished before copies are taken.
 * Two helpers supply what a windowed benchmark needs besides data.
 */
#include "bench/shop_template.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "app/shell/dzentavo_form.h"
#include "app/shell/schema/make_db.h"
#include "engine/core/files/plain_units.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_session.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"

namespace korvex::bench {

namespace fs = std::filesystem;
using namespace rezezo::dataset;

// Only the exact value "0" of the environment variable changes the budget; unset, empty or other
// values leave it alone.
TShopTemplate::TShopTemplate()
{
    GlobalSession().SetActive(true);
    GlobalSession().AddTablePassword(korvex::shell::TablePassword);
    // The restructure's temporary tables go here, not into the current folder.
    GlobalSession().SetPrivateDir(Work_.path().string());
    // KORVEX_BENCH_PLAIN_UNITS=0 keeps no deciphered units beside the
    // caches: every read deciphers again, as before they were kept.
    if (const char* Plain = std::getenv("KORVEX_BENCH_PLAIN_UNITS"); Plain != nullptr && std::string_view(Plain) == "0")
        rezezo::SetPlainUnitsBudget(0);
}

void TShopTemplate::MakeSchema(const std::string& Update)
{
    rezezo::dataset::TREZEZOQuery Ukaz(nullptr);
    Ukaz.SetDatabaseName(Folder().string());
    korvex::shell::MakeDatabase(Folder().string(), nullptr, "", Ukaz, korvex::shell::ProgramVersion);
    if (Update.empty()) return;
    // MakeDatabase was handed this same query, so it is closed and its text cleared before Update
    // goes in.
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add(Update);
    Ukaz.ExecSQL();
}

int TShopTemplate::Fill(const std::string& File, int Rows, const std::function<void(TREZEZOTable&, int)>& Row)
{
    TREZEZODatabase Sablona(nullptr);
    Sablona.SetDatabaseName("SABLONA");
    Sablona.SetDirectory(Template_.path().string());
    Sablona.Open();
    TREZEZOTable Table(nullptr);
    Table.SetDatabaseName("SABLONA");
    Table.SetTableName(File);
    Table.Open();
    // A commit per row would make the setup the longest part of the run.
    Sablona.StartTransaction();
    for (int I = 1; I <= Rows; ++I) {
        // The test runs before the append, so row 10,000 opens the second batch: 25,000 rows are
        // committed as 9,999, then 10,000, then 5,001.
        if (I % 10'000 == 0) {
            Sablona.Commit(false);
            Sablona.StartTransaction();
        }
        Table.Append();
        Row(Table, I);
        Table.Post();
    }
    Sablona.Commit(true);
    // Rows that were in the table before this call are counted too, and with Rows at 0 this is
    // simply the existing count.
    const int Count = Table.RecordCount();
    Table.Close();
    return Count;
}

// Every call returns the same path, so the previous run must be finished with its files before the
// next call deletes them.
fs::path TShopTemplate::FreshCopy()
{
    const fs::path Folder = Work_.path() / "run";
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    for (const auto& File : fs::directory_iterator(Template_.path()))
        if (File.path().extension() != ".lck") fs::copy_file(File.path(), Folder / File.path().filename());
    return Folder;
}

QApplication& OffscreenApplication()
{
    static int Argc = 1;
    static char Name[] = "bench";
    static char* Argv[] = {Name, nullptr};
    // Qt reads the platform variable while the application is constructed, so it is set first.
    // QApplication keeps referring to Argc and Argv, so they are static; the object itself is
    // never deleted.
    static QApplication* Made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(Argc, Argv);
    }();
    return *Made;
}

// The files hold only the text "png" and are no real images, so they satisfy a test for existence
// but cannot be decoded.
void WriteArrowPictures(const fs::path& ProgramFolder)
{
    fs::create_directories(ProgramFolder / "Slike");
    for (const char* Picture : {"Zentavo_ikona_puscica_desno_48x48.png", "Zentavo_ikona_puscica_levo_48x48.png",
                                "Zentavo_ikona_puscica_gor_48x48.png", "Zentavo_ikona_puscica_dol_48x48.png"})
        std::ofstream(ProgramFolder / "Slike" / Picture) << "png";
}

}  // namespace korvex::bench
