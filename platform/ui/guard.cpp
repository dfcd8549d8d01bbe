/*
 * Counts the handler frames on the stack and holds deletions back until the count is zero and the
 * event loop runs again. THandlerFrame moves the count, ReleaseLater collects objects, and a
 * zero-delay timer empties the list. The shared state has no lock, so callers must stay on one
 * thread.
 */
#include "platform/ui/guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/ui/application.h"

namespace korvex::ui {
namespace {

int Depth = 0;
std::vector<QPointer<QObject>> Pending;
bool ReleaseQueued = false;

void ReleasePending() {
    ReleaseQueued = false;
    if (Depth > 0) return;  // the frame that ends later queues it again
    std::vector<QPointer<QObject>> Now;
    // Taken out first, because a destructor may call ReleaseLater and grow Pending during the
    // loop.
    Now.swap(Pending);
    // An object deleted elsewhere meanwhile reads as null, and deleting null does nothing.
    for (const QPointer<QObject>& Object : Now) delete Object.data();
}

void QueueRelease() {
    if (ReleaseQueued || Pending.empty() || QCoreApplication::instance() == nullptr) return;
    ReleaseQueued = true;
    QTimer::singleShot(0, QCoreApplication::instance(), &ReleasePending);
}

}  // namespace

THandlerFrame::THandlerFrame() { ++Depth; }

THandlerFrame::~THandlerFrame() {
    if (--Depth == 0) QueueRelease();
}

int HandlerDepth() { return Depth; }

void ReleaseLater(QObject* Object) {
    if (Object == nullptr) return;
    for (const QPointer<QObject>& Known : Pending)
        if (Known == Object) return;
    Pending.emplace_back(Object);
    if (Depth == 0) QueueRelease();
}

void Guarded(const std::function<void()>& Handler) {
    if (!Handler) return;
    THandlerFrame Frame;
    try {
        Handler();
    } catch (const os::EAbort&) {
    } catch (const std::exception& Error) {
        Application.ShowException(Error);
    } catch (...) {
        Application.ShowException(std::runtime_error("Unknown exception"));
    }
}

}  // namespace korvex::ui
