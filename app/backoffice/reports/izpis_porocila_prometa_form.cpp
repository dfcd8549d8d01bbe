#include "app/backoffice/reports/izpis_porocila_prometa_form.h"

#include <algorithm>

#include "app/backoffice/gradnik_izpisa.h"
#include "app/backoffice/obdobje.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"

namespace korvex::backoffice {

namespace {

constexpr double Velika = 10;      // the day and its value

// Where a layout puts a block's items, in layout pixels from the left edge
// and the block's top.
struct TMere {
    int Sirina;     // of the content
    int KonecLevo;  // right edge of the day's amounts
    // The rate table: left edge of its captions, right edges of its base
    // and VAT columns, the top of its column captions.
    int Stopnje, KonecOsnove, KonecDdv, VrhTabele;
    int Visina;  // of a block
};

TMere MereZa(bool Siroka)
{
    const int Dan = report::LineHeight(Velika);
    if (Siroka) return {268, 120, 128, 212, 268, 0, 2 * Dan + 2 * kVisinaVrstice + 6};
    // Stacked: the day, its value, the quantity and the discounts, then the
    // rate table below them.
    return {181, 181, 0, 120, 181, Dan + 2 * kVisinaVrstice + 2, Dan + 6 * kVisinaVrstice + 8};
}

// The items of a block: the day's caption (a date or "SKUPAJ:") and the
// eight amounts, database texts of the row or labels the code fills.
struct TBlok {
    report::TReportPrintable* Dan = nullptr;
    std::array<report::TReportPrintable*, 8> Zneski{};
};

// Places one block on Band. Vir null: the amounts are labels.
TBlok ZgradiBlok(report::TReportBand& Band, const TMere& M, report::TReportDataSource* Vir, const std::string& Dan)
{
    TGradnikIzpisa G(Band, 8, kMaskaVrstice);
    TBlok B;
    auto Znesek = [&](int Kateri, int Desno, int Vrh, int Sirina, bool Krepko, double Velikost) {
        const std::string Ime = kZneskiRacunovodstva[std::size_t(Kateri)];
        if (Vir != nullptr)
            B.Zneski[std::size_t(Kateri)] = &G.Polje(Vir, Ime, Desno - Sirina, Vrh, Sirina, true, Krepko, Velikost);
        else
            B.Zneski[std::size_t(Kateri)] = &G.Desni("", Desno, Vrh, Sirina, Krepko, Velikost);
    };
    const int VisinaDneva = report::LineHeight(Velika);
    const bool Siroka = M.Stopnje > 0;
    // The day and its gross value: one line wide, side by side narrow.
    B.Dan = &G.Napis(Dan, 0, 0, true, Velika);
    const int VrhVrednosti = Siroka ? VisinaDneva : 0;
    Znesek(0, M.KonecLevo, VrhVrednosti, Siroka ? M.KonecLevo : 100, true, Velika);
    int Y = VrhVrednosti + VisinaDneva;
    G.Napis("Količina", 0, Y);
    Znesek(7, M.KonecLevo, Y, 70, false, 0);
    Y += kVisinaVrstice;
    G.Napis("Popusti", 0, Y);
    Znesek(6, M.KonecLevo, Y, 70, false, 0);

    // The rates: beside the day wide, below it narrow.
    Y = M.VrhTabele;
    const int SirinaOsnove = M.KonecOsnove - M.Stopnje - 30;
    const int SirinaDdv = M.KonecDdv - M.KonecOsnove - 4;
    G.Desni("Osnova", M.KonecOsnove, Y, SirinaOsnove);
    G.Desni("DDV", M.KonecDdv, Y, SirinaDdv);
    const struct {
        const char* Napis;
        int Osnova, Ddv;  // indices into kZneskiRacunovodstva; -1 none
    } Stopnje[] = {{"22%:", 1, 4}, {"9,5%:", 2, 5}, {"0%:", 3, -1}};
    // Wide, the rows share their tops with the day's rows beside them.
    const int Koraki[] = {Siroka ? VisinaDneva : kVisinaVrstice, Siroka ? VisinaDneva : kVisinaVrstice, kVisinaVrstice};
    int Vrsta = 0;
    for (const auto& S : Stopnje) {
        Y += Koraki[Vrsta++];
        G.Napis(S.Napis, M.Stopnje, Y);
        Znesek(S.Osnova, M.KonecOsnove, Y, SirinaOsnove, false, 0);
        if (S.Ddv >= 0) Znesek(S.Ddv, M.KonecDdv, Y, SirinaDdv, false, 0);
    }
    return B;
}

}  // namespace

QStringList TIzpisPorocilaPrometa::PrometRacunovodstvo()
{
    return {
        "select d.datum,",
        "sum(round(p.kolicina*p.pc*(1-p.rabat/100),2)) as mpvrednost,",
        "sum(round(if(p.ddv = 22 then p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100) else cast(0 as Float)),2)) as "
        "osnova22,",
        "sum(round(if(p.ddv = 9.5 then p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100) else cast(0 as Float)),2)) as "
        "osnova95,",
        "sum(round(if(p.ddv = 0 then p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100) else cast(0 as Float)),2)) as "
        "osnova0,",
        "sum(round(if(p.ddv = 22 then p.kolicina*p.pc*(1-p.rabat/100)*p.ddv/(100+p.ddv) else cast(0 as Float)),2)) as "
        "ddv22,",
        "sum(round(if(p.ddv = 9.5 then p.kolicina*p.pc*(1-p.rabat/100)*p.ddv/(100+p.ddv) else cast(0 as Float)),2)) as "
        "ddv95,",
        "sum(round(p.kolicina*p.pc*(p.rabat/100),2)) as popusti,",
        "sum(round(p.kolicina,2)) as kolicine",
        "from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= :dat1 and d.datum <= :dat2 and "
        "p.dokument = :doku1 ",
        "group by d.datum",
        "order by d.datum",
    };
}

TIzpisPorocilaPrometa::TIzpisPorocilaPrometa(const rezezo::dataset::TREZEZODatabase& Baza)
    : TIzpisPorocila(Baza), Vrstice_(*PrometArtiklov)
{
    setObjectName("IzpisPorocilaPrometa");
    Zgradi(Siroka_, true);
    Zgradi(Ozka_, false);
}

TIzpisPorocilaPrometa::~TIzpisPorocilaPrometa() = default;

void TIzpisPorocilaPrometa::Zgradi(TPostavitevPrometa& P, bool Siroka)
{
    const TMere M = MereZa(Siroka);
    report::TReport& R = P.Report;
    R.Page() = report::TReportPage{210, 297, 1, 10, 0, 0, false};
    R.SetDataSet(&Vrstice_);
    R.SetPrintIfEmpty(false);
    // Each preparation sums afresh: a PDF and then the print show the same.
    R.BeforePrint = [&P](report::TReport&, bool&) { P.Vsote.fill(0); };

    auto& Naslov = R.AddBand(report::rbTitle, 0, "TitleBand1");
    TGradnikIzpisa G(Naslov, 8, kMaskaVrstice);
    P.Naslov1 = &G.Napis("", 0, 0, true, 9);
    int Y = report::LineHeight(9);
    if (!Siroka) {
        P.Naslov2 = &G.Napis("", 0, Y, true, 9);
        Y += report::LineHeight(9);
    }
    Naslov.SetHeight(Y + 8);

    auto& Dan = R.AddBand(report::rbDetail, M.Visina, "DetailBand1");
    const TBlok Vrstica = ZgradiBlok(Dan, M, &Vrstice_, "");
    auto* Datum = static_cast<report::TReportLabel*>(Vrstica.Dan);
    Dan.BeforePrint = [this, &P, Datum](report::TReportBand&, bool&) {
        Datum->SetCaption(DanDatuma(PrometArtiklov->FieldByName("datum")->AsDateTime())
                              .toString(QStringLiteral("dd.MM.yyyy"))
                              .toStdString());
        for (std::size_t I = 0; I < P.Vsote.size(); ++I)
            P.Vsote[I] += Stevilo(Vrstice_.FieldValue(kZneskiRacunovodstva[I]));
    };

    auto& Skupaj = R.AddBand(report::rbSummary, M.Visina + 6, "SummaryBand1");
    TGradnikIzpisa Crta(Skupaj, 8, kMaskaVrstice);
    Crta.Crta(0, 0, M.Sirina);
    const TBlok Vsota = ZgradiBlok(Skupaj, M, nullptr, "SKUPAJ:");
    for (const auto& E : Skupaj.Elements())
        if (E.get() != Crta.Zadnji) E->SetTop(E->Top() + 6);
    for (std::size_t I = 0; I < P.Skupaj.size(); ++I) P.Skupaj[I] = static_cast<report::TReportLabel*>(Vsota.Zneski[I]);
    Skupaj.BeforePrint = [&P](report::TReportBand&, bool&) {
        for (std::size_t I = 0; I < P.Skupaj.size(); ++I)
            P.Skupaj[I]->SetCaption(os::FormatFloat(kMaskaVsote, P.Vsote[I]));
    };
}

void TIzpisPorocilaPrometa::PostaviNaslove(const QString& KateriDokument, const QDate& Od, const QDate& Do)
{
    const QString Ime = KateriDokument == QLatin1String("LR") ? QStringLiteral("Poročilo lastne rabe")
                                                               : QStringLiteral("Poročilo prometa");
    const QString Obdobje = QStringLiteral("od ") + DatumNaslova(Od) + QStringLiteral(" do ") + DatumNaslova(Do);
    Siroka_.Naslov1->SetCaption((Ime + QStringLiteral(" ") + Obdobje).toStdString());
    Ozka_.Naslov1->SetCaption(Ime.toStdString());
    Ozka_.Naslov2->SetCaption(Obdobje.toStdString());
    for (TPostavitevPrometa* P : {&Siroka_, &Ozka_}) P->Report.SetReportTitle((Ime + QStringLiteral(" ") + Obdobje).toStdString());
}

}  // namespace korvex::backoffice
