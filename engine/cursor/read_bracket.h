// The cursor's read bracket around a body: EndRead also when the body
// raises, the body's error being the one that propagates. Included by the
// cursor's own sources only.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace rezezo {

// Ends the read when it leaves its scope; an error of EndRead itself is
// dropped there, since whatever is propagating matters more.
class TEndReadGuard {
public:
    explicit TEndReadGuard(TDataCursor& Cursor) : Cursor(Cursor) {}
    TEndReadGuard(const TEndReadGuard&) = delete;
    TEndReadGuard& operator=(const TEndReadGuard&) = delete;
    ~TEndReadGuard() {
        try {
            Cursor.EndRead();
        } catch (...) {
            // See above.
        }
    }

private:
    TDataCursor& Cursor;
};

template <class Body>
void TDataCursor::WithinRead(Body&& Run) {
    BeginRead();
    try {
        Run();
    } catch (...) {
        try {
            EndRead();
        } catch (...) {
            // The body's error is the one the caller needs.
        }
        throw;
    }
    EndRead();
}

}  // namespace rezezo
