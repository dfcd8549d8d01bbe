/*
 * Draws a barcode by stretching one picture over the control's rectangle. Paint and Print both run
 * Prepare first, which fits the picture's height and, under AutoWidth, the control's width, so the
 * target rectangle must be read after it. The base class then draws its part even when Prepare
 * returns false.
 */
#include "app/sales/qbarcode.h"

namespace korvex::sales {

TBarCode::TBarCode()
{
    SetWidth(80);
    SetHeight(60);
    Code.SetEnhanced(true);
}

bool TBarCode::Prepare()
{
    if (Width() <= 0 || Height() <= 0)
        return false;
    // Multiplied as long long so that large sizes can't overflow int; a 170 pixel wide code in an
    // 80 x 60 control gets 170 * 60 / 80 = 127.
    if (Code.Width() > 0)
        Code.SetHeight(static_cast<int>(static_cast<long long>(Code.Width()) * Height() / Width()));
    if (AutoWidth) {
        const int Length = static_cast<int>(Code.Prefix().size() + Code.Text().size());
        int Chars = 0;
        switch (Code.BarType()) {
        case btCode39: Chars = Length + 2; break;
        case btCode39wCheck: Chars = Length + 3; break;
        case btEAN8: Chars = 10; break;
        case btCode128:
            // Atom is a divisor here; at zero the count stays 0 and the width is kept.
            if (Code.Atom() > 0)
                Chars = Code.Width() / (Code.Atom() * 11);
            break;
        case btITF: Chars = (Length + 1) / 2 + 1; break;
        // Digits go in pairs, rounded up, with the check digit counted: 6 digits give (6 + 2) / 2
        // + 1 = 5.
        case btITFwCheck: Chars = (Length + 2) / 2 + 1; break;
        case btPostnet: Chars = static_cast<int>(Code.Text().size()); break;
        case btEAN13:
        case btUPCA:
            Chars = Code.AddOn().empty() ? 14 : Code.AddOn().size() <= 2 ? 17 : 20;
            break;
        default:
            break;  // zint symbologies have no character count
        }
        // Where there is no count the control keeps its width.
        if (Chars > 0)
            SetWidth(Chars * CharWidth);
    }
    // Width is tested again because a CharWidth of zero or less may just have spoiled it.
    return Width() > 0 && Height() > 0 && !Code.Picture().isNull();
}

void TBarCode::Stretch(QPainter& Painter, const QRect& Target) const
{
    Painter.save();
    // Nearest-neighbour scaling keeps the modules' edges sharp.
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Painter.drawImage(Target, Code.Picture());
    Painter.restore();
}

void TBarCode::Paint(QPainter& Painter)
{
    if (Prepare())
        Stretch(Painter, QRect(0, 0, Width(), Height()));
    TReportPrintable::Print(Painter, -Left(), -Top());
}

void TBarCode::Print(QPainter& Painter, int X, int Y)
{
    if (Prepare())
        Stretch(Painter, QRect(Left() + X, Top() + Y, Width(), Height()));
    TReportPrintable::Print(Painter, X, Y);
}

}  // namespace korvex::sales
