// A cursor opened for one statement step and closed again on every path:
// Close reports a failing close, the destructor swallows it so that the
// step's own error is the one that leaves.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace rezezo::sql {

class TOpenCursorGuard {
public:
    explicit TOpenCursorGuard(TDataCursor& Cursor) : Cursor_(Cursor) { Cursor_.OpenCursor(); }
    ~TOpenCursorGuard() {
        try {
            if (Cursor_.IsOpen()) Cursor_.CloseCursor();
        } catch (...) {
            // The error that unwinds the step is the caller's.
        }
    }
    TOpenCursorGuard(const TOpenCursorGuard&) = delete;
    TOpenCursorGuard& operator=(const TOpenCursorGuard&) = delete;

    void Close() {
        if (Cursor_.IsOpen()) Cursor_.CloseCursor();
    }

private:
    TDataCursor& Cursor_;
};

}  // namespace rezezo::sql
