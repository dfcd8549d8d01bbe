// The elements a band holds. Each is placed once per band instance when the
// report is prepared: labels, texts, shapes and images become page items
// then; other printables (a barcode) keep their slot on the page and paint
// themselves when the page is rendered, with the state they have then.
#pragma once

#include "platform/report/report_data.h"
#include "platform/report/report_types.h"

#include <string>
#include <vector>

class QPainter;

namespace korvex::report {

// What an element may read while it is placed: the report's records, when
// it has an open source.
struct TPlaceContext {
    const TReportDataSource* Data = nullptr;
};

class TReportPrintable {
public:
    TReportPrintable() = default;
    virtual ~TReportPrintable() = default;
    TReportPrintable(const TReportPrintable&) = delete;
    TReportPrintable& operator=(const TReportPrintable&) = delete;

    int Left() const { return FLeft; }
    void SetLeft(int Value) { FLeft = Value; }
    int Top() const { return FTop; }
    void SetTop(int Value) { FTop = Value; }
    int Width() const { return FWidth; }
    void SetWidth(int Value) { FWidth = Value; }
    int Height() const { return FHeight; }
    void SetHeight(int Value) { FHeight = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    TReportFrame& Frame() { return FFrame; }
    const TReportFrame& Frame() const { return FFrame; }

    // Paints at the band's offset; the painter maps layout pixels to the
    // device. This base paints the frame, so a derived printable calls it
    // after its own painting.
    virtual void Print(QPainter& Painter, int BandLeft, int BandTop);

    // Adds what the element prints for the current record, in band
    // coordinates, and answers the height it takes: Height, or more for a
    // text that stretches. The base adds itself as a printable.
    virtual int Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items);
    // Whether the band grows when the element takes more than its Height.
    virtual bool Stretches() const { return false; }

protected:
    // The frame's lines around Rect.
    void PlaceFrame(const QRect& Rect, std::vector<TPlacedItem>& Items) const;

private:
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 65;
    int FHeight = 17;
    bool FEnabled = true;
    TReportFrame FFrame;
};

// Shared by the text elements: the lines a text takes and where they go.
class TReportTextElement : public TReportPrintable {
public:
    TReportFont& Font() { return FFont; }
    const TReportFont& Font() const { return FFont; }
    void SetFont(const TReportFont& Value) { FFont = Value; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value) { FAlignment = Value; }
    // The background; clNone leaves what lies below visible.
    os::TColor Color() const { return FColor; }
    void SetColor(os::TColor Value) { FColor = Value; }

protected:
    // Lines at LineHeight(Font) from the element's top. With Stretch the
    // element takes as many lines as it has; otherwise those that fit in its
    // Height (at least one).
    int PlaceLines(const std::vector<std::string>& Lines, const QRect& Rect, bool Stretch,
                   std::vector<TPlacedItem>& Items) const;
    // Breaks each line at spaces so that it fits Width; a word wider than
    // Width keeps a line of its own.
    std::vector<std::string> Wrap(const std::vector<std::string>& Lines, int Width) const;

private:
    TReportFont FFont;
    TAlignment FAlignment = taLeftJustify;
    os::TColor FColor = os::clNone;
};

// A fixed text. With AutoSize its width follows the text: a left-aligned
// label keeps its left edge, a right-aligned one its right edge and a
// centred one its centre.
class TReportLabel : public TReportTextElement {
public:
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value) { FCaption = Value; }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value) { FAutoSize = Value; }

    int Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items) override;

private:
    std::string FCaption;
    bool FAutoSize = true;
};

// A field of the current record: of its own DataSet where it has one (a
// settings row in a title), otherwise of the report's. A number with a Mask
// is written through FormatFloat(Mask); anything else as the source's
// display text. A field the source lacks, or a closed source, prints
// nothing. With AutoStretch the text's lines (wrapped at Width) all print
// and the band grows with them.
class TReportDBText : public TReportTextElement {
public:
    // Not owned; null reads the report's source.
    TReportDataSource* DataSet() const { return FDataSet; }
    void SetDataSet(TReportDataSource* Value) { FDataSet = Value; }
    const std::string& DataField() const { return FDataField; }
    void SetDataField(const std::string& Value) { FDataField = Value; }
    const std::string& Mask() const { return FMask; }
    void SetMask(const std::string& Value) { FMask = Value; }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value) { FAutoSize = Value; }
    bool AutoStretch() const { return FAutoStretch; }
    void SetAutoStretch(bool Value) { FAutoStretch = Value; }

    // The text for the current record of its own source, or else of Data.
    std::string Text(const TReportDataSource* Data) const;
    int Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items) override;
    bool Stretches() const override { return FAutoStretch; }

private:
    TReportDataSource* FDataSet = nullptr;
    std::string FDataField;
    std::string FMask;
    bool FAutoSize = false;
    bool FAutoStretch = false;
};

// Lines filled by code.
class TReportMemo : public TReportTextElement {
public:
    std::vector<std::string>& Lines() { return FLines; }
    const std::vector<std::string>& Lines() const { return FLines; }
    bool AutoStretch() const { return FAutoStretch; }
    void SetAutoStretch(bool Value) { FAutoStretch = Value; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value) { FWordWrap = Value; }

    int Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items) override;
    bool Stretches() const override { return FAutoStretch; }

private:
    std::vector<std::string> FLines;
    bool FAutoStretch = false;
    bool FWordWrap = true;
};

enum TShapeType { qrsHorLine, qrsRectangle };

// A horizontal line at the element's middle row (the pen's width running
// downward from there), or a rectangle.
class TReportShape : public TReportPrintable {
public:
    TShapeType Shape() const { return FShape; }
    void SetShape(TShapeType Value) { FShape = Value; }
    int PenWidth() const { return FPenWidth; }
    void SetPenWidth(int Value) { FPenWidth = Value; }
    os::TColor PenColor() const { return FPenColor; }
    void SetPenColor(os::TColor Value) { FPenColor = Value; }
    // The rectangle's inside; clNone leaves it open.
    os::TColor BrushColor() const { return FBrushColor; }
    void SetBrushColor(os::TColor Value) { FBrushColor = Value; }

    int Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items) override;

private:
    TShapeType FShape = qrsHorLine;
    int FPenWidth = 1;
    os::TColor FPenColor = os::clBlack;
    os::TColor FBrushColor = os::clNone;
};

class TReportPicture {
public:
    // Reads a JPEG or PNG file; EReportError when it cannot be read.
    void LoadFromFile(const std::string& Path);
    bool Empty() const { return FImage.isNull(); }
    const QImage& Graphic() const { return FImage; }
    void Clear() { FImage = QImage(); }

private:
    QImage FImage;
};

// A picture: stretched over the element, or at its own size (one image
// pixel a layout pixel) and cut at the element's edges.
class TReportImage : public TReportPrintable {
public:
    TReportPicture& Picture() { return FPicture; }
    const TReportPicture& Picture() const { return FPicture; }
    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value) { FStretch = Value; }

    int Place(const TPlaceContext& Context, std::vector<TPlacedItem>& Items) override;

private:
    TReportPicture FPicture;
    bool FStretch = false;
};

}  // namespace korvex::report
