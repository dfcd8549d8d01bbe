/*
 * Builds two till-roll layouts of one working-time list and keeps both ready, so the caller can
 * choose by paper width. PostaviIzpis lays out each report once from a table of measures and
 * stores pointers to the parts that change later. Postavi then writes the period, name, total and
 * printer into both layouts. The time, the heading colours and the company block wait until
 * printing starts, when the BeforePrint handlers fill them in. Both layouts read the same rows
 * through the shared Vir_.
 */
#include "app/backoffice/reports/izpis_ure_form.h"

#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/date_time.h"

namespace korvex::backoffice {

namespace {

using report::TReportBand;
using sales::OznakaIzpisa;
using sales::PoljeIzpisa;

// How one layout differs from the other, in layout pixels.
struct TMereUr {
    double Sirina;     // the paper, in millimetres
    int SirinaIzpisa;  // the printable width
    double Naslov, Ime, Drobno;  // point sizes: the title, the name, the table
    bool DveVrstici;  // the detail's day and times under the name
    int SirinaImena;  // of the name's column in one line
    // Left edges and widths of day, arrival, departure and duration: a day
    // is 55 pixels wide at 8 points, a time 28, "23h 20min" 52.
    int Stolpci[4][2];
};
// The duration ends at 215 + 56 = 271, the printable width. Its box starts before the departure's
// ends (188 + 34 = 222), but the texts stay apart: a 28-pixel time ends at 216, and a
// right-aligned 52-pixel duration starts at 219.
constexpr TMereUr kSiroke{72.76, 271, 14, 10, 8, false, 86, {{90, 58}, {151, 34}, {188, 34}, {215, 56}}};
// Here the name takes the whole first line, so the day can start at 0. The last column again ends
// at the printable width, 120 + 56 = 176.
constexpr TMereUr kOzke{47.63, 176, 10, 8, 7, true, 176, {{0, 50}, {53, 30}, {85, 30}, {120, 56}}};

constexpr const char* kPoljaUr[4] = {"datum", "prihod", "odhod", "ure"};
constexpr const char* kNapisiUr[4] = {"Datum", "Prihod", "Odhod", "Ure"};

void PostaviIzpis(report::TReport& Izpis, TIzpisUre::TPostavitev& P, const TMereUr& M,
                  bridges::TDataSetReportSource& Vir)
{
    auto& Page = Izpis.Page();
    Page.Width = M.Sirina;
    Page.Length = 1000;
    Page.Continuous = true;
    Page.TopMargin = Page.LeftMargin = 0;
    Page.BottomMargin = M.DveVrstici ? 10 : 0;
    Page.RightMargin = 1;
    Izpis.SetDataSet(&Vir);
    // A list without rows is still printed.
    Izpis.SetPrintIfEmpty(true);
    Izpis.SetReportTitle("Izpis ur");
    const int S = M.SirinaIzpisa;

    P.Glava = &Izpis.AddBand(report::rbPageHeader, 94, M.DveVrstici ? "QRBand2" : "PageHeaderBand1");
    P.Glava->Frame().DrawBottom = true;
    // Naziv1 one line high above Naziv2.
    P.Podjetje = std::make_unique<sales::TGlavaPodjetja>(*P.Glava, S, 10, 0, 177, 63);

    // The title band stacks three lines, each top derived from the font height above it, so a
    // change of point size moves the lines below and the band's height with it.
    const int VrhUre = report::LineHeight(M.Naslov) + 2;
    const int VrhObdobja = VrhUre + report::LineHeight(8);
    P.Naslov = &Izpis.AddBand(report::rbTitle, VrhObdobja + report::LineHeight(M.Drobno) + 4, "TitleBand1");
    P.Naslov->Frame().DrawBottom = true;
    auto& Naslov = *P.Naslov;
    // The name gets what the title leaves: 271 - 84 - 4 = 183 pixels on wide paper, 176 - 60 - 4 =
    // 112 on narrow.
    const int SirinaNaslova = M.DveVrstici ? 60 : 84;
    OznakaIzpisa(Naslov, 0, 0, SirinaNaslova, "Izpis ur", report::taLeftJustify, M.Naslov, true);
    // The name at the top right.
    P.Ime = OznakaIzpisa(Naslov, SirinaNaslova + 4, 3, S - SirinaNaslova - 4, "", report::taRightJustify, M.Ime, true);
    OznakaIzpisa(Naslov, 0, VrhUre, 26, "Ura:");
    P.Ura = OznakaIzpisa(Naslov, 26, VrhUre, 60, "");
    P.Obdobje = OznakaIzpisa(Naslov, 0, VrhObdobja, S, "", report::taLeftJustify, M.Drobno);

    // The offset of the second line. It makes the column header 39 pixels high on narrow paper and
    // 22 on wide, and the detail 35 and 18.
    const int VrhDrugeVrstice = M.DveVrstici ? 17 : 0;
    P.Stolpci = &Izpis.AddBand(report::rbColumnHeader, VrhDrugeVrstice + 22, "ColumnHeaderBand1");
    P.Stolpci->Frame().DrawBottom = true;
    // Caption 0 belongs to the name, so the four timed columns are stored from index 1.
    P.NapisiStolpcev[0] = OznakaIzpisa(*P.Stolpci, 0, 3, M.SirinaImena, "Uporabnik", report::taLeftJustify,
                                       M.Drobno);
    for (int I = 0; I < 4; ++I)
        P.NapisiStolpcev[I + 1] =
            OznakaIzpisa(*P.Stolpci, M.Stolpci[I][0], VrhDrugeVrstice + 3, M.Stolpci[I][1], kNapisiUr[I],
                         I == 3 ? report::taRightJustify : report::taLeftJustify, M.Drobno);

    P.Vrstice = &Izpis.AddBand(report::rbDetail, VrhDrugeVrstice + 18, M.DveVrstici ? "QRBand4" : "DetailBand1");
    PoljeIzpisa(*P.Vrstice, 0, 1, M.SirinaImena, "naziv1", "", report::taLeftJustify, M.Drobno);
    for (int I = 0; I < 4; ++I)
        PoljeIzpisa(*P.Vrstice, M.Stolpci[I][0], VrhDrugeVrstice + 1, M.Stolpci[I][1], kPoljaUr[I], "",
                    I == 3 ? report::taRightJustify : report::taLeftJustify, M.Drobno);

    P.Povzetek = &Izpis.AddBand(report::rbSummary, 26, "SummaryBand1");
    P.Povzetek->Frame().DrawTop = true;
    P.Skupaj = OznakaIzpisa(*P.Povzetek, 0, 5, S, "", report::taRightJustify, M.Drobno + 1, true);
}

}  // namespace

TIzpisUre::TIzpisUre(shell::TdZentavo& Main, rezezo::dataset::TDataSet& Vrstice) : Main_(Main), Vir_(Vrstice)
{
    PostaviIzpis(QuickRep1, Siroka, kSiroke, Vir_);
    PostaviIzpis(QuickRep2, Ozka, kOzke, Vir_);
    QuickRep1.BeforePrint = [this](report::TReport&, bool&) { Zacetek(Siroka); };
    QuickRep2.BeforePrint = [this](report::TReport&, bool&) { Zacetek(Ozka); };
    // The loop variable P is copied into the handler; it points at a member, so it stays valid
    // while this object lives.
    for (TPostavitev* P : {&Siroka, &Ozka})
        P->Glava->BeforePrint = [this, P](TReportBand&, bool&) {
            P->Podjetje->Napolni(*Main_.MaticniPodatki, Main_.Folders().InData("Logotip.jpg"));
        };
}

TIzpisUre::~TIzpisUre() = default;

// Runs at the start of a print, so the time shown is that of the print and not of building the
// form.
void TIzpisUre::Zacetek(TPostavitev& P)
{
    sales::PobarvajStolpce(*Main_.MaticniPodatki, *P.Stolpci, P.NapisiStolpcev);
    P.Ura->SetCaption(rezezo::FormatDateTime("hh:nn:ss", rezezo::LocalNow()));
}

void TIzpisUre::Postavi(const TVhodIzpisaUr& Vhod)
{
    // Both layouts are filled, so it doesn't matter whether the caller picks one before or after
    // this call.
    for (TPostavitev* P : {&Siroka, &Ozka}) {
        P->Obdobje->SetCaption(Vhod.Obdobje.toStdString());
        P->Ime->SetCaption(Vhod.Ime.toStdString());
        P->Skupaj->SetCaption(Vhod.Skupaj.toStdString());
    }
    QuickRep1.SetPrinterIndex(Vhod.PrinterIndex);
    QuickRep2.SetPrinterIndex(Vhod.PrinterIndex);
}

}  // namespace korvex::backoffice
