/*
 * Lays out a report's bands on pages and prints the result. Prepare checks the page, runs the
 * report's handler, rewinds the data and drives a TLayoutRun, which places bands from top to
 * bottom and starts a new page when one does not fit. The placed items go into a TPreparedReport,
 * so nothing is painted during layout. Print finds the printer, prepares the report, matches the
 * name against Qt's list and hands the pages over, then asks libcups whether the job was taken.
 */
#include "platform/report/report.h"

#include "platform/print/cups_printers.h"

#include <cups/cups.h>

#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>

namespace korvex::report {

namespace {

const char* DefaultBandName(TBandType Type)
{
    switch (Type) {
    case rbPageHeader: return "PageHeaderBand";
    case rbTitle: return "TitleBand";
    case rbColumnHeader: return "ColumnHeaderBand";
    case rbDetail: return "DetailBand";
    case rbSummary: return "SummaryBand";
    }
    return "Band";
}

std::string Millimetres(double Value)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.2f mm", Value);
    return Text;
}

// One run of Prepare: the pages so far and where the next band goes.
class TLayoutRun {
public:
    TLayoutRun(TReport& Report, TPreparedReport& Result) : Report(Report), Result(Result)
    {
        const TReportPage& P = Report.Page();
        // Both sizes are rounded down, so a band never reaches past the printable area by part of
        // a pixel. They are measured once for the whole run.
        Width = static_cast<int>(std::floor(MmToLayout(P.Width - P.LeftMargin - P.RightMargin)));
        Room = static_cast<int>(std::floor(MmToLayout(P.Length - P.TopMargin - P.BottomMargin)));
        if (Report.DataSet() != nullptr && Report.DataSet()->IsActive())
            Context.Data = Report.DataSet();
    }

    void NewPage()
    {
        const TReportPage& P = Report.Page();
        TPreparedPage Page;
        Page.WidthMm = P.Width;
        Page.LengthMm = P.Length;
        Page.OriginX = MmToLayout(P.LeftMargin);
        Page.OriginY = MmToLayout(P.TopMargin);
        Result.Pages().push_back(std::move(Page));
        Y = 0;
        First = Result.PageCount() == 1;
        // Headers are placed with MayBreak false: one that asked for a new page would come
        // straight back here and recurse.
        PlaceAll(rbPageHeader, false);
        // On the first page the title comes between the two headers.
        if (!First)
            PlaceAll(rbColumnHeader, false);
    }

    void PlaceAll(TBandType Type, bool MayBreak)
    {
        // Bands of one type print in the order they were added, and each is fitted separately, so
        // two detail bands of one record may land on different pages. Handlers must not add bands
        // meanwhile, since the loop is walking that list.
        for (const auto& Band : Report.Bands())
            if (Band->BandType() == Type)
                Place(*Band, MayBreak);
    }

    void Finish()
    {
        const TReportPage& P = Report.Page();
        // A continuous report never breaks, so its only page gets its length here: margins of 10
        // mm around 50 mm of bands give 70 mm.
        if (P.Continuous)
            Result.Pages().back().LengthMm = P.TopMargin + LayoutToMm(Y) + P.BottomMargin;
    }

private:
    TReport& Report;
    TPreparedReport& Result;
    TPlaceContext Context;
    int Width = 0;
    int Room = 0;  // printable height of a paged report
    int Y = 0;
    bool First = true;

