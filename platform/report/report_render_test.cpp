/*
 * Renders prepared reports to PDF and to images and measures the result: word boxes and font names
 * read back from the PDF, colours of single pixels, and the permissions of the written files. The
 * tests build a report from bands, call Prepare, and then render or save what it returns at a
 * chosen resolution. Positions are in layout pixels of 1/96 inch, which AtDpi turns into device
 * pixels and a factor of 0.75 into points.
 */
#include "platform/report/report.h"
#include "platform/report/report_testsupport.h"

#include "platform/os/temp_dir_testsupport.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace korvex::report {
namespace report_render_test {

using korvex::testing::PdfFontNames;
using korvex::testing::PdfWords;
using korvex::testing::PdfWordsNamed;

std::string Artifact(const std::string& Name) { return (korvex::testing::ArtifactsDir() / Name).string(); }

// Device pixels of a layout position at Dpi.
double AtDpi(double Pixels, int Dpi) { return Pixels * Dpi / 96.0; }

// Coordinates are cut down to whole pixels: layout position 153 at 203 dpi is 323.5 and reads
// column 323.
os::TColor PixelColor(const QImage& Image, double X, double Y)
{
    const QRgb Pixel = Image.pixel(static_cast<int>(X), static_cast<int>(Y));
    return os::RGBColor(qRed(Pixel), qGreen(Pixel), qBlue(Pixel));
}

// Compares red, green and blue separately; a Tolerance of 0 asks for the exact colour, which suits
// flat fills probed away from their edges.
void ExpectNearColor(const QImage& Image, double X, double Y, os::TColor Expected, int Tolerance)
{
    const os::TColor Got = PixelColor(Image, X, Y);
    EXPECT_LE(std::abs(os::RedOf(Got) - os::RedOf(Expected)), Tolerance) << X << "," << Y << " " << std::hex << Got;
    EXPECT_LE(std::abs(os::GreenOf(Got) - os::GreenOf(Expected)), Tolerance) << X << "," << Y << " " << std::hex << Got;
    EXPECT_LE(std::abs(os::BlueOf(Got) - os::BlueOf(Expected)), Tolerance) << X << "," << Y << " " << std::hex << Got;
}

// Fills its rectangle black when rendered.
class RenderTestBlock : public TReportPrintable {
public:
    void Print(QPainter& Painter, int BandLeft, int BandTop) override
    {
        // The band's offsets are added to the block's own position in layout pixels; scaling to
        // the device is left to the painter.
        Painter.fillRect(QRect(Left() + BandLeft, Top() + BandTop, Width(), Height()), Qt::black);
        ++Prints;
    }
    int Prints = 0;
};

class ReportRenderTest : public ::testing::Test {
protected:
    void SetUp() override { korvex::testing::EnsureGuiApplication(); }
};

TEST_F(ReportRenderTest, TextKeepsItsSizeAtEveryResolutionInArialMetrics)
{
    TReport Report;
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    auto& Title = Report.AddBand(rbTitle, 40);
    auto& Plain = Title.Add<TReportLabel>();
    Plain.SetCaption("Navadno");
    auto& Bold = Title.Add<TReportLabel>();
    Bold.SetCaption("Krepko");
    Bold.SetTop(20);
    Bold.Font().Bold = true;
    const TPreparedReport Prepared = Report.Prepare();
    double Heights[2] = {0, 0};
    double Widths[2] = {0, 0};
    // The resolutions differ by a factor of four, so a text size that depended on them would show
    // clearly between the two files.
    const int Resolutions[2] = {300, 1200};
    for (int I = 0; I < 2; ++I) {
        const std::string Path = Artifact("report text at " + std::to_string(Resolutions[I]) + " dpi.pdf");
        Prepared.SaveToPdf(Path, Resolutions[I]);
        const auto Words = PdfWordsNamed(PdfWords(Path), "Navadno");
        ASSERT_EQ(Words.size(), 1u);
        Heights[I] = Words[0].YMax - Words[0].YMin;
        Widths[I] = Words[0].XMax - Words[0].XMin;
        // An 8-point font's box, not one scaled a second time.
        EXPECT_GT(Heights[I], 8) << Resolutions[I];
        EXPECT_LT(Heights[I], 10) << Resolutions[I];
        std::vector<std::string> Fonts = PdfFontNames(Path);
        std::sort(Fonts.begin(), Fonts.end());
        EXPECT_EQ(Fonts, (std::vector<std::string>{"LiberationSans", "LiberationSans-Bold"})) << Resolutions[I];
    }
    EXPECT_NEAR(Heights[0], Heights[1], 0.01);
    EXPECT_NEAR(Widths[0], Widths[1], 0.05);
    // Liberation Sans has Arial's advance widths: "Navadno" at 8 points.
    EXPECT_NEAR(Widths[1], TextWidth(TReportFont{}, "Navadno") * 0.75, 0.1);
}

TEST_F(ReportRenderTest, BandColourLogoAndPrintableLandWhereTheLayoutSays)
{
    korvex::testing::TempDir Dir;
    const std::string Logo = Dir.file("MPLogotip.jpg");
    const os::TColor LogoColor = os::RGBColor(200, 40, 60);
    {
        QImage Picture(120, 40, QImage::Format_RGB32);
        Picture.fill(QColor(200, 40, 60));
        // JPEG is lossy, so the logo's colour is later compared with a tolerance of 6, where flat
        // fills allow 0.
        ASSERT_TRUE(Picture.save(QString::fromStdString(Logo), "JPEG", 95));
    }
    TReport Report;
    // A left margin of 10 layout pixels.
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 10 * 25.4 / 96, 1, true};
    auto& Header = Report.AddBand(rbPageHeader, 184);
    auto& Image = Header.Add<TReportImage>();
    Image.Picture().LoadFromFile(Logo);
    Image.SetStretch(true);
    Image.SetLeft(56);
    Image.SetTop(1);
    Image.SetWidth(174);
    Image.SetHeight(64);
    auto& Title = Report.AddBand(rbTitle, 40);
    auto& Block = Title.Add<RenderTestBlock>();
    Block.SetLeft(20);
    Block.SetTop(10);
    Block.SetWidth(30);
    Block.SetHeight(20);
    auto& Columns = Report.AddBand(rbColumnHeader, 22);
    Columns.SetColor(os::clSilver);
    auto& Article = Columns.Add<TReportLabel>();
    Article.SetCaption("Artikel");
    auto& Price = Columns.Add<TReportLabel>();
    Price.SetCaption("Cena");
    Price.SetLeft(150);
    Price.SetWidth(100);
    Price.SetAlignment(taRightJustify);
    auto& Summary = Report.AddBand(rbSummary, 20);
    Summary.Frame().DrawBottom = true;
    auto& Rule = Summary.Add<TReportShape>();
    Rule.SetShape(qrsHorLine);
    Rule.SetTop(4);
    Rule.SetHeight(5);
    Rule.SetWidth(100);
    Rule.SetPenWidth(2);

