// Key ranges of the active index for one condition on its first key field:
// the bounds, the neighbouring keys that exclusive bounds need, and counting
// the entries of a range by the sub-tree counts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/key_range.h"
#include "engine/cursor/read_bracket.h"
#include "engine/expr/exp_operator_codes.h"
#include "platform/os/codepage1250.h"

namespace rezezo {

namespace {

namespace Op = ExpOperatorCode;

// Steps a key walk may take per compared byte before it counts as having no
// neighbour.
constexpr std::size_t StepsPerByte = 256;

std::uint32_t CursorLocale(const TDataTable* Table, std::uint32_t Fallback) {
    return Table != nullptr ? Table->GetLocaleID() : Fallback;
}

}  // namespace

// ---- Key fields by position ----

std::uint8_t TDataCursor::KeyFieldTypeAt(std::uint16_t Position) const {
    if (IndexNumber == NoIndex) return 0;
    if (IndexNumber == TextIndexNumber) {
        if (Position < text_key_layout::Word) return TypeWord;
        return Position < text_key_layout::RecordID ? TypeString : 0;
    }
    std::size_t Start = 0;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields; ++k) {
        const TFieldDescriptor* D = IndexInfo_->Fields[k];
        if (D == nullptr) return 0;
        Start += 1 + FieldKeySize(*D);
        if (Position < Start) return D->EngineDataType();
    }
    return 0;
}

bool TDataCursor::KeyFieldDescendingAt(std::uint16_t Position) const {
    if (IndexNumber == NoIndex || IndexNumber == TextIndexNumber) return false;
    std::size_t Start = 0;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields; ++k) {
        const TFieldDescriptor* D = IndexInfo_->Fields[k];
        if (D == nullptr) return false;
        Start += 1 + FieldKeySize(*D);
        if (Position < Start) return IndexInfo_->FieldDescending[k];
    }
    return false;
}

// ---- The sort table ----

namespace {

const TSortTable& CursorSortTable(const TSortTable* Table, std::uint32_t Locale) {
    return Table != nullptr ? *Table : Engine().GetLocaleSortTable(Locale);
}

}  // namespace

bool TDataCursor::IsLowestSortChar(std::uint8_t C) const {
    return C == CursorSortTable(SortTable, CursorLocale(Table_, LocaleID))[0];
}

bool TDataCursor::IsHighestSortChar(std::uint8_t C) const {
    return C == CursorSortTable(SortTable, CursorLocale(Table_, LocaleID))[255];
}

std::uint8_t TDataCursor::SortTablePosition(std::uint8_t C) const {
    const TSortTable& Sorts = CursorSortTable(SortTable, CursorLocale(Table_, LocaleID));
    for (std::size_t i = 0; i < Sorts.size(); ++i)
        if (Sorts[i] == C) return std::uint8_t(i);
    return 0;
}

std::uint8_t TDataCursor::PriorSortChar(std::uint8_t C) const {
    const std::uint32_t Locale = CursorLocale(Table_, LocaleID);
    const TSortTable& Sorts = CursorSortTable(SortTable, Locale);
    for (int i = int(SortTablePosition(C)) - 1; i > 0; --i)
        if (CompareChar(Locale, char(Sorts[i]), char(C)) != 0) return Sorts[i];
    return Sorts[0];
}

std::uint8_t TDataCursor::NextSortChar(std::uint8_t C) const {
    const std::uint32_t Locale = CursorLocale(Table_, LocaleID);
    const TSortTable& Sorts = CursorSortTable(SortTable, Locale);
    for (int i = int(SortTablePosition(C)) + 1; i < 255; ++i)
        if (CompareChar(Locale, char(Sorts[i]), char(C)) != 0) return Sorts[i];
    return Sorts[255];
}

// ---- Lowest, highest and filled keys ----

