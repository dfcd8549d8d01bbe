// Days of bills for the daily closing's tests and benchmark, as plain
// values: the bills' headers and lines, and the rows of the tables they
// name. Texts are UTF-8; dates are year, month and day. Nothing here writes
// a table: the tests store the bills with the till's own statements, the
// benchmark through its shop template.
#pragma once

#include <string>
#include <vector>

namespace korvex::testing {

struct TDatumDneva {
    int Leto = 2026, Mesec = 1, Dan = 1;
};

struct TVrsticaDneva {
    std::string Sifra, Opis;
    double Kolicina = 1, Pc = 0, Povracilo = 0, Rabat = 0, SuperRabat = 0, DDV = 22;
    // kolicina × pc × (1 − rabat/100) × (1 − superrabat/100), unrounded.
    double Vrednost() const;
};

struct TRacunDneva {
    std::string Dokument = "MP";  // "MP", "IP" or "LR"
    std::string Stevilka, Leto;
    TDatumDneva Datum;
    double Gotovina = 0, Kartica1 = 0, Kartica2 = 0, Negotovina = 0, Obroki = 0, Boni = 0, Ostalo = 0;
    std::string VrstaKartice1, VrstaKartice2, Stranka, SifraUporabnika, VrstaKupona, StevilkaKupona;
    std::vector<TVrsticaDneva> Vrstice;
    // Dokument + Stevilka + Leto + the register and the business unit.
    std::string Kljuc(const std::string& StevilkaKase, const std::string& KodaEnote) const;
    // The sum of the lines, each rounded to 2 decimals.
    double Znesek() const;
};

struct TArtikelDneva {
    std::string Sifra, Opis, Skupina;
    double Pc = 0, DDV = 22;
    std::string Podskupina = "";  // none
};
struct TSkupinaDneva {
    std::string Sifra, Opis;
    std::string Tip = "Vse";  // "Glavna" for a main group, "Podskupina" for a subgroup
};
struct TStrankaDneva {
    std::string Stranka, Naziv, AliZavezanec;  // "Da" for a VAT payer
};
struct TProdajalecDneva {
    std::string Sifra, Naziv;
};
struct TNacinPlacilaDneva {
    std::string VrstaPlacila, KodaKartice, Oblika;
    bool Aktiven = true;
};
struct TKuponDneva {
    std::string Sifra, Opis;
};

struct TDanZakljucka {
    std::string StevilkaKase = "1", KodaEnote = "PE1";
    std::vector<TArtikelDneva> Artikli;
    std::vector<TSkupinaDneva> Skupine;
    std::vector<TStrankaDneva> Stranke;
    std::vector<TProdajalecDneva> Prodajalci;
    std::vector<TNacinPlacilaDneva> NaciniPlacila;
    std::vector<TKuponDneva> Kuponi;
    std::vector<TRacunDneva> Racuni;  // of every kind and day, in storing order
};

// Whether v × 100 lies within a hair of a half: a value the tests keep off,
// since two correct roundings may send it either way.
bool NaPolovici(double Vrednost);

// The busy day of the closing's exact tests, on Dan with the settings' year
// Leto: 60 retail bills (numbers 95 to 154) over every way of paying
// (cash, card kinds "VISA" and "MASTER" as first and second card, a first
// card on a bill of the year before, vouchers, instalments, non-cash,
// other, coupons), lines at 22, 20, 9.5, 8.5, 0 and 5 %, deposits, line and
// bill discounts, a refund line, VAT payers, another customer, an unknown
// customer and none, three groups and articles outside them, three
// sellers; beside them delivery notes, own-use documents and retail bills
// of the day before. No line value lies on a rounding half.
TDanZakljucka PolnDan(TDatumDneva Dan, const std::string& Leto);

// A small day: bills 8, 9 and 10 of two sellers over two groups (the card
// kind "VISA" with code "VS", a coupon "Kupon 10").
TDanZakljucka MajhenDan(TDatumDneva Dan, const std::string& Leto);

// The benchmark's month: Dni days ending on Zadnji, each of Racunov retail
// bills of three lines (two card kinds, coupons, 40 main groups, 10 sellers, a
// third of the bills to VAT payers). Deterministic.
TDanZakljucka TrgovinskiMesec(TDatumDneva Zadnji, int Dni, int Racunov, const std::string& Leto);

}  // namespace korvex::testing
