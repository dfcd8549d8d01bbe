// The invoice data export: the fiscal records of a period and the lines of
// their bills, as two semicolon-separated files (Windows-1250, CR LF) that
// an accounting program reads. Without widgets: the document list's "TXT"
// button runs it for its period.
#pragma once

#include <QDate>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/core/values/date_time.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::backoffice {

// The folder beside the executable and the two files in it (UTF-8 names).
inline constexpr const char* MapaIzvozaRacunov = "IzvoziXLS";
inline constexpr const char* DatotekaGlavRacunov = "IzpisRačuniGlave.txt";
inline constexpr const char* DatotekaPostavkRacunov = "IzpisRačuniPostavke.txt";

// The header lines (UTF-8, without their line ends), as the accounting
// program's import expects them: their names do not describe the fields
// below them.
extern const char* const GlavaIzvozaRacunov;
extern const char* const GlavaIzvozaPostavk;

class TIzvozRacunov {
public:
    explicit TIzvozRacunov(const rezezo::dataset::TREZEZODatabase& Baza);
    ~TIzvozRacunov();
    TIzvozRacunov(const TIzvozRacunov&) = delete;
    TIzvozRacunov& operator=(const TIzvozRacunov&) = delete;

    // Opens the fiscal records of DatumOd .. DatumDo and the lines of their
    // bills, both by bill number as text. The last day is taken whole.
    void NapolniTabeloNova(const QDate& DatumOd, const QDate& DatumDo);

    // Writes the bills file and then the lines file of the open data into
    // Mapa, made with its parents when missing. Each file is written beside
    // its name and swapped in whole, so a failure (raised as
    // os::EInOutError) leaves that file and the ones after it as they were.
    void PripraviDatotekoNova(const std::string& Mapa);

    // Hears each file's steps: "Glave zapisane" when the bills file is
    // written beside its name, "Glave" once it is in place, and the same
    // for "Postavke". Tests stop or kill the export there.
    std::function<void(const std::string&)> Korak;

    rezezo::dataset::TREZEZOQuery* Racuni;
    rezezo::dataset::TREZEZOQuery* Postavke;
    // The customer's and the seller's name of a bill.
    rezezo::dataset::TREZEZOQuery* Stranka;
    rezezo::dataset::TREZEZOQuery* Prodajalec;

private:
    std::string GlaveRacunov();
    std::string PostavkeRacunov();
    const std::string& ImeStranke(const std::string& IDKupca);
    const std::string& ImeProdajalca(const std::string& Davcna);

    // Owns the queries.
    std::unique_ptr<rezezo::dataset::TComponent> Lastnik_;
    // The names found in one export, by code and by tax number
    // (Windows-1250): a month's bills ask for the same few again and again.
    std::map<std::string, std::string> Stranke_;
    std::map<std::string, std::string> Prodajalci_;
};

// The number, date and time texts of the export. Amounts carry two
// decimals, quantities three, with a decimal comma, no grouping and a
// leading minus; a value with more than 7 digits before the comma is
// written in exponent form with all its significant digits
// ("1,23456789E+007").
std::string ZnesekIzvoza(double Vrednost);
std::string KolicinaIzvoza(double Vrednost);
// yyyymmdd and hh:mm:ss; a zero date-time gives "18991230" and "00:00:00".
std::string DatumIzvoza(rezezo::TDateTime Vrednost);
std::string UraIzvoza(rezezo::TDateTime Vrednost);

}  // namespace korvex::backoffice
