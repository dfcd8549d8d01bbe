/*
 * Builds three sets of till data in memory: a small day with sums written out by hand, a dense day
 * that mixes ordinary and odd cases, and a month of chosen size. A builder fills the lookup tables
 * first, then makes bills whose lines pass through Vrstica and so through BrezPolovic, which may
 * raise a price. In the two larger sets the payments are split from Znesek, so the lines must be
 * complete before them. Variety comes from remainders of the loop counters, not from random
 * numbers. Articles are picked by position, so inserting or reordering them changes the bills'
 * sums.
 */
#include "app/backoffice/testing/dan_zakljucka.h"

#include <chrono>
#include <cmath>
#include <string>

namespace korvex::testing {

namespace {

double Na2(double Vrednost) { return std::round(Vrednost * 100) / 100; }

// Goes through a day count, so month and year ends carry over: 1 January 2026 moved by -1 gives 31
// December 2025.
TDatumDneva PremakniDan(TDatumDneva Dan, int Dni)
{
    using namespace std::chrono;
    const sys_days Premaknjen =
        sys_days(year_month_day(year(Dan.Leto), month(unsigned(Dan.Mesec)), day(unsigned(Dan.Dan)))) + days(Dni);
    const year_month_day Nov(Premaknjen);
    return {int(Nov.year()), int(unsigned(Nov.month())), int(unsigned(Nov.day()))};
}

// The line with its price moved up a cent at a time until none of the
// closing's three values of it lies on a rounding half.
TVrsticaDneva BrezPolovic(TVrsticaDneva V)
{
    // Half a unit at 2.35 is worth 1.175, a half, so the price becomes 2.36 and the value 1.18.
    // The line's price can therefore differ from its article's.
    for (;;) {
        const double Faktor = (1 - V.Rabat / 100) * (1 - V.SuperRabat / 100);
        const double Brez = V.Kolicina * (V.Pc - V.Povracilo) * Faktor;
        const double Popust = V.Kolicina * V.Pc * (1 - Faktor);
        if (!NaPolovici(V.Vrednost()) && !NaPolovici(Brez) && !NaPolovici(Popust)) return V;
        // Rounding after each step keeps the price at whole cents instead of gathering binary
        // error.
        V.Pc = Na2(V.Pc + 0.01);
    }
}

TVrsticaDneva Vrstica(const TArtikelDneva& A, double Kolicina, double Rabat, double SuperRabat, double Povracilo = 0)
{
    TVrsticaDneva V;
    V.Sifra = A.Sifra;
    V.Opis = A.Opis;
    V.Kolicina = Kolicina;
    V.Pc = A.Pc;
    V.Povracilo = Povracilo;
    V.Rabat = Rabat;
    V.SuperRabat = SuperRabat;
    V.DDV = A.DDV;
    return BrezPolovic(V);
}

}  // namespace

// The discounts multiply rather than add: 10 and 5 % leave 0.9 × 0.95 = 0.855. Povracilo is not
// taken off here.
double TVrsticaDneva::Vrednost() const { return Kolicina * Pc * (1 - Rabat / 100) * (1 - SuperRabat / 100); }

std::string TRacunDneva::Kljuc(const std::string& StevilkaKase, const std::string& KodaEnote) const
{
    // Joined without separators: bill 95 of 2026 at register 1 in PE1 gives "MP9520261PE1".
    return Dokument + Stevilka + Leto + StevilkaKase + KodaEnote;
}

double TRacunDneva::Znesek() const
{
    double Vsota = 0;
    // Rounding each line first matters: two lines of 1.004 sum to 2.00, while rounding only their
    // sum would give 2.01. The last Na2 just clears binary error from the addition.
    for (const TVrsticaDneva& V : Vrstice) Vsota += Na2(V.Vrednost());
    return Na2(Vsota);
}

bool NaPolovici(double Vrednost)
{
    // The sign is dropped so that refund lines are tested like sales. The tolerance below is in
    // cents: 1.175 becomes 117.5, whose fraction is within 0.0001 of a half.
    const double Stotinke = std::fabs(Vrednost) * 100;
    return std::fabs(Stotinke - std::floor(Stotinke) - 0.5) < 1e-4;
}

TDanZakljucka PolnDan(TDatumDneva Dan, const std::string& Leto)
{
    TDanZakljucka D;
    D.Skupine = {{"G1", "Pijače"}, {"G2", "Hrana"}, {"G3", "Knjige"}};
    // Each group's articles share one rate, so that the rate the group's
    // line shows is known; the articles at 20, 8.5 and 5 % lie outside the
    // groups (no group, and a group that does not exist).
    D.Artikli = {{"A1", "Kava", "G1", 1.80, 22},   {"A2", "Sok", "G1", 2.35, 22},  {"A3", "Kruh", "G2", 2.19, 9.5},
                 {"A4", "Sir", "G2", 4.73, 9.5},   {"A5", "Časopis", "G3", 1.90, 0}, {"A6", "Vino", "", 7.45, 20},
                 {"A7", "Mleko", "G9", 1.09, 8.5}, {"A8", "Zdravilo", "", 3.17, 5},  {"A9", "Pivo", "G1", 2.60, 22}};
    D.Stranke = {{"K1", "Podjetje d.o.o.", "Da"}, {"K2", "Zavod Šola", "Da"}, {"K3", "Janez Novak", "Ne"}};
    D.Prodajalci = {{"1", "Ana Novak"}, {"2", "Bojan Kos"}, {"3", "Črt Žagar"}};
    D.NaciniPlacila = {{"GOTOVINA", "", "G", true},
                       {"VISA", "VS", "K", true},
                       {"AMEX", "AX", "K", false},
                       {"MASTER", "MC", "K", true}};
    D.Kuponi = {{"KU1", "Kupon 10"}, {"KU2", "Darilni bon"}};

    // std::stoi throws if Leto does not start with a number.
    const std::string LaniLeto = std::to_string(std::stoi(Leto) - 1);
    // K404 is absent from D.Stranke, and the empty entry is a bill without a customer. Five
    // customers against nine ways of paying repeat only after 45 bills, so the 60 bills cover
    // every pairing.
    const char* Kupci[] = {"K1", "K2", "K3", "K404", ""};
    for (int I = 0; I < 60; ++I) {
        TRacunDneva R;
        // The numbers pass from two digits to three, so their order as text differs from their
        // order as numbers: "100" sorts before "95".
        R.Stevilka = std::to_string(95 + I);
        R.Leto = Leto;
        R.Datum = Dan;
        R.Stranka = Kupci[I % 5];
        // I % 9 below also fixes I % 3, so each way of paying stays with one seller; the bills of
        // the year before all fall to seller 1.
        R.SifraUporabnika = std::to_string(1 + I % 3);
        // The same remainder sets the line count, so the bill discount occurs only on bills with
        // four article lines.
        const double SuperRabat = I % 4 == 3 ? 5 : 0;
        const int Vrstic = 1 + I % 4;
        for (int J = 0; J < Vrstic; ++J) {
            // Steps of 4 modulo 9 do not repeat within four lines, so a bill never holds an
            // article twice. Bill I = 3 takes positions 3, 7, 2 and 6: A4, A8, A3 and A7.
            const TArtikelDneva& A = D.Artikli[std::size_t((I * 7 + J * 4) % 9)];
            const double Kolicina = (I + J) % 5 == 4 ? 0.5 : double(1 + (I + 2 * J) % 3);
            const double Rabat = (I + J) % 6 == 2 ? 10 : (I + J) % 6 == 5 ? 15 : 0;
            R.Vrstice.push_back(Vrstica(A, Kolicina, Rabat, SuperRabat, A.Sifra == "A9" ? 0.10 : 0));
        }
        if (I % 10 == 7) {
            // A refund: a line of a negative quantity.
            TArtikelDneva Popust{"POPUST", "POPUST", "", 0.40, 22};
            // The line is worth -0.40, and its code POPUST is not in D.Artikli. It must be added
            // before Znesek is read, or the payments would not match the bill.
            R.Vrstice.push_back(Vrstica(Popust, -1, 0, 0));
        }
        const double Z = R.Znesek();
        // Only the first part is rounded; the second is always Z - Pol, so an odd cent is neither
        // lost nor paid twice.
        const double Pol = Na2(Z / 2);
        switch (I % 9) {
        case 0: R.Gotovina = Z; break;
        case 1: R.Kartica1 = Z, R.VrstaKartice1 = "VISA"; break;
        case 2:
            R.Kartica1 = Pol, R.VrstaKartice1 = "VISA";
            R.Kartica2 = Z - Pol, R.VrstaKartice2 = "MASTER";
            break;
        case 3:
            // A bill of the year before, closed on this day.
            R.Leto = LaniLeto;
            R.Kartica1 = Z, R.VrstaKartice1 = "MASTER";
            break;
        case 4: R.Boni = Z; break;
        case 5: R.Obroki = Z; break;
        case 6: R.Negotovina = Z; break;
        case 7: R.Ostalo = Z; break;
        default:
            R.Ostalo = Pol;
            R.Gotovina = Z - Pol;
            R.VrstaKupona = I % 2 == 0 ? "KU1" : I % 4 == 1 ? "KU2" : "KU7";
            R.StevilkaKupona = "N" + std::to_string(I);
            break;
        }
        D.Racuni.push_back(R);
    }
    // What counts nowhere: delivery notes and own use of the day, retail
    // bills of the day before.
    const TDatumDneva Vceraj = PremakniDan(Dan, -1);
    for (int I = 0; I < 7; ++I) {
        TRacunDneva R;
        R.Dokument = I < 3 ? "IP" : I < 5 ? "LR" : "MP";
        // Gives numbers 1 to 5 to the day's documents and 85 and 86 to the bills of the day
        // before, clear of the 95 to 154 used above.
        R.Stevilka = std::to_string(I < 5 ? 1 + I : 80 + I);
        R.Leto = Leto;
        R.Datum = I < 5 ? Dan : Vceraj;
        R.Stranka = I % 2 == 0 ? "K1" : "K3";
        R.SifraUporabnika = std::to_string(1 + I % 3);
        R.Vrstice.push_back(Vrstica(D.Artikli[std::size_t(I)], 2 + I, 0, 0));
        // Counts back from the last article, so I = 4 puts A5 on both lines, once at full price
        // and once with 10 % off.
        R.Vrstice.push_back(Vrstica(D.Artikli[std::size_t(8 - I)], 1, 10, 0));
        const double Z = R.Znesek();
        R.Gotovina = Na2(Z / 3);
        R.Kartica1 = Z - R.Gotovina, R.VrstaKartice1 = "VISA";
        // Cash and the first card already cover Z; these amounts add 3.50 more. Every payment
        // field is thus non-zero, and a closing that wrongly counted such a document would show it
        // in its totals.
        R.Kartica2 = 1, R.VrstaKartice2 = "MASTER";
        R.Ostalo = 1, R.VrstaKupona = "KU1";
        R.Boni = 0.5, R.Obroki = 0.25, R.Negotovina = 0.75;
        D.Racuni.push_back(R);
    }
    return D;
}

TDanZakljucka MajhenDan(TDatumDneva Dan, const std::string& Leto)
{
    TDanZakljucka D;
    D.Skupine = {{"G1", "Pijače"}, {"G2", "Pekovski izdelki"}};
    D.Artikli = {{"A1", "Kava", "G1", 1.80, 22}, {"A3", "Kruh", "G2", 2.19, 9.5}};
    D.Prodajalci = {{"1", "Ana Novak"}, {"2", "Črt Žagar"}};
    D.NaciniPlacila = {{"GOTOVINA", "", "G", true}, {"VISA", "VS", "K", true}};
    D.Kuponi = {{"KU1", "Kupon 10"}};
    // These references point into D.Artikli, so the vector must not grow while they are in use.
    const TArtikelDneva& Kava = D.Artikli[0];
    const TArtikelDneva& Kruh = D.Artikli[1];
    auto Racun = [&](const char* Stevilka, const char* Prodajalec) {
        TRacunDneva R;
        R.Stevilka = Stevilka;
        R.Leto = Leto;
        R.Datum = Dan;
        R.SifraUporabnika = Prodajalec;
        return R;
    };
    TRacunDneva R8 = Racun("8", "1");
    R8.Vrstice = {Vrstica(Kava, 2, 0, 0), Vrstica(Kruh, 1, 0, 0)};
    // Payments here are literals and must be recalculated when a price or line changes: 2 × 1.80 +
    // 2.19 = 5.79. Bill 9 is 1.62 + 6.57 = 8.19, and bill 10 is 9.00, paid as 2 by coupon and 7 in
    // cash.
    R8.Gotovina = 5.79;
    TRacunDneva R9 = Racun("9", "2");
    R9.Vrstice = {Vrstica(Kava, 1, 10, 0), Vrstica(Kruh, 3, 0, 0)};
    R9.Kartica1 = 8.19, R9.VrstaKartice1 = "VISA";
    TRacunDneva R10 = Racun("10", "1");
    R10.Vrstice = {Vrstica(Kava, 5, 0, 0)};
    R10.Ostalo = 2, R10.VrstaKupona = "KU1", R10.StevilkaKupona = "N1";
    R10.Gotovina = 7;
    // Stored out of number order, with 10 before 8 and 9.
    D.Racuni = {R10, R8, R9};
    return D;
}

TDanZakljucka TrgovinskiMesec(TDatumDneva Zadnji, int Dni, int Racunov, const std::string& Leto)
{
    TDanZakljucka D;
    for (int G = 1; G <= 40; ++G) D.Skupine.push_back({"G" + std::to_string(G), "Skupina " + std::to_string(G), "Glavna"});
    // The rate changes every 40 articles while the group follows A % 40, so a group mixes rates,
    // unlike in PolnDan: A1 and A41 are both in G2, at 22 and 9.5 %.
    const double Stopnje[] = {22, 9.5, 0, 22};
    for (int A = 1; A <= 400; ++A)
        D.Artikli.push_back({"A" + std::to_string(A), "Artikel " + std::to_string(A), "G" + std::to_string(1 + A % 40),
                             0.59 + (A % 97) * 0.37, Stopnje[(A / 40) % 4]});
    // The bills below depend on this pattern: they name K1, K4 and so on to K28, never a multiple
    // of 3 and so all payers, while K3 is not one.
    for (int K = 1; K <= 30; ++K)
        D.Stranke.push_back({"K" + std::to_string(K), "Kupec " + std::to_string(K), K % 3 == 0 ? "Ne" : "Da"});
    for (int P = 1; P <= 10; ++P) D.Prodajalci.push_back({std::to_string(P), "Prodajalec " + std::to_string(P)});
    D.NaciniPlacila = {{"GOTOVINA", "", "G", true}, {"VISA", "VS", "K", true}, {"MASTER", "MC", "K", true}};
    D.Kuponi = {{"KU1", "Kupon 10"}, {"KU2", "Darilni bon"}};
    int Stevilka = 0;
    // Runs from the oldest day to Zadnji, so dates rise with the bill numbers, which continue
    // across days. Dni of 0 or less gives no bills.
    for (int Dan = Dni - 1; Dan >= 0; --Dan) {
        const TDatumDneva Datum = PremakniDan(Zadnji, -Dan);
        for (int I = 0; I < Racunov; ++I) {
            TRacunDneva R;
            R.Stevilka = std::to_string(++Stevilka);
            R.Leto = Leto;
            R.Datum = Datum;
            // A third of the bills to VAT payers, the rest to others or none.
            R.Stranka = I % 3 == 0 ? "K" + std::to_string(1 + ((I / 3) % 10) * 3) : I % 3 == 1 ? "K3" : "";
            R.SifraUporabnika = std::to_string(1 + I % 10);
            for (int J = 0; J < 3; ++J) {
                // 13 shares no factor with 400, so 400 bills in a row bring every article to each
                // line position. Bill 1 takes positions 13, 144 and 275: A14, A145 and A276.
                const TArtikelDneva& A = D.Artikli[std::size_t((Stevilka * 13 + J * 131) % 400)];
                R.Vrstice.push_back(Vrstica(A, 1 + (I + J) % 3, (I + J) % 7 == 3 ? 10 : 0, 0));
            }
            const double Z = R.Znesek();
            switch (I % 5) {
            case 0:
            case 1: R.Gotovina = Z; break;
            case 2: R.Kartica1 = Z, R.VrstaKartice1 = "VISA"; break;
            case 3: R.Kartica1 = Z, R.VrstaKartice1 = "MASTER"; break;
            default:
                // A quarter goes on the coupon and the rest is cash, 2.50 and 7.50 of 10.00. The
                // coupon number is I, so it recurs each day.
                R.Ostalo = Na2(Z / 4), R.VrstaKupona = I % 2 ? "KU1" : "KU2", R.StevilkaKupona = std::to_string(I);
                R.Gotovina = Z - R.Ostalo;
                break;
            }
            D.Racuni.push_back(std::move(R));
        }
    }
    return D;
}

}  // namespace korvex::testing
