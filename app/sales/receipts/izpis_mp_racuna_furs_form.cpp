/*
 * Lays out the wide receipt once in the constructor and fills it from the current bill while it
 * prints. The constructor places the elements for the fullest bill and hooks handlers to the
 * report and to four of its bands. The start of the report clears the totals, each bill line adds
 * to them in the detail handler, and the summary reads them, so they are whole only after the last
 * line. Rows a bill does not need are hidden and the elements below them move up, so the title and
 * summary heights are set again at each print.
 */
#include "app/sales/receipts/izpis_mp_racuna_furs_form.h"

#include <utility>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_format.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {
namespace {

using report::TAlignment;
using report::TReportBand;
using report::TReportLabel;
using rezezo::dataset::TDataSet;
using rezezo::dataset::TREZEZOQuery;

// The printable width: 72.76 mm less the right margin.
constexpr int SirinaIzpisa = 271;

// Designed tops of the summary's lower block.
constexpr int VisinaGlave = 94, VisinaNaslova = 98, VisinaPovzetka = 288;
// Tops for a summary with all three rates. With two rates the block moves up 17: EOR from 136 to
// 119, the footer from 270 to 253. VisinaPovzetka is the footer's top plus 18, so the two must
// change together.
constexpr int TopCrta = 130, TopEOR = 136, TopZOI = 152, TopQR = 184, TopNoga = 270;
constexpr int TopDDV[3] = {78, 95, 111};
// The first two payments share rows with the VAT table's heading (61) and first rate (78); the
// third stands at 98, just under the second rate's 95.
constexpr int TopPlacila[3] = {61, 78, 98};

}  // namespace