    const TPreparedReport Prepared = Report.Prepare();
    // Prepare lays out the bands without calling Print. RenderPage and SavePagePng then draw the
    // page once each, which makes 2, counted on the very block that Report holds.
    EXPECT_EQ(Block.Prints, 0);
    const int Dpi = 203;
    const QImage Page = Prepared.RenderPage(0, Dpi);
    Prepared.SavePagePng(0, Artifact("report colours and logo at 203 dpi.png"), Dpi);
    EXPECT_EQ(Block.Prints, 2);
    EXPECT_EQ(Page.width(), static_cast<int>(std::lround(72.76 / 25.4 * Dpi)));

    // The logo's colour at the centre of its rectangle, white around it.
    ExpectNearColor(Page, AtDpi(10 + 56 + 87, Dpi), AtDpi(1 + 32, Dpi), LogoColor, 6);
    ExpectNearColor(Page, AtDpi(10 + 56 - 2, Dpi), AtDpi(33, Dpi), os::clWhite, 0);
    ExpectNearColor(Page, AtDpi(10 + 56 + 174 + 2, Dpi), AtDpi(33, Dpi), os::clWhite, 0);
    ExpectNearColor(Page, AtDpi(10 + 56 + 87, Dpi), AtDpi(1 + 64 + 2, Dpi), os::clWhite, 0);

