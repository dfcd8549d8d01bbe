/*
 * Checks the key encoders in two ways: against exact byte images of chosen values, and by
 * comparing the memcmp order of images with the order of the values over a million random pairs
 * for each type. CheckOrder does the pair work on value lists that mix edge cases with random
 * draws. The remaining tests cover the byte comparison, the two counters with their limit of 254,
 * and the zero fill.
 */
#include "engine/core/text/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace rezezo {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Encode>
Bytes Image(int Size, Encode encode) {
    // Filled with AA so that a byte the encoder fails to write shows up, even where the expected
    // image holds a zero.
    Bytes out(Size, 0xAA);
    encode(out.data());
    return out;
}

// memcmp promises only the sign of its result, so it is brought to -1, 0 or 1 before it is
// compared.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(KeyEncoding, IntegerImages) {
    auto integer = [](std::int32_t v) { return Image(4, [v](auto* d) { EncodeIntegerKey(v, d); }); };
    EXPECT_EQ(integer(0), (Bytes{0x80, 0, 0, 0}));
    EXPECT_EQ(integer(-1), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(integer(1), (Bytes{0x80, 0, 0, 1}));
    EXPECT_EQ(integer(std::numeric_limits<std::int32_t>::min()), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(integer(std::numeric_limits<std::int32_t>::max()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    auto small = [](std::int16_t v) { return Image(2, [v](auto* d) { EncodeSmallIntKey(v, d); }); };
    EXPECT_EQ(small(-32768), (Bytes{0, 0}));
    EXPECT_EQ(small(32767), (Bytes{0xFF, 0xFF}));
    // 4660 is 0x1234; being unsigned, it is stored without a sign change.
    EXPECT_EQ(Image(2, [](auto* d) { EncodeWordKey(4660, d); }), (Bytes{0x12, 0x34}));

    // Both entry points have the same signature, so one loop holds them to the same images.
    for (auto encode : {EncodeLargeIntKey, EncodeCurrencyKey}) {
        EXPECT_EQ(Image(8, [&](auto* d) { encode(d, -1); }),
                  (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(Image(8, [&](auto* d) { encode(d, 0); }), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(KeyEncoding, FloatImages) {
    auto image = [](double v) { return Image(8, [v](auto* d) { EncodeFloatKey(d, v); }); };
    // 1.0 has the bits 3FF0...; setting the sign bit makes the first byte BF.
    EXPECT_EQ(image(1.0), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(image(-1.0), (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(image(2.0), (Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(image(-2.0), (Bytes{0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(image(0.0), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(image(-0.0), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    // NaN does not compare >= 0, so it takes the inverted form.
    EXPECT_EQ(image(std::numeric_limits<double>::quiet_NaN()),
              (Bytes{0x80, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Over random pairs the memcmp order of the images is the order of the values.
template <class T, class Encode>
void CheckOrder(const std::vector<T>& values, int size, Encode encode, std::mt19937_64& rng) {
    // The encoder is called with the value first and the destination second; the lambdas of the
    // callers adapt those that take them the other way round.
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    std::uint8_t a[8], b[8];
    for (int i = 0; i < 1'000'000; ++i) {
        T x = values[pick(rng)];
        // One pair in four is the same value twice, since independent draws from a large list
        // would seldom test equality.
        T y = (i % 4 == 0) ? x : values[pick(rng)];
        encode(x, a);
        encode(y, b);
        int expected = (x > y) - (x < y);
        // ASSERT leaves this function at the first wrong pair, which avoids up to a million
        // repeated messages.
        ASSERT_EQ(Sign(std::memcmp(a, b, size)), expected) << x << " vs " << y;
    }
}

template <class T>
std::vector<T> RandomIntegers(std::mt19937_64& rng) {
    std::vector<T> values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1), T(-1)};
    // Drawn in 64 bits for each T; the bounds are T's own, so the cast back loses nothing.
    std::uniform_int_distribution<std::int64_t> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    // Small values of both signs meet often at the sign change and at the byte boundary of 256,
    // where a wrong byte order would show.
    std::uniform_int_distribution<int> near(-300, 300);
    // Five fixed values and two more a pass make the list end at 200,001.
    while (values.size() < 200'000) {
        values.push_back(T(any(rng)));
        values.push_back(T(near(rng)));
    }
    return values;
}

TEST(KeyEncoding, IntegerOrderOverRandomValues) {
    // A fixed seed repeats the same pairs on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937_64 rng(20240611);
    CheckOrder(RandomIntegers<std::int16_t>(rng), 2, [](std::int16_t v, std::uint8_t* d) { EncodeSmallIntKey(v, d); }, rng);
    CheckOrder(RandomIntegers<std::int32_t>(rng), 4, [](std::int32_t v, std::uint8_t* d) { EncodeIntegerKey(v, d); }, rng);
    CheckOrder(RandomIntegers<std::int64_t>(rng), 8, [](std::int64_t v, std::uint8_t* d) { EncodeLargeIntKey(d, v); }, rng);
    std::vector<std::uint16_t> words;
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would not
    // end.
    for (int v = 0; v <= 0xFFFF; ++v) words.push_back(std::uint16_t(v));
    CheckOrder(words, 2, [](std::uint16_t v, std::uint8_t* d) { EncodeWordKey(v, d); }, rng);
}

TEST(KeyEncoding, FloatOrderOverRandomValues) {
    std::mt19937_64 rng(987654321);
    using L = std::numeric_limits<double>;
    // The list holds both zeros, which compare equal and so must have equal images, and the values
    // on either side of the border between subnormal and normal numbers.
    std::vector<double> values = {0.0, -0.0, L::denorm_min(), -L::denorm_min(), L::min(), -L::min(),
                                  L::max(), -L::max(), L::infinity(), -L::infinity(), 1.0, -1.0,
                                  L::lowest(), std::nextafter(L::min(), 0.0), -std::nextafter(L::min(), 0.0)};
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    while (values.size() < 300'000) {
        double bits = std::bit_cast<double>(rng());  // every exponent, subnormals included
        // NaN is left out: both comparisons with it are false, so CheckOrder would expect equal
        // images.
        if (!std::isnan(bits)) values.push_back(bits);
        double x = ordinary(rng);
        values.push_back(x);
        values.push_back(std::nextafter(x, L::infinity()));  // neighbours differ in the last bit
    }
    CheckOrder(values, 8, [](double v, std::uint8_t* d) { EncodeFloatKey(d, v); }, rng);
}

TEST(KeyEncoding, CompareBytes) {
    // FF against 02 tells unsigned from signed comparison: as a signed byte FF would be -1 and the
    // smaller.
    const std::uint8_t a[] = {0x01, 0xFF}, b[] = {0x01, 0x02};
    EXPECT_EQ(CompareBytes(a, b, 2, false), 1);
    EXPECT_EQ(CompareBytes(a, b, 2, true), -1);
    EXPECT_EQ(CompareBytes(b, a, 2, false), -1);
    EXPECT_EQ(CompareBytes(a, b, 1, false), 0);
    EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
    EXPECT_EQ(CompareBytes(nullptr, b, 2, false), 1);
    // Descending does not reverse the result for a null A.
    EXPECT_EQ(CompareBytes(nullptr, b, 2, true), 1);
}

TEST(KeyEncoding, PrefixAndTrailingZeroCountsStopAt254) {
    std::vector<std::uint8_t> x(300, 7), y(300, 7);
    EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 300), 254);
    EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 10), 10);
    // A difference at index 5 leaves the five equal bytes 0 to 4.
    y[5] = 8;
    EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 300), 5);

    const std::uint8_t area[] = {0x41, 0, 0};
    // Counting back from the last byte passes two zeros and stops at 41.
    EXPECT_EQ(TrailingZeroCount(&area[2], 3), 2);
    EXPECT_EQ(TrailingZeroCount(&area[2], 1), 1);
    std::vector<std::uint8_t> zeros(300, 0);
    EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254);

    // ZeroBytes takes its count in one byte, so 255 is its largest; the byte after that must keep
    // its EE.
    std::vector<std::uint8_t> buffer(257, 0xEE);
    ZeroBytes(buffer.data(), 255);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 255);
    EXPECT_EQ(buffer[255], 0xEE);
}

}  // namespace
}  // namespace rezezo
