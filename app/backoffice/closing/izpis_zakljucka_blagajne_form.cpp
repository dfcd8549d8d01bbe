/*
 * Builds the daily closing as two report layouts, wide and narrow, from one routine that differs
 * only in measures and a few captions. Some texts are read from open queries while the report
 * prints; the computed ones are empty labels that Napolni fills in both layouts, so it has to run
 * before Natisni. Handlers that run before the logo and content bands print decide, on each
 * preparation, whether the logo appears and whether the VAT split is replaced by two lines. They
 * start from positions and captions remembered during building, so a layout can be prepared
 * repeatedly.
 */
#include "app/backoffice/closing/izpis_zakljucka_blagajne_form.h"

#include <cmath>
#include <filesystem>
#include <initializer_list>

#include "app/backoffice/gradnik_izpisa.h"
#include "app/backoffice/obdobje.h"
#include "app/sales/bill/rounding.h"
#include "app/sales/printer_choice.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"

namespace korvex::backoffice {

namespace {

using report::TReportBand;
using report::TReportDBText;
using report::TReportLabel;
using report::TReportMemo;
using report::TReportPrintable;

// Two decimals are kept even for zero and thousands are grouped, so 1234.5 prints as 1.234,50.
constexpr const char* MaskaZneska = "###,##0.00";
constexpr int VisinaVrstice = 17;  // one text line

double ZaokroziNa2(double Vrednost) { return sales::ZaokroziDecimalkeStevila(2, Vrednost); }
std::string BesediloZneska(double Vrednost) { return os::FormatFloat(MaskaZneska, Vrednost); }
// Base and VAT of a gross amount at a rate.
double Osnova(double Bruto, double Stopnja) { return Bruto / (Stopnja / 100 + 1); }
// Rates are percentages and the amount includes the tax: for 122 at 22 this gives 122 * 22 / 122 =
// 22 and Osnova gives 122 / 1.22 = 100. Neither result is rounded; the caller decides where to
// round.
double Ddv(double Bruto, double Stopnja) { return Bruto * Stopnja / (Stopnja + 100); }

// Where a layout puts its columns, in layout pixels from the left edge.
struct TMere {
    bool Siroka;
    int Sirina;          // of the content
    double Pisava;       // the point size of the body
    double Drobna;       // the card lists
    int KonecPlacil;     // right edge of the payment amounts
    int Kartice;         // left edge of the card lists
    int KonecImen;       // right edge of the card names
    int Stolpci[4];      // right edges of the VAT tables' columns (caption: left 0)
};

// The edges must keep their order, KonecPlacil before Kartice before KonecImen before Sirina, with
// Stolpci rising, because Zgradi takes column widths as differences of neighbours. The second wide
// VAT column, for instance, gets 134 - 66 - 2 = 66 pixels.
TMere MereZa(bool Siroka)
{
    if (Siroka) return {true, 268, 8, 7, 128, 138, 186, {66, 134, 200, 266}};
    return {false, 181, 7, 6, 108, 114, 144, {36, 84, 128, 180}};
}

// The closing's band builder: the layout's body type and the amount mask.
class TGradnik : public TGradnikIzpisa {
public:
    TGradnik(TReportBand& Band, const TMere& M) : TGradnikIzpisa(Band, M.Pisava, MaskaZneska) {}
};

}  // namespace

// The report sources wrap queries owned by Poizvedbe_, so that member has to be declared, and thus
// constructed, before them. The layouts are declared last: they point at the sources and are
// destroyed before them.
TIzpisZakljuckaBlagajne::TIzpisZakljuckaBlagajne(const rezezo::dataset::TREZEZODatabase& Baza,
                                                 rezezo::dataset::TDataSet& MaticniPodatki, std::string MapaPodatkov)
    : Poizvedbe_(Baza),
      MaticniPodatki_(MaticniPodatki),
      MapaPodatkov_(std::move(MapaPodatkov)),
      Nastavitve_(MaticniPodatki),
      NaciniPlacila_(*Poizvedbe_.NaciniPlacila),
      Promet_(*Poizvedbe_.Promet),
      StevilkaZakljucka_(*Poizvedbe_.StevilkaZakljucka),
      ZbirPoProdajalcih_(*Poizvedbe_.ZbirPoProdajalcih)
{
    setObjectName("IzpisZakljuckaBlagajne");
    Zgradi(Siroka_, true);
    Zgradi(Ozka_, false);
    // Printing leaves the queries open, so either layout can be prepared again until the window
    // closes; only then are they closed and the window freed.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        Poizvedbe_.Zapri();
        Action = ui::caFree;
    };
}

