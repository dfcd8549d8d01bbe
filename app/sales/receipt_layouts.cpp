/*
 * Prints from layout objects that live on the stack, so they are freed when the call ends, also
 * when printing throws. The receipt has a form class for each width, while the kitchen order has
 * one form with two reports.
 */
#include "app/sales/receipt_layouts.h"

#include "app/sales/receipts/izpis_kuhinja_form.h"
#include "app/sales/receipts/izpis_mp_racuna_furs_form.h"
#include "app/sales/receipts/izpis_mp_racuna_sondaro_form.h"
#include "app/shell/dzentavo_form.h"

namespace korvex::sales {

void TReceiptLayouts::NatisniMPRacun(shell::TdZentavo& Main, bool Ozek, int PrinterIndex)
{
    if (Ozek) {
        TIzpisMPRacunaSondaro Racun(Main);
        Racun.QuickRep1.SetPrinterIndex(PrinterIndex);
        Racun.QuickRep1.Print();
        return;
    }
    TIzpisMPRacunaFURS Racun(Main);
    Racun.QuickRep1.SetPrinterIndex(PrinterIndex);
    Racun.QuickRep1.Print();
}

void TReceiptLayouts::NatisniKuhinjo(shell::TdZentavo& Main, const QString& Miza, bool Ozek, int PrinterIndex)
{
    TIzpisKuhinja Narocilo(Main);
    report::TReport& Izpis = Ozek ? Narocilo.QuickRep2 : Narocilo.QuickRep1;
    Izpis.SetPrinterIndex(PrinterIndex);
    // Ozek picks the label as it picked the report above. Table "0" prints as "Miza:brez", table
    // "12" as "Miza:12".
    Narocilo.Miza(Ozek)->SetCaption(Miza == QLatin1String("0") ? "Miza:brez" : "Miza:" + Miza.toStdString());
    Izpis.Print();
}

}  // namespace korvex::sales
