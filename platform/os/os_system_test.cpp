/*
 * Checks the helpers in two ways: the arithmetic and the memory blocks against fixed values, the
 * clocks, names and GUIDs against the running system. The buffer test is one sequence in which
 * each ResizeBuffer call starts from the pointer and size the previous one left, so its steps
 * cannot be reordered.
 */
#include "platform/os/os_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ctime>
#include <set>

namespace korvex::os {
namespace {

// 4294967290 is 6 below 2^32, so 6 ticks reach the wrap and 5 more follow: 11.
TEST(OSSystem, ElapsedTicksWrapsAround)
{
    EXPECT_EQ(ElapsedTicks(4294967290u, 5u), 11u);
    EXPECT_EQ(ElapsedTicks(5u, 16u), 11u);
    EXPECT_EQ(ElapsedTicks(7u, 7u), 0u);
}

TEST(OSSystem, RoundUpToMultiple)
{
    // 513 gives 1 * 512 + 512 = 1024. For -5 and 4 the division gives -1, so the result is -4 + 4
    // = 0.
    struct Case {
        std::int64_t Value, Unit, Expected;
    } cases[] = {{512, 512, 512}, {513, 512, 1024}, {0, 512, 0}, {1, 65536, 65536}, {-5, 4, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundUpToMultiple(c.Value, c.Unit), c.Expected) << c.Value << " " << c.Unit;
}

TEST(OSSystem, ResizeBufferGrowsZeroFilledAndShrinksOnlyWhenAllowed)
{
    unsigned char* buffer = nullptr;
    std::int64_t size = 0;
    ResizeBuffer(10, buffer, size, false);
    ASSERT_EQ(size, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(buffer[i], 0);
        // Nonzero marks let the next growth show that old bytes survive and new ones are zero.
        buffer[i] = static_cast<unsigned char>(i + 1);
    }
    ResizeBuffer(16, buffer, size, false);
    ASSERT_EQ(size, 16);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], i + 1);
    for (int i = 10; i < 16; ++i) EXPECT_EQ(buffer[i], 0);
    ResizeBuffer(4, buffer, size, false);
    EXPECT_EQ(size, 16);
    ResizeBuffer(4, buffer, size, true);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(buffer[3], 4);
    // A size of zero frees the block even though AllowShrink is false.
    ResizeBuffer(0, buffer, size, false);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer, nullptr);

    char* block = static_cast<char*>(std::malloc(8));
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
    FreeMemAndNil(block);
}

// "{8-4-4-4-12}" upper-case hexadecimal, version 4, RFC 4122 variant.
bool WellFormedGuid(const std::string& Guid)
{
    // 38 is 32 digits, 4 dashes and 2 braces; testing the size first keeps front() and back() off
    // an empty string.
    if (Guid.size() != 38 || Guid.front() != '{' || Guid.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        char c = Guid[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    // Index 15 opens the third group and holds the version; index 20 opens the fourth, whose top
    // bits 10 allow only 8, 9, A or B.
    return Guid[15] == '4' && std::string("89AB").find(Guid[20]) != std::string::npos;
}

TEST(OSSystem, GuidsAreFreshAndWellFormed)
{
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        std::string guid = NewGUIDString();
        ASSERT_EQ(guid.size(), 38u);
        ASSERT_TRUE(WellFormedGuid(guid)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(OSSystem, NamesAndClocks)
{
    std::string temp = OSTempPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    EXPECT_LE(OSComputerName().size(), 15u);
    EXPECT_FALSE(OSCurrentDirectory().empty());
    // The folder of this test binary, not the current directory.
    std::string folder = OSProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Holds only while the test executable is named platform_os_tests.
    EXPECT_TRUE(std::filesystem::exists(folder + "platform_os_tests")) << folder;
    EXPECT_EQ(OSPlatformID(), 2);
    EXPECT_GE(OSVersionNumber(), 3.0);
    EXPECT_NE(OSThreadID(), 0u);

    // Days since 1899-12-30: agrees with time() to within a second.
    double expected = 25569.0 + double(std::time(nullptr)) / 86400.0;
    // 25569 days lie between 1899-12-30 and 1970-01-01; the tolerance is two seconds as a fraction
    // of a day.
    EXPECT_NEAR(UTCNow(), expected, 2.0 / 86400.0);
}

}  // namespace
}  // namespace korvex::os
