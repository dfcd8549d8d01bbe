// The wide receipt (every paper width but 58 mm): the current bill of the
// main window laid out on a continuous page 72.76 mm wide. One instance
// serves one print; the caller sets the printer index, prints and frees it.
// Positions are layout pixels as designed; the handlers hide, move and fill
// the elements for the bill being printed.
#pragma once

#include <memory>
#include <string>

#include "app/bridges/dataset_report_source.h"
#include "app/sales/qbarcode.h"
#include "app/sales/receipts/receipt_common.h"
#include "app/sales/receipts/receipt_elements.h"
#include "platform/report/report.h"

namespace korvex::shell {
class TdZentavo;
}

namespace rezezo::dataset {
class TREZEZOQuery;
}

namespace korvex::sales {

class TIzpisMPRacunaFURS {
public:
    explicit TIzpisMPRacunaFURS(shell::TdZentavo& Main);
    ~TIzpisMPRacunaFURS();
    TIzpisMPRacunaFURS(const TIzpisMPRacunaFURS&) = delete;
    TIzpisMPRacunaFURS& operator=(const TIzpisMPRacunaFURS&) = delete;

    report::TReport QuickRep1;

    // The totals of the print under way (of the last one after it).
    const TZneskiRacuna& Zneski() const { return Zneski_; }

    // The bands, in print order.
    report::TReportBand* PageHeaderBand1;
    report::TReportBand* TitleBand1;
    report::TReportBand* ColumnHeaderBand1;
    report::TReportBand* DetailBand1;
    report::TReportBand* SummaryBand1;

    // Page header: the company block and the logo.
    report::TReportLabel* QRNaziv1;
    report::TReportLabel* QRNaziv2;
    report::TReportLabel* QRNaslov1;
    report::TReportLabel* QRPosta;
    report::TReportLabel* QRKraj;
    report::TReportLabel* QRNaslov2;
    report::TReportImage* QRLogotip;

    // Title.
    report::TReportLabel* QRLabelRacun;
    report::TReportLabel* QRStevilka;
    report::TReportLabel* QRKrajIzdaje;
    report::TReportLabel* QRUra;
    report::TReportLabel* QRIdent;
    report::TReportLabel* QRDatum;
    report::TReportLabel* QRProdajalec;
    report::TReportLabel* QRKopija;
    report::TReportLabel* QRLabelKupec;
    report::TReportMemo* QRKupec;

    // Column header: the band and its five captions take BarvaRacuna.
    report::TReportLabel* QRStolpci[5];

    // Detail.
    report::TReportDBText* QROpis;
    report::TReportDBText* QRKolicina;
    report::TReportDBText* QRRabat;
    report::TReportDBText* QRCena;
    report::TReportLabel* QRVrednost;

    // Summary.
    report::TReportLabel* QRSkupaj;
    report::TReportLabel* QRPopusti;
    report::TReportLabel* QRZaPlacilo;
    report::TReportLabel* QRGlavaDDV[3];
    report::TReportShape* QRCrtaDDV;
    report::TReportLabel* QRStopnja[3];
    report::TReportLabel* QROsnova[3];
    report::TReportLabel* QRDDV[3];
    report::TReportLabel* QRPlacilo[3];
    report::TReportLabel* QRPlaciloZnesek[3];
    report::TReportShape* QRCrtaSpodaj;
    report::TReportLabel* QREOR;
    report::TReportLabel* QRZOI;
    TBarCode* QRKoda;
    report::TReportMemo* QRNoga;

    void QuickRep1BeforePrint(bool& PrintReport);
    void PageHeaderBand1BeforePrint(bool& PrintBand);
    void TitleBand1BeforePrint(bool& PrintBand);
    void DetailBand1BeforePrint(bool& PrintBand);
    void SummaryBand1BeforePrint(bool& PrintBand);

private:
    shell::TdZentavo& Main_;
    bridges::TDataSetReportSource Vir_;
    std::unique_ptr<TGlavaPodjetja> Podjetje_;
    TNaslovRacuna Naslov_;
    TDavcniDel Del_;
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> FURSPodatki;
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> SestavaHrane;
    TZneskiRacuna Zneski_;
};

}  // namespace korvex::sales
