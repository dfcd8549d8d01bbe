/*
 * Checks barcode pictures in two ways: pixel by pixel against a bitmap made with zint, and by
 * decoding or measuring the bars of the symbologies the component draws itself. TZBarCode redraws
 * inside its setters, so a test sets properties and then reads Picture or Width, with no draw call
 * between. The classic cases share one table type and one checking function, which runs each case
 * at six combinations of Atom and Ratio. Postnet is read back from its bar heights, and the EAN
 * guard bars are measured in pixels, since a decoded text says nothing about their length.
 */
#include "app/sales/barcode_testsupport.h"
#include "app/sales/zbarcode.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using korvex::sales::TBarType;
using korvex::sales::TZBarCode;
using namespace korvex::sales;
using korvex::testing::DecodeBarcode;
using korvex::testing::SamePixels;
using korvex::testing::WithWhiteMargin;
using korvex::testing::ZintBitmap;

class ZBarCodeTest : public ::testing::Test {
protected:
    // TZBarCode holds a QFont, and Qt needs its GUI application object before fonts are used, so
    // this runs ahead of each TEST_F body.
    void SetUp() override { korvex::testing::EnsureGuiApplication(); }
};

TEST_F(ZBarCodeTest, QrPayloadIsZintsBitmapAndReadsBack)
{
    for (const char* Payload : korvex::testing::ReceiptQrPayloads) {
        TZBarCode Code;
        Code.SetBarType(tBARCODE_QRCODE);
        Code.SetText(Payload);
        const QImage Expected = ZintBitmap(BARCODE_QRCODE, {Payload}, 2);
        // A version 2 QR code has 25 modules a side; 2 pixels a module make 50.
        EXPECT_EQ(Expected.size(), QSize(50, 50));
        EXPECT_TRUE(SamePixels(Code.Picture(), Expected)) << Payload;
        EXPECT_EQ(DecodeBarcode(WithWhiteMargin(Code.Picture(), 20)), Payload);
    }
}

TEST_F(ZBarCodeTest, RejectedAndEmptyTextsKeepThePicture)
{
    TZBarCode Code;
    Code.SetBarType(tBARCODE_QRCODE);
    Code.SetText(korvex::testing::ReceiptQrPayloads[0]);
    const QImage Before = Code.Picture();
    try {
        // Version 2 holds at most 77 digits, and that at the lowest error correction level, so 80
        // are refused. The redraw runs inside SetText, so the exception comes out of the setter.
        Code.SetText(std::string(80, '7'));
        ADD_FAILURE() << "80 digits fit a version-2 QR code";
    } catch (const EBarcodeError& Error) {
        EXPECT_NE(std::string(Error.what()).find("Error 569"), std::string::npos) << Error.what();
    }
    EXPECT_TRUE(SamePixels(Code.Picture(), Before));
    // Whichever text the refused call left stored, the empty one differs from it, so this is a
    // change and the redraw runs; it has to leave the picture alone.
    Code.SetText("");
    EXPECT_TRUE(SamePixels(Code.Picture(), Before));
}

TEST_F(ZBarCodeTest, StackedAddsRowsOnlyForNewTexts)
{
    TZBarCode Stacked;
    // SetStacked only stores its flag, so it must come before the texts that are to be stacked.
    Stacked.SetStacked(true);
    Stacked.SetBarType(tBARCODE_CODE128);
    Stacked.SetText("A1");
    // An unchanged value causes no redraw; encoding A1 again would add a second row.
    Stacked.SetText("A1");
    EXPECT_TRUE(SamePixels(Stacked.Picture(), ZintBitmap(BARCODE_CODE128, {"A1"}, 0)));
    Stacked.SetText("B2");
    const QImage TwoRows = ZintBitmap(BARCODE_CODE128, {"A1", "B2"}, 0);
    // Shows that two rows differ from one, so that the next comparison can fail if A1 was cleared.
    EXPECT_FALSE(SamePixels(TwoRows, ZintBitmap(BARCODE_CODE128, {"B2"}, 0)));
    EXPECT_TRUE(SamePixels(Stacked.Picture(), TwoRows));

    TZBarCode Plain;
    Plain.SetBarType(tBARCODE_CODE128);
    Plain.SetText("A1");
    Plain.SetText("B2");
    EXPECT_TRUE(SamePixels(Plain.Picture(), ZintBitmap(BARCODE_CODE128, {"B2"}, 0)));
}