// Main is kept by reference and must outlive the receipt. No value of the bill is put into an
// element here; the handlers do that at print time.
TIzpisMPRacunaFURS::TIzpisMPRacunaFURS(shell::TdZentavo& Main)
    : Main_(Main), Vir_(*Main.MemPozicije), FURSPodatki(PoizvedbaIzpisa(FURSPodatkiSelect)),
      SestavaHrane(PoizvedbaIzpisa(SestavaHraneSelect))
{
    auto& Page = QuickRep1.Page();
    Page.Width = 72.76;
    Page.Length = 1000;
    Page.Continuous = true;
    Page.TopMargin = Page.BottomMargin = Page.LeftMargin = 0;
    Page.RightMargin = 1;
    QuickRep1.SetDataSet(&Vir_);
    QuickRep1.SetPrintIfEmpty(true);
    QuickRep1.SetReportTitle("Racun");

    PageHeaderBand1 = &QuickRep1.AddBand(report::rbPageHeader, VisinaGlave, "PageHeaderBand1");
    PageHeaderBand1->Frame().DrawBottom = true;
    Podjetje_ = std::make_unique<TGlavaPodjetja>(*PageHeaderBand1, SirinaIzpisa, 12, 56, 174, 64);
    QRLogotip = Podjetje_->Logotip;
    QRNaziv1 = Podjetje_->Naziv1;
    QRNaziv2 = Podjetje_->Naziv2;
    QRNaslov1 = Podjetje_->Naslov1;
    QRPosta = Podjetje_->Posta;
    QRKraj = Podjetje_->Kraj;
    QRNaslov2 = Podjetje_->Naslov2;

    TitleBand1 = &QuickRep1.AddBand(report::rbTitle, VisinaNaslova, "TitleBand1");
    TitleBand1->Frame().DrawBottom = true;
    auto& Naslov = *TitleBand1;
    QRLabelRacun = OznakaIzpisa(Naslov, 0, 0, SirinaIzpisa, "Račun št.:", report::taLeftJustify, 14, true);
    QRLabelRacun->SetAutoSize(true);
    // Size 14 is only the start: TitleBand1BeforePrint hands over 14, 12 and 10, so that a longer
    // number still fits in the 185 pixels right of its caption.
    QRStevilka = OznakaIzpisa(Naslov, 86, 0, SirinaIzpisa - 86, "", report::taLeftJustify, 14, true);
    OznakaIzpisa(Naslov, 0, 24, 90, "Kraj izdaje blaga:");
    QRKrajIzdaje = OznakaIzpisa(Naslov, 90, 24, 85, "");
    OznakaIzpisa(Naslov, 178, 24, 30, "Ura:");
    QRUra = OznakaIzpisa(Naslov, 208, 24, SirinaIzpisa - 208, "", report::taRightJustify);
    OznakaIzpisa(Naslov, 0, 42, 90, "Ident.št. za DDV:");
    QRIdent = OznakaIzpisa(Naslov, 90, 42, 85, "");
    OznakaIzpisa(Naslov, 178, 42, 34, "Datum:");
    QRDatum = OznakaIzpisa(Naslov, 212, 42, SirinaIzpisa - 212, "", report::taRightJustify);
    OznakaIzpisa(Naslov, 0, 60, 58, "Prodajalec:");
    QRProdajalec = OznakaIzpisa(Naslov, 58, 60, 100, "");
    // Hidden until the title is filled for a bill that needs a mark, such as KOPIJA ŠT. 3 or, in
    // test mode, TESTNI RAČUN.
    QRKopija = OznakaIzpisa(Naslov, 150, 58, SirinaIzpisa - 150, "", report::taRightJustify, 12, true);
    QRKopija->SetEnabled(false);
    QRLabelKupec = OznakaIzpisa(Naslov, 0, 78, 40, "Kupec:");
    QRKupec = BlokIzpisa(Naslov, 40, 78, SirinaIzpisa - 40);

    ColumnHeaderBand1 = &QuickRep1.AddBand(report::rbColumnHeader, 22, "ColumnHeaderBand1");
    ColumnHeaderBand1->Frame().DrawBottom = true;
    ColumnHeaderBand1->SetColor(os::clSilver);
    auto& Stolpci = *ColumnHeaderBand1;
    // Each column ends where the next begins (78, 124, 150, 205, 271). The detail fields end their
    // numeric columns at the same right edges, so a width changed here must change there too.
    QRStolpci[0] = OznakaIzpisa(Stolpci, 0, 3, 78, "Artikel");
    QRStolpci[1] = OznakaIzpisa(Stolpci, 78, 3, 46, "Količina", report::taRightJustify);
    QRStolpci[2] = OznakaIzpisa(Stolpci, 124, 3, 26, "R %", report::taRightJustify);
    QRStolpci[3] = OznakaIzpisa(Stolpci, 150, 3, 55, "Cena", report::taRightJustify);
    QRStolpci[4] = OznakaIzpisa(Stolpci, 205, 3, SirinaIzpisa - 205, "Vrednost", report::taRightJustify);
    for (auto* Napis : QRStolpci) Napis->SetColor(os::clSilver);

    DetailBand1 = &QuickRep1.AddBand(report::rbDetail, 19, "DetailBand1");
    auto& Vrstice = *DetailBand1;
    QROpis = PoljeIzpisa(Vrstice, 0, 1, 80, "opis1", "", report::taLeftJustify);
    QROpis->SetAutoStretch(true);
    QRKolicina = PoljeIzpisa(Vrstice, 80, 1, 44, "kolicina", "###,##0.00##", report::taRightJustify);
    QRRabat = PoljeIzpisa(Vrstice, 124, 1, 26, "rabat", "###,##0", report::taRightJustify);
    QRCena = PoljeIzpisa(Vrstice, 150, 1, 55, "pc", "###,##0.00", report::taRightJustify);
    // A plain label, not a dataset field: the line's value is worked out in
    // DetailBand1BeforePrint.
    QRVrednost = OznakaIzpisa(Vrstice, 205, 1, SirinaIzpisa - 205, "", report::taRightJustify);

    SummaryBand1 = &QuickRep1.AddBand(report::rbSummary, VisinaPovzetka, "SummaryBand1");
    SummaryBand1->Frame().DrawTop = true;
    SummaryBand1->Frame().DrawBottom = true;
    auto& Povzetek = *SummaryBand1;
    OznakaIzpisa(Povzetek, 0, 2, 100, "Skupaj:");
    QRSkupaj = OznakaIzpisa(Povzetek, 150, 2, SirinaIzpisa - 150, "", report::taRightJustify);
    OznakaIzpisa(Povzetek, 0, 19, 100, "Popusti:");
    QRPopusti = OznakaIzpisa(Povzetek, 150, 19, SirinaIzpisa - 150, "", report::taRightJustify);
    OznakaIzpisa(Povzetek, 0, 34, 110, "Za plačilo:", report::taLeftJustify, 12, true);
    QRZaPlacilo = OznakaIzpisa(Povzetek, 110, 34, 128, "", report::taRightJustify, 12, true);
    OznakaIzpisa(Povzetek, 240, 34, SirinaIzpisa - 240, "Eur", report::taRightJustify, 12, true);
    QRGlavaDDV[0] = OznakaIzpisa(Povzetek, 0, 61, 60, "Stopnja DDV");
    QRGlavaDDV[1] = OznakaIzpisa(Povzetek, 60, 61, 45, "Z DDV", report::taRightJustify);
    QRGlavaDDV[2] = OznakaIzpisa(Povzetek, 105, 61, 45, "DDV", report::taRightJustify);
    QRCrtaDDV = CrtaIzpisa(Povzetek, 0, 75, 150);
    for (int Vrsta = 0; Vrsta < 3; ++Vrsta) {
        QRStopnja[Vrsta] = OznakaIzpisa(Povzetek, 0, TopDDV[Vrsta], 60, "");
        QROsnova[Vrsta] = OznakaIzpisa(Povzetek, 60, TopDDV[Vrsta], 45, "", report::taRightJustify);
        QRDDV[Vrsta] = OznakaIzpisa(Povzetek, 105, TopDDV[Vrsta], 45, "", report::taRightJustify);
        for (auto* Element : {QRStopnja[Vrsta], QROsnova[Vrsta], QRDDV[Vrsta]}) Element->SetEnabled(false);
        QRPlacilo[Vrsta] = OznakaIzpisa(Povzetek, 158, TopPlacila[Vrsta], 50, "");
        QRPlaciloZnesek[Vrsta] = OznakaIzpisa(Povzetek, 208, TopPlacila[Vrsta], SirinaIzpisa - 208, "", report::taRightJustify);
        QRPlacilo[Vrsta]->SetEnabled(false);
        QRPlaciloZnesek[Vrsta]->SetEnabled(false);
    }
    QRCrtaSpodaj = CrtaIzpisa(Povzetek, 0, TopCrta, SirinaIzpisa);
    QREOR = OznakaIzpisa(Povzetek, 0, TopEOR, SirinaIzpisa, "EOR:");
    QRZOI = OznakaIzpisa(Povzetek, 0, TopZOI, SirinaIzpisa, "ZOI:");
    // The plain pointer is taken before Insert receives the ownership, because Koda is empty after
    // the move. The code is centred: (271 - 73) / 2 = 99.
    auto Koda = std::make_unique<TBarCode>();
    QRKoda = Koda.get();
    PostaviElement(*QRKoda, (SirinaIzpisa - 73) / 2, TopQR, 73, 73);
    QRKoda->SetBarType(tBARCODE_QRCODE);
    Povzetek.Insert(std::move(Koda));
    QRNoga = BlokIzpisa(Povzetek, 0, TopNoga, SirinaIzpisa, report::taCenter);

    // Filled by position, and nearly all the entries are labels, so two swapped ones would still
    // compile and print in each other's place. The pointers are copied, so this must come after
    // the elements are made.
    Naslov_ = {QRLabelRacun, QRStevilka, QRDatum,      QRUra,        QRKrajIzdaje,
               QRIdent,      QRProdajalec, QRKopija, QRLabelKupec, QRKupec};
    // The five tops at the end are the designed ones. Each fill can start from them, whatever an
    // earlier print of this instance moved.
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
            TopCrta,
            TopEOR,
            TopZOI,
            TopQR,
            TopNoga};

    // The handlers hold this, so the receipt must stay at one address; the class cannot be copied.
    QuickRep1.BeforePrint = [this](report::TReport&, bool& PrintReport) { QuickRep1BeforePrint(PrintReport); };
    PageHeaderBand1->BeforePrint = [this](TReportBand&, bool& Print) { PageHeaderBand1BeforePrint(Print); };
    TitleBand1->BeforePrint = [this](TReportBand&, bool& Print) { TitleBand1BeforePrint(Print); };
    DetailBand1->BeforePrint = [this](TReportBand&, bool& Print) { DetailBand1BeforePrint(Print); };
    SummaryBand1->BeforePrint = [this](TReportBand&, bool& Print) { SummaryBand1BeforePrint(Print); };
}

