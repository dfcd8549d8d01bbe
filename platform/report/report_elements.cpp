/*
 * Turns report elements into page items in band coordinates. A Place works out the rectangle and
 * lines its element needs, appends the background, text, line or image and then the frame, and
 * returns the height taken; the base version appends a slot that points back to the element, which
 * paints later through Print. The text elements share Wrap, which breaks lines by TextWidth, and
 * PlaceLines, which stacks them by LineHeight. Both work in layout pixels, so line breaks and
 * heights do not depend on the output device.
 */
#include "platform/report/report_elements.h"

#include "platform/os/number_format.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvex::report {

// ---- shared helpers -------------------------------------------------------

int LineHeight(double PointSize) { return static_cast<int>(std::lround(17.0 * PointSize / 8.0)); }

// Scales the point size against the device's dpi so that the glyphs keep their size in layout
// pixels once the painter scales those to the device. At 192 dpi an 8 point font becomes 4 points,
// which is 10.67 units there, just as 8 points are at 96 dpi. Hinting is off because it would fit
// glyph widths to one resolution's pixel grid.
QFont DeviceFont(const TReportFont& Font, double DeviceDpi)
{
    QFont Result(QString::fromStdString(Font.Name));
    Result.setPointSizeF(Font.Size * LayoutDpi / DeviceDpi);
    Result.setBold(Font.Bold);
    Result.setHintingPreference(QFont::PreferNoHinting);
    return Result;
}

double TextWidth(const TReportFont& Font, const std::string& Text)
{
    // A device of exactly 96 dots to the inch, so the measure is in layout
    // pixels whatever the output device will be.
    static const QImage Device = [] {
        QImage Image(1, 1, QImage::Format_RGB32);
        // Qt takes whole dots per metre: 96 / 0.0254 = 3779.5 becomes 3780.
        const int DotsPerMeter = static_cast<int>(std::lround(LayoutDpi / 0.0254));
        Image.setDotsPerMeterX(DotsPerMeter);
        Image.setDotsPerMeterY(DotsPerMeter);
        return Image;
    }();
    const QFontMetricsF Metrics(DeviceFont(Font, LayoutDpi), &Device);
    return Metrics.horizontalAdvance(QString::fromStdString(Text));
}

QColor ToQColor(os::TColor Color) { return QColor(os::RedOf(Color), os::GreenOf(Color), os::BlueOf(Color)); }

// Moves both shapes whatever Kind is, so the caller need not know which one the item uses.
void TPlacedItem::Offset(int DX, int DY)
{
    Rect.translate(DX, DY);
    Line.translate(DX, DY);
}

namespace {

TPlacedItem LineItem(int X1, int Y1, int X2, int Y2, os::TColor Color, int Width)
{
    TPlacedItem Item;
    Item.Kind = TPlacedItem::ikLine;
    Item.Line = QLine(X1, Y1, X2, Y2);
    Item.Pen = Color;
    Item.PenWidth = Width;
    return Item;
}

// Splits at line feeds and drops a carriage return before them: "a\r\nb\n" gives "a", "b" and "".
// The result has at least one line, since an empty text gives one empty line.
std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    while (true) {
        const std::size_t End = Text.find('\n', Start);
        std::string Line = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Lines.push_back(std::move(Line));
        if (End == std::string::npos)
            return Lines;
        Start = End + 1;
    }
}

}  // namespace

// ---- TReportPrintable -----------------------------------------------------

void TReportPrintable::PlaceFrame(const QRect& Rect, std::vector<TPlacedItem>& Items) const
{
    // Lines lie inside the rectangle.
    const TReportFrame& F = FFrame;
    // Computed from the width because QRect::right() answers one pixel less than left plus width.
    const int Right = Rect.left() + Rect.width();
    const int Bottom = Rect.top() + Rect.height();
    if (F.DrawTop)
        Items.push_back(LineItem(Rect.left(), Rect.top(), Right, Rect.top(), F.Color, F.Width));
    // Moved in by the pen's width: with a bottom of 17 and a width of 2 the line starts at 15 and
    // ends at the edge.
    if (F.DrawBottom)
        Items.push_back(LineItem(Rect.left(), Bottom - F.Width, Right, Bottom - F.Width, F.Color, F.Width));
    if (F.DrawLeft)
        Items.push_back(LineItem(Rect.left(), Rect.top(), Rect.left(), Bottom, F.Color, F.Width));
    if (F.DrawRight)
        Items.push_back(LineItem(Right - F.Width, Rect.top(), Right - F.Width, Bottom, F.Color, F.Width));
}

