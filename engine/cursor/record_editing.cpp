// Reading a record for editing, and inserting, modifying, cancelling and
// deleting records: the write lock, then the record lock; the checks; the
// record, its keys, its words and its BLOB chains written; the locks
// released in reverse order; the triggers around it all and the
// trigger-error hook deciding between fail, abort and retry.
//
// No rollback: a failure after the record slot is taken leaves what was
// written for verify and repair. Whatever fails, the record lock this call
// took and the write lock are released before the trigger-error hook is
// asked, so that no other process waits on a lock nobody will free.
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// Written by insert and modify in place of StatusLive while Refill is set.
constexpr std::uint8_t StatusRefilled = 3;

// Every step runs, the first error is kept and raised at the end: a failed
// reposition must not keep a lock.
class TFirstError {
public:
    template <class Step>
    void Run(Step&& Do) {
        try {
            Do();
        } catch (...) {
            // Later errors are dropped, but the steps after them still run.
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
    // Clearing Record makes a second call harmless, so the explicit release before a flush and the
    // destructor together release the buffer once. References to the record must not be used
    // afterwards.
    void Release() {
        if (Record != nullptr) Cursor.ReleaseRecordBuffer(Record);
        Record = nullptr;
    }
    TDataCursor& Cursor;
    TRecord* Record = nullptr;
};

bool IsOptimistic(const TDataSession& Session) { return Session.GetLockProtocol() == TLockProtocol::lpOptimistic; }

// Both buffers must hold at least Size bytes. The number lies outside Data and has to be copied
// separately; the Dirty flag is left alone.
void CopyRecord(TRecord& Target, const TRecord& Source, std::size_t Size) {
    std::memcpy(Target.Data.get(), Source.Data.get(), Size);
    Target.Number = Source.Number;
}

// Body between BeginRead and EndRead; EndRead also after an error.
template <class Body>
void Read(TDataCursor& Cursor, Body&& Run) {
    // Stands outside the try, so a read that failed to begin is not ended.
    Cursor.BeginRead();
    try {
        Run();
    } catch (...) {
        try {
            Cursor.EndRead();
        } catch (...) {
            // The body's error is the one the caller needs.
        }
        throw;
    }
    Cursor.EndRead();
}

// Number 0 means that no edit is under way: PinRecordForWrite refuses it, so a modify without a
// read for editing raises REZEZO_KEYORRECDELETED.
void ClearEditCopy(TDataCursor& Cursor, TRecord& Edit) {
    Cursor.ClearRecord(Edit);
    Edit.Number = 0;
}

}  // namespace

// ---- Shared steps ----

void TDataCursor::FireTrigger(std::uint8_t Kind, std::int32_t Number, std::uint8_t* Buffer, const TRecord& Old) {
    // Buffer can be written by the trigger. Before an insert or update it is the caller's own
    // buffer, which is copied to the work record afterwards, so a change made there reaches the
    // table.
    if (Options.NoTriggers) return;
    Engine().DoTrigger(Kind, &GetSession(), &Directory, this, Number, Buffer, Old.Data.get());
}

// To be called from a catch block only, since both the bare throw and current_exception need the
// error in flight. True means run the whole attempt again, before-trigger included; false lets the
// caller return as if nothing had failed. Any action other than retry or abort raises the error
// again.
bool TDataCursor::RetryAfterError(std::uint8_t Kind, std::int32_t Number, TRecord& Buffer) {
    if (Options.NoTriggers) throw;
    std::uint8_t Action = 0;
    Engine().DoTriggerError(Kind, &GetSession(), &Directory, this, Number, Buffer.Data.get(), std::current_exception(),
                            Action);
    if (Action == ActionRetry) return true;
    if (Action == ActionAbort) return false;
    throw;
}

// Record numbers start at 1. A number outside the table is reported like a deleted record. The
// caller owns the pin and has to release it, which both callers leave to a TPinnedRecord.
TRecord* TDataCursor::PinRecordForWrite(std::uint32_t Number) {
    if (Number == 0 || Number > GetPhysicalRecordCount()) RaiseCursorError(REZEZO_KEYORRECDELETED);
    TRecord* Record = nullptr;
    // Under the write lock a miss re-reads nothing; a second report would
    // mean the cache cannot be trusted.
    if (!GetRecordBuffer(Number, Record) && !GetRecordBuffer(Number, Record)) RaiseCursorError(REZEZO_FILECORRUPT);
    return Record;
}

// Probes the unique indexes before the record or its keys are written, because a duplicate found
// halfway through could not be undone. It leaves IndexNumber on the last index probed; the
// caller's Finish sets the active one again.
void TDataCursor::CheckUniqueKeys(const TRecord& Record, const TRecord* Old) {
    std::vector<std::uint8_t> Key(KeyImageSize), OldKey(KeyImageSize);
    const std::uint8_t Count = GetIndexCount();
    // The upper bound is included because index 0 takes part as well: a count of 2 means indexes
    // 0, 1 and 2.
    for (std::uint8_t n = 0; n <= Count; ++n) {
        if (!IsUniqueIndex(n)) continue;
        SetIndexNumber(n);
        BuildKey(Record, Key.data());
        if (Old != nullptr) {
            BuildKey(*Old, OldKey.data());
            // An unchanged key is already in the index as this record's own entry and would be
            // taken for a duplicate.
            if (CompareKeys(Key.data(), OldKey.data(), KeyLength()) == 0) continue;
        }
        if (IsDuplicateKey(Key.data())) RaiseDuplicateKey();
    }
}

void TDataCursor::AdoptStoredBlobChains(const TRecord& Stored, TRecord& Record, std::uint32_t Number) {
    // The hash leaves BLOB references out, so another session may have
    // rewritten or freed this record's chains since the value was read:
    // the chain written is the one the record holds now, never one it has
    // given up (its blocks may belong to another record already).
    for (TBlobBuffer* Value : OpenBlobs) {
        // Values opened for other records, or in the mode without write-back, keep the chain they
        // have.
        if (Value->Mode == BlobModeReadNoWriteBack || Value->RecordNumber != std::int32_t(Number)) continue;
        const TFieldDescriptor& Field = OpenBlobField(*Value, Record, true);
        CheckFieldBounds(Field, Stored);
        // The reference follows the null flag byte: four bytes of first block, then four bytes of
        // BLOB id. With a NullOffset of 20 they begin at 21 and 25.
        const std::uint8_t* Reference = Stored.Data.get() + Field.NullOffset() + 1;
        const std::int32_t First = GetLittleEndian<std::int32_t>(Reference);
        if (First < 0) RaiseCursorError(REZEZO_MEMOCORRUPT);
        Value->FirstBlock = First;
        Value->BlobID = GetLittleEndian<std::int32_t>(Reference + sizeof(std::int32_t));
        PutLittleEndian<std::int32_t>(Record.Data.get() + Field.NullOffset() + 1 + sizeof(std::int32_t),
                                      Value->BlobID);
    }
}

// The ids are assigned first, then the chains are written, the references stored in the record and
// the open values freed last. The result tells FlushBuffers whether BLOB data was written.
bool TDataCursor::WriteRecordBlobs(TRecord& Record) {
    AssignBlobIds(Record, true);
    const bool Written = WriteChangedBlobs();
    StoreOpenBlobs(Record, true);
    FreeAllBlobs(false);
    return Written;
}

// ---- Reads for editing ----

std::int16_t TDataCursor::GetCurRecord(TRecord& Buffer, bool ForEdit) {
    // Buffer is input as well as output when ForEdit is set: its record hash, left from an earlier
    // read, is the token that shows whether the record is still the one the caller saw.
    CheckLocal("GetCurRecord");
    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    // A smaller buffer would be overrun by the copy at the end.
    if (Buffer.DataSize < Size) RaiseCursorError(REZEZO_FILECORRUPT);
    TErrorCode Code = REZEZO_NONE;
    Read(*this, [&] {
        // Before the first or after the last record there is nothing to edit, so no lock is taken,
        // the edit copy stays as it was and only the code below is returned.
        if (ForEdit && !Bof_ && !Eof_) {
            CopyRecord(*EditRecord, *CurrentRecord, Size);
            // Kept apart because taking the lock may refresh the cursor and leave CurrentRecord on
            // another record.
            const std::uint32_t Number = EditRecord->Number;
            const auto Matches = [&](const TRecord& Record) {
                return Record.GetStatus() != record_layout::StatusDeleted &&
                       Buffer.GetRecordHash() == Record.GetRecordHash();
            };
            if (IsOptimistic(GetSession())) {
                // No lock is taken under this protocol. The comparison is with the cursor's own
                // copy; ModifyAttempt compares again with the stored record before it writes.
                if (!Matches(*EditRecord)) RaiseCursorError(REZEZO_KEYORRECDELETED);
            } else {
                // The lock refreshes the cursor when the table changed: the
                // token is compared with the record as it is now.
                LockRecord(Number);
                if (!Exclusive && (CurrentRecord->Number != Number || !Matches(*CurrentRecord))) {
                    // No edit begins, so the lock just taken must not stay behind.
                    UnlockRecord(Number);
                    RaiseCursorError(REZEZO_KEYORRECDELETED);
                }
                // Copied a second time, since the refresh may have brought in newer contents than
                // the first copy holds.
                CopyRecord(*EditRecord, *CurrentRecord, Size);
            }
        } else if (!ForEdit) {
            ReadCurrentRecord(TReadDirection::None);
            SkipFiltered(TReadDirection::None);
        }
        // Both flags together mean that there is no record at all. This has to be tested first, or
        // it would be reported as BOF.
        if (Bof_ && Eof_)
            Code = REZEZO_NOCURRREC;
        else if (Bof_)
            Code = REZEZO_BOF;
        else if (Eof_)
            Code = REZEZO_EOF;
        else
            std::memcpy(Buffer.Data.get(), CurrentRecord->Data.get(), Size);
    });
    return std::int16_t(ReadResult(Code, Buffer.Data.get(), Size));
}

// Copies the current record field by field into a fresh buffer, ready to be inserted as a new
// record. A null Buffer only asks whether there is a current record.
std::int16_t TDataCursor::CloneCurRecord(TRecord* Buffer) {
    CheckLocal("CloneCurRecord");
    TDataTable& T = OpenTable();
    if (Buffer != nullptr && Buffer->DataSize < T.GetRecordSize()) RaiseCursorError(REZEZO_FILECORRUPT);
    TErrorCode Code = REZEZO_NONE;
    Read(*this, [&] {
        ReadCurrentRecord(TReadDirection::None);
        SkipFiltered(TReadDirection::None);
        // Only both flags together stop the clone; one flag alone does not.
        if (Bof_ && Eof_) {
            Code = REZEZO_NOCURRREC;
            return;
        }
        if (Buffer == nullptr) return;
        ClearRecord(*Buffer);
        // The source's values are opened in a copy, so that the current
        // record never holds a handle.
        std::unique_ptr<TRecord> Source = T.AllocRecord();
        CopyRecord(*Source, *CurrentRecord, T.GetRecordSize());
        // Fields are numbered from 1 and the vector from 0.
        for (int Number = 1; Number <= int(FieldDescs.size()); ++Number) {
            const TFieldDescriptor& Field = *FieldDescs[std::size_t(Number - 1)];
            CheckFieldBounds(Field, *Source);
            CheckFieldBounds(Field, *Buffer);
            const std::uint8_t* From = Source->Data.get() + Field.NullOffset();
            // A zero flag byte is a null value, and ClearRecord has already prepared the target
            // field.
            if (From[0] == 0) continue;
            // Left out so that the clone does not carry the source's number.
            if (Field.EngineDataType() == TypeInteger && Field.EngineDataSubType() == SubTypeAutoInc) continue;
            if (Field.EngineDataType() != TypeBLOB) {
                // One byte more than the field's size, for the null flag: a field of 4 bytes
                // copies 5.
                std::memcpy(Buffer->Data.get() + Field.NullOffset(), From, std::size_t(Field.PhysicalSize()) + 1);
                continue;
            }
            // The clone owns a copy of the value, never the source's chain.
            std::int32_t Size = 0;
            OpenBlob(Number, *Source, BlobModeRead, false, true, Size);
            // Size is what OpenBlob reported and Copied what was really read; only the bytes read
            // go into the clone.
            std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(Size));
            std::int32_t Copied = 0;
            GetBlob(Number, *Source, 0, Bytes.data(), Size, Copied, false);
            FreeBlob(Number, *Source, false);
            std::int32_t Empty = 0;
            OpenBlob(Number, *Buffer, BlobModeReadWrite, false, false, Empty);
            PutBlob(Number, *Buffer, 0, Bytes.data(), Copied, false);
        }
    });
    return std::int16_t(Code);
}

