// Keeping the text index in step with the records: the keys of one field's
// words, and the record-level drivers that editing, index builds and
// verification call.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/text_index_key_format.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

using TWordKey = std::array<std::uint8_t, text_index_key_layout::Size>;

// The physical record a record buffer stands for: bytes 1-4 after a read,
// else the cache unit it is.
std::uint32_t PhysicalOf(const TRecord& Record) {
    const auto Stored = GetLittleEndian<std::int32_t>(Record.Data.get() + record_layout::Link);
    return Stored > 0 ? std::uint32_t(Stored) : Record.Number;
}

bool IsMemo(const TFieldDescriptor& Field) {
    return Field.EngineDataType() == TypeBLOB && Field.EngineDataSubType() == SubTypeMemo;
}

// A string field's text up to its #0; IsNull for a field without a value.
std::string_view StringText(const TFieldDescriptor& Field, const TRecord& Record, bool& IsNull) {
    const std::uint8_t* At = Record.Data.get() + Field.NullOffset();
    IsNull = At[0] == 0;
    if (IsNull) return {};
    const char* Text = reinterpret_cast<const char*>(At + 1);
    return {Text, strnlen(Text, Field.PhysicalSize())};
}

// A memo that had a value and is null now, its reference cleared rather
// than a handle of a value open here.
bool MemoSetNull(const TFieldDescriptor& Field, const TRecord& NewRecord, const TRecord& OldRecord) {
    const std::uint8_t* New = NewRecord.Data.get() + Field.NullOffset();
    const std::uint8_t* Old = OldRecord.Data.get() + Field.NullOffset();
    return New[0] == 0 && GetLittleEndian<std::int32_t>(New + 1) == 0 && Old[0] != 0;
}

std::string_view BytesText(const TByteBuffer& Bytes) {
    return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
}

// ---- One field's words ----

// The sorted, distinct keys of Text's indexed words: two words that the
// list tells apart may still upper-case to one key.
std::vector<TWordKey> WordKeys(TDataCursor& Cursor, std::uint16_t FieldNumber, std::string_view FieldName,
                               std::uint32_t RecordID, std::string_view Text) {
    TLocaleStringList Words;
    Cursor.IndexedTextWords(FieldName, Text, Words);
    std::vector<TWordKey> Keys(std::size_t(Words.Count()));
    for (int i = 0; i < Words.Count(); ++i)
        Cursor.BuildTextWordKey(FieldNumber, Words[i], RecordID, Keys[std::size_t(i)].data());
    std::sort(Keys.begin(), Keys.end());
    Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
    return Keys;
}

}  // namespace

void TDataCursor::AddTextWords(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t Physical,
                               std::uint32_t RecordID, std::string_view Text) {
    const std::vector<TWordKey> Keys = WordKeys(*this, FieldNumber, FieldName, RecordID, Text);
    SetIndexNumber(TextIndexNumber);
    for (const TWordKey& Key : Keys) InsertKey(Key.data(), Physical);
}

bool TDataCursor::UpdateTextWords(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t Physical,
                                  std::uint32_t OldRecordID, std::uint32_t NewRecordID, std::string_view OldText,
                                  std::string_view NewText) {
    // Each side keyed under its own RecordID: a word both texts hold keeps
    // its key only when the RecordID stayed.
    const std::vector<TWordKey> Old = WordKeys(*this, FieldNumber, FieldName, OldRecordID, OldText);
    const std::vector<TWordKey> New = WordKeys(*this, FieldNumber, FieldName, NewRecordID, NewText);
    std::vector<TWordKey> Gone, Came;
    std::set_difference(Old.begin(), Old.end(), New.begin(), New.end(), std::back_inserter(Gone));
    std::set_difference(New.begin(), New.end(), Old.begin(), Old.end(), std::back_inserter(Came));
    SetIndexNumber(TextIndexNumber);
    for (const TWordKey& Key : Gone) DeleteKey(Key.data());
    for (const TWordKey& Key : Came) InsertKey(Key.data(), Physical);
    return !Gone.empty() || !Came.empty();
}

void TDataCursor::RemoveTextWords(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t RecordID,
                                  std::string_view Text) {
    const std::vector<TWordKey> Keys = WordKeys(*this, FieldNumber, FieldName, RecordID, Text);
    SetIndexNumber(TextIndexNumber);
    for (const TWordKey& Key : Keys)
        if (KeyExists(Key.data())) DeleteKey(Key.data());
}

