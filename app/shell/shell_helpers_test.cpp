/*
 * Exercises the shell's clock text, year and month bounds, fiscal-mode check, grid settings kept
 * in Resolucija.txt, and button painting. Cases that touch the disk work in a temporary folder of
 * their own and compare file contents byte for byte, so line endings count. The Resolucija cases
 * follow the file's life: defaults are written once, an existing file is left alone, a failed
 * write raises, and two readers take the values back, one plain and one bounded. The palette cases
 * build real controls and therefore run on the UI fixture.
 */
#include "app/shell/shell_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/shell/palette.h"
#include "app/shell/schema/resolucija.h"
#include "platform/os/os_errors.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::shell {
namespace {

using testing::TempDir;

// Binary mode keeps "\r\n" as two bytes, which the exact comparisons below depend on. A file that
// cannot be opened reads as empty text.
std::string HelperFileText(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// next call reads it. An existing file is replaced, but its folder must already exist.
void HelperWriteFile(const std::string& Path, const std::string& Text)
{
    std::ofstream(Path, std::ios::binary) << Text;
}

// The trailing slash belongs to the folder strings these helpers are given; "missing/" and "ro/"
// below keep to the same form.
std::string Folder(const TempDir& Dir) { return Dir.path().string() + "/"; }

TEST(ShellHelpers, OblikaUreKeepsHoursAndMinutes)
{
    // A part counts only when a colon ends it: "14:58:07" gives 14 and 58, "14:58" has no colon
    // after the 58 and gives "14:", and "abc" leaves just the separator. Hours are not padded, so
    // 9 stays 9.
    const std::pair<QString, QString> Cases[] = {
        {"14:58:07", "14:58"}, {"9:05:00", "9:05"}, {"abc", ":"}, {"", ":"}, {"14:58", "14:"}, {"0:00:00.000", "0:00"},
    };
    for (const auto& [Text, Expected] : Cases) EXPECT_EQ(OblikaUre(Text), Expected) << Text.toStdString();
}

TEST(ShellHelpers, YearAndMonthBounds)
{
    // A leap day with a time down to the millisecond shows both effects at once: the two starts
    // must drop the time, and the month's end must replace it with 23:59:59.999.
    const rezezo::TDateTime LeapDay = rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2024, 2, 29),
                                                              *rezezo::TryEncodeTime(13, 45, 10, 5));
    EXPECT_EQ(ZacetekLeta(LeapDay), *rezezo::TryEncodeDate(2024, 1, 1));
    EXPECT_EQ(ZacetekMeseca(LeapDay), *rezezo::TryEncodeDate(2024, 2, 1));
    EXPECT_EQ(KonecMeseca(LeapDay), rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2024, 2, 29),
                                                            *rezezo::TryEncodeTime(23, 59, 59, 999)));
    // December ends on the 31st, February of a common year on the 28th.
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(KonecMeseca(*rezezo::TryEncodeDate(2026, 12, 3)), Year, Month, Day);
    EXPECT_EQ(Day, 31);
    rezezo::DecodeDate(KonecMeseca(*rezezo::TryEncodeDate(2026, 2, 3)), Year, Month, Day);
    EXPECT_EQ(Day, 28);
}

TEST(ShellHelpers, FiscalModeNeedsProductionAndTheCertificateFile)
{
    TempDir Program;
    const std::string ProgramFolder = Folder(Program);
    // The same call fails here and succeeds once the file has been created, so the file's
    // existence is the only difference between the two results.
    EXPECT_FALSE(AliZaresFURS(true, "Certifikat/blagajna.p12", ProgramFolder));
    std::filesystem::create_directories(Program.path() / "Certifikat");
    HelperWriteFile(Program.file("Certifikat/blagajna.p12"), "p12");
    EXPECT_TRUE(AliZaresFURS(true, "Certifikat/blagajna.p12", ProgramFolder));
    // The certificate is still there, so this false comes from the first argument alone.
    EXPECT_FALSE(AliZaresFURS(false, "Certifikat/blagajna.p12", ProgramFolder));
    // An empty setting names the program folder itself, not a certificate.
    EXPECT_FALSE(AliZaresFURS(true, "", ProgramFolder));
    EXPECT_FALSE(AliTamberic());
}

