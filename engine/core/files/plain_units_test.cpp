#include "engine/core/files/plain_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace rezezo {
namespace {

constexpr std::uint64_t Chunk = 128u << 10;
constexpr std::uint32_t Unit = 1024;
// A chunk holds each unit twice: deciphered and as the file holds it.
constexpr std::uint32_t PerChunk = Chunk / (2 * Unit);

class PlainUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What the tests before left of closed files goes; open files hold
        // none between tests.
        DropStashedPlainUnits();
        ASSERT_EQ(PlainUnitsInUse(), 0u);
        // Four chunks: a file may take two.
        SetPlainUnitsBudget(4 * Chunk);
    }
    void TearDown() override {
        SetPlainUnitsBudget(Budget);
        EXPECT_EQ(PlainUnitsInUse(), 0u);
    }
    static void Fill(TPlainUnits& Units, std::uint32_t From, std::uint32_t To) {
        for (std::uint32_t Number = From; Number <= To; ++Number) {
            std::uint8_t* Image = Units.Place(Number, Unit);
            ASSERT_NE(Image, nullptr) << Number;
            std::memset(Image, int(Number % 251), 2 * Unit);
        }
    }
    static bool Holds(TPlainUnits& Units, std::uint32_t Number) {
        const std::uint8_t* Image = Units.Find(Number);
        return Image != nullptr && Image[0] == Number % 251 && Image[Unit - 1] == Number % 251;
    }

    const std::uint64_t Budget = PlainUnitsBudget();
};

TEST_F(PlainUnitsTest, AFileKeepsHalfTheBudgetAndOnlyUncheckedUnitsGiveWay) {
    TPlainUnits A;
    TPlainUnits B;
    TPlainUnits C;
    Fill(A, 1, 2 * PerChunk);
    EXPECT_EQ(A.Count(), 2 * PerChunk);
    EXPECT_EQ(PlainUnitsInUse(), 2 * Chunk);
    // A full file keeps its checked units: a scan longer than the room
    // keeps what it has.
    EXPECT_EQ(A.Place(2 * PerChunk + 1, Unit), nullptr);
    for (std::uint32_t Number = 1; Number <= 2 * PerChunk; ++Number) ASSERT_TRUE(Holds(A, Number)) << Number;

    // Unchecked, a unit is taken only with the image it was kept with;
    // one matched is checked again, the others give way to new units.
    A.Uncheck();
    EXPECT_FALSE(A.Holds(1));
    EXPECT_EQ(A.Find(1), nullptr);
    std::uint8_t Image[Unit];
    std::memset(Image, 2, Unit);
    EXPECT_EQ(A.Match(1, Image, Unit), nullptr);
    for (std::uint32_t Number = 1; Number <= PerChunk; ++Number) {
        std::memset(Image, int(Number % 251), Unit);
        const std::uint8_t* Plain = A.Match(Number, Image, Unit);
        ASSERT_NE(Plain, nullptr) << Number;
        EXPECT_EQ(Plain[0], Number % 251);
    }
    EXPECT_EQ(A.Match(2, Image, Unit / 2), nullptr);
    EXPECT_EQ(A.CountChecked(), PerChunk);
    Fill(A, 2 * PerChunk + 1, 3 * PerChunk);
    EXPECT_EQ(A.Place(3 * PerChunk + 1, Unit), nullptr);
    for (std::uint32_t Number = 1; Number <= 3 * PerChunk; ++Number)
        EXPECT_EQ(A.Holds(Number), Number <= PerChunk || Number > 2 * PerChunk) << Number;
    EXPECT_EQ(PlainUnitsInUse(), 2 * Chunk);

    // The other half goes to B; C, holding nothing, gets no room.
    Fill(B, 1, 2 * PerChunk);
    EXPECT_EQ(PlainUnitsInUse(), 4 * Chunk);
    EXPECT_EQ(C.Place(1, Unit), nullptr);
    EXPECT_EQ(C.Count(), 0u);

    // A set kept for a closed file gives its room to a file that needs it,
    // and is taken back unchecked while it is there.
    A.Erase(1);
    EXPECT_FALSE(A.Holds(1));
    EXPECT_EQ(A.Count(), 2 * PerChunk - 1);
    StashPlainUnits("b", std::make_unique<TPlainUnits>());  // nothing to keep
    EXPECT_EQ(TakeStashedPlainUnits("b"), nullptr);
    auto Going = std::make_unique<TPlainUnits>();
    B.Release();
    Fill(*Going, 1, 1);
    StashPlainUnits("g", std::move(Going));
    auto Back = TakeStashedPlainUnits("g");
    ASSERT_NE(Back, nullptr);
    EXPECT_EQ(Back->CountChecked(), 0u);
    std::memset(Image, 1, Unit);
    EXPECT_NE(Back->Match(1, Image, Unit), nullptr);
    StashPlainUnits("g", std::move(Back));
    Fill(B, 1, PerChunk);
    Fill(C, 1, 1);  // the stashed set gives way
    EXPECT_EQ(TakeStashedPlainUnits("g"), nullptr);
    EXPECT_EQ(PlainUnitsInUse(), 4 * Chunk);

    // Units of another size: those of the old size go, with their room.
    ASSERT_NE(B.Place(7, Unit / 2), nullptr);
    EXPECT_EQ(B.Count(), 1u);
    EXPECT_FALSE(B.Holds(1));
    EXPECT_EQ(B.UnitBytes(), Unit / 2);
    EXPECT_EQ(PlainUnitsInUse(), 4 * Chunk);
}

}  // namespace
}  // namespace rezezo
