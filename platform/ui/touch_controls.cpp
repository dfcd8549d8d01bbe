/*
 * Paints buttons and panels as two stacked vertical gradients, one filled strip per pixel row.
 * Both paintEvent overrides go through PaintMirrorGradient; the button then lays its picture and
 * caption over the result. Setters store a value and call update(), and the layout is worked out
 * afresh at each paint.
 */
#include "platform/ui/touch_controls.h"

#include <QFontMetrics>
#include <QPainter>

namespace korvex::ui {
namespace {

QColor Blend(const QColor& From, const QColor& To, int Step, int Steps) {
    // A half of one row would divide by zero below.
    if (Steps <= 1) return From;
    // Steps - 1 makes the last row reach To exactly: 0 to 250 over 40 rows gives 250 * 39 / 39 =
    // 250 at row 39.
    auto Mix = [&](int A, int B) { return A + (B - A) * Step / (Steps - 1); };
    return QColor(Mix(From.red(), To.red()), Mix(From.green(), To.green()), Mix(From.blue(), To.blue()));
}

void PaintRows(QPainter& Painter, int Left, int Top, int Width, int Rows, TColor From, TColor To) {
    const QColor A = ToQColor(From), B = ToQColor(To);
    for (int Row = 0; Row < Rows; ++Row) Painter.fillRect(Left, Top + Row, Width, 1, Blend(A, B, Row, Rows));
}

}  // namespace

void PaintMirrorGradient(QPainter& Painter, const QRect& Rect, const TGradientColors& Colors) {
    // With an odd height the lower half gets the extra row.
    const int Upper = Rect.height() / 2;
    PaintRows(Painter, Rect.x(), Rect.y(), Rect.width(), Upper, Colors.Color, Colors.ColorTo);
    PaintRows(Painter, Rect.x(), Rect.y() + Upper, Rect.width(), Rect.height() - Upper, Colors.ColorMirror,
              Colors.ColorMirrorTo);
}

TTouchButton::TTouchButton(QWidget* Owner) : TMirrorGradientControl(Owner) {
    setFocusPolicy(Qt::StrongFocus);  // a click takes the focus, as a push button's does
    Picture_.OnChange = [this] { update(); };
}

void TTouchButton::SetCaption(const QString& Caption) {
    Caption_ = Caption;
    update();
}

void TTouchButton::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    PaintMirrorGradient(Painter, rect(), Down() ? Hot_ : Colors_);

    QString Text = Caption_;
    // Works on a copy, so Caption() still returns the two characters.
    Text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const QRect Inner = rect().adjusted(3, 3, -3, -3);
    const int Flags = Qt::AlignCenter | Qt::TextWordWrap;
    QRect TextArea = Inner;
    if (!Picture_.Empty()) {
        QRect PictureArea = Inner;
        if (!Text.isEmpty()) {
            const int TextHeight = QFontMetrics(font()).boundingRect(Inner, Flags, Text).height();
            // QRect's bottom is inclusive. With Inner rows 3 to 76 and a text 20 high, the picture
            // ends at row 54 and the text starts at 56.
            PictureArea.setBottom(Inner.bottom() - TextHeight - 2);
            TextArea.setTop(PictureArea.bottom() + 2);
        }
        QSize Size = Picture_.Image().size();
        // Large pictures shrink, small ones keep their size.
        if (Size.width() > PictureArea.width() || Size.height() > PictureArea.height())
            Size.scale(PictureArea.size(), Qt::KeepAspectRatio);
        if (!Size.isEmpty()) {
            const QRect Target(PictureArea.x() + (PictureArea.width() - Size.width()) / 2,
                               PictureArea.y() + (PictureArea.height() - Size.height()) / 2, Size.width(),
                               Size.height());
            Painter.setRenderHint(QPainter::SmoothPixmapTransform);
            Painter.drawImage(Target, Picture_.Image());
        }
    }
    if (!Text.isEmpty()) {
        Painter.setPen(ToQColor(Font().Color));
        Painter.setFont(font());
        Painter.drawText(TextArea, Flags, Text);
    }
}

void TTouchPanel::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    PaintMirrorGradient(Painter, rect(), Colors_);
}

}  // namespace korvex::ui
