// What the wide and the narrow receipt compute alike, kept apart from their
// drawing: the per-print totals over the bill's lines, the rows of the VAT
// table, the fiscal block's texts and the lines of the footer.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/core/values/date_time.h"

namespace rezezo::dataset {
class TDataSet;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// One bill line as a receipt reads it.
struct TPostavkaRacuna {
    std::string sifra;
    std::string tip;
    double kolicina = 0;
    double pc = 0;
    double rabat = 0;
    double ddv = 0;

    // The current line of the bill's lines (MemPozicije).
    static TPostavkaRacuna Iz(const rezezo::dataset::TDataSet& Pozicije);

    // The quantity for pricing: a "G" line carries its whole amount in pc.
    double q() const { return tip == "G" ? 1 : kolicina; }
    // The line's value after its discount.
    double v() const { return q() * pc * (1 - rabat / 100); }
    // A line of no quantity or without a code counts but does not print.
    bool Natisni() const;
};

// The totals of one print, unrounded; only their texts are rounded.
struct TZneskiRacuna {
    double Skupaj = 0;
    double Popusti = 0;
    double OsnovaSplosna = 0;  // 20 and 22 %
    double DDVSplosna = 0;
    double OsnovaZnizana = 0;  // 8.5, 9 and 9.5 %
    double DDVZnizana = 0;
    double Nicelna = 0;  // 0 %
    double Proteini = 0;
    double Hidrati = 0;
    double Mascobe = 0;
    double Kalorije = 0;

