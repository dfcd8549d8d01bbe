/*
 * Checks the barcode control by drawing it into white images and examining the pixels. Receipt QR
 * codes are painted, printed and rendered through a whole report, then decoded and compared with
 * their payload, while the bounding box of the dark pixels shows where the symbol landed. Other
 * tests cover automatic sizing, inputs that must draw nothing, and the background colour. A
 * painter has to be finished before its image is read.
 */
#include "app/sales/barcode_testsupport.h"
#include "app/sales/qbarcode.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/report/report.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace korvex::sales;
using korvex::testing::DecodeBarcode;

class BarCodeControlTest : public ::testing::Test {
protected:
    void SetUp() override { korvex::testing::EnsureGuiApplication(); }
};

QImage QbcWhiteImage(int Width, int Height, int Dpi)
{
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Qt::white);
    // An inch is 0.0254 m, so 96 dpi becomes 3780 dots per metre and 203 dpi becomes 7992.
    const int DotsPerMeter = static_cast<int>(std::lround(Dpi / 0.0254));
    Image.setDotsPerMeterX(DotsPerMeter);
    Image.setDotsPerMeterY(DotsPerMeter);
    return Image;
}

// The bounding box of the dark pixels; empty when there are none.
QRect QbcDarkBounds(const QImage& Image)
{
    // A default QRect is null, and uniting it with a pixel's rectangle yields just that rectangle,
    // so the first dark pixel needs no special case.
    QRect Bounds;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
            if (qGray(Image.pixel(X, Y)) < 128)
                Bounds |= QRect(X, Y, 1, 1);
    return Bounds;
}

// Sets the size and content but not the position, which each test chooses for itself.
TBarCode& QbcReceiptQr(TBarCode& Control, const char* Payload)
{
    Control.SetWidth(73);
    Control.SetHeight(73);
    Control.SetBarType(tBARCODE_QRCODE);
    Control.SetText(Payload);
    return Control;
}

TEST_F(BarCodeControlTest, ReceiptQrPaintedOnScreenReadsBack)
{
    for (const char* Payload : korvex::testing::ReceiptQrPayloads) {
        TBarCode Control;
        QbcReceiptQr(Control, Payload);
        // 153 = 40 + 73 + 40: the white border gives the decoder a quiet zone around the symbol.
        QImage Screen = QbcWhiteImage(153, 153, 96);
        {
            // The inner scope destroys the painter, which ends painting before the pixels are
            // read.
            QPainter Painter(&Screen);
            Painter.translate(40, 40);
            Control.Paint(Painter);
        }
        // Exact equality holds only if the picture has no margin of its own and the stretch fills
        // the whole rectangle.
        EXPECT_EQ(QbcDarkBounds(Screen), QRect(40, 40, 73, 73));
        EXPECT_EQ(DecodeBarcode(Screen), Payload);
        korvex::testing::SaveArtifact(Screen, "receipt qr on screen.png");
    }
}

TEST_F(BarCodeControlTest, ReceiptQrPrintedAt203DpiReadsBackInsideItsRectangle)
{
    // Layout pixels are 96 to the inch, so each one covers about 2.11 device pixels and edges fall
    // between whole pixels; the bounds below therefore use floor and ceil.
    const double Scale = 203.0 / 96.0;
    for (const char* Payload : korvex::testing::ReceiptQrPayloads) {
        TBarCode Control;
        QbcReceiptQr(Control, Payload);
        Control.SetLeft(20);
        Control.SetTop(10);
        // Layout rectangle (30, 194, 73, 73) after the band offset (10, 184).
        QImage Paper = QbcWhiteImage(static_cast<int>(std::ceil(133 * Scale)), static_cast<int>(std::ceil(297 * Scale)),
                                     203);
        {
            QPainter Painter(&Paper);
            Painter.scale(Scale, Scale);
            Control.Print(Painter, 10, 184);
        }
        const QRect Dark = QbcDarkBounds(Paper);
        // Stops the test here if nothing was drawn, since the edges of an empty rectangle would
        // mean nothing below.
        ASSERT_FALSE(Dark.isEmpty());
        EXPECT_GE(Dark.left(), static_cast<int>(std::floor(30 * Scale)));
        EXPECT_GE(Dark.top(), static_cast<int>(std::floor(194 * Scale)));
        // QRect's right() and bottom() are the last pixel inside, hence the strict comparison: 103
        // * Scale is about 217.8, so the last dark column may be 217 at most.
        EXPECT_LT(Dark.right(), static_cast<int>(std::ceil(103 * Scale)));
        EXPECT_LT(Dark.bottom(), static_cast<int>(std::ceil(267 * Scale)));
        // The finder patterns reach the rectangle's corners.
        EXPECT_LE(Dark.left(), static_cast<int>(std::ceil(30 * Scale)));
        // 267 * Scale is about 564.6, so the last dark row must be 563 or 564.
        EXPECT_GE(Dark.bottom(), static_cast<int>(std::floor(267 * Scale)) - 1);
        EXPECT_EQ(DecodeBarcode(Paper), Payload);
        korvex::testing::SaveArtifact(Paper, "receipt qr at 203 dpi.png");
    }
}

