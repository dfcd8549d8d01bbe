/*
 * Prepares small reports, saves them as PDF and reads words, positions and page sizes back to
 * check where bands and texts land. Shared helpers build numbered rows and one list layout, and
 * expected distances are worked out in layout pixels, then turned into points. Most positions are
 * compared as the difference between two words, which cancels the offset of a word's box within
 * its line and allows a tight tolerance. Cases about refused reports also check that no file is
 * left behind.
 */
#include "platform/report/report.h"
#include "platform/report/report_testsupport.h"

#include "platform/os/temp_dir_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

namespace korvex::report {
namespace report_layout_test {

using korvex::testing::PdfWord;
using korvex::testing::PdfWords;
using korvex::testing::PdfWordsNamed;
using korvex::testing::ReadPdfInfo;

// A layout pixel is 1/96 inch and a point 1/72 inch, so 72 / 96 = 0.75.
constexpr double PointsPerPixel = 0.75;
constexpr double PointsPerMm = 72 / 25.4;

// Three padded digits make every name up to R999 four characters long, which RowWords relies on to
// find them.
std::string RowName(int Row)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "R%03d", Row);
    return Text;
}

// Rows R001 ... R<Count>, each with a quantity.
TListReportSource Rows(int Count)
{
    TListReportSource Source({"Naziv", "Kolicina"});
    for (int Row = 1; Row <= Count; ++Row)
        Source.Append({RowName(Row), 1234.5});
    return Source;
}

// Width is left alone because a label sizes itself to its caption by default.
TReportLabel& AddLabel(TReportBand& Band, const std::string& Caption, int Left, int Top)
{
    auto& Label = Band.Add<TReportLabel>();
    Label.SetCaption(Caption);
    Label.SetLeft(Left);
    Label.SetTop(Top);
    return Label;
}

// The layout the paged and continuous cases share: page header 40, title 60,
// column header 22, detail 19 and summary 50 pixels.
void BuildListLayout(TReport& Report, TReportDataSource& Source)
{
    // The bands above the first row add up to 40 + 60 + 22 = 122 pixels. The labels' tops (4, 10,
    // 2 and 10) come back as corrections in the expected distances, so a change here must be
    // carried into the tests.
    Report.SetDataSet(&Source);
    AddLabel(Report.AddBand(rbPageHeader, 40), "Glava", 0, 4);
    AddLabel(Report.AddBand(rbTitle, 60), "Naslov", 0, 10);
    auto& Columns = Report.AddBand(rbColumnHeader, 22);
    AddLabel(Columns, "Artikel", 0, 2);
    auto& Detail = Report.AddBand(rbDetail, 19);
    auto& Name = Detail.Add<TReportDBText>();
    Name.SetDataField("Naziv");
    Name.SetWidth(100);
    AddLabel(Report.AddBand(rbSummary, 50), "Skupaj", 0, 10);
}

std::string Artifact(const std::string& Name) { return (korvex::testing::ArtifactsDir() / Name).string(); }

class ReportLayoutTest : public ::testing::Test {
protected:
    // Fonts and text measuring in Qt need a running GUI application before a report is prepared.
    void SetUp() override { korvex::testing::EnsureGuiApplication(); }
};

// The row words in page and reading order.
std::vector<PdfWord> RowWords(const std::vector<PdfWord>& Words)
{
    std::vector<PdfWord> Result;
    // The layout's fixed captions are longer than four characters, so none of them is taken for a
    // row.
    for (const PdfWord& Word : Words)
        if (Word.Text.size() == 4 && Word.Text[0] == 'R')
            Result.push_back(Word);
    return Result;
}

