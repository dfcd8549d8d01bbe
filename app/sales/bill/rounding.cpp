#include "app/sales/bill/rounding.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace korvex::sales {

static_assert(sizeof(long double) > sizeof(double), "the rounding needs the x87's extended precision");

namespace {

// The nearest whole number, a half going to the even one, whatever the
// floating-point environment's rounding mode.
long double ZaokroziNaSodo(long double Q)
{
    const long double Spodaj = std::floor(Q);
    const long double Ostanek = Q - Spodaj;
    if (Ostanek > 0.5L) return Spodaj + 1;
    if (Ostanek < 0.5L) return Spodaj;
    return std::fmod(Spodaj, 2.0L) == 0 ? Spodaj : Spodaj + 1;
}

}  // namespace

double DecimalnoZaokrozi(double X, int Decimals)
{
    // The factor is a double (0.01 is not exactly a hundredth), as is
    // every result kept.
    static const double Faktorji[] = {1, 0.1, 0.01, 0.001, 0.0001};
    if (Decimals < 0 || Decimals > 4)
        throw std::invalid_argument("DecimalnoZaokrozi: " + std::to_string(Decimals) + " decimals, not 0 to 4");
    const long double Faktor = Faktorji[Decimals];
    return static_cast<double>(ZaokroziNaSodo(static_cast<long double>(X) / Faktor) * Faktor);
}

double ZaokroziDecimalkeStevila(int Decimalke, double Stevilo)
{
    if (Decimalke < 0 || Decimalke > 4)
        throw std::invalid_argument("ZaokroziDecimalkeStevila: " + std::to_string(Decimalke) +
                                    " decimals, not 0 to 4");
    if (!std::isfinite(Stevilo))
        throw std::invalid_argument("ZaokroziDecimalkeStevila: the number " + std::to_string(Stevilo) +
                                    " is not finite");
    const long double Predznak = Stevilo >= 0 ? 1 : -1;
    const double A = std::fabs(Stevilo);
    if (Decimalke == 2) return static_cast<double>(Predznak * DecimalnoZaokrozi(DecimalnoZaokrozi(A, 4), 2));

    const long double Cela = std::trunc(static_cast<long double>(A));
    const long double Ulomek = static_cast<long double>(A) - Cela;
    if (Decimalke == 0) {
        const long double Stotine = std::trunc(Ulomek * 100);
        return static_cast<double>(Predznak * (Stotine >= 50 ? Cela + 1 : Cela));
    }
    // The first Decimalke + 1 decimals as a whole number, its last digit
    // deciding.
    const long double Enota = Decimalke == 1 ? 10 : Decimalke == 3 ? 1000 : 10000;
    const long double G = std::trunc(Ulomek * Enota * 10);
    const long double Zadnja = std::fmod(G, 10.0L);
    const long double Ohranjene = std::trunc(G / 10);
    return static_cast<double>(Predznak * (Cela + (Zadnja >= 5 ? Ohranjene + 1 : Ohranjene) / Enota));
}

}  // namespace korvex::sales