    // Places one instance of a band: handler, elements, page choice, then background, elements and
    // frame. The handler runs first because it may change the height and the elements. If the band
    // moves to a new page, its handler is not run again, and the headers' handlers run after it.
    void Place(TReportBand& Band, bool MayBreak)
    {
        if (!Band.Enabled())
            return;
        bool PrintBand = true;
        if (Band.BeforePrint)
            Band.BeforePrint(Band, PrintBand);
        if (!PrintBand)
            return;

        // Elements are placed relative to the band's top and kept apart until the height is known,
        // because the height decides which page they go to.
        std::vector<TPlacedItem> Elements;
        int Grow = 0;
        for (const auto& Element : Band.Elements()) {
            if (!Element->Enabled())
                continue;
            const int Taken = Element->Place(Context, Elements);
            // The band grows by the largest excess, not the sum: elements 20 high that take 50 and
            // 35 add 30, so a band of 25 becomes 55. Without growth the set height stands.
            if (Element->Stretches())
                Grow = std::max(Grow, Taken - Element->Height());
        }
        const int Height = std::max(0, Band.Height() + Grow);

        if (!Report.Page().Continuous) {
            // A band taller than an empty page is refused before any break, since a new page could
            // not help.
            if (Height > Room)
                throw EReportError("The band " + Band.Name() + " is " + std::to_string(Height) +
                                   " pixels high; a page has room for " + std::to_string(Room));
            // With room for 1000 and Y at 950, a band of 80 would end at 1030 and moves on; one of
            // 50 ends exactly at 1000 and stays. The second test is needed because the new page's
            // headers have already used some of it.
            if (Y + Height > Room) {
                if (!MayBreak)
                    throw EReportError("The band " + Band.Name() + " does not fit below the page header");
                NewPage();
                if (Y + Height > Room)
                    throw EReportError("The band " + Band.Name() + " does not fit below the page header");
            }
        }

        // This reference must be taken after any NewPage, which adds to the vector of pages and
        // may move them in memory.
        std::vector<TPlacedItem>& Items = Result.Pages().back().Items;
        // The background goes in before the elements and the frame after them, which sets what
        // covers what.
        if (Band.Color() != os::clNone && Band.Color() != os::clWhite) {
            TPlacedItem Back;
            Back.Kind = TPlacedItem::ikRect;
            Back.Rect = QRect(0, Y, Width, Height);
            Back.Fill = Band.Color();
            Items.push_back(std::move(Back));
        }
        for (TPlacedItem& Item : Elements) {
            Item.Offset(0, Y);
            Items.push_back(std::move(Item));
        }
        const TReportFrame& F = Band.Frame();
        auto Rule = [&](int X1, int Y1, int X2, int Y2) {
            TPlacedItem Line;
            Line.Kind = TPlacedItem::ikLine;
            Line.Line = QLine(X1, Y1, X2, Y2);
            Line.Pen = F.Color;
            Line.PenWidth = F.Width;
            Items.push_back(std::move(Line));
        };
        if (F.DrawTop)
            Rule(0, Y, Width, Y);
        // A line's width extends down from its position, so the bottom rule starts one width
        // higher to stay inside the band: Y 100, height 40 and width 2 put it at 138, filling rows
        // 138 and 139. The right rule works the same way across.
        if (F.DrawBottom)
            Rule(0, Y + Height - F.Width, Width, Y + Height - F.Width);
        if (F.DrawLeft)
            Rule(0, Y, 0, Y + Height);
        if (F.DrawRight)
            Rule(Width - F.Width, Y, Width - F.Width, Y + Height);
        Y += Height;
    }
};

std::function<TPrinterList()>& PrinterListFunction()
{
    // The replacement function lives here from the first call on; while it is empty, the system's
    // list is used.
    static std::function<TPrinterList()> Function;
    return Function;
}

}  // namespace

TReportBand::TReportBand(TBandType Type, int Height, std::string Name)
    : FBandType(Type), FHeight(Height), FName(std::move(Name))
{
}

TReportPrintable& TReportBand::Insert(std::unique_ptr<TReportPrintable> Element)
{
    // The element stays where it is on the heap when its pointer moves into the list, so the
    // reference remains valid as the band gains more. Element must not be null.
    TReportPrintable& Result = *Element;
    FElements.push_back(std::move(Element));
    return Result;
}

TReportBand& TReport::AddBand(TBandType Type, int Height, const std::string& Name)
{
    FBands.push_back(std::make_unique<TReportBand>(Type, Height, Name.empty() ? DefaultBandName(Type) : Name));
    return *FBands.back();
}

