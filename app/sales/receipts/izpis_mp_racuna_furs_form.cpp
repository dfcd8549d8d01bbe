#include "app/sales/receipts/izpis_mp_racuna_furs_form.h"

#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/sales/bill/document_key.h"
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

constexpr const char* ImePisave = "Liberation Sans";
constexpr int VisinaVrstice = 17;
// The printable width: 72.76 mm less the right margin.
constexpr int SirinaIzpisa = 271;

report::TReportFont PisavaIzpisa(double Size = 8, bool Bold = false)
{
    report::TReportFont Result;
    Result.Name = ImePisave;
    Result.Size = Size;
    Result.Bold = Bold;
    return Result;
}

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
// Left + Width, or centred over it.
TReportLabel* OznakaIzpisa(TReportBand& Band, int Left, int Top, int Width, const std::string& Caption,
                     TAlignment Alignment = report::taLeftJustify, double Size = 8, bool Bold = false)
{
    auto& Label = Band.Add<TReportLabel>();
    PostaviElement(Label, Left, Top, Width, report::LineHeight(Size));
    Label.SetAutoSize(false);
    Label.SetAlignment(Alignment);
    Label.SetFont(PisavaIzpisa(Size, Bold));
    Label.SetCaption(Caption);
    return &Label;
}

report::TReportDBText* PoljeIzpisa(TReportBand& Band, int Left, int Width, const std::string& Field, const std::string& Mask,
                             TAlignment Alignment)
{
    auto& Text = Band.Add<report::TReportDBText>();
    PostaviElement(Text, Left, 1, Width, VisinaVrstice);
    Text.SetFont(PisavaIzpisa());
    Text.SetDataField(Field);
    Text.SetMask(Mask);
    Text.SetAlignment(Alignment);
    return &Text;
}

report::TReportShape* CrtaIzpisa(TReportBand& Band, int Left, int Top, int Width)
{
    auto& Shape = Band.Add<report::TReportShape>();
    PostaviElement(Shape, Left, Top, Width, 3);
    return &Shape;
}

bool NiZavezanec(const std::string& Text) { return QString::fromStdString(Obrezi(Text)).toUpper() == "NE"; }

std::unique_ptr<TREZEZOQuery> PoizvedbaIzpisa(const char* Sql)
{
    auto Query = std::make_unique<TREZEZOQuery>(nullptr);
    Query->SetSessionName("POS");
    Query->SetDatabaseName("BAZA");
    Query->SQL().Add(Sql);
    return Query;
}

