// A report layout: a page, bands of elements, and a data source whose
// records each print one detail band. Prepare lays the whole report out
// once, running every handler in the order the bands print; Print prepares
// and sends the pages to a printer of the system's list.
#pragma once

#include "platform/report/prepared_report.h"
#include "platform/report/report_data.h"
#include "platform/report/report_elements.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::report {

// Sizes and margins in millimetres. A continuous page is as long as its
// content (top margin, the printed bands, bottom margin), and Length is
// then ignored.
struct TReportPage {
    double Width = 210;
    double Length = 297;
    double TopMargin = 10;
    double BottomMargin = 10;
    double LeftMargin = 10;
    double RightMargin = 10;
    bool Continuous = false;
};

enum TBandType { rbPageHeader, rbTitle, rbColumnHeader, rbDetail, rbSummary };

class TReportBand {
public:
    TReportBand(TBandType Type, int Height, std::string Name);
    TReportBand(const TReportBand&) = delete;
    TReportBand& operator=(const TReportBand&) = delete;

    TBandType BandType() const { return FBandType; }
    void SetBandType(TBandType Value) { FBandType = Value; }
    const std::string& Name() const { return FName; }
    int Height() const { return FHeight; }
    void SetHeight(int Value) { FHeight = Value; }
    // clNone and clWhite leave the paper as it is.
    os::TColor Color() const { return FColor; }
    void SetColor(os::TColor Value) { FColor = Value; }
    TReportFrame& Frame() { return FFrame; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }

    // Runs before each instance of the band is placed, vetoed ones
    // included. It may change the band's height and its elements; clearing
    // PrintBand leaves the instance out, taking no space.
    std::function<void(TReportBand& Sender, bool& PrintBand)> BeforePrint;

    // Creates an element owned by the band; elements print in the order
    // they were added.
    template <class T, class... Args>
    T& Add(Args&&... Arguments)
    {
        auto Element = std::make_unique<T>(std::forward<Args>(Arguments)...);
        T& Result = *Element;
        FElements.push_back(std::move(Element));
        return Result;
    }
    // Takes an element made elsewhere (a barcode of the application).
    TReportPrintable& Insert(std::unique_ptr<TReportPrintable> Element);
    const std::vector<std::unique_ptr<TReportPrintable>>& Elements() const { return FElements; }

private:
    TBandType FBandType;
    int FHeight;
    std::string FName;
    os::TColor FColor = os::clWhite;
    TReportFrame FFrame;
    bool FEnabled = true;
    std::vector<std::unique_ptr<TReportPrintable>> FElements;
};

class TReport {
public:
    TReport() = default;
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

    TReportPage& Page() { return FPage; }
    const TReportPage& Page() const { return FPage; }
    // Not owned. An absent or closed source gives no detail rows.
    TReportDataSource* DataSet() const { return FDataSet; }
    void SetDataSet(TReportDataSource* Value) { FDataSet = Value; }
    // Whether a report without records prints its other bands.
    bool PrintIfEmpty() const { return FPrintIfEmpty; }
    void SetPrintIfEmpty(bool Value) { FPrintIfEmpty = Value; }
    // The position in the system's printer list; -1 for the default printer.
    int PrinterIndex() const { return FPrinterIndex; }
    void SetPrinterIndex(int Value) { FPrinterIndex = Value; }
    // The print job's name.
    const std::string& ReportTitle() const { return FReportTitle; }
    void SetReportTitle(const std::string& Value) { FReportTitle = Value; }

    // Report start, before any band; clearing PrintReport prepares no page.
    std::function<void(TReport& Sender, bool& PrintReport)> BeforePrint;

    // Name defaults to the band type's ("DetailBand").
    TReportBand& AddBand(TBandType Type, int Height, const std::string& Name = {});
    const std::vector<std::unique_ptr<TReportBand>>& Bands() const { return FBands; }

    // Page header and title, column header, one detail band per record, then
    // the summary; title and summary once, page header and column header on
    // every page. EReportError for a page without room for its content or a
    // band that does not fit on a page.
    TPreparedReport Prepare();
    // Prints on the printer that PrinterIndex names: the printer is looked
    // up, the report prepared, and its pages sent. A printer that cannot be
    // found raises EReportError before any handler runs or anything is sent;
    // a queue that refuses the job raises it after.
    void Print();

private:
    TReportPage FPage;
    TReportDataSource* FDataSet = nullptr;
    bool FPrintIfEmpty = true;
    int FPrinterIndex = -1;
    std::string FReportTitle;
    std::vector<std::unique_ptr<TReportBand>> FBands;
};

// The system's printers as the layer sees them.
struct TPrinterList {
    std::vector<std::string> Names;
    std::string DefaultName;  // empty when there is no default printer
};
// The list comes from the print layer's PrinterNames and DefaultPrinterName
// unless a test puts its own function in place; an empty function restores
// the system's list.
void SetPrinterListFunction(std::function<TPrinterList()> Function);
// The name PrinterIndex gives: the index's entry of the list, or the
// default printer for -1. EReportError for an index outside the list or -1
// without a default printer.
std::string PrinterNameForIndex(int Index);

}  // namespace korvex::report