TPreparedReport TReport::Prepare()
{
    const TReportPage& P = FPage;
    const double PrintableWidth = P.Width - P.LeftMargin - P.RightMargin;
    const double PrintableLength = P.Length - P.TopMargin - P.BottomMargin;
    // The tests are written as negated comparisons so that a size or margin that is not a number
    // fails them too. A continuous page needs only width.
    if (!(P.LeftMargin >= 0 && P.RightMargin >= 0 && P.TopMargin >= 0 && P.BottomMargin >= 0) ||
        !(PrintableWidth > 0) || (!P.Continuous && !(PrintableLength > 0)))
        throw EReportError("The page of " + Millimetres(P.Width) + " x " + Millimetres(P.Length) +
                           " has no room inside its margins");

    TPreparedReport Result(FReportTitle);
    bool PrintReport = true;
    if (BeforePrint)
        BeforePrint(*this, PrintReport);
    if (!PrintReport)
        return Result;

    TReportDataSource* Data = FDataSet != nullptr && FDataSet->IsActive() ? FDataSet : nullptr;
    // Rewinding lets the same report be prepared more than once, whatever row the source was left
    // on.
    if (Data != nullptr)
        Data->First();
    const bool HasRows = Data != nullptr && !Data->Eof();
    // The result here has no page, which Print takes as nothing to send.
    if (!HasRows && !FPrintIfEmpty)
        return Result;

    TLayoutRun Run(*this, Result);
    Run.NewPage();
    Run.PlaceAll(rbTitle, true);
    Run.PlaceAll(rbColumnHeader, true);
    // The source stands on the current record while its detail bands are placed, so elements and
    // handlers see that row.
    if (HasRows)
        for (; !Data->Eof(); Data->Next())
            Run.PlaceAll(rbDetail, true);
    Run.PlaceAll(rbSummary, true);
    Run.Finish();
    return Result;
}

void SetPrinterListFunction(std::function<TPrinterList()> Function) { PrinterListFunction() = std::move(Function); }

std::string PrinterNameForIndex(int Index)
{
    TPrinterList List;
    if (PrinterListFunction())
        List = PrinterListFunction()();
    else
        List = TPrinterList{print::PrinterNames(), print::DefaultPrinterName()};
    // Only -1 means the default printer; with three names, 0 to 2 are valid and other values
    // throw.
    if (Index == -1) {
        if (List.DefaultName.empty())
            throw EReportError("There is no default printer");
        return List.DefaultName;
    }
    if (Index < 0 || static_cast<std::size_t>(Index) >= List.Names.size())
        throw EReportError("There is no printer number " + std::to_string(Index) + "; the system has " +
                           std::to_string(List.Names.size()));
    return List.Names[static_cast<std::size_t>(Index)];
}

void TReport::Print()
{
    // The lookup comes before Prepare so that a missing printer stops the report before its
    // handlers run.
    const std::string Name = PrinterNameForIndex(FPrinterIndex);
    const TPreparedReport Prepared = Prepare();
    if (Prepared.PageCount() == 0)
        return;
    // Qt's print support reaches CUPS through libcups's server of this
    // thread; it must be ours before Qt asks for anything.
    const std::string Server = print::PrintServer();
    cupsSetServer(Server.empty() ? nullptr : Server.c_str());
    // QPrinter silently prints on another queue when the name is unknown,
    // so a printer that left the list since is an error here.
    QString QtName;
    // QtName keeps Qt's own spelling of the name, which setPrinterName needs and which is compared
    // with what the printer reports back.
    for (const QString& Candidate : QPrinterInfo::availablePrinterNames())
        if (print::SamePrinterName(Candidate.toStdString(), Name))
            QtName = Candidate;
    if (QtName.isEmpty())
        throw EReportError("The printer " + Name + " is not installed");
    QPrinter Printer(QPrinter::HighResolution);
    Printer.setPrinterName(QtName);
    if (Printer.printerName() != QtName || !Printer.isValid())
        throw EReportError("The printer " + Name + " cannot be opened");
    Printer.setDocName(QString::fromStdString(FReportTitle));
    Printer.setCreator(QStringLiteral("Korvex"));
    // The status checked next is the last one libcups recorded on this thread, so no other CUPS
    // call may come between. Success codes end at IPP_STATUS_OK_EVENTS_COMPLETE, and a higher
    // value is an error.
    Prepared.PrintTo(Printer);
    // Qt hands the finished document to CUPS on this thread and ignores the
    // answer; a queue that refused it must not pass for a printed report.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw EReportError("The printer " + Name + " did not take the job: " + cupsLastErrorString());
}

}  // namespace korvex::report
