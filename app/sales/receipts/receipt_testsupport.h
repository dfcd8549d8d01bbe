// Test support for the receipt layouts: the main window with the sales
// operations and their real layouts over a settings row the test gives, a
// bill made field by field, and the prepared page's texts found again by
// their text and their top. One started window serves a table of cases.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "app/sales/sales_operations.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "platform/report/report.h"

namespace korvex::sales {

// A bill line: code, description, quantity, price, discount, rate, kind,
// second description.
struct TLine {
    TLine(const char* sifra, const char* opis1, double kolicina, double pc, double rabat, double ddv, const char* tip,
          const char* drugiopis = "")
        : sifra(sifra), opis1(opis1), kolicina(kolicina), pc(pc), rabat(rabat), ddv(ddv), tip(tip), drugiopis(drugiopis)
    {
    }
    const char* sifra;
    const char* opis1;
    double kolicina;
    double pc;
    double rabat;
    double ddv;
    const char* tip;
    const char* drugiopis;
};

using TPolja = std::vector<std::pair<const char*, std::string>>;

// Settings every case starts from; a case lists what it changes.
extern const TPolja OsnovneNastavitve;

class ReceiptLayoutTest : public testing::ShellTest {
protected:
    void TearDown() override;

    // The main window with the sales operations and their real layouts,
    // Ana logged in, over a settings row of Maticni and a fiscal settings
    // row whose certificate exists, so Produkcija alone turns fiscal mode on.
    shell::TdZentavo& Zacni(const std::string& Maticni = "");

    void Nastavi(const char* Polje, const std::string& Vrednost);
    void NastaviFURS(const char* Polje, const std::string& Vrednost);

    // A new bill of Lines with the header's fields of Glava; Kupec is the
    // customer's code or empty.
    void Racun(const std::vector<TLine>& Lines, const TPolja& Glava, const QString& Kupec = {},
               const QString& Dokument = "MP");

    // The current bill's document key.
    std::string Kljuc();

    // The local clock stands at 16 December 2026, 10:20:30, until the test
    // ends: the receipt's date and time of printing.
    void NastaviUro();

    TSalesOperations* Prodaja = nullptr;

private:
    bool Ura_ = false;
    rezezo::TLocalClock StaraUra_;
};

// The texts of the prepared first page, with what finds them again.
struct TStran {
    std::vector<report::TPlacedItem> Items;

    const report::TPlacedItem* Najdi(const std::string& Text) const;
    bool Ima(const std::string& Text) const { return Najdi(Text) != nullptr; }
    // The text's top, or -1000 when it is not there.
    int Vrh(const std::string& Text) const;
    // The non-empty texts whose top is Top, left to right, joined by "|".
    std::string Vrstica(int Top) const;
    // The texts whose top lies in [Od, Do), top to bottom, each row joined
    // as Vrstica joins it.
    std::vector<std::string> Vrstice(int Od, int Do) const;
    // Band tops, found from texts every receipt prints at a fixed place.
    int Naslov() const { return Vrh("Kraj izdaje blaga:") - 24; }
    int Povzetek() const { return Vrh("Skupaj:") - 2; }
};

// Prepares the report, expecting one page.
TStran Pripravi(report::TReport& Izpis);

}  // namespace korvex::sales