// Recomputes the frame at each call, so it follows the element's position and size at painting
// time. The flat caps end the lines at the corners; Qt's default square caps would run half a pen
// width past them.
void TReportPrintable::Print(QPainter& Painter, int BandLeft, int BandTop)
{
    std::vector<TPlacedItem> Lines;
    PlaceFrame(QRect(FLeft + BandLeft, FTop + BandTop, FWidth, FHeight), Lines);
    for (const TPlacedItem& Item : Lines) {
        QPen Pen(ToQColor(Item.Pen));
        Pen.setWidth(Item.PenWidth);
        Pen.setCapStyle(Qt::FlatCap);
        Painter.setPen(Pen);
        Painter.drawLine(Item.Line);
    }
}

int TReportPrintable::Place(const TPlaceContext&, std::vector<TPlacedItem>& Items)
{
    TPlacedItem Item;
    Item.Kind = TPlacedItem::ikPrintable;
    // Starts at the band's origin, not at FLeft and FTop, because Print adds those itself. The
    // item holds a plain pointer, so the element must outlive the prepared pages.
    Item.Rect = QRect(0, 0, FWidth, FHeight);
    Item.Printable = this;
    Items.push_back(std::move(Item));
    return FHeight;
}

// ---- text elements --------------------------------------------------------

std::vector<std::string> TReportTextElement::Wrap(const std::vector<std::string>& Lines, int Width) const
{
    std::vector<std::string> Result;
    for (const std::string& Line : Lines) {
        // A line that fits is kept as it is, with its leading and repeated spaces.
        if (TextWidth(FFont, Line) <= Width) {
            Result.push_back(Line);
            continue;
        }
        std::string Current;
        std::size_t Start = 0;
        // The last word sets End to the line's size, so Start becomes size + 1 and the loop ends.
        // With <= a trailing space still yields its empty last word.
        while (Start <= Line.size()) {
            std::size_t End = Line.find(' ', Start);
            if (End == std::string::npos)
                End = Line.size();
            const std::string Word = Line.substr(Start, End - Start);
            const std::string Candidate = Current.empty() ? Word : Current + " " + Word;
            // Breaks only when something is already on the line, which is how an overlong word
            // gets its own line instead of an empty one before it. With room for five even
            // characters "aa bb cc" gives "aa bb" and "cc"; the space at the break is dropped.
            if (!Current.empty() && TextWidth(FFont, Candidate) > Width) {
                Result.push_back(Current);
                Current = Word;
            } else {
                Current = Candidate;
            }
            Start = End + 1;
        }
        Result.push_back(Current);
    }
    return Result;
}

int TReportTextElement::PlaceLines(const std::vector<std::string>& Lines, const QRect& Rect, bool Stretch,
                                   std::vector<TPlacedItem>& Items) const
{
    const int Step = LineHeight(FFont.Size);
    std::size_t Count = Lines.size();
    int Taken = Rect.height();
    // At 17 pixels a line, five stretched lines take 85 pixels even if the height is 17. Without
    // Stretch a height of 40 keeps two lines, and the inner max guards the division against a step
    // of zero.
    if (Stretch)
        Taken = std::max(Taken, static_cast<int>(Count) * Step);
    else
        Count = std::min(Count, static_cast<std::size_t>(std::max(1, Rect.height() / std::max(1, Step))));
    // Goes in ahead of the text and covers the stretched height, not just the element's own.
    if (FColor != os::clNone) {
        TPlacedItem Back;
        Back.Kind = TPlacedItem::ikRect;
        Back.Rect = QRect(Rect.left(), Rect.top(), Rect.width(), Taken);
        Back.Fill = FColor;
        Items.push_back(std::move(Back));
    }
    for (std::size_t I = 0; I < Count; ++I) {
        // An empty line adds no item but keeps its place, since the position comes from I.
        if (Lines[I].empty())
            continue;
        TPlacedItem Item;
        Item.Kind = TPlacedItem::ikText;
        Item.Rect = QRect(Rect.left(), Rect.top() + static_cast<int>(I) * Step, Rect.width(), Step);
        Item.Text = Lines[I];
        Item.Font = FFont;
        Item.Alignment = FAlignment;
        Items.push_back(std::move(Item));
    }
    PlaceFrame(QRect(Rect.left(), Rect.top(), Rect.width(), Taken), Items);
    return Taken;
}

namespace {

// The rectangle of an auto-sized text of the given width.
QRect AutoSizedRect(const TReportPrintable& Element, TAlignment Alignment, int TextWidthPixels)
{
    // With Left 100, Width 65 and a text of 80 pixels, right alignment gives 85 and keeps the
    // right edge at 165; centring gives 100 + (-15 / 2) = 93.
    int Left = Element.Left();
    if (Alignment == taRightJustify)
        Left = Element.Left() + Element.Width() - TextWidthPixels;
    else if (Alignment == taCenter)
        Left = Element.Left() + (Element.Width() - TextWidthPixels) / 2;
    return QRect(Left, Element.Top(), TextWidthPixels, Element.Height());
}

}  // namespace

