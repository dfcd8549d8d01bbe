#include "app/shell/till_button_key.h"

namespace korvex::shell {

QString TipkaGumba(int Skupina, int Podskupina, int Stran, int Mesto)
{
    return QString::number(Skupina) + QStringLiteral("%1").arg(Podskupina, 2, 10, QChar('0')) +
           QString::number(Stran) + QString::number(Mesto);
}

std::optional<int> MestoTipke(const QString& Tipka, int Skupina, int Podskupina, int Stran)
{
    // The position is the key's last two characters; the rest must be the
    // page's own prefix, which rules out a longer page number ending alike.
    const QString Predpona = TipkaGumba(Skupina, Podskupina, Stran, 0).chopped(1);
    if (Tipka.size() != Predpona.size() + 2 || !Tipka.startsWith(Predpona)) return std::nullopt;
    const QString Konec = Tipka.right(2);
    if (!Konec[0].isDigit() || !Konec[1].isDigit()) return std::nullopt;
    const int Mesto = Konec.toInt();
    const int Stolpec = Mesto / 10, Vrstica = Mesto % 10;
    if (Stolpec < 1 || Stolpec > 4 || Vrstica < 1) return std::nullopt;
    return Mesto;
}

}  // namespace korvex::shell
