// The daily closing of the register: the day's retail totals stored in the
// day's row of zakljuckiblagajne, the closing file in Prenosi, and the print.
//
// The durable steps are ordered so that a published closing file always has
// its totals in the day row: every read first, then the row's update in a
// transaction of its own, then the file (written whole beside its name,
// flushed and only then given it), the print last. A closing killed at any
// moment leaves the row with its old values or this run's, and either no
// file of this run or a whole one. Every closing recomputes the totals from
// the stored bills, so a second closing of a day stores the same totals
// with its own time and writes the next file.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/values/date_time.h"

namespace rezezo::dataset {
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::backoffice {

class TPoizvedbeZakljucka;

// What a closing reads from the settings, the operator and the clock, as
// one value, so that it runs the same without the main window.
struct TVhodZakljucka {
    rezezo::TDateTime Datum = 0;  // the day closed, without a time
    QString StevilkaKase;
    QString Leto;  // the settings' year: first-card amounts count only for its bills
    bool ObvezenProdajalec = false;
    bool PrometNaZakljucek = false;
    int SirinaPapirja = 0;
    QString POSTiskalnik;
    bool LahkoZakljuci = false;
    std::string Prenosi;             // the folder of the closing files
    rezezo::TDateTime Trenutek = 0;  // the closing's instant, read once
};

// One line of a card kind: its name and code, and the day's amount.
struct TKarticaZakljucka {
    QString VrstaPlacila;
    QString KodaKartice;
    double Znesek = 0;
};
struct TZnesekZakljucka {
    QString Naziv;
    double Znesek = 0;
};
struct TSkupinaZakljucka {
    QString Opis;
    double DDV = 0;  // the rate of one of the group's lines
    double Znesek = 0;
};

// What the closing computed, for the print.
struct TRezultatZakljucka {
    // The payment totals, each the sum rounded in the statement.
    double Gotovina = 0, Kartice = 0, Boni = 0, Negotovina = 0, Ostalo = 0, Obroki = 0;
    // All retail turnover: gross by VAT class (prices less deposits), the
    // gross of all lines, the discounts.
    double S20 = 0, S85 = 0, S0 = 0, S = 0, Popusti = 0;
    // The same of the VAT payers' bills.
    double Z20 = 0, Z85 = 0, Z0 = 0, Z = 0;
    QString Prvi, Zadnji;          // first and last bill; empty without bills
    QString StevilkaZakljucka;     // empty without the day row
    std::vector<TKarticaZakljucka> PoKarticah;  // one per active card kind
    std::vector<TSkupinaZakljucka> Skupine;
    std::vector<TZnesekZakljucka> Kuponi;
    std::vector<TZnesekZakljucka> Prodajalci;  // empty unless sellers are recorded
    std::string Datoteka;                      // the published closing file
};

// The print of a closing, over the queries it ran.
using TIzpisZakljucka =
    std::function<void(TPoizvedbeZakljucka& Poizvedbe, const TVhodZakljucka& Vhod, const TRezultatZakljucka& Rezultat)>;

class TZakljucekBlagajne {
public:
    // Baza is the database of the queries and of Ukaz, the command query
    // that runs the update.
    TZakljucekBlagajne(rezezo::dataset::TREZEZODatabase& Baza, rezezo::dataset::TREZEZOQuery& Ukaz,
                       TPoizvedbeZakljucka& Poizvedbe);

    // False, with nothing read or written, when the operator may not close.
    // Any failure raises and ends the closing at its step: a failed update
    // is rolled back, a failed file leaves no file under a closing's name.
    bool Izvedi(const TVhodZakljucka& Vhod);
    const TRezultatZakljucka& Rezultat() const { return Rezultat_; }

    // Called with a step's name at each boundary ("Poizvedbe", "Posodobitev",
    // "Zapisana" once the temporary file is whole and closed, "Datoteka",
    // "Izpis") and after each line of the temporary file ("Vrstica <n>"):
    // the tests stop a run there.
    std::function<void(const std::string& Korak)> OnStep;
    TIzpisZakljucka Natisni;

    // The lines of the closing file (without line ends, UTF-8).
    static std::vector<QString> VrsticeDatoteke(const TVhodZakljucka& Vhod, const TRezultatZakljucka& Rezultat);
    // The prefix of the temporary files in Prenosi.
    static constexpr const char* ZacetekZacasne = "~zakljucek-";

private:
    void Preberi(const TVhodZakljucka& Vhod);
    void Posodobi(const TVhodZakljucka& Vhod);
    void ZapisiDatoteko(const TVhodZakljucka& Vhod);
    void Korak(const std::string& Ime)
    {
        if (OnStep) OnStep(Ime);
    }

    rezezo::dataset::TREZEZODatabase& Baza_;
    rezezo::dataset::TREZEZOQuery& Ukaz_;
    TPoizvedbeZakljucka& Poizvedbe_;
    TRezultatZakljucka Rezultat_;
};

// Deletes the temporary files of closings in Prenosi that no running
// closing writes: those of killed runs. Returns how many went.
int PocistiZacasne(const std::string& Prenosi);

class TIzpisZakljuckaBlagajne;

// The back office's entry: the closing of Datum's day with the settings,
// the operator's right and the folders of Main, printed on the receipt
// printer. A missing right shows the notice and ends with the silent abort,
// so the caller's traffic export does not run. Returns the print window it
// made, which stays alive beside the main window; a print error
// (EReportError) comes after the day row and the file are written.
TIzpisZakljuckaBlagajne* ZakljucekBlagajne(shell::TdZentavo& Main, rezezo::TDateTime Datum);

}  // namespace korvex::backoffice