TEST_F(ZBarCodeTest, SecondOptionIsResetAfterQr)
{
    TZBarCode Code;
    Code.SetBarType(tBARCODE_QRCODE);
    Code.SetText("12345");
    // The text is kept, so the change of type encodes 12345 again at once. An option left over
    // from the QR code would show in the Code 11 width and pixels.
    Code.SetBarType(tBARCODE_CODE11);
    EXPECT_EQ(Code.Width(), 142);
    EXPECT_TRUE(SamePixels(Code.Picture(), ZintBitmap(BARCODE_CODE11, {"12345"}, 0)));
}

// A plain TEST with a suite name of its own: it calls only free functions, which need no GUI
// application, and GoogleTest does not let TEST and TEST_F share a suite.
TEST(ZBarCodeTypes, ZintNumbersAreZintsOwn)
{
    EXPECT_EQ(ZintSymbology(tBARCODE_CODE11), 1);
    EXPECT_EQ(ZintSymbology(tBARCODE_QRCODE), 58);
    EXPECT_EQ(ZintSymbology(tBARCODE_GRIDMATRIX), 142);
    EXPECT_EQ(tBARCODE_CODE11, 9);
    EXPECT_EQ(tBARCODE_GRIDMATRIX, 92);
    std::set<int> Seen;
    for (int Type = tBARCODE_CODE11; Type <= tBARCODE_GRIDMATRIX; ++Type) {
        const int Number = ZintSymbology(static_cast<TBarType>(Type));
        EXPECT_TRUE(ZBarcode_ValidID(Number)) << Type;
        Seen.insert(Number);
    }
    // 92 - 9 + 1 = 84 types, so a set of this size proves that no two share a number.
    EXPECT_EQ(Seen.size(), 84u);
    EXPECT_EQ(ZintSymbology(btUPCA), 0);
}

// One classic symbol: the values set on the component, and the text the decoder must return,
// including any check digit and padding zeros the component adds.
struct ZbcClassicCase {
    const char* Name;
    TBarType Type;
    std::string Prefix;
    std::string Text;
    std::string AddOn;
    std::string Decoded;
    std::vector<std::string> Options;
    int Widths[6];  // Atom 3 then Atom 4, each for r10to20, r10to25, r10to30
};

// Each case decodes to its data and check character at Atom 3 and 4 and at
// every ratio, and its picture is exactly as wide as worked out by hand.
void ZbcCheckClassicCases(const std::vector<ZbcClassicCase>& Cases)
{
    for (const ZbcClassicCase& Case : Cases) {
        // Column follows the nesting of the two loops, Atom outside and Ratio inside; swapping
        // them would compare with the wrong widths.
        int Column = 0;
        for (int Atom : {3, 4})
            for (TRatio Ratio : {r10to20, r10to25, r10to30}) {
                TZBarCode Code;
                Code.SetAtom(Atom);
                Code.SetRatio(Ratio);
                Code.SetPrefix(Case.Prefix);
                Code.SetAddOn(Case.AddOn);
                Code.SetBarType(Case.Type);
                Code.SetText(Case.Text);
                const std::string Where = std::string(Case.Name) + " at Atom " + std::to_string(Atom) +
                                          ", ratio " + std::to_string(Ratio);
                EXPECT_EQ(Code.Width(), Case.Widths[Column++]) << Where;
                EXPECT_EQ(Code.Picture().height(), 60) << Where;
                // A decoder needs a light quiet zone beside the bars, which the margin supplies.
                EXPECT_EQ(DecodeBarcode(WithWhiteMargin(Code.Picture(), 40), Case.Options), Case.Decoded) << Where;
                if (Atom == 4 && Ratio == r10to25)
                    korvex::testing::SaveArtifact(Code.Picture(), std::string("barcode ") + Case.Name + ".png");
            }
    }
}

