/*
 * Connects a dataset in the style of Delphi's TDataSet to an engine cursor, which does the actual
 * reading, searching and writing of records. OpenCursor creates the cursor before the base class
 * opens, InternalOpen then takes sizes, fields, index data and buffers from it, and closing undoes
 * this in reverse. A record buffer is one block holding the record image, calculated fields, a
 * small info area and a bookmark, so a buffered row can be found again in the cursor. Field access
 * goes through GetActiveRecordBuffer, where the dataset state decides which record is read or
 * written. Key editing, locate and lookup depend on this: they switch the state for a while and
 * must put it back afterwards.
 */
#include "engine/dataset/rezezo_dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/engine_field_types.h"
#include "engine/dataset/rezezo_engine.h"

namespace rezezo::dataset {

namespace {

// The info area holds a 4-byte little-endian record number at offset 0 and the bookmark flag byte
// at offset 4. The remaining three bytes are not used here.
constexpr std::size_t RecordInfoSize = 8;
constexpr std::size_t FlagOffset = 4;

}  // namespace

TREZEZODataSet::TREZEZODataSet(TComponent* Owner) : TREZEZOBaseDataSet(Owner) {}

// Closing has to happen in this destructor: once it ends, virtual calls no longer reach this
// class's CloseCursor and InternalClose. Exceptions are swallowed because one leaving a destructor
// would end the program.
TREZEZODataSet::~TREZEZODataSet() {
    try {
        Close();
    } catch (...) {
        // A dataset goes whatever its close events do.
    }
    // A failed close may leave the cursor held.
    if (EngineCursor != nullptr) {
        try {
            FreeEngineCursor();
        } catch (...) {
        }
        EngineCursor = nullptr;
    }
}

// ---- Properties ----

void TREZEZODataSet::SetAutoDisplayLabels(bool Value) {
    // Switching the option off leaves the present labels as they are, because SetDisplayLabels
    // returns at once when AutoLabels is false.
    if (AutoLabels == Value)
        return;
    AutoLabels = Value;
    SetDisplayLabels();
}

// Zero and negative values are ignored, so the last positive setting stays. After
// SetBlockReadSize(100) and then SetBlockReadSize(0), the base class has received 0 but ReadAhead
// is still 100.
void TREZEZODataSet::SetReadAheadRecords(std::int32_t Value) {
    if (Value <= 0 || Value == ReadAhead)
        return;
    ReadAhead = Value;
    // A closed dataset just remembers the value; InternalOpen hands it to the next cursor.
    if (Active() && EngineCursor != nullptr)
        EngineCursor->ReadAheadRecordCount = Value;
}

void TREZEZODataSet::SetBlockReadSize(int Value) {
    TREZEZOBaseDataSet::SetBlockReadSize(Value);
    SetReadAheadRecords(Value);
}

// ---- Opening and closing ----

void TREZEZODataSet::OpenCursor() {
    // The cursor must exist before the base call, because the opening steps that follow read
    // record size, fields and index from it.
    EngineCursor = CreateEngineCursor();
    if (EngineCursor == nullptr)
        DatabaseError("Error creating table handle", this);
    TREZEZOBaseDataSet::OpenCursor();
}

void TREZEZODataSet::CloseCursor() {
    // The base class closes first, while EngineCursor is still set, so its closing steps can still
    // reach the cursor.
    TREZEZOBaseDataSet::CloseCursor();
    if (EngineCursor == nullptr)
        return;
    try {
        FreeEngineCursor();
    } catch (...) {
        // Freed all the same: a close that raises leaves no cursor behind.
        EngineCursor = nullptr;
        throw;
    }
    EngineCursor = nullptr;
}

void TREZEZODataSet::FreeEngineCursor() {
    if (EngineCursor == nullptr)
        return;
    // A result cursor is neither closed nor deleted here. The callers still set EngineCursor to
    // null afterwards, so the dataset merely lets go of it.
    if (EngineCursor->Options.ResultCursor)
        return;
    // Ownership passes to the local pointer before the close, so the cursor is deleted even if
    // CloseCursor throws. The member then dangles until the caller clears it, which both callers
    // do on the failure path too.
    std::unique_ptr<TDataCursor> Owned(EngineCursor);
    Owned->CloseCursor();
}

void TREZEZODataSet::DoBeforeClose() {
    const TDataSetState Now = State();
    // A pending edit, insert or key entry is dropped, not posted. This has to come before the
    // close, as cancelling an edit calls the cursor.
    if (Now == dsEdit || Now == dsInsert || Now == dsSetKey)
        Cancel();
    TREZEZOBaseDataSet::DoBeforeClose();
}

// The order of steps matters. Sizes come first, then the field definitions, then the bound fields,
// then the buffer layout, and after that the buffers that depend on the layout. Without a cursor
// nothing is set up.
void TREZEZODataSet::InternalOpen() {
    if (EngineCursor == nullptr)
        return;
    RecSize = EngineCursor->GetRecordSize();
    SetBookmarkSize(EngineCursor->KeyLength());
    CanModifyFlag = !EngineCursor->ReadOnly;
    // Clearing the updated mark makes Update() rebuild the definitions from this cursor instead of
    // keeping those of an earlier opening.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    LoadIndexInfo();
    // Engine field numbers start at 1, so slot 0 stays unused at 0 and a field number can be used
    // directly as the index. It also means max_element below has at least one element to return.
    PhysicalSizes.assign(std::size_t(EngineCursor->GetFieldCount()) + 1, 0);
    for (int Number = 1; Number <= EngineCursor->GetFieldCount(); ++Number)
        PhysicalSizes[std::size_t(Number)] = EngineCursor->GetFieldDesc(Number)->PhysicalSize();
    // Scratch has room for the widest physical field plus 8 bytes. GetFieldData reads into it when
    // a caller's buffer may be too small for what the cursor writes.
    Scratch.assign(std::size_t(*std::max_element(PhysicalSizes.begin(), PhysicalSizes.end())) + 8, 0);
    if (DefaultFields())
        CreateFields();
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    // This follows the binding of the fields because it adds CalcFieldsSize(), and precedes the
    // first NewRecordBuffer, which allocates BufSize bytes. False is passed since the record and
    // bookmark sizes were read above.
    ComputeBufferLayout(false);
    OldValuesBuffer = NewRecordBuffer();
    FilterCopy = NewRecordBuffer();
    AllocKeyBuffers();
    EngineCursor->ReadAheadRecordCount = ReadAhead;
    SetupIndex();
    if (Filtered())
        ActivateFilters();
    // Going to the start comes last, after the index and filters are in place, since both decide
    // which record is first.
    EngineCursor->SetToBegin();
}

// Releases what InternalOpen set up but leaves EngineCursor alone; CloseCursor frees that
// afterwards. The filter pointers are just cleared, not deleted.
void TREZEZODataSet::InternalClose() {
    // The cursor's filters go with the cursor.
    ExpressionFilter = nullptr;
    CallbackFilter = nullptr;
    Suspended.Expression = Suspended.Callback = nullptr;
    FindMode = false;
    FilterBuffer = nullptr;
    FilterCopy.reset();
    FreeKeyBuffers();
    OldValuesBuffer.reset();
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    IndexFields.clear();
    KeyLen = 0;
    CanModifyFlag = false;
    IndexNoCase = false;
}

void TREZEZODataSet::ClearFieldDefs() { FieldDefs().Clear(); }

// Rebuilds the definitions from the cursor's descriptors. Hidden fields get no definition, and
// each definition carries its own FieldNo, so a field's number need not match its position in the
// list.
void TREZEZODataSet::InternalInitFieldDefs() {
    WithinUpdate(FieldDefs(), [&] {
        ClearFieldDefs();
        if (EngineCursor == nullptr)
            return;
        for (int Number = 1; Number <= EngineCursor->GetFieldCount(); ++Number) {
            TFieldDescriptor* Descriptor = EngineCursor->GetFieldDesc(Number);
            if (Descriptor == nullptr || Descriptor->Hidden())
                continue;
            const TEngineFieldDef D = DescriptorToFieldDef(*Descriptor);
            AddFieldDef(D.FieldNo, D.Name, D.DataType, D.Size, D.Required, D.DefaultValue, D.MinValue, D.MaxValue,
                        D.Description, TFieldCharCase(D.CharCase), D.Compression);
        }
    });
}

// Caches the fields of the active index for the checks made while a key is entered. With no index,
// or on a result cursor, IndexFields stays empty, and SetFieldData takes that to mean that the
// index restricts no field.
void TREZEZODataSet::LoadIndexInfo() {
    IndexFields.clear();
    IndexNoCase = false;
    KeyLen = 0;
    if (EngineCursor == nullptr || EngineCursor->Options.ResultCursor)
        return;
    const std::uint8_t Index = EngineCursor->GetIndexNumber();
    if (Index == TDataCursor::NoIndex)
        return;
    const TIndexDescriptor& Descriptor = EngineCursor->GetIndexDesc(Index);
    // At most 128 index fields are taken over, even if the descriptor reports more.
    for (std::size_t Slot = 0; Slot < Descriptor.FieldCount() && Slot < 128; ++Slot)
        IndexFields.push_back(std::uint16_t(Descriptor.FieldNumber(Slot)));
    IndexNoCase = Descriptor.CaseInsensitive();
    KeyLen = EngineCursor->KeyLength();
}

bool TREZEZODataSet::IsIndexField(const TField* Field) const {
    // Calculated fields have no positive number. Without this test the cast would turn -1 into
    // 65535 and compare that with real field numbers.
    if (Field->FieldNo() <= 0)
        return false;
    return std::find(IndexFields.begin(), IndexFields.end(), std::uint16_t(Field->FieldNo())) != IndexFields.end();
}

namespace {

bool ShowsDescriptor(const TField* Field) {
    return Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc ||
           Field->FieldKind() == TFieldKind::fkAggregate;
}

}  // namespace

void TREZEZODataSet::SetDisplayLabels() {
    if (EngineCursor == nullptr || !AutoLabels)
        return;
    for (TField* Field : Fields()) {
        // A field without a positive number has no engine descriptor to ask, whatever its kind.
        if (!ShowsDescriptor(Field) || Field->FieldNo() <= 0)
            continue;
        const std::string Description = EngineCursor->GetFieldDesc(Field->FieldNo())->Description();
        // An empty description leaves the field's current label in place.
        if (!Description.empty())
            Field->SetDisplayLabel(FromEngineText(Description));
    }
}

void TREZEZODataSet::SetFieldOrigins() {
    if (EngineCursor == nullptr)
        return;
    for (TField* Field : Fields())
        if (ShowsDescriptor(Field) && Field->FieldNo() > 0)
            Field->SetOrigin(FromEngineText(EngineCursor->GetFieldDesc(Field->FieldNo())->SourceName()));
}

// Sets where the parts of a record buffer begin: image, calculated fields, info area, bookmark.
// With a record of 100 bytes, 20 bytes of calculated fields and a 12-byte bookmark, InfoOffset is
// 120, BookmarkAt 128 and BufSize 140. Buffers allocated under an earlier layout do not fit a new
// one, as every accessor uses these shared offsets.
void TREZEZODataSet::ComputeBufferLayout(bool ReadCursor) {
    if (EngineCursor == nullptr)
        return;
    if (ReadCursor) {
        RecSize = EngineCursor->GetRecordSize();
        SetBookmarkSize(EngineCursor->KeyLength());
    }
    InfoOffset = std::uint16_t(RecSize + CalcFieldsSize());
    BookmarkAt = std::uint16_t(InfoOffset + RecordInfoSize);
    BufSize = std::uint16_t(BookmarkAt + BookmarkSize());
}

// ---- Record buffers ----

std::unique_ptr<TRecord> TREZEZODataSet::NewRecordBuffer() const {
    if (EngineCursor == nullptr || EngineCursor->Table() == nullptr)
        DatabaseError("Error creating table handle", this);
    std::unique_ptr<TRecord> Record = EngineCursor->Table()->AllocRecord();
    // One block for the image and what follows it; the record itself stays
    // the image's size, which SetSize keeps without shrinking the block.
    Record->SetSize(BufSize);
    // The whole block is zeroed while its size still covers it, so calculated fields start as
    // blank and the record number as 0.
    std::memset(Record->Data.get(), 0, BufSize);
    Record->SetSize(RecSize);
    return Record;
}

// Ownership leaves the unique_ptr here, and FreeRecordBuffer must delete the record later.
TRecordBuffer TREZEZODataSet::AllocRecordBuffer() { return BufferOf(NewRecordBuffer().release()); }

void TREZEZODataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
    delete RecordOf(Buffer);
    Buffer = nullptr;
}

