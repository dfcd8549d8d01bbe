// The controls of other windows that the keypad and the text dialog write:
// a window registers its control under "<window class>.<control>" while it
// lives, and a writer finds nothing once that window is gone or before it
// is built.
#pragma once

#include <QString>

class QDate;
class QWidget;

namespace korvex::shell {

// Held by a guarded pointer: freeing the control unregisters it.
void RegistrirajCilj(const QString& Name, QWidget* Control);
void OdjaviCilj(const QString& Name);
// The live control registered under Name, or null.
QWidget* Cilj(const QString& Name);

// Writes into the registered control (an edit's text, a label's caption, a
// numeric edit's value); false when none is registered.
bool ZapisiCilj(const QString& Name, const QString& Text);
bool ZapisiCilj(const QString& Name, double Value);
// Writes the date of a registered date picker; false for anything else.
bool ZapisiCilj(const QString& Name, const QDate& Date);

}  // namespace korvex::shell
