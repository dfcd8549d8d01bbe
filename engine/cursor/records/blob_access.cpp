// Open BLOB values: the cursor's list of in-memory copies, the handles that
// stand for them in record buffers, and reading a value's chain.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_bracket.h"
#include "engine/cursor/records/blob_words.h"
#include "engine/cursor/records/pinned_blob_block.h"

namespace rezezo {

using blob_words::FirstWord;
using blob_words::HandleOf;
using blob_words::SecondWord;
using blob_words::StoredHandle;

// ---- The list ----

bool TDataCursor::FindOpenBlob(const TBlobBuffer* Value, std::size_t& Index) const {
    // The index is set to the largest std::size_t first, so a failed search never leaves a usable
    // position behind.
    Index = std::size_t(-1);
    if (Value == nullptr) return false;
    for (std::size_t i = 0; i < OpenBlobs.size(); ++i)
        if (OpenBlobs[i] == Value) {
            Index = i;
            return true;
        }
    return false;
}

// Searches by handle number, already turned positive by HandleOf. Null means that no value in this
// cursor's list has the handle, as with one from another cursor or one already closed. The list
// keeps ownership, so the pointer is good only until DestroyOpenBlob runs for that value.
TBlobBuffer* TDataCursor::FindBlobHandle(std::uint32_t Handle) const {
    for (TBlobBuffer* Value : OpenBlobs)
        if (Value->Handle() == Handle) return Value;
    return nullptr;
}

// Ends a value whatever its open count and drops unwritten changes with it. The pointer leaves the
// list before the delete, and later entries move down by one, so indexes found earlier are stale
// afterwards. No record buffer is touched: callers that have one must put FirstBlock back into it
// first, since the value is gone after this call.
void TDataCursor::DestroyOpenBlob(std::size_t Index) {
    TBlobBuffer* Value = OpenBlobs[Index];
    OpenBlobs.erase(OpenBlobs.begin() + std::ptrdiff_t(Index));
    delete Value;
}

// The common entry of the calls that work on an open value. It finds the field's descriptor, reads
// the first word and looks the handle up. A word of zero or more is a stored reference and not a
// handle, so a field that was not opened raises just as an unknown handle does.
TBlobBuffer& TDataCursor::ResolveHandle(int FieldNo, const TRecord& Record, bool Physical,
                                        const TFieldDescriptor*& Field) {
    Field = &BlobFieldDesc(FieldNo, Record, Physical);
    const std::int32_t First = FirstWord(*Field, Record);
    TBlobBuffer* Value = First < 0 ? FindBlobHandle(HandleOf(First)) : nullptr;
    if (Value == nullptr) RaiseCursorError(REZEZO_INVALIDBLOBHANDLE);
    return *Value;
}

// Finds the descriptor to use for a value's field in a given record layout. The search goes by
// field number and not by position, as positions can differ between the two layouts.
const TFieldDescriptor& TDataCursor::OpenBlobField(const TBlobBuffer& Value, const TRecord& Record, bool Physical) {
    // Physical records are laid out by the stored descriptors, the cursor's
    // records by its own; both carry the stored number.
    const std::int16_t Number = Value.Field.FieldNo();
    const TFieldDescriptor* Field = nullptr;
    if (Physical && Table_ != nullptr) {
        Field = Table_->FindFieldDescByNumber(Number);
    } else {
        for (const auto& D : FieldDescs)
            if (D->FieldNo() == Number) {
                Field = D.get();
                break;
            }
    }
    // With no match in the chosen layout, the descriptor held in the value itself serves. Type and
    // bounds are still checked below, so a caller can write at the returned field's offsets.
    if (Field == nullptr) Field = &Value.Field;
    if (Field->EngineDataType() != TypeBLOB) RaiseCursorError(REZEZO_NOTABLOB, Field->FieldName());
    CheckFieldBounds(*Field, Record);
    return *Field;
}

// A BLOB field in a record is a flag byte at NullOffset, the first word in the four bytes after
// it, and then the second word. This writes the flag and the first word only; the second word, the
// value's ID, stays as it was.
void TDataCursor::PutBlobWord(const TFieldDescriptor& Field, TRecord& Record, std::int32_t First, bool HasValue) {
    std::uint8_t* At = Record.Data.get() + Field.NullOffset();
    At[0] = HasValue ? 1 : 0;
    // The word is either a handle, stored negative, or the number of the chain's first block, with
    // 0 for no chain. Readers tell the two apart by the sign alone.
    PutLittleEndian<std::int32_t>(At + 1, First);
    Record.Dirty = true;
}

bool TDataCursor::IsTextIndexedField(int FieldNo) const {
    if (Table_ == nullptr) return false;
    const TIndexDescriptor& Words = Table_->GetIndexDesc(TextIndexNumber);
    for (std::size_t Slot = 0; Slot < TIndexDescriptor::Slots; ++Slot) {
        // Field numbers fill the slots from the front, so the first zero ends the list.
        const std::int16_t Number = Words.FieldNumber(Slot);
        if (Number == 0) break;
        if (Number == FieldNo) return true;
    }
    return false;
}

// ---- One value ----

void TDataCursor::OpenBlob(int FieldNo, TRecord& Record, std::uint8_t Mode, bool Physical, bool Temporary,
                           std::int32_t& Size, bool NoRequest) {
    Size = 0;
    if (IsRemote()) return RemoteOpenBlob(FieldNo, Record, Mode, Physical, Temporary, Size, NoRequest);
    OpenTable();
    // EndRead must follow on both ways out. The catch block runs it for a failing open and then
    // passes the same exception on, so that no read bracket stays open.
    BeginRead();
    try {
        OpenBlobRead(FieldNo, Record, Mode, Physical, Temporary, Size);
    } catch (...) {
        EndRead();
        throw;
    }
    EndRead();
}

// Handles a field whose record already holds a handle, and returns null if the word is no handle
// of this cursor. A takeover leaves the count alone: a Temporary value with OpenCount 1 still has
// 1 afterwards but is no longer Temporary. In other cases the count goes up by one. The mode of
// the first open stays in force, whatever Mode asks for.
TBlobBuffer* TDataCursor::OpenAgain(std::int32_t First, std::uint8_t Mode, bool Temporary) {
    TBlobBuffer* Open = First < 0 ? FindBlobHandle(HandleOf(First)) : nullptr;
    if (Open == nullptr) return nullptr;
    // Opening for writing what the engine holds for one operation of its
    // own takes the value over.
    if (Mode == BlobModeReadWrite && Open->Temporary && !Temporary)
        Open->Temporary = false;
    else
        Open->AddRef();
    return Open;
}

void TDataCursor::OpenBlobRead(int FieldNo, TRecord& Record, std::uint8_t Mode, bool Physical, bool Temporary,
                               std::int32_t& Size) {
    const TFieldDescriptor& Field = BlobFieldDesc(FieldNo, Record, Physical);
    const std::int32_t First = FirstWord(Field, Record);
    // A handle in the record means the value is already in memory. Its size comes from there, the
    // record keeps its word, and the limit below does not apply because the list does not grow.
    if (First < 0) {
        const TBlobBuffer* Open = OpenAgain(First, Mode, Temporary);
        if (Open == nullptr) RaiseCursorError(REZEZO_INVALIDBLOBOFFSET);
        Size = Open->Size();
        return;
    }
    if (OpenBlobs.size() >= MaxOpenBlobs) RaiseCursorError(REZEZO_OPENBLOBLIMIT);

    // The unique_ptr owns the value until the list has it, so a raise while reading frees it and
    // leaves both the list and the record's handle word untouched.
    auto Value = std::make_unique<TBlobBuffer>(this, Field);
    Value->FirstBlock = First;
    Value->RecordNumber = GetRecordErrorCode(Record);
    Value->Mode = Mode;
    Value->Temporary = Temporary;
    Value->BlobID = SecondWord(Field, Record);
    // A true result means that the chain no longer fits the reference in the record. The reference
    // is fetched again once and the read repeated; a second mismatch counts as corruption.
    if (ReadBlob(*Value)) {
        RereadBlobReference(Field, Record, *Value);
        if (ReadBlob(*Value)) RaiseCursorError(REZEZO_MEMOCORRUPT);
    }
    Value->OpenCount = 1;
    // The copy has to be taken now, while Data is still what was read and no PutBlob or
    // TruncateBlob has changed it.
    if (IsTextIndexedField(Field.FieldNo())) Value->SaveDataAsRead();
    // The pointer goes into the list before release(), so if push_back throws, the unique_ptr
    // still frees the value.
    OpenBlobs.push_back(Value.get());
    TBlobBuffer* Opened = Value.release();
    Size = Opened->Size();
    // From here the record holds the handle in place of the block number. The block number
    // survives in FirstBlock, from which closing puts it back.
    PutBlobWord(Field, Record, StoredHandle(*Opened), Opened->Size() != 0);
}

// Brings a stale reference up to date from the stored record. Only the two words of this one field
// are copied, so other edits in the caller's buffer survive. Both the record and Value then carry
// the new block number and ID.
void TDataCursor::RereadBlobReference(const TFieldDescriptor& Field, TRecord& Record, TBlobBuffer& Value) {
    TDataTable& T = OpenTable();
    const std::int32_t Number = Value.RecordNumber;
    // A record buffer that was never read has no stored record to ask.
    if (Number < 1 || std::uint32_t(Number) > T.GetPhysicalRecordCount()) RaiseCursorError(REZEZO_KEYORRECDELETED);
    TRecord* Stored = nullptr;
    // A failed fetch is tried once more before it counts as corruption.
    if (!GetRecordBuffer(std::uint32_t(Number), Stored, false) &&
        !GetRecordBuffer(std::uint32_t(Number), Stored, false))
        RaiseCursorError(REZEZO_MEMOCORRUPT);
    // The number alone does not prove that this is the same record, since it may have been deleted
    // or its place reused. Status, record ID and size must all agree before its reference is
    // taken.
    const bool Same = Stored->GetStatus() != record_layout::StatusDeleted &&
                      Stored->GetRecordID() == Record.GetRecordID() && Stored->DataSize == Record.DataSize;
    if (!Same) {
        // The buffer is given back before the raise, which leaves the method without reaching the
        // release below.
        ReleaseRecordBuffer(Stored);
        RaiseCursorError(REZEZO_KEYORRECDELETED);
    }
    // The offset skips the flag byte, so the copy leaves the caller's flag unchanged.
    const std::size_t At = Field.NullOffset() + 1;
    std::memcpy(Record.Data.get() + At, Stored->Data.get() + At, BlobReferenceSize);
    ReleaseRecordBuffer(Stored);
    Value.FirstBlock = FirstWord(Field, Record);
    Value.BlobID = GetLittleEndian<std::int32_t>(Record.Data.get() + At + sizeof(std::int32_t));
}

// Reads a stored value without opening it: the record gets no handle and the list does not grow.
// The result points into StoredBlobValue, which the next call overwrites, so it must be used or
// copied before then. Null means the value cannot be read this way; a field with no chain gives an
// empty buffer instead.
const TByteBuffer* TDataCursor::ReadStoredBlob(int FieldNo, const TRecord& Record) {
    // A record of another size is not laid out by the stored descriptors used below.
    if (IsRemote() || Record.DataSize != OpenTable().DataFile.GetDataSize()) return nullptr;
    const TByteBuffer* Read = nullptr;
    WithinRead([&] {
        const TFieldDescriptor& Stored = BlobFieldDesc(FieldNo, Record, true);
        const std::int32_t First = FirstWord(Stored, Record);
        // This leaves only the lambda. Read is still null, which tells the caller that the field
        // holds a handle to an open value.
        if (First < 0) return;
        // Counted as an open would be, though none is kept.
        if (OpenBlobs.size() >= MaxOpenBlobs) RaiseCursorError(REZEZO_OPENBLOBLIMIT);
        // One value object serves repeated calls, so the field, block, record number and ID are
        // set anew each time.
        if (!StoredBlobValue) StoredBlobValue = std::make_unique<TBlobBuffer>(this, Stored);
        TBlobBuffer& Value = *StoredBlobValue;
        Value.Field = Stored;
        Value.FirstBlock = First;
        Value.RecordNumber = GetRecordErrorCode(Record);
        Value.BlobID = SecondWord(Stored, Record);
        if (ReadBlob(Value)) {
            // The chain was rewritten: the reference is read again from the
            // stored record, into a copy of the caller's buffer.
            std::unique_ptr<TRecord> Copy = OpenTable().AllocRecord();
            Copy->Assign(Record);
            RereadBlobReference(Stored, *Copy, Value);
            if (ReadBlob(Value)) RaiseCursorError(REZEZO_MEMOCORRUPT);
        }
        Read = &Value.Data;
    });
    return Read;
}

// Fills Data from the chain that starts at FirstBlock. False means the value was read in full or
// has no chain; true means the chain was rewritten or a block could not be fetched, and the caller
// should refresh the reference and try again. Damage raises. After a true result Data may be
// partly filled, which is harmless to a retry because it starts by clearing it.
bool TDataCursor::ReadBlob(TBlobBuffer& Value) {
    Value.Data.clear();
    if (Value.FirstBlock == 0) {
        Value.Modified = false;
        return false;
    }
    TDataTable& T = OpenTable();
    if (!T.HasBlobs()) RaiseCursorError(REZEZO_MEMOCORRUPT);
    // The block count limits both the block numbers accepted and the length of a chain. Room is
    // what one block carries after its header: with 512-byte blocks and an 18-byte header, 494
    // bytes.
    const std::uint32_t Count = T.BlobFile.GetBlockCount();
    const std::uint32_t Room = T.BlobFile.BlockSize() - block_layout::HeaderSize;
    if (Value.FirstBlock < 0 || std::uint32_t(Value.FirstBlock) > Count) RaiseCursorError(REZEZO_MEMOCORRUPT);
    const std::uint32_t ID = std::uint32_t(Value.BlobID);

    TPinnedBlobBlock Current(*this);
    BlobBlocksWanted = 1;
    if (!T.GetBlobBlock(this, std::uint32_t(Value.FirstBlock), Current.Block)) return true;
    // A rewritten chain: a dropped cache took the block with it.
    const auto Changed = [&] {
        // The pointer is set to null so that Current does not try to give back a block that no
        // longer exists.
        if (LockAndCheckChanged()) Current.Block = nullptr;
        return true;
    };
    // Every block of a chain carries the ID of its value. Another ID means that the block has
    // since been written for a different value or a later version of this one.
    if (Current.Block->GetBlobID() != ID) return Changed();
    // The length is checked against what the file can hold before a byte
    // is allocated for it.
    const std::uint64_t Length = Current.Block->GetBlobSize();
    // The product is taken in 64 bits so that it cannot wrap. In a file of 3 blocks with 494 bytes
    // each, a stated length above 1,482 raises here. The second limit keeps sizes within the
    // signed 32-bit range callers receive.
    if (Length > std::uint64_t{Count} * Room || Length > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        RaiseCursorError(REZEZO_MEMOCORRUPT);
    Value.Data.resize(std::size_t(Length));

    std::uint64_t Copied = 0;
    // The first block is already in hand, so counting starts at 1 and a chain may have at most
    // Count blocks.
    std::uint32_t Steps = 1;
    while (Copied < Length) {
        TBlock& Block = *Current.Block;
        if (Block.GetBlobID() != ID) return Changed();
        if (Block.PinCount > 1) RaiseCursorError(REZEZO_MEMOCORRUPT);
        // A value of 1,000 bytes asks for 494, 494 and then 12 bytes.
        const std::uint32_t Wanted = std::uint32_t(std::min<std::uint64_t>(Room, Length - Copied));
        const std::uint32_t Got = Block.ReadData(0, Wanted, Value.Data.data() + Copied);
        Copied += Got;
        // A block that gives less than asked ends the copy, and the length check after the loop
        // then raises.
        if (Got == 0 || Got < Wanted || Copied == Length) break;
        const std::uint32_t Next = Block.GetNextBlock();
        if (Next == 0) break;
        // A sound chain visits each block once.
        if (Next > Count || ++Steps > Count) RaiseCursorError(REZEZO_MEMOCORRUPT);
        // The number of blocks still to come, rounded up: with 494 of 1,000 bytes copied, (506 +
        // 493) / 494 gives 2.
        BlobBlocksWanted = std::uint32_t((Length - Copied + Room - 1) / Room);
        TBlock* Following = nullptr;
        // The next block is fetched while the current one is still held, and only then is the
        // current one released.
        if (!T.GetBlobBlock(this, Next, Following, true, TReadDirection::Forward)) {
            Current.Block = nullptr;
            return true;
        }
        Current.Release();
        Current.Block = Following;
    }
    BlobBlocksWanted = 0;
    Value.Modified = false;
    // The chain ended before it gave the length its first block states.
    if (Copied != Length) RaiseCursorError(REZEZO_ENDOFBLOB);
    Current.Release();
    // Length and chain describe the stored image. Decompression comes last because it needs that
    // image whole, and Size() gives the plain length from here on.
    Value.Decompress();
    return false;
}

// Undoes one open. Changes not written by now are lost with the last one, since this puts back
// FirstBlock as it stands and writes no chain.
void TDataCursor::FreeBlob(int FieldNo, TRecord& Record, bool Physical, std::uint8_t Flag) {
    const TFieldDescriptor* Field = nullptr;
    TBlobBuffer& Value = ResolveHandle(FieldNo, Record, Physical, Field);
    Value.Release();
    if (Value.OpenCount > 0) {
        // Other opens remain, so the record must keep the handle for them.
        PutBlobWord(*Field, Record, StoredHandle(Value), true);
        return;
    }
    if (IsRemote()) RemoteFreeBlob(FieldNo, *Field, Record, Physical, Flag, Value);
    // FirstBlock has to be read before DestroyOpenBlob deletes the value.
    PutBlobWord(*Field, Record, Value.FirstBlock, Value.FirstBlock != 0);
    std::size_t Index = 0;
    if (FindOpenBlob(&Value, Index)) DestroyOpenBlob(Index);
}

void TDataCursor::GetBlob(int FieldNo, const TRecord& Record, std::int32_t Offset, void* Buffer, std::int32_t Count,
                          std::int32_t& Copied, bool Physical) {
    Copied = 0;
    const TFieldDescriptor* Field = nullptr;
    const TBlobBuffer& Value = ResolveHandle(FieldNo, Record, Physical, Field);
    // Ranges that make no sense copy nothing rather than raise, but a bad handle has already
    // raised above.
    if (Offset < 0 || Count < 0) return;
    // 64-bit sums keep Offset + Count from overflowing. Of a 110-byte value, offset 105 and count
    // 10 reach 115, so 110 - 105 = 5 bytes are taken; an offset of 110 or more takes none.
    const std::int64_t Length = Value.Size();
    std::int64_t Take = 0;
    if (std::int64_t{Offset} + Count <= Length)
        Take = Count;
    else if (Offset < Length)
        Take = Length - Offset;
    if (Take > 0 && Buffer != nullptr) std::memcpy(Buffer, Value.Data.data() + Offset, std::size_t(Take));
    Copied = Buffer != nullptr ? std::int32_t(Take) : 0;
}

void TDataCursor::PutBlob(int FieldNo, TRecord& Record, std::int32_t Offset, const void* Buffer, std::int32_t Count,
                          bool Physical) {
    const TFieldDescriptor* Field = nullptr;
    TBlobBuffer& Value = ResolveHandle(FieldNo, Record, Physical, Field);
    // Writing to a value opened for reading is ignored without an error, and so is truncating it.
    if (Value.Mode != BlobModeReadWrite) return;
    // The end is computed in 64 bits: 2,147,483,600 + 100 would overflow 32 bits, but here it is
    // compared and refused before anything changes.
    const std::int64_t End = std::int64_t{Offset} + Count;
    if (Offset < 0 || Count < 0 || End > std::numeric_limits<std::int32_t>::max() || (Count > 0 && Buffer == nullptr))
        RaiseCursorError(REZEZO_INVALIDBLOBLEN);
    // Grows the value only. A gap between the old end and Offset is filled with zeros, and a write
    // inside the value keeps its length.
    if (End > Value.Size()) Value.Data.resize(std::size_t(End), 0);
    if (Count > 0) std::memcpy(Value.Data.data() + Offset, Buffer, std::size_t(Count));
    Value.Modified = true;
    PutBlobWord(*Field, Record, StoredHandle(Value), Value.Size() != 0);
}

// Sets the length in either direction: a smaller size cuts the tail off, a larger one appends
// zeros. A size of 0 also clears the record's flag, while the handle stays in place.
void TDataCursor::TruncateBlob(int FieldNo, TRecord& Record, std::int32_t NewSize, bool Physical) {
    const TFieldDescriptor* Field = nullptr;
    TBlobBuffer& Value = ResolveHandle(FieldNo, Record, Physical, Field);
    if (Value.Mode != BlobModeReadWrite) return;
    if (NewSize < 0) RaiseCursorError(REZEZO_INVALIDBLOBLEN);
    Value.Data.resize(std::size_t(NewSize), 0);
    Value.Modified = true;
    PutBlobWord(*Field, Record, StoredHandle(Value), Value.Size() != 0);
}

void TDataCursor::GetBlobSize(int FieldNo, const TRecord& Record, std::int32_t& Size, bool Physical) {
    Size = 0;
    const TFieldDescriptor* Field = nullptr;
    Size = ResolveHandle(FieldNo, Record, Physical, Field).Size();
}

// ---- All values of a record, or of the list ----

void TDataCursor::FreeRecordBlobs(TRecord& Record) {
    for (int Number = 1; Number <= int(FieldDescs.size()); ++Number) {
        const TFieldDescriptor& Field = *FieldDescs[std::size_t(Number - 1)];
        if (Field.EngineDataType() != TypeBLOB) continue;
        CheckFieldBounds(Field, Record);
        // Fields whose flag says they hold no value are passed over.
        if (Record.Data[Field.NullOffset()] == 0) continue;
        const std::int32_t First = FirstWord(Field, Record);
        const TBlobBuffer* Value = First < 0 ? FindBlobHandle(HandleOf(First)) : nullptr;
        // A changed value that is not Temporary stays open for its later write. FreeBlob takes the
        // position normally, but the field number in AlterMode.
        if (Value != nullptr && (!Value->Modified || Value->Temporary))
            FreeBlob(AlterMode ? Field.FieldNo() : Number, Record, false, 1);
    }
}

// Unlike FreeRecordBlobs and CloseRecordBlobs, this ends the values at once: it looks neither at
// the open count nor at changes. Each field gets its stored block number back, so the record
// refers to the chain as it was last known.
void TDataCursor::DropRecordBlobs(TRecord& Record) {
    for (const auto& Descriptor : FieldDescs) {
        const TFieldDescriptor& Field = *Descriptor;
        if (Field.EngineDataType() != TypeBLOB) continue;
        CheckFieldBounds(Field, Record);
        const std::int32_t First = FirstWord(Field, Record);
        TBlobBuffer* Value = First < 0 ? FindBlobHandle(HandleOf(First)) : nullptr;
        if (Value == nullptr) continue;
        PutBlobWord(Field, Record, Value->FirstBlock, Value->FirstBlock != 0);
        std::size_t Index = 0;
        if (FindOpenBlob(Value, Index)) DestroyOpenBlob(Index);
    }
}

void TDataCursor::FreeAllBlobs(bool All, bool NoRequest) {
    if (IsRemote() && !NoRequest) RemoteFreeAllBlobs(All);
    // Going from the end keeps the erase in DestroyOpenBlob from moving entries not yet visited.
    // Record buffers are not updated, so handles left in them no longer resolve.
    for (std::size_t i = OpenBlobs.size(); i-- > 0;)
        if (All || OpenBlobs[i]->Temporary) DestroyOpenBlob(i);
}

// Empties the BLOB fields of a physical record. The values stay in the list, Temporary and
// modified, with FirstBlock still naming the old chain; nothing is written here.
void TDataCursor::ClearRecordBlobs(TRecord& Record) {
    TDataTable& T = OpenTable();
    for (int Position = 1; Position <= int(T.GetFieldCount()); ++Position) {
        const TFieldDescriptor* Field = T.GetFieldDesc(Position);
        if (Field == nullptr || Field->EngineDataType() != TypeBLOB) continue;
        const int Number = AlterMode ? Field->FieldNo() : Position;
        std::int32_t Size = 0;
        OpenBlob(Number, Record, BlobModeReadWrite, true, true, Size);
        TruncateBlob(Number, Record, 0, true);
    }
}

void TDataCursor::OpenNamedChains(TRecord& Record) {
    TDataTable& T = OpenTable();
    for (int Position = 1; Position <= int(T.GetFieldCount()); ++Position) {
        const TFieldDescriptor* Field = T.GetFieldDesc(Position);
        if (Field == nullptr || Field->EngineDataType() != TypeBLOB) continue;
        CheckFieldBounds(*Field, Record);
        // Zero means there is no chain and a negative word is already a handle, so only fields
        // that name a stored block are opened.
        if (FirstWord(*Field, Record) <= 0) continue;
        std::int32_t Size = 0;
        OpenBlob(AlterMode ? Field->FieldNo() : Position, Record, BlobModeRead, true, true, Size);
    }
}

// Opens the BLOB fields of a record in a mode that PutBlob and TruncateBlob ignore. They are not
// Temporary, so FreeAllBlobs(false) leaves them, and CloseRecordBlobs is the counterpart that
// gives them back.
void TDataCursor::OpenRecordBlobs(TRecord& Record, bool Physical) {
    for (int Position = 1; Position <= int(FieldDescs.size()); ++Position) {
        const TFieldDescriptor& Field = *FieldDescs[std::size_t(Position - 1)];
        if (Field.EngineDataType() != TypeBLOB) continue;
        const int Number = Physical || AlterMode ? Field.FieldNo() : Position;
        std::int32_t Size = 0;
        OpenBlob(Number, Record, BlobModeReadNoWriteBack, Physical, false, Size, true);
    }
}

// Gives back one open per BLOB field, as FreeBlob does, but passes over a field without a known
// handle instead of raising. It also sends no request to a remote server.
void TDataCursor::CloseRecordBlobs(TRecord& Record, bool Physical) {
    const int Count = Physical ? int(OpenTable().GetFieldCount()) : int(FieldDescs.size());
    for (int Position = 1; Position <= Count; ++Position) {
        const TFieldDescriptor* Field =
            Physical ? Table_->GetFieldDesc(Position) : FieldDescs[std::size_t(Position - 1)].get();
        if (Field == nullptr || Field->EngineDataType() != TypeBLOB) continue;
        CheckFieldBounds(*Field, Record);
        const std::int32_t First = FirstWord(*Field, Record);
        TBlobBuffer* Value = First < 0 ? FindBlobHandle(HandleOf(First)) : nullptr;
        if (Value == nullptr) continue;
        Value->Release();
        if (Value->OpenCount > 0) {
            PutBlobWord(*Field, Record, StoredHandle(*Value), true);
            continue;
        }
        PutBlobWord(*Field, Record, Value->FirstBlock, Value->FirstBlock != 0);
        std::size_t Index = 0;
        if (FindOpenBlob(Value, Index)) DestroyOpenBlob(Index);
    }
}

}  // namespace rezezo
