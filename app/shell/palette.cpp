/*
 * Turns a colour text into a colour and paints all shades of a button or panel with it, for a flat
 * look. Conversion comes before the first setter, so a text that raises leaves the control as it
 * was.
 */
#include "app/shell/palette.h"

#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

os::TColor ColourOf(const QString& Colour) { return os::StringToColor(Colour.toStdString()); }

// The hot colours are set too, so the button keeps its colour in that state.
void PaintButton(ui::TTouchButton& Button, os::TColor C)
{
    Button.SetColor(C);
    Button.SetColorTo(C);
    Button.SetColorMirror(C);
    Button.SetColorMirrorTo(C);
    Button.SetColorHot(C);
    Button.SetColorHotTo(C);
    Button.SetColorMirrorHot(C);
    Button.SetColorMirrorHotTo(C);
    Button.Repaint();
}

}  // namespace

void DolociBarvoGumba(ui::TTouchButton& Button, const QString& Colour) { PaintButton(Button, ColourOf(Colour)); }

void DolociGumb(ui::TTouchButton& Button, const QString& Colour, const QString& Hint, const QString& Caption)
{
    const os::TColor C = ColourOf(Colour);  // a bad text changes nothing
    Button.SetCaption(Caption);
    Button.SetHint(Hint);
    PaintButton(Button, C);
}

void DolociBarvopanela(ui::TTouchPanel& Panel, const QString& Colour)
{
    // Converted once, ahead of the four setters, so a failure cannot leave the panel half painted.
    const os::TColor C = ColourOf(Colour);
    Panel.SetColor(C);
    Panel.SetColorTo(C);
    Panel.SetColorMirror(C);
    Panel.SetColorMirrorTo(C);
    Panel.Repaint();
}

}  // namespace korvex::shell