// Gives every key slot a cleared record of its own. The buffer layout must be final by now, since
// NewRecordBuffer relies on it.
void TREZEZODataSet::AllocKeyBuffers() {
    for (auto* Set : {&KeyBuffers, &SavedKeyBuffers})
        for (TKeyBuffer& Key : *Set) {
            Key = TKeyBuffer();
            Key.Record = NewRecordBuffer();
            EngineCursor->ClearRecord(*Key.Record);
        }
    CurrentKeyBuffer = 0;
}

void TREZEZODataSet::FreeKeyBuffers() {
    for (auto* Set : {&KeyBuffers, &SavedKeyBuffers})
        for (TKeyBuffer& Key : *Set)
            Key = TKeyBuffer();
}

std::uint8_t* TREZEZODataSet::CalcArea(TRecordBuffer Buffer) const { return RecordOf(Buffer)->Data.get() + RecSize; }

std::int32_t TREZEZODataSet::StoredRecordNumber(TRecordBuffer Buffer) const {
    return GetLittleEndian<std::int32_t>(RecordOf(Buffer)->Data.get() + InfoOffset);
}

void TREZEZODataSet::SetRecordInfo(TRecordBuffer Buffer, std::int32_t Number, TBookmarkFlag Flag) {
    std::uint8_t* Info = RecordOf(Buffer)->Data.get() + InfoOffset;
    PutLittleEndian<std::int32_t>(Info, Number);
    Info[FlagOffset] = std::uint8_t(Flag);
}

