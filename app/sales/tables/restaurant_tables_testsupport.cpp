/*
 * Makes one string per table by appending: the number serves as the name too, then each matching
 * entry of Posebne is added in its order, so a table listed twice gets both texts.
 */
#include "app/sales/tables/restaurant_tables_testsupport.h"

namespace korvex::testing {

std::vector<std::string> NaziviMiz(const std::vector<std::pair<int, std::string>>& Posebne)
{
    std::vector<std::string> Vrstice;
    for (int N = 1; N <= 144; ++N) {
        std::string Vrstica = "Stevilka=" + std::to_string(N) + ";Naziv=" + std::to_string(N);
        for (const auto& [Miza, Dodatek] : Posebne)
            if (Miza == N) Vrstica += ";" + Dodatek;
        Vrstice.push_back(Vrstica);
    }
    return Vrstice;
}

}  // namespace korvex::testing
