// The steps the record-editing operations share: the write bracket of an
// attempt with its finally steps, pinned records released on every way out,
// and the cursor's work buffers copied and cleared.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>

#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo::editing {

inline constexpr std::uint8_t StatusRefilled = 3;

// Every step runs, the first error is kept and raised at the end: a failed
// reposition must not keep a lock.
class TFirstError {
public:
    template <class Step>
    void Run(Step&& Do) {
        try {
            Do();
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    }
    void Raise() const {
        if (First) std::rethrow_exception(First);
    }

private:
    std::exception_ptr First;
};

// A pinned record of the cache, released on every way out.
class TPinnedRecord {
public:
    explicit TPinnedRecord(TDataCursor& Cursor) : Cursor(Cursor) {}
    ~TPinnedRecord() { Release(); }
    TPinnedRecord(const TPinnedRecord&) = delete;
    TPinnedRecord& operator=(const TPinnedRecord&) = delete;
    void Release() {
        if (Record != nullptr) Cursor.ReleaseRecordBuffer(Record);
        Record = nullptr;
    }
    TDataCursor& Cursor;
    TRecord* Record = nullptr;
};

// The write bracket of one attempt. Opening it takes the write lock (inside
// a transaction, whose lock stands in for it, only the change check).
// Finish runs the finally steps in this order: the remembered index back
// and the cursor repositioned (once the record's work began), the record
// lock this attempt took released, then the write lock, then Last. After a
// failure every step runs and their errors give way to the one that failed
// the write.
class TWriteBracket {
public:
    explicit TWriteBracket(TDataCursor& Cursor) : Cursor(Cursor), WriteLocked(!Cursor.Table()->InTransaction) {
        if (WriteLocked)
            Cursor.BeginWrite();
        else
            Cursor.CheckForChanges();
        Index = Cursor.GetIndexNumber();
    }
    TWriteBracket(const TWriteBracket&) = delete;
    TWriteBracket& operator=(const TWriteBracket&) = delete;

    void Finish(bool Failed) {
        TFirstError Errors;
        if (Started) {
            Errors.Run([&] { Cursor.SetIndexNumber(Index); });
            // Without the reposition the cursor stays where it stood, but
            // its range and filtered counts still follow the write.
            Errors.Run([&] {
                if (Recalc) Recalc();
                if (Reposition) Cursor.Reposition();
            });
        }
        if (LockedRecord != 0) Errors.Run([&] { Cursor.UnlockRecord(LockedRecord); });
        if (WriteLocked) Errors.Run([&] { Cursor.EndWrite(); });
        if (Last) Errors.Run(Last);
        if (!Failed) Errors.Raise();
    }

    TDataCursor& Cursor;
    bool Started = false;
    bool Reposition = false;
    // The range and filters after the write, once the record is written.
    std::function<void()> Recalc;
    std::uint32_t LockedRecord = 0;
    std::function<void()> Last;

private:
    bool WriteLocked;
    std::uint8_t Index = 0;
};

// The old record's BLOBs that a trigger may have opened on the edit copy
// are closed once the write is over, whichever way it ends: also when the
// write lock is refused before the bracket begins, and when an after
// trigger raises. Left open, the next attempt copies over their handles.
class TTriggerBlobs {
public:
    TTriggerBlobs(TDataCursor& Cursor, TRecord& Edit, bool Opened) : Cursor(Cursor), Edit(Edit), Opened(Opened) {}
    TTriggerBlobs(const TTriggerBlobs&) = delete;
    TTriggerBlobs& operator=(const TTriggerBlobs&) = delete;
    ~TTriggerBlobs() {
        try {
            Close();
        } catch (...) {
            // The write's own error is the one that goes on.
        }
    }
    void Close() {
        if (!Opened) return;
        Opened = false;
        Cursor.CloseRecordBlobs(Edit, false);
    }

private:
    TDataCursor& Cursor;
    TRecord& Edit;
    bool Opened;
};

inline bool IsOptimistic(const TDataSession& Session) { return Session.GetLockProtocol() == TLockProtocol::lpOptimistic; }

inline void CopyRecord(TRecord& Target, const TRecord& Source, std::size_t Size) {
    std::memcpy(Target.Data.get(), Source.Data.get(), Size);
    Target.Number = Source.Number;
}

// Body between BeginRead and EndRead; EndRead also after an error.
inline void ClearEditCopy(TDataCursor& Cursor, TRecord& Edit) {
    Cursor.ClearRecord(Edit);
    Edit.Number = 0;
}


}  // namespace rezezo::editing
