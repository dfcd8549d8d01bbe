// Writing an edited record over the one it was read from: the token
// compared under the write lock (the optimistic protocol, and a pessimistic
// edit that no longer holds its lock, lock the record only here), the keys
// that changed replaced, the words updated and the BLOB values written into
// the chains the record holds now.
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

void TDataCursor::ModifyRecord(TRecord& Buffer, bool ReleaseLock, bool Reposition, bool SkipDuplicateCheck) {
    CheckNotReadOnly();
    if (IsRemote()) return RemoteRecordChange(REQUEST_MODIFYRECORD, Buffer, ReleaseLock, Reposition);
    RunAttempts(TriggerErrorUpdate, Buffer,
                [&] { ModifyAttempt(Buffer, ReleaseLock, Reposition, SkipDuplicateCheck); });
}

void TDataCursor::ModifyAttempt(TRecord& Buffer, bool ReleaseLock, bool Reposition, bool SkipDuplicateCheck) {
    // The record being edited is the edit copy's, whatever the cursor stands
    // on now.
    const std::uint32_t Number = EditRecord->Number;
    FireTrigger(TriggerBeforeUpdate, std::int32_t(Number), Buffer, *EditRecord);

    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    const bool Optimistic = IsOptimistic(GetSession());
    std::unique_ptr<TRecord> Old = T.AllocRecord();
    TTriggerBlobs Blobs(*this, *EditRecord, !Options.NoTriggers && T.HasBlobs());
    TWriteBracket Write(*this);
    Write.Reposition = Reposition;
    try {
        TPinnedRecord Pinned(*this);
        Pinned.Record = PinRecordForWrite(Number);
        TRecord& Record = *Pinned.Record;
        CopyRecord(*Old, Record, Size);
        const bool Live = Old->GetStatus() != record_layout::StatusDeleted;
        // Under the pessimistic protocol the edit holds the record already.
        if (Optimistic && !NoLocks()) {
            if (!Live || EditRecord->GetRecordHash() != Old->GetRecordHash())
                RaiseCursorError(REZEZO_KEYORRECDELETED);
            LockRecord(Number);
            Write.LockedRecord = Number;
        } else if (!Live) {
            RaiseCursorError(REZEZO_KEYORRECDELETED);
        } else if (!Optimistic && !NoLocks() && (EditLock != Number || !T.IsRecordLocked(Number))) {
            // An edit whose lock is gone (released by hand, or never taken)
            // holds the record for this write alone, as a delete does: a
            // record another cursor or process holds is not written.
            LockRecord(Number);
            Write.LockedRecord = Number;
        }
        Write.Started = true;

        TRecord& Work = *WorkRecord;
        ClearRecord(Work);
        std::memcpy(Work.Data.get(), Buffer.Data.get(), Size);
        Work.Number = Number;
        SetRecordErrorCode(Work, std::int32_t(Number));
        if (HasConstraints_) CheckConstraints(Work);
        if (!Options.KeepRecordIDs) Work.SetRecordID(Old->GetRecordID());
        if (!Refill) Work.SetRecordHash(CalcRecordHash(Work));
        if (!SkipDuplicateCheck) CheckUniqueKeys(Work, Old.get());

        std::memcpy(Record.Data.get(), Work.Data.get(), Size);
        Record.SetStatus(Refill ? StatusRefilled : record_layout::StatusLive);
        Record.Dirty = true;
        AssignRecordID(Record, true);

        bool KeysChanged = false;
        TKeyImage Key, OldKey;
        const std::uint8_t Count = GetIndexCount();
        for (std::uint8_t n = 0; n <= Count; ++n) {
            SetIndexNumber(n);
            BuildKey(Record, Key.data());
            BuildKey(*Old, OldKey.data());
            if (CompareKeys(Key.data(), OldKey.data(), KeyLength()) == 0) continue;
            ReplaceKey(OldKey.data(), Key.data(), Number);
            KeysChanged = true;
        }
        if (UpdateRecordWords(Record, *Old)) KeysChanged = true;
        bool BlobWritten = false;
        if (T.HasBlobs()) {
            AdoptStoredBlobChains(Old.get(), Record, Number);
            BlobWritten = WriteRecordBlobs(Record);
        }

        CopyRecord(*CurrentRecord, Record, Size);
        CopyRecord(Work, Record, Size);
        CurrentRecord->Number = Number;
        PhysicalRecordNumber = std::int32_t(Number);
        Write.Recalc = [this, Number, &Old] { RecalcAfterInsert(std::int32_t(Number), *CurrentRecord, Old.get()); };
        Pinned.Release();

        FlushBuffers(false, false, true, KeysChanged, BlobWritten);
        if (ReleaseLock && EditLock == Number && T.IsRecordLocked(Number)) UnlockRecord(Number);
    } catch (...) {
        Write.Finish(true);
        throw;
    }
    Write.Finish(false);
    Blobs.Close();

    FireTrigger(TriggerAfterUpdate, std::int32_t(Number), *WorkRecord, *EditRecord);
    ClearEditCopy(*this, *EditRecord);
}

}  // namespace rezezo
