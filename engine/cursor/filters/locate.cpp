// Locate: a record found by the values of some of its fields, through an
// index whose leading fields they are, or else through a temporary filter.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_bracket.h"
#include "engine/cursor/search_key.h"
#include "engine/expr/exp_operator_codes.h"

namespace rezezo {

namespace {

// Puts the remembered index back when the index path ends, as a plain
// selection: the path finds its record in it again itself. After an error
// the position is found again too, so that no page of the other index
// stays current.
class TIndexRestore {
public:
    explicit TIndexRestore(TDataCursor& Cursor) : Remembered(Cursor.GetIndexNumber()), Cursor(Cursor) {}
    TIndexRestore(const TIndexRestore&) = delete;
    TIndexRestore& operator=(const TIndexRestore&) = delete;
    ~TIndexRestore() {
        if (Restored) return;
        try {
            Cursor.SetIndexNumber(Remembered);
            Cursor.Reposition();
        } catch (...) {
            // The error that is propagating is the one the caller needs.
        }
    }
    void Restore() {
        Restored = true;
        Cursor.SetIndexNumber(Remembered);
    }
    const std::uint8_t Remembered;

private:
    TDataCursor& Cursor;
    bool Restored = false;
};

// Drops the temporary filter however the filter path ends; an error of the
// drop itself gives way to the one already propagating.
class TFilterDrop {
public:
    TFilterDrop(TDataCursor& Cursor, TFilter* Filter) : Cursor(Cursor), Filter(Filter) {}
    TFilterDrop(const TFilterDrop&) = delete;
    TFilterDrop& operator=(const TFilterDrop&) = delete;
    ~TFilterDrop() {
        if (Filter == nullptr) return;
        try {
            Cursor.DropFilter(Filter);
        } catch (...) {
            // See above.
        }
    }
    void Drop() {
        TFilter* F = Filter;
        Filter = nullptr;
        Cursor.DropFilter(F);
    }

private:
    TDataCursor& Cursor;
    TFilter* Filter;
};

void CopyCurrentRecord(const TDataCursor& Cursor, TRecord* OutRecord) {
    if (OutRecord == nullptr) return;
    const TRecord& Current = Cursor.GetCurrentRecord();
    std::memcpy(OutRecord->Data.get(), Current.Data.get(), std::min(OutRecord->DataSize, Current.DataSize));
}

// A leaf node of the temporary filter's comparisons, typed as Field.
TExpTreePtr FieldNode(std::uint8_t Kind, const TFieldDescriptor& Field) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = Kind;
    Node->DataType = Field.EngineDataType();
    Node->SubType = Field.EngineDataSubType();
    Node->Scale = Field.PhysicalDecimals();
    Node->SetValueSize(Field.PhysicalSize());
    return Node;
}

}  // namespace

bool TDataCursor::Locate(std::int32_t FieldCount, const std::int16_t* FieldNumbers, const TRecord* Values,
                         bool CaseInsensitive, std::int32_t PartialLength, TRecord* OutRecord) {
    OpenTable();
    if (Values == nullptr || FieldNumbers == nullptr || FieldCount <= 0) return false;
    // The count may come from the wire: it bounds the reads of FieldNumbers.
    if (FieldCount > MaxLocateFields) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(FieldCount));
    const std::uint8_t Count = std::uint8_t(FieldCount);
    for (std::uint8_t i = 0; i < Count; ++i) {
        const TFieldDescriptor* Field = GetPhysicalFieldDesc(FieldNumbers[i]);
        if (Field == nullptr) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(FieldNumbers[i]));
        CheckFieldBounds(*Field, *Values);
    }
    // The choice between an index and a filter is the server's.
    if (IsRemote()) return RemoteLocate(Count, FieldNumbers, *Values, CaseInsensitive, PartialLength, OutRecord);
    // A partial length only for a last string that has a value, and never
    // past that string's characters.
    std::uint16_t Partial = 0;
    if (PartialLength > 0) {
        const TFieldDescriptor& Last = *GetPhysicalFieldDesc(FieldNumbers[Count - 1]);
        bool IsNull = true;
        GetPhysicalField(FieldNumbers[Count - 1], *Values, nullptr, IsNull);
        if (Last.EngineDataType() == TypeString && !IsNull && Last.PhysicalSize() > 1)
            Partial = std::uint16_t(std::min<std::int32_t>(PartialLength, Last.PhysicalSize() - 1));
    }
    // Under a locale, case counts only after the whole text: the keys that
    // begin with a prefix in every case do not lie together in a
    // case-sensitive index, and a nearest search would stop at the first
    // one of another case. Such a prefix is left to the filter, which
    // narrows it key by key.
    const bool PrefixTogether = Partial == 0 || CaseInsensitive || OpenTable().GetLocaleID() == 0;
    std::uint8_t Index = 0;
    const bool ByIndex = PrefixTogether && FindIndexForFields(Count, FieldNumbers, CaseInsensitive, false, Index) &&
                         (!RangeActive_ || Index == IndexNumber);
    bool Found = false;
    WithinRead([&] {
        Found = ByIndex ? LocateByIndex(Index, Count, *Values, Partial, OutRecord)
                        : LocateByFilter(Count, FieldNumbers, *Values, CaseInsensitive, Partial, OutRecord);
    });
    return Found;
}