void TDataCursor::FillKey(std::uint8_t* Key, std::uint16_t Length, bool High) {
    const TSortTable& Sorts = CursorSortTable(SortTable, CursorLocale(Table_, LocaleID));
    const std::uint16_t K = KeyLength();
    const std::uint8_t Plain = High ? 255 : 0;
    if (IndexNumber == TextIndexNumber) {
        for (std::uint16_t p = Length; p < K; ++p)
            Key[p] = p >= text_key_layout::Word && p < text_key_layout::RecordID ? Sorts[Plain] : Plain;
        return;
    }
    std::size_t Start = 0;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields && Start < K; ++k) {
        const TFieldDescriptor* D = IndexInfo_->Fields[k];
        if (D == nullptr) RaiseCursorError(REZEZO_HEADERCORRUPT);
        const std::size_t End = std::min<std::size_t>(Start + 1 + FieldKeySize(*D), K);
        // A descending field's low end holds the highest bytes.
        const std::uint8_t Byte = IndexInfo_->FieldDescending[k] ? std::uint8_t(255 - Plain) : Plain;
        const std::uint8_t Fill = D->EngineDataType() == TypeString ? Sorts[Byte] : Byte;
        for (std::size_t p = std::max<std::size_t>(Start, Length); p < End; ++p) Key[p] = Fill;
        Start = End;
    }
    for (std::size_t p = std::max<std::size_t>(Start, Length); p < K; ++p) Key[p] = Plain;
}

void TDataCursor::FillKeyLow(std::uint8_t* Key, std::uint16_t Length) { FillKey(Key, Length, false); }

void TDataCursor::FillKeyHigh(std::uint8_t* Key, std::uint16_t Length) { FillKey(Key, Length, true); }

void TDataCursor::SetEdgeKey(std::uint8_t* Key, bool High) {
    FillKey(Key, 0, High);
    if (IndexNumber == TextIndexNumber) return;
    // A has-value byte takes 0 or 1 only: the lowest of a descending field
    // is 1, which sorts first there.
    const std::uint16_t K = KeyLength();
    std::size_t Start = 0;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields && Start < K; ++k) {
        Key[Start] = IndexInfo_->FieldDescending[k] != High ? 1 : 0;
        Start += 1 + FieldKeySize(*IndexInfo_->Fields[k]);
    }
}

void TDataCursor::SetLowestKey(std::uint8_t* Key) { SetEdgeKey(Key, false); }

void TDataCursor::SetHighestKey(std::uint8_t* Key) { SetEdgeKey(Key, true); }

// ---- One step in key order ----

void TDataCursor::StepKey(std::uint8_t* Key, std::uint16_t& Position, std::uint16_t PadLength, bool Up) {
    const TSortTable& Sorts = CursorSortTable(SortTable, CursorLocale(Table_, LocaleID));
    // Whether the byte at P steps up in its own order: a step up in key
    // order is a step down on a descending field.
    const auto Rising = [&](std::uint16_t P) { return Up != KeyFieldDescendingAt(P); };
    const auto String = [&](std::uint16_t P) { return KeyFieldTypeAt(P) == TypeString; };
    for (; Position > 0; --Position) {
        const bool Rise = Rising(Position);
        std::uint8_t& Byte = Key[Position];
        if (String(Position)) {
            if (Rise ? !IsHighestSortChar(Byte) : !IsLowestSortChar(Byte)) break;
            Byte = Rise ? Sorts[0] : Sorts[255];
        } else {
            if (Byte != (Rise ? 255 : 0)) break;
            Byte = Rise ? 0 : 255;
        }
    }
    const bool Rise = Rising(Position);
    std::uint8_t& Byte = Key[Position];
    if (String(Position)) {
        if (Rise)
            IsHighestSortChar(Byte) ? FillKeyHigh(Key, PadLength) : void(Byte = NextSortChar(Byte));
        else
            IsLowestSortChar(Byte) ? FillKeyLow(Key, PadLength) : void(Byte = PriorSortChar(Byte));
    } else if (Rise) {
        Byte == 255 ? void(std::memset(Key, 255, PadLength)) : void(++Byte);
    } else {
        Byte == 0 ? void(std::memset(Key, 0, PadLength)) : void(--Byte);
    }
}

void TDataCursor::IncrementKey(std::uint8_t* Key, std::uint16_t& Position, std::uint16_t PadLength) {
    StepKey(Key, Position, PadLength, true);
}

void TDataCursor::DecrementKey(std::uint8_t* Key, std::uint16_t& Position, std::uint16_t PadLength) {
    StepKey(Key, Position, PadLength, false);
}

// ---- Neighbouring keys ----

namespace {

// The text of a string key field: its bytes up to the #0, all Size of them
// when there is none.
std::string KeyText(const std::uint8_t* Bytes, std::size_t Size) {
    const auto* Text = reinterpret_cast<const char*>(Bytes);
    return std::string(Text, std::find(Text, Text + Size, '\0'));
}

// The parts of locale string order that the neighbours are built from: the
// whole texts compare by their letters (primary weights, marks ignored)
// first and only then by case, lower before upper.
class TTextOrder {
public:
    TTextOrder(std::uint32_t Locale, const TSortTable& Sorts) : Locale_(Locale), Sorts_(Sorts) {}

