// The accounting turnover report: per day of the period with documents of
// one kind, the gross value, the VAT bases and VAT of the rates 22, 9.5 and
// 0, the quantities and the discounts, each line rounded to 2 decimals
// before it is summed; "SKUPAJ:" sums the printed days. The wide layout
// QuickRep2 sets the rate table beside the day's figures, the narrow
// QuickRep3 stacks it below them.
#pragma once

#include <QStringList>
#include <array>

#include "app/backoffice/reports/izpis_porocila.h"
#include "app/bridges/dataset_report_source.h"

namespace korvex::backoffice {

// The report's amounts, in the order of the statement's columns after the
// date.
inline constexpr std::array<const char*, 8> kZneskiRacunovodstva = {
    "mpvrednost", "osnova22", "osnova95", "osnova0", "ddv22", "ddv95", "popusti", "kolicine"};

// The elements one layout's code reaches.
struct TPostavitevPrometa {
    report::TReport Report;
    report::TReportLabel* Naslov1 = nullptr;
    report::TReportLabel* Naslov2 = nullptr;  // the narrow layout's second line
    // The summary's amounts, by kZneskiRacunovodstva.
    std::array<report::TReportLabel*, 8> Skupaj{};
    // The sums over the printed rows, zeroed as the layout starts.
    std::array<double, 8> Vsote{};
};

class TIzpisPorocilaPrometa : public TIzpisPorocila {
public:
    explicit TIzpisPorocilaPrometa(const rezezo::dataset::TREZEZODatabase& Baza);
    ~TIzpisPorocilaPrometa() override;

    // The statement of the accounting report, line by line.
    static QStringList PrometRacunovodstvo();

    report::TReport& QuickRep2() override { return Siroka_.Report; }
    report::TReport& QuickRep3() override { return Ozka_.Report; }
    void PostaviNaslove(const QString& KateriDokument, const QDate& Od, const QDate& Do) override;

    TPostavitevPrometa& Siroka() { return Siroka_; }
    TPostavitevPrometa& Ozka() { return Ozka_; }

private:
    void Zgradi(TPostavitevPrometa& P, bool Siroka);

    bridges::TDataSetReportSource Vrstice_;
    TPostavitevPrometa Siroka_, Ozka_;
};

}  // namespace korvex::backoffice