int TReportLabel::Place(const TPlaceContext&, std::vector<TPlacedItem>& Items)
{
    QRect Rect(Left(), Top(), Width(), Height());
    // Rounded up so that the rectangle is not narrower than its text.
    if (FAutoSize)
        Rect = AutoSizedRect(*this, Alignment(), static_cast<int>(std::ceil(TextWidth(Font(), FCaption))));
    PlaceLines({FCaption}, Rect, false, Items);
    return Height();
}

std::string TReportDBText::Text(const TReportDataSource* Data) const
{
    // The element's own source wins even when it is closed; there is no falling back to the
    // report's.
    if (FDataSet != nullptr)
        Data = FDataSet;
    if (Data == nullptr || !Data->IsActive() || !Data->HasField(FDataField))
        return {};
    const TFieldValue Value = Data->FieldValue(FDataField);
    // Number points into Value, so Value must stay a named local. A text in a masked field skips
    // the mask.
    if (const auto* Number = std::get_if<double>(&Value); Number != nullptr && !FMask.empty())
        return os::FormatFloat(FMask, *Number);
    return Data->DisplayText(FDataField);
}

int TReportDBText::Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items)
{
    const std::string Value = Text(Context.Data);
    std::vector<std::string> Lines = SplitLines(Value);
    QRect Rect(Left(), Top(), Width(), Height());
    // AutoStretch takes precedence over AutoSize: wrapping needs the fixed Width, while
    // auto-sizing would replace it with the widest line.
    if (FAutoStretch) {
        Lines = Wrap(Lines, Width());
    } else if (FAutoSize) {
        double Widest = 0;
        for (const std::string& Line : Lines)
            Widest = std::max(Widest, TextWidth(Font(), Line));
        Rect = AutoSizedRect(*this, Alignment(), static_cast<int>(std::ceil(Widest)));
    }
    return PlaceLines(Lines, Rect, FAutoStretch, Items);
}

int TReportMemo::Place(const TPlaceContext&, std::vector<TPlacedItem>& Items)
{
    // Entries of FLines are not split at line feeds here; without word wrap they go out one entry
    // to a line.
    const std::vector<std::string> Lines = FWordWrap ? Wrap(FLines, Width()) : FLines;
    return PlaceLines(Lines, QRect(Left(), Top(), Width(), Height()), FAutoStretch, Items);
}

// ---- shapes and images ----------------------------------------------------

int TReportShape::Place(const TPlaceContext&, std::vector<TPlacedItem>& Items)
{
    if (FShape == qrsHorLine) {
        const int Y = Top() + Height() / 2;
        Items.push_back(LineItem(Left(), Y, Left() + Width(), Y, FPenColor, FPenWidth));
    } else {
        TPlacedItem Item;
        Item.Kind = TPlacedItem::ikRect;
        Item.Rect = QRect(Left(), Top(), Width(), Height());
        Item.Fill = FBrushColor;
        Item.Pen = FPenColor;
        Item.PenWidth = FPenWidth;
        Items.push_back(std::move(Item));
    }
    PlaceFrame(QRect(Left(), Top(), Width(), Height()), Items);
    return Height();
}

void TReportPicture::LoadFromFile(const std::string& Path)
{
    QImageReader Reader(QString::fromStdString(Path));
    // Applies the orientation stored in the file, so a photograph taken sideways comes out
    // upright.
    Reader.setAutoTransform(true);
    QImage Image = Reader.read();
    if (Image.isNull())
        throw EReportError("Cannot read the picture " + Path + ": " + Reader.errorString().toStdString());
    // Replaced only after a successful read, so a failed load keeps the earlier picture.
    FImage = std::move(Image);
}

int TReportImage::Place(const TPlaceContext&, std::vector<TPlacedItem>& Items)
{
    // The size check matters for the cut below: QImage::copy given a 0 by 0 rectangle returns the
    // whole image.
    if (!FPicture.Empty() && Width() > 0 && Height() > 0) {
        TPlacedItem Item;
        Item.Kind = TPlacedItem::ikImage;
        if (FStretch) {
            Item.Rect = QRect(Left(), Top(), Width(), Height());
            Item.Image = FPicture.Graphic();
        } else {
            const QImage& Image = FPicture.Graphic();
            // A 200 by 50 image in a 100 by 100 element prints as 100 by 50, cut at the right and
            // not enlarged.
            const int W = std::min(Width(), Image.width()), H = std::min(Height(), Image.height());
            Item.Rect = QRect(Left(), Top(), W, H);
            Item.Image = Image.copy(0, 0, W, H);
        }
        Items.push_back(std::move(Item));
    }
    PlaceFrame(QRect(Left(), Top(), Width(), Height()), Items);
    return Height();
}

}  // namespace korvex::report