TEST(Resolucija, DefaultsOfEachScreenWidth)
{
    // Each text is compared whole, which makes the order of the lines, the ";" and the closing
    // "\r\n" part of the expected format.
    const std::pair<int, const char*> Cases[] = {
        {1920, "sirina;160\r\nvisina;138\r\nrazmikx;5\r\nrazmiky;6\r\nstolpci;4\r\nvrstice;9\r\n"},
        {1280, "sirina;105\r\nvisina;100\r\nrazmikx;9\r\nrazmiky;5\r\nstolpci;5\r\nvrstice;9\r\n"},
        {1024, "sirina;84\r\nvisina;100\r\nrazmikx;9\r\nrazmiky;5\r\nstolpci;5\r\nvrstice;9\r\n"},
        {1366, "sirina;114\r\nvisina;100\r\nrazmikx;9\r\nrazmiky;5\r\nstolpci;5\r\nvrstice;9\r\n"},
        {1600, "sirina;160\r\nvisina;145\r\nrazmikx;6\r\nrazmiky;5\r\nstolpci;4\r\nvrstice;9\r\n"},
    };
    for (const auto& [Width, Expected] : Cases) {
        // Every width needs a fresh folder, because a file left by the previous width would not be
        // overwritten.
        TempDir Data;
        EXPECT_TRUE(NapisiResolucijoTXT(Folder(Data), Width));
        EXPECT_EQ(HelperFileText(Data.file("Resolucija.txt")), Expected) << Width;
        // Only the file itself is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Data.path()), {}), 1);
    }
}

TEST(Resolucija, AnExistingFileKeepsItsBytes)
{
    TempDir Data;
    HelperWriteFile(Data.file("Resolucija.txt"), "x;1\n");
    // False means that a file was already there and nothing was written; a write that fails throws
    // instead, as the next test shows.
    EXPECT_FALSE(NapisiResolucijoTXT(Folder(Data), 1280));
    EXPECT_EQ(HelperFileText(Data.file("Resolucija.txt")), "x;1\n");
}

TEST(Resolucija, AFolderThatCannotTakeTheFileRaisesAndLeavesNothing)
{
    TempDir Data;
    EXPECT_THROW(NapisiResolucijoTXT(Data.file("missing/"), 1920), os::EInOutError);
    // A folder that is not writable (root writes anyway, so only as others).
    std::filesystem::create_directories(Data.path() / "ro");
    // Read and execute without write lets the folder be entered and listed while no file can be
    // created in it.
    std::filesystem::permissions(Data.path() / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access((Data.path() / "ro").c_str(), W_OK) != 0) {
        EXPECT_THROW(NapisiResolucijoTXT(Data.file("ro/"), 1920), os::EInOutError);
    }
    std::filesystem::permissions(Data.path() / "ro", std::filesystem::perms::owner_all);
    // A partly written or temporary file left by the failed call would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(Data.path() / "ro"));
    EXPECT_FALSE(std::filesystem::exists(Data.path() / "missing"));
}

TEST(Resolucija, ReadingTakesLinesByPosition)
{
    TempDir Data;
    const std::string F = Folder(Data);
    // Without the file: the defaults.
    const std::pair<const char*, double> Defaults[] = {{"KorekturaSirine", 1.0}, {"KorekturaVisine", 1.0},
                                                       {"RazmikX", 5},           {"RazmikY", 6},
                                                       {"StStolpcevGumbov", 4},  {"StVrsticGumbov", 9}};
    // The gaps and counts equal those written for width 1920, but both factors are 1.0, not the
    // 1.6 and 1.38 that its 160 and 138 would read as.
    for (const auto& [Name, Value] : Defaults) EXPECT_EQ(PreberiResolucijoTXT(F, Name), Value) << Name;
    // Names are never compared; values stop at the first non-digit; a line
    // without ";" gives its first five characters; missing lines read 0.
    HelperWriteFile(Data.file("Resolucija.txt"), "a;160\r\nb;138xyz\r\nc;7\r\n12\nvrstice;abc\r\n");
    // The first two lines are hundredths, so 160 reads as 1.6 and "138xyz" as 1.38. The bare "12"
    // is the fourth line and gives RazmikY, "vrstice;abc" is the fifth and gives 0 columns
    // whatever its name says, and the absent sixth line gives 0 rows.
    const std::pair<const char*, double> Read[] = {{"KorekturaSirine", 1.6}, {"KorekturaVisine", 1.38},
                                                   {"RazmikX", 7},           {"RazmikY", 12},
                                                   {"StStolpcevGumbov", 0},  {"StVrsticGumbov", 0}};
    for (const auto& [Name, Value] : Read) EXPECT_DOUBLE_EQ(PreberiResolucijoTXT(F, Name), Value) << Name;
    // Read anew at every call.
    HelperWriteFile(Data.file("Resolucija.txt"), "sirina;160\r\nvisina;138\r\nrazmikx;5\r\nrazmiky;6\r\nstolpci;4\r\nvrstice;7\r\n");
    EXPECT_EQ(PreberiResolucijoTXT(F, "StVrsticGumbov"), 7);
}

