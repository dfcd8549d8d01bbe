// The cursor's read and write brackets, its explicit locks, flushing and
// change detection. The lock mechanics and the write-back are the table's;
// the cursor decides when to call them and refreshes its view when another
// session or process moved the table's change counters.
#include <cstdint>

#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

bool TDataCursor::StrictChangeDetection() const { return GetSession().GetStrictChangeDetection(); }

bool TDataCursor::HasTableChanged() {
    if (NoLocks() || Table_ == nullptr) return false;
    // A cursor that had seen everything before this process's own commit
    // has seen what the commit wrote.
    if (TDataTable::TChangeCounters{DataChangeCounter, IndexChangeCounter, BlobChangeCounter} ==
        Table_->CommittedFrom) {
        DataChangeCounter = Table_->CommittedTo[0];
        IndexChangeCounter = Table_->CommittedTo[1];
        BlobChangeCounter = Table_->CommittedTo[2];
    }
    return Table_->GetDataChangeCounter() != DataChangeCounter ||
           Table_->GetIndexChangeCounter() != IndexChangeCounter ||
           Table_->GetBlobChangeCounter() != BlobChangeCounter;
}

void TDataCursor::Resync() {
    SaveChangeCounters();
    RecalcRange();
    Reposition();
}

void TDataCursor::CheckForChanges() {
    // UPDATE and DELETE write the table this cursor reads: their own writes
    // must not move the position under them.
    if (Options.ChangeDetectionSuspended) return;
    if (HasTableChanged()) Resync();
}

TDataTable* TDataCursor::LockingTable(std::string_view What) const {
    CheckLocal(What);
    TDataTable& T = OpenTable();
    return NoLocks() ? nullptr : &T;
}

void TDataCursor::ResyncIf(bool Reread) {
    if (Reread || HasTableChanged()) Resync();
}

void TDataCursor::StrictBeginRead() {
    TDataTable* T = LockingTable("read");
    if (T == nullptr) return;
    const bool Reread = T->ReadLock();
    // A callback filter may answer otherwise at any time: while one is
    // active every read lock refreshes the sets.
    if (!Reread && !HasTableChanged() && !CallbackRefreshDue()) return;
    const bool Outer = FilterRefreshing;
    FilterRefreshing = true;
    try {
        Resync();
    } catch (...) {
        FilterRefreshing = Outer;
        throw;
    }
    FilterRefreshing = Outer;
}

void TDataCursor::BeginRead() {
    if (StrictChangeDetection())
        StrictBeginRead();
    else
        CheckForChanges();
}

void TDataCursor::EndRead() {
    if (NoLocks() || Table_ == nullptr) return;
    Table_->ReadUnlock();
}

void TDataCursor::BeginWrite() {
    if (TDataTable* T = LockingTable("write")) ResyncIf(T->WriteLock());
}

void TDataCursor::EndWrite() {
    if (NoLocks() || Table_ == nullptr) return;
    Table_->WriteUnlock();
}

void TDataCursor::LockRecord(std::uint32_t Number) {
    if (IsRemote()) {
        // The server locked the record while serving the request: only the
        // table object's mark is set.
        TDataTable& T = OpenTable();
        if (NoLocks()) return;
        T.LockRecord(Number == 0 ? std::uint32_t(PhysicalRecordNumber) : Number);
        return;
    }
    TDataTable* T = LockingTable("lock record");
    if (T == nullptr) return;
    if (Number == 0) Number = std::uint32_t(PhysicalRecordNumber);
    ResyncIf(T->LockRecord(Number));
}

void TDataCursor::UnlockRecord(std::uint32_t Number, bool LocalOnly) {
    if (IsRemote()) return RemoteUnlockRecord(Number, LocalOnly);
    if (TDataTable* T = LockingTable("unlock record")) T->UnlockRecord(Number);
    if (Number == EditLock) EditLock = 0;
}

void TDataCursor::LockTable() {
    if (IsRemote()) return RemoteLockTable();
    if (TDataTable* T = LockingTable("lock table")) ResyncIf(T->LockTable());
}

void TDataCursor::UnlockTable() {
    if (IsRemote()) return RemoteUnlockTable();
    if (TDataTable* T = LockingTable("unlock table")) T->UnlockTable();
}

bool TDataCursor::LockSemaphore(std::int32_t Number) {
    if (IsRemote()) return RemoteSemaphore(REQUEST_LOCKSEMAPHORE, Number);
    return OpenTable().LockSemaphore(Number);
}

bool TDataCursor::UnlockSemaphore(std::int32_t Number) {
    if (IsRemote()) return RemoteSemaphore(REQUEST_UNLOCKSEMAPHORE, Number);
    return OpenTable().UnlockSemaphore(Number);
}

void TDataCursor::FlushBuffers(bool Force, bool OSFlush, bool Data, bool Index, bool Blob) {
    if (IsRemote()) {
        RemoteRequest(
            REQUEST_FLUSHBUFFERS,
            [&](TRemoteItemWriter& W) { WriteFlushBuffers(W, {RemoteHandle, Force, OSFlush, Data, Index, Blob}); },
            [](TRemoteItemReader&) {});
        return;
    }
    TDataTable& T = OpenTable();
    if (!Exclusive || Force)
        T.FlushBuffers(false, Data, Index, Blob, OSFlush);
    else if (!T.ReadOnly)
        T.BumpChangeCounters(Data, Index, Blob);
    // The cursor's own writes are no change by someone else.
    SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
    if (IsRemote()) return RemotePlainRequest(REQUEST_FLUSHOSBUFFERS);
    OpenTable().FlushOSBuffers();
}

void TDataCursor::Refresh() {
    if (IsRemote()) {
        return RemoteStateRequest(REQUEST_REFRESH,
                                  [this](TRemoteItemWriter& W) { WriteHandlePosition(W, {RemoteHandle, RemotePosition()}); });
    }
    StrictBeginRead();
    EndRead();
}

std::uint64_t TDataCursor::TableSize() const {
    if (!Opened || Table_ == nullptr) return 0;
    if (IsRemote()) {
        std::uint64_t Size = 0;
        const_cast<TDataCursor*>(this)->RemoteRequest(
            REQUEST_TABLESIZE, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); },
            [&](TRemoteItemReader& R) { Size = R.ReadInteger<std::uint64_t>(); });
        return Size;
    }
    return std::uint64_t(Table_->GetDataFileSize()) + std::uint64_t(Table_->GetIndexFileSize()) +
           std::uint64_t(Table_->GetBlobFileSize());
}

void TDataCursor::DiscardBuffers(bool Shrink, bool ReloadHeaders, bool ReloadIndexDescs) {
    CheckLocal("discard buffers");
    OpenTable().DiscardBuffers(Shrink, ReloadHeaders, ReloadIndexDescs);
}

}  // namespace rezezo