    bool Ignorable(char C) const { return LocaleElementCount(Locale_, C) == 0; }
    bool Expansion(char C) const { return LocaleElementCount(Locale_, C) > 1; }
    bool SameLetter(char A, char B) const {
        const char X[2] = {A, 0}, Y[2] = {B, 0};
        return LocaleCompareText(Locale_, X, Y, true, 1) == 0;
    }
    // The case partner of C with the same letter, when C has one.
    bool Raise(char C, char& To) const {
        To = korvex::os::Cp1250UpperChar(C);
        return To != C && SameLetter(C, To) && CompareChar(Locale_, C, To) < 0;
    }
    bool Lower(char C, char& To) const {
        To = korvex::os::Cp1250LowerChar(C);
        return To != C && SameLetter(C, To) && CompareChar(Locale_, To, C) < 0;
    }
    char Lowest(char C) const {
        char L = C;
        return Lower(C, L) ? L : C;
    }
    char Highest(char C) const {
        char U = C;
        return Raise(C, U) ? U : C;
    }
    // The lowest-cased character of the lowest letter above C's (the lowest
    // letter there is for C = #0); false when C's letter is the highest.
    bool NextLetter(char C, char& To) const {
        for (int i = Ignorable(C) ? 0 : int(Position(C)) + 1; i < 256; ++i) {
            const char E = char(Sorts_[i]);
            if (Ignorable(E) || Expansion(E) || (!Ignorable(C) && SameLetter(E, C))) continue;
            To = Lowest(E);
            return true;
        }
        return false;
    }
    // The highest-cased character of the highest letter below C's; false
    // when C's letter is the lowest.
    bool PriorLetter(char C, char& To) const {
        for (int i = int(Position(C)) - 1; i >= 0; --i) {
            const char E = char(Sorts_[i]);
            if (Ignorable(E) || Expansion(E) || SameLetter(E, C)) continue;
            To = Highest(E);
            return true;
        }
        return false;
    }
    char HighestChar() const {
        for (int i = 255; i >= 0; --i) {
            const char E = char(Sorts_[i]);
            if (!Ignorable(E) && !Expansion(E)) return Highest(E);
        }
        return char(Sorts_[255]);
    }

private:
    std::size_t Position(char C) const {
        for (std::size_t i = 0; i < Sorts_.size(); ++i)
            if (Sorts_[i] == std::uint8_t(C)) return i;
        return 0;
    }
    std::uint32_t Locale_;
    const TSortTable& Sorts_;
};

// The smallest text above T with at most Size characters; false when there
// is none or T holds an expansion, whose letters other texts may spell out.
bool TextAfter(const TTextOrder& Order, std::string T, std::size_t Size, std::string& Out) {
    std::erase_if(T, [&](char C) { return Order.Ignorable(C); });
    if (std::any_of(T.begin(), T.end(), [&](char C) { return Order.Expansion(C); })) return false;
    // The same letters with the next case pattern: the rightmost character
    // that can be raised is, and everything after it goes lowest.
    for (std::size_t j = T.size(); j-- > 0;) {
        char Up = 0;
        if (!Order.Raise(T[j], Up)) continue;
        Out = T.substr(0, j) + Up;
        for (std::size_t i = j + 1; i < T.size(); ++i) Out += Order.Lowest(T[i]);
        return true;
    }
    // Every case already highest: the lowest letter appended, all lowest.
    std::string Lowered;
    for (char C : T) Lowered += Order.Lowest(C);
    char Next = 0;
    if (T.size() < Size) {
        if (!Order.NextLetter('\0', Next)) return false;
        Out = Lowered + Next;
        return true;
    }
    // No room to grow: the rightmost letter that has a next one steps up,
    // the rest drops.
    for (std::size_t j = T.size(); j-- > 0;) {
        if (!Order.NextLetter(T[j], Next)) continue;
        Out = Lowered.substr(0, j) + Next;
        return true;
    }
    return false;
}

// The largest text below T with at most Size characters; false when T is
// empty (nothing lies below it) or holds an expansion.
bool TextBefore(const TTextOrder& Order, std::string T, std::size_t Size, std::string& Out) {
    std::erase_if(T, [&](char C) { return Order.Ignorable(C); });
    if (T.empty() || std::any_of(T.begin(), T.end(), [&](char C) { return Order.Expansion(C); })) return false;
    for (std::size_t j = T.size(); j-- > 0;) {
        char Down = 0;
        if (!Order.Lower(T[j], Down)) continue;
        Out = T.substr(0, j) + Down;
        for (std::size_t i = j + 1; i < T.size(); ++i) Out += Order.Highest(T[i]);
        return true;
    }
    // Every case already lowest: the last letter steps down and the highest
    // text follows it, or, for the lowest letter, the text without it.
    std::string Raised;
    for (char C : T) Raised += Order.Highest(C);
    char Prior = 0;
    if (!Order.PriorLetter(T.back(), Prior)) {
        Out = Raised.substr(0, Raised.size() - 1);
        return true;
    }
    Out = Raised.substr(0, Raised.size() - 1) + Prior;
    Out.append(Size - Out.size(), Order.HighestChar());
    return true;
}

}  // namespace