TIzpisZakljuckaBlagajne::~TIzpisZakljuckaBlagajne() = default;

// A setting counts as off when the settings row is closed or empty, or when the column is missing
// or null, so callers need no checks of their own.
bool TIzpisZakljuckaBlagajne::Nastavitev(const char* Ime) const
{
    if (!MaticniPodatki_.Active() || MaticniPodatki_.IsEmpty()) return false;
    const rezezo::dataset::TField* Polje = MaticniPodatki_.FindField(Ime);
    return Polje != nullptr && !Polje->IsNull() && Polje->AsBoolean();
}

// Places elements from top to bottom with a running Y and stores in P those that are filled,
// hidden or moved later. P must stay where it is in memory, since the band handlers capture it by
// reference.
void TIzpisZakljuckaBlagajne::Zgradi(TPostavitevZakljucka& P, bool Siroka)
{
    const TMere M = MereZa(Siroka);
    report::TReport& R = P.Report;
    R.Page() = report::TReportPage{210, 297, 1, 10, 0, 0, false};
    R.SetDataSet(&ZbirPoProdajalcih_);
    // The payment and VAT figures have to print even when the sellers' query returns no rows.
    R.SetPrintIfEmpty(true);

    // 1. The logo, sized as it prints.
    P.Logotip = &R.AddBand(report::rbPageHeader, 66, "PageHeaderBand1");
    auto& Slika = P.Logotip->Add<report::TReportImage>();
    // Centres the picture in the content: (268 - 174) / 2 = 47 in the wide layout, and 3 in the
    // narrow one after integer division.
    Slika.SetLeft((M.Sirina - 174) / 2);
    Slika.SetTop(1);
    Slika.SetWidth(174);
    Slika.SetHeight(64);
    Slika.SetStretch(true);
    P.Slika = &Slika;
    P.Logotip->BeforePrint = [this, &P](TReportBand& Band, bool&) { PredLogotipom(P, Band); };

    // 2. The title.
    {
        // The band starts with height 0 and gets its real height once all rows are placed; in the
        // wide layout Y ends at 149 and the height becomes 153.
        auto& Band = R.AddBand(report::rbTitle, 0, "TitleBand1");
        TGradnik G(Band, M);
        const int Sirina = M.Sirina;
        int Y = 0;
        for (const char* Ime : {"Naziv1", "Naziv2", "Naslov1", "Naslov2"}) {
            G.Polje(&Nastavitve_, Ime, 0, Y, Sirina, false, Siroka && std::string(Ime) == "Naziv2");
            Y += VisinaVrstice;
        }
        G.Polje(&Nastavitve_, "Posta", 0, Y, 44, false);
        G.Polje(&Nastavitve_, "Kraj", 48, Y, Sirina - 48, false);
        Y += VisinaVrstice + 8;
        auto& ZaDan = G.Napis("Zaključek blagajne za dan:", 0, Y);
        // Stays empty until Napolni writes the date, as do the first and last bill numbers below.
        // The value starts after its caption, so a changed caption text moves it along.
        P.Datum = &G.Napis("", G.Za(ZaDan), Y, Siroka);
        Y += VisinaVrstice;
        auto& Stevilka = G.Napis("Številka zaključka:", 0, Y);
        G.Polje(&StevilkaZakljucka_, "stevilka", G.Za(Stevilka), Y, Sirina - G.Za(Stevilka), false);
        Y += VisinaVrstice;
        auto& Od = G.Napis("Računi od:", 0, Y);
        P.Prvi = &G.Napis("", G.Za(Od), Y);
        auto& Do = G.Napis("do:", Siroka ? 120 : 100, Y);
        P.Zadnji = &G.Napis("", G.Za(Do), Y);
        Y += VisinaVrstice;
        if (Siroka) {
            G.Crta(0, Y + 1, Sirina);
            Y += 5;
        }
        Band.SetHeight(Y + 4);
    }

    // 3-8. Payment kinds, the three VAT tables, discounts, sellers' heading.
    auto& Band = R.AddBand(report::rbTitle, 0, "TitleBand2");
    P.Vsebina = &Band;
    TGradnik G(Band, M);
    const int* C = M.Stolpci;
    int Y = 0;
    // Amounts start at 64 and end at KonecPlacil, which leaves 64 pixels in the wide layout and 44
    // in the narrow one.
    const int SirinaZneska = M.KonecPlacil - 64;
    for (const auto& [Napis, Polje] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Gotovina:", "gotovina"}, {"Kartice:", "kartice"}, {"Boni:", "boni"}, {"Negotovina:", "negotovina"},
             {"Ostalo:", "ostalo"}, {"Obroki:", "obroki"}}) {
        G.Napis(Napis, 0, Y);
        G.Polje(&NaciniPlacila_, Polje, 64, Y, SirinaZneska, true);
        Y += VisinaVrstice;
    }
    {
        const double Velika = Siroka ? 10 : M.Pisava;
        G.Napis("Skupaj:", 0, Y + 2, true, Velika);
        // The total comes from the turnover query, not from adding up the six payment fields above
        // it.
        G.Polje(&Promet_, "skupaj", 50, Y + 2, M.KonecPlacil - 50, true, true, Velika);
    }
    G.Napis("Specifikacija kartic", M.Kartice, 0, false, M.Drobna);
    // Names and amounts are two separate memos beside the payment rows, matched only by line
    // number. Napolni therefore has to add a line to both for each card.
    for (report::TReportMemo** Seznam : {&P.ImenaKartic, &P.ZneskiKartic}) {
        auto& Memo = Band.Add<TReportMemo>();
        const bool Imena = Seznam == &P.ImenaKartic;
        Memo.SetLeft(Imena ? M.Kartice : M.KonecImen);
        Memo.SetWidth(Imena ? M.KonecImen - M.Kartice : M.Sirina - M.KonecImen);
        Memo.SetTop(VisinaVrstice);
        Memo.SetHeight(6 * VisinaVrstice);
        Memo.Font().Size = M.Drobna;
        // A wrapped name would take two lines and push the following names away from their
        // amounts.
        Memo.SetWordWrap(false);
        if (!Imena) Memo.SetAlignment(report::taRightJustify);
        *Seznam = &Memo;
    }
    Y += 2 + report::LineHeight(Siroka ? 10 : M.Pisava) + 8;

    // A VAT table: column captions, three rows and the sum under a line.
    // Its computed cells go into Celice[Kateri]; the others are database
    // texts of Promet (all turnover) or the fixed zero.
    struct TVrstice {
        const char* Napisi[4];
    };
    // Draws one table at the current Y, moves Y below it and returns the top of its column
    // captions. Kateri is 0 for all turnover, 1 for payers and 2 for the others. If Elementi is
    // given, it receives each element added here, the line included, so that the whole table can
    // be hidden.
    auto Tabela = [&](int Kateri, const TVrstice& Napisi, std::vector<TReportPrintable*>* Elementi) {
        // Remembers how many elements the band already had; those from this index on belong to the
        // table.
        const std::size_t Od = Band.Elements().size();
        G.Napis(Siroka ? "Specifikacija" : "DDV", 0, Y);
        for (int K = 1; K <= 3; ++K)
            G.Desni(K == 1 ? "Osnova" : K == 2 ? "DDV" : "Vred.z DDV", C[K], Y, C[K] - C[K - 1] - 2);
        const int Vrh = Y;
        Y += VisinaVrstice;
        const char* Bruto[3] = {"skupaj20", "skupaj85", "skupaj0"};
        for (int V = 0; V < 4; ++V) {
            const bool Vsota = V == 3;
            if (Vsota) {
                G.Crta(0, Y, C[3]);
                Y += 4;
            }
            G.Napis(Napisi.Napisi[V], 0, Y, Vsota);
            for (int K = 0; K < 3; ++K) {
                const int Sirina = C[K + 1] - C[K] - 2;
                // The tax of the 0 % row is a fixed text in each table, so its entry in Celice
                // stays null.
                if (V == 2 && K == 1) {
                    G.Desni("0,00", C[2], Y, Sirina, Vsota);
                } else if (Kateri == 0 && !Vsota && (K == 2 || (V == 2 && K == 0))) {
                    // For all turnover the gross amounts come straight from the query. The 0 % row
                    // shows the same field as base and as gross, since without tax they are equal.
                    G.Polje(&Promet_, Bruto[V], C[K + 1] - Sirina, Y, Sirina, true);
                } else {
                    P.Celice[Kateri][V][K] = &G.Desni("", C[K + 1], Y, Sirina, Vsota);
                }
            }
            Y += VisinaVrstice;
        }
        if (Elementi != nullptr)
            for (std::size_t I = Od; I < Band.Elements().size(); ++I) Elementi->push_back(Band.Elements()[I].get());
        return Vrh;
    };

    // 4. All turnover.
    Tabela(0, Siroka ? TVrstice{{"DDV 22%:", "DDV 9.5 %:", "brez DDV:", "Skupaj:"}}
                     : TVrstice{{"22 %", "9,5 %", "0 %", "S"}},
           nullptr);
    Y += 6;
    // 5. The VAT payers' turnover and 6. the others'.
    for (int T = 1; T <= 2; ++T) {
        // Taken before the heading is added, so index Od is the heading itself and the table's
        // elements follow from Od + 1.
        const std::size_t Od = Band.Elements().size();
        auto& Naslov = G.Napis(T == 1 ? "Promet zavezancev" : "Promet NEzavezancev", 0, Y, true);
        P.Razdelitev.push_back(&Naslov);
        if (T == 1) P.VrsticaZavezancev[0] = Y;
        Y += VisinaVrstice;
        const int Vrh = Tabela(T,
                               Siroka ? TVrstice{{"DDV 22%:", "DDV 9.5 %:", "brez DDV:", "Skupaj:"}}
                                      : TVrstice{{"22 %:", "9.5 %:", T == 1 ? "0 %" : "0 %:", "S"}},
                               &P.Razdelitev);
        if (T == 1) {
            // Indices 1 to 4 are the captions and the three rate rows, 17 pixels apart. Index 5,
            // the sum, lies 4 pixels lower because of the line above it.
            for (int V = 1; V <= 4; ++V) P.VrsticaZavezancev[V] = Vrh + (V - 1) * VisinaVrstice;
            P.VrsticaZavezancev[5] = Vrh + 4 * VisinaVrstice + 4;
            // The elements the replacement texts go on: the heading and the
            // first column caption (wide), the first column caption and the
            // 22 % row's caption (narrow).
            auto Napis = [&](std::size_t I) { return dynamic_cast<TReportLabel*>(Band.Elements()[I].get()); };
            const std::size_t Glava = Od + 1;  // the first column caption
            // The table begins with four captions, one at the left and three over the columns, so
            // the 22 % row's caption comes four places after the first. Adding or reordering
            // elements in Tabela shifts this index.
            const std::size_t Vrstica22 = Glava + 4;
            P.NadomestnoBesedilo1 = Siroka ? &Naslov : Napis(Glava);
            P.NadomestnoBesedilo2 = Siroka ? Napis(Glava) : Napis(Vrstica22);
            // Kept because PredVsebino overwrites these captions when it hides the split and has
            // to restore them on a later preparation.
            P.Napis1 = P.NadomestnoBesedilo1->Caption();
            P.Napis2 = P.NadomestnoBesedilo2->Caption();
        }
        Y += 6;
    }

    // 7. Discounts; 8. the sellers' heading, over the detail rows.
    P.VrhPopustov = Y;
    G.Napis("Popusti", 0, Y);
    // Caption and amount are both collected, so that they move up together.
    P.Popusti.push_back(G.Zadnji);
    G.Polje(&Promet_, "popusti", C[1], Y, C[3] - C[1], true);
    P.Popusti.push_back(G.Zadnji);
    Y += VisinaVrstice + 2;
    P.VrhProdajalcev = Y;
    G.Napis("Promet po prodajalcih", 0, Y, Siroka);
    P.Prodajalci.push_back(G.Zadnji);
    G.Desni("Znesek", C[3], Y, C[3] - C[2], Siroka);
    P.Prodajalci.push_back(G.Zadnji);
    Y += VisinaVrstice;
    P.VisinaVsebine = Y;
    Band.SetHeight(Y);
    // The wide layout puts the replacement lines on rows 0 and 1, the narrow one on rows 1 and 2;
    // discounts and sellers take the next two rows in each.
    P.PopustiNaVrstico = Siroka ? 2 : 3;
    P.ProdajalciNaVrstico = Siroka ? 3 : 4;
    Band.BeforePrint = [this, &P](TReportBand& B, bool&) { PredVsebino(P, B); };

    auto& Podrobno = R.AddBand(report::rbDetail, VisinaVrstice, "DetailBand1");
    TGradnik D(Podrobno, M);
    // With no source of its own the field reads the report's data set, the turnover by seller, and
    // the band repeats for each of its rows.
    D.Polje(nullptr, "naziv1", 0, 0, C[2], false);
    D.Polje(nullptr, "znesek", C[2], 0, C[3] - C[2], true);
}

