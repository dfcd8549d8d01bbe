/*
 * Gives the interim notice behind operations not built yet, and the default width-fitting of text.
 */
#include "app/shell/neighbour_services.h"

#include "app/shell/dzentavo_form.h"

namespace korvex::shell {

void SeNiNaVoljo(TdZentavo& Main, const QString& Name)
{
    Main.AliSeStrinja("OBVESTILO", Name, QStringLiteral("še ni na voljo."), {}, 1);
}

QString TSalesScreen::LSirina(const QString& Text, int Width) const
{
    // Width 4 turns "7" into "   7" and "12345" into "1234".
    return Text.rightJustified(Width, ' ').left(Width);
}

}  // namespace korvex::shell