TEST_F(BarCodeControlTest, PictureHeightFollowsTheControlAndAutoWidthCountsCharacters)
{
    TBarCode Control;
    Control.SetText("1");  // Code 39, Atom 4, ratio 2.5: 3 × (30 + 28) − 4 = 170 pixels
    QImage Screen = QbcWhiteImage(200, 100, 96);
    QPainter Painter(&Screen);
    Control.Paint(Painter);
    // Integer division: 10200 / 80 gives 127, not 127.5.
    EXPECT_EQ(Control.Barcode().Height(), 170 * 60 / 80);
    EXPECT_EQ(Control.Width(), 80);

    Control.AutoWidth = true;
    Control.SetText("12345");
    Control.Paint(Painter);
    // Five characters plus Code 39's start and stop make 7, times the default CharWidth of 7.
    EXPECT_EQ(Control.Width(), 7 * 7);

    Control.SetBarType(tBARCODE_QRCODE);
    // The width is set anew because AutoWidth has left it at 49; a QR code has no character count,
    // so this value must survive the next Paint although AutoWidth is still on.
    Control.SetWidth(73);
    Control.Paint(Painter);
    EXPECT_EQ(Control.Width(), 73);
    // Painting ends explicitly here, as this painter shares its scope with the check that reads
    // the image.
    Painter.end();
    EXPECT_FALSE(QbcDarkBounds(Screen).isEmpty());
}

TEST_F(BarCodeControlTest, ZeroSizesAndZeroAtomDrawNothing)
{
    struct Case {
        const char* Name;
        int Width;
        int Height;
        int Atom;
        bool AutoWidth;
    };
    // The two sizes stop Prepare at its first test. With a zero atom the sizes are valid, so the
    // blank page depends on the code giving no picture, and the last case also passes through the
    // Code 128 count that divides by the atom.
    const Case Cases[] = {
        {"zero width", 0, 60, 4, false},
        {"zero height", 80, 0, 4, false},
        {"zero atom", 80, 60, 0, false},
        {"zero atom, auto width", 80, 60, 0, true},
    };
    for (const Case& C : Cases) {
        TBarCode Control;
        Control.SetWidth(C.Width);
        Control.SetHeight(C.Height);
        Control.AutoWidth = C.AutoWidth;
        Control.Barcode().SetAtom(C.Atom);
        Control.SetBarType(btCode128);
        Control.SetText("123456");
        QImage Page = QbcWhiteImage(200, 200, 96);
        {
            QPainter Painter(&Page);
            // Paint runs again after Print to show that a failed attempt leaves nothing behind
            // that a later call would draw.
            Control.Paint(Painter);
            Control.Print(Painter, 10, 10);
            Control.Paint(Painter);
        }
        EXPECT_TRUE(QbcDarkBounds(Page).isEmpty()) << C.Name;
    }
}

TEST_F(BarCodeControlTest, ColorIsTheBackgroundOfTheOwnedCode)
{
    TBarCode Control;
    Control.SetColor(korvex::os::clYellow);
    EXPECT_EQ(Control.Barcode().bgColor(), korvex::os::clYellow);
    EXPECT_EQ(Control.Color(), korvex::os::clYellow);
}

TEST_F(BarCodeControlTest, ReceiptQrInASummaryBandReadsBackFromTheRenderedPage)
{
    using namespace korvex::report;
    const char* Payload = korvex::testing::ReceiptQrPayloads[1];
    TReport Report;
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    Report.AddBand(rbTitle, 98);
    auto& Summary = Report.AddBand(rbSummary, 288);
    auto& Qr = Summary.Add<TBarCode>();
    Qr.SetLeft(100);
    Qr.SetTop(184);
    Qr.SetWidth(73);
    Qr.SetHeight(73);
    Qr.SetBarType(tBARCODE_QRCODE);
    Qr.Frame().DrawBottom = true;
    // The text is set only when the band is about to print, so the barcode must be built from the
    // value present at that moment. The lambda holds references to locals, which outlive the
    // Prepare call below.
    Summary.BeforePrint = [&](TReportBand&, bool&) { Qr.SetText(Payload); };
    const TPreparedReport Prepared = Report.Prepare();
    const QImage Page = Prepared.RenderPage(0, 203);
    Prepared.SavePagePng(0, (korvex::testing::ArtifactsDir() / "receipt qr in summary band.png").string(), 203);
    EXPECT_EQ(DecodeBarcode(Page), Payload);
    // The symbol and its frame's bottom line inside the printable's rectangle.
    const double Scale = 203.0 / 96;
    // The title band's 98 pixels push the summary band down, so the symbol's top lies at 98 + 184
    // = 282 layout pixels. Left plus width gives the edge just past the last dark pixel, and 1.5
    // device pixels allow for rounding.
    const QRect Dark = QbcDarkBounds(Page);
    EXPECT_NEAR(Dark.left(), 100 * Scale, 1.5);
    EXPECT_NEAR(Dark.top(), (98 + 184) * Scale, 1.5);
    EXPECT_NEAR(Dark.left() + Dark.width(), 173 * Scale, 1.5);
    EXPECT_NEAR(Dark.top() + Dark.height(), (98 + 184 + 73) * Scale, 1.5);
    // The frame's line runs the rectangle's whole width at its bottom.
    const int FrameRow = static_cast<int>((98 + 184 + 72.5) * Scale);
    // Samples ten columns from 100.5 to 172.5, the middles of the first and last layout columns,
    // so a line that stops short at either end fails.
    for (double X = 100.5; X < 173; X += 8)
        EXPECT_LT(qGray(Page.pixel(static_cast<int>(X * Scale), FrameRow)), 128) << X;
}

}  // namespace
