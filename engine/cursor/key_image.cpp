// Key images of the active index: building one from a record and comparing
// two in the index's order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/tables/table_file_header.h"
#include "engine/core/text/key_encoding.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/field_values.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// The text index's key: a 3-byte prefix, the word and then the RecordID.
constexpr std::uint16_t TextKeyPrefix = 3;
constexpr std::uint16_t TextKeyWord = 61;

int Sign(int Value) { return (Value > 0) - (Value < 0); }

}  // namespace

std::uint16_t TDataCursor::KeyLength() const {
    if (IndexNumber == NoIndex) return 4;
    return IndexInfo_->KeyLength;
}

void TDataCursor::CheckFieldBounds(const TFieldDescriptor& Descriptor, const TRecord& Record) const {
    // A table opened without verification keeps offsets and sizes as stored,
    // so a damaged descriptor must not lead a read past the record.
    const std::size_t Offset = Descriptor.NullOffset();
    const std::size_t Size = Descriptor.PhysicalSize();
    const std::int16_t Number = Descriptor.FieldNo();
    bool Inside = false;
    if (Number == RecordIDFieldNo) {
        // The hidden fields have no null-flag byte and lie at their own
        // places in the prefix.
        Inside = Offset == record_layout::RecordID && Size == sizeof(std::uint32_t) &&
                 Record.DataSize >= record_layout::Fields;
    } else if (Number == RecordHashFieldNo) {
        Inside = Offset == record_layout::RecordHash && Size == record_layout::RecordHashSize &&
                 Record.DataSize >= record_layout::Fields;
    } else if (Number >= 0) {
        // A BLOB field's accessors reach both words whatever size it claims.
        const std::size_t Value = Descriptor.EngineDataType() == TypeBLOB ? BlobReferenceSize : Size;
        Inside = Offset >= record_layout::Fields && Offset + 1 + Value <= Record.DataSize;
    }
    if (!Inside) RaiseCursorError(REZEZO_FILECORRUPT);
}

void TDataCursor::BuildKey(const TRecord& Record, std::uint8_t* Key) {
    const std::uint16_t Length = KeyLength();
    if (Length > KeyImageSize) RaiseCursorError(REZEZO_HEADERCORRUPT);
    std::memset(Key, 0, Length);
    const std::uint32_t Locale = Table_ != nullptr ? Table_->GetLocaleID() : LocaleID;
    std::size_t Position = 0;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields; ++k) {
        const TFieldDescriptor* D = IndexInfo_->Fields[k];
        if (D == nullptr) RaiseCursorError(REZEZO_HEADERCORRUPT);
        const std::size_t Size = FieldKeySize(*D);
        // A descriptor whose key length disagrees with its fields would
        // write past the image.
        if (Position + 1 + Size > Length) RaiseCursorError(REZEZO_HEADERCORRUPT);
        EncodeKeyField(*D, Record, Key + Position, Locale);
        Position += 1 + Size;
    }
    if (!IndexInfo_->Unique) {
        if (Position + 4 > Length) RaiseCursorError(REZEZO_HEADERCORRUPT);
        EncodeIntegerKey(std::int32_t(Record.GetRecordID()), Key + Position);
    }
}

void TDataCursor::EncodeKeyField(const TFieldDescriptor& D, const TRecord& Record, std::uint8_t* At,
                                 std::uint32_t Locale) {
    CheckFieldBounds(D, Record);
    const bool Hidden = D.FieldNo() < 0;
    const std::uint8_t* Stored = Record.Data.get() + D.NullOffset();
    if (!Hidden && Stored[0] == 0) return;
    At[0] = 1;
    const std::uint8_t* Bytes = Hidden ? Stored : Stored + 1;
    // The encoder reads a text no further than the field's size and any
    // other value in its native size: where that is the field's own, it
    // reads the field in place, which the bounds above keep inside the
    // record.
    const bool Text = D.EngineDataType() == TypeString;
    if (Text ? !IndexInfo_->CaseInsensitive : FieldValueBufferSize(D) == D.PhysicalSize()) {
        EncodeFieldKey(D, const_cast<std::uint8_t*>(Bytes), At, false, Locale);
        return;
    }
    // A text to upper-case in place, or a value wider than its field: a
    // copy, zeros behind it.
    std::vector<std::uint8_t>& Value = KeyFieldValue;
    Value.assign(std::size_t(std::max<std::uint16_t>(FieldValueBufferSize(D), D.PhysicalSize())) + 1, 0);
    std::memcpy(Value.data(), Bytes, D.PhysicalSize());
    EncodeFieldKey(D, Value.data(), At, IndexInfo_->CaseInsensitive, Locale);
}

