// A report laid out: its pages with every item placed. Rendering only
// replays the items, so PDF, PNG and paper show the same layout, and no
// handler of the report runs again. Printables on the pages belong to the
// report that prepared them, which must outlive this object.
#pragma once

#include "platform/report/report_types.h"

#include <QImage>

#include <string>
#include <vector>

class QPainter;
class QPrinter;

namespace korvex::report {

struct TPreparedPage {
    double WidthMm = 0;
    double LengthMm = 0;
    // The top left corner of the printable area, in layout pixels from the
    // page's corner: the left and top margins.
    double OriginX = 0;
    double OriginY = 0;
    // In layout pixels from the printable area's top left corner.
    std::vector<TPlacedItem> Items;
};

class TPreparedReport {
public:
    TPreparedReport() = default;
    explicit TPreparedReport(std::string Title) : FTitle(std::move(Title)) {}

    const std::string& Title() const { return FTitle; }
    int PageCount() const { return static_cast<int>(FPages.size()); }
    const TPreparedPage& Page(int Index) const;
    // For the layout that fills the report.
    std::vector<TPreparedPage>& Pages() { return FPages; }

    // Paints one page on a painter whose device has Dpi dots to the inch,
    // the page's corner at the device's origin.
    void RenderOn(QPainter& Painter, int Index, double Dpi) const;

    // Writes every page to a PDF at Dpi. The file appears complete or not
    // at all: it is written beside Path under a temporary name and then
    // swapped into place. EReportError when there is no page or the file
    // cannot be written.
    void SaveToPdf(const std::string& Path, int Dpi = 1200) const;
    // The page as a picture on white at Dpi (its dots per metre set).
    QImage RenderPage(int Index, int Dpi) const;
    void SavePagePng(int Index, const std::string& Path, int Dpi) const;
    // Sends the pages to the printer, whose page size becomes the pages'
    // size and which prints on the whole page with our own margins.
    void PrintTo(QPrinter& Printer) const;

private:
    std::string FTitle;
    std::vector<TPreparedPage> FPages;
};

}  // namespace korvex::report