bool TDataCursor::LocaleTextNeighbour(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t FieldStart,
                                      std::uint16_t Size, bool After) {
    const std::uint32_t Locale = CursorLocale(Table_, LocaleID);
    const TTextOrder Order(Locale, CursorSortTable(SortTable, Locale));
    const std::string T = KeyText(Bound + FieldStart + 1, Size);
    // A descending field's next key holds the text below.
    const bool Above = After != KeyFieldDescendingAt(FieldStart);
    std::string Out;
    if (Above ? !TextAfter(Order, T, Size, Out) : !TextBefore(Order, T, Size, Out)) {
        std::string Plain = T;
        std::erase_if(Plain, [&](char C) { return Order.Ignorable(C); });
        if (Above || !Plain.empty()) return false;
        // Below the empty text lie only the keys without a value, first in
        // an ascending field and last in a descending one.
        Key[FieldStart] = 0;
        std::memset(Key + FieldStart + 1, CursorSortTable(SortTable, Locale)[255], Size);
        return true;
    }
    Key[FieldStart] = 1;
    std::memset(Key + FieldStart + 1, 0, Size);
    std::memcpy(Key + FieldStart + 1, Out.data(), Out.size());
    return true;
}

bool TDataCursor::KeyNeighbour(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t Length,
                               std::uint8_t FieldType, bool After) {
    if (Length == 0) return false;
    const std::uint16_t Compared = std::min<std::uint16_t>(Length + 1, KeyLength());
    const int Beyond = After ? 1 : -1;
    if (FieldType == TypeString && CursorLocale(Table_, LocaleID) != 0) {
        // Stepping characters through the sort table misses texts that
        // differ in case only, which sort by the whole text's case after its
        // letters: a whole field takes its exact neighbour instead.
        if (IndexNumber != TextIndexNumber && KeyFieldTypeAt(0) == TypeString &&
            Length == FieldKeySize(*IndexInfo_->Fields[0]) && LocaleTextNeighbour(Key, Bound, 0, Length, After))
            return CompareKeys(Key, Bound, Compared) == Beyond;
        std::uint16_t Position = std::uint16_t(Length - 1);
        for (std::size_t Steps = 0; CompareKeys(Key, Bound, Compared) != Beyond; ++Steps) {
            if (Steps >= StepsPerByte * Length) return false;
            StepKey(Key, Position, Length, After);
        }
        return true;
    }
    std::uint16_t Position = FieldType == TypeString ? std::uint16_t(Length - 1) : Length;
    StepKey(Key, Position, FieldType == TypeString ? Length : std::uint16_t(Length + 1), After);
    // A value's carry into the has-value byte leaves the values: there is no
    // further one, and the has-value byte the range sets later would turn
    // the key into the other end of the values.
    if (FieldType != TypeString && Position == 0) return false;
    return CompareKeys(Key, Bound, Compared) == Beyond;
}

bool TDataCursor::NextKeyAfter(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t Length,
                               std::uint8_t FieldType) {
    return KeyNeighbour(Key, Bound, Length, FieldType, true);
}

bool TDataCursor::PriorKeyBefore(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t Length,
                                 std::uint8_t FieldType) {
    return KeyNeighbour(Key, Bound, Length, FieldType, false);
}

// ---- Ranges ----

