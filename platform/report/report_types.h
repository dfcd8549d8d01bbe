// What the report layer's elements and its prepared pages share: the error,
// fonts, frames, alignment and the items a page is made of. Positions are
// layout pixels, 96 to the inch; page sizes are millimetres.
#pragma once

#include "platform/os/color.h"

#include <QFont>
#include <QImage>
#include <QLine>
#include <QRect>

#include <stdexcept>
#include <string>

class QPainter;

namespace korvex::report {

class TReportPrintable;

// Errors of a layout or of its output: a band that cannot fit on a page, a
// printer that is not there, a file that cannot be written.
class EReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

struct TReportFont {
    std::string Name = "Arial";
    double Size = 8;  // points
    bool Bold = false;
    os::TColor Color = os::clBlack;
};

// Lines along the edges of a band or an element.
struct TReportFrame {
    bool DrawTop = false;
    bool DrawBottom = false;
    bool DrawLeft = false;
    bool DrawRight = false;
    os::TColor Color = os::clBlack;
    int Width = 1;
};

constexpr double LayoutDpi = 96;
constexpr double MillimetresPerInch = 25.4;
inline double MmToLayout(double Millimetres) { return Millimetres * LayoutDpi / MillimetresPerInch; }
inline double LayoutToMm(double Pixels) { return Pixels * MillimetresPerInch / LayoutDpi; }

// The height of one text line: 17 layout pixels at 8 points, in proportion
// for other sizes.
int LineHeight(double PointSize);
// The font for a device of DeviceDpi whose painter is scaled by
// DeviceDpi / 96: its point size is divided by that factor, so the scaling
// is not applied twice. Hinting is off, so text keeps its layout widths on
// every device.
QFont DeviceFont(const TReportFont& Font, double DeviceDpi);
// A text's width in layout pixels.
double TextWidth(const TReportFont& Font, const std::string& Text);
QColor ToQColor(os::TColor Color);

// One thing placed on a page, in layout pixels.
struct TPlacedItem {
    enum TKind { ikText, ikRect, ikLine, ikImage, ikPrintable };
    TKind Kind = ikText;
    QRect Rect;  // ikPrintable: the band's offset in its top left corner
    QLine Line;
    std::string Text;
    TReportFont Font;
    TAlignment Alignment = taLeftJustify;
    os::TColor Fill = os::clNone;  // text background, rectangle brush
    os::TColor Pen = os::clNone;   // rectangle and line pen
    int PenWidth = 1;
    QImage Image;
    TReportPrintable* Printable = nullptr;

    void Offset(int DX, int DY);
};

}  // namespace korvex::report
