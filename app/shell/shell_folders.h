// The two roots the shell reads: the program folder (pictures, the
// session's private folder, downloads, backups, installers, libraries) and
// the data folder (the tables, Resolucija.txt, the sibling shop program's
// mark). The program entry fills them; tests give two temporary folders and
// never move the process's current directory.
#pragma once

#include <string>

namespace korvex::shell {

struct TShellFolders {
    // Ends with "/".
    std::string ProgramFolder;
    // Empty for the current directory, otherwise ends with "/".
    std::string DataFolder;

    std::string InProgram(const std::string& Name) const { return ProgramFolder + Name; }
    std::string InData(const std::string& Name) const { return DataFolder + Name; }
};

}  // namespace korvex::shell
