/*
 * Presents a single record, held in engine record buffers, as a dataset whose fields event code
 * can read and edit in place. Bind hands cursor, numbering, record number and both buffers to the
 * record dataset, then opens or refreshes it; opening builds definitions from the cursor's
 * descriptors and binds fields to them. From then on field and BLOB access passes a field's number
 * to the cursor together with the buffer GetActiveRecordBuffer picks. The numbering flag therefore
 * has to stay the same from definitions to reads and writes. Cursor and buffers are plain borrowed
 * pointers and must outlive their use here.
 */
#include "engine/dataset/rezezo_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_blob_stream.h"
#include "engine/dataset/engine_field_types.h"

namespace rezezo::dataset {

// ---- TREZEZOBaseDataSet ----

void TREZEZOBaseDataSet::AddFieldDef(std::int32_t FieldNo, const std::string& Name, TFieldType DataType,
                                     std::int32_t Size, bool Required, const std::string&, const std::string&,
                                     const std::string&, const std::string&, TFieldCharCase, std::uint8_t) {
    if (DataType == ftUnknown)
        return;
    WithinUpdate(FieldDefs(), [&] {
        TFieldDef* Def = FieldDefs().AddFieldDef();
        Def->SetName(Name);
        Def->SetDataType(DataType);
        Def->SetSize(Size);
        Def->SetRequired(DataType != ftAutoInc && Required);
        Def->SetFieldNo(FieldNo);
    });
}

// ---- TREZEZORecordDataSet ----

TREZEZORecordDataSet::TREZEZORecordDataSet(TComponent* Owner) : TREZEZOBaseDataSet(Owner) {}

TREZEZORecordDataSet::~TREZEZORecordDataSet() {
    // Destructors are noexcept by default, so an exception leaving Close would end the program.
    // Closing here rather than in a base destructor also matters: InternalClose is virtual and
    // still resolves to this class.
    try {
        Close();
    } catch (...) {
        // The record goes with its cursor whatever its events do.
    }
}

// Only stores the values. Fields built for an earlier cursor stay as they are, which is why Bind
// closes the dataset first when cursor or numbering changes.
void TREZEZORecordDataSet::SetCursor(TDataCursor* Cursor, bool StoredNumbering) {
    EngineCursor = Cursor;
    Stored = StoredNumbering;
}

void TREZEZORecordDataSet::SetBuffers(TRecord* CurrentBuffer, TRecord* OldBuffer) {
    Current = CurrentBuffer;
    Old = OldBuffer;
}

// The state alone decides which buffer is touched. With 3 in the current buffer and 1 in the old
// one, the same field reads 1 in dsOldValue and 3 otherwise.
TRecord* TREZEZORecordDataSet::GetActiveRecordBuffer() { return State() == dsOldValue ? Old : Current; }

void TREZEZORecordDataSet::ClearFieldDefs() { FieldDefs().Clear(); }

void TREZEZORecordDataSet::InternalInitFieldDefs() {
    WithinUpdate(FieldDefs(), [&] {
        ClearFieldDefs();
        // Leaves only the lambda. The definitions are already cleared, so without a cursor they
        // end up empty instead of stale.
        if (EngineCursor == nullptr)
            return;
        // Field numbers start at 1. Count and descriptors must come from the same numbering, or
        // the loop would miss fields or ask for ones that do not exist.
        const int Count = Stored ? EngineCursor->Table()->GetFieldCount() : EngineCursor->GetFieldCount();
        for (int Number = 1; Number <= Count; ++Number) {
            TFieldDescriptor* Descriptor =
                Stored ? EngineCursor->GetPhysicalFieldDesc(Number) : EngineCursor->GetFieldDesc(Number);
            if (Descriptor == nullptr || Descriptor->Hidden())
                continue;
            const TEngineFieldDef D = DescriptorToFieldDef(*Descriptor);
            AddFieldDef(D.FieldNo, D.Name, D.DataType, D.Size, D.Required, D.DefaultValue, D.MinValue, D.MaxValue,
                        D.Description, TFieldCharCase(D.CharCase), D.Compression);
        }
    });
}

void TREZEZORecordDataSet::LoadIndexInfo() {
    IndexFields.clear();
    if (EngineCursor == nullptr)
        return;
    std::uint8_t Index = EngineCursor->GetIndexNumber();
    // NoIndex is a marker, not a position, so it must be replaced before GetIndexDesc is called
    // with it.
    if (Index == TDataCursor::NoIndex)
        Index = 0;
    const TIndexDescriptor& Descriptor = EngineCursor->GetIndexDesc(Index);
    for (std::size_t Slot = 0; Slot < Descriptor.FieldCount() && Slot < 128; ++Slot)
        IndexFields.push_back(Descriptor.FieldNumber(Slot));
}

bool TREZEZORecordDataSet::IsIndexField(const TField* Field) const {
    // Zero or a negative number stands for no cursor column; GetFieldData and SetFieldData apply
    // the same test.
    if (Field->FieldNo() <= 0)
        return false;
    for (int Number : IndexFields)
        if (Number == Field->FieldNo())
            return true;
    return false;
}

void TREZEZORecordDataSet::InternalOpen() {
    if (EngineCursor == nullptr)
        return;
    // The order matters: fields are created from the definitions, and only existing fields can be
    // bound. Without a cursor none of this runs and Opened stays false, so IsCursorOpen reports
    // false.
    InternalInitFieldDefs();
    LoadIndexInfo();
    if (DefaultFields())
        CreateFields();
    BindFields(true);
    Position = 0;
    Opened = true;
}

// Bind calls this on an open dataset, where an earlier Next may have left Position at 2; a
// gmCurrent fetch would then answer grEOF instead of showing the new record.
void TREZEZORecordDataSet::RefreshRecord() {
    // The new buffers hold the one record.
    Position = 1;
    Refresh();
}

void TREZEZORecordDataSet::InternalClose() {
    // Undoes InternalOpen in reverse: fields are unbound before they are destroyed. The cursor
    // pointer is kept.
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    IndexFields.clear();
    Opened = false;
}

// Nothing is copied into the buffer argument, as fields read the engine's buffers; only Position
// moves. After InternalFirst (0), gmNext gives 1 and grOK, the next gmNext 2 and grEOF. After
// InternalLast (2), gmPrior gives 1 and grOK, then 0 and grBOF.
TGetResult TREZEZORecordDataSet::GetRecord(TRecordBuffer, TGetMode GetMode, bool) {
    if (EngineCursor == nullptr)
        return grError;
    switch (GetMode) {
    case gmCurrent:
        return Position == 1 ? grOK : Position > 1 ? grEOF : grBOF;
    case gmNext:
        ++Position;
        return Position == 1 ? grOK : grEOF;
    case gmPrior:
        --Position;
        return Position < 1 ? grBOF : grOK;
    }
    return grError;
}

bool TREZEZORecordDataSet::GetFieldData(const TField* Field, void* Buffer) {
    TRecord* Record = GetActiveRecordBuffer();
    if (Record == nullptr || EngineCursor == nullptr || Field->FieldNo() <= 0)
        return false;
    const TFieldDescriptor* Descriptor =
        Stored ? EngineCursor->GetPhysicalFieldDesc(Field->FieldNo()) : EngineCursor->GetFieldDesc(Field->FieldNo());
    if (Descriptor == nullptr)
        return false;
    // The cursor writes the field's physical size (a BLOB's first word),
    // which need not be the size of the field's native form.
    const std::size_t Native = std::size_t(std::max(Field->DataSize(), 0));
    // Sized for whichever form is larger, plus 8 spare bytes, and zero-filled. With a physical
    // size of 4 and a native size of 8 it holds 16 bytes, so the copy below stays inside it and
    // bytes the cursor leaves untouched are zero.
    std::vector<char> Value(std::max<std::size_t>(Descriptor->PhysicalSize(), Native) + 8, 0);
    bool IsNull = true;
    if (Stored)
        EngineCursor->GetPhysicalField(Field->FieldNo(), *Record, Value.data(), IsNull);
    else
        EngineCursor->GetField(Field->FieldNo(), *Record, Value.data(), IsNull);
    // Runs for a null value too, so the caller's old bytes are replaced either way. A null Buffer
    // turns the call into a plain null test.
    if (Buffer != nullptr && Native > 0)
        std::memcpy(Buffer, Value.data(), Native);
    return !IsNull;
}

void TREZEZORecordDataSet::SetFieldData(TField* Field, const void* Buffer) {
    const TDataSetState Now = State();
    if (Now != dsEdit && Now != dsInsert && Now != dsSetKey)
        return;
    TRecord* Record = GetActiveRecordBuffer();
    // A field without a column number skips the cursor, yet the change event below is still sent
    // for it.
    if (Record != nullptr && EngineCursor != nullptr && Field->FieldNo() > 0) {
        if (Stored)
            EngineCursor->PutPhysicalField(Field->FieldNo(), *Record, Buffer);
        else
            EngineCursor->PutField(Field->FieldNo(), *Record, Buffer);
    }
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

std::int64_t TREZEZOBaseDataSet::GetBlobFieldData(int FieldNo, std::string& Bytes) {
    TRecord* Record = GetActiveRecordBuffer();
    if (Record == nullptr || EngineCursor == nullptr)
        return 0;
    std::int32_t Size = 0;
    // Stands before the try: if opening throws, FreeBlob is not called. Once it has succeeded,
    // both ways out free the BLOB.
    EngineCursor->OpenBlob(FieldNo, *Record, BlobModeRead, PhysicalFieldNumbers(), false, Size);
    try {
        EngineCursor->GetBlobSize(FieldNo, *Record, Size, PhysicalFieldNumbers());
        if (Size > 0) {
            // Bytes grows but never shrinks. A 3-byte string becomes 6 bytes for a 6-byte BLOB,
            // while a longer one keeps its tail, so callers must go by the returned size.
            if (Bytes.size() < std::size_t(Size))
                Bytes.resize(std::size_t(Size));
            std::int32_t Copied = 0;
            EngineCursor->GetBlob(FieldNo, *Record, 0, Bytes.data(), Size, Copied, PhysicalFieldNumbers());
        }
    } catch (...) {
        EngineCursor->FreeBlob(FieldNo, *Record, PhysicalFieldNumbers());
        throw;
    }
    EngineCursor->FreeBlob(FieldNo, *Record, PhysicalFieldNumbers());
    return Size;
}

void TREZEZOBaseDataSet::CloseBlob(TField* Field) {
    TRecord* Record = GetActiveRecordBuffer();
    if (Record != nullptr && EngineCursor != nullptr)
        EngineCursor->FreeBlob(Field->FieldNo(), *Record, PhysicalFieldNumbers());
}

std::unique_ptr<TStream> TREZEZOBaseDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    auto* Blob = dynamic_cast<TBlobField*>(Field);
    if (Blob == nullptr)
        return TDataSet::CreateBlobStream(Field, Mode);
    return std::make_unique<TREZEZOBlobStream>(*Blob, Mode);
}

// The same three states as in SetFieldData, so BLOBs and plain fields become writable together.
bool TREZEZORecordDataSet::BlobWriteAllowed() {
    const TDataSetState Now = State();
    return Now == dsEdit || Now == dsInsert || Now == dsSetKey;
}

// ---- TREZEZORecord ----

TREZEZORecord::TREZEZORecord() : Records(std::make_unique<TREZEZORecordDataSet>()) {}

TREZEZORecord::~TREZEZORecord() = default;

void TREZEZORecord::Bind(TDataCursor& Cursor, std::int32_t RecordNumber, TRecord& CurrentBuffer,
                         TRecord& OldBuffer, bool StoredNumbering) {
    // Another cursor, or the other numbering, has other fields.
    const bool SameFields = Records->Cursor() == &Cursor && Records->StoredNumbering() == StoredNumbering;
    // The comparison above has to precede SetCursor, which overwrites both values. Closing
    // destroys default fields, so TField pointers taken before such a rebind are no longer valid;
    // a rebind with the same cursor and numbering only refreshes.
    if (Records->Active() && !SameFields)
        Records->Close();
    Records->SetCursor(&Cursor, StoredNumbering);
    Records->SetRecordNumber(RecordNumber);
    Records->SetBuffers(&CurrentBuffer, &OldBuffer);
    if (Records->Active())
        Records->RefreshRecord();
    else
        Records->Open();
}

void TREZEZORecord::Edit() { Records->Edit(); }

void TREZEZORecord::EndEdit() {
    if (Records->State() != dsEdit)
        return;
    // Either way the buffer keeps its contents: InternalPost is empty because SetFieldData has
    // already written the values, and Cancel is reached only when nothing was modified.
    if (Records->Modified())
        Records->Post();
    else
        Records->Cancel();
}

bool TREZEZORecord::IsEditing() const { return Records->State() == dsEdit; }

}  // namespace rezezo::dataset
