// The one exception guard around every handler the toolkit dispatches, and
// the deferred release of windows that free themselves on close.
//
// A handler may process pending messages in the middle of its work, and a
// message handled there may close (and free) the handler's own window. So a
// freed window is never deleted at once: it is released only after the
// outermost handler on the stack has returned to the event loop.
#pragma once

#include <functional>

class QObject;

namespace korvex::ui {

// Runs Handler; EAbort is dropped silently, any other exception is shown by
// Application.ShowException and the program goes on.
void Guarded(const std::function<void()>& Handler);

// Handlers (and modal loops) now on the stack.
int HandlerDepth();

// Deletes Object once no handler is on the stack, from the event loop.
void ReleaseLater(QObject* Object);

// Holds the depth up for a scope that must outlive nested handlers (a modal
// loop): nothing is released while it lives.
class THandlerFrame {
public:
    THandlerFrame();
    ~THandlerFrame();
    THandlerFrame(const THandlerFrame&) = delete;
    THandlerFrame& operator=(const THandlerFrame&) = delete;
};

}  // namespace korvex::ui
