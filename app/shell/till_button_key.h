// The till button key of tipkovnicaartiklov.tipka: the main group, the
// subgroup in two digits, the article page and the button's position
// (column x 10 + row, 11 .. 49), joined without separators. The grid's
// reader and every writer (the button reset, the definition of a button)
// go through these two, so a key reads back exactly as it was written.
#pragma once

#include <QString>
#include <optional>

namespace korvex::shell {

QString TipkaGumba(int Skupina, int Podskupina, int Stran, int Mesto);

// The position 11 .. 49 whose key for (Skupina, Podskupina, Stran) is
// Tipka, or none: a key of another page, group or format names no button.
std::optional<int> MestoTipke(const QString& Tipka, int Skupina, int Podskupina, int Stran);

}  // namespace korvex::shell
