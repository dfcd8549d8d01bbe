// Reading a record for editing and ending an edit, and the steps that
// insert, modify and delete share: the triggers and the trigger-error hook
// deciding between fail, abort and retry, the unique-key checks, and the
// BLOB write sequence of a record.
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/blob_words.h"
#include "engine/cursor/records/record_editing_steps.h"

namespace rezezo {

using namespace editing;

namespace {

template <class Body>
void EditingRead(TDataCursor& Cursor, Body&& Run) {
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


}  // namespace

// ---- Shared steps ----

void TDataCursor::FireTrigger(std::uint8_t Kind, std::int32_t Number, TRecord& Current, TRecord& Old) {
    if (Options.NoTriggers) return;
    Engine().DoTrigger(Kind, &GetSession(), &Directory, this, Number, Current, Old);
}

void TDataCursor::RunAttempts(std::uint8_t ErrorKind, TRecord& Buffer, const std::function<void()>& Run) {
    if (Buffer.DataSize < OpenTable().GetRecordSize()) RaiseCursorError(REZEZO_FILECORRUPT);
    for (;;) {
        try {
            Run();
            return;
        } catch (...) {
            // An insert has no old record; a modify or delete keeps its edit
            // copy for the retry or the caller's cancel.
            if (ErrorKind == TriggerErrorInsert) ClearEditCopy(*this, *EditRecord);
            if (Options.NoTriggers) throw;
            const std::int32_t Number = ErrorKind == TriggerErrorInsert ? -1 : std::int32_t(EditRecord->Number);
            std::uint8_t Action = ActionFail;
            Engine().DoTriggerError(ErrorKind, &GetSession(), &Directory, this, Number, Buffer,
                                    std::current_exception(), Action);
            if (Action == ActionAbort) return;
            if (Action != ActionRetry) throw;
        }
    }
}

TRecord* TDataCursor::PinRecordForWrite(std::uint32_t Number) {
    if (Number == 0 || Number > GetPhysicalRecordCount()) RaiseCursorError(REZEZO_KEYORRECDELETED);
    TRecord* Record = nullptr;
    // Under the write lock a miss re-reads nothing; a second report would
    // mean the cache cannot be trusted.
    if (!GetRecordBuffer(Number, Record) && !GetRecordBuffer(Number, Record)) RaiseCursorError(REZEZO_FILECORRUPT);
    return Record;
}

void TDataCursor::CheckUniqueKeys(const TRecord& Record, const TRecord* Old) {
    TKeyImage Key, OldKey;
    const std::uint8_t Count = GetIndexCount();
    for (std::uint8_t n = 0; n <= Count; ++n) {
        if (!IsUniqueIndex(n)) continue;
        SetIndexNumber(n);
        BuildKey(Record, Key.data());
        if (Old != nullptr) {
            BuildKey(*Old, OldKey.data());
            if (CompareKeys(Key.data(), OldKey.data(), KeyLength()) == 0) continue;
        }
        if (IsDuplicateKey(Key.data())) RaiseDuplicateKey();
    }
}

bool TDataCursor::NamesOpenValue(const TRecord& Record, const TBlobBuffer& Value) {
    return blob_words::FirstWord(OpenBlobField(Value, Record, true), Record) == blob_words::StoredHandle(Value);
}

void TDataCursor::AdoptStoredBlobChains(const TRecord* Stored, TRecord& Record, std::uint32_t Number) {
    // The hash leaves BLOB references out, so another session may have
    // rewritten or freed this record's chains since the value was read:
    // the chain written is the one the record holds now, never one it has
    // given up (its blocks may belong to another record already). A value
    // read from another record, or written into an earlier one, is copied
    // into this record's chain, never written over its source's.
    for (TBlobBuffer* Value : OpenBlobs) {
        if (Value->Mode == BlobModeReadNoWriteBack || !NamesOpenValue(Record, *Value)) continue;
        const TFieldDescriptor& Field = OpenBlobField(*Value, Record, true);
        std::int32_t First = 0;
        std::int32_t ID = 0;
        if (Stored != nullptr) {
            CheckFieldBounds(Field, *Stored);
            First = blob_words::FirstWord(Field, *Stored);
            if (First < 0) RaiseCursorError(REZEZO_MEMOCORRUPT);
            ID = blob_words::SecondWord(Field, *Stored);
        }
        const bool Own = Stored != nullptr && Value->RecordNumber == std::int32_t(Number);
        if (!Own && Value->FirstBlock != First) Value->Modified = true;
        Value->FirstBlock = First;
        Value->BlobID = ID;
        Value->RecordNumber = std::int32_t(Number);
        PutLittleEndian<std::int32_t>(Record.Data.get() + Field.NullOffset() + 1 + sizeof(std::int32_t), ID);
    }
    if (Stored == nullptr) return;
    // A block number in the buffer without an open value behind it is taken
    // from the record as stored too: a stale or forged one would leave the
    // record naming a chain that is not its own, shared with another record
    // or freed, while its own chain is lost.
    constexpr std::size_t Reference = 1 + 2 * sizeof(std::int32_t);
    for (const auto& Descriptor : FieldDescs) {
        const TFieldDescriptor& Field = *Descriptor;
        if (Field.EngineDataType() != TypeBLOB || Field.FieldNo() < 0) continue;
        CheckFieldBounds(Field, *Stored);
        CheckFieldBounds(Field, Record);
        std::uint8_t* Named = Record.Data.get() + Field.NullOffset();
        if (GetLittleEndian<std::int32_t>(Named + 1) > 0)
            std::memcpy(Named, Stored->Data.get() + Field.NullOffset(), Reference);
    }
}

bool TDataCursor::WriteRecordBlobs(TRecord& Record) {
    // Only the values the record names are its own. One open in another
    // buffer (a clone that was never appended, a value read from another
    // record) would put its chain under this record, and this record's own
    // chain would be lost; it stays open, untouched.
    std::vector<TBlobBuffer*> All = OpenBlobs;
    bool Written = false;
    {
        struct TRestore {
            std::vector<TBlobBuffer*>& List;
            std::vector<TBlobBuffer*>& All;
            ~TRestore() { List.swap(All); }
        } Restore{OpenBlobs, All};
        std::erase_if(OpenBlobs, [&](const TBlobBuffer* Value) {
            return Value->Mode != BlobModeReadNoWriteBack && !NamesOpenValue(Record, *Value);
        });
        AssignBlobIds(Record, true);
        Written = WriteChangedBlobs();
        StoreOpenBlobs(Record, true);
    }
    FreeAllBlobs(false);
    return Written;
}

// ---- Reads for editing ----

std::int16_t TDataCursor::GetCurRecord(TRecord& Buffer, bool ForEdit) {
    if (IsRemote()) return RemoteGetCurRecord(Buffer, ForEdit);
    TDataTable& T = OpenTable();
    const std::size_t Size = T.GetRecordSize();
    if (Buffer.DataSize < Size) RaiseCursorError(REZEZO_FILECORRUPT);
    TErrorCode Code = REZEZO_NONE;
    EditingRead(*this, [&] {
        if (ForEdit && !Bof_ && !Eof_) {
            CopyRecord(*EditRecord, *CurrentRecord, Size);
            const std::uint32_t Number = EditRecord->Number;
            const auto Matches = [&](const TRecord& Record) {
                return Record.GetStatus() != record_layout::StatusDeleted &&
                       Buffer.GetRecordHash() == Record.GetRecordHash();
            };
            if (IsOptimistic(GetSession())) {
                if (!Matches(*EditRecord)) RaiseCursorError(REZEZO_KEYORRECDELETED);
            } else {
                // The lock refreshes the cursor when the table changed: the
                // token is compared with the record as it is now.
                LockRecord(Number);
                // A new edit ends the one before, whose copy it replaced:
                // that record's lock would outlive its edit, tracked by
                // nothing that could release it.
                const std::uint32_t Previous = EditLock;
                if (!NoLocks()) EditLock = Number;
                if (Previous != 0 && Previous != Number && T.IsRecordLocked(Previous)) UnlockRecord(Previous);
                if (!Exclusive && (CurrentRecord->Number != Number || !Matches(*CurrentRecord))) {
                    UnlockRecord(Number);
                    RaiseCursorError(REZEZO_KEYORRECDELETED);
                }
                CopyRecord(*EditRecord, *CurrentRecord, Size);
            }
        } else if (!ForEdit) {
            ReadCurrentRecord(TReadDirection::None);
            SkipFiltered(TReadDirection::None);
        }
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

std::int16_t TDataCursor::CloneCurRecord(TRecord* Buffer) {
    if (IsRemote()) return RemoteCloneCurRecord(Buffer);
    TDataTable& T = OpenTable();
    if (Buffer != nullptr && Buffer->DataSize < T.GetRecordSize()) RaiseCursorError(REZEZO_FILECORRUPT);
    TErrorCode Code = REZEZO_NONE;
    EditingRead(*this, [&] {
        ReadCurrentRecord(TReadDirection::None);
        SkipFiltered(TReadDirection::None);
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
        for (int Number = 1; Number <= int(FieldDescs.size()); ++Number) {
            const TFieldDescriptor& Field = *FieldDescs[std::size_t(Number - 1)];
            CheckFieldBounds(Field, *Source);
            CheckFieldBounds(Field, *Buffer);
            const std::uint8_t* From = Source->Data.get() + Field.NullOffset();
            if (From[0] == 0) continue;
            if (Field.EngineDataType() == TypeInteger && Field.EngineDataSubType() == SubTypeAutoInc) continue;
            if (Field.EngineDataType() != TypeBLOB) {
                std::memcpy(Buffer->Data.get() + Field.NullOffset(), From, std::size_t(Field.PhysicalSize()) + 1);
                continue;
            }
            // The clone owns a copy of the value, never the source's chain.
            std::int32_t Size = 0;
            OpenBlob(Number, *Source, BlobModeRead, false, true, Size);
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

void TDataCursor::CancelRecord() {
    if (IsRemote()) return RemoteCancelRecord();
    TDataTable& T = OpenTable();
    // Only the edit's own lock: one on the same record may be another
    // cursor's.
    if (EditLock != 0 && T.IsRecordLocked(EditLock)) UnlockRecord(EditLock);
    EditLock = 0;
    ClearEditCopy(*this, *EditRecord);
}

}  // namespace rezezo
