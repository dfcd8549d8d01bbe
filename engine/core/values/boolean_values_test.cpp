/*
 * Checks that the two normalising functions map the extremes of their integer types, as well as
 * small values, onto the fixed results.
 */
#include "engine/core/values/boolean_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace rezezo {
namespace {

TEST(BooleanValuesTest, NormalizeBooleanKeepsZeroAndOne) {
    EXPECT_EQ(NormalizeBoolean(0), 0);
    EXPECT_EQ(NormalizeBoolean(1), 1);
    // Negative values count as true too, so -1 must become 1 and not stay as it is.
    for (std::int16_t True : {std::int16_t(-1), std::int16_t(2), std::numeric_limits<std::int16_t>::min(),
                              std::numeric_limits<std::int16_t>::max()})
        EXPECT_EQ(NormalizeBoolean(True), 1) << True;
}

TEST(BooleanValuesTest, ClampCompareResultGivesTheSign) {
    EXPECT_EQ(ClampCompareResult(0), 0);
    EXPECT_EQ(ClampCompareResult(1), 1);
    EXPECT_EQ(ClampCompareResult(-1), -1);
    // The extremes would expose a result narrowed or negated instead of compared.
    EXPECT_EQ(ClampCompareResult(std::numeric_limits<std::int32_t>::max()), 1);
    EXPECT_EQ(ClampCompareResult(std::numeric_limits<std::int32_t>::min()), -1);
}

}  // namespace
}  // namespace rezezo
