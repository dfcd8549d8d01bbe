// The printed working-time list: two continuous layouts over the list's
// rows, QuickRep1 for wide paper (72.76 mm) and QuickRep2 for 58-mm paper
// (47.63 mm), whose detail takes two lines. Each prints the company block
// (with the logo when the settings ask for it), the title with the time,
// the period and the name, the column header in the receipts' colour, a
// line per shift and the total. The caller fills them, picks one and frees
// the whole.
#pragma once

#include <QString>
#include <memory>

#include "app/bridges/dataset_report_source.h"
#include "app/sales/receipts/receipt_elements.h"
#include "platform/report/report.h"

namespace rezezo::dataset {
class TDataSet;
}

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::backoffice {

// What the list hands its print.
struct TVhodIzpisaUr {
    QString Obdobje;      // the period heading
    QString Ime;          // the name label: an employee or "vsi uporabniki"
    QString Skupaj;       // the summary, "Skupaj ure: " and the total
    int PrinterIndex = -1;
};

class TIzpisUre {
public:
    // Vrstice: the list's rows (datum, prihod, odhod, naziv1, ure).
    TIzpisUre(shell::TdZentavo& Main, rezezo::dataset::TDataSet& Vrstice);
    ~TIzpisUre();
    TIzpisUre(const TIzpisUre&) = delete;
    TIzpisUre& operator=(const TIzpisUre&) = delete;

    report::TReport QuickRep1;
    report::TReport QuickRep2;

    struct TPostavitev {
        report::TReportBand* Glava = nullptr;
        report::TReportBand* Naslov = nullptr;
        report::TReportBand* Stolpci = nullptr;
        report::TReportBand* Vrstice = nullptr;
        report::TReportBand* Povzetek = nullptr;
        std::unique_ptr<sales::TGlavaPodjetja> Podjetje;
        report::TReportLabel* Ura = nullptr;
        report::TReportLabel* Obdobje = nullptr;
        report::TReportLabel* Ime = nullptr;
        report::TReportLabel* NapisiStolpcev[5] = {};
        report::TReportLabel* Skupaj = nullptr;
    };
    TPostavitev Siroka;  // QuickRep1's
    TPostavitev Ozka;    // QuickRep2's

    // The period, name and total into both layouts, and their printer.
    void Postavi(const TVhodIzpisaUr& Vhod);
    // The layout for the paper width: the narrow one for 58 mm.
    report::TReport& Postavitev(int SirinaPapirja) { return SirinaPapirja == 58 ? QuickRep2 : QuickRep1; }

private:
    // Report start: the column header's colour and the time.
    void Zacetek(TPostavitev& P);

    shell::TdZentavo& Main_;
    bridges::TDataSetReportSource Vir_;
};

}  // namespace korvex::backoffice
