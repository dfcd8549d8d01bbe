// The article turnover reports of a period and document kind, in five
// modes: every bill line ("POSAMEZNO"), per article code ("ZBIRNO"), per
// main goods group ("SKUPINE"), per goods subgroup ("PODSKUPINE") and per
// user of the bill ("UPORABNIKI"). Each row shows the value before discount
// (znesek), the discount (rabat) and the quantity; "SKUPAJ:" sums the
// printed rows. The page header names the company and the instant of
// printing. The wide layout QuickRep2 numbers its rows in a column of their
// own; the narrow QuickRep3 puts each row's numbers below its name.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

#include "app/backoffice/reports/izpis_porocila.h"
#include "app/bridges/dataset_report_source.h"

namespace korvex::backoffice {

inline constexpr std::array<const char*, 5> kNaciniArtiklov = {"POSAMEZNO", "ZBIRNO", "SKUPINE", "PODSKUPINE",
                                                               "UPORABNIKI"};
// The amounts of a row, in the order the summary sums them.
inline constexpr std::array<const char*, 3> kZneskiArtiklov = {"znesek", "rabat", "kolicina"};

// The elements one layout's code reaches.
struct TPostavitevArtiklov {
    report::TReport Report;
    report::TReportMemo* Naziv1 = nullptr;
    report::TReportMemo* Naziv2 = nullptr;
    report::TReportLabel* Izpisano = nullptr;  // the instant of printing
    report::TReportMemo* Naslov1 = nullptr;
    report::TReportMemo* Naslov2 = nullptr;
    report::TReportLabel* Zap = nullptr;  // the running number; wide only
    // The summary's amounts, by kZneskiArtiklov.
    std::array<report::TReportLabel*, 3> Skupaj{};
    // The sums and the count of the printed rows, zeroed as the layout
    // starts.
    std::array<double, 3> Vsote{};
    int Vrstic = 0;
};

class TIzpisPorocilaPrometaArtikli : public TIzpisPorocila {
public:
    // Nacin: one of kNaciniArtiklov (std::invalid_argument otherwise);
    // Naziv1 and Naziv2: the company's names for the page header.
    TIzpisPorocilaPrometaArtikli(const rezezo::dataset::TREZEZODatabase& Baza, const QString& Nacin,
                                 const QString& Naziv1, const QString& Naziv2);
    ~TIzpisPorocilaPrometaArtikli() override;

    // The statement of a mode, line by line; std::invalid_argument for a
    // mode that is none of kNaciniArtiklov.
    static QStringList UkazArtiklov(const QString& Nacin);
    // The report's name, its first title line, for the mode and kind.
    static QString ImePorocila(const QString& Nacin, const QString& KateriDokument);

    report::TReport& QuickRep2() override { return Siroka_.Report; }
    report::TReport& QuickRep3() override { return Ozka_.Report; }
    void PostaviNaslove(const QString& KateriDokument, const QDate& Od, const QDate& Do) override;

    TPostavitevArtiklov& Siroka() { return Siroka_; }
    TPostavitevArtiklov& Ozka() { return Ozka_; }

private:
    void Zgradi(TPostavitevArtiklov& P, bool Siroka, const QString& Naziv1, const QString& Naziv2);

    QString Nacin_;
    bridges::TDataSetReportSource Vrstice_;
    TPostavitevArtiklov Siroka_, Ozka_;
};

}  // namespace korvex::backoffice
