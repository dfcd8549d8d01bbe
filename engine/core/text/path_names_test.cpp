/*
 * Checks the path functions, the wildcard matcher and two compare functions, mostly through tables
 * of inputs with expected results. The table loops use EXPECT, so a failing row is reported with
 * its input and the remaining rows still run. Letters beyond ASCII are given as hex escapes, which
 * fix the Windows-1250 bytes regardless of the source file's encoding.
 */
#include "engine/core/text/path_names.h"

#include <gtest/gtest.h>

#include "engine/core/text/compare_functions.h"
#include "platform/os/os_system.h"

namespace rezezo {
namespace {

TEST(MatchWildcard, Table)
{
    // Several rows repeat a name and pattern with one setting changed, so a failure points at that
    // setting. Literals such as "\xE8" "aj.dat" are split because the "a" would otherwise be read
    // as another hex digit of the escape.
    struct Case {
        const char* Name;
        const char* Pattern;
        bool SQLStyle;
        const char* Escape;
        bool CaseSensitive;
        bool Expected;
    } cases[] = {
        {"table.dat", "*.dat", false, "", false, true},
        {"TABLE.DAT", "*.dat", false, "", true, false},
        {"TABLE.DAT", "*.dat", false, "", false, true},
        {"a%b", "a%b", false, "", false, true},
        {"ab", "a_", true, "", false, true},
        {"a_", "a!_", true, "!", false, true},
        {"ab", "a!_", true, "!", false, false},
        {"", "*", false, "", false, true},
        {"", "**", false, "", false, false},
        {"", "%", true, "", false, true},
        {"", "", false, "", false, true},
        {"a", "", false, "", false, false},
        {"abc", "a*", false, "", false, true},
        {"abc", "*c", false, "", false, true},
        {"abc", "a*b*c", false, "", false, true},
        {"abc", "a*d", false, "", false, false},
        {"a?c", "a?c", false, "", false, true},
        {"abc", "a?c", false, "", false, false},  // "?" is no wildcard here
        {"a*c", "a*c", true, "", false, true},    // nor "*" in SQL style
        {"abc", "a*c", true, "", false, false},
        {"\xE8" "aj.dat", "\xC8" "AJ.*", false, "", false, true},  // čaj / ČAJ
        {"\xE8" "aj.dat", "\xC8" "AJ.*", false, "", true, false},
        {"ab", "a!", false, "!", false, false},
        {"a!", "a!", false, "!", false, true},  // an escape at the end stands for itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.Name, c.Pattern, c.SQLStyle, c.Escape, c.CaseSensitive), c.Expected)
            << "'" << c.Name << "' ~ '" << c.Pattern << "'";
}

TEST(MatchWildcard, ManyStarsStayCheap)
{
    // The plain recursive match needs exponential time for this pair.
    std::string name(255, 'a');
    std::string pattern;
    for (int i = 0; i < 60; ++i) pattern += "*a";
    // The name has no "b", so the match must fail after every way of placing sixty "a" has been
    // ruled out. The table settles this in 256 x 123 = 31488 cells.
    EXPECT_FALSE(MatchWildcard(name, pattern + "*b", false, "", false));
    // The closing star takes the letters that the sixty "*a" pairs leave over.
    EXPECT_TRUE(MatchWildcard(name, pattern + "*", false, "", false));
}

TEST(PathNames, DelimitersAndNames)
{
    EXPECT_EQ(PathDelimiterStr(), "/");
    EXPECT_EQ(AltPathDelimiterStr(), "\\");
    EXPECT_EQ(DriveDelimiterStr(), ":");
    EXPECT_EQ(ExtensionDelimiterStr(), ".");

    // The functions listed share one signature, so a plain function pointer can hold them. Label
    // is there because a pointer would not tell in a failure message which function was called.
    struct Case {
        std::string (*Function)(std::string_view);
        const char* Label;
        const char* Input;
        const char* Expected;
    } cases[] = {
        {NormalizePathDelimiters, "Normalize", "c:\\data\\x/y", "c:/data/x/y"},
        {AddTrailingDelimiter, "AddTrailing", " /data ", "/data/"},
        {AddTrailingDelimiter, "AddTrailing", "c:\\data\\", "c:\\data\\"},
        {AddTrailingDelimiter, "AddTrailing", "  ", ""},
        {RemoveTrailingDelimiter, "RemoveTrailing", " /data// ", "/data/"},
        {RemoveTrailingDelimiter, "RemoveTrailing", "data\\", "data"},
        {RemoveLeadingDelimiter, "RemoveLeading", " \\/data", "/data"},
        {RemoveTrailingDelimiters, "RemoveTrailings", "/data/ \\ / ", "/data"},
        {RemoveLeadingDelimiters, "RemoveLeadings", " / \\data/", "data/"},
        {TrimPathDelimiters, "TrimDelimiters", "\\/Memory/\\", "Memory"},
        {ExtractFileName, "ExtractFileName", "c:\\data/Artikli.dat", "Artikli.dat"},
        {ExtractFileName, "ExtractFileName", "c:Artikli.dat", "Artikli.dat"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Function(c.Input), c.Expected) << c.Label << "(" << c.Input << ")";

    EXPECT_EQ(ReplaceFileExt("orders", ".dat", ".dup"), "orders.dup");
    EXPECT_EQ(ReplaceFileExt(" orders.dat ", ".DAT", ".dup"), "orders.dup");
    // ".idx" differs from the old extension, so it stays and the new one is added behind it.
    EXPECT_EQ(ReplaceFileExt("orders.idx", ".dat", ".dup"), "orders.idx.dup");
    EXPECT_EQ(ReplaceFileExt("\xC8" "AJ.DAT", ".dat", ".dup"), "\xC8" "AJ.dup");

    // The directory's ending equals the extension asked for, so these paths stay whole only if the
    // position of the last delimiter is respected.
    for (const char* path : {"c:\\dir.x\\file", "/dir.x/file"})
        EXPECT_EQ(RemoveFileExt(path, ".x"), path);
    EXPECT_EQ(RemoveFileExt("/data/orders.DAT", ".dat"), "/data/orders");
    EXPECT_EQ(RemoveFileExt("c:\\data\\orders.dat", ""), "c:\\data\\orders");
    EXPECT_EQ(RemoveFileExt("orders.dat", ".idx"), "orders.dat");
    EXPECT_EQ(RemoveFileExt("orders", ""), "orders");

    EXPECT_EQ(ExtractBareFileName("c:\\data\\Artikli.dat", ".dat"), "Artikli");
    EXPECT_EQ(ExtractBareFileName("/data/Artikli.DAT", ".dat"), "Artikli");
    EXPECT_EQ(ExtractBareFileName("/data/Artikli.idx", ".dat"), "Artikli.idx");

    EXPECT_FALSE(ContainsPath("main"));
    EXPECT_TRUE(ContainsPath("c:main"));
    EXPECT_TRUE(ContainsPath("data\\main"));
    EXPECT_TRUE(ContainsPath("data/main"));

    EXPECT_TRUE(IsMemoryDatabase("\\Memory\\"));
    EXPECT_TRUE(IsMemoryDatabase("/memory/"));
    EXPECT_TRUE(IsMemoryDatabase("MEMORY"));
    EXPECT_FALSE(IsMemoryDatabase("/data/Memory"));
}

TEST(PathNames, ExpandFileNameMakesAFullPath)
{
    // The expected paths are built from the directory the test runs in, so no fixed location is
    // written into the table.
    const std::string Cwd = korvex::os::OSCurrentDirectory();
    // Stops the test here, because without a current directory ExpandFileName returns relative
    // names without a prefix and the rows built from Cwd would mean nothing.
    ASSERT_FALSE(Cwd.empty());
    // Cutting at the last "/" gives what one ".." should leave of the current directory.
    const std::string Parent = Cwd.substr(0, Cwd.rfind('/'));
    // Full is a std::string because some rows are put together from Cwd and Parent at run time; a
    // const char* into such a temporary would dangle.
    const struct {
        const char* Name;
        std::string Full;
    } Cases[] = {
        {"", ""},
        {"a.scf", Cwd + "/a.scf"},
        {"./x/../y\\z.scf", Cwd + "/y/z.scf"},
        {"../p", Parent + "/p"},
        {"/srv//trgovina/", "/srv/trgovina/"},
        {"\\srv\\trgovina", "/srv/trgovina"},
        {"/a/b/../../../..", "/"},
        {"  /t/./u  ", "/t/u"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(ExpandFileName(Case.Name), Case.Full) << Case.Name;
}

TEST(CompareFunctions, FileNamesAndLockOffsets)
{
    // The first name has a blank at both ends, so the result 0 shows that outer blanks are ignored
    // as well as case.
    EXPECT_EQ(CompareFileNames(" /data/Artikli.dat ", "/DATA/ARTIKLI.DAT"), 0);
    EXPECT_EQ(CompareFileNames("\xE8" "aj", "\xC8" "AJ"), 0);
    EXPECT_EQ(CompareFileNames("a", "b"), -1);
    EXPECT_EQ(CompareFileNames("b", "A"), 1);
    EXPECT_EQ(CompareFileNames("z", "\xC8"), -1);  // bytes above 0x7F sort after ASCII
    // A name sorts after its own beginning.
    EXPECT_EQ(CompareFileNames("ab", "a"), 1);

    // 0x100000000 has only zeros in its low 32 bits, so a compare cut to 32 bits would see 0
    // against 0xFFFFFFFF and give the wrong sign.
    korvex::os::TLockRange range{0x100000000, 0x100000000, 1};
    EXPECT_EQ(CompareLockOffsets(range, 0xFFFFFFFF), 1);
    EXPECT_EQ(CompareLockOffsets(range, 0x100000000), 0);
    // Narrowing the difference to 32 bits would leave 1 here, a positive result where -1 is due.
    EXPECT_EQ(CompareLockOffsets(range, 0x7FFFFFFFFFFFFFFF), -1);
}

}  // namespace
}  // namespace rezezo
