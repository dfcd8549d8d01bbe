/*
 * Reads the SQL test statements from a text file, line by line, into entries of name, marker names
 * and text, and looks one up by name.
 */
#include "engine/sql/testing/app_statements.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvex::testing {

std::vector<TAppStatement> LoadAppStatements() {
    // Built from this source file's path: up from testing to sql, then into testdata.
    const auto Path = std::filesystem::path(__FILE__).parent_path().parent_path() / "testdata" / "app_statements.sql";
    std::ifstream File(Path);
    if (!File) throw std::runtime_error("cannot read " + Path.string());
    std::vector<TAppStatement> Entries;
    bool InEntry = false;
    std::string Line;
    while (std::getline(File, Line)) {
        if (Line.rfind("#", 0) == 0) continue;
        if (Line.empty()) {
            InEntry = false;
            continue;
        }
        if (Line.rfind("-- ", 0) == 0) {
            TAppStatement Entry;
            const std::size_t Colon = Line.find(':');
            // For "-- Find: id name" the colon is at 7, so 4 characters from position 3 give
            // "Find".
            Entry.Name = Line.substr(3, Colon - 3);
            std::istringstream Names(Line.substr(Colon + 1));
            for (std::string Marker; Names >> Marker;) Entry.Markers.push_back(Marker);
            Entries.push_back(Entry);
            InEntry = true;
            continue;
        }
        if (!InEntry) throw std::runtime_error("a line outside an entry: " + Line);
        std::string& Text = Entries.back().Text;
        if (!Text.empty()) Text += "\r\n";
        Text += Line;
    }
    return Entries;
}

// The result points into Entries, so it holds only while that vector is alive and unchanged; the
// first of two equal names wins.
const TAppStatement* FindAppStatement(const std::vector<TAppStatement>& Entries, const std::string& Name) {
    for (const TAppStatement& Entry : Entries)
        if (Entry.Name == Name) return &Entry;
    return nullptr;
}

}  // namespace korvex::testing
