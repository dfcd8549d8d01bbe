// The print layouts of the sales screen: the retail receipt, wide or narrow,
// and the kitchen order. Each print makes its layout, prints it and frees it;
// a test puts its own in place to see what was asked for.
#pragma once

#include <QString>

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TReceiptLayouts {
public:
    virtual ~TReceiptLayouts() = default;

    // Creates the layout of the current bill (the narrow one for 58-mm
    // paper), prints it on the printer of PrinterIndex (-1: the default
    // printer) and frees it. A layout's errors reach the caller.
    virtual void NatisniMPRacun(shell::TdZentavo& Main, bool Ozek, int PrinterIndex);
    // The same for the kitchen order of the current bill at the table Miza
    // ("0": none).
    virtual void NatisniKuhinjo(shell::TdZentavo& Main, const QString& Miza, bool Ozek, int PrinterIndex);
};

}  // namespace korvex::sales