void TREZEZODataSet::InternalInitRecord(TRecordBuffer Buffer) {
    if (EngineCursor != nullptr)
        EngineCursor->InitRecord(*RecordOf(Buffer));
}

// A new record has no position yet, so its stored number is 0, which is also what RecNo() reports
// for it.
void TREZEZODataSet::InitRecord(TRecordBuffer Buffer) {
    TREZEZOBaseDataSet::InitRecord(Buffer);
    SetRecordInfo(Buffer, 0, bfInserted);
}

void TREZEZODataSet::ClearCalcFields(TRecordBuffer Buffer) {
    if (CalcFieldsSize() > 0)
        std::memset(CalcArea(Buffer), 0, std::size_t(CalcFieldsSize()));
}

TBookmark TREZEZODataSet::GetBookmarkData(TRecordBuffer Buffer) {
    const char* At = reinterpret_cast<const char*>(RecordOf(Buffer)->Data.get() + BookmarkAt);
    return TBookmark(At, std::size_t(BookmarkSize()));
}

// A bookmark shorter than the slot is padded with zeros and a longer one is cut. In a 12-byte
// slot, an 8-byte bookmark is followed by four zero bytes, so no part of an earlier bookmark
// remains.
void TREZEZODataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
    std::uint8_t* At = RecordOf(Buffer)->Data.get() + BookmarkAt;
    std::memset(At, 0, std::size_t(BookmarkSize()));
    std::memcpy(At, Data.data(), std::min(Data.size(), std::size_t(BookmarkSize())));
}

