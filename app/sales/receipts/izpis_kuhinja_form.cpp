/*
 * Lays out and fills the kitchen order in two widths, as two reports over the rows of MemPozicije.
 * The constructor builds both with one routine and a table of measures, then ties their events to
 * small methods that pass on the matching set of bands. While a report prints, Zacetek fills the
 * title, the page header takes the company's data, and Vrstica decides for each row, through a
 * query in KuhinjskiArtikel, whether the article belongs in the kitchen.
 */
#include "app/sales/receipts/izpis_kuhinja_form.h"

#include "app/sales/receipts/receipt_common.h"
#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_format.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {
namespace {

using report::TReportBand;

// How one layout differs from the other.
struct TMere {
    double Sirina;        // the paper, in millimetres
    int SirinaIzpisa;     // the printable width in layout pixels
    double VelikostNaslova;
    int VisinaNaslova;
    int TopMiza;
    int TopNatakar;
    double Drobno;  // the columns and lines
    // The event methods of each width are named after these bands, such as QRBand4BeforePrint for
    // "QRBand4".
    const char* ImeGlave;
    const char* ImeVrstic;
};
constexpr TMere Siroke{72.76, 271, 14, 83, 28, 60, 8, "PageHeaderBand1", "DetailBand1"};
constexpr TMere Ozke{47.63, 176, 10, 101, 24, 62, 6, "QRBand2", "QRBand4"};

void Postavi(report::TReport& Izpis, TIzpisKuhinja::TPostavitev& P, const TMere& M,
             bridges::TDataSetReportSource& Vir)
{
    auto& Page = Izpis.Page();
    Page.Width = M.Sirina;
    Page.Length = 1000;
    Page.Continuous = true;
    Page.TopMargin = Page.LeftMargin = 0;
    // Paper under 50 mm, here the narrow 47.63, gets a bottom margin of 10; the wide 72.76 gets
    // none.
    Page.BottomMargin = M.Sirina < 50 ? 10 : 0;
    Page.RightMargin = 1;
    Izpis.SetDataSet(&Vir);
    Izpis.SetPrintIfEmpty(true);
    Izpis.SetReportTitle("Kuhinja");
    const int S = M.SirinaIzpisa;

    // P keeps the addresses of bands and labels, because the event methods fill them later without
    // a search by name.
    P.Glava = &Izpis.AddBand(report::rbPageHeader, 94, M.ImeGlave);
    P.Glava->Frame().DrawBottom = true;
    P.Podjetje = std::make_unique<TGlavaPodjetja>(*P.Glava, S, 12, 0, 177, 63);

    P.Naslov = &Izpis.AddBand(report::rbTitle, M.VisinaNaslova, "TitleBand1");
    P.Naslov->Frame().DrawBottom = true;
    auto& Naslov = *P.Naslov;
    P.QRNaslov = OznakaIzpisa(Naslov, 0, 0, S, "Naročilo kuhinji", report::taLeftJustify, M.VelikostNaslova, true);
    OznakaIzpisa(Naslov, 0, 24, 26, "Ura:");
    P.QRUra = OznakaIzpisa(Naslov, 26, 24, 60, "");
    // Zacetek fills the time, date and waiter but not the table; its text comes from the code that
    // prints the order.
    P.QRMiza = OznakaIzpisa(Naslov, 86, M.TopMiza, S - 86, "", report::taRightJustify, 12, true);
    OznakaIzpisa(Naslov, 0, 42, 40, "Datum:");
    P.QRDatum = OznakaIzpisa(Naslov, 40, 42, 70, "");
    OznakaIzpisa(Naslov, 0, M.TopNatakar, 46, "Natakar:");
    P.QRNatakar = OznakaIzpisa(Naslov, 46, M.TopNatakar, S - 46, "");

    P.Stolpci = &Izpis.AddBand(report::rbColumnHeader, 22, "ColumnHeaderBand1");
    P.Stolpci->Frame().DrawBottom = true;
    P.Stolpci->SetColor(os::clSilver);
    // The quantity takes a fixed 60 pixels and the article the rest: 271 - 60 = 211 on wide paper,
    // 176 - 60 = 116 on narrow. Headings and row fields share this split, so they stay aligned.
    const int Kolicina = S - 60;
    P.QRStolpci[0] = OznakaIzpisa(*P.Stolpci, 0, 3, Kolicina, "Artikel", report::taLeftJustify, M.Drobno);
    P.QRStolpci[1] = OznakaIzpisa(*P.Stolpci, Kolicina, 3, 60, "Količina", report::taRightJustify, M.Drobno);
    for (auto* Napis : P.QRStolpci) Napis->SetColor(os::clSilver);

    P.Vrstice = &Izpis.AddBand(report::rbDetail, 18, M.ImeVrstic);
    auto& Vrstice = *P.Vrstice;
    P.QROpis = PoljeIzpisa(Vrstice, 0, 1, Kolicina, "opis1", "", report::taLeftJustify, M.Drobno);
    P.QRKolicina = PoljeIzpisa(Vrstice, Kolicina, 1, 60, "kolicina", "###,##0.00##", report::taRightJustify, M.Drobno);
    // One pixel high until it has a text: then it grows with its lines.
    P.QRDodatenTekst = PoljeIzpisa(Vrstice, 0, 17, S, "dodatentekst", "", report::taLeftJustify, M.Drobno);
    // Top 17 and height 1 end exactly at the band's 18 pixels, so a row without extra text gets no
    // taller.
    P.QRDodatenTekst->SetHeight(1);
    P.QRDodatenTekst->SetAutoStretch(true);

    // Holds no text: the lines at its top and bottom close the list.
    P.Povzetek = &Izpis.AddBand(report::rbSummary, 23, "SummaryBand1");
    P.Povzetek->Frame().DrawTop = true;
    P.Povzetek->Frame().DrawBottom = true;
}

}  // namespace

