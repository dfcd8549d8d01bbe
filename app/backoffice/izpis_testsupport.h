// Test support for the back office's prints: the job a print left on the
// private print server, the text of a PDF as a reader sees it, row by row, and the texts of a prepared page with the boxes
// their letters take.
#pragma once

#include <QRectF>
#include <string>
#include <vector>

#include "platform/report/prepared_report.h"
#include "platform/report/report_testsupport.h"

namespace korvex::testing {

class CupsServer;

// The newest job of the private print server: its queue and title, its PDF
// saved under the artifacts as <Ime>.pdf and read back word by word.
struct TPosel {
    std::string Tiskalnik, Naslov;
    std::vector<PdfWord> Besede;
};
TPosel ZadnjiPosel(const CupsServer& Streznik, const std::string& Ime);

// Per page and row, the words left to right joined by one space (words
// within 2 points of a row's top share it).
std::vector<std::string> VrsticePdf(const std::vector<PdfWord>& Besede);
// How often Besedilo occurs in the rows.
int Pojavitve(const std::vector<std::string>& Vrstice, const std::string& Besedilo);

struct TBesediloNaStrani {
    std::string Besedilo;
    QRectF Okvir;
    bool Krepko;
};
std::vector<TBesediloNaStrani> Besedila(const report::TPreparedPage& Stran);
// The first text equal to Besedilo, or null.
const TBesediloNaStrani* Najdi(const std::vector<TBesediloNaStrani>& Vsa, const std::string& Besedilo);
// Every text of the page lies within Sirina of the left edge and on paper
// of its own: no two texts overlap or touch (2 pixels apart at least).
void PreveriBranje(const report::TPreparedPage& Stran, double Sirina);

}  // namespace korvex::testing