TBookmarkFlag TREZEZODataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
    return TBookmarkFlag(RecordOf(Buffer)->Data.get()[InfoOffset + FlagOffset]);
}

void TREZEZODataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) {
    RecordOf(Buffer)->Data.get()[InfoOffset + FlagOffset] = std::uint8_t(Flag);
}

// ---- Reading records ----

void TREZEZODataSet::InternalFirst() {
    if (EngineCursor != nullptr)
        EngineCursor->SetToBegin();
}

void TREZEZODataSet::InternalLast() {
    if (EngineCursor != nullptr)
        EngineCursor->SetToEnd();
}

// Reads one record into the buffer and turns the cursor's result into a TGetResult. Both returned
// codes and exceptions end up in Code, so the switch below handles them alike. Reaching either end
// of the data is a normal result and raises nothing.
TGetResult TREZEZODataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
    if (EngineCursor == nullptr)
        return grError;
    TRecord& Record = *RecordOf(Buffer);
    TErrorCode Code = 0;
    std::string Message;
    try {
        switch (GetMode) {
        case gmCurrent: Code = TErrorCode(EngineCursor->GetCurRecord(Record, false)); break;
        case gmNext: Code = EngineCursor->GetNextRecord(Record.Data.get()); break;
        case gmPrior: Code = EngineCursor->GetPriorRecord(Record.Data.get()); break;
        }
    } catch (const EREZEZOEngineError& E) {
        Code = E.ErrorCode;
        Message = E.ErrorMessage;
    } catch (const std::exception& E) {
        Code = TDataEngine::ExceptionErrorCode(std::current_exception());
        Message = ShownEngineText(ExceptionMessage(E));
    } catch (...) {
        Code = TDataEngine::ExceptionErrorCode(std::current_exception());
    }
    switch (Code) {
    case 0: {
        SetRecordInfo(Buffer, EngineCursor->GetRecordNumber(), bfCurrent);
        // The calculated fields and the bookmark lie outside the image the cursor filled, so they
        // are renewed after every successful read. The bookmark is what InternalSetToRecord later
        // uses to return to this row.
        GetCalcFields(Buffer);
        std::vector<std::uint8_t> Bookmark;
        EngineCursor->GetBookmark(Bookmark);
        SetBookmarkData(Buffer, TBookmark(Bookmark.begin(), Bookmark.end()));
        return grOK;
    }
    case REZEZO_BOF:
        SetRecordInfo(Buffer, EngineCursor->GetRecordNumber(), bfBOF);
        return grBOF;
    case REZEZO_EOF:
        SetRecordInfo(Buffer, EngineCursor->GetRecordNumber(), bfEOF);
        return grEOF;
    case REZEZO_NOCURRREC:
        // With no current record the number is refreshed but the buffer keeps its flag. The code
        // then goes on to the error check below.
        SetRecordInfo(Buffer, EngineCursor->GetRecordNumber(), GetBookmarkFlag(Buffer));
        break;
    default: break;
    }
    // With DoCheck false the caller gets grError and no exception, so the cause is lost unless the
    // caller asks for the check.
    if (DoCheck)
        EngineCursor->CheckError(Code, Message);
    return grError;
}

// Runs a block fetch with the cursor's read-ahead raised to at least the number of buffers. With
// 25 buffers and a setting of 10, the cursor uses 25 during the step and 10 again afterwards, also
// when the step throws.
template <class Fill>
int TREZEZODataSet::WithReadAhead(Fill&& Step) {
    if (EngineCursor == nullptr)
        return Step();
    const std::int32_t Saved = EngineCursor->ReadAheadRecordCount;
    EngineCursor->ReadAheadRecordCount = std::max<std::int32_t>(BufferCount(), Saved);
    try {
        const int Count = Step();
        EngineCursor->ReadAheadRecordCount = Saved;
        return Count;
    } catch (...) {
        EngineCursor->ReadAheadRecordCount = Saved;
        throw;
    }
}

int TREZEZODataSet::GetNextRecords() {
    return WithReadAhead([this] { return TREZEZOBaseDataSet::GetNextRecords(); });
}

int TREZEZODataSet::GetPriorRecords() {
    return WithReadAhead([this] { return TREZEZOBaseDataSet::GetPriorRecords(); });
}