// ---- Insert ----

void TDataCursor::AppendRecord(TRecord& Buffer, bool Reposition, bool ComputeHash, bool SkipDuplicateCheck,
                               bool KeepAutoInc, bool KeepRecordNumber) {
    CheckNotReadOnly();
    CheckLocal("AppendRecord");
    if (Buffer.DataSize < OpenTable().GetRecordSize()) RaiseCursorError(REZEZO_FILECORRUPT);
    // Runs until an attempt succeeds or RetryAfterError returns false or raises. After an abort
    // the method returns normally, although nothing tells the caller that the insert failed.
    for (;;) {
        try {
            AppendAttempt(Buffer, Reposition, ComputeHash, SkipDuplicateCheck, KeepAutoInc, KeepRecordNumber);
            return;
        } catch (...) {
            // An insert has no record under edit, so a failed attempt must not leave its slot
            // number in the edit copy.
            ClearEditCopy(*this, *EditRecord);
            if (!RetryAfterError(TriggerErrorInsert, -1, Buffer)) return;
        }
    }
}

void TDataCursor::AppendAttempt(TRecord& Buffer, bool Reposition, bool ComputeHash, bool SkipDuplicateCheck,
                                bool KeepAutoInc, bool KeepRecordNumber) {
    // There is no old record on insert; the triggers get a blank one in its place.
    ClearEditCopy(*this, *EditRecord);
    FireTrigger(TriggerBeforeInsert, -1, Buffer.Data.get(), *EditRecord);

    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    // In a transaction the write lock is neither taken here nor given back by Finish.
    const bool InTransaction = T.InTransaction;
    if (InTransaction)
        CheckForChanges();
    else
        BeginWrite();

    // The key loops move IndexNumber through the indexes, so the active one is kept for Finish.
    const std::uint8_t ActiveIndex = IndexNumber;
    std::uint32_t Slot = 0;
    bool RecordLocked = false;
    bool Started = false;
    bool Stored = false;
    // Undoes what the flags say was reached: first the active index and the position, then the
    // record lock, then the write lock. After a failure the errors of these steps are dropped,
    // because the error already in flight is the one to propagate.
    const auto Finish = [&](bool Failed) {
        TFirstError Errors;
        if (Started) {
            Errors.Run([&] { SetIndexNumber(ActiveIndex); });
            if (Reposition)
                Errors.Run([&] {
                    // The position is moved to the new record only if it was stored; otherwise the
                    // cursor returns to where it stood.
                    if (Stored) RecalcAfterInsert(std::int32_t(Slot), *CurrentRecord, nullptr);
                    this->Reposition();
                });
        }
        if (RecordLocked) Errors.Run([&] { UnlockRecord(Slot); });
        if (!InTransaction) Errors.Run([&] { EndWrite(); });
        if (!Failed) Errors.Raise();
    };

    try {
        Slot = T.GetFreeRecord();
        EditRecord->Number = Slot;
        LockRecord(Slot);
        // With NoLocks nothing is marked as held, so Finish releases nothing.
        RecordLocked = !NoLocks();
        Started = true;

        TRecord& Work = *WorkRecord;
        // The record is completed and checked in a work copy, so a failed check leaves the cached
        // slot untouched.
        ClearRecord(Work);
        std::memcpy(Work.Data.get(), Buffer.Data.get(), Size);
        Work.Number = Slot;
        if (!KeepRecordNumber) SetRecordErrorCode(Work, 0);
        std::uint32_t AssignedAutoInc = 0;
        // Assigned before the constraints are checked, so that they see the final value. The hash
        // comes after the record ID for the same reason: it is computed from the completed record.
        if (HasAutoInc_ && !KeepAutoInc) AssignedAutoInc = AssignAutoInc(Work, false);
        if (HasConstraints_) CheckConstraints(Work);
        const std::uint32_t AssignedRecordID = AssignRecordID(Work, false);
        if (ComputeHash) Work.SetRecordHash(CalcRecordHash(Work));
        // The last check before the slot and the counters change.
        if (!SkipDuplicateCheck) CheckUniqueKeys(Work, nullptr);

        TPinnedRecord Slotted(*this);
        if (!NewRecordSlot(Slotted.Record) && !NewRecordSlot(Slotted.Record)) RaiseCursorError(REZEZO_FILECORRUPT);
        TRecord& Record = *Slotted.Record;
        // The slot handed out must be the one that was locked and numbered above.
        if (Record.Number != Slot) RaiseCursorError(REZEZO_FILECORRUPT);
        std::memcpy(Record.Data.get(), Work.Data.get(), Size);
        // A status the caller's buffer carried must not turn the new record
        // into a deleted one outside the free chain.
        Record.SetStatus(Refill ? StatusRefilled : record_layout::StatusLive);
        Record.Dirty = true;

        IncRecordCount();
        UpdateLastValues(Record, AssignedAutoInc, AssignedRecordID);

        std::vector<std::uint8_t> Key(KeyImageSize);
        const std::uint8_t Count = GetIndexCount();
        // Index 0 is included, and each index gets an entry that points to the slot.
        for (std::uint8_t n = 0; n <= Count; ++n) {
            SetIndexNumber(n);
            BuildKey(Record, Key.data());
            InsertKey(Key.data(), Slot);
        }
        AddRecordWords(Record);
        bool BlobWritten = false;
        if (T.HasBlobs()) BlobWritten = WriteRecordBlobs(Record);

        // The copies are taken while the record is still pinned, and after the BLOB references
        // were stored in it.
        CopyRecord(*CurrentRecord, Record, Size);
        CurrentRecord->Number = Slot;
        CopyRecord(Work, Record, Size);
        PhysicalRecordNumber = std::int32_t(Slot);
        // This is how the caller learns the record's place: for slot 17 the buffer's error code
        // field holds 17.
        SetRecordErrorCode(Buffer, std::int32_t(Slot));
        Stored = true;
        Slotted.Release();

        FlushBuffers(false, false, true, true, BlobWritten);
    } catch (...) {
        Finish(true);
        throw;
    }
    Finish(false);

    // Runs after Finish, so outside a transaction the trigger is called with the locks of this
    // insert already released.
    FireTrigger(TriggerAfterInsert, std::int32_t(Slot), WorkRecord->Data.get(), *EditRecord);
    ClearEditCopy(*this, *EditRecord);
}

