// Scroll areas (grids, lists) take the pointer's events on their viewport;
// an event sent to the area itself would be dropped. This passes such an
// event on to the viewport at the same place, so a click meant for the
// control reaches it wherever it was delivered.
#pragma once

class QAbstractScrollArea;
class QEvent;

namespace korvex::ui {

// True when Event was a mouse event over the viewport and was passed on.
bool ForwardMouseToViewport(QAbstractScrollArea& Area, QEvent* Event);

}  // namespace korvex::ui
