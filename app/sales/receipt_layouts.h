// The retail receipt's two layouts, wide and narrow. The narrow one is not
// built yet: until it is, printing on 58-mm paper says so in a notice.
#pragma once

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
};

}  // namespace korvex::sales