TEST(Resolucija, TheBoundedReadKeepsRowsAndFactorsToWhatTheGridShows)
{
    TempDir Data;
    const std::string F = Folder(Data);
    // One case: the whole text of the file, the name asked for and the value expected back.
    struct TPrimer {
        const char* Datoteka;
        const char* Ime;
        double Vrednost;
    };
    // Row counts 7 and 8 pass through, while 0, 6 and 12 fall back to 9. A factor line of 0 or -20
    // gives 1.0, yet 105 stays 1.05. A gap of 0 is kept, since only rows and factors are bounded.
    for (const TPrimer& P : {
             TPrimer{"s;160\r\nv;138\r\nx;5\r\ny;6\r\nc;4\r\nvrstice;0\r\n", "StVrsticGumbov", 9},
             TPrimer{"s;160\r\nv;138\r\nx;5\r\ny;6\r\nc;4\r\nvrstice;12\r\n", "StVrsticGumbov", 9},
             TPrimer{"s;160\r\nv;138\r\nx;5\r\ny;6\r\nc;4\r\nvrstice;6\r\n", "StVrsticGumbov", 9},
             TPrimer{"s;160\r\nv;138\r\nx;5\r\ny;6\r\nc;4\r\nvrstice;7\r\n", "StVrsticGumbov", 7},
             TPrimer{"s;160\r\nv;138\r\nx;5\r\ny;6\r\nc;4\r\nvrstice;8\r\n", "StVrsticGumbov", 8},
             TPrimer{"sirina;0\r\nv;138\r\n", "KorekturaSirine", 1.0},
             TPrimer{"sirina;-20\r\nv;0\r\n", "KorekturaVisine", 1.0},
             TPrimer{"sirina;-20\r\nv;0\r\n", "KorekturaSirine", 1.0},
             TPrimer{"sirina;105\r\nv;138\r\nx;0\r\n", "KorekturaSirine", 1.05},
             TPrimer{"sirina;105\r\nv;138\r\nx;0\r\n", "RazmikX", 0},
         }) {
        SCOPED_TRACE(std::string(P.Datoteka) + " " + P.Ime);
        HelperWriteFile(Data.file("Resolucija.txt"), P.Datoteka);
        EXPECT_DOUBLE_EQ(PreberiResolucijoVMejah(F, P.Ime), P.Vrednost);
    }
}

class PaletteTest : public testing::UiTest {};

TEST_F(PaletteTest, PaintingSetsEveryColourAndABadTextChangesNothing)
{
    ui::TTouchButton Button(nullptr);
    // Caption and hint start out filled, so that the empty texts passed to DolociGumb show up as a
    // change.
    Button.SetCaption("prej");
    Button.SetHint("namig");
    DolociGumb(Button, "$00FFAE1F", "", "");
    EXPECT_EQ(Button.Caption(), "");
    EXPECT_EQ(Button.Hint(), "");
    for (os::TColor C : {Button.Color(), Button.ColorTo(), Button.ColorMirror(), Button.ColorMirrorTo(),
                         Button.ColorHot(), Button.ColorHotTo(), Button.ColorMirrorHot(), Button.ColorMirrorHotTo()})
        EXPECT_EQ(C, BarvaSvetloModraColor);
    DolociBarvoGumba(Button, "clRed");
    EXPECT_EQ(Button.ColorMirrorHotTo(), os::clRed);
    // "modra" is no colour text, so the call must throw before it applies anything: the caption
    // stays empty instead of becoming "h" or "c", and the colour stays the red set just above.
    EXPECT_THROW(DolociGumb(Button, "modra", "h", "c"), os::EConvertError);
    EXPECT_EQ(Button.Caption(), "");
    EXPECT_EQ(Button.Color(), os::clRed);

    ui::TTouchPanel Panel(nullptr);
    // For a panel, "clNone" is expected to paint all four colours black.
    DolociBarvopanela(Panel, "clNone");
    for (os::TColor C : {Panel.Color(), Panel.ColorTo(), Panel.ColorMirror(), Panel.ColorMirrorTo()})
        EXPECT_EQ(C, BarvaCrnaColor);
}

TEST_F(PaletteTest, LogoColourGoesToTheSecondLabelOnly)
{
    ui::TLabel First(nullptr), Second(nullptr);
    const os::TColor Before = First.Font().Color;
    PostaviLogo(First, Second);
    EXPECT_EQ(First.Font().Color, Before);
    // 45811 is 0x0000B2F3.
    EXPECT_EQ(Second.Font().Color, 45811);
}

}  // namespace
}  // namespace korvex::shell
