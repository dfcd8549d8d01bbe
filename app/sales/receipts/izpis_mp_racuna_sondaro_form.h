// The narrow receipt (58-mm paper): the wide receipt's twin on a continuous
// page 47.63 mm wide, with the left margin of the settings, in 6 points
// below the title, a text block under each line, the health-insurance share,
// one payment row, and the legal notes that buy-back, investment-gold and
// used-goods lines need. One instance serves one print; the caller sets the
// printer index, prints and frees it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// What the narrow receipt gathers from the bill's lines beside the totals.
struct TStanjeSondaro {
    double Zavarovanje = 0;  // pc x kolicina of the "ZZZS" lines
    bool Odkup = false;      // a line whose code begins with "ODKUP"
    bool Zlato = false;      // a line whose code begins with NalozbenoZlato
    bool Rabljeno = false;   // a 0 % line of tip "K" at a seller who is a VAT payer
    bool Kupec = false;      // the title found a customer

    // The line's share and flags; Zlato is the trimmed NalozbenoZlato.
    void Dodaj(const TPostavkaRacuna& Postavka, const std::string& Zlato, bool Zavezanec);
    // The legal notes the flags call for, in print order.
    std::vector<std::string> Opombe() const;
};

// "Cena brez DDV:" of a line: the discounted price without its VAT,
// rounded to two decimals, grouped, at most six significant digits.
std::string CenaBrezDDV(const TPostavkaRacuna& Postavka);

class TIzpisMPRacunaSondaro {
public:
    explicit TIzpisMPRacunaSondaro(shell::TdZentavo& Main);
    ~TIzpisMPRacunaSondaro();
    TIzpisMPRacunaSondaro(const TIzpisMPRacunaSondaro&) = delete;
    TIzpisMPRacunaSondaro& operator=(const TIzpisMPRacunaSondaro&) = delete;

    report::TReport QuickRep1;

    // The totals and the state of the print under way (of the last one
    // after it).
    const TZneskiRacuna& Zneski() const { return Zneski_; }
    const TStanjeSondaro& Stanje() const { return Stanje_; }

    report::TReportBand* PageHeaderBand1;
    report::TReportBand* TitleBand1;
    report::TReportBand* ColumnHeaderBand1;
    report::TReportBand* DetailBand1;
    report::TReportBand* SummaryBand1;

    // Title.
    report::TReportLabel* QRLabelRacun;
    report::TReportLabel* QRStevilka;
    report::TReportLabel* QRDatum;
    report::TReportLabel* QRUra;
    report::TReportLabel* QRKrajIzdaje;
    report::TReportLabel* QRIdent;
    report::TReportLabel* QRProdajalec;
    report::TReportLabel* QRLabelKupec;
    report::TReportMemo* QRKupec;
    report::TReportLabel* QRKopija;

    // Column header: "Artikel", "Količina", "EM", "P %", "MPC".
    report::TReportLabel* QRStolpci[5];

    // Detail: the code (or the description), quantity, unit, discount,
    // price, and the text block below.
    report::TReportDBText* QRSifra;
    report::TReportDBText* QRKolicina;
    report::TReportDBText* QREnota;
    report::TReportDBText* QRRabat;
    report::TReportDBText* QRCena;
    // The block's lines, 18 apart, filled from the first.
    report::TReportLabel* QRBesedila[3];

    // Summary.
    report::TReportLabel* QRSkupaj;
    report::TReportLabel* QRLabelPopusti;
    report::TReportLabel* QRPopusti;
    report::TReportLabel* QRZaPlacilo;
    report::TReportLabel* QRPlacilo;
    report::TReportLabel* QRPlaciloZnesek;
    report::TReportLabel* QRGlavaDDV[3];
    report::TReportShape* QRCrtaDDV;
    report::TReportLabel* QRStopnja[3];
    report::TReportLabel* QROsnova[3];
    report::TReportLabel* QRDDV[3];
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
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> FURSPodatki;
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> SestavaHrane;
    std::unique_ptr<TGlavaPodjetja> Podjetje_;
    TNaslovRacuna Naslov_;
    TDavcniDel Del_;
    TZneskiRacuna Zneski_;
    TStanjeSondaro Stanje_;
    // The elements that reach the right edge, with their left: they end
    // where the paper ends inside its margins.
    std::vector<std::pair<report::TReportPrintable*, int>> DoRoba_;
    int Sirina_;
    // Read at report start.
    bool BrezSifre_ = false;
    bool DodatniOpis_ = false;
    bool SestavaHraneVklopljena_ = false;
    std::string Zlato_;
    bool Zavezanec_ = false;
};

}  // namespace korvex::sales