    // The printable's rectangle: (band offset + position) x 203 / 96.
    QRect Dark;
    // Grows a bounding box over the nearly black pixels, starting from a null QRect that simply
    // becomes the first pixel's rectangle. The search ends with the title band, at row 473,
    // because captions and lines further down are dark too. The logo does not count: its grey
    // value is about 98, against a limit of 16.
    for (int Y = 0; Y < AtDpi(184 + 40, Dpi); ++Y)
        for (int X = 0; X < Page.width(); ++X)
            if (qGray(Page.pixel(X, Y)) < 16)
                Dark |= QRect(X, Y, 1, 1);
    EXPECT_NEAR(Dark.left(), AtDpi(10 + 20, Dpi), 1);
    EXPECT_NEAR(Dark.top(), AtDpi(184 + 10, Dpi), 1);
    // QRect::right() is left + width - 1, so the outer edge is computed from left and width:
    // layout 60 is 126.9 on the device.
    EXPECT_NEAR(Dark.left() + Dark.width(), AtDpi(10 + 20 + 30, Dpi), 1);
    EXPECT_NEAR(Dark.top() + Dark.height(), AtDpi(184 + 10 + 20, Dpi), 1);

    // Silver between the column captions, white below the band.
    const double Band = 184 + 40;
    // Position 100 lies right of Artikel and left of the right-aligned Cena, so no text covers the
    // silver.
    ExpectNearColor(Page, AtDpi(10 + 100, Dpi), AtDpi(Band + 11, Dpi), os::clSilver, 0);
    ExpectNearColor(Page, AtDpi(10 + 100, Dpi), AtDpi(Band + 22 + 5, Dpi), os::clWhite, 0);

    // The summary's rule through the middle of its shape, 2 pixels thick,
    // and the band's frame on its last pixel row.
    const double SummaryTop = Band + 22;
    // The shape starts at 4 and is 5 high; its middle is taken as 4 + 2 = 6, and the 2-pixel pen
    // covers 6 to 8. Half-pixel probes on both sides of each edge keep clear of rounding: 246 +
    // 6.5 = 252.5 reads device row 533.
    ExpectNearColor(Page, AtDpi(10 + 50, Dpi), AtDpi(SummaryTop + 4 + 2 - 0.5, Dpi), os::clWhite, 0);
    ExpectNearColor(Page, AtDpi(10 + 50, Dpi), AtDpi(SummaryTop + 4 + 2 + 0.5, Dpi), os::clBlack, 0);
    ExpectNearColor(Page, AtDpi(10 + 50, Dpi), AtDpi(SummaryTop + 4 + 2 + 1.5, Dpi), os::clBlack, 0);
    ExpectNearColor(Page, AtDpi(10 + 50, Dpi), AtDpi(SummaryTop + 4 + 2 + 2.5, Dpi), os::clWhite, 0);
    // Position 150 is past the rule's width of 100, so the black found here at 19.5 comes from the
    // band's frame and not from the rule.
    ExpectNearColor(Page, AtDpi(10 + 150, Dpi), AtDpi(SummaryTop + 4 + 2, Dpi), os::clWhite, 0);
    ExpectNearColor(Page, AtDpi(10 + 150, Dpi), AtDpi(SummaryTop + 19.5, Dpi), os::clBlack, 0);
    ExpectNearColor(Page, AtDpi(10 + 150, Dpi), AtDpi(SummaryTop + 18.5, Dpi), os::clWhite, 0);
}

