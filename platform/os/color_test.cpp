#include "platform/os/color.h"

#include <gtest/gtest.h>

#include "platform/os/os_errors.h"

namespace korvex::os {
namespace {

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

TEST(ColorText, ReadsHexDecimalAndAnyCaseOfNames) {
    EXPECT_EQ(StringToColor("$00ffae1f"), 0x00FFAE1F);
    EXPECT_EQ(StringToColor("$FFAE1F"), 0x00FFAE1F);
    EXPECT_EQ(StringToColor("16756255"), 0x00FFAE1F);
    EXPECT_EQ(StringToColor("CLYELLOW"), clYellow);
    EXPECT_EQ(StringToColor("-16777201"), static_cast<TColor>(0xFF00000F));
}

TEST(ColorText, RefusesWhatIsNoColour) {
    for (const char* Text : {"", "$", "$1FFFFFFFF", "0094E6FB", "clPink", "12x", "$00FFAE1G", "99999999999", "+"}) {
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