// ---- Modify ----

void TDataCursor::ModifyRecord(TRecord& Buffer, bool ReleaseLock, bool Reposition, bool SkipDuplicateCheck) {
    CheckNotReadOnly();
    CheckLocal("ModifyRecord");
    if (Buffer.DataSize < OpenTable().GetRecordSize()) RaiseCursorError(REZEZO_FILECORRUPT);
    for (;;) {
        try {
            ModifyAttempt(Buffer, ReleaseLock, Reposition, SkipDuplicateCheck);
            return;
        } catch (...) {
            // Unlike an insert, a failed modify keeps the edit copy: the next attempt takes the
            // record number and, under the optimistic protocol, the hash from it.
            if (!RetryAfterError(TriggerErrorUpdate, std::int32_t(EditRecord->Number), Buffer)) return;
        }
    }
}

// Rewrites the record read for editing. RecordLocked covers only a lock taken here; one that
// GetCurRecord took stays in place when the attempt fails, so the edit can go on.
void TDataCursor::ModifyAttempt(TRecord& Buffer, bool ReleaseLock, bool Reposition, bool SkipDuplicateCheck) {
    // The record being edited is the edit copy's, whatever the cursor stands
    // on now.
    const std::uint32_t Number = EditRecord->Number;
    FireTrigger(TriggerBeforeUpdate, std::int32_t(Number), Buffer.Data.get(), *EditRecord);

    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    const bool InTransaction = T.InTransaction;
    const bool Optimistic = IsOptimistic(GetSession());
    if (InTransaction)
        CheckForChanges();
    else
        BeginWrite();

    const std::uint8_t ActiveIndex = IndexNumber;
    bool RecordLocked = false;
    bool Started = false;
    bool Stored = false;
    // Receives the stored record before it is overwritten. The old keys, words and BLOB chains are
    // all taken from it.
    std::unique_ptr<TRecord> Old = T.AllocRecord();
    const auto Finish = [&](bool Failed) {
        TFirstError Errors;
        if (Started) {
            Errors.Run([&] { SetIndexNumber(ActiveIndex); });
            if (Reposition)
                Errors.Run([&] {
                    if (Stored) RecalcAfterInsert(std::int32_t(Number), *CurrentRecord, Old.get());
                    this->Reposition();
                });
        }
        if (RecordLocked) Errors.Run([&] { UnlockRecord(Number); });
        if (!InTransaction) Errors.Run([&] { EndWrite(); });
        if (!Options.NoTriggers && T.HasBlobs()) Errors.Run([&] { CloseRecordBlobs(*EditRecord, false); });
        if (!Failed) Errors.Raise();
    };

    try {
        TPinnedRecord Pinned(*this);
        Pinned.Record = PinRecordForWrite(Number);
        TRecord& Record = *Pinned.Record;
        CopyRecord(*Old, Record, Size);
        const bool Live = Old->GetStatus() != record_layout::StatusDeleted;
        if (Optimistic && !NoLocks()) {
            // The write lock or the transaction check comes first, so the comparison is with the
            // stored record. A different hash means that it changed after it was read for editing.
            if (!Live || EditRecord->GetRecordHash() != Old->GetRecordHash())
                RaiseCursorError(REZEZO_KEYORRECDELETED);
            LockRecord(Number);
            RecordLocked = !NoLocks();
        } else if (!Live) {
            RaiseCursorError(REZEZO_KEYORRECDELETED);
        }

        Started = true;
        TRecord& Work = *WorkRecord;
        ClearRecord(Work);
        std::memcpy(Work.Data.get(), Buffer.Data.get(), Size);
        Work.Number = Number;
        if (HasConstraints_) CheckConstraints(Work);
        // The stored ID is kept whatever the caller's buffer holds, unless KeepRecordIDs lets the
        // buffer's own ID through.
        if (!Options.KeepRecordIDs) Work.SetRecordID(Old->GetRecordID());
        // During a refill the hash stays as the caller supplied it.
        if (!Refill) Work.SetRecordHash(CalcRecordHash(Work));
        if (!SkipDuplicateCheck) CheckUniqueKeys(Work, Old.get());

        std::memcpy(Record.Data.get(), Work.Data.get(), Size);
        Record.SetStatus(Refill ? StatusRefilled : record_layout::StatusLive);
        Record.Dirty = true;
        AssignRecordID(Record, true);

        // Tells FlushBuffers whether keys or words changed; an edit that touches neither leaves it
        // false.
        bool KeysChanged = false;
        std::vector<std::uint8_t> Key(KeyImageSize), OldKey(KeyImageSize);
        const std::uint8_t Count = GetIndexCount();
        for (std::uint8_t n = 0; n <= Count; ++n) {
            SetIndexNumber(n);
            BuildKey(Record, Key.data());
            BuildKey(*Old, OldKey.data());
            // An index whose key is unchanged is left alone, its entry already pointing to this
            // record.
            if (CompareKeys(Key.data(), OldKey.data(), KeyLength()) == 0) continue;
            ReplaceKey(OldKey.data(), Key.data(), Number);
            KeysChanged = true;
        }
        if (UpdateRecordWords(Record, *Old)) KeysChanged = true;
        bool BlobWritten = false;
        if (T.HasBlobs()) {
            // Has to come before the BLOBs are written, so that the write uses the chain the
            // record holds now.
            AdoptStoredBlobChains(*Old, Record, Number);
            BlobWritten = WriteRecordBlobs(Record);
        }

        CopyRecord(*CurrentRecord, Record, Size);
        CopyRecord(Work, Record, Size);
        CurrentRecord->Number = Number;
        PhysicalRecordNumber = std::int32_t(Number);
        Stored = true;
        Pinned.Release();

        FlushBuffers(false, false, true, KeysChanged, BlobWritten);
        // Gives up the lock that GetCurRecord took. Without ReleaseLock it stays held for
        // CancelRecord to free; an optimistic lock is left to Finish.
        if (ReleaseLock && !Optimistic && T.IsRecordLocked(Number)) UnlockRecord(Number);
    } catch (...) {
        Finish(true);
        throw;
    }
    Finish(false);

    FireTrigger(TriggerAfterUpdate, std::int32_t(Number), WorkRecord->Data.get(), *EditRecord);
    ClearEditCopy(*this, *EditRecord);
}