bool TDataCursor::LocateByIndex(std::uint8_t Index, std::uint8_t FieldCount, const TRecord& Values,
                                std::uint16_t PartialLength, TRecord* OutRecord) {
    TIndexRestore Guard(*this);
    SetIndexNumber(Index);
    std::array<std::uint8_t, KeyImageSize> Key{};
    BuildKey(Values, Key.data());
    // A partial length stands for the last field: the fields before it are
    // whole.
    const std::uint8_t Whole = PartialLength > 0 ? std::uint8_t(FieldCount - 1) : FieldCount;
    const TSearchKeyPart Part = LeadingSearchPart(*this, Whole, PartialLength);
    bool Found = SearchLeadingKey(Key.data(), Part.Length, Part.Partial);
    const bool Current = !(Bof_ && Eof_);
    const std::int32_t Number = GetPhysicalRecordNumber();
    Guard.Restore();

    if (Guard.Remembered == Index) {
        Found = Found && CurrentRecordHasKey(Key.data(), Part.Length);
    } else {
        // The record reached, found again in the remembered order: its key
        // there, or in physical order its number. A record outside that
        // view is not found, and the cursor stands on its neighbour.
        std::vector<std::uint8_t> Bookmark(KeyLength(), 0);
        if (IndexNumber == NoIndex)
            PutLittleEndian<std::int32_t>(Bookmark.data(), Number);
        else if (Current)
            BuildKey(*CurrentRecord, Bookmark.data());
        const bool Again = Current ? SetToBookmark(Bookmark, false, true) : (Reposition(), false);
        Found = Found && Again;
    }
    if (Found) CopyCurrentRecord(*this, OutRecord);
    return Found;
}

TExpTreePtr TDataCursor::BuildLocateTree(std::uint8_t FieldCount, const std::int16_t* FieldNumbers,
                                         const TRecord& Values, bool CaseInsensitive, std::uint16_t PartialLength) {
    TExpTreePtr Tree;
    for (std::uint8_t i = 0; i < FieldCount; ++i) {
        const std::int16_t Number = FieldNumbers[i];
        const TFieldDescriptor& Field = *GetPhysicalFieldDesc(Number);
        TExpTreePtr Column = FieldNode(TokenKind::ColumnName, Field);
        Column->SetColumnName(Field.FieldName());
        Column->FieldNo = Number;
        TExpTreePtr Constant = FieldNode(TokenKind::ConstantValue, Field);
        bool IsNull = true;
        GetPhysicalField(Number, Values, Constant->Value(), IsNull);
        Constant->IsNull = IsNull;

        TExpTreePtr Compare(new TExpToken);
        Compare->Kind = TokenKind::CompareOperator;
        Compare->Code = ExpOperatorCode::Equal;
        Compare->DataType = TypeBoolean;
        Compare->SetValueSize(2);
        Compare->IgnoreCase = CaseInsensitive;
        if (i + 1 == FieldCount && Field.EngineDataType() == TypeString && !IsNull)
            Compare->PartialLength = PartialLength;
        Column->Parent = Constant->Parent = Compare.get();
        Compare->Left = Column.release();
        Compare->Right = Constant.release();

        const bool First = !Tree;
        AddAndCondition(Tree, std::move(Compare));
        if (!First) {
            Tree->SetValueSize(2);
            Tree->Left->Parent = Tree->Right->Parent = Tree.get();
        }
    }
    return Tree;
}

bool TDataCursor::LocateByFilter(std::uint8_t FieldCount, const std::int16_t* FieldNumbers, const TRecord& Values,
                                 bool CaseInsensitive, std::uint16_t PartialLength, TRecord* OutRecord) {
    std::vector<std::uint8_t> Bookmark;
    GetBookmark(Bookmark);
    TExpTreePtr Tree = BuildLocateTree(FieldCount, FieldNumbers, Values, CaseInsensitive, PartialLength);
    // The tree is the filter's once AddFilter has returned; until then an
    // error leaves it to Tree.
    TFilter* Filter = AddFilter(nullptr, nullptr, Tree.get(), true, nullptr, true, true, CaseInsensitive, false);
    (void)Tree.release();
    TFilterDrop Drop(*this, Filter);
    ActivateFilter(Filter);
    bool Found = false;
    if (GetRecordCount() != 0) {
        MoveFirst();
        Bof_ = Eof_ = false;
        ReadCurrentRecord(TReadDirection::Forward);
        SkipFiltered(TReadDirection::Forward);
        // Another filter whose answer changed may still refuse them all.
        Found = !(Bof_ && Eof_);
        if (Found) CopyCurrentRecord(*this, OutRecord);
    }
    // The drop comes first: under the filter that matched nothing there is
    // no record to go back to. The found record stays current through it.
    Drop.Drop();
    if (!Found) SetToBookmark(Bookmark, true, true);
    return Found;
}

}  // namespace rezezo