// Designed tops of the page header's rows and of the summary's lower block.
constexpr int TopNaziv1 = 1, TopNaziv2 = 22, TopNaslov1 = 40, TopPosta = 58, TopNaslov2 = 76;
constexpr int VisinaGlave = 94, VisinaNaslova = 98, VisinaPovzetka = 288;
constexpr int TopCrta = 130, TopEOR = 136, TopZOI = 152, TopQR = 184, TopNoga = 270;
constexpr int TopDDV[3] = {78, 95, 111};
constexpr int TopPlacila[3] = {61, 78, 98};
// The logo's room and how far it moves the texts down.
constexpr int VisinaLogotipa = 66, PremikLogotipa = 63;
// The least size a bill number shrinks to.
constexpr double NajmanjsaStevilka = 6;
// What a delivery note's hidden fiscal block gives back.
constexpr int VisinaDavcnegaBloka = 114;

}  // namespace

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
    auto& Glava = *PageHeaderBand1;
    QRLogotip = &PostaviElement(Glava.Add<report::TReportImage>(), 56, 1, 174, 64);
    QRLogotip->SetStretch(true);
    QRLogotip->SetEnabled(false);
    QRNaziv1 = OznakaIzpisa(Glava, 0, TopNaziv1, SirinaIzpisa, "", report::taCenter, 12, true);
    QRNaziv2 = OznakaIzpisa(Glava, 0, TopNaziv2, SirinaIzpisa, "", report::taCenter, 8, true);
    QRNaslov1 = OznakaIzpisa(Glava, 0, TopNaslov1, SirinaIzpisa, "", report::taCenter, 8, true);
    QRPosta = OznakaIzpisa(Glava, 0, TopPosta, 133, "", report::taRightJustify);
    QRKraj = OznakaIzpisa(Glava, 137, TopPosta, SirinaIzpisa - 137, "");
    QRNaslov2 = OznakaIzpisa(Glava, 0, TopNaslov2, SirinaIzpisa, "", report::taCenter, 8, true);

    TitleBand1 = &QuickRep1.AddBand(report::rbTitle, VisinaNaslova, "TitleBand1");
    TitleBand1->Frame().DrawBottom = true;
    auto& Naslov = *TitleBand1;
    QRLabelRacun = OznakaIzpisa(Naslov, 0, 0, SirinaIzpisa, "Račun št.:", report::taLeftJustify, 14, true);
    QRLabelRacun->SetAutoSize(true);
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
    QRKopija = OznakaIzpisa(Naslov, 150, 58, SirinaIzpisa - 150, "", report::taRightJustify, 12, true);
    QRKopija->SetEnabled(false);
    QRLabelKupec = OznakaIzpisa(Naslov, 0, 78, 40, "Kupec:");
    QRKupec = &PostaviElement(Naslov.Add<report::TReportMemo>(), 40, 78, SirinaIzpisa - 40, VisinaVrstice);
    QRKupec->SetFont(PisavaIzpisa());
    QRKupec->SetAutoStretch(true);

    ColumnHeaderBand1 = &QuickRep1.AddBand(report::rbColumnHeader, 22, "ColumnHeaderBand1");
    ColumnHeaderBand1->Frame().DrawBottom = true;
    ColumnHeaderBand1->SetColor(os::clSilver);
    auto& Stolpci = *ColumnHeaderBand1;
    QRStolpci[0] = OznakaIzpisa(Stolpci, 0, 3, 78, "Artikel");
    QRStolpci[1] = OznakaIzpisa(Stolpci, 78, 3, 46, "Količina", report::taRightJustify);
    QRStolpci[2] = OznakaIzpisa(Stolpci, 124, 3, 26, "R %", report::taRightJustify);
    QRStolpci[3] = OznakaIzpisa(Stolpci, 150, 3, 55, "Cena", report::taRightJustify);
    QRStolpci[4] = OznakaIzpisa(Stolpci, 205, 3, SirinaIzpisa - 205, "Vrednost", report::taRightJustify);
    for (auto* Napis : QRStolpci) Napis->SetColor(os::clSilver);

    DetailBand1 = &QuickRep1.AddBand(report::rbDetail, 19, "DetailBand1");
    auto& Vrstice = *DetailBand1;
    QROpis = PoljeIzpisa(Vrstice, 0, 80, "opis1", "", report::taLeftJustify);
    QROpis->SetAutoStretch(true);
    QRKolicina = PoljeIzpisa(Vrstice, 80, 44, "kolicina", "###,##0.00##", report::taRightJustify);
    QRRabat = PoljeIzpisa(Vrstice, 124, 26, "rabat", "###,##0", report::taRightJustify);
    QRCena = PoljeIzpisa(Vrstice, 150, 55, "pc", "###,##0.00", report::taRightJustify);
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
    auto Koda = std::make_unique<TBarCode>();
    QRKoda = Koda.get();
    PostaviElement(*QRKoda, (SirinaIzpisa - 73) / 2, TopQR, 73, 73);
    QRKoda->SetBarType(tBARCODE_QRCODE);
    Povzetek.Insert(std::move(Koda));
    QRNoga = &PostaviElement(Povzetek.Add<report::TReportMemo>(), 0, TopNoga, SirinaIzpisa, VisinaVrstice);
    QRNoga->SetFont(PisavaIzpisa());
    QRNoga->SetAlignment(report::taCenter);
    QRNoga->SetAutoStretch(true);

    QuickRep1.BeforePrint = [this](report::TReport&, bool& PrintReport) { QuickRep1BeforePrint(PrintReport); };
    PageHeaderBand1->BeforePrint = [this](TReportBand&, bool& Print) { PageHeaderBand1BeforePrint(Print); };
    TitleBand1->BeforePrint = [this](TReportBand&, bool& Print) { TitleBand1BeforePrint(Print); };
    DetailBand1->BeforePrint = [this](TReportBand&, bool& Print) { DetailBand1BeforePrint(Print); };
    SummaryBand1->BeforePrint = [this](TReportBand&, bool& Print) { SummaryBand1BeforePrint(Print); };
}

TIzpisMPRacunaFURS::~TIzpisMPRacunaFURS() = default;

void TIzpisMPRacunaFURS::QuickRep1BeforePrint(bool&)
{
    Zneski_.Zacni();
    const std::string Barva = RacunBesedilo(*Main_.MaticniPodatki, "BarvaRacuna");
    os::TColor Ozadje = os::clSilver;
    if (Barva == "Siva") Ozadje = os::clGray;
    else if (Barva == "Bela") Ozadje = os::clWhite;
    ColumnHeaderBand1->SetColor(Ozadje);
    for (auto* Napis : QRStolpci) Napis->SetColor(Ozadje);
}

