// Deleting the current record: the caller's token compared under the write
// lock, every key and word removed, the BLOB chains freed and the slot put
// at the head of the free chain.
//
// No rollback: a failure after the record slot is taken leaves what was
// written for verify and repair. Whatever fails, the record lock this call
// took and the write lock are released before the trigger-error hook is
// asked, so that no other process waits on a lock nobody will free.
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/record_editing_steps.h"

namespace rezezo {

using namespace editing;

void TDataCursor::DeleteRecord(TRecord& Buffer, bool Reposition) {
    CheckNotReadOnly();
    if (IsRemote()) return RemoteRecordChange(REQUEST_DELETERECORD, Buffer, false, Reposition);
    RunAttempts(TriggerErrorDelete, Buffer, [&] { DeleteAttempt(Buffer, Reposition); });
}

void TDataCursor::DeleteAttempt(TRecord& Buffer, bool Reposition) {
    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    CopyRecord(*EditRecord, *CurrentRecord, Size);
    const std::uint32_t Number = EditRecord->Number;
    FireTrigger(TriggerBeforeDelete, std::int32_t(Number), *CurrentRecord, *EditRecord);

    TTriggerBlobs Blobs(*this, *EditRecord, !Options.NoTriggers && T.HasBlobs());
    TWriteBracket Write(*this);
    Write.Reposition = Reposition;
    try {
        TPinnedRecord Pinned(*this);
        Pinned.Record = PinRecordForWrite(Number);
        TRecord& Record = *Pinned.Record;
        // The token is compared with the record as it lies in the table now,
        // under both protocols.
        if (Record.GetStatus() == record_layout::StatusDeleted ||
            (!Exclusive && Buffer.GetRecordHash() != Record.GetRecordHash()))
            RaiseCursorError(REZEZO_KEYORRECDELETED);
        // An edit of this very record holds its lock already: the delete
        // ends the edit and releases it with its own, since no lock may
        // outlive the record. Any other holder is refused by the lock.
        if (EditLock != Number || !T.IsRecordLocked(Number)) LockRecord(Number);
        Write.LockedRecord = Number;
        Write.Started = true;

        TKeyImage Key;
        const std::uint8_t Count = GetIndexCount();
        for (std::uint8_t n = 0; n <= Count; ++n) {
            SetIndexNumber(n);
            BuildKey(Record, Key.data());
            DeleteKey(Key.data());
        }
        const bool BlobWritten = FreeRecordStorage(Record);
        CopyRecord(*CurrentRecord, Record, Size);
        CurrentRecord->Number = Number;
        Write.Recalc = [this, Number, &Buffer] { RecalcAfterDelete(std::int32_t(Number), Buffer); };
        Pinned.Release();

        FlushBuffers(false, false, true, true, BlobWritten);
    } catch (...) {
        Write.Finish(true);
        throw;
    }
    Write.Finish(false);

    TRecord& Work = *WorkRecord;
    ClearRecord(Work);
    Work.Number = Number;
    FireTrigger(TriggerAfterDelete, std::int32_t(Number), Work, *EditRecord);
    Blobs.Close();
    ClearEditCopy(*this, *EditRecord);
}

bool TDataCursor::FreeRecordStorage(TRecord& Record) {
    DecRecordCount();
    bool BlobWritten = false;
    if (Table()->HasBlobs()) {
        ClearRecordBlobs(Record);
        RemoveRecordWords(Record);
        BlobWritten = WriteRecordBlobs(Record);
    } else {
        RemoveRecordWords(Record);
    }
    FreeRecordSlot(Record);
    Record.Dirty = true;
    return BlobWritten;
}

void TDataCursor::DropUnindexedRecord(std::uint32_t Number) {
    TWriteBracket Write(*this);
    try {
        TPinnedRecord Pinned(*this);
        Pinned.Record = PinRecordForWrite(Number);
        if (Pinned.Record->GetStatus() == record_layout::StatusDeleted) RaiseCursorError(REZEZO_KEYORRECDELETED);
        LockRecord(Number);
        Write.LockedRecord = Number;
        const bool BlobWritten = FreeRecordStorage(*Pinned.Record);
        Pinned.Release();
        FlushBuffers(false, false, true, true, BlobWritten);
    } catch (...) {
        Write.Finish(true);
        throw;
    }
    Write.Finish(false);
}

}  // namespace rezezo