TEST_F(ReportLayoutTest, PagedListBreaksBeforeTheBandThatDoesNotFit)
{
    TListReportSource Source = Rows(200);
    TReport Report;
    Report.Page() = TReportPage{210, 297, 10, 10, 10, 10, false};
    BuildListLayout(Report, Source);
    const std::string Path = Artifact("report paged list.pdf");
    Report.Prepare().SaveToPdf(Path);

    // The pages these heights need: 277 mm of room, the title on page 1 only.
    const int Room = static_cast<int>(std::floor(277 / 25.4 * 96));
    // Room is 1046 pixels. Page 1 starts at 122 and takes 48 rows, later pages start at 62 and
    // take up to 51, so the 200 rows split into 48, 51, 51 and 50. Page 4 then stands at 62 + 50 *
    // 19 = 1012, and the summary's 50 pixels push it to page 5.
    int Pages = 1, Used = 40 + 60 + 22;
    for (int Row = 0; Row < 200; ++Row) {
        if (Used + 19 > Room) {
            ++Pages;
            Used = 40 + 22;
        }
        Used += 19;
    }
    if (Used + 50 > Room)
        ++Pages;
    // Pins the simulated count, so a change of heights cannot quietly lose the case of a summary
    // alone on its page.
    ASSERT_EQ(Pages, 5);
    EXPECT_EQ(ReadPdfInfo(Path).Pages, Pages);

    const std::vector<PdfWord> Words = PdfWords(Path);
    const auto Headers = PdfWordsNamed(Words, "Artikel");
    // An ASSERT, because the checks below index by page and would read past the end if a header
    // were missing.
    ASSERT_EQ(Headers.size(), static_cast<std::size_t>(Pages));
    const auto PageHeaders = PdfWordsNamed(Words, "Glava");
    ASSERT_EQ(PageHeaders.size(), static_cast<std::size_t>(Pages));
    for (int Page = 1; Page <= Pages; ++Page)
        EXPECT_EQ(Headers[Page - 1].Page, Page);
    // Below the title on page 1, right below the page header after it.
    EXPECT_NEAR(Headers[0].YMin - PageHeaders[0].YMin, (100 + 2 - 4) * PointsPerPixel, 0.01);
    // From page 2 on the title's 60 pixels are gone: 40 + 2 - 4 = 38 pixels, or 28.5 points,
    // against 98 pixels on page 1.
    for (int Page = 2; Page <= Pages; ++Page) {
        EXPECT_NEAR(Headers[Page - 1].YMin - PageHeaders[Page - 1].YMin, (40 + 2 - 4) * PointsPerPixel, 0.01);
        EXPECT_NEAR(Headers[Page - 1].YMin, Headers[1].YMin, 0.01);
    }
    const auto Titles = PdfWordsNamed(Words, "Naslov");
    ASSERT_EQ(Titles.size(), 1u);
    EXPECT_EQ(Titles[0].Page, 1);
    // The page header's text starts 4 pixels below the top margin.
    EXPECT_NEAR(PageHeaders[0].YMin, 10 * PointsPerMm + 4 * PointsPerPixel, 2);

    const std::vector<PdfWord> RowsRead = RowWords(Words);
    ASSERT_EQ(RowsRead.size(), 200u);
    for (int Row = 0; Row < 200; ++Row) {
        EXPECT_EQ(RowsRead[Row].Text, RowName(Row + 1));
        // Rows on one page are 19 pixels, or 14.25 points, apart. A page's first row is measured
        // from that page's column header instead, whose text sits 2 pixels down in a 22 pixel
        // band.
        if (Row > 0 && RowsRead[Row].Page == RowsRead[Row - 1].Page) {
            EXPECT_NEAR(RowsRead[Row].YMin - RowsRead[Row - 1].YMin, 19 * PointsPerPixel, 0.01) << Row;
        } else if (Row > 0) {
            EXPECT_NEAR(RowsRead[Row].YMin - Headers[RowsRead[Row].Page - 1].YMin, (22 - 2) * PointsPerPixel, 0.01);
        }
    }
    const auto Summary = PdfWordsNamed(Words, "Skupaj");
    ASSERT_EQ(Summary.size(), 1u);
    EXPECT_EQ(Summary[0].Page, Pages);
    // The last page holds only the page header, the column header and the
    // summary.
    EXPECT_EQ(RowsRead.back().Page, Pages - 1);
    // The summary's text lies 22 - 2 pixels below the header's text plus its own top of 10, so 30
    // pixels or 22.5 points.
    EXPECT_NEAR(Summary[0].YMin - Headers[Pages - 1].YMin, (22 + 10 - 2) * PointsPerPixel, 0.01);
}

