#include "app/sales/bill/rounding.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace korvex::sales {
namespace {

TEST(RoundingTest, AmountsRoundAsTheStoredDocumentsExpect)
{
    struct TPrimer {
        int Decimalke;
        double Stevilo;
        double Rezultat;
    };
    const TPrimer Primeri[] = {
        // Two decimals: to 4, then to 2, a half to the even neighbour, on
        // the magnitude.
        {2, 2.675, 2.68},
        {2, -2.675, -2.68},
        {2, 0.125, 0.12},
        {2, 0.135, 0.14},
        {2, 2.665, 2.66},
        {2, 1.005, 1.01},
        // Plain doubles give 1,12 and 8,34 here.
        {2, 1.115, 1.11},
        {2, 8.345, 8.35},
        // An exact half (0,005 is half of the factor 0,01 as doubles) goes
        // to the even neighbour.
        {2, 0.005, 0},
        {2, 4.2415, 4.24},
        {2, 1.49625, 1.5},
        {2, 0, 0},
        // The others: the next decimal, after truncation, half away from
        // zero.
        {0, 2.49, 2},
        {0, 2.5, 3},
        {0, -2.5, -3},
        {1, 2.25, 2.3},
        {1, -2.25, -2.3},
        {3, 2.0625, 2.063},
        {4, 0.03125, 0.0313},
    };
    for (const TPrimer& Primer : Primeri)
        EXPECT_EQ(ZaokroziDecimalkeStevila(Primer.Decimalke, Primer.Stevilo), Primer.Rezultat)
            << Primer.Decimalke << " " << Primer.Stevilo;
}

TEST(RoundingTest, OtherDecimalCountsAndEndlessNumbersAreRefused)
{
    for (const int Decimalke : {5, -1, 7}) {
        try {
            ZaokroziDecimalkeStevila(Decimalke, 1.5);
            ADD_FAILURE() << Decimalke << " decimals were taken";
        } catch (const std::invalid_argument& Napaka) {
            EXPECT_NE(std::string(Napaka.what()).find(std::to_string(Decimalke)), std::string::npos) << Napaka.what();
        }
    }
    EXPECT_THROW(ZaokroziDecimalkeStevila(2, std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(ZaokroziDecimalkeStevila(0, std::numeric_limits<double>::infinity()), std::invalid_argument);
}

}  // namespace
}  // namespace korvex::sales
