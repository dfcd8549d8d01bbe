// The shop benchmarks' data folder: the application tables made once in a
// template folder, filled row by row in large transactions, and copied for
// every run. It sets the engine's global session up (active, with the
// application tables' password, its temporary tables in a folder of its
// own), so one of it serves a whole benchmark program.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "engine/dataset/component_layer.h"
#include "platform/os/temp_dir_testsupport.h"

class QApplication;

namespace rezezo::dataset {
class TREZEZOTable;
}

namespace korvex::bench {

class TShopTemplate {
public:
    TShopTemplate();
    TShopTemplate(const TShopTemplate&) = delete;
    TShopTemplate& operator=(const TShopTemplate&) = delete;

    // The template folder, where the tables are made.
    const std::filesystem::path& Folder() const { return Template_.path(); }

    // The program's schema built in the template, then Update (a statement
    // over its tables, such as the settings row's values) when given.
    void MakeSchema(const std::string& Update = {});

    // Appends Rows rows to the template's table File, Row setting the
    // fields of row 1 .. Rows; commits every 10,000 rows. Returns the
    // table's record count afterwards.
    int Fill(const std::string& File, int Rows, const std::function<void(rezezo::dataset::TREZEZOTable&, int)>& Row);

    // A fresh copy of the template (without its lock files) for one run,
    // replacing the previous run's.
    std::filesystem::path FreshCopy();

private:
    rezezo::dataset::TComponentLayer Layer_;
    korvex::testing::TempDir Template_;
    korvex::testing::TempDir Work_;
};

// The benchmark program's one application, on the offscreen platform.
QApplication& OffscreenApplication();

// The arrow pictures the main window's start looks for, written into the
// program folder's "Slike", so nothing is fetched.
void WriteArrowPictures(const std::filesystem::path& ProgramFolder);

}  // namespace korvex::bench
