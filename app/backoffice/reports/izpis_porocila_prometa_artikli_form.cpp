#include "app/backoffice/reports/izpis_porocila_prometa_artikli_form.h"

#include <stdexcept>

#include "app/backoffice/gradnik_izpisa.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/date_time.h"
#include "platform/os/number_format.h"

namespace korvex::backoffice {

namespace {

constexpr double VelikaPisava = 12;  // the company's names
constexpr double PisavaNaslova = 9;
constexpr double PisavaOzkegaNaslova = 7;  // the longest title still on one line

// A band of its own holding one bold text that wraps at Sirina and grows
// with its lines, Spodaj pixels above the next band.
report::TReportMemo& Vrsta(report::TReport& R, report::TBandType Tip, const std::string& Ime, int Sirina,
                           double Velikost, int Spodaj)
{
    auto& Band = R.AddBand(Tip, report::LineHeight(Velikost) + Spodaj, Ime);
    auto& M = Band.Add<report::TReportMemo>();
    M.SetWidth(Sirina);
    M.SetHeight(report::LineHeight(Velikost));
    M.Font().Size = Velikost;
    M.Font().Bold = true;
    M.SetAutoStretch(true);
    return M;
}

// Where a layout puts the columns, in layout pixels from the left edge: the
// name's left edge and width, and the right edges and widths of the three
// amounts in the order of kZneskiArtiklov. Wide, the running number takes
// the space left of the name; narrow, the amounts go on a row of their own
// below the name.
struct TStolpci {
    int Sirina;
    int Opis, SirinaOpisa;
    std::array<int, 3> Desno, SirinaZneska;
};

TStolpci StolpciZa(bool Siroka)
{
    // The amounts' order on paper is znesek, rabat, kolicina: "Prod.cena",
    // "Popusti", "Količina".
    if (Siroka) return {268, 32, 88, {170, 219, 268}, {50, 49, 49}};
    return {181, 0, 181, {61, 121, 181}, {61, 58, 58}};
}

constexpr std::array<const char*, 3> NapisiZneskov = {"Prod.cena", "Popusti", "Količina"};

struct TNacin {
    const char* Nacin;
    const char* Promet;
    const char* LastnaPoraba;
};
constexpr TNacin Nacini[] = {
    {"POSAMEZNO", "Promet artiklov", "Lastna poraba artiklov"},
    {"ZBIRNO", "Promet ZBIR artiklov", "Lastna poraba ZBIR artiklov"},
    {"SKUPINE", "Promet blagovnih skupin", "Lastna poraba blagovnih skupin"},
    {"PODSKUPINE", "Promet blagovnih podskupin", "Lastna poraba blagovnih podskupin"},
    {"UPORABNIKI", "Promet uporabnikov", "Lastna poraba uporabnikov"},
};

const TNacin& NajdiNacin(const QString& Nacin)
{
    for (const TNacin& N : Nacini)
        if (Nacin == QLatin1String(N.Nacin)) return N;
    throw std::invalid_argument("No article turnover report is called \"" + Nacin.toStdString() + "\"");
}

const QString Obdobje =
    QStringLiteral("from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= :dat1 and d.datum <= "
                   ":dat2 and p.dokument = :doku1 ");
const QString Vsote =
    QStringLiteral("sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, "
                   "sum(round(p.kolicina*pc*(rabat/100),2)) as rabat");

// The group reports: main groups through the article's group, subgroups
// through its subgroup.
QStringList Skupine(const char* Stolpec, const char* Tip)
{
    return {
        QStringLiteral("select b.sifra, b.opis1, ") + Vsote,
        QStringLiteral("from pozicije p "),
        QStringLiteral("left join dokumenti d on p.kljuc = d.kljuc"),
        QStringLiteral("left join artikli a on p.sifra = a.sifra"),
        QStringLiteral("left join blagovneskupine b on b.sifra = a.") + QLatin1String(Stolpec),
        QStringLiteral("where d.datum >= :dat1 and d.datum <= :dat2 and p.dokument = :doku1 and b.tip = '") +
            QLatin1String(Tip) + QStringLiteral("'"),
        QStringLiteral("group by b.sifra"),
        QStringLiteral("order by b.opis1"),
    };
}

}  // namespace

QStringList TIzpisPorocilaPrometaArtikli::UkazArtiklov(const QString& Nacin)
{
    const QString Ime = QLatin1String(NajdiNacin(Nacin).Nacin);
    if (Ime == QLatin1String("POSAMEZNO"))
        return {QStringLiteral("select p.sifra, p.opis1, round(p.pc*p.kolicina,2) as znesek, p.kolicina, "
                               "round(p.kolicina*pc*(rabat/100),2) as rabat"),
                Obdobje, QStringLiteral("order by p.opis1")};
    if (Ime == QLatin1String("ZBIRNO"))
        return {QStringLiteral("select p.sifra, p.opis1, ") + Vsote, Obdobje, QStringLiteral("group by p.sifra"),
                QStringLiteral("order by p.opis1")};
    if (Ime == QLatin1String("SKUPINE")) return Skupine("skupina", "Glavna");
    if (Ime == QLatin1String("PODSKUPINE")) {
        QStringList Ukaz = Skupine("podskupina", "Podskupina");
        Ukaz[5] += QStringLiteral(" ");
        return Ukaz;
    }
    return {
        QStringLiteral("select u.sifrauporabnika, u.naziv1 as opis1, ") + Vsote,
        QStringLiteral("from pozicije p "),
        QStringLiteral("left join dokumenti d on p.kljuc = d.kljuc"),
        QStringLiteral("left join uporabniki u on d.sifrauporabnika = u.sifrauporabnika"),
        QStringLiteral("where d.datum >= :dat1 and d.datum <= :dat2 and p.dokument = :doku1  "),
        QStringLiteral("group by u.sifrauporabnika"),
        QStringLiteral("order by opis1"),
    };
}

QString TIzpisPorocilaPrometaArtikli::ImePorocila(const QString& Nacin, const QString& KateriDokument)
{
    const TNacin& N = NajdiNacin(Nacin);
    return QString::fromUtf8(KateriDokument == QLatin1String("LR") ? N.LastnaPoraba : N.Promet);
}

TIzpisPorocilaPrometaArtikli::TIzpisPorocilaPrometaArtikli(const rezezo::dataset::TREZEZODatabase& Baza,
                                                           const QString& Nacin, const QString& Naziv1,
                                                           const QString& Naziv2)
    : TIzpisPorocila(Baza), Nacin_(QLatin1String(NajdiNacin(Nacin).Nacin)), Vrstice_(*PrometArtiklov)
{
    setObjectName("IzpisPorocilaPrometaArtikli");
    Zgradi(Siroka_, true, Naziv1, Naziv2);
    Zgradi(Ozka_, false, Naziv1, Naziv2);
}

TIzpisPorocilaPrometaArtikli::~TIzpisPorocilaPrometaArtikli() = default;

void TIzpisPorocilaPrometaArtikli::Zgradi(TPostavitevArtiklov& P, bool Siroka, const QString& Naziv1,
                                          const QString& Naziv2)
{
    const TStolpci S = StolpciZa(Siroka);
    report::TReport& R = P.Report;
    R.Page() = report::TReportPage{210, 297, 1, 10, 0, 0, false};
    R.SetDataSet(&Vrstice_);
    R.SetPrintIfEmpty(false);
    // Each preparation counts and sums afresh: a PDF and then the print show
    // the same.
    R.BeforePrint = [&P](report::TReport&, bool&) {
        P.Vsote.fill(0);
        P.Vrstic = 0;
    };

    // The company and the instant of printing, on every page; the titles on
    // the first. Each name and title line wraps where the paper ends.
    P.Naziv1 = &Vrsta(R, report::rbPageHeader, "PageHeaderBand1", S.Sirina, VelikaPisava, 0);
    P.Naziv2 = &Vrsta(R, report::rbPageHeader, "PageHeaderBand2", S.Sirina, VelikaPisava, 0);
    P.Naziv1->Lines() = {Naziv1.toStdString()};
    P.Naziv2->Lines() = {Naziv2.toStdString()};
    auto& Glava = R.AddBand(report::rbPageHeader, 0, "PageHeaderBand3");
    TGradnikIzpisa G(Glava, 8, kMaskaVrstice);
    const auto& Datum = G.Napis("Datum in ura izpisa:", 0, 0);
    // Narrow, the instant goes below its caption.
    const int VrhUre = Siroka ? 0 : kVisinaVrstice;
    P.Izpisano = &G.Napis("", Siroka ? G.Za(Datum) : 0, VrhUre);
    Glava.SetHeight(VrhUre + kVisinaVrstice + 4);
    Glava.BeforePrint = [&P](report::TReportBand&, bool&) {
        P.Izpisano->SetCaption(rezezo::FormatDateTime("dd.mm.yyyy hh:nn:ss", rezezo::LocalNow()));
    };

    const double Naslov = Siroka ? PisavaNaslova : PisavaOzkegaNaslova;
    P.Naslov1 = &Vrsta(R, report::rbTitle, "TitleBand1", S.Sirina, Naslov, 0);
    P.Naslov2 = &Vrsta(R, report::rbTitle, "TitleBand2", S.Sirina, Naslov, 6);

    // The column captions above a rule, on every page; narrow in two rows
    // like the rows below them.
    const int VrhZneskov = Siroka ? 0 : kVisinaVrstice;
    auto& Stolpci = R.AddBand(report::rbColumnHeader, VrhZneskov + kVisinaVrstice + 5, "ColumnHeaderBand1");
    TGradnikIzpisa C(Stolpci, 8, kMaskaVrstice);
    if (Siroka) C.Napis("Zap.", 0, 0, true);
    C.Napis("Opis", S.Opis, 0, true);
    for (std::size_t I = 0; I < 3; ++I) C.Desni(NapisiZneskov[I], S.Desno[I], VrhZneskov, S.SirinaZneska[I], true);
    C.Crta(0, VrhZneskov + kVisinaVrstice, S.Sirina);

    // A row: wide in one band, narrow the name in one and its amounts in the
    // next, so that a name of two lines pushes its amounts down.
    auto& Vrstica = R.AddBand(report::rbDetail, kVisinaVrstice, "DetailBand1");
    TGradnikIzpisa V(Vrstica, 8, kMaskaVrstice);
    if (Siroka) P.Zap = &V.Napis("", 0, 0);
    V.Polje(&Vrstice_, "opis1", S.Opis, 0, S.SirinaOpisa, false).SetAutoStretch(true);
    TGradnikIzpisa Z(Siroka ? Vrstica : R.AddBand(report::rbDetail, kVisinaVrstice, "DetailBand2"), 8, kMaskaVrstice);
    for (std::size_t I = 0; I < 3; ++I)
        Z.Polje(&Vrstice_, kZneskiArtiklov[I], S.Desno[I] - S.SirinaZneska[I], 0, S.SirinaZneska[I], true);
    Vrstica.BeforePrint = [this, &P](report::TReportBand&, bool&) {
        ++P.Vrstic;
        if (P.Zap != nullptr) P.Zap->SetCaption(std::to_string(P.Vrstic) + ".");
        for (std::size_t I = 0; I < P.Vsote.size(); ++I) P.Vsote[I] += Stevilo(Vrstice_.FieldValue(kZneskiArtiklov[I]));
    };

    auto& Skupaj = R.AddBand(report::rbSummary, 6 + VrhZneskov + kVisinaVrstice, "SummaryBand1");
    TGradnikIzpisa K(Skupaj, 8, kMaskaVrstice);
    K.Crta(0, 0, S.Sirina);
    K.Napis("SKUPAJ:", 0, 6, true);
    for (std::size_t I = 0; I < 3; ++I)
        P.Skupaj[I] = &K.Desni("", S.Desno[I], 6 + VrhZneskov, S.SirinaZneska[I], true);
    Skupaj.BeforePrint = [&P](report::TReportBand&, bool&) {
        for (std::size_t I = 0; I < P.Skupaj.size(); ++I)
            P.Skupaj[I]->SetCaption(os::FormatFloat(kMaskaVsote, P.Vsote[I]));
    };
}

void TIzpisPorocilaPrometaArtikli::PostaviNaslove(const QString& KateriDokument, const QDate& Od, const QDate& Do)
{
    const QString Ime = ImePorocila(Nacin_, KateriDokument);
    const QString Obdobje =
        QStringLiteral("za obdobje od ") + DatumNaslova(Od) + QStringLiteral(" do ") + DatumNaslova(Do);
    for (TPostavitevArtiklov* P : {&Siroka_, &Ozka_}) {
        P->Naslov1->Lines() = {Ime.toStdString()};
        P->Naslov2->Lines() = {Obdobje.toStdString()};
        P->Report.SetReportTitle((Ime + QStringLiteral(" ") + Obdobje).toStdString());
    }
}

}  // namespace korvex::backoffice