TIzpisMPRacunaFURS::~TIzpisMPRacunaFURS() = default;

void TIzpisMPRacunaFURS::QuickRep1BeforePrint(bool&)
{
    // Without this a second preparation of the same receipt would add to the first one's totals
    // and show 4,00 for a bill of 2,00.
    Zneski_.Zacni();
    PobarvajStolpce(*Main_.MaticniPodatki, *ColumnHeaderBand1, QRStolpci);
}

void TIzpisMPRacunaFURS::PageHeaderBand1BeforePrint(bool&)
{
    Podjetje_->Napolni(*Main_.MaticniPodatki, Main_.Folders().InData("MPLogotip.jpg"));
}

void TIzpisMPRacunaFURS::TitleBand1BeforePrint(bool&)
{
    Naslov_.Napolni(Main_, SirinaIzpisa, {14, 12, 10}, 17, 23);
    // SKupcem takes no bill and answers from Naslov_ itself, so it is asked after Napolni. The
    // band is 98 high with a customer and 81 without.
    TitleBand1->SetHeight(Naslov_.SKupcem() ? VisinaNaslova : VisinaNaslova - VisinaVrstice);
}

// Runs for each line of the bill, printed or not. A line kept off the paper still goes into the
// totals: a 3,00 line with a blank code is not shown, yet with a 2,00 line it makes Skupaj 5,00.
void TIzpisMPRacunaFURS::DetailBand1BeforePrint(bool& PrintBand)
{
    const auto Postavka = TPostavkaRacuna::Iz(*Main_.MemPozicije);
    PrintBand = Postavka.Natisni();
    QRVrednost->SetCaption(ZnesekBesedilo(Postavka.v()));
    Zneski_.Dodaj(Postavka);
    // Nutrition is gathered in the same Zneski_, from which VrsticeNoge writes it into the footer.
    if (RacunZastavica(*Main_.MaticniPodatki, "SestavaHrane")) DodajSestavoHrane(*SestavaHrane, Postavka, Zneski_);
}

