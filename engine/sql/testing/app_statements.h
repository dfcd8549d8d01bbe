// The statements the application sends (testdata/app_statements.sql), for
// the SQL tests and the fuzz seeds alike.
#pragma once

#include <string>
#include <vector>

namespace korvex::testing {

struct TAppStatement {
    std::string Name;
    std::vector<std::string> Markers;  // the parameters' names, in order
    std::string Text;                  // lines joined with CR LF
};

// Entries of the file: "-- Name: markers", then the lines of the text up to
// a blank line; lines starting with "#" are comments. Raises
// std::runtime_error for a file that cannot be read or a line outside an
// entry.
std::vector<TAppStatement> LoadAppStatements();

// The entry named Name; null when none.
const TAppStatement* FindAppStatement(const std::vector<TAppStatement>& Entries, const std::string& Name);

}  // namespace korvex::testing