TEST_F(ZBarCodeTest, ClassicCode39)
{
    // Seven characters with the two asterisks, each of 6 narrow and 3 wide elements plus a narrow
    // gap, less the last gap. At Atom 3 and ratio 2.5 a wide element is 7 pixels, not 7.5: 7 * (7
    // * 3 + 3 * 7) - 3 = 291. The check character is 1+2+3+4+5 = 15, which is F.
    ZbcCheckClassicCases({
        {"Code 39", btCode39, "", "12345", "", "12345", {}, {270, 291, 333, 360, 402, 444}},
        {"Code 39 check", btCode39wCheck, "", "12345", "", "12345F", {}, {309, 333, 381, 412, 460, 508}},
    });
}

TEST_F(ZBarCodeTest, ClassicEanAndUpc)
{
    // A UPC-A symbol is also an EAN-13 with a leading zero, so the decoder is told to report the
    // 12-digit form.
    const std::vector<std::string> Upc{"-Supca.enable"};
    const std::vector<std::string> UpcAddOns{"-Supca.enable", "-Sean2.enable", "-Sean5.enable"};
    // EAN-13 and UPC-A take 95 modules and 18 of margin: 113 * 3 = 339. All elements are whole
    // modules, so Ratio changes nothing. Prefix 385 and text 12345 are filled with four zeros
    // between them to 12 digits, then check digit 5 follows.
    ZbcCheckClassicCases({
        {"EAN-13", btEAN13, "385", "12345", "", "3850000123455", {}, {339, 339, 339, 452, 452, 452}},
        {"EAN-8", btEAN8, "", "1234567", "", "12345670", {}, {246, 246, 246, 328, 328, 328}},
        {"UPC-A", btUPCA, "", "03600029145", "", "036000291452", Upc, {339, 339, 339, 452, 452, 452}},
        {"UPC-A+2", btUPCA, "", "03600029145", "12", "036000291452\n12", UpcAddOns,
         {414, 414, 414, 552, 552, 552}},
        {"UPC-A+5", btUPCA, "", "03600029145", "12345", "036000291452\n12345", UpcAddOns,
         {495, 495, 495, 660, 660, 660}},
    });
}

TEST_F(ZBarCodeTest, ClassicCode128)
{
    // Each symbol is 11 modules and the stop 13. For 12345: start C, 12, 34, switch to B, 5 and
    // the check make 6 * 11 + 13 = 79 modules, 237 pixels at Atom 3.
    ZbcCheckClassicCases({
        {"Code 128 C", btCode128, "", "123456", "", "123456", {}, {204, 204, 204, 272, 272, 272}},
        {"Code 128 B", btCode128, "", "Racun", "", "Racun", {}, {270, 270, 270, 360, 360, 360}},
        {"Code 128 A", btCode128, "", "\tKAVA", "", "\tKAVA", {}, {270, 270, 270, 360, 360, 360}},
        {"Code 128 C to B", btCode128, "", "12345", "", "12345", {}, {237, 237, 237, 316, 316, 316}},
        {"Code 128 C to B letters", btCode128, "", "1234AB", "", "1234AB", {}, {270, 270, 270, 360, 360, 360}},
        {"Code 128 A to B", btCode128, "", "\ta", "", "\ta", {}, {204, 204, 204, 272, 272, 272}},
        // B, then C for the digit pairs: 11 symbols.
        {"Code 128 B to C", btCode128, "", "KAVA123456", "", "KAVA123456", {}, {369, 369, 369, 492, 492, 492}},
    });
}

TEST_F(ZBarCodeTest, ClassicInterleaved2of5)
{
    // An odd count of digits gets a leading zero, counted after the check digit is added. Here
    // half pixels add up, unlike in Code 39: 123456 at Atom 3 and ratio 2.5 is 12 + 3 * 48 + 13.5
    // = 169.5, cut to 169.
    ZbcCheckClassicCases({
        {"ITF even", btITF, "", "123456", "", "123456", {}, {150, 169, 189, 200, 226, 252}},
        {"ITF even check", btITFwCheck, "", "123456", "", "01234565", {}, {192, 217, 243, 256, 290, 324}},
        {"ITF odd", btITF, "", "1234567", "", "01234567", {}, {192, 217, 243, 256, 290, 324}},
        {"ITF odd check", btITFwCheck, "", "1234567", "", "12345670", {}, {192, 217, 243, 256, 290, 324}},
    });
}

// The height of the dark run from the top of a column.
int ZbcBarHeight(const QImage& Picture, int X)
{
    int Y = 0;
    while (Y < Picture.height() && qGray(Picture.pixel(X, Y)) < 128)
        ++Y;
    return Y;
}

