// Inserting a record: the before-insert trigger; the write lock, then the
// lock of the slot the record takes; auto-increment, constraints, RecordID,
// hash and the unique keys checked before anything is written; the record,
// its keys, its words and its BLOB chains; the locks released in reverse
// order; the after-insert trigger.
//
// No rollback: a failure after the record slot is taken leaves what was
// written for verify and repair. Whatever fails, the record lock this call
// took and the write lock are released before the trigger-error hook is
// asked, so that no other process waits on a lock nobody will free.
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/record_editing_steps.h"

namespace rezezo {

using namespace editing;

void TDataCursor::AppendRecord(TRecord& Buffer, bool Reposition, bool ComputeHash, bool SkipDuplicateCheck,
                               bool KeepAutoInc, bool KeepRecordNumber) {
    const std::uint8_t* const GivenKey = std::exchange(GivenPrimaryKey_, nullptr);
    CheckNotReadOnly();
    if (IsRemote()) return RemoteRecordChange(REQUEST_APPENDRECORD, Buffer, false, Reposition);
    // Two pointers fit the attempt's function without a heap block: a copy
    // appends a hundred thousand records through here.
    const auto Attempt = [&] {
        AppendAttempt(Buffer, Reposition, ComputeHash, SkipDuplicateCheck, KeepAutoInc, KeepRecordNumber, GivenKey);
    };
    RunAttempts(TriggerErrorInsert, Buffer, [&Attempt] { Attempt(); });
}

void TDataCursor::AppendAttempt(TRecord& Buffer, bool Reposition, bool ComputeHash, bool SkipDuplicateCheck,
                                bool KeepAutoInc, bool KeepRecordNumber, const std::uint8_t* GivenKey) {
    ClearEditCopy(*this, *EditRecord);
    FireTrigger(TriggerBeforeInsert, -1, Buffer, *EditRecord);

    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    TWriteBracket Write(*this);
    Write.Reposition = Reposition;
    std::uint32_t Slot = 0;
    try {
        Slot = T.GetFreeRecord();
        EditRecord->Number = Slot;
        LockRecord(Slot);
        Write.LockedRecord = Slot;
        Write.Started = true;

        TRecord& Work = *WorkRecord;
        ClearRecord(Work);
        std::memcpy(Work.Data.get(), Buffer.Data.get(), Size);
        Work.Number = Slot;
        if (!KeepRecordNumber) SetRecordErrorCode(Work, 0);
        std::uint32_t AssignedAutoInc = 0;
        if (HasAutoInc_ && !KeepAutoInc) AssignedAutoInc = AssignAutoInc(Work, false);
        if (HasConstraints_) CheckConstraints(Work);
        const std::uint32_t AssignedRecordID = AssignRecordID(Work, false);
        if (ComputeHash) Work.SetRecordHash(CalcRecordHash(Work));
        if (!SkipDuplicateCheck && !Gathering_) CheckUniqueKeys(Work, nullptr);

        TPinnedRecord Slotted(*this);
        if (!NewRecordSlot(Slotted.Record) && !NewRecordSlot(Slotted.Record)) RaiseCursorError(REZEZO_FILECORRUPT);
        TRecord& Record = *Slotted.Record;
        if (Record.Number != Slot) RaiseCursorError(REZEZO_FILECORRUPT);
        std::memcpy(Record.Data.get(), Work.Data.get(), Size);
        // A status the caller's buffer carried must not turn the new record
        // into a deleted one outside the free chain.
        Record.SetStatus(Refill ? StatusRefilled : record_layout::StatusLive);
        Record.Dirty = true;

        IncRecordCount();
        UpdateLastValues(Record, AssignedAutoInc, AssignedRecordID);

        // Not zeroed: BuildKey clears the key's own bytes, and clearing all
        // 4 KB of the image was a tenth of an append.
        TKeyImage Key;
        const std::uint8_t Count = GetIndexCount();
        if (Gathering_) {
            // All of the record's keys or none of them: a key that cannot be
            // built takes back those added before it.
            const std::size_t Before = Gathered_[0].Size();
            try {
                for (std::uint8_t n = 0; n <= Count; ++n) {
                    SetIndexNumber(n);
                    if (n != 0 || GivenKey == nullptr || !PlaceGivenKey(Record, GivenKey, Key.data()))
                        BuildKey(Record, Key.data());
                    Gathered_[n].Add(Key.data(), Slot);
                }
            } catch (...) {
                for (TKeyBatch& Batch : Gathered_) Batch.Truncate(Before);
                throw;
            }
        } else {
            for (std::uint8_t n = 0; n <= Count; ++n) {
                SetIndexNumber(n);
                BuildKey(Record, Key.data());
                InsertKey(Key.data(), Slot);
            }
        }
        AddRecordWords(Record);
        bool BlobWritten = false;
        if (T.HasBlobs()) {
            OpenNamedChains(Record);
            AdoptStoredBlobChains(nullptr, Record, Slot);
            BlobWritten = WriteRecordBlobs(Record);
        }

        CopyRecord(*CurrentRecord, Record, Size);
        CurrentRecord->Number = Slot;
        CopyRecord(Work, Record, Size);
        PhysicalRecordNumber = std::int32_t(Slot);
        SetRecordErrorCode(Buffer, std::int32_t(Slot));
        Write.Recalc = [this, Slot] { RecalcAfterInsert(std::int32_t(Slot), *CurrentRecord, nullptr); };
        Slotted.Release();

        FlushBuffers(false, false, true, true, BlobWritten);
    } catch (...) {
        Write.Finish(true);
        throw;
    }
    Write.Finish(false);

    FireTrigger(TriggerAfterInsert, std::int32_t(Slot), *WorkRecord, *EditRecord);
    ClearEditCopy(*this, *EditRecord);
}

}  // namespace rezezo
