#include "bench/seeded_rows.h"

#include <random>

namespace korvex::bench {

std::vector<TSeededRow> SeededRows(std::uint32_t Count, std::uint32_t Seed) {
    // A generator whose sequence the standard fixes, so the rows do not
    // depend on the library's distributions.
    std::mt19937 Gen(Seed);
    std::vector<TSeededRow> Rows(Count);
    for (std::uint32_t n = 0; n < Count; ++n) {
        TSeededRow& R = Rows[n];
        R.Id = static_cast<std::int32_t>(n + 1);
        const std::uint32_t Length = 8 + Gen() % (SeededRowNameMax - 7);
        R.Name.resize(Length);
        for (char& c : R.Name) c = static_cast<char>('a' + Gen() % 26);
        R.Amount = static_cast<std::int64_t>(Gen() % 20'000'001) - 10'000'000;
        R.Quantity = static_cast<std::int32_t>(Gen() % 1000);
    }
    return Rows;
}

std::int64_t SumOfAmount(const std::vector<TSeededRow>& Rows) {
    std::int64_t Sum = 0;
    for (const TSeededRow& R : Rows) Sum += R.Amount;
    return Sum;
}

}  // namespace korvex::bench
