// What the receipts and the kitchen order draw alike: their elements in
// Liberation Sans at layout pixels, their own queries, the column header's
// colour, the company block with its logo, and the bill number beside its
// caption.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/sales/receipts/receipt_common.h"
#include "platform/report/report.h"

namespace rezezo::dataset {
class TDataSet;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// One text line at 8 points.
inline constexpr int VisinaVrstice = 17;

report::TReportFont PisavaIzpisa(double Size = 8, bool Bold = false);

template <class T>
T& PostaviElement(T& Element, int Left, int Top, int Width, int Height)
{
    Element.SetLeft(Left);
    Element.SetTop(Top);
    Element.SetWidth(Width);
    Element.SetHeight(Height);
    return Element;
}

// A label of fixed width: left-aligned from Left, right-aligned ending at
// Left + Width, or centred over it; one line of its size high.
report::TReportLabel* OznakaIzpisa(report::TReportBand& Band, int Left, int Top, int Width, const std::string& Caption,
                                   report::TAlignment Alignment = report::taLeftJustify, double Size = 8,
                                   bool Bold = false);
// A field of the report's records, one line of its size high.
report::TReportDBText* PoljeIzpisa(report::TReportBand& Band, int Left, int Top, int Width, const std::string& Field,
                                   const std::string& Mask, report::TAlignment Alignment, double Size = 8);
// Lines filled by code that grow the band with them.
report::TReportMemo* BlokIzpisa(report::TReportBand& Band, int Left, int Top, int Width,
                                 report::TAlignment Alignment = report::taLeftJustify, double Size = 8);
report::TReportShape* CrtaIzpisa(report::TReportBand& Band, int Left, int Top, int Width);

// A query of a layout on the database BAZA of the session POS.
std::unique_ptr<rezezo::dataset::TREZEZOQuery> PoizvedbaIzpisa(const char* Sql);

// The column header's colour by BarvaRacuna, matched exactly: "Siva" grey,
// "Bela" white, anything else the designed silver.
os::TColor BarvaStolpcev(const std::string& BarvaRacuna);
// Gives the band and its captions that colour.
template <std::size_t N>
void PobarvajStolpce(const rezezo::dataset::TDataSet& Maticni, report::TReportBand& Band,
                     report::TReportLabel* const (&Napisi)[N])
{
    const os::TColor Barva = BarvaStolpcev(RacunBesedilo(Maticni, "BarvaRacuna"));
    Band.SetColor(Barva);
    for (auto* Napis : Napisi) Napis->SetColor(Barva);
}

// The company block of a page header: Naziv1 bold at NazivVelikost, Naziv2,
// Naslov1, Posta with Kraj beside it, and Naslov2, at the designed tops 1,
// 22, 40, 58 and 76 of a band 94 high, centred over Sirina; and the logo's
// image at LogoLeft, top 1, LogoWidth x LogoHeight, stretched.
class TGlavaPodjetja {
public:
    TGlavaPodjetja(report::TReportBand& Band, int Sirina, double NazivVelikost, int LogoLeft, int LogoWidth,
                   int LogoHeight);

    // Fills the rows from the settings row. A blank Naziv2, Naslov1 or
    // Naslov2 hides its row, moves the rows below it up 17 and shrinks the
    // band by 17. With AliIzpisLogotipa and a readable Logotip file the band
    // grows by 66 and the texts move down 63.
    void Napolni(const rezezo::dataset::TDataSet& Maticni, const std::string& Logotip);

    report::TReportLabel* Naziv1;
    report::TReportLabel* Naziv2;
    report::TReportLabel* Naslov1;
    report::TReportLabel* Posta;
    report::TReportLabel* Kraj;
    report::TReportLabel* Naslov2;
    report::TReportImage* Logotip;

private:
    report::TReportBand& Band_;
};

// The bill number right after its caption's width, at Velikost; one that
// would still run past Sirina gets smaller in half points until it fits
// (Najmanj points at least), as a cut fiscal number cannot be read.
void PostaviStevilko(const report::TReportLabel& Napis, report::TReportLabel& Stevilka, const std::string& Besedilo,
                     int Sirina, double Velikost, double Najmanj);

// The title's elements that both receipts fill alike.
struct TNaslovRacuna {
    report::TReportLabel* Napis = nullptr;
    report::TReportLabel* Stevilka = nullptr;
    report::TReportLabel* Datum = nullptr;
    report::TReportLabel* Ura = nullptr;
    report::TReportLabel* KrajIzdaje = nullptr;
    report::TReportLabel* Ident = nullptr;
    report::TReportLabel* Prodajalec = nullptr;
    report::TReportLabel* Kopija = nullptr;
    report::TReportLabel* NapisKupec = nullptr;
    report::TReportMemo* Kupec = nullptr;
    // The least size the number shrinks to.
    double NajmanjsaStevilka = 6;

    // Fills them from the bill, the settings and the operator: the number
    // beside "Račun št.:" within Sirina at the size its length gives
    // (VelikostStevilke's Velikosti and lengths) unless the caption says
    // own use or delivery note; the time of printing; the copy mark and the
    // customer's lines, each shown only when there is one.
    void Napolni(const shell::TdZentavo& Main, int Sirina, const double (&Velikosti)[3], int Srednja, int Dolga);
    bool SKopijo() const;
    bool SKupcem() const;
};

class TBarCode;

// The summary's VAT table and what lies below it, as both receipts lay them
// out: the heading with its rule, three rows, the lower rule, the "EOR:" and
// "ZOI:" lines, the QR code and the footer, at their designed tops.
struct TDavcniDel {
    report::TReportLabel* Glava[3] = {};
    report::TReportShape* CrtaGlave = nullptr;
    report::TReportLabel* Stopnja[3] = {};
    report::TReportLabel* Osnova[3] = {};
    report::TReportLabel* DDV[3] = {};
    report::TReportShape* Crta = nullptr;
    report::TReportLabel* EOR = nullptr;
    report::TReportLabel* ZOI = nullptr;
    TBarCode* Koda = nullptr;
    report::TReportMemo* Noga = nullptr;
    int TopCrta = 0, TopEOR = 0, TopZOI = 0, TopQR = 0, TopNoga = 0;

    // Shows the table's rows (without any, the heading and both rules go
    // too) and moves what lies below up 17 for each missing row, 17 when
    // there is no table; writes the fiscal block, which a delivery note
    // hides, moving the footer up 114 more. Answers how far the footer moved
    // up, by which the band shrinks.
    int Napolni(const std::vector<TVrsticaDDV>& Vrstice, const TDavcniBlok& Blok, bool Dobavnica);
};

}  // namespace korvex::sales
