// The rounding of amounts that the whole system uses. Amounts are doubles;
// the rounding works on them with the x87's 64-bit mantissas, as the
// stored amounts, receipts, fiscal documents and closings expect, and
// stores a double after each step: 1,115 rounds to 1,11 and 8,345 to 8,35,
// where plain doubles give 1,12 and 8,34.
#pragma once

namespace korvex::sales {

// X rounded to Decimals (0 to 4) decimals: X divided by 10^-Decimals (a
// double), rounded to the nearest whole number with a half going to the
// even one, and multiplied again, both steps in extended precision.
double DecimalnoZaokrozi(double X, int Decimals);

// Stevilo rounded to Decimalke decimals, on its magnitude, the sign put
// back afterwards. 2 (what every caller passes): to 4 decimals and then to
// 2, each by DecimalnoZaokrozi. 0, 1, 3 and 4: the decimal after the last
// kept one, taken after truncation, rounds half away from zero (2,25 to
// 2,3). Any other count, or a number that is not finite, raises
// std::invalid_argument naming it.
double ZaokroziDecimalkeStevila(int Decimalke, double Stevilo);

}  // namespace korvex::sales
