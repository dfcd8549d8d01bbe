// The program's trimming: spaces and control characters go at either end,
// every other character stays (unlike QString::trimmed, which keeps control
// characters and takes Unicode blanks).
#pragma once

#include <QString>

namespace korvex::shell {

inline QString Obrezano(const QString& Text)
{
    qsizetype First = 0, Last = Text.size();
    while (First < Last && Text[First].unicode() <= 0x20) ++First;
    while (Last > First && Text[Last - 1].unicode() <= 0x20) --Last;
    return Text.mid(First, Last - First);
}

}  // namespace korvex::shell