void TIzpisMPRacunaFURS::PageHeaderBand1BeforePrint(bool&)
{
    const TDataSet& Maticni = *Main_.MaticniPodatki;
    QRNaziv1->SetCaption(RacunBesedilo(Maticni, "Naziv1"));
    QRNaziv2->SetCaption(RacunBesedilo(Maticni, "Naziv2"));
    QRNaslov1->SetCaption(RacunBesedilo(Maticni, "Naslov1"));
    QRPosta->SetCaption(RacunBesedilo(Maticni, "Posta"));
    QRKraj->SetCaption(RacunBesedilo(Maticni, "Kraj"));
    QRNaslov2->SetCaption(RacunBesedilo(Maticni, "Naslov2"));

    const bool BrezNaziva2 = PraznoBesedilo(QRNaziv2->Caption());
    const bool BrezNaslova1 = PraznoBesedilo(QRNaslov1->Caption());
    const bool BrezNaslova2 = PraznoBesedilo(QRNaslov2->Caption());
    QRNaziv2->SetEnabled(!BrezNaziva2);
    QRNaslov1->SetEnabled(!BrezNaslova1);
    QRNaslov2->SetEnabled(!BrezNaslova2);

    const std::string Logotip = Main_.Folders().InData("MPLogotip.jpg");
    bool ZLogotipom = false;
    QRLogotip->Picture().Clear();
    if (RacunZastavica(Maticni, "AliIzpisLogotipa") && std::filesystem::exists(Logotip)) {
        try {
            QRLogotip->Picture().LoadFromFile(Logotip);
            ZLogotipom = true;
        } catch (const report::EReportError&) {
            // A logo that cannot be read is left out, as a missing one is.
        }
    }
    QRLogotip->SetEnabled(ZLogotipom);
    const int Dol = ZLogotipom ? PremikLogotipa : 0;
    const int Naziv2Gor = BrezNaziva2 ? VisinaVrstice : 0;
    const int Naslov1Gor = BrezNaslova1 ? VisinaVrstice : 0;
    QRNaziv1->SetTop(TopNaziv1 + Dol);
    QRNaziv2->SetTop(TopNaziv2 + Dol);
    QRNaslov1->SetTop(TopNaslov1 + Dol - Naziv2Gor);
    QRPosta->SetTop(TopPosta + Dol - Naziv2Gor - Naslov1Gor);
    QRKraj->SetTop(QRPosta->Top());
    QRNaslov2->SetTop(TopNaslov2 + Dol - Naziv2Gor - Naslov1Gor);
    const int Skritih = int(BrezNaziva2) + int(BrezNaslova1) + int(BrezNaslova2);
    PageHeaderBand1->SetHeight(VisinaGlave - VisinaVrstice * Skritih + (ZLogotipom ? VisinaLogotipa : 0));
}

