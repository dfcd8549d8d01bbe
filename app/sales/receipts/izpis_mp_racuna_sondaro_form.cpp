/*
 * Lays out a sales bill for paper 47.63 mm wide and fills it while it prints. The constructor
 * builds the bands once at the designed width and hooks a handler to each. At print time the
 * report handler clears the running state, reads the settings and fits the widths. The title
 * handler then notes whether there is a customer, and the detail handler adds each bill line to
 * Zneski_ and Stanje_. The summary handler turns those two into totals, tax rows, remarks and
 * footer, so it depends on the detail lines having gone through first.
 */
#include "app/sales/receipts/izpis_mp_racuna_sondaro_form.h"

#include <utility>
#include <vector>

#include <QString>

#include "app/sales/bill/rounding.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"

namespace korvex::sales {
namespace {

using report::TReportBand;
using rezezo::dataset::TDataSet;

// Both in millimetres. With the 5 mm left margin they leave 47.63 - 1 - 5 = 41.63 mm, which
// OzkaSirina gives in layout units.
constexpr double SirinaPapirja = 47.63, DesniRob = 1;
// The printable width at the default left margin of 5 mm, as designed.
constexpr int OzkaSirina = 157;
// The least printable width that holds the QR code and the price column.
constexpr int NajmanjsaSirina = 140;
constexpr double Drobno = 6;  // the size below the title

// Full band heights, with the customer line in the title and all the movable parts in the summary.
// The handlers add to or subtract from these at print time, so a new element in either band needs
// its constant raised too.
constexpr int OzkiNaslov = 117, OzkiPovzetek = 311;
constexpr int TopKupec = 96;
// The copy mark's room above the customer.
constexpr int PremikKopije = 22;
// The detail band without its text block, and each line of the block.
constexpr int VisinaVrstice19 = 19, VrsticaBloka = 18;
// Designed tops of the summary parts below the tax rows. They are used to place the elements and
// are handed to Del_ as well, so both uses must stay on the same values.
constexpr int OzkaCrta = 145, OzkiEOR = 152, OzkiZOI = 168, OzkaKoda = 200, OzkaNoga = 288;
constexpr int OzkiDDV[3] = {94, 111, 127};

// A text shorter than the prefix does not match. An empty prefix matches every text, so callers
// with a configurable prefix must rule out the empty one first.
bool ZacneZ(const std::string& Besedilo, const std::string& Zacetek)
{
    return Besedilo.compare(0, Zacetek.size(), Zacetek) == 0;
}

}  // namespace

// Called once for each bill line. The flags are only ever set here, so one matching line is enough
// to bring its remark onto the bill; clearing them takes a fresh TStanjeSondaro.
void TStanjeSondaro::Dodaj(const TPostavkaRacuna& Postavka, const std::string& NalozbenoZlato, bool Zavezanec)
{
    // The discount is not taken off here: a line with pc 12.50 and kolicina 2 adds 25.00 whatever
    // its rabat.
    if (ZacneZ(Postavka.sifra, "ZZZS")) Zavarovanje += Postavka.pc * Postavka.kolicina;
    if (ZacneZ(Postavka.sifra, "ODKUP")) Odkup = true;
    // Without the check for empty, a blank setting would match every code and put the gold remark
    // on every bill.
    if (!NalozbenoZlato.empty() && ZacneZ(Postavka.sifra, NalozbenoZlato)) Zlato = true;
    if (Postavka.tip == "K" && Postavka.ddv == 0 && Zavezanec) Rabljeno = true;
}

// Returns the remarks in a fixed order, and several can apply to one bill. The empty strings are
// blank lines that space the blocks and leave room for the signature. The result is empty when no
// flag is set.
std::vector<std::string> TStanjeSondaro::Opombe() const
{
    std::vector<std::string> Vrstice;
    if (Odkup)
        Vrstice.insert(Vrstice.end(), {"", "Na podlagi 14.člena ZDDV,", "DDV ni obračunan.",
                                       "Izjavljam, da nisem davčni zavezanec.", "", "", "Podpis stranke:_______________",
                                       "", ""});
    if (Zlato) Vrstice.insert(Vrstice.end(), {"", "Na podlagi 119.člena ZDDV-1", "znesek DDV ni obračunan.", "", ""});
    if (Rabljeno)
        Vrstice.insert(Vrstice.end(), {"", "Za rabljeno blago je DDV obračunan", "od razlike v ceni po 102. in 104.čl.",
                                       "ZDDV-1,na računu ni izkazan po", "110.členu ZDDV-1."});
    return Vrstice;
}

// Takes the discount off first, then divides the tax out, and rounds to two decimals before
// formatting. For pc 12.20, rabat 10 and ddv 22 this is 0.9 * 12.20 / 1.22 = 9.00.
std::string CenaBrezDDV(const TPostavkaRacuna& Postavka)
{
    const double Cena = (1 - Postavka.rabat / 100) * Postavka.pc / (Postavka.ddv / 100 + 1);
    return os::FloatToStrF(ZaokroziDecimalkeStevila(2, Cena), os::ffNumber, 6, 2);
}

// Builds every element at the designed width of 157; nothing is read from the bill's records here.
// The band handlers capture this, so the object must stay at one address for as long as the report
// can print.
TIzpisMPRacunaSondaro::TIzpisMPRacunaSondaro(shell::TdZentavo& Main)
    : Main_(Main), Vir_(*Main.MemPozicije), FURSPodatki(PoizvedbaIzpisa(FURSPodatkiSelect)),
      SestavaHrane(PoizvedbaIzpisa(SestavaHraneSelect))
{
    auto& Page = QuickRep1.Page();
    Page.Width = SirinaPapirja;
    Page.Length = 1000;
    Page.Continuous = true;
    Page.TopMargin = 0;
    Page.BottomMargin = 10;
    Page.LeftMargin = 5;
    Page.RightMargin = DesniRob;
    QuickRep1.SetDataSet(&Vir_);
    QuickRep1.SetPrintIfEmpty(true);
    QuickRep1.SetReportTitle("Racun");

    PageHeaderBand1 = &QuickRep1.AddBand(report::rbPageHeader, 94, "PageHeaderBand1");
    PageHeaderBand1->Frame().DrawBottom = true;
    Podjetje_ = std::make_unique<TGlavaPodjetja>(*PageHeaderBand1, OzkaSirina, 8, 0, OzkaSirina, 64);

    TitleBand1 = &QuickRep1.AddBand(report::rbTitle, OzkiNaslov, "TitleBand1");
    TitleBand1->Frame().DrawBottom = true;
    auto& Naslov = *TitleBand1;
    QRLabelRacun = OznakaIzpisa(Naslov, 0, 0, OzkaSirina, "Račun št.:", report::taLeftJustify, 10, true);
    QRLabelRacun->SetAutoSize(true);
    QRStevilka = OznakaIzpisa(Naslov, 60, 0, OzkaSirina - 60, "", report::taLeftJustify, 10, true);
    OznakaIzpisa(Naslov, 0, 24, 36, "Datum:");
    QRDatum = OznakaIzpisa(Naslov, 37, 24, 53, "");
    OznakaIzpisa(Naslov, 94, 24, 22, "Ura:");
    QRUra = OznakaIzpisa(Naslov, 116, 24, OzkaSirina - 116, "", report::taRightJustify);
    OznakaIzpisa(Naslov, 0, 42, 90, "Kraj izdaje blaga:");
    QRKrajIzdaje = OznakaIzpisa(Naslov, 90, 42, OzkaSirina - 90, "");
    OznakaIzpisa(Naslov, 0, 60, 100, "Identifikacijska št.:");
    QRIdent = OznakaIzpisa(Naslov, 100, 60, OzkaSirina - 100, "");
    OznakaIzpisa(Naslov, 0, 78, 58, "Prodajalec:");
    QRProdajalec = OznakaIzpisa(Naslov, 58, 78, OzkaSirina - 58, "");
    // The copy mark and the customer share the same top. TitleBand1BeforePrint moves the customer
    // down by PremikKopije when the mark is printed, so the two do not overlap.
    QRKopija = OznakaIzpisa(Naslov, 0, TopKupec, OzkaSirina, "", report::taLeftJustify, 12, true);
    QRKopija->SetEnabled(false);
    QRLabelKupec = OznakaIzpisa(Naslov, 0, TopKupec, 36, "Kupec:");
    QRKupec = BlokIzpisa(Naslov, 36, TopKupec, OzkaSirina - 36);

    ColumnHeaderBand1 = &QuickRep1.AddBand(report::rbColumnHeader, 22, "ColumnHeaderBand1");
    ColumnHeaderBand1->Frame().DrawBottom = true;
    ColumnHeaderBand1->SetColor(os::clSilver);
    auto& Stolpci = *ColumnHeaderBand1;
    QRStolpci[0] = OznakaIzpisa(Stolpci, 0, 5, 45, "Artikel", report::taLeftJustify, Drobno);
    QRStolpci[1] = OznakaIzpisa(Stolpci, 45, 5, 35, "Količina", report::taRightJustify, Drobno);
    QRStolpci[2] = OznakaIzpisa(Stolpci, 83, 5, 15, "EM", report::taLeftJustify, Drobno);
    QRStolpci[3] = OznakaIzpisa(Stolpci, 98, 5, 18, "P %", report::taRightJustify, Drobno);
    QRStolpci[4] = OznakaIzpisa(Stolpci, 116, 5, OzkaSirina - 116, "MPC", report::taRightJustify, Drobno);
    for (auto* Napis : QRStolpci) Napis->SetColor(os::clSilver);

    DetailBand1 = &QuickRep1.AddBand(report::rbDetail, VisinaVrstice19, "DetailBand1");
    auto& Vrstice = *DetailBand1;
    QRSifra = PoljeIzpisa(Vrstice, 0, 2, 45, "sifra", "", report::taLeftJustify, Drobno);
    QRKolicina = PoljeIzpisa(Vrstice, 45, 2, 35, "kolicina", "###,##0.00##", report::taRightJustify, Drobno);
    // Bound to a field the bill's lines lack: the column stays empty.
    QREnota = PoljeIzpisa(Vrstice, 83, 2, 15, "EnotaArtikla", "", report::taLeftJustify, Drobno);
    QRRabat = PoljeIzpisa(Vrstice, 98, 2, 18, "rabat", "###,##0", report::taRightJustify, Drobno);
    QRCena = PoljeIzpisa(Vrstice, 116, 2, OzkaSirina - 116, "pc", "###,##0.00", report::taRightJustify, Drobno);
    // Three labels are enough because DetailBand1BeforePrint gathers at most three texts: opis1,
    // drugiopis and the price without tax. They sit at 18, 36 and 54, below the row of fields, and
    // stay off until a line needs them.
    for (int Vrsta = 0; Vrsta < 3; ++Vrsta) {
        QRBesedila[Vrsta] = OznakaIzpisa(Vrstice, 0, VrsticaBloka * (Vrsta + 1), OzkaSirina, "", report::taLeftJustify, Drobno);
        QRBesedila[Vrsta]->SetEnabled(false);
    }

    SummaryBand1 = &QuickRep1.AddBand(report::rbSummary, OzkiPovzetek, "SummaryBand1");
    SummaryBand1->Frame().DrawTop = true;
    SummaryBand1->Frame().DrawBottom = true;
    auto& Povzetek = *SummaryBand1;
    OznakaIzpisa(Povzetek, 0, 2, 90, "Skupaj:");
    QRSkupaj = OznakaIzpisa(Povzetek, 90, 2, OzkaSirina - 90, "", report::taRightJustify);
    QRLabelPopusti = OznakaIzpisa(Povzetek, 0, 19, 100, "Popusti:");
    QRPopusti = OznakaIzpisa(Povzetek, 100, 19, OzkaSirina - 100, "", report::taRightJustify);
    OznakaIzpisa(Povzetek, 0, 34, 80, "Za plačilo:", report::taLeftJustify, 12, true);
    // Ends at 126, short of the right edge, so the width fitting leaves it alone while the
    // currency mark beside it is resized.
    QRZaPlacilo = OznakaIzpisa(Povzetek, 72, 34, 54, "", report::taRightJustify, 12, true);
    OznakaIzpisa(Povzetek, 130, 34, OzkaSirina - 130, "Eur", report::taRightJustify, 12, true);
    QRPlacilo = OznakaIzpisa(Povzetek, 0, 57, 100, "");
    QRPlaciloZnesek = OznakaIzpisa(Povzetek, 100, 57, OzkaSirina - 100, "", report::taRightJustify);
    QRGlavaDDV[0] = OznakaIzpisa(Povzetek, 0, 77, 62, "Stopnja DDV");
    QRGlavaDDV[1] = OznakaIzpisa(Povzetek, 62, 77, 45, "Z DDV", report::taRightJustify);
    QRGlavaDDV[2] = OznakaIzpisa(Povzetek, 107, 77, OzkaSirina - 107, "DDV", report::taRightJustify);
    QRCrtaDDV = CrtaIzpisa(Povzetek, 0, 91, OzkaSirina);
    for (int Vrsta = 0; Vrsta < 3; ++Vrsta) {
        QRStopnja[Vrsta] = OznakaIzpisa(Povzetek, 0, OzkiDDV[Vrsta], 62, "");
        QROsnova[Vrsta] = OznakaIzpisa(Povzetek, 62, OzkiDDV[Vrsta], 45, "", report::taRightJustify);
        QRDDV[Vrsta] = OznakaIzpisa(Povzetek, 107, OzkiDDV[Vrsta], OzkaSirina - 107, "", report::taRightJustify);
        for (auto* Element : {QRStopnja[Vrsta], QROsnova[Vrsta], QRDDV[Vrsta]}) Element->SetEnabled(false);
    }
    QRCrtaSpodaj = CrtaIzpisa(Povzetek, 0, OzkaCrta, OzkaSirina);
    QREOR = OznakaIzpisa(Povzetek, 0, OzkiEOR, OzkaSirina, "EOR:", report::taLeftJustify, Drobno);
    QRZOI = OznakaIzpisa(Povzetek, 0, OzkiZOI, OzkaSirina, "ZOI:", report::taLeftJustify, Drobno);
    // The raw pointer is taken before the move, since the unique_ptr is empty once Insert has the
    // element. The code's right edge is 56 + 73 = 129, which fits within NajmanjsaSirina.
    auto Koda = std::make_unique<TBarCode>();
    QRKoda = Koda.get();
    PostaviElement(*QRKoda, 56, OzkaKoda, 73, 73);
    QRKoda->SetBarType(tBARCODE_QRCODE);
    Povzetek.Insert(std::move(Koda));
    QRNoga = BlokIzpisa(Povzetek, 0, OzkaNoga, OzkaSirina, report::taCenter);

    Naslov_ = {QRLabelRacun, QRStevilka, QRDatum,      QRUra,        QRKrajIzdaje,
               QRIdent,      QRProdajalec, QRKopija, QRLabelKupec, QRKupec};
    // Beside its caption on the narrow paper a number of more than about
    // 14 characters is wider than the paper at the size its length gives.
    Naslov_.NajmanjsaStevilka = 5;
    // Del_ gets the tax rows, the lines, the fiscal texts, the code and the footer together with
    // their designed tops. The order must follow its members, as the initialiser is positional.
    Del_ = {{QRGlavaDDV[0], QRGlavaDDV[1], QRGlavaDDV[2]},
            QRCrtaDDV,
            {QRStopnja[0], QRStopnja[1], QRStopnja[2]},
            {QROsnova[0], QROsnova[1], QROsnova[2]},
            {QRDDV[0], QRDDV[1], QRDDV[2]},
            QRCrtaSpodaj,
            QREOR,
            QRZOI,
            QRKoda,
            QRNoga,
            OzkaCrta,
            OzkiEOR,
            OzkiZOI,
            OzkaKoda,
            OzkaNoga};

    // Collects the elements whose right edge is exactly 157, such as QRCena with 116 + 41, along
    // with their left positions. This has to come after the last element is added and before any
    // width changes. An element added later, or one ending a unit short, would keep its designed
    // width on other margins.
    for (const auto& Band : QuickRep1.Bands())
        for (const auto& Element : Band->Elements())
            if (Element->Left() + Element->Width() == OzkaSirina) DoRoba_.push_back({Element.get(), Element->Left()});
    Sirina_ = OzkaSirina;

    QuickRep1.BeforePrint = [this](report::TReport&, bool& PrintReport) { QuickRep1BeforePrint(PrintReport); };
    PageHeaderBand1->BeforePrint = [this](TReportBand&, bool& Print) { PageHeaderBand1BeforePrint(Print); };
    TitleBand1->BeforePrint = [this](TReportBand&, bool& Print) { TitleBand1BeforePrint(Print); };
    DetailBand1->BeforePrint = [this](TReportBand&, bool& Print) { DetailBand1BeforePrint(Print); };
    SummaryBand1->BeforePrint = [this](TReportBand&, bool& Print) { SummaryBand1BeforePrint(Print); };
}

TIzpisMPRacunaSondaro::~TIzpisMPRacunaSondaro() = default;

// Runs before the bands and prepares all they rely on. The totals and Stanje_ start from zero
// here, so printing the same form again does not add the lines a second time.
void TIzpisMPRacunaSondaro::QuickRep1BeforePrint(bool&)
{
    const TDataSet& Maticni = *Main_.MaticniPodatki;
    Zneski_.Zacni();
    Stanje_ = TStanjeSondaro();

    // The lines end where the paper does inside its margins; a margin that
    // leaves too little room for the prices and the QR code is refused
    // before anything is laid out, as they would be cut.
    const double Levo = RacunStevilo(Maticni, "LMarginMP");
    const double Sirina = report::MmToLayout(SirinaPapirja - DesniRob - Levo);
    // Written as a negated condition so that a NaN, for which both comparisons are false, is
    // refused along with negative and too large margins. The throw comes before the page margin
    // and the widths are touched, so the layout keeps its previous state.
    if (!(Levo >= 0 && Sirina >= NajmanjsaSirina))
        throw report::EReportError("LMarginMP " + os::FloatToStrF(Levo, os::ffGeneral, 15, 0) +
                                   " mm leaves too little room on the paper of 47,63 mm");
    QuickRep1.Page().LeftMargin = Levo;
    // The fraction is cut off rather than rounded, so the elements never reach past the printable
    // width.
    Sirina_ = int(Sirina);
    // Each width is worked out from the stored left position, not from the last width, so repeated
    // prints do not drift. At a width of 150 the price column becomes 150 - 116 = 34, and at the
    // minimum of 140 it is 24.
    for (const auto& [Element, Left] : DoRoba_) Element->SetWidth(Sirina_ - Left);

    // The settings are read once for each print and kept in members, so all the detail lines of
    // one bill follow the same rules.
    BrezSifre_ = RacunZastavica(Maticni, "RacunBrezSifre");
    DodatniOpis_ = RacunZastavica(Maticni, "DodatniOpisArtiklov");
    SestavaHraneVklopljena_ = RacunZastavica(Maticni, "SestavaHrane");
    Zlato_ = Obrezi(RacunBesedilo(Maticni, "NalozbenoZlato"));
    // Compared in upper case, so "da" and "Da" count as well.
    Zavezanec_ = QString::fromStdString(Obrezi(RacunBesedilo(Maticni, "Zavezanec"))).toUpper() == QLatin1String("DA");
    // With codes left out, the first column shows opis1 instead. DetailBand1BeforePrint then drops
    // opis1 from the text block, so the two uses of BrezSifre_ must agree or the description would
    // appear twice or not at all.
    QRSifra->SetDataField(BrezSifre_ ? "opis1" : "sifra");

    PobarvajStolpce(Maticni, *ColumnHeaderBand1, QRStolpci);
}

void TIzpisMPRacunaSondaro::PageHeaderBand1BeforePrint(bool&)
{
    Podjetje_->Napolni(*Main_.MaticniPodatki, Main_.Folders().InData("MPLogotip.jpg"));
}

void TIzpisMPRacunaSondaro::TitleBand1BeforePrint(bool&)
{
    Naslov_.Napolni(Main_, Sirina_, {10, 9, 8}, 15, 19);
    const int Premik = Naslov_.SKopijo() ? PremikKopije : 0;
    // Kept for the detail lines, which print the price without tax only on a bill with a customer.
    // The title band therefore has to be handled before the first detail line, and after Stanje_
    // is reset.
    Stanje_.Kupec = Naslov_.SKupcem();
    QRLabelKupec->SetTop(TopKupec + Premik);
    QRKupec->SetTop(TopKupec + Premik);
    // Always computed from the designed height, not the current one. With a copy mark and a
    // customer it is 117 + 22 = 139; without a customer one line's height is taken off.
    TitleBand1->SetHeight(OzkiNaslov + Premik - (Stanje_.Kupec ? 0 : VisinaVrstice));
}

void TIzpisMPRacunaSondaro::DetailBand1BeforePrint(bool& PrintBand)
{
    const TDataSet& Pozicije = *Main_.MemPozicije;
    const auto Postavka = TPostavkaRacuna::Iz(Pozicije);
    // This decides only whether the line is printed. The code below still runs for a hidden line,
    // which therefore reaches Zneski_ and Stanje_ too.
    PrintBand = Postavka.Natisni();
    Zneski_.Dodaj(Postavka);
    if (SestavaHraneVklopljena_) DodajSestavoHrane(*SestavaHrane, Postavka, Zneski_);

    // Gathers the texts that apply, so they fill the labels from the top with no gap where one is
    // left out. Adding a fourth kind of text would need a fourth label, as the loop below fills
    // three.
    std::vector<std::string> Besedila;
    if (!BrezSifre_) Besedila.push_back(RacunBesedilo(Pozicije, "opis1"));
    if (const std::string Drugi = RacunBesedilo(Pozicije, "drugiopis"); DodatniOpis_ && !PraznoBesedilo(Drugi))
        Besedila.push_back(Drugi);
    if (Stanje_.Kupec) Besedila.push_back("Cena brez DDV: " + CenaBrezDDV(Postavka));
    const int Vrstic = int(Besedila.size());
    // The same labels serve every bill line, so the unused ones are switched off and blanked each
    // time; otherwise the previous line's text would remain.
    for (int Vrsta = 0; Vrsta < 3; ++Vrsta) {
        QRBesedila[Vrsta]->SetEnabled(Vrsta < Vrstic);
        QRBesedila[Vrsta]->SetCaption(Vrsta < Vrstic ? Besedila[std::size_t(Vrsta)] : "");
    }
    // The block starts below the field row, which takes 18. Two texts give 18 + 18 * 2 = 54 and
    // three give 72, the lower edge of the third label.
    DetailBand1->SetHeight(Vrstic > 0 ? VrsticaBloka + VrsticaBloka * Vrstic : VisinaVrstice19);

    Stanje_.Dodaj(Postavka, Zlato_, Zavezanec_);
}

// Uses the sums gathered by the detail handler, so it is correct only after all the bill lines
// have passed through it.
void TIzpisMPRacunaSondaro::SummaryBand1BeforePrint(bool&)
{
    const TDataSet& Glava = *Main_.DokMemDokument;
    QRSkupaj->SetCaption(ZnesekBesedilo(Zneski_.Skupaj));
    // When the insurance lines add up to something other than zero, their sum takes the place of
    // the discounts in the same row, and the caption changes with it.
    const bool Zavarovanje = Stanje_.Zavarovanje != 0;
    QRLabelPopusti->SetCaption(Zavarovanje ? "ZZZS zavarovanje :" : "Popusti:");
    QRPopusti->SetCaption(ZnesekBesedilo(Zavarovanje ? Stanje_.Zavarovanje : Zneski_.Popusti));
    QRZaPlacilo->SetCaption(ZnesekBesedilo(Zneski_.ZaPlacilo()));

    const double Gotovina = RacunStevilo(Glava, "Gotovina");
    const double Kartice = RacunStevilo(Glava, "Kartice");
    // One payment row is printed. Cash is tested first, then cards, and the sum of the remaining
    // kinds is shown only when both are zero.
    if (Gotovina != 0) {
        QRPlacilo->SetCaption("Gotovina:");
        QRPlaciloZnesek->SetCaption(ZnesekBesedilo(Gotovina));
    } else if (Kartice != 0) {
        QRPlacilo->SetCaption("Kartice");
        QRPlaciloZnesek->SetCaption(ZnesekBesedilo(Kartice));
    } else {
        QRPlacilo->SetCaption("Drugo");
        QRPlaciloZnesek->SetCaption(ZnesekBesedilo(RacunStevilo(Glava, "Negotovina") + RacunStevilo(Glava, "Ostalo") +
                                                   RacunStevilo(Glava, "Boni")));
        // The payment lines from their current one on, read in place so that
        // every copy of the bill finds the same lines.
        TDataSet& Placila = *Main_.NacinPlacila;
        // With the current record at 2 of 4, records 2, 3 and 4 are read. Each matching record
        // overwrites the caption, so the last one wins, and "Drugo" stays when none matches.
        if (Placila.Active() && !Placila.Eof())
            for (int Vrstica = Placila.RecNo(); Vrstica >= 1 && Vrstica <= Placila.RecordCount(); ++Vrstica)
                Placila.ReadRecordAt(Vrstica, [&] {
                    if (RacunBesedilo(Placila, "VrstaPlacila") == "DRUGO")
                        QRPlacilo->SetCaption(RacunBesedilo(Placila, "OpisKartice") + ": ");
                });
    }

    // The result is the height that the summary does not need. It is subtracted from the designed
    // height, so 34 would leave a band of 311 - 34 = 277.
    const int NogaGor = Del_.Napolni(VrsticeDDV(Zneski_, PogojiDDV(Main_)), DavcniBlokRacuna(Main_, *FURSPodatki),
                                     JeDobavnica(Main_));
    SummaryBand1->SetHeight(OzkiPovzetek - NogaGor);

    TNogaRacuna Noga = NogaRacuna(Main_);
    // The remarks come from the flags collected over the detail lines, so they are known only now.
    Noga.Opombe = Stanje_.Opombe();
    Noga.Podpis = "Blago prejel:    Blago oddal:";
    Noga.PraznaNaKoncu = RacunZastavica(*Main_.MaticniPodatki, "Reklama");
    QRNoga->Lines() = VrsticeNoge(Noga, Zneski_);
}

}  // namespace korvex::sales