// Copies just the record image into Buffer; its info area, bookmark and calculated fields are not
// touched. A row that is not flagged bfCurrent, such as a newly inserted one, gives false.
bool TREZEZODataSet::GetCurrentRecord(TRecordBuffer Buffer) {
    if (EngineCursor == nullptr || IsEmpty() || ActiveBuffer() == nullptr ||
        GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
        return false;
    // The cursor may stand on another row after a block fetch, so it is first brought back to the
    // active record.
    UpdateCursorPos();
    return EngineCursor->GetCurRecord(*RecordOf(Buffer), false) == 0;
}

void TREZEZODataSet::InternalReadRecordAt(int RecNo, TRecordBuffer Buffer) {
    CheckActive();
    if (!EngineCursor->SetToRecNo(RecNo))
        DatabaseError("Record not found", this);
    GetRecord(Buffer, gmCurrent, true);
    // The read moved the cursor away from the active row, and the base class has to know that its
    // idea of the position no longer holds.
    CursorPosChanged();
}

std::int32_t TREZEZODataSet::GetCursorRecordCount() const {
    CheckActive();
    return EngineCursor == nullptr ? 0 : EngineCursor->GetRecordCount();
}

namespace {

bool IsLiveResult(const TDataCursor& Cursor) { return Cursor.Options.ResultCursor && Cursor.Options.SourceCursor; }

}  // namespace

int TREZEZODataSet::RecordCount() const {
    CheckActive();
    if (EngineCursor == nullptr)
        return 0;
    // With FilterRecordCounts off, a filtered or live result set reports the table's count rather
    // than the number of rows that pass. IsSequenced tests the same conditions, so the two should
    // be changed together.
    if (!GlobalEngine().FilterRecordCounts() && (EngineCursor->FiltersActive() || IsLiveResult(*EngineCursor)))
        return int(EngineCursor->GetTableRecordCount());
    return EngineCursor->GetRecordCount();
}

bool TREZEZODataSet::IsSequenced() const {
    if (!GlobalEngine().FilterRecordCounts())
        return EngineCursor != nullptr;
    return EngineCursor != nullptr && !EngineCursor->FiltersActive() && !IsLiveResult(*EngineCursor);
}

// Returns the number stored when the row was read, without asking the cursor. During calculation
// it comes from the row being calculated, which need not be the active one.
int TREZEZODataSet::RecNo() const {
    CheckActive();
    TRecordBuffer Buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return Buffer == nullptr ? 0 : StoredRecordNumber(Buffer);
}

void TREZEZODataSet::SetRecNo(int Value) {
    CheckBrowseMode();
    // Choosing the row that is already active ends here, before any scroll event fires.
    if (Value == RecNo())
        return;
    DoBeforeScroll();
    EngineCursor->SetToRecNo(Value);
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

// ---- Bookmarks ----

namespace {

// The span is a view of the bookmark's bytes, not a copy, and must not outlive the bookmark.
std::span<const std::uint8_t> BookmarkSpan(const TBookmark& Bookmark) {
    return {reinterpret_cast<const std::uint8_t*>(Bookmark.data()), Bookmark.size()};
}

}  // namespace

void TREZEZODataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
    if (EngineCursor != nullptr)
        EngineCursor->SetToBookmark(BookmarkSpan(Bookmark), false);
}

void TREZEZODataSet::InternalSetToRecord(TRecordBuffer Buffer) { InternalGotoBookmark(GetBookmarkData(Buffer)); }

// Empty bookmarks sort after all others and equal each other. These cases are settled before the
// cursor is asked, so they also work on a closed dataset, where two non-empty bookmarks compare as
// equal.
int TREZEZODataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
    if (A.empty() && B.empty())
        return 0;
    if (B.empty())
        return -1;
    if (A.empty())
        return 1;
    if (EngineCursor == nullptr)
        return 0;
    return EngineCursor->CompareBookmarks(BookmarkSpan(A), BookmarkSpan(B));
}

bool TREZEZODataSet::BookmarkValid(const TBookmark& Bookmark) {
    if (EngineCursor == nullptr)
        return false;
    // The test works by moving the cursor to the bookmark, so the base class is told that the
    // position has changed.
    CursorPosChanged();
    return EngineCursor->SetToBookmark(BookmarkSpan(Bookmark), false);
}

void TREZEZODataSet::InternalRefresh() {
    if (EngineCursor != nullptr)
        EngineCursor->Refresh();
}

// ---- Editing ----

void TREZEZODataSet::CopyToOldValues(const TRecord& Record) {
    std::memcpy(OldValuesBuffer->Data.get(), Record.Data.get(), RecSize);
}

void TREZEZODataSet::InternalEdit() {
    TRecord& Active = *RecordOf(ActiveBuffer());
    std::int16_t Code = 0;
    try {
        // The record is read again into the active buffer before editing starts, so the edit
        // begins from the stored values and not from those fetched earlier.
        Code = EngineCursor->GetCurRecord(Active, true);
    } catch (const EREZEZOEngineError& E) {
        if (E.ErrorCode != REZEZO_KEYORRECDELETED)
            throw;
        // The refused edit shows what the other session stored; a record
        // that is gone reads as no record, which the next move resolves.
        EngineCursor->GetCurRecord(Active, false);
        GetCalcFields(ActiveBuffer());
        DataEvent(deRecordChange, 0);
        throw;
    }
    // The copy must follow the fresh read and precede any change by the user, since dsOldValue
    // reads return this image.
    CopyToOldValues(Active);
    EngineCursor->CheckError(TErrorCode(Code));
}

// Discards the BLOB values the cursor holds for this record and clears the fields' modified marks,
// so neither carries over to the next record.
void TREZEZODataSet::DropBlobs(TRecord& Record) {
    EngineCursor->DropRecordBlobs(Record);
    for (TField* Field : Fields())
        if (auto* Blob = dynamic_cast<TBlobField*>(Field))
            Blob->SetModified(false);
}

void TREZEZODataSet::InternalCancel() {
    if (State() == dsEdit)
        EngineCursor->CancelRecord();
    // Every value the record opened goes, changed ones too: a changed value
    // left in the cursor would be written with the next record.
    if (ActiveBuffer() != nullptr)
        DropBlobs(*RecordOf(ActiveBuffer()));
}

