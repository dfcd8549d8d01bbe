/*
 * Checks the till button key in both directions: the first test builds keys and reads their
 * positions back, the second feeds in keys that must yield no position for the given page.
 */
#include "app/shell/till_button_key.h"

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

TEST(TillButtonKey, KeysAndThePositionsReadBackFromThem)
{
    struct TPrimer {
        int Skupina, Podskupina, Stran, Mesto;
        const char* Tipka;
    };
    // For group 1, subgroup 1, page 10 and position 12 the parts are "1", "01", "10" and "12",
    // giving "1011012". Subgroup 12 already has two digits and goes in unpadded.
    for (const TPrimer& P : {TPrimer{2, 3, 1, 24, "203124"}, TPrimer{1, 12, 2, 31, "112231"},
                             TPrimer{1, 10, 1, 11, "110111"}, TPrimer{1, 9, 1, 11, "109111"},
                             TPrimer{1, 1, 10, 12, "1011012"}, TPrimer{1, 1, 2, 19, "101219"},
                             TPrimer{12, 3, 1, 41, "1203141"}}) {
        SCOPED_TRACE(P.Tipka);
        EXPECT_EQ(TipkaGumba(P.Skupina, P.Podskupina, P.Stran, P.Mesto), P.Tipka);
        EXPECT_EQ(MestoTipke(P.Tipka, P.Skupina, P.Podskupina, P.Stran), P.Mesto);
    }
}

TEST(TillButtonKey, AKeyOfAnotherPageGroupOrFormatNamesNoButton)
{
    struct TPrimer {
        const char* Tipka;
        int Skupina, Podskupina, Stran;
    };
    // Each key breaks one rule: "101151" has the right prefix and length, but 51 means column 5,
    // beyond the last column 4.
    for (const TPrimer& P : {
             TPrimer{"1011012", 1, 1, 1},  // page 10, not page 1 at "012"
             TPrimer{"101112", 1, 1, 10},  // page 1, not page 10
             TPrimer{"101112", 1, 1, 2},   // another page
             TPrimer{"201112", 1, 1, 1},   // another group
             TPrimer{"102112", 1, 1, 1},   // another subgroup
             TPrimer{"101151", 1, 1, 1},   // no fifth article column
             TPrimer{"101110", 1, 1, 1},   // no row 0
             TPrimer{"101101", 1, 1, 1},   // no column 0
             TPrimer{"1011A1", 1, 1, 1},   // not a number
             TPrimer{"1011", 1, 1, 1},     // no position
             TPrimer{"", 1, 1, 1},
         }) {
        SCOPED_TRACE(P.Tipka);
        EXPECT_EQ(MestoTipke(P.Tipka, P.Skupina, P.Podskupina, P.Stran), std::nullopt);
    }
}

}  // namespace
}  // namespace korvex::shell