void TDataCursor::BuildKeyRange(std::uint8_t Op, std::uint8_t FieldType, std::uint16_t KeySize,
                                std::uint16_t PartialLength, std::uint8_t* Start, std::uint8_t* End, bool IsNull,
                                bool NoNullExclusion) {
    const std::uint16_t K = KeyLength();
    // The first field's bytes must lie inside the key, or a step would
    // write past the image.
    if (IndexNumber == NoIndex || KeySize == 0 || std::size_t(KeySize) + 1 > K) RaiseCursorError(REZEZO_HEADERCORRUPT);
    // A prefix as long as the field compares all of it.
    PartialLength = std::min(PartialLength, KeySize);
    const bool D = KeyFieldDescendingAt(0);
    const std::uint16_t L = PartialLength != 0 ? std::uint16_t(PartialLength + 1) : KeySize;
    const bool String = FieldType == TypeString;
    if (!String && IsNull && (Op == Op::GreaterOrEqual || Op == Op::LessOrEqual)) Op = Op::Equal;
    const auto Empty = [&] {
        SetHighestKey(Start);
        SetLowestKey(End);
    };
    if (Op == Op::Between || Op == Op::NotBetween) {
        if (D) std::swap_ranges(Start, Start + K, End);
    } else if (Op == Op::Greater || Op == Op::Less || Op == Op::GreaterOrEqual || Op == Op::LessOrEqual) {
        if (D) {
            static constexpr std::uint8_t Mirror[] = {0, 0, 0, 0, 0, Op::Less, Op::Greater, Op::LessOrEqual,
                                                      Op::GreaterOrEqual};
            Op = Mirror[Op];
        }
        const std::vector<std::uint8_t> Bound(Start, Start + K);
        if (Op == Op::Greater) {
            if (IsNull && !D) Start[0] = 1;
            if (!IsNull && !NextKeyAfter(Start, Bound.data(), L, FieldType)) return Empty();
        } else if (Op == Op::Less) {
            if (IsNull && D) Start[0] = 1;
            if (!IsNull && !PriorKeyBefore(Start, Bound.data(), L, FieldType)) return Empty();
        }
        if (Op == Op::Less || Op == Op::LessOrEqual) {
            std::memcpy(End, Start, K);
            SetLowestKey(Start);
        } else {
            SetHighestKey(End);
        }
        const bool Exclusive = Op == Op::Greater || Op == Op::Less;
        if (!NoNullExclusion && !String && (Exclusive || !IsNull)) Start[0] = End[0] = 1;
    } else if (Op == Op::Equal || Op == Op::NotEqual) {
        std::memcpy(End, Start, K);
        if (Op == Op::NotEqual && IsNull) Start[0] = End[0] = 1;
    }
    const std::uint16_t E = IsNull ? 1 : PartialLength != 0 ? std::uint16_t(PartialLength + 1) : std::uint16_t(KeySize + 1);
    FillKeyLow(Start, E);
    FillKeyHigh(End, E);
}

// ---- Counting ----

bool TDataCursor::KeyBound(bool First, const std::uint8_t* Key, std::int32_t& Bound) {
    std::unique_ptr<TPage> Page = AllocIndexPage();
    std::uint32_t Entry = 0;
    std::int32_t Logical = 1;
    bool Empty = false;
    if (!DescendCopy(*Page, Entry, Empty, [&](const TPage& P, std::uint32_t& At) {
            if (First)
                PageFindRangeStart(P, Logical, Key, At);
            else
                PageFindRangeEnd(P, Logical, Key, At);
        }))
        return false;
    Bound = 0;
    if (Empty) return true;
    // The leaf reached ends before the bound: the bound lies on the
    // neighbour's edge entry, or nowhere.
    const auto Outside = [&] {
        const int Order = CompareKeys(Page->GetEntryKey(Entry), Key, KeyLength());
        return First ? Order < 0 : Order > 0;
    };
    if (Outside()) {
        bool Restart = false;
        if (!TakeSiblingLeaf(First, *Page, Entry, Logical, Restart)) return !Restart;
        if (Outside()) return true;
    }
    Bound = Logical;
    return true;
}

std::int32_t TDataCursor::CountKeysInRange(const std::uint8_t* Start, const std::uint8_t* End) {
    TEndReadGuard Done(*this);
    if (IndexNumber == NoIndex || IndexInfo_->NoCounts || IndexNumber == TextIndexNumber) return 0;
    if (CompareKeys(Start, End, KeyLength()) > 0) return 0;
    std::int32_t First = 0;
    std::int32_t Last = 0;
    while (!KeyBound(true, Start, First)) {
    }
    while (!KeyBound(false, End, Last)) {
    }
    if (First <= 0 || Last <= 0) return 0;
    return std::max(0, Last - First + 1);
}

}  // namespace rezezo