TEST_F(ReportRenderTest, RightAlignedAutoSizedLabelKeepsItsRightEdge)
{
    TReport Report;
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    auto& Title = Report.AddBand(rbTitle, 40);
    auto& Short = Title.Add<TReportLabel>();
    Short.SetCaption("1,00");
    Short.SetLeft(100);
    Short.SetWidth(150);
    Short.SetAlignment(taRightJustify);
    auto& Long = Title.Add<TReportLabel>();
    Long.SetCaption("1.234.567,89");
    Long.SetLeft(100);
    Long.SetTop(20);
    // Too narrow for the text, so the label has to extend to the left: its right edge stays at 100
    // + 20 = 120 layout pixels, which is 90 points.
    Long.SetWidth(20);
    Long.SetAlignment(taRightJustify);
    const std::string Path = Artifact("report right aligned.pdf");
    Report.Prepare().SaveToPdf(Path);
    const auto Words = PdfWords(Path);
    const auto A = PdfWordsNamed(Words, "1,00"), B = PdfWordsNamed(Words, "1.234.567,89");
    ASSERT_EQ(A.size(), 1u);
    ASSERT_EQ(B.size(), 1u);
    EXPECT_NEAR(A[0].XMax, 250 * 0.75, 2);
    EXPECT_NEAR(B[0].XMax, 120 * 0.75, 2);
}

TEST_F(ReportRenderTest, UnreadablePictureAndMissingPageAreErrors)
{
    korvex::testing::TempDir Dir;
    TReportPicture Picture;
    EXPECT_THROW(Picture.LoadFromFile(Dir.file("none.jpg")), EReportError);
    EXPECT_TRUE(Picture.Empty());
    TReport Report;
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    Report.AddBand(rbTitle, 40);
    const TPreparedReport Prepared = Report.Prepare();
    EXPECT_THROW(Prepared.RenderPage(1, 96), EReportError);
    EXPECT_THROW(Prepared.SavePagePng(0, Dir.file("no folder/page.png"), 96), EReportError);
    // Neither the failed load nor the failed save may leave a file, a folder or a temporary
    // behind.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.path()));
}

// A saved report is for other programs too (mail, spooler, a shared
// folder): it follows the umask like any saved file, and saving over a
// file keeps the permissions its owner gave it.
TEST_F(ReportRenderTest, SavedFilesFollowTheUmaskAndKeepTheModeOfTheFileTheyReplace)
{
    korvex::testing::TempDir Dir;
    TReport Report;
    Report.Page() = TReportPage{72.76, 100, 0, 0, 0, 1, true};
    Report.AddBand(rbTitle, 40).Add<TReportLabel>().SetCaption("1,00");
    const TPreparedReport Prepared = Report.Prepare();
    // A new file gets 0666 without the umask's bits, so 022 gives 0644 and 077 gives 0600. A
    // replaced file's mode wins over the umask: 0666 stays 0666 even where a new file would get
    // 0600.
    struct Case {
        const char* Name;
        mode_t Umask;
        int Existing;  // the mode of the file saved over, or -1 for none
        mode_t Expected;
    } Cases[] = {
        {"new under umask 022", 022, -1, 0644},
        {"new under umask 077", 077, -1, 0600},
        {"new under umask 002", 002, -1, 0664},
        {"over a 0640 file", 022, 0640, 0640},
        {"over a 0666 file under umask 077", 077, 0666, 0666},
    };
    // The umask belongs to the whole process, so the old one is kept to be put back after the
    // loop, and a case's umask is in force just around its save.
    const mode_t Saved = ::umask(022);
    for (const auto& C : Cases) {
        for (const char* Kind : {"pdf", "png"}) {
            SCOPED_TRACE(std::string(C.Name) + ", " + Kind);
            const std::string Path = Dir.file(std::string(C.Name) + "." + Kind);
            if (C.Existing >= 0) {
                std::ofstream(Path) << "old";
                // chmod is not filtered by the umask, so the old file has exactly the mode the
                // case asks for.
                ASSERT_EQ(::chmod(Path.c_str(), static_cast<mode_t>(C.Existing)), 0);
            }
            ::umask(C.Umask);
            if (std::string(Kind) == "pdf")
                Prepared.SaveToPdf(Path, 96);
            else
                Prepared.SavePagePng(0, Path, 96);
            ::umask(022);
            struct stat St {};
            ASSERT_EQ(::stat(Path.c_str(), &St), 0);
            EXPECT_EQ(St.st_mode & 07777, C.Expected) << std::oct << (St.st_mode & 07777);
            // The old content is 3 bytes long, so a larger size shows that the report replaced it.
            EXPECT_GT(St.st_size, 3);
        }
    }
    ::umask(Saved);
}

}  // namespace report_render_test
}  // namespace korvex::report
