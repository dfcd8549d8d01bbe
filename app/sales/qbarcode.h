// A barcode on a print layout: owns one TZBarCode and stretches its picture
// over the control's rectangle, on screen (Paint) and on paper (Print). The
// report layer's printable base calls these two and draws the frame.
#pragma once

#include "app/sales/zbarcode.h"
#include "platform/report/report_elements.h"

#include <QPainter>

namespace korvex::sales {

class TBarCode : public report::TReportPrintable {
public:
    // The rectangle (Left, Top, Width, Height) is the printable's, in layout
    // pixels, 96 to the inch; 80 x 60 when new.
    TBarCode();

    // Paint and Print set Width to the symbology's character count times
    // CharWidth, where the symbology has such a count.
    bool AutoWidth = false;
    int CharWidth = 7;

    TZBarCode& Barcode() { return Code; }
    TBarType BarType() const { return Code.BarType(); }
    void SetBarType(TBarType Value) { Code.SetBarType(Value); }
    const std::string& Text() const { return Code.Text(); }
    void SetText(const std::string& Value) { Code.SetText(Value); }
    const std::string& Prefix() const { return Code.Prefix(); }
    void SetPrefix(const std::string& Value) { Code.SetPrefix(Value); }
    const std::string& AddOn() const { return Code.AddOn(); }
    void SetAddOn(const std::string& Value) { Code.SetAddOn(Value); }
    const QFont& Font() const { return Code.Font(); }
    void SetFont(const QFont& Value) { Code.SetFont(Value); }
    TRatio Ratio() const { return Code.Ratio(); }
    void SetRatio(TRatio Value) { Code.SetRatio(Value); }
    bool Transparent() const { return Code.Transparent(); }
    void SetTransparent(bool Value) { Code.SetTransparent(Value); }
    os::TColor fgColor() const { return Code.fgColor(); }
    void SetfgColor(os::TColor Value) { Code.SetfgColor(Value); }
    // The background: the owned component's bgColor.
    os::TColor Color() const { return Code.bgColor(); }
    void SetColor(os::TColor Value) { Code.SetbgColor(Value); }
    static std::string Version() { return TZBarCode::Version(); }

    // Paints into the control's client area: (0, 0) is its top left.
    void Paint(QPainter& Painter);
    // Prints at the band offset; the painter maps layout pixels to device
    // pixels.
    void Print(QPainter& Painter, int X, int Y) override;

private:
    TZBarCode Code;

    // The picture's height follows the control's proportions, and AutoWidth
    // sizes the control; false when there is nothing to draw.
    bool Prepare();
    void Stretch(QPainter& Painter, const QRect& Target) const;
};

}  // namespace korvex::sales