TEST_F(ZBarCodeTest, EanGuardBarsReachHalfwayIntoTheDigits)
{
    // Arial 8 at Atom 4: 32 points, 43 pixels high, so y = (32 + 43) / 2 = 37.
    TZBarCode Code;
    Code.SetBarType(btEAN13);
    Code.SetPrefix("385");
    Code.SetText("12345");
    const QImage& Picture = Code.Picture();
    const int N = 4;
    // Eleven modules of margin come first; the 1 added samples inside the bar, not at its edge.
    // Integer division gives 60 - 18 = 42.
    EXPECT_EQ(ZbcBarHeight(Picture, 11 * N + 1), 60 - 37 / 2);  // start guard
    EXPECT_EQ(ZbcBarHeight(Picture, 57 * N + 1), 60 - 37 / 2);  // centre guard
    EXPECT_EQ(ZbcBarHeight(Picture, 105 * N + 1), 60 - 37 / 2); // end guard
    // Digit 8 (0110111, L parity) begins its first bar at module 15.
    EXPECT_EQ(ZbcBarHeight(Picture, 15 * N + 1), 60 - 37);
}

TEST_F(ZBarCodeTest, PostnetReadsBackFromBarHeights)
{
    for (const std::string Digits : {"12345", "90210", "0"}) {
        TZBarCode Code;
        Code.SetBarType(btPostnet);
        Code.SetAtom(3);
        Code.SetText(Digits);
        int Sum = 0;
        for (char C : Digits)
            Sum += C - '0';
        // The outer modulo turns a 10 into 0 when the sum is already a multiple of ten, as for the
        // text 0.
        const std::string Expected = Digits + static_cast<char>('0' + (10 - Sum % 10) % 10);
        const QImage& Picture = Code.Picture();
        // Five bars a digit and two frame bars, each followed by a space except the last: 12345
        // with its check digit is 63 modules, 189 pixels.
        ASSERT_EQ(Picture.width(), 3 * (10 * static_cast<int>(Expected.size()) + 3));
        // Every bar reaches the bottom; a full one also the top.
        std::string Heights;
        // Bars are 2 modules apart, 6 pixels at Atom 3, and X = 1 is the middle of the first one.
        for (int X = 1; X < Picture.width(); X += 6) {
            if (qGray(Picture.pixel(X, Picture.height() - 1)) >= 128)
                break;
            Heights += qGray(Picture.pixel(X, 0)) < 128 ? 'F' : 'H';
        }
        ASSERT_EQ(Heights.size(), 5 * Expected.size() + 2) << Heights;
        EXPECT_EQ(Heights.front(), 'F');
        EXPECT_EQ(Heights.back(), 'F');
        static const char* const Patterns[] = {"FFHHH", "HHHFF", "HHFHF", "HHFFH", "HFHHF",
                                               "HFHFH", "HFFHH", "FHHHF", "FHHFH", "FHFHH"};
        std::string Read;
        // Starts after the first frame bar and stops before the last. A group that matches no
        // pattern adds no digit, so the comparison below fails.
        for (std::size_t I = 1; I + 5 < Heights.size(); I += 5) {
            const std::string Group = Heights.substr(I, 5);
            for (int Digit = 0; Digit < 10; ++Digit)
                if (Group == Patterns[Digit])
                    Read += static_cast<char>('0' + Digit);
        }
        EXPECT_EQ(Read, Expected);
    }
}

TEST_F(ZBarCodeTest, ColoursAndTransparency)
{
    TZBarCode Code;
    Code.SetbgColor(korvex::os::clYellow);
    Code.SetfgColor(korvex::os::clNavy);
    Code.SetText("1");
    // Yellow and navy differ in their red and blue parts, so a swap of the two channels would
    // show.
    EXPECT_EQ(Code.Picture().pixelColor(0, 0), QColor(0, 0, 128));   // the first bar of "*"
    EXPECT_EQ(Code.Picture().pixelColor(Code.Atom(), 0), QColor(255, 255, 0));
    Code.SetTransparent(true);
    EXPECT_EQ(qAlpha(Code.Picture().pixel(Code.Atom(), 0)), 0);
    EXPECT_EQ(Code.Picture().pixelColor(0, 0), QColor(0, 0, 128));
}

}  // namespace
