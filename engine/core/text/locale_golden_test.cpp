// The collation of 1060 and 2057 as checked-in files: the 256 x 256
// single-character comparisons, the sort tables and the case maps. Index
// order on disk depends on them, so any change to the tables fails here.
// After a deliberate change, KORVEX_UPDATE_GOLDEN=1 rewrites the files;
// review the diff before checking it in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_list.h"

namespace rezezo {
namespace {

std::filesystem::path GoldenDir() {
    return std::filesystem::path(__FILE__).parent_path() / "testdata" / "collation";
}

void CheckGolden(const std::string& name, const std::string& actual) {
    std::filesystem::path file = GoldenDir() / name;
    if (std::getenv("KORVEX_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(GoldenDir());
        std::ofstream(file, std::ios::binary) << actual;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << file;
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return;
    // Point at the first line that differs.
    std::istringstream e(expected.str()), a(actual);
    std::string el, al;
    for (int line = 1;; ++line) {
        bool more_e = bool(std::getline(e, el)), more_a = bool(std::getline(a, al));
        if (!more_e && !more_a) break;
        if (el != al || more_e != more_a) {
            ADD_FAILURE() << name << " differs at line " << line << ":\n  golden: " << el << "\n  actual: " << al;
            return;
        }
    }
    ADD_FAILURE() << name << " differs";
}

std::string Hex(int b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// Row C1, column C2: the sign of LocaleCompareChar (C1, C2) as <, = or >.
std::string CompareMatrix(std::uint32_t locale) {
    std::string out;
    for (int c1 = 0; c1 < 256; ++c1) {
        for (int c2 = 0; c2 < 256; ++c2) out += "<=>"[LocaleCompareChar(locale, char(c1), char(c2)) + 1];
        out += '\n';
    }
    return out;
}

std::string SortTableText(const TSortTable& table) {
    std::string out;
    for (int i = 0; i < 256; ++i) out += std::to_string(i) + ' ' + Hex(table[i]) + '\n';
    return out;
}

std::string CaseMaps() {
    std::string out;
    for (std::uint32_t locale : {0u, 1060u, 2057u}) {
        for (int b = 1; b < 256; ++b) {
            char upper[2] = {char(b), 0}, lower[2] = {char(b), 0};
            LocaleUpperCase(locale, upper);
            LocaleLowerCase(locale, lower);
            out += std::to_string(locale) + ' ' + Hex(b) + " upper " + Hex(std::uint8_t(upper[0])) + " lower " +
                   Hex(std::uint8_t(lower[0])) + '\n';
        }
    }
    return out;
}

TEST(CollationGolden, CompareMatrices) {
    CheckGolden("compare_1060.txt", CompareMatrix(1060));
    CheckGolden("compare_2057.txt", CompareMatrix(2057));
}

TEST(CollationGolden, SortTables) {
    TLocaleTables tables;
    CheckGolden("sort_table_1060.txt", SortTableText(tables.GetLocaleSortTable(1060)));
    CheckGolden("sort_table_2057.txt", SortTableText(tables.GetLocaleSortTable(2057)));
}

TEST(CollationGolden, CaseMaps) { CheckGolden("case_maps.txt", CaseMaps()); }

}  // namespace
}  // namespace rezezo