// The bands take 3972 pixels, about 1051 mm, which is more than the 1000 mm given for the page,
// yet one page must hold them: on a continuous page that length is no limit.
TEST_F(ReportLayoutTest, ContinuousPageIsAsLongAsItsBands)
{
    for (const double Width : {72.76, 47.63}) {
        TListReportSource Source = Rows(200);
        TReport Report;
        Report.Page() = TReportPage{Width, 1000, 0, 10, 5, 1, true};
        BuildListLayout(Report, Source);
        // The width is cut to whole millimetres, so the two runs write separate files, 72 and 47.
        const std::string Path = Artifact("report continuous " + std::to_string(static_cast<int>(Width)) + " mm.pdf");
        Report.Prepare().SaveToPdf(Path);
        const auto Info = ReadPdfInfo(Path);
        EXPECT_EQ(Info.Pages, 1);
        EXPECT_NEAR(Info.Width, Width * PointsPerMm, 0.5);
        // 3972 pixels are 2979 points, and the 10 mm margin adds 28.3. The other margins do not
        // enter the expected length.
        EXPECT_NEAR(Info.Height, 10 * PointsPerMm + (40 + 60 + 22 + 200 * 19 + 50) * PointsPerPixel, 1);
        const auto Words = PdfWords(Path);
        EXPECT_EQ(RowWords(Words).size(), 200u);
        EXPECT_EQ(PdfWordsNamed(Words, "Skupaj").size(), 1u);
    }
    // The narrow receipt's width in points.
    EXPECT_NEAR(47.63 * PointsPerMm, 135, 0.1);
}

// Vetoes every third row and counts handler calls, to show that a vetoed band takes no space and
// that handlers belong to preparing, not to output.
TEST_F(ReportLayoutTest, VetoedRowsCloseTheirGapAndHandlersRunOncePerInstance)
{
    TListReportSource Source = Rows(200);
    TReport Report;
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    BuildListLayout(Report, Source);
    std::map<std::string, int> Calls;
    int DetailCalls = 0;
    Report.BeforePrint = [&](TReport&, bool&) { ++Calls["report"]; };
    for (const auto& Band : Report.Bands()) {
        // The counter goes up for vetoed rows too, so it ends at 200 while rows 3, 6, 9 and so on
        // are dropped.
        if (Band->BandType() == rbDetail)
            Band->BeforePrint = [&](TReportBand&, bool& PrintBand) { PrintBand = ++DetailCalls % 3 != 0; };
        else
            Band->BeforePrint = [&](TReportBand& Sender, bool&) { ++Calls[Sender.Name()]; };
    }
    const TPreparedReport Prepared = Report.Prepare();
    EXPECT_EQ(DetailCalls, 200);
    // The bands were added without names, so these keys also check the default names AddBand gives
    // them.
    const std::map<std::string, int> Once{
        {"report", 1}, {"PageHeaderBand", 1}, {"TitleBand", 1}, {"ColumnHeaderBand", 1}, {"SummaryBand", 1}};
    EXPECT_EQ(Calls, Once);

    const std::string Path = Artifact("report vetoed rows.pdf");
    Prepared.SaveToPdf(Path);
    // Saving twice and rendering once more must leave the counts as Prepare left them.
    Prepared.SaveToPdf(Path);
    Prepared.RenderPage(0, 96);
    EXPECT_EQ(DetailCalls, 200);
    EXPECT_EQ(Calls, Once);

    const auto Printed = RowWords(PdfWords(Path));
    // Integer division: 200 / 3 = 66 vetoed rows leave 134.
    ASSERT_EQ(Printed.size(), 200u - 200 / 3);
    int Expected = 1;
    for (std::size_t I = 0; I < Printed.size(); ++I, ++Expected) {
        // Steps over the vetoed numbers: 1, 2, 4, 5, 7. One step is enough because two multiples
        // of 3 are never neighbours.
        if (Expected % 3 == 0)
            ++Expected;
        EXPECT_EQ(Printed[I].Text, RowName(Expected));
        if (I > 0) {
            EXPECT_NEAR(Printed[I].YMin - Printed[I - 1].YMin, 19 * PointsPerPixel, 0.01);
        }
    }
    // The page ends with the printed rows.
    EXPECT_NEAR(ReadPdfInfo(Path).Height, (40 + 60 + 22 + 134 * 19 + 50) * PointsPerPixel, 1);
}

