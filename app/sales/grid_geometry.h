// The fitting of the sales screen to the screen: a button scaled and put
// below or beside its neighbour (the payment dialog and the table map place
// theirs the same way), and the one-time fitting of the main window's grid
// from Resolucija.txt. Every scaled size and position is truncated toward
// zero.
#pragma once

namespace korvex::ui {
class TControl;
}

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// The factors and gaps of Resolucija.txt as a fitting uses them: kv the
// height (and font) factor, ks the width factor, gx and gy the gaps,
// truncated to whole pixels.
struct TRazmerja {
    double kv = 1, ks = 1;
    int gx = 0, gy = 0;
    // Read anew through Main, kept to what the grid can show.
    static TRazmerja Preberi(const shell::TdZentavo& Main);
    // YPozicijaGumba with kv and gy; XPozicijaGumba with ks and gx.
    void Y(ui::TControl& Button, const ui::TControl& Previous) const;
    void X(ui::TControl& Button, const ui::TControl& Previous) const;
};

class TGridGeometry {
public:
    // Font size and height × Factor; unless Button is Previous, its top
    // trunc(Factor × Gap) below Previous.
    static void YPozicijaGumba(ui::TControl& Button, const ui::TControl& Previous, double Factor, int Gap);
    // Width × Factor; unless Button is Previous, its left trunc(Factor × Gap)
    // right of Previous.
    static void XPozicijaGumba(ui::TControl& Button, const ui::TControl& Previous, double Factor, int Gap);
    // Fits Main's design layout to the screen: the frame to the screen's
    // size, the columns side by side, each chain of buttons down a column,
    // the bill panel with its grid, total, code and line panels beside
    // them. Scales again when called again: the caller runs it once.
    static void KorekcijaMrezeGumbov(shell::TdZentavo& Main);
};

}  // namespace korvex::sales
