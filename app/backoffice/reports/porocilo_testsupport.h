// Test support of the turnover reports: a started main window over a seeded
// week beside a private print server with the queues "Blagajna" and
// "Kuhinja", the settings' printer and paper changed between reports, and
// the newest job's PDF read back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/izpis_testsupport.h"
#include "app/backoffice/reports/izpis_porocila.h"
#include "app/backoffice/testing/dan_zakljucka.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"

namespace korvex::backoffice {
class TPorocilaMeni;
}

namespace korvex::testing {

// A value rounded to 2 decimals, and the texts of a report's row and
// summary amounts.
double Zaokrozi2(double V);
std::string VrsticaPorocila(double V);
std::string VsotaPorocila(double V);

// A bill of March 2026, paid in cash.
TRacunDneva RacunMarca(const char* Dokument, int Stevilka, int Dan, std::vector<TVrsticaDneva> Vrstice);

// A run over the week of 9 to 15 March 2026, retail bills, on "Kuhinja".
backoffice::TVhodPorocila VhodTedna(QStringList Ukaz);

// The first page of Stran rendered at 150 dpi: not blank, and saved under
// the artifacts as Ime + ".png" for a person to look at.
void PrvaStran(const report::TPreparedReport& Stran, const std::string& Ime);

class PorociloTest : public ShellTest {
protected:
    // The print server, the tables with the settings row Maticni (after the
    // version stamp) and the bills of Dan, and the main window started.
    void Zacni(const std::string& Maticni, const TDanZakljucka& Dan);
    void TearDown() override;

    // The settings' receipt printer and paper width.
    void Nastavi(const std::string& Tiskalnik, int Sirina);

    // The newest job of Streznik, its PDF saved as Ime.
    TPosel ZadnjiPosel(const std::string& Ime) { return korvex::testing::ZadnjiPosel(*Streznik, Ime); }

    // R prepared into a PDF saved as Ime, then printed as one job: the rows
    // of each, read back.
    struct TDvakrat {
        std::vector<std::string> Pdf, Natisnjeno;
    };
    TDvakrat PdfInNatis(report::TReport& R, const std::string& Ime);

    // Porocilo run by Meni over 12 and 13 March, when the week holds no own
    // use: the notice "POROČILO JE PRAZNO!", and no job.
    void PraznoObdobje(backoffice::TPorocilaMeni& Meni, const std::function<void()>& Porocilo);

    std::unique_ptr<CupsServer> Streznik;
};

}  // namespace korvex::testing
