/*
 * Redirects a mouse press, release, double click or move from a scroll area to its viewport,
 * delivering it synchronously with the position recomputed in viewport coordinates.
 */
#include "platform/ui/viewport_mouse.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QMouseEvent>

namespace korvex::ui {

bool ForwardMouseToViewport(QAbstractScrollArea& Area, QEvent* Event) {
    switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: break;
        default: return false;
    }
    auto* Mouse = static_cast<QMouseEvent*>(Event);
    QWidget* Viewport = Area.viewport();
    const QPoint At = Viewport->mapFrom(&Area, Mouse->position().toPoint());
    // With a one-pixel frame and no margins, (0, 0) in the area maps to (-1, -1) and is refused.
    if (!Viewport->rect().contains(At)) return false;
    QMouseEvent Mapped(Mouse->type(), QPointF(At), Mouse->globalPosition(), Mouse->button(), Mouse->buttons(),
                       Mouse->modifiers(), Mouse->pointingDevice());
    QCoreApplication::sendEvent(Viewport, &Mapped);
    return true;
}

}  // namespace korvex::ui
