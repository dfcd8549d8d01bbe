// The cash-drawer code of a receipt-printer model, and a printer's place in
// the system's printer list.
#pragma once

#include <string>
#include <string_view>

namespace korvex::sales {

// The drawer code of the model, matched exactly and with regard to case;
// empty for a model without one. The bytes may start with a zero byte.
std::string EscKodaPredal(std::string_view Model);

// The 0-based position of the printer in PrinterNames(), compared without
// regard to ASCII case as CUPS compares queue names; -1 when it is not
// there, which callers take as the default printer.
int IndeksPrinterja(std::string_view Name);

}  // namespace korvex::sales