// Changes made in a band's BeforePrint must count for the very instance being placed: positions,
// enabled state and height are read after the handler has run.
TEST_F(ReportLayoutTest, HandlerMovesDisablesAndResizes)
{
    TReport Report;
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    auto& Title = Report.AddBand(rbTitle, 80);
    AddLabel(Title, "Fiksen", 0, 40);
    auto& Moved = AddLabel(Title, "Premaknjen", 100, 40);
    auto& Hidden = AddLabel(Title, "Skrit", 0, 60);
    AddLabel(Report.AddBand(rbSummary, 20), "Konec", 0, 0);
    Title.BeforePrint = [&](TReportBand& Sender, bool&) {
        Moved.SetTop(Moved.Top() - 17);
        Hidden.SetEnabled(false);
        Sender.SetHeight(Sender.Height() + 30);
    };
    const std::string Path = Artifact("report handler changes.pdf");
    Report.Prepare().SaveToPdf(Path);
    const auto Words = PdfWords(Path);
    const auto Fixed = PdfWordsNamed(Words, "Fiksen");
    const auto Up = PdfWordsNamed(Words, "Premaknjen");
    ASSERT_EQ(Fixed.size(), 1u);
    ASSERT_EQ(Up.size(), 1u);
    // Both labels start at 40 and one moves up by 17 pixels, which is 12.75 points.
    EXPECT_NEAR(Fixed[0].YMin - Up[0].YMin, 12.75, 0.01);
    EXPECT_TRUE(PdfWordsNamed(Words, "Skrit").empty());
    const auto End = PdfWordsNamed(Words, "Konec");
    ASSERT_EQ(End.size(), 1u);
    // The title grows from 80 to 110, so the summary's text lies 110 - 40 = 70 pixels below the
    // fixed label.
    EXPECT_NEAR(End[0].YMin - Fixed[0].YMin, (110 - 40) * PointsPerPixel, 0.01);
}

TEST_F(ReportLayoutTest, StretchingMemoGrowsItsBandAndMovesTheNextDown)
{
    // A text line is 17 pixels at 8 points, in proportion for other sizes.
    for (const auto& [Points, Pixels] : {std::pair{8.0, 17}, {6.0, 13}, {10.0, 21}, {12.0, 26}, {14.0, 30}})
        EXPECT_EQ(LineHeight(Points), Pixels) << Points;

    // The column header's text, with the title's memo given Lines lines.
    auto HeaderTop = [](int Lines, const std::string& Name) {
        // Built anew for each call, so the one-line and five-line layouts share no state.
        TReport Report;
        Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
        auto& Title = Report.AddBand(rbTitle, 30);
        auto& Memo = Title.Add<TReportMemo>();
        Memo.SetTop(5);
        Memo.SetWidth(200);
        // One line fills the memo exactly, so growth starts with the second line.
        Memo.SetHeight(17);
        Memo.SetAutoStretch(true);
        for (int Line = 1; Line <= Lines; ++Line)
            Memo.Lines().push_back("Kartica" + std::to_string(Line));
        AddLabel(Report.AddBand(rbColumnHeader, 22), "Artikel", 0, 0);
        const std::string Path = Artifact(Name);
        const TPreparedReport Prepared = Report.Prepare();
        Prepared.SaveToPdf(Path);
        const auto Words = PdfWords(Path);
        // Finding the last line shows that the text was not cut at the memo's set height.
        EXPECT_EQ(PdfWordsNamed(Words, "Kartica" + std::to_string(Lines)).size(), 1u);
        if (Lines == 5) {
            const auto First = PdfWordsNamed(Words, "Kartica1"), Last = PdfWordsNamed(Words, "Kartica5");
            EXPECT_NEAR(Last.at(0).YMin - First.at(0).YMin, 4 * 17 * PointsPerPixel, 0.01);
        }
        // The band grows by what the memo takes beyond its own height: five lines take 85 pixels,
        // 68 more than 17, so the title becomes 98 and the page 120 pixels, or 90 points.
        EXPECT_NEAR(ReadPdfInfo(Path).Height, (30 + 17 * (Lines - 1) + 22) * PointsPerPixel, 1);
        return PdfWordsNamed(Words, "Artikel").at(0).YMin;
    };
    const double One = HeaderTop(1, "report memo one line.pdf");
    const double Five = HeaderTop(5, "report memo five lines.pdf");
    EXPECT_NEAR(Five - One, 68 * PointsPerPixel, 0.01);
}

