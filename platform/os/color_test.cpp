/*
 * Tests the colour text in both directions, the refusal of malformed text and the split into red,
 * green and blue. Most cases are tables run through ColorToString, StringToColor or both, with the
 * failing text streamed into the message where the loop alone would not show it.
 */
#include "platform/os/color.h"

#include <gtest/gtest.h>

#include "platform/os/os_errors.h"

namespace korvex::os {
namespace {

// Each row must survive both directions. RGBColor(0, 128, 0) is 0x00008000 and so must come out
// under its name, not as hex.
TEST(ColorText, NamesWhereTheTableHasOneHexOtherwise) {
    const struct {
        TColor Color;
        const char* Text;
    } Cases[] = {
        {clYellow, "clYellow"},      {clBlack, "clBlack"},         {clNone, "clNone"},
        {0x00FFAE1F, "$00FFAE1F"},   {0x0000B977, "$0000B977"},    {0x00001EB0, "$00001EB0"},
        {RGBColor(0, 128, 0), "clGreen"}, {static_cast<TColor>(0xFF00000F), "clBtnFace"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(ColorToString(Case.Color), Case.Text);
        EXPECT_EQ(StringToColor(Case.Text), Case.Color) << Case.Text;
    }
}

// One colour in several spellings: 16756255 is 0xFFAE1F, and six hex digits leave the high byte 0.
// The negative number is the signed reading of 0xFF00000F.
TEST(ColorText, ReadsHexDecimalAndAnyCaseOfNames) {
    EXPECT_EQ(StringToColor("$00ffae1f"), 0x00FFAE1F);
    EXPECT_EQ(StringToColor("$FFAE1F"), 0x00FFAE1F);
    EXPECT_EQ(StringToColor("16756255"), 0x00FFAE1F);
    EXPECT_EQ(StringToColor("CLYELLOW"), clYellow);
    EXPECT_EQ(StringToColor("-16777201"), static_cast<TColor>(0xFF00000F));
}

TEST(ColorText, RefusesWhatIsNoColour) {
    // "0094E6FB" has no "$", so it is read as decimal and stops at the E; "$1FFFFFFFF" has nine
    // digits, one more than 32 bits can hold.
    for (const char* Text : {"", "$", "$1FFFFFFFF", "0094E6FB", "clPink", "12x", "$00FFAE1G", "99999999999", "+"}) {
        // The 7 shows that a failed parse leaves the caller's variable untouched.
        TColor Color = 7;
        EXPECT_FALSE(IdentToColor(Text, Color)) << Text;
        EXPECT_EQ(Color, 7) << Text;
        EXPECT_THROW(StringToColor(Text), EConvertError) << Text;
    }
}

TEST(ColorParts, SplitIntoRedGreenBlue) {
    const TColor Color = 0x00FFAE1F;
    EXPECT_EQ(RedOf(Color), 0x1F);
    EXPECT_EQ(GreenOf(Color), 0xAE);
    EXPECT_EQ(BlueOf(Color), 0xFF);
    EXPECT_EQ(RGBColor(0x1F, 0xAE, 0xFF), Color);
}

}  // namespace
}  // namespace korvex::os

namespace korvex::os {
namespace {

// The values are written out as numbers instead of the constants, so changing a constant in
// color.h fails here.
TEST(ColorNames, EveryNameOfTheTableBothWays) {
    const struct {
        const char* Name;
        TColor Color;
    } Cases[] = {
        {"clBlack", 0x00000000},  {"clMaroon", 0x00000080}, {"clGreen", 0x00008000},
        {"clOlive", 0x00008080},  {"clNavy", 0x00800000},   {"clPurple", 0x00800080},
        {"clTeal", 0x00808000},   {"clGray", 0x00808080},   {"clSilver", 0x00C0C0C0},
        {"clRed", 0x000000FF},    {"clLime", 0x0000FF00},   {"clYellow", 0x0000FFFF},
        {"clBlue", 0x00FF0000},   {"clFuchsia", 0x00FF00FF}, {"clAqua", 0x00FFFF00},
        {"clWhite", 0x00FFFFFF},  {"clMoneyGreen", 0x00C0DCC0}, {"clSkyBlue", 0x00F0CAA6},
        {"clCream", 0x00F0FBFF},  {"clMedGray", 0x00A4A0A0}, {"clNone", 0x1FFFFFFF},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(StringToColor(Case.Name), Case.Color) << Case.Name;
        EXPECT_EQ(ColorToString(Case.Color), Case.Name);
    }
}

// 47479 is 0xB977: green 0xB9, red 0x77, and no blue.
TEST(ColorNames, HexAndDecimalOfOneColourAgree) {
    const TColor Green = StringToColor("$0000B977");
    EXPECT_EQ(StringToColor("47479"), Green);
    EXPECT_EQ(RedOf(Green), 0x77);
    EXPECT_EQ(GreenOf(Green), 0xB9);
    EXPECT_EQ(BlueOf(Green), 0);
    EXPECT_EQ(ColorToString(StringToColor("16756255")), "$00FFAE1F");
    for (const char* Text : {"rumena", "", "$GG"}) {
        // Caught by hand, since EXPECT_THROW would not let the message be examined; it must quote
        // the refused text, even when that is empty.
        try {
            StringToColor(Text);
            ADD_FAILURE() << "no error for \"" << Text << '"';
        } catch (const EConvertError& Error) {
            EXPECT_NE(std::string(Error.what()).find(std::string("'") + Text + "'"), std::string::npos) << Error.what();
        }
    }
}

}  // namespace
}  // namespace korvex::os
