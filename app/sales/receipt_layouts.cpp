#include "app/sales/receipt_layouts.h"

#include "app/sales/receipts/izpis_mp_racuna_furs_form.h"
#include "app/shell/dzentavo_form.h"

namespace korvex::sales {

void TReceiptLayouts::NatisniMPRacun(shell::TdZentavo& Main, bool Ozek, int PrinterIndex)
{
    if (Ozek) {
        shell::SeNiNaVoljo(Main, QStringLiteral("Izpis računa"));
        return;
    }
    TIzpisMPRacunaFURS Racun(Main);
    Racun.QuickRep1.SetPrinterIndex(PrinterIndex);
    Racun.QuickRep1.Print();
}

}  // namespace korvex::sales
