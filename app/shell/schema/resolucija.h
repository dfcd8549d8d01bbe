// Resolucija.txt: the six lines of the button-grid geometry (name;value, CR
// LF), written once with the defaults of the screen width and read back by
// line position, the names never compared.
#pragma once

#include <string>
#include <string_view>

namespace korvex::shell {

// The six default lines for a screen ScreenWidth pixels wide, each ended
// with CR LF.
std::string ResolucijaDefaults(int ScreenWidth);

// Writes DataFolder + "Resolucija.txt" with the defaults unless it exists;
// true when it wrote it. The file appears whole or not at all: an existing
// file keeps its bytes, and a failed write leaves nothing behind and raises
// os::EInOutError.
bool NapisiResolucijoTXT(const std::string& DataFolder, int ScreenWidth);

// The value that belongs to Name ("KorekturaSirine", "KorekturaVisine",
// "RazmikX", "RazmikY", "StStolpcevGumbov", "StVrsticGumbov"), read anew
// from DataFolder + "Resolucija.txt"; the defaults 1.0, 1.0, 5, 6, 4, 9
// without the file. A missing line reads 0; a value is the whole number of
// its leading digits. An unknown name gives 0.
double PreberiResolucijoTXT(const std::string& DataFolder, std::string_view Name);

// The same value kept to what the grid can show: a row count outside 7 .. 9
// reads as 9 (row 0 or 10 names no button), a width or height factor of 0
// or below as 1.0; every other value as read.
double PreberiResolucijoVMejah(const std::string& DataFolder, std::string_view Name);

}  // namespace korvex::shell
