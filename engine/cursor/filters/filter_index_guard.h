// The optimiser selects indexes while it analyses a tree and while it scans
// key ranges; the cursor's own active index comes back afterwards, also
// when the work raises.
#pragma once

#include <cstdint>

#include "engine/cursor/data_cursor.h"

namespace rezezo {

class TFilterIndexGuard {
public:
    explicit TFilterIndexGuard(TDataCursor& Cursor) : Cursor(Cursor), Index(Cursor.GetIndexNumber()) {}
    TFilterIndexGuard(const TFilterIndexGuard&) = delete;
    TFilterIndexGuard& operator=(const TFilterIndexGuard&) = delete;
    ~TFilterIndexGuard() {
        try {
            Cursor.SetIndexNumber(Index);
        } catch (...) {
            // The work's own error, if any, is the one to report.
        }
    }

private:
    TDataCursor& Cursor;
    std::uint8_t Index;
};

}  // namespace rezezo