// Runs each time the layout is prepared, so a changed setting or logo file takes effect without
// building the window again.
void TIzpisZakljuckaBlagajne::PredLogotipom(TPostavitevZakljucka& P, TReportBand& Band)
{
    // Drops the picture of an earlier preparation, which would otherwise remain when the file has
    // gone since.
    P.Slika->Picture().Clear();
    const std::string Pot = (std::filesystem::path(MapaPodatkov_) / "MPLogotip.jpg").string();
    bool Ima = false;
    if (Nastavitev("AliIzpisLogotipa") && std::filesystem::is_regular_file(Pot)) {
        // A logo that cannot be read is left out like a missing one: the
        // closing is written by now and its print must not fail on it.
        try {
            P.Slika->Picture().LoadFromFile(Pot);
            Ima = true;
        } catch (const report::EReportError&) {
        }
    }
    P.Slika->SetEnabled(Ima);
    // Height 0 lets the company's name start at the top of the page instead of under an empty
    // band.
    Band.SetHeight(Ima ? 66 : 0);
}

void TIzpisZakljuckaBlagajne::PredVsebino(TPostavitevZakljucka& P, TReportBand& Band)
{
    const auto& Zavezanci = *Poizvedbe_.PrometZavezancev;
    // The split is left out for the short closing, and also when the payers' query is not open or
    // found no rows.
    const bool Skrij = Nastavitev("KratekZakljucek") || !Zavezanci.Active() || Zavezanci.IsEmpty();
    // From the design each time, so that preparing again starts afresh.
    for (TReportPrintable* E : P.Razdelitev) E->SetEnabled(!Skrij);
    P.NadomestnoBesedilo1->SetCaption(P.Napis1);
    P.NadomestnoBesedilo2->SetCaption(P.Napis2);
    // In the wide layout this element is the payers' heading, which is bold by design; in the
    // narrow one it is a plain column caption.
    P.NadomestnoBesedilo1->Font().Bold = P.NadomestnoBesedilo1 == P.Razdelitev.front();
    P.NadomestnoBesedilo2->Font().Bold = false;
    for (TReportPrintable* E : P.Popusti) E->SetTop(P.VrhPopustov);
    for (TReportPrintable* E : P.Prodajalci) E->SetTop(P.VrhProdajalcev);
    Band.SetHeight(P.VisinaVsebine);
    if (!Skrij) return;

    for (auto [Element, Besedilo] : {std::pair{P.NadomestnoBesedilo1, "Promet je promet \"fizičnim osebam\"."},
                                     std::pair{P.NadomestnoBesedilo2, "Prometa \"na davčno\" ni bilo."}}) {
        // Both elements belong to Razdelitev and were switched off with it above, so they have to
        // be switched on again after that loop.
        Element->SetEnabled(true);
        Element->SetCaption(Besedilo);
        Element->Font().Bold = false;
    }
    const int Popusti = P.VrsticaZavezancev[P.PopustiNaVrstico];
    const int Prodajalci = P.VrsticaZavezancev[P.ProdajalciNaVrstico];
    for (TReportPrintable* E : P.Popusti) E->SetTop(Popusti);
    for (TReportPrintable* E : P.Prodajalci) E->SetTop(Prodajalci);
    // The band ends one row below the sellers' heading so that the detail rows follow directly.
    // With the payers' heading at top T, the wide layout puts discounts at T + 34 and sellers at T
    // + 51, and ends at T + 68.
    Band.SetHeight(Prodajalci + VisinaVrstice);
}