// Mixes a null, a number that rounds to zero, a text under a number mask, a field the source lacks
// and a field of another source, in two rows.
TEST_F(ReportLayoutTest, DatabaseTextsFormatNumbersAndSkipMissingFields)
{
    TListReportSource Source({"Naziv", "Kolicina", "Opomba"});
    Source.Append({std::string("Kava"), 1234.5, std::monostate{}});
    // With at most four decimals -0.00004 rounds to zero and must print as 0,00 without a minus
    // sign.
    Source.Append({std::string("Čaj"), -0.00004, std::string("vroče")});
    TReport Report;
    Report.Page() = TReportPage{90, 1000, 0, 0, 0, 1, true};
    Report.SetDataSet(&Source);
    auto& Detail = Report.AddBand(rbDetail, 19);
    // Returns a pointer so that a call can go on to set the alignment or another source.
    auto AddText = [&](const std::string& Field, const std::string& Mask, int Left) {
        auto& Text = Detail.Add<TReportDBText>();
        Text.SetDataField(Field);
        Text.SetMask(Mask);
        Text.SetLeft(Left);
        Text.SetWidth(60);
        return &Text;
    };
    AddText("Naziv", "", 0);
    AddText("Kolicina", "###,##0.00##", 60)->SetAlignment(taRightJustify);
    AddText("EnotaArtikla", "", 125);
    AddText("Opomba", "###,##0.00", 190);
    // A text of another source: its current record in every row.
    TListReportSource Settings({"Naziv1"});
    Settings.Append({std::string("Trgovina")});
    Settings.First();
    // The report moves only its own source, so this text repeats in both rows.
    AddText("Naziv1", "", 250)->SetDataSet(&Settings);
    const std::string Path = Artifact("report database texts.pdf");
    Report.Prepare().SaveToPdf(Path);
    // Row by row, left to right.
    std::vector<PdfWord> Words = PdfWords(Path);
    // Rounding to whole points lets words of one row that differ by a fraction in YMin be ordered
    // by XMin. Rows are 14.25 points apart, so they stay separate.
    std::sort(Words.begin(), Words.end(), [](const PdfWord& A, const PdfWord& B) {
        return std::round(A.YMin) != std::round(B.YMin) ? A.YMin < B.YMin : A.XMin < B.XMin;
    });
    std::vector<std::string> Texts;
    for (const PdfWord& Word : Words)
        Texts.push_back(Word.Text);
    // The null remark and the missing field leave no word, so row 1 has three words and row 2 has
    // four.
    EXPECT_EQ(Texts, (std::vector<std::string>{"Kava", "1.234,50", "Trgovina", "Čaj", "0,00", "vroče", "Trgovina"}));
}

