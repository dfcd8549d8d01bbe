// The bill being rung up: its header, lines and payment lines live in the
// main window's in-memory datasets (DokMemDokument, MemPozicije,
// NacinPlacila) and its running total in the sales screen's ZnesekRacuna;
// this class holds no copy of them. It prepares an empty bill, adds a line
// for an article, changes, discounts and annotates the line under the
// grid's cursor, chooses the customer and recomputes the total, keeping the
// total label and the customer display up to date.
#pragma once

#include <QString>
#include <initializer_list>
#include <memory>

namespace rezezo::dataset {
class TDataSource;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TControl;
class TTimer;
}

namespace korvex::bridges {
class TDataSetGridSource;
}

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TSalesOperations;

class TCurrentBill {
public:
    // Shows the lines in Main's grid and connects the line panel, the
    // cursor buttons, the grid and the customer button.
    TCurrentBill(shell::TdZentavo& Main, TSalesOperations& Prodaja);
    ~TCurrentBill();
    TCurrentBill(const TCurrentBill&) = delete;
    TCurrentBill& operator=(const TCurrentBill&) = delete;

    // A new empty bill of the kind Dokument, with the next number of the
    // year for a retail bill ("MP"), shown as such on the display.
    void PripraviPrazenDokument(const QString& Dokument);
    // A line of Kolicina for the article whose code is Sender's hint
    // (trimmed); an empty hint or an unknown code adds nothing and raises
    // nothing.
    void VpisVrstice(const ui::TControl& Sender, double Kolicina);
    // The sum of the lines' amounts, each rounded to 4 and then to 2
    // decimals; the cursor is left on the first line.
    double IzracunZneskaRacuna();
    // The customer of code Stranka as the bill's: the customer query opened
    // on it and its code in the header (empty when there is none). A blank
    // code closes the query and empties the header's customer.
    void DolociStranko(const QString& Stranka);
    // The total label from ZnesekRacuna.
    void IzpisiZnesek();
    // Every line's discount, the "POPUST" line's too, set to Rabat; the
    // total recomputed.
    void PopustVsemVrsticam(double Rabat);
    // An amount-discount line of Znesek (a "POPUST" line of −1 at 22 %)
    // appended; the total recomputed.
    void DodajVrsticoPopusta(double Znesek);

    void GumbDodatekPlusClick();
    void GumbDodatekMinusClick();
    void GumbDodatekBrisiClick();
    void GumbDodatekPopustClick();
    void GumbDodatekEvroClick();
    void GumbDodatekOpombaClick();
    void GumbDodatekTotalClick();
    void GumbVrsticaGorClick();
    void GumbVrsticaDolClick();
    void DBAdvGrid1Click();
    void GumbKupecClick();

private:
    // True when the cursor is on a line: the line buttons act on it.
    bool ImaVrstico() const;
    // "+" and "-": the total moves by the line's change.
    void SpremeniKolicino(double Za);
    // The total recomputed from the lines, and shown.
    void PreracunajZnesek();
    // The display formats of the open lines: the quantity's by the setting
    // DecimalkeKolicine, the price's and the discount's with two decimals.
    void OblikujVrstice();

    shell::TdZentavo& Main_;
    TSalesOperations& Prodaja_;
    std::unique_ptr<rezezo::dataset::TDataSource> Vir_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
};

// Replaces the query's text with Vrstice; the query is closed.
void NastaviBesedilo(rezezo::dataset::TREZEZOQuery& Query, std::initializer_list<const char*> Vrstice);

// A line's amount: quantity × price × (1 − discount / 100).
double ZnesekVrstice(const rezezo::dataset::TREZEZOQuery& Pozicije);

// The bill's total over the lines Pozicije: each line's amount rounded to 4
// and then to 2 decimals, summed; the cursor is left on the first line.
double IzracunZneskaRacuna(rezezo::dataset::TREZEZOQuery& Pozicije);

// The grid of the lines rests while they are walked, however the walk
// ends.
class TZamrznjeneVrstice {
public:
    explicit TZamrznjeneVrstice(rezezo::dataset::TREZEZOQuery& Pozicije);
    ~TZamrznjeneVrstice();
    TZamrznjeneVrstice(const TZamrznjeneVrstice&) = delete;
    TZamrznjeneVrstice& operator=(const TZamrznjeneVrstice&) = delete;

private:
    rezezo::dataset::TREZEZOQuery& Pozicije_;
};

}  // namespace korvex::sales
