// Touch buttons and panels: the upper half runs Color to ColorTo from the top
// to the middle, the lower half ColorMirror to ColorMirrorTo from the middle
// to the bottom. A button pressed and held paints with its four Hot colours.
#pragma once

#include <QWidget>

#include "platform/ui/control.h"

class QPainter;

namespace korvex::ui {

struct TGradientColors {
    TColor Color, ColorTo, ColorMirror, ColorMirrorTo;
};

// Fills Rect with the two halves, row by row, so the first and last row of
// each half carry their colour exactly.
void PaintMirrorGradient(QPainter& Painter, const QRect& Rect, const TGradientColors& Colors);

// The four colours of the two halves, shared by buttons and panels.
class TMirrorGradientControl : public TClickableOf<QWidget> {
public:
    explicit TMirrorGradientControl(QWidget* Owner) : TClickableOf<QWidget>(Owner) {}
    TColor Color() const { return Colors_.Color; }
    TColor ColorTo() const { return Colors_.ColorTo; }
    TColor ColorMirror() const { return Colors_.ColorMirror; }
    TColor ColorMirrorTo() const { return Colors_.ColorMirrorTo; }
    void SetColor(TColor Color) { Set(Colors_.Color, Color); }
    void SetColorTo(TColor Color) { Set(Colors_.ColorTo, Color); }
    void SetColorMirror(TColor Color) { Set(Colors_.ColorMirror, Color); }
    void SetColorMirrorTo(TColor Color) { Set(Colors_.ColorMirrorTo, Color); }

protected:
    void Set(TColor& Slot, TColor Color) {
        Slot = Color;
        update();
    }
    TGradientColors Colors_{os::clBtnFace, os::clBtnFace, os::clBtnFace, os::clBtnFace};
};

class TTouchButton : public TMirrorGradientControl {
public:
    explicit TTouchButton(QWidget* Owner);

    // The two characters \ and n in a caption break the line.
    QString Caption() const { return Caption_; }
    void SetCaption(const QString& Caption);
    TPicture& Picture() { return Picture_; }

    // The colours while the button is pressed.
    TColor ColorHot() const { return Hot_.Color; }
    TColor ColorHotTo() const { return Hot_.ColorTo; }
    TColor ColorMirrorHot() const { return Hot_.ColorMirror; }
    TColor ColorMirrorHotTo() const { return Hot_.ColorMirrorTo; }
    void SetColorHot(TColor Color) { Set(Hot_.Color, Color); }
    void SetColorHotTo(TColor Color) { Set(Hot_.ColorTo, Color); }
    void SetColorMirrorHot(TColor Color) { Set(Hot_.ColorMirror, Color); }
    void SetColorMirrorHotTo(TColor Color) { Set(Hot_.ColorMirrorTo, Color); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString Caption_;
    TPicture Picture_;
    TGradientColors Hot_{os::clSilver, os::clSilver, os::clSilver, os::clSilver};
};

class TTouchPanel : public TMirrorGradientControl {
public:
    explicit TTouchPanel(QWidget* Owner) : TMirrorGradientControl(Owner) {}

protected:
    void paintEvent(QPaintEvent* Event) override;
};

}  // namespace korvex::ui