void TREZEZODataSet::AppendBuffer(TRecord& Record) { EngineCursor->AppendRecord(Record, true, true, false, false, false); }

// Writes the active record by state: an edit modifies the stored record and an insert appends one.
// If the write throws, DropBlobs is not reached, so the BLOB values are still there for another
// attempt.
void TREZEZODataSet::InternalPost() {
    TREZEZOBaseDataSet::InternalPost();
    TRecord& Active = *RecordOf(ActiveBuffer());
    if (State() == dsEdit)
        EngineCursor->ModifyRecord(Active, true, true, false);
    else if (State() == dsInsert)
        AppendBuffer(Active);
    else
        return;
    // The written values now hold their new chains; none stays open.
    DropBlobs(Active);
}

void TREZEZODataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
    AppendBuffer(*RecordOf(Buffer));
    DropBlobs(*RecordOf(Buffer));
}

void TREZEZODataSet::InternalDelete() {
    // Open BLOB values, and the edit if there is one, are let go before the record itself is
    // deleted.
    InternalCancel();
    FreeFieldBuffers();
    EngineCursor->DeleteRecord(*RecordOf(ActiveBuffer()), true);
}

// With CopyAppend the new record starts as a clone of the cursor's current one, and the old values
// get the same image. Otherwise the old values are cleared. The base call comes last, so whatever
// it triggers already sees the filled record.
void TREZEZODataSet::DoOnNewRecord() {
    if (CopyAppend && ActiveBuffer() != nullptr) {
        UpdateCursorPos();
        TRecord& Active = *RecordOf(ActiveBuffer());
        // On an empty dataset there is nothing to copy (8709): the new
        // record keeps its initial values.
        const std::int16_t Code = EngineCursor->CloneCurRecord(&Active);
        if (Code != 0 && Code != REZEZO_NOCURRREC)
            EngineCursor->CheckError(TErrorCode(Code));
        CopyToOldValues(Active);
    } else {
        EngineCursor->ClearRecord(*OldValuesBuffer);
    }
    TREZEZOBaseDataSet::DoOnNewRecord();
}

// ---- Key buffers ----

void TREZEZODataSet::CopyKeyBuffer(TKeyBuffer& To, const TKeyBuffer& From) const {
    To.Modified = From.Modified;
    To.FieldCount = From.FieldCount;
    std::memcpy(To.Record->Data.get(), From.Record->Data.get(), RecSize);
}

void TREZEZODataSet::InitKeyBuffer(int Index) {
    TKeyBuffer& Key = KeyBuffers[std::size_t(Index)];
    Key.Modified = false;
    Key.FieldCount = 0;
    std::memset(Key.Record->Data.get(), 0, RecSize);
    EngineCursor->ClearRecord(*Key.Record);
}

// Starts editing a key. Slot 5 receives a copy of the key so that Cancel can restore it, which is
// why Index must not be 5 itself. For slot 0 with Clear set, the old key goes to slot 5, slot 0 is
// blanked, and cancelling copies slot 5 back.
void TREZEZODataSet::SetKeyBuffer(int Index, bool Clear) {
    CheckBrowseMode();
    CurrentKeyBuffer = Index;
    CopyKeyBuffer(KeyBuffers[5], KeyBuffers[std::size_t(Index)]);
    if (Clear)
        InitKeyBuffer(Index);
    SetState(dsSetKey);
    // The dataset's modified mark stands for the key while it is edited; PostKeyBuffer stores it
    // back in the key when the edit is kept.
    SetModified(KeyBuffers[std::size_t(Index)].Modified);
    DataEvent(deDataSetChange, 0);
}

// Ends key editing and returns to browsing. The check event goes out first, while the state is
// still dsSetKey, so that controls can hand over pending input before the key is kept or restored.
void TREZEZODataSet::PostKeyBuffer(bool Keep) {
    DataEvent(deCheckBrowseMode, 0);
    TKeyBuffer& Key = KeyBuffers[std::size_t(CurrentKeyBuffer)];
    if (Keep)
        Key.Modified = Modified();
    else
        CopyKeyBuffer(Key, KeyBuffers[5]);
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
}

void TREZEZODataSet::Post() {
    TREZEZOBaseDataSet::Post();
    // The state is tested after the base call, so this applies just when the dataset is still
    // entering a key. Cancel works the same way.
    if (State() == dsSetKey)
        PostKeyBuffer(true);
}

void TREZEZODataSet::Cancel() {
    TREZEZOBaseDataSet::Cancel();
    if (State() == dsSetKey)
        PostKeyBuffer(false);
}

// ---- Fields ----

TRecord* TREZEZODataSet::GetActiveRecordBuffer() {
    switch (State()) {
    case dsSetKey: return KeyBuffers[std::size_t(CurrentKeyBuffer)].Record.get();
    case dsCalcFields: return CalcBuffer() ? RecordOf(CalcBuffer()) : nullptr;
    case dsFilter: return FilterBuffer;
    case dsOldValue: return OldValuesBuffer.get();
    // These states do not test IsEmpty(), which the browsing states below do, because the first
    // record inserted into an empty dataset must be reachable.
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer() ? RecordOf(ActiveBuffer()) : nullptr;
    case dsCurValue:
    case dsInternalCalc:
    case dsOpening: return nullptr;
    case dsInactive:
    case dsBrowse:
    case dsBlockRead: return IsEmpty() || ActiveBuffer() == nullptr ? nullptr : RecordOf(ActiveBuffer());
    }
    return nullptr;
}

