/*
 * Replays the placed items of a prepared report onto a PDF, an image or a printer. The three
 * outputs set up their own device and page size, then share RenderOn, which scales layout pixels
 * to the device's resolution and adds the page's margins itself; the devices are therefore set to
 * zero margins or the full page. File output goes through TPendingFile, so the target is replaced
 * only after rendering has succeeded. Failures are thrown as EReportError.
 */
#include "platform/report/prepared_report.h"

#include "platform/os/replace_file.h"
#include "platform/report/report_elements.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace korvex::report {

namespace {

QPageSize PageSizeOf(const TPreparedPage& Page)
{
    // ExactMatch keeps Qt from swapping the size for a standard one that is merely close, which
    // matters for pages as long as their content.
    return QPageSize(QSizeF(Page.WidthMm, Page.LengthMm), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

Qt::Alignment ToQtAlignment(TAlignment Alignment)
{
    switch (Alignment) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

QPen ItemPen(const TPlacedItem& Item)
{
    QPen Pen(ToQColor(Item.Pen));
    Pen.setWidth(Item.PenWidth);
    // Flat caps end a line exactly at its end points, and mitred joins keep the corners of a
    // rectangle square.
    Pen.setCapStyle(Qt::FlatCap);
    Pen.setJoinStyle(Qt::MiterJoin);
    return Pen;
}

// A file beside Target that the rendering writes first; removed unless it
// was swapped into place.
class TPendingFile {
public:
    explicit TPendingFile(const std::string& Target) : Target(Target)
    {
        const std::filesystem::path TargetPath(Target);
        std::string Template = (TargetPath.parent_path() / ("." + TargetPath.filename().string() + ".XXXXXX")).string();
        // mkstemp fills in the X's and creates the file, so "out/a.pdf" is written as
        // "out/.a.pdf." plus six characters. Staying in the target's folder keeps both names on
        // one file system. The descriptor is closed because Qt opens the file again by name.
        const int Fd = ::mkstemp(Template.data());
        if (Fd < 0)
            throw EReportError("Cannot write " + Target + ": " + std::strerror(errno));
        ::close(Fd);
        Path = Template;
    }
    ~TPendingFile()
    {
        if (!Path.empty())
            ::unlink(Path.c_str());
    }
    // A copy would unlink the same temporary file a second time, perhaps while the other object
    // still needs it.
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    const std::string& Name() const { return Path; }
    void Commit()
    {
        // file_size reports failure through Error and returns a huge number, not zero, so both
        // conditions are needed.
        std::error_code Error;
        if (std::filesystem::file_size(Path, Error) == 0 || Error)
            throw EReportError("Cannot write " + Target + ": nothing was written");
        if (!os::OSReplaceDocument(Path, Target))
            throw EReportError("Cannot write " + Target + ": " + std::strerror(errno));
        // An empty Path tells the destructor that there is nothing left to remove. Each throw
        // above leaves it set, so a failed commit deletes the temporary file and leaves Path's
        // cleanup to the destructor.
        Path.clear();
    }

private:
    std::string Target;
    std::string Path;
};

}  // namespace

const TPreparedPage& TPreparedReport::Page(int Index) const
{
    // The message counts pages from 1: index 3 in a report of three pages reads "no page 4 (it has
    // 3)".
    if (Index < 0 || Index >= PageCount())
        throw EReportError("The report has no page " + std::to_string(Index + 1) + " (it has " +
                           std::to_string(PageCount()) + ")");
    return FPages[static_cast<std::size_t>(Index)];
}

void TPreparedReport::RenderOn(QPainter& Painter, int Index, double Dpi) const
{
    const TPreparedPage& P = Page(Index);
    const double DeviceDpi = Painter.device()->logicalDpiY();
    Painter.save();
    // Scaling comes before translating so that the origin is itself in layout pixels. At twice
    // LayoutDpi, an OriginX of 40 lands 80 device dots from the page's edge.
    Painter.scale(Dpi / LayoutDpi, Dpi / LayoutDpi);
    Painter.translate(P.OriginX, P.OriginY);
    // Items are painted in stored order, so a later one covers an earlier one; band backgrounds
    // rely on this.
    for (const TPlacedItem& Item : P.Items) {
        switch (Item.Kind) {
        case TPlacedItem::ikText:
            Painter.setFont(DeviceFont(Item.Font, DeviceDpi));
            Painter.setPen(ToQColor(Item.Font.Color));
            Painter.drawText(QRectF(Item.Rect),
                             ToQtAlignment(Item.Alignment) | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
                             QString::fromStdString(Item.Text));
            break;
        case TPlacedItem::ikRect:
            Painter.setPen(Item.Pen == os::clNone ? QPen(Qt::NoPen) : ItemPen(Item));
            Painter.setBrush(Item.Fill == os::clNone ? QBrush(Qt::NoBrush) : QBrush(ToQColor(Item.Fill)));
            // An outline is centred on the edge it follows, so the rectangle is inset by half the
            // pen to keep the stroke inside. With a pen of 2, a rectangle from 0 to 100 is drawn
            // from 1 to 99 and its stroke spans 0 to 2 and 98 to 100.
            if (Item.Pen == os::clNone)
                Painter.fillRect(Item.Rect, Painter.brush());
            else
                Painter.drawRect(QRectF(Item.Rect).adjusted(Item.PenWidth / 2.0, Item.PenWidth / 2.0,
                                                             -Item.PenWidth / 2.0, -Item.PenWidth / 2.0));
            Painter.setBrush(Qt::NoBrush);
            break;
        case TPlacedItem::ikLine:
        {
            Painter.setPen(ItemPen(Item));
            // A line of width w at row (or column) y covers y to y + w - 1.
            const double Half = Item.PenWidth / 2.0;
            // Qt centres the stroke on the line, hence the half width. A horizontal line at y 10
            // with width 2 moves to 11 and fills rows 10 and 11; a slanted line is not moved.
            const QPointF Shift(Item.Line.dx() == 0 ? Half : 0, Item.Line.dy() == 0 ? Half : 0);
            Painter.drawLine(QLineF(QPointF(Item.Line.p1()) + Shift, QPointF(Item.Line.p2()) + Shift));
            break;
        }
        case TPlacedItem::ikImage:
            Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            Painter.drawImage(QRectF(Item.Rect), Item.Image);
            break;
        case TPlacedItem::ikPrintable:
            // The printable may change the painter's state as it likes; the inner save and restore
            // keep that from the items after it.
            Painter.save();
            Item.Printable->Print(Painter, Item.Rect.left(), Item.Rect.top());
            Painter.restore();
            break;
        }
    }
    Painter.restore();
}

void TPreparedReport::SaveToPdf(const std::string& Path, int Dpi) const
{
    if (FPages.empty())
        throw EReportError("Cannot write " + Path + ": the report has no page");
    if (Dpi <= 0)
        throw EReportError("Cannot write " + Path + ": resolution " + std::to_string(Dpi));
    // The inner block destroys the painter and then the writer before Commit runs, so the PDF is
    // finished and closed when it is measured and swapped in.
    TPendingFile File(Path);
    {
        QPdfWriter Writer(QString::fromStdString(File.Name()));
        Writer.setResolution(Dpi);
        Writer.setTitle(QString::fromStdString(FTitle));
        Writer.setCreator(QStringLiteral("Korvex"));
        Writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        Writer.setPageSize(PageSizeOf(FPages.front()));
        QPainter Painter;
        if (!Painter.begin(&Writer))
            throw EReportError("Cannot write " + Path);
        for (int I = 0; I < PageCount(); ++I) {
            if (I > 0) {
                // A new page takes the size in force when newPage is called, so the size has to be
                // set first.
                Writer.setPageSize(PageSizeOf(FPages[static_cast<std::size_t>(I)]));
                Writer.newPage();
            }
            RenderOn(Painter, I, Dpi);
        }
        if (!Painter.end())
            throw EReportError("Cannot write " + Path);
    }
    File.Commit();
}

QImage TPreparedReport::RenderPage(int Index, int Dpi) const
{
    const TPreparedPage& P = Page(Index);
    if (Dpi <= 0)
        throw EReportError("Cannot render at resolution " + std::to_string(Dpi));
    // A page 210 mm wide at 300 dpi is 2480.3 dots, rounded to 2480.
    const int Width = static_cast<int>(std::lround(P.WidthMm * Dpi / MillimetresPerInch));
    const int Height = static_cast<int>(std::lround(P.LengthMm * Dpi / MillimetresPerInch));
    QImage Image(Width, Height, QImage::Format_RGB32);
    if (Image.isNull())
        throw EReportError("Cannot render a page of " + std::to_string(Width) + " x " + std::to_string(Height) +
                           " pixels");
    // RenderOn reads the device's resolution for its fonts, so the image must carry it before
    // painting starts; 300 dpi becomes 11811 dots per metre.
    const int DotsPerMeter = static_cast<int>(std::lround(Dpi / 0.0254));
    Image.setDotsPerMeterX(DotsPerMeter);
    Image.setDotsPerMeterY(DotsPerMeter);
    Image.fill(Qt::white);
    QPainter Painter(&Image);
    RenderOn(Painter, Index, Dpi);
    return Image;
}

void TPreparedReport::SavePagePng(int Index, const std::string& Path, int Dpi) const
{
    const QImage Image = RenderPage(Index, Dpi);
    TPendingFile File(Path);
    // The format is named because the temporary file does not end in .png, so Qt could not tell it
    // from the name.
    if (!Image.save(QString::fromStdString(File.Name()), "PNG"))
        throw EReportError("Cannot write " + Path);
    File.Commit();
}

void TPreparedReport::PrintTo(QPrinter& Printer) const
{
    if (FPages.empty())
        return;
    // Full page mode puts the painter's origin at the paper's corner, where RenderOn expects it.
    // Portrait keeps width and length from being exchanged.
    Printer.setFullPage(true);
    Printer.setPageOrientation(QPageLayout::Portrait);
    Printer.setPageSize(PageSizeOf(FPages.front()));
    Printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter Painter;
    if (!Painter.begin(&Printer))
        throw EReportError("Cannot print on " + Printer.printerName().toStdString());
    const double Dpi = Printer.resolution();
    for (int I = 0; I < PageCount(); ++I) {
        if (I > 0) {
            Printer.setPageSize(PageSizeOf(FPages[static_cast<std::size_t>(I)]));
            if (!Printer.newPage())
                throw EReportError("Cannot print on " + Printer.printerName().toStdString());
        }
        RenderOn(Painter, I, Dpi);
    }
    if (!Painter.end())
        throw EReportError("Cannot print on " + Printer.printerName().toStdString());
}

}  // namespace korvex::report