// Fills both layouts whichever one is printed, so the other can be prepared with the same figures.
// The others' amounts are not queried but computed as all turnover less that of the payers.
void TIzpisZakljuckaBlagajne::Napolni(const TVhodZakljucka& Vhod, const TRezultatZakljucka& R)
{
    const double B20 = Osnova(R.S20, 22), B85 = Osnova(R.S85, 9.5), V20 = Ddv(R.S20, 22), V85 = Ddv(R.S85, 9.5);
    const double ZB20 = Osnova(R.Z20, 22), ZB85 = Osnova(R.Z85, 9.5), ZV20 = Ddv(R.Z20, 22), ZV85 = Ddv(R.Z85, 9.5);
    // Rows 22 %, 9.5 %, 0 %, sum by column base, VAT, gross; NaN for a cell
    // that is not computed.
    const double X = std::nan("");
    // The first table's sum row adds parts already rounded, so the printed column adds up: bases
    // of 10.004 and 10.004 give 20.00. The other two tables add unrounded parts and round only in
    // the text, where the same bases give 20.01. X must stand exactly where Zgradi left the cell
    // null, or a label would print it.
    const double Vrednosti[3][4][3] = {
        {{ZaokroziNa2(B20), ZaokroziNa2(V20), X}, {ZaokroziNa2(B85), ZaokroziNa2(V85), X}, {X, X, X},
         {ZaokroziNa2(B20) + ZaokroziNa2(B85) + ZaokroziNa2(R.S0), ZaokroziNa2(V20) + ZaokroziNa2(V85), ZaokroziNa2(R.S20) + ZaokroziNa2(R.S85) + ZaokroziNa2(R.S0)}},
        {{ZB20, ZV20, R.Z20}, {ZB85, ZV85, R.Z85}, {R.Z0, X, R.Z0}, {ZB20 + ZB85 + R.Z0, ZV20 + ZV85, R.Z20 + R.Z85 + R.Z0}},
        {{B20 - ZB20, V20 - ZV20, R.S20 - R.Z20},
         {B85 - ZB85, V85 - ZV85, R.S85 - R.Z85},
         {R.S0 - R.Z0, X, R.S0 - R.Z0},
         {(B20 + B85 + R.S0) - ZB20 - ZB85 - R.Z0, (V20 + V85) - ZV20 - ZV85, R.S - R.Z}},
    };
    const std::string Datum = DanDatuma(Vhod.Datum).toString("dd.MM.yyyy").toStdString();
    for (TPostavitevZakljucka* P : {&Siroka_, &Ozka_}) {
        P->Datum->SetCaption(Datum);
        P->Prvi->SetCaption(R.Prvi.toStdString());
        P->Zadnji->SetCaption(R.Zadnji.toStdString());
        // Without clearing, a second call would append the cards below those of the first.
        P->ImenaKartic->Lines().clear();
        P->ZneskiKartic->Lines().clear();
        for (const TKarticaZakljucka& K : R.PoKarticah) {
            // Only the first seven characters fit the narrow name column, which does not wrap.
            P->ImenaKartic->Lines().push_back(K.VrstaPlacila.left(7).toStdString());
            P->ZneskiKartic->Lines().push_back(BesediloZneska(K.Znesek));
        }
        // Null cells are skipped because they show a query field or the fixed zero.
        for (int T = 0; T < 3; ++T)
            for (int V = 0; V < 4; ++V)
                for (int K = 0; K < 3; ++K)
                    if (TReportLabel* Celica = P->Celice[T][V][K]; Celica != nullptr)
                        Celica->SetCaption(BesediloZneska(Vrednosti[T][V][K]));
    }
}

// Needs the window already filled by Napolni and its queries still open, since the database texts
// and the split are read during printing. Widths other than 58, such as 40, print the wide layout.
void TIzpisZakljuckaBlagajne::Natisni(const TVhodZakljucka& Vhod)
{
    report::TReport& R = Postavitev(Vhod.SirinaPapirja);
    R.SetPrinterIndex(sales::IndeksPrinterja(Vhod.POSTiskalnik.toStdString()));
    R.SetReportTitle("Zaključek blagajne " + DanDatuma(Vhod.Datum).toString("dd.MM.yyyy").toStdString());
    R.Print();
}

}  // namespace korvex::backoffice