// Returns true or raises an error; it does not return false.
bool TREZEZODataSet::BlobWriteAllowed() {
    const TDataSetState Now = State();
    if (Now != dsEdit && Now != dsInsert && Now != dsSetKey)
        DatabaseError("Table is not in edit or insert mode", this);
    return true;
}

bool TREZEZODataSet::GetFieldData(int FieldNo, void* Buffer) {
    TRecord* Record = GetActiveRecordBuffer();
    if (Record == nullptr)
        return false;
    bool IsBlank = true;
    EngineCursor->GetField(FieldNo, *Record, Buffer, IsBlank);
    return !IsBlank;
}

// Engine fields are read through the cursor and the others from the calculated area of the buffer.
// The result is false for a blank value.
bool TREZEZODataSet::GetFieldData(const TField* Field, void* Buffer) {
    if (Field->FieldNo() > 0) {
        // The cursor writes the field's physical size (a BLOB's first word),
        // which may be more than the field's native form holds.
        const std::size_t Number = std::size_t(Field->FieldNo());
        const std::size_t Native = std::size_t(std::max(Field->DataSize(), 0));
        // A direct read needs the physical size to fit the native one. With 8 physical and 4
        // native bytes, the value goes to Scratch and 4 bytes are copied, so the caller's buffer
        // is not overrun. A null Buffer has nothing to overrun and goes straight through.
        if (Buffer == nullptr || (Number < PhysicalSizes.size() && PhysicalSizes[Number] <= Native))
            return GetFieldData(Field->FieldNo(), Buffer);
        const bool HasValue = GetFieldData(Field->FieldNo(), Scratch.data());
        std::memcpy(Buffer, Scratch.data(), std::min(Native, Scratch.size()));
        return HasValue;
    }
    TRecord* Record = GetActiveRecordBuffer();
    if (Record == nullptr)
        return false;
    // Other states may select a record whose calculated area was not filled for reading, such as
    // the old values or a key, so the field reads as blank there.
    switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead: break;
    default: return false;
    }
    // A calculated field takes one byte that says whether it has a value, followed by the value.
    // Field->Offset() counts from the start of the calculated area.
    const std::uint8_t* At = CalcArea(BufferOf(Record)) + Field->Offset();
    if (At[0] == 0)
        return false;
    if (Buffer != nullptr)
        std::memcpy(Buffer, At + 1, std::size_t(Field->DataSize()));
    return true;
}

void TREZEZODataSet::SetFieldData(TField* Field, const void* Buffer) {
    const TDataSetState Now = State();
    switch (Now) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: break;
    default: DatabaseError("Table is not in edit or insert mode", this);
    }
    // A key may hold just fields of the active index. If IndexFields is empty, any field with a
    // number that is not negative passes.
    if (Now == dsSetKey && (Field->FieldNo() < 0 || (!IndexFields.empty() && !IsIndexField(Field))))
        DatabaseErrorFmt("Field '%s' is not in the current index", {Field->DisplayName()}, this);
    TRecord* Record = GetActiveRecordBuffer();
    if (Field->FieldNo() < 1) {
        if (Record == nullptr)
            return;
        std::uint8_t* At = CalcArea(BufferOf(Record)) + Field->Offset();
        At[0] = Buffer != nullptr ? 1 : 0;
        // The flag byte was set above. For a null Buffer the value bytes are zeroed too, so no old
        // value stays behind the blank mark.
        if (Buffer != nullptr)
            std::memcpy(At + 1, Buffer, std::size_t(Field->DataSize()));
        else
            std::memset(At + 1, 0, std::size_t(Field->DataSize()));
    } else {
        // While fields are being calculated, just the calculated ones may be written; a stored
        // field would change the record itself.
        if (Now == dsCalcFields)
            DatabaseError("Table is not in edit or insert mode", this);
        // Read-only fields may still be filled in a key or filter record, since those values serve
        // a search and are not written to the table.
        if (Field->ReadOnly() && Now != dsSetKey && Now != dsFilter)
            DatabaseErrorFmt("Field '%s' cannot be modified", {Field->DisplayName()}, this);
        Field->Validate(Buffer);
        // Validation comes first, so a rejected value does not reach the record. An fkInternalCalc
        // field is validated but not stored through the cursor.
        if (Field->FieldKind() != fkInternalCalc && Record != nullptr)
            EngineCursor->PutField(Field->FieldNo(), *Record, Buffer);
    }
    // Writes in these states are not user edits of the active record, so no change event is sent.
    // LocateRecord would otherwise make controls react to its key values.
    if (Now == dsCalcFields || Now == dsFilter || Now == dsNewValue)
        return;
    // A key with a value set is a key to search or range by.
    if (Now == dsSetKey)
        SetModified(true);
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
    if (Field->FieldKind() != fkData || !EngineCursor->HasComputedFields())
        return;
    // Controls show the values computed from what was just written.
    for (TField* Other : Fields())
        if (ShowsDescriptor(Other) && Other->FieldNo() > 0 &&
            EngineCursor->GetFieldDesc(Other->FieldNo())->Computed())
            DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Other));
}