void TDataCursor::CancelRecord() {
    CheckLocal("CancelRecord");
    TDataTable& T = OpenTable();
    if (!IsOptimistic(GetSession())) {
        // After a modify that kept the lock the edit copy is blank, so the number is taken from
        // the current record, which the modify left on the same one.
        const std::uint32_t Number = EditRecord->Number != 0 ? EditRecord->Number : CurrentRecord->Number;
        // Nothing is held when no edit began, or the modify released it.
        if (Number != 0 && T.IsRecordLocked(Number)) UnlockRecord(Number);
    }
    ClearEditCopy(*this, *EditRecord);
}

// ---- Delete ----

void TDataCursor::DeleteRecord(TRecord& Buffer, bool Reposition) {
    CheckNotReadOnly();
    CheckLocal("DeleteRecord");
    if (Buffer.DataSize < OpenTable().GetRecordSize()) RaiseCursorError(REZEZO_FILECORRUPT);
    for (;;) {
        try {
            DeleteAttempt(Buffer, Reposition);
            return;
        } catch (...) {
            if (!RetryAfterError(TriggerErrorDelete, std::int32_t(EditRecord->Number), Buffer)) return;
        }
    }
}

void TDataCursor::DeleteAttempt(TRecord& Buffer, bool Reposition) {
    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    // The record deleted is the one the cursor stands on. Its image replaces whatever the edit
    // copy held and serves the triggers as the old record.
    CopyRecord(*EditRecord, *CurrentRecord, Size);
    EditRecord->Number = CurrentRecord->Number;
    const std::uint32_t Number = EditRecord->Number;
    FireTrigger(TriggerBeforeDelete, std::int32_t(Number), CurrentRecord->Data.get(), *EditRecord);

    const bool InTransaction = T.InTransaction;
    if (InTransaction)
        CheckForChanges();
    else
        BeginWrite();

    const std::uint8_t ActiveIndex = IndexNumber;
    bool RecordLocked = false;
    bool Started = false;
    bool Deleted = false;
    const auto Finish = [&](bool Failed) {
        TFirstError Errors;
        if (Started) {
            Errors.Run([&] { SetIndexNumber(ActiveIndex); });
            if (Reposition)
                Errors.Run([&] {
                    // Done only once the record is gone; before that the cursor simply returns to
                    // its old place.
                    if (Deleted) RecalcAfterDelete(std::int32_t(Number), Buffer);
                    this->Reposition();
                });
        }
        if (RecordLocked) Errors.Run([&] { UnlockRecord(Number); });
        if (!InTransaction) Errors.Run([&] { EndWrite(); });
        if (!Failed) Errors.Raise();
    };

    try {
        TPinnedRecord Pinned(*this);
        Pinned.Record = PinRecordForWrite(Number);
        TRecord& Record = *Pinned.Record;
        // The token is compared with the record as it lies in the table now,
        // under both protocols.
        if (Record.GetStatus() == record_layout::StatusDeleted ||
            (!Exclusive && Buffer.GetRecordHash() != Record.GetRecordHash()))
            RaiseCursorError(REZEZO_KEYORRECDELETED);
        // An edit of this very record may hold its lock already.
        if (!T.IsRecordLocked(Number)) {
            LockRecord(Number);
            RecordLocked = !NoLocks();
        }
        Started = true;

        std::vector<std::uint8_t> Key(KeyImageSize);
        const std::uint8_t Count = GetIndexCount();
        // The keys have to be built and removed while the record still has its contents, before
        // its BLOBs are cleared and its slot is freed.
        for (std::uint8_t n = 0; n <= Count; ++n) {
            SetIndexNumber(n);
            BuildKey(Record, Key.data());
            DeleteKey(Key.data());
        }
        DecRecordCount();
        bool BlobWritten = false;
        if (T.HasBlobs()) {
            ClearRecordBlobs(Record);
            RemoveRecordWords(Record);
            BlobWritten = WriteRecordBlobs(Record);
        } else {
            RemoveRecordWords(Record);
        }
        // Comes after the keys, words and BLOBs, which are all found through the record's
        // contents.
        FreeRecordSlot(Record);
        Record.Dirty = true;
        CopyRecord(*CurrentRecord, Record, Size);
        CurrentRecord->Number = Number;
        Deleted = true;
        Pinned.Release();

        FlushBuffers(false, false, true, true, BlobWritten);
    } catch (...) {
        Finish(true);
        throw;
    }
    Finish(false);

    // After the delete there is no new record, so the trigger gets a blank one with the old
    // number, and the edit copy as the old image.
    TRecord& Work = *WorkRecord;
    ClearRecord(Work);
    Work.Number = Number;
    FireTrigger(TriggerAfterDelete, std::int32_t(Number), Work.Data.get(), *EditRecord);
    // The old image's BLOBs are closed after the last trigger that receives it, and before the
    // copy is cleared.
    if (!Options.NoTriggers && T.HasBlobs()) CloseRecordBlobs(*EditRecord, false);
    ClearEditCopy(*this, *EditRecord);
}

}  // namespace rezezo
