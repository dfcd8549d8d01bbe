// The kitchen order: the current bill's kitchen articles with their notes,
// for the kitchen printer. Two layouts, QuickRep1 for wide paper (72.76 mm)
// and QuickRep2 for 58-mm paper (47.63 mm); the caller picks one, sets its
// table caption and printer index, prints it and frees the whole.
#pragma once

#include <memory>
#include <string>

#include "app/bridges/dataset_report_source.h"
#include "app/sales/receipts/receipt_elements.h"
#include "platform/report/report.h"

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// The statement of the main window's NarociloKuhinja for one article.
inline constexpr const char* NarociloKuhinjaSelect = "select kolicina, opis1, kuhinja from artikli where sifra = :si1";

// Whether the article Sifra goes to the kitchen, read through the main
// window's NarociloKuhinja: false for an article that is not there. Its
// errors reach the caller.
bool KuhinjskiArtikel(shell::TdZentavo& Main, const std::string& Sifra);

class TIzpisKuhinja {
public:
    explicit TIzpisKuhinja(shell::TdZentavo& Main);
    ~TIzpisKuhinja();
    TIzpisKuhinja(const TIzpisKuhinja&) = delete;
    TIzpisKuhinja& operator=(const TIzpisKuhinja&) = delete;

    report::TReport QuickRep1;
    report::TReport QuickRep2;

    // The elements of one layout.
    struct TPostavitev {
        report::TReportBand* Glava = nullptr;
        report::TReportBand* Naslov = nullptr;
        report::TReportBand* Stolpci = nullptr;
        report::TReportBand* Vrstice = nullptr;
        report::TReportBand* Povzetek = nullptr;
        std::unique_ptr<TGlavaPodjetja> Podjetje;
        report::TReportLabel* QRNaslov = nullptr;
        report::TReportLabel* QRUra = nullptr;
        report::TReportLabel* QRMiza = nullptr;
        report::TReportLabel* QRDatum = nullptr;
        report::TReportLabel* QRNatakar = nullptr;
        report::TReportLabel* QRStolpci[2] = {};
        report::TReportDBText* QROpis = nullptr;
        report::TReportDBText* QRKolicina = nullptr;
        report::TReportDBText* QRDodatenTekst = nullptr;
    };
    TPostavitev Siroka;  // QuickRep1's
    TPostavitev Ozka;    // QuickRep2's

    // The table caption of the wide or the narrow layout.
    report::TReportLabel* Miza(bool Ozek) { return (Ozek ? Ozka : Siroka).QRMiza; }

    // Report start: colours, time, date and waiter.
    void QuickRep1BeforePrint(bool& PrintReport);
    void QuickRep2BeforePrint(bool& PrintReport);
    // The company block and the logo.
    void PageHeaderBand1BeforePrint(bool& PrintBand);
    void QRBand2BeforePrint(bool& PrintBand);
    // Only kitchen articles print.
    void DetailBand1BeforePrint(bool& PrintBand);
    void QRBand4BeforePrint(bool& PrintBand);

private:
    shell::TdZentavo& Main_;
    bridges::TDataSetReportSource Vir_;

    void Zacetek(TPostavitev& Postavitev);
    void Vrstica(TPostavitev& Postavitev, bool& PrintBand);
};

}  // namespace korvex::sales