void TREZEZODataSet::SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value) {
    if (State == dsOldValue)
        DatabaseErrorFmt("Field '%s' cannot be modified", {Field->DisplayName()}, this);
    TREZEZOBaseDataSet::SetStateFieldValue(State, Field, Value);
}

}  // namespace rezezo::dataset

namespace rezezo::dataset {

// ---- Locate and lookup ----

bool TREZEZODataSet::LocateRecord(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> Keys;
    GetFieldList(Keys, KeyFields);
    if (Keys.size() > std::size_t(TDataCursor::MaxLocateFields))
        DatabaseError("Too many fields for locate", this);
    if (Keys.empty())
        DatabaseError("No fields specified for locate", this);
    if (KeyValues.IsArray() && KeyValues.Elements().size() != Keys.size())
        DatabaseError("Number of key values does not match the number of key fields", this);

    TRecord* Temp = RecordOf(SpareBuffer());
    // FilterBuffer must be set before the state changes, since field writes in dsFilter go to it.
    // Both are put back on success and on failure.
    FilterBuffer = Temp;
    const TDataSetState Saved = SetTempState(dsFilter);
    bool Found = false;
    try {
        EngineCursor->ClearRecord(*Temp);
        // A single value that is not an array fills the first key field; further key fields stay
        // as ClearRecord left them.
        const std::size_t Given = KeyValues.IsArray() ? Keys.size() : 1;
        for (std::size_t i = 0; i < Given; ++i) {
            TField* Field = Keys[i];
            if (dynamic_cast<TBlobField*>(Field) != nullptr)
                DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", {Field->FieldName()}, this);
            const TVariant& Value = KeyValues.IsArray() ? KeyValues.Elements()[i] : KeyValues;
            if (Value.IsNull())
                Field->Clear();
            else if (Field->DataType() == ftLargeint)
                Field->SetAsLargeInt(Value.AsInt64());
            else
                Field->SetAsVariant(Value);
        }
        // The cursor compares stored characters: the prefix counts those of
        // the converted text, which the setter has already accepted.
        std::int32_t Partial = 0;
        // A partial match applies to the last key field, and then only if it is a string with a
        // value. A last value of "Smi" in a single-byte text gives Partial 3, while 0 asks for a
        // full comparison.
        TField* Last = Keys.back();
        if (Options.Contains(loPartialKey) && dynamic_cast<TStringField*>(Last) != nullptr && !Last->IsNull())
            Partial = std::int32_t(ToEngineText(Last->AsString(), Last->FieldName()).size());
        std::vector<std::int16_t> Numbers;
        for (TField* Field : Keys) {
            // The search uses the numbers found by name through GetSourceFieldDesc, not the
            // dataset's own FieldNo(), which may number the fields differently.
            const TFieldDescriptor* Source = EngineCursor->GetSourceFieldDesc(Field->FieldName());
            if (Source == nullptr)
                DatabaseErrorFmt("Field '%s' not found", {Field->FieldName()}, this);
            Numbers.push_back(Source->FieldNo());
        }
        Found = EngineCursor->Locate(std::int32_t(Numbers.size()), Numbers.data(), Temp,
                                     Options.Contains(loCaseInsensitive), Partial, Temp);
    } catch (...) {
        RestoreState(Saved);
        FilterBuffer = nullptr;
        throw;
    }
    RestoreState(Saved);
    FilterBuffer = nullptr;
    return Found;
}

// Moves the dataset to the found row. DoBeforeScroll runs before the search, so it fires even when
// nothing is found, while DoAfterScroll runs after a successful move.
bool TREZEZODataSet::Locate(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
    DoBeforeScroll();
    bool Found = LocateRecord(KeyFields, KeyValues, Options);
    if (!Found)
        return false;
    try {
        Resync(TResyncMode{rmExact, rmCenter});
    } catch (const EREZEZOEngineError& E) {
        // The found row may be gone by the time the buffers are reloaded around it. This counts as
        // not found; other errors go to the caller.
        if (E.ErrorCode != REZEZO_NOCURRREC)
            throw;
        Found = false;
    }
    if (Found)
        DoAfterScroll();
    return Found;
}

// Fetches values from a matching row without moving the active one: there is no Resync and no
// scroll event. Empty options mean whole values and exact case. Null is returned when no row
// matches.
TVariant TREZEZODataSet::Lookup(const std::string& KeyFields, const TVariant& KeyValues,
                                const std::string& ResultFields) {
    if (!LocateRecord(KeyFields, KeyValues, TLocateOptions()))
        return TVariant::Null();
    std::vector<TField*> Results;
    GetFieldList(Results, ResultFields);
    const TDataSetState Saved = SetTempState(dsCalcFields);
    std::vector<TVariant> Values;
    try {
        // LocateRecord left the row in the spare buffer. Its calculated fields are worked out
        // first, so they can be among the results.
        CalculateFields(SpareBuffer());
        for (TField* Field : Results)
            Values.push_back(Field->AsVariant());
    } catch (...) {
        RestoreState(Saved);
        throw;
    }
    RestoreState(Saved);
    // One result field gives the bare value; any other number gives an array in the order of
    // ResultFields.
    if (Values.size() == 1)
        return Values.front();
    return TVariant::Array(std::move(Values));
}

}  // namespace rezezo::dataset
