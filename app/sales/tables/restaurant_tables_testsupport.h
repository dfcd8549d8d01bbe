// Test support for the restaurant tables: the rows of mizenazivi for tables
// 1 .. 144 as start-up makes them, some of them changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

// "Stevilka=n;Naziv=n" for n = 1 .. 144; the row of a table named in
// Posebne also gets its text ("Cena=4;Naziv=Okno"), whose columns then
// count instead.
std::vector<std::string> NaziviMiz(const std::vector<std::pair<int, std::string>>& Posebne = {});

}  // namespace korvex::testing