bool TDataCursor::TextWordsPresent(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t Physical,
                                   std::uint32_t RecordID, std::string_view Text) {
    const std::vector<TWordKey> Keys = WordKeys(*this, FieldNumber, FieldName, RecordID, Text);
    SetIndexNumber(TextIndexNumber);
    for (const TWordKey& Key : Keys)
        if (!KeyPresent(Key.data(), Physical)) return false;
    return true;
}

// ---- A record's words ----

template <class Body>
void TDataCursor::ForEachWordField(Body&& Run) {
    const TIndexDescriptor& Words = OpenTable().GetIndexDesc(TextIndexNumber);
    // A copy: a driver may reload the descriptors it walks.
    std::vector<std::int16_t> Numbers;
    for (std::size_t Slot = 0; Slot < TIndexDescriptor::Slots && Words.FieldNumber(Slot) != 0; ++Slot)
        Numbers.push_back(Words.FieldNumber(Slot));
    for (std::int16_t Number : Numbers) {
        const TFieldDescriptor* Field = GetPhysicalFieldDesc(Number);
        if (Field == nullptr) RaiseCursorError(REZEZO_HEADERCORRUPT, std::to_string(Number));
        if (Field->EngineDataType() != TypeString && !IsMemo(*Field)) continue;
        Run(std::uint16_t(Number), *Field);
    }
}

TBlobBuffer* TDataCursor::ModifiedMemo(const TFieldDescriptor& Field, const TRecord& Record) {
    CheckFieldBounds(Field, Record);
    const auto First = GetLittleEndian<std::int32_t>(Record.Data.get() + Field.NullOffset() + 1);
    TBlobBuffer* Value = First < 0 ? FindBlobHandle(0u - std::uint32_t(First)) : nullptr;
    if (Value != nullptr && Value->Field.FieldNo() == Field.FieldNo())
        return Value->Modified && Value->Mode != BlobModeReadNoWriteBack ? Value : nullptr;
    for (TBlobBuffer* Open : OpenBlobs)
        if (Open->Field.FieldNo() == Field.FieldNo() && Open->Modified && Open->Mode != BlobModeReadNoWriteBack)
            return Open;
    return nullptr;
}

std::string TDataCursor::StoredMemoText(const TFieldDescriptor& Field, const TRecord& Record) {
    if (const TByteBuffer* Bytes = ReadStoredBlob(Field.FieldNo(), Record)) return std::string(BytesText(*Bytes));
    // Else the value is opened, which writes its handle into the record: a
    // copy keeps the caller's buffer (often a cached record) as it was.
    std::unique_ptr<TRecord> Copy = OpenTable().AllocRecord();
    Copy->Assign(Record);
    std::int32_t Size = 0;
    OpenBlob(Field.FieldNo(), *Copy, BlobModeReadWrite, true, true, Size);
    std::string Text;
    try {
        const TFieldDescriptor* Open = nullptr;
        Text = BytesText(ResolveHandle(Field.FieldNo(), *Copy, true, Open).Data);
    } catch (...) {
        FreeBlob(Field.FieldNo(), *Copy, true);
        throw;
    }
    FreeBlob(Field.FieldNo(), *Copy, true);
    return Text;
}

void TDataCursor::AddRecordWords(TRecord& Record) {
    const std::uint32_t Physical = PhysicalOf(Record);
    const std::uint32_t ID = Record.GetRecordID();
    ForEachWordField([&](std::uint16_t Number, const TFieldDescriptor& Field) {
        // The private cursor of an alter writes a table whose fields are
        // numbered by position afterwards: its words go under the source
        // numbers, which the alter sets to those positions.
        if (AlterMode) {
            const TFieldDescriptor* Own = GetFieldDesc(Number);
            if (Own->SourceFieldNo() != 0) Number = Own->SourceFieldNo();
        }
        if (IsMemo(Field)) {
            if (TBlobBuffer* Value = ModifiedMemo(Field, Record))
                AddTextWords(Number, Field.FieldName(), Physical, ID, BytesText(Value->Data));
            return;
        }
        CheckFieldBounds(Field, Record);
        bool IsNull = false;
        const std::string_view Text = StringText(Field, Record, IsNull);
        if (!IsNull) AddTextWords(Number, Field.FieldName(), Physical, ID, Text);
    });
}