TEST_F(ReportLayoutTest, ClosedOrAbsentSourceGivesNoRowsAndPrintIfEmptyDecides)
{
    TListReportSource Source = Rows(3);
    Source.SetActive(false);
    for (TReportDataSource* Data : {static_cast<TReportDataSource*>(&Source), static_cast<TReportDataSource*>(nullptr)}) {
        TReport Report;
        Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
        BuildListLayout(Report, Source);
        // Replaces the source that BuildListLayout set, so the same layout runs once with a closed
        // source and once with none.
        Report.SetDataSet(Data);
        int Details = 0;
        for (const auto& Band : Report.Bands())
            if (Band->BandType() == rbDetail)
                Band->BeforePrint = [&](TReportBand&, bool&) { ++Details; };
        const TPreparedReport Prepared = Report.Prepare();
        ASSERT_EQ(Prepared.PageCount(), 1);
        EXPECT_EQ(Details, 0);
        // The detail band takes no space without records; the other four bands make 172 pixels,
        // about 45.5 mm.
        EXPECT_NEAR(Prepared.Page(0).LengthMm, LayoutToMm(40 + 60 + 22 + 50), 1e-9);
        Report.SetPrintIfEmpty(false);
        EXPECT_EQ(Report.Prepare().PageCount(), 0);
        korvex::testing::TempDir Dir;
        // A report without pages can be prepared, but saving it is an error and must not create
        // the file.
        EXPECT_THROW(Report.Prepare().SaveToPdf(Dir.file("empty.pdf")), EReportError);
        EXPECT_FALSE(std::filesystem::exists(Dir.file("empty.pdf")));
    }
}

TEST_F(ReportLayoutTest, BandTallerThanThePageIsAnErrorAndWritesNothing)
{
    korvex::testing::TempDir Dir;
    const std::string Path = Dir.file("too tall.pdf");
    struct Case {
        const char* Name;
        int Height;
        int MemoLines;
    };
    // A4 with 10 mm margins has room for 1046 pixels.
    for (const Case& C : {Case{"fixed", 1047, 0}, Case{"stretched", 19, 70}}) {
        TListReportSource Source = Rows(3);
        TReport Report;
        Report.Page() = TReportPage{210, 297, 10, 10, 10, 10, false};
        Report.SetDataSet(&Source);
        auto& Detail = Report.AddBand(rbDetail, C.Height, "DetailBand1");
        auto& Memo = Detail.Add<TReportMemo>();
        Memo.SetAutoStretch(true);
        Memo.Lines().assign(static_cast<std::size_t>(C.MemoLines), "vrstica");
        // Caught by hand rather than with EXPECT_THROW because the message must name the band at
        // fault.
        try {
            Report.Prepare().SaveToPdf(Path);
            ADD_FAILURE() << C.Name << ": no error";
        } catch (const EReportError& Error) {
            EXPECT_NE(std::string(Error.what()).find("DetailBand1"), std::string::npos) << Error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(Path)) << C.Name;
    }
    // One pixel less fits.
    TListReportSource Source = Rows(1);
    TReport Report;
    Report.Page() = TReportPage{210, 297, 10, 10, 10, 10, false};
    Report.SetDataSet(&Source);
    Report.AddBand(rbDetail, 1046);
    EXPECT_EQ(Report.Prepare().PageCount(), 1);
}

TEST_F(ReportLayoutTest, PageWithoutRoomInsideItsMarginsIsRefused)
{
    // Margins of 10 + 10 mm use up a 20 mm width or length completely, so zero room is refused as
    // well as a negative margin. Setting the page raises nothing; the error comes from Prepare.
    for (const TReportPage& Page : {TReportPage{20, 297, 10, 10, 10, 10, false}, TReportPage{210, 20, 10, 10, 10, 10, false},
                                    TReportPage{210, 297, -1, 10, 10, 10, false}}) {
        TReport Report;
        Report.Page() = Page;
        Report.AddBand(rbTitle, 10);
        EXPECT_THROW(Report.Prepare(), EReportError);
    }
}

TEST_F(ReportLayoutTest, ListSourceRefusesRowsOfAnotherLength)
{
    TListReportSource Source({"A", "B"});
    // The refused row must not be stored: after the valid row below, a single Next already reaches
    // the end.
    EXPECT_THROW(Source.Append({1.0}), std::invalid_argument);
    Source.Append({1.5, std::string("x")});
    Source.First();
    EXPECT_TRUE(Source.HasField("a"));
    EXPECT_EQ(Source.DisplayText("A"), "1,5");
    EXPECT_EQ(Source.DisplayText("C"), "");
    Source.Next();
    EXPECT_TRUE(Source.Eof());
    // Past the end a known field reads as null instead of keeping the last row's value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Source.FieldValue("A")));
}

}  // namespace report_layout_test
}  // namespace korvex::report