void TIzpisMPRacunaFURS::SummaryBand1BeforePrint(bool&)
{
    const TDataSet& Glava = *Main_.DokMemDokument;
    QRSkupaj->SetCaption(ZnesekBesedilo(Zneski_.Skupaj));
    QRPopusti->SetCaption(ZnesekBesedilo(Zneski_.Popusti));
    QRZaPlacilo->SetCaption(ZnesekBesedilo(Zneski_.ZaPlacilo()));

    const double Gotovina = RacunStevilo(Glava, "Gotovina");
    const double Kartice = RacunStevilo(Glava, "Kartice");
    // Three payment kinds share one row. Amounts that cancel out to zero count as no payment of
    // this kind.
    const double Drugo = RacunStevilo(Glava, "Negotovina") + RacunStevilo(Glava, "Ostalo") + RacunStevilo(Glava, "Boni");
    std::vector<std::pair<std::string, double>> Placila;
    // The first kind that is not zero leads, in the order cash, cards, other, so at most three
    // rows come out. Negative amounts count too. Leading cards or other have no colon in their
    // caption, and with no payment at all the row Drugo 0,00 still prints.
    if (Gotovina != 0) {
        Placila.push_back({"Gotovina:", Gotovina});
        if (Kartice != 0) Placila.push_back({"Kartice:", Kartice});
        if (Drugo != 0) Placila.push_back({"Drugo:", Drugo});
    } else if (Kartice != 0) {
        Placila.push_back({"Kartice", Kartice});
        if (Drugo != 0) Placila.push_back({"Drugo:", Drugo});
    } else {
        Placila.push_back({"Drugo", Drugo});
    }
    // Unused rows are hidden and emptied too, since the elements keep their state from an earlier
    // preparation.
    for (std::size_t Vrsta = 0; Vrsta < 3; ++Vrsta) {
        const bool Je = Vrsta < Placila.size();
        QRPlacilo[Vrsta]->SetEnabled(Je);
        QRPlaciloZnesek[Vrsta]->SetEnabled(Je);
        QRPlacilo[Vrsta]->SetCaption(Je ? Placila[Vrsta].first : "");
        QRPlaciloZnesek[Vrsta]->SetCaption(Je ? ZnesekBesedilo(Placila[Vrsta].second) : "");
    }

    // Napolni returns how far the footer moved up, and the band shrinks by as much: 17 for two
    // rates gives 271, 148 for a delivery note with one rate gives 140.
    const int NogaGor = Del_.Napolni(VrsticeDDV(Zneski_, PogojiDDV(Main_)), DavcniBlokRacuna(Main_, *FURSPodatki),
                                     JeDobavnica(Main_));
    SummaryBand1->SetHeight(VisinaPovzetka - NogaGor);
    QRNoga->Lines() = VrsticeNoge(NogaRacuna(Main_), Zneski_);
}

}  // namespace korvex::sales