void TIzpisMPRacunaFURS::TitleBand1BeforePrint(bool&)
{
    const TDataSet& Maticni = *Main_.MaticniPodatki;
    const TDataSet& Glava = *Main_.DokMemDokument;
    const TDataSet& Davcni = *Main_.MaticniPodatkiFURS;
    const std::string Dokument = RacunBesedilo(Glava, "Dokument");
    const std::string Stevilka = RacunBesedilo(Glava, "Stevilka");
    const std::string Leto = RacunBesedilo(Glava, "Leto");

    const std::string Stevilcna = RacunBesedilo(Davcni, "OznakaPoslovnegaProstora") + "-" +
                                  RacunBesedilo(Davcni, "OznakaElektronskeNaprave") + "-" + Stevilka;
    QRStevilka->SetCaption(Stevilcna);
    // The number follows its caption on the same row; one of wide letters
    // that its size by length would still push off the paper gets smaller
    // until it fits, as a cut fiscal number cannot be read.
    const int ZaNapisom = static_cast<int>(std::ceil(report::TextWidth(QRLabelRacun->Font(), "Račun št.:"))) + 4;
    QRStevilka->SetLeft(ZaNapisom);
    QRStevilka->SetWidth(SirinaIzpisa - ZaNapisom);
    auto& Pisava = QRStevilka->Font();
    Pisava.Size = VelikostStevilke(Stevilcna, 14, 17, 12, 23, 10);
    while (Pisava.Size > NajmanjsaStevilka && report::TextWidth(Pisava, Stevilcna) > QRStevilka->Width())
        Pisava.Size -= 0.5;
    QRStevilka->SetHeight(report::LineHeight(Pisava.Size));
    QRStevilka->SetEnabled(true);
    QRLabelRacun->SetCaption("Račun št.:");
    if (Dokument == "LR") {
        QRLabelRacun->SetCaption("Lastna raba:" + Stevilka + "-" + Leto);
        QRStevilka->SetEnabled(false);
    } else if (RacunZastavica(Maticni, "NegotovinaJeDobavnica") && RacunStevilo(Glava, "Negotovina") != 0) {
        QRLabelRacun->SetCaption("Dobavnica:" + Stevilka + "-" + Leto);
        QRStevilka->SetEnabled(false);
    }

    QRKrajIzdaje->SetCaption(RacunBesedilo(Maticni, "Kraj"));
    QRIdent->SetCaption(RacunBesedilo(Maticni, "ID"));
    QRUra->SetCaption(rezezo::FormatDateTime("hh:nn:ss", rezezo::LocalNow()));
    const auto* Datum = Glava.FieldByName("Datum");
    QRDatum->SetCaption(Datum->IsNull() ? std::string() : rezezo::FormatDateTime("dd.mm.yyyy", Datum->AsDateTime()));
    QRProdajalec->SetCaption(RacunBesedilo(*Main_.Uporabniki, "Naziv1"));

    if (!Main_.AliZaresFURS()) {
        QRKopija->SetCaption("TESTNI RAČUN");
        QRKopija->SetEnabled(true);
    } else if (Glava.FieldByName("Status")->AsInteger() > 1) {
        QRKopija->SetCaption("KOPIJA ŠT. " + std::to_string(Glava.FieldByName("Kopija")->AsInteger() + 1));
        QRKopija->SetEnabled(true);
    } else {
        QRKopija->SetEnabled(false);
    }

    auto& Kupec = QRKupec->Lines();
    Kupec.clear();
    const TDataSet& Stranka = *Main_.Stranka;
    if (Stranka.Active() && !Stranka.IsEmpty()) {
        const auto Dodaj = [&Kupec](const std::string& Vrsta) {
            if (!PraznoBesedilo(Vrsta)) Kupec.push_back(Vrsta);
        };
        Dodaj(RacunBesedilo(Stranka, "Naziv1"));
        Dodaj(RacunBesedilo(Stranka, "Naziv2"));
        Dodaj(RacunBesedilo(Stranka, "Naslov1"));
        const std::string Kraj = RacunBesedilo(Stranka, "Kraj");
        if (!PraznoBesedilo(Kraj)) Dodaj(RacunBesedilo(Stranka, "Posta") + " " + Kraj);
        const std::string ID = RacunBesedilo(Stranka, "ID");
        if (!PraznoBesedilo(ID)) Kupec.push_back("ID za DDV: " + ID);
    }
    QRLabelKupec->SetEnabled(!Kupec.empty());
    QRKupec->SetEnabled(!Kupec.empty());
    TitleBand1->SetHeight(Kupec.empty() ? VisinaNaslova - VisinaVrstice : VisinaNaslova);
}

void TIzpisMPRacunaFURS::DetailBand1BeforePrint(bool& PrintBand)
{
    const auto Postavka = TPostavkaRacuna::Iz(*Main_.MemPozicije);
    PrintBand = Postavka.Natisni();
    QRVrednost->SetCaption(ZnesekBesedilo(Postavka.v()));
    Zneski_.Dodaj(Postavka);
    if (RacunZastavica(*Main_.MaticniPodatki, "SestavaHrane")) DodajSestavoHrane(*SestavaHrane, Postavka, Zneski_);
}