bool TDataCursor::PlaceGivenKey(const TRecord& Record, const std::uint8_t* Given, std::uint8_t* Key) {
    // An append fills the auto-increment values, the RecordID and the hash
    // itself: a key over the RecordID has that field made from the record,
    // a key over the others is built whole. A before-insert trigger may
    // change any field.
    if (!Options.NoTriggers || HasAutoInc_ || IndexNumber == NoIndex || IndexNumber == TextIndexNumber) return false;
    const std::uint16_t Length = KeyLength();
    if (Length > KeyImageSize) return false;
    std::size_t Position = 0;
    const TFieldDescriptor* RecordIDField = nullptr;
    std::size_t RecordIDAt = 0;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields; ++k) {
        const TFieldDescriptor* D = IndexInfo_->Fields[k];
        if (D == nullptr || (D->FieldNo() < 0 && (D->FieldNo() != RecordIDFieldNo || RecordIDField != nullptr)))
            return false;
        if (D->FieldNo() == RecordIDFieldNo) {
            RecordIDField = D;
            RecordIDAt = Position;
        }
        Position += 1 + FieldKeySize(*D);
    }
    const bool Tail = !IndexInfo_->Unique;
    if (Position + (Tail ? 4 : 0) > Length) return false;
    std::memcpy(Key, Given, Length);
    if (RecordIDField != nullptr) {
        std::memset(Key + RecordIDAt, 0, 1 + FieldKeySize(*RecordIDField));
        EncodeKeyField(*RecordIDField, Record, Key + RecordIDAt, Table_ != nullptr ? Table_->GetLocaleID() : LocaleID);
    }
    if (Tail) EncodeIntegerKey(std::int32_t(Record.GetRecordID()), Key + Position);
    return true;
}

int TDataCursor::CompareKeys(const std::uint8_t* A, const std::uint8_t* B, std::uint16_t Length) const {
    if (IndexNumber == NoIndex) return CompareBytes(A, B, Length, false);
    const std::uint32_t Locale = Table_ != nullptr ? Table_->GetLocaleID() : LocaleID;
    std::size_t Position = 0;
    int Result = 0;
    if (IndexNumber == TextIndexNumber) {
        const std::uint16_t Prefix = std::min(TextKeyPrefix, Length);
        Result = CompareBytes(A, B, Prefix, false);
        if (Result != 0) return Result;
        Position = Prefix;
        const std::size_t Word = std::min<std::size_t>(TextKeyWord, Length - Position);
        if (Word > 0) {
            Result = Sign(LocaleCompareText(Locale, reinterpret_cast<const char*>(A + Position),
                                            reinterpret_cast<const char*>(B + Position), false,
                                            std::int32_t(Word)));
            if (Result != 0) return Result;
            Position += Word;
        }
    } else {
        for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields && Position < Length; ++k) {
            const TFieldDescriptor* D = IndexInfo_->Fields[k];
            if (D == nullptr) RaiseCursorError(REZEZO_HEADERCORRUPT);
            const std::size_t Size = FieldKeySize(*D);
            const std::size_t Remaining = Length - Position;
            const bool Descending = IndexInfo_->FieldDescending[k];
            if (Locale != 0 && D->EngineDataType() == TypeString) {
                Result = CompareBytes(A + Position, B + Position, 1, Descending);
                if (Result != 0) return Result;
                // A length of 0 would mean the whole text.
                const std::size_t Text = std::min(Size, Remaining - 1);
                if (Text > 0) {
                    Result = Sign(LocaleCompareText(Locale, reinterpret_cast<const char*>(A + Position + 1),
                                                    reinterpret_cast<const char*>(B + Position + 1), false,
                                                    std::int32_t(Text)));
                    if (Result != 0) return Descending ? -Result : Result;
                }
            } else {
                Result = CompareBytes(A + Position, B + Position, std::uint16_t(std::min(Size + 1, Remaining)),
                                      Descending);
                if (Result != 0) return Result;
            }
            Position += std::min(Size + 1, Remaining);
        }
    }
    // The RecordID of a non-unique key, always ascending.
    if (Position < Length) return CompareBytes(A + Position, B + Position, std::uint16_t(Length - Position), false);
    return 0;
}

int CompareKeyEntries(const TKeyEntry& Entry, const std::uint8_t* Key) {
    return Entry.Owner->CompareKeys(Entry.Key.data(), Key, Entry.Owner->KeyLength());
}

}  // namespace rezezo