// Looks up one article and tells whether it is flagged for the kitchen; a code that finds no row
// counts as no. The query object belongs to Main and is reused, so it is closed before its text is
// replaced and again at the end, and whatever it held before is lost.
bool KuhinjskiArtikel(shell::TdZentavo& Main, const std::string& Sifra)
{
    auto& Narocilo = *Main.NarociloKuhinja;
    Narocilo.Close();
    Narocilo.SQL().Clear();
    Narocilo.SQL().Add(NarociloKuhinjaSelect);
    // The parameter belongs to the text just added, so it can be set only after that and before
    // Open.
    Narocilo.ParamByName("si1")->SetParamText(Sifra);
    Narocilo.Open();
    // The flag is read while the query is open, and only if there is a row to read it from.
    const bool Kuhinja = !Narocilo.IsEmpty() && RacunZastavica(Narocilo, "kuhinja");
    Narocilo.Close();
    return Kuhinja;
}

TIzpisKuhinja::TIzpisKuhinja(shell::TdZentavo& Main) : Main_(Main), Vir_(*Main.MemPozicije)
{
    Postavi(QuickRep1, Siroka, Siroke, Vir_);
    Postavi(QuickRep2, Ozka, Ozke, Vir_);

    // The handlers capture this, so the form must stay at its address for as long as its reports
    // can print.
    QuickRep1.BeforePrint = [this](report::TReport&, bool& Print) { QuickRep1BeforePrint(Print); };
    QuickRep2.BeforePrint = [this](report::TReport&, bool& Print) { QuickRep2BeforePrint(Print); };
    Siroka.Glava->BeforePrint = [this](TReportBand&, bool& Print) { PageHeaderBand1BeforePrint(Print); };
    Ozka.Glava->BeforePrint = [this](TReportBand&, bool& Print) { QRBand2BeforePrint(Print); };
    Siroka.Vrstice->BeforePrint = [this](TReportBand&, bool& Print) { DetailBand1BeforePrint(Print); };
    Ozka.Vrstice->BeforePrint = [this](TReportBand&, bool& Print) { QRBand4BeforePrint(Print); };
}

TIzpisKuhinja::~TIzpisKuhinja() = default;

void TIzpisKuhinja::Zacetek(TPostavitev& P)
{
    PobarvajStolpce(*Main_.MaticniPodatki, *P.Stolpci, P.QRStolpci);
    // The time is that of printing while the date below is the document's, so the two can belong
    // to different days. In these formats nn means minutes, as mm is the month.
    P.QRUra->SetCaption(rezezo::FormatDateTime("hh:nn:ss", rezezo::LocalNow()));
    const auto* Datum = Main_.DokMemDokument->FieldByName("Datum");
    P.QRDatum->SetCaption(Datum->IsNull() ? std::string() : rezezo::FormatDateTime("dd.mm.yyyy", Datum->AsDateTime()));
    P.QRNatakar->SetCaption(RacunBesedilo(*Main_.Uporabniki, "Naziv1"));
}

void TIzpisKuhinja::Vrstica(TPostavitev& P, bool& PrintBand)
{
    const auto& Pozicije = *Main_.MemPozicije;
    // Runs the lookup once for each call, and a false result drops the row from the order.
    PrintBand = KuhinjskiArtikel(Main_, RacunBesedilo(Pozicije, "sifra"));
    // Set for each row anew, since the setting would otherwise carry over from the row before.
    P.QRDodatenTekst->SetEnabled(!PraznoBesedilo(RacunBesedilo(Pozicije, "dodatentekst")));
}

// The report and header events leave their flag untouched; only the two row events below decide
// whether something is printed.
void TIzpisKuhinja::QuickRep1BeforePrint(bool&) { Zacetek(Siroka); }
void TIzpisKuhinja::QuickRep2BeforePrint(bool&) { Zacetek(Ozka); }

void TIzpisKuhinja::PageHeaderBand1BeforePrint(bool&)
{
    Siroka.Podjetje->Napolni(*Main_.MaticniPodatki, Main_.Folders().InData("Logotip.jpg"));
}

void TIzpisKuhinja::QRBand2BeforePrint(bool&)
{
    Ozka.Podjetje->Napolni(*Main_.MaticniPodatki, Main_.Folders().InData("Logotip.jpg"));
}

void TIzpisKuhinja::DetailBand1BeforePrint(bool& PrintBand) { Vrstica(Siroka, PrintBand); }
void TIzpisKuhinja::QRBand4BeforePrint(bool& PrintBand) { Vrstica(Ozka, PrintBand); }

}  // namespace korvex::sales