void TIzpisMPRacunaFURS::SummaryBand1BeforePrint(bool&)
{
    const TDataSet& Maticni = *Main_.MaticniPodatki;
    const TDataSet& Glava = *Main_.DokMemDokument;
    QRSkupaj->SetCaption(ZnesekBesedilo(Zneski_.Skupaj));
    QRPopusti->SetCaption(ZnesekBesedilo(Zneski_.Popusti));
    QRZaPlacilo->SetCaption(ZnesekBesedilo(Zneski_.ZaPlacilo()));

    const double Gotovina = RacunStevilo(Glava, "Gotovina");
    const double Kartice = RacunStevilo(Glava, "Kartice");
    const double Drugo = RacunStevilo(Glava, "Negotovina") + RacunStevilo(Glava, "Ostalo") + RacunStevilo(Glava, "Boni");
    std::vector<std::pair<std::string, double>> Placila;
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
    for (std::size_t Vrsta = 0; Vrsta < 3; ++Vrsta) {
        const bool Je = Vrsta < Placila.size();
        QRPlacilo[Vrsta]->SetEnabled(Je);
        QRPlaciloZnesek[Vrsta]->SetEnabled(Je);
        QRPlacilo[Vrsta]->SetCaption(Je ? Placila[Vrsta].first : "");
        QRPlaciloZnesek[Vrsta]->SetCaption(Je ? ZnesekBesedilo(Placila[Vrsta].second) : "");
    }

    TPogojiDDV Pogoji;
    Pogoji.ProdajalecNeZavezanec = NiZavezanec(RacunBesedilo(Maticni, "Zavezanec"));
    Pogoji.OsnovaNaParagonu = RacunZastavica(Maticni, "OsnovaNaParagonu");
    const TDataSet& Stranka = *Main_.Stranka;
    Pogoji.KupecNeZavezanec = Stranka.Active() && !Stranka.IsEmpty() && NiZavezanec(RacunBesedilo(Stranka, "AliZavezanec"));
    const auto DDV = VrsticeDDV(Zneski_, Pogoji);
    const int n = int(DDV.size());
    for (int Vrsta = 0; Vrsta < 3; ++Vrsta) {
        const bool Je = Vrsta < n;
        QRStopnja[Vrsta]->SetCaption(Je ? DDV[Vrsta].Stopnja : "");
        QROsnova[Vrsta]->SetCaption(Je ? DDV[Vrsta].Osnova : "");
        QRDDV[Vrsta]->SetCaption(Je ? DDV[Vrsta].DDV : "");
        for (auto* Element : {QRStopnja[Vrsta], QROsnova[Vrsta], QRDDV[Vrsta]}) Element->SetEnabled(Je);
    }
    for (auto* Element : QRGlavaDDV) Element->SetEnabled(n > 0);
    QRCrtaDDV->SetEnabled(n > 0);
    QRCrtaSpodaj->SetEnabled(n > 0);

    const int Gor = VisinaVrstice * (n == 0 ? 1 : 3 - n);
    QRCrtaSpodaj->SetTop(TopCrta - Gor);
    QREOR->SetTop(TopEOR - Gor);
    QRZOI->SetTop(TopZOI - Gor);
    QRKoda->SetTop(TopQR - Gor);
    int NogaGor = Gor;

    const std::string Kljuc = KljucDokumenta(QString::fromStdString(RacunBesedilo(Glava, "Dokument")),
                                             QString::fromStdString(RacunBesedilo(Glava, "Stevilka")),
                                             QString::fromStdString(RacunBesedilo(Glava, "Leto")),
                                             QString::fromStdString(RacunBesedilo(Maticni, "StevilkaKase")),
                                             QString::fromStdString(RacunBesedilo(Maticni, "KodaEnote")))
                                  .toStdString();
    const auto Blok = DavcniBlok(Main_.AliZaresFURS(), PreberiPodatkeFURS(*FURSPodatki, Kljuc),
                                 RacunBesedilo(*Main_.MaticniPodatkiFURS, "Davcna"));
    QREOR->SetCaption(Blok.EOR);
    QRZOI->SetCaption(Blok.ZOI);
    QRKoda->SetText(Blok.QRKoda);
    const bool Dobavnica = RacunZastavica(Maticni, "NegotovinaJeDobavnica") && RacunStevilo(Glava, "Negotovina") != 0;
    for (report::TReportPrintable* Element : {static_cast<report::TReportPrintable*>(QREOR),
                                              static_cast<report::TReportPrintable*>(QRZOI),
                                              static_cast<report::TReportPrintable*>(QRKoda)})
        Element->SetEnabled(!Dobavnica);
    if (Dobavnica) NogaGor += VisinaDavcnegaBloka;
    QRNoga->SetTop(TopNoga - NogaGor);
    SummaryBand1->SetHeight(VisinaPovzetka - NogaGor);

    TNogaRacuna Noga;
    for (int i = 0; i < 4; ++i) Noga.Teksti[i] = RacunBesedilo(Glava, ("Tekst" + std::to_string(i + 1)).c_str());
    Noga.SestavaHrane = RacunZastavica(Maticni, "SestavaHrane");
    for (int i = 0; i < 6; ++i) Noga.POSTeksti[i] = RacunBesedilo(Maticni, ("POSTekst" + std::to_string(i + 1)).c_str());
    Noga.Dobavnica = Dobavnica;
    Noga.StornoRacun = RacunBesedilo(Glava, "StornoRacun");
    Noga.DatotekaTeksta = Main_.Folders().InProgram("MpRacunText.txt");
    QRNoga->Lines() = VrsticeNoge(Noga, Zneski_);
}

}  // namespace korvex::sales