    void Zacni() { *this = TZneskiRacuna(); }
    // A line at a rate outside the three classes counts only in Skupaj and
    // Popusti.
    void Dodaj(const TPostavkaRacuna& Postavka);
    // kolicina times the article's nutrition values.
    void DodajSestavo(double Kolicina, double Proteini, double Hidrati, double Mascobe, double Kalorije);
    // The two bases, their VAT and the zero-rate amount.
    double ZaPlacilo() const;
    bool ImaSestavo() const { return Proteini > 0 || Hidrati > 0 || Mascobe > 0 || Kalorije > 0; }
};

// An amount as every receipt writes it: thousands grouped, two decimals.
std::string ZnesekBesedilo(double Znesek);

// The nutrition values of one article by its code, added to the totals
// (an article not found adds nothing). The query is the receipt's own.
void DodajSestavoHrane(rezezo::dataset::TREZEZOQuery& SestavaHrane, const TPostavkaRacuna& Postavka,
                       TZneskiRacuna& Zneski);

struct TVrsticaDDV {
    std::string Stopnja;
    std::string Osnova;
    std::string DDV;
};

// What hides the VAT table: a seller who is no VAT payer, or a customer who
// is none unless the base is printed on every receipt.
struct TPogojiDDV {
    bool ProdajalecNeZavezanec = false;  // Zavezanec "Ne"
    bool KupecNeZavezanec = false;       // the customer's AliZavezanec "Ne"
    bool OsnovaNaParagonu = false;
};

// The VAT table's rows in the order standard, reduced, zero; one for each
// class with a total, none when the table is hidden.
std::vector<TVrsticaDDV> VrsticeDDV(const TZneskiRacuna& Zneski, const TPogojiDDV& Pogoji);

// The bill's fiscal record; Najden false for a document without one.
struct TPodatkiFURS {
    bool Najden = false;
    std::string zoi;
    std::string eor;
    rezezo::TDateTime datumuraracuna = 0;
};

// The statement of the receipt's query FURSPodatki.
inline constexpr const char* FURSPodatkiSelect = "select zoi, datumuraracuna, eor from furs where kljuc = :kl1";
// The statement of the receipt's query SestavaHrane.
inline constexpr const char* SestavaHraneSelect =
    "select proteini, hidrati, mascobe, kalorije from artikli where sifra = :sif1";

// Opens FURSPodatki for the document key and reads its row.
TPodatkiFURS PreberiPodatkeFURS(rezezo::dataset::TREZEZOQuery& FURSPodatki, const std::string& Kljuc);

// The QR code's text outside fiscal mode.
inline constexpr const char* TestnaQRKoda = "TESTNI RACUN";

struct TDavcniBlok {
    std::string EOR;
    std::string ZOI;
    std::string QRKoda;
};

// "EOR:" and "ZOI:" lines and the QR text. In fiscal mode from the record
// (empty values and the payload of 39 zeros for a document without one),
// otherwise the test texts.
TDavcniBlok DavcniBlok(bool ZaresFURS, const TPodatkiFURS& Podatki, const std::string& Davcna);

// What the footer is made of.
struct TNogaRacuna {
    std::array<std::string, 4> Teksti;  // the bill's Tekst1 .. Tekst4
    bool SestavaHrane = false;
    std::array<std::string, 6> POSTeksti;  // the settings' POSTekst1 .. 6
    bool Dobavnica = false;
    std::string StornoRacun;
    // The receipt text file; a missing one is skipped.
    std::string DatotekaTeksta;
    // Lines that follow Tekst1 .. Tekst4 (the narrow receipt's notes).
    std::vector<std::string> Opombe;
    // The delivery note's signature line.
    std::string Podpis = "Blago prejel:                  Blago oddal:";
    // Whether one empty line ends the footer.
    bool PraznaNaKoncu = true;
};

// The footer's lines in print order, nutrition from the totals.
std::vector<std::string> VrsticeNoge(const TNogaRacuna& Noga, const TZneskiRacuna& Zneski);

// The bill number's font size by the trimmed number's length: Obicajna
// up to Srednja characters, then Manjsa up to Dolga, then Najmanjsa.
double VelikostStevilke(const std::string& Stevilka, double Obicajna, int Srednja, double Manjsa, int Dolga,
                        double Najmanjsa);

// Text with the blanks at either end removed.
std::string Obrezi(const std::string& Besedilo);
bool PraznoBesedilo(const std::string& Besedilo);

// A field of the current row as the receipts read it: the text of a closed
// dataset is empty, a null number 0, a null flag off.
std::string RacunBesedilo(const rezezo::dataset::TDataSet& Podatki, const char* Ime);
double RacunStevilo(const rezezo::dataset::TDataSet& Podatki, const char* Ime);
bool RacunZastavica(const rezezo::dataset::TDataSet& Podatki, const char* Ime);

// "Ne" after trimming, without regard to case.
bool NiZavezanec(const std::string& Besedilo);

// What both receipts read alike from the main window's bill, settings and
// customer.

// A bill with NegotovinaJeDobavnica and a non-cash amount: a delivery note.
bool JeDobavnica(const shell::TdZentavo& Main);

// The title's caption and whether the number stands beside it: "Račun
// št.:" with the number; "Lastna raba:" or, for a delivery note,
// "Dobavnica:" with the number and year and no number beside.
struct TNapisRacuna {
    std::string Napis;
    bool Stevilka = true;
};
TNapisRacuna NapisRacuna(const shell::TdZentavo& Main);
// The premise's mark, the device's mark and the bill's number, joined by "-".
std::string StevilkaRacuna(const shell::TdZentavo& Main);

// "TESTNI RAČUN" outside fiscal mode, "KOPIJA ŠT." with the next copy's
// number for a stored bill in it; empty when no mark shows.
std::string OznakaKopije(const shell::TdZentavo& Main);

// The customer's lines, each only when not blank: the names, the address,
// post and place, "ID za DDV: "; none without a customer row.
std::vector<std::string> VrsticeKupca(const rezezo::dataset::TDataSet& Stranka);

TPogojiDDV PogojiDDV(const shell::TdZentavo& Main);

// The fiscal block of the bill, its record read through FURSPodatki by the
// bill's document key.
TDavcniBlok DavcniBlokRacuna(const shell::TdZentavo& Main, rezezo::dataset::TREZEZOQuery& FURSPodatki);

// The footer's parts from the bill, the settings and the program's folder.
TNogaRacuna NogaRacuna(const shell::TdZentavo& Main);

}  // namespace korvex::sales