bool TDataCursor::UpdateRecordWords(TRecord& NewRecord, TRecord& OldRecord) {
    const std::uint32_t Physical = PhysicalOf(NewRecord);
    const std::uint32_t OldID = OldRecord.GetRecordID();
    const std::uint32_t NewID = NewRecord.GetRecordID();
    bool Changed = false;
    ForEachWordField([&](std::uint16_t Number, const TFieldDescriptor& Field) {
        if (IsMemo(Field)) {
            CheckFieldBounds(Field, OldRecord);
            if (TBlobBuffer* Value = ModifiedMemo(Field, NewRecord)) {
                Changed |= UpdateTextWords(Number, Field.FieldName(), Physical, OldID, NewID,
                                           BytesText(Value->DataAsRead), BytesText(Value->Data));
            } else if (MemoSetNull(Field, NewRecord, OldRecord)) {
                // Cleared in the record without its value opened: no buffer
                // holds the text as read, the stored chain does.
                Changed |= UpdateTextWords(Number, Field.FieldName(), Physical, OldID, NewID,
                                           StoredMemoText(Field, OldRecord), {});
            } else if (OldID != NewID) {
                // An unchanged memo's words are keyed under the RecordID
                // that went: they move to the new one.
                const std::string Text = StoredMemoText(Field, NewRecord);
                Changed |= UpdateTextWords(Number, Field.FieldName(), Physical, OldID, NewID, Text, Text);
            }
            return;
        }
        CheckFieldBounds(Field, NewRecord);
        CheckFieldBounds(Field, OldRecord);
        bool OldNull = false, NewNull = false;
        const std::string_view OldText = StringText(Field, OldRecord, OldNull);
        const std::string_view NewText = StringText(Field, NewRecord, NewNull);
        if (OldNull && NewNull) return;
        Changed |= UpdateTextWords(Number, Field.FieldName(), Physical, OldID, NewID, OldText, NewText);
    });
    return Changed;
}

void TDataCursor::RemoveRecordWords(TRecord& Record) {
    const std::uint32_t ID = Record.GetRecordID();
    ForEachWordField([&](std::uint16_t Number, const TFieldDescriptor& Field) {
        if (IsMemo(Field)) {
            if (TBlobBuffer* Value = ModifiedMemo(Field, Record))
                RemoveTextWords(Number, Field.FieldName(), ID, BytesText(Value->DataAsRead));
            return;
        }
        CheckFieldBounds(Field, Record);
        bool IsNull = false;
        const std::string_view Text = StringText(Field, Record, IsNull);
        if (!IsNull) RemoveTextWords(Number, Field.FieldName(), ID, Text);
    });
}

void TDataCursor::RebuildRecordWords(TRecord& Record) {
    const std::uint32_t Physical = PhysicalOf(Record);
    const std::uint32_t ID = Record.GetRecordID();
    ForEachWordField([&](std::uint16_t Number, const TFieldDescriptor& Field) {
        if (IsMemo(Field)) {
            AddTextWords(Number, Field.FieldName(), Physical, ID, StoredMemoText(Field, Record));
            return;
        }
        CheckFieldBounds(Field, Record);
        bool IsNull = false;
        const std::string_view Text = StringText(Field, Record, IsNull);
        if (!IsNull) AddTextWords(Number, Field.FieldName(), Physical, ID, Text);
    });
}

bool TDataCursor::VerifyRecordWords(TRecord& Record) {
    const std::uint32_t Physical = PhysicalOf(Record);
    const std::uint32_t ID = Record.GetRecordID();
    bool Present = true;
    ForEachWordField([&](std::uint16_t Number, const TFieldDescriptor& Field) {
        if (!Present) return;
        if (IsMemo(Field)) {
            Present = TextWordsPresent(Number, Field.FieldName(), Physical, ID, StoredMemoText(Field, Record));
            return;
        }
        CheckFieldBounds(Field, Record);
        bool IsNull = false;
        const std::string_view Text = StringText(Field, Record, IsNull);
        if (!IsNull) Present = TextWordsPresent(Number, Field.FieldName(), Physical, ID, Text);
    });
    return Present;
}

}  // namespace rezezo
