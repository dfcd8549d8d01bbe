// A filter's record set over its analysed tree: answered conditions become
// the records of key ranges, the rest is tested record by record on the
// records the answered parts leave.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_words.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_index_guard.h"
#include "engine/cursor/filters/key_range.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_verifier.h"

namespace rezezo {

namespace {

namespace Kind = TokenKind;
namespace Code = ExpOperatorCode;

}  // namespace

// Runs the recursive build in place on the filter's own set, starting from the root of Tree.
// Records must exist, since it is dereferenced without a test, and must already be sized: a set of
// zero records returns untouched.
void TFilter::BuildConditionRecords(TFilterBuildMode Mode) {
    if (Records->GetRecordCount() == 0) return;
    // Answered parts bring in records outside a restricted start; the
    // filter's set never holds more than it started with.
    std::unique_ptr<TRecordsBitmap> Start;
    // The copy has to be taken before the build, which overwrites Records. With a start of {2, 5}
    // and a tree that yields {2, 5, 9}, the final And gives {2, 5}.
    if (Mode == TFilterBuildMode::Restrict) Start = NewSet(*Records, true);
    BuildConditionRecords(*Records, Tree, Mode);
    if (Start) Records->And(*Start);
}

std::unique_ptr<TRecordsBitmap> TFilter::NewSet(const TRecordsBitmap& Records, bool Copy) {
    auto Set = std::make_unique<TRecordsBitmap>();
    if (Copy)
        Set->Assign(Records);
    else
        Set->SetRecordCount(Records.GetRecordCount());
    return Set;
}

// On entry Records holds the candidates, on return the node's set. Each case either scans an
// index, combines the sets of its operands or falls back to Test. A null node leaves the
// candidates as they are, so a missing operand removes nothing from an And.
void TFilter::BuildConditionRecords(TRecordsBitmap& Records, TExpToken* Node, TFilterBuildMode Mode) {
    if (Records.GetRecordCount() == 0 || Node == nullptr) return;
    const auto Test = [&] { Cursor.TestRecordsOneByOne(Records, Node, nullptr, nullptr, Mode); };
    // Without a column the answer is the same for every record, so one evaluation without a record
    // decides the whole set.
    if (!ContainsColumnReference(Node)) {
        EvaluateExpression(Node, nullptr, &Cursor.FilterContext, nullptr, Cursor.OpenTable().GetLocaleID());
        // NULL, a missing value or one shorter than the two bytes read here counts as false and
        // empties the set.
        const bool True = !Node->IsNull && Node->Value() != nullptr && Node->ValueSize() >= 2 &&
                          NormalizeBoolean(GetLittleEndian<std::int16_t>(Node->Value())) != 0;
        if (!True) {
            // A true constant in Restrict mode changes nothing, because the candidates already are
            // the answer. In the other mode SetAll also switches on the numbers of deleted
            // records, which must be taken out again.
            Records.ClearAll();
        } else if (Mode != TFilterBuildMode::Restrict) {
            Records.SetAll();
            Cursor.RemoveDeletedRecords(Records);
        }
        return;
    }
    // Nothing below this node is resolved over an index, so the subtree is tested as a whole
    // instead of being split into sets.
    if (Node->OptimizeLevel == 0) {
        Test();
        return;
    }
    const std::uint8_t C = Node->Code;
    switch (Node->Kind) {
    case Kind::UnaryOperator: {
        if (Node->Left == nullptr || (C != Code::Not && C != Code::Negate && C != Code::UnaryPlus)) return Test();
        auto Operand = NewSet(Records, true);
        // All mode lets record tests below consider more than the candidates, but an And below
        // still cuts to the copied set. Say the candidates are {1, 2} of four records and such an
        // And holds for 1 and 3: the operand gives {1}, its inverse {2, 3, 4}. Record 3 is wrong
        // but was no candidate, so the intersection made by a restricting caller removes it.
        BuildConditionRecords(*Operand, Node->Left, TFilterBuildMode::All);
        Records.Assign(*Operand);
        if (C == Code::Not) {
            // The inverse covers every number missing from the operand, deleted records included,
            // hence the removal that follows. Negate and UnaryPlus pass the operand's set on
            // unchanged.
            Records.Invert();
            Cursor.RemoveDeletedRecords(Records);
        }
        return;
    }
    case Kind::BinaryOperator:
        if (C == Code::And) {
            auto Left = NewSet(Records, true);
            BuildConditionRecords(*Left, Node->Left, TFilterBuildMode::Restrict);
            // An index scan clears its set and refills it without regard to the candidates, so
            // each side is intersected again after it is built. From {1, 2, 3, 4}, a left scan
            // giving {2, 3, 7} is cut to {2, 3}, and record tests on the right side then read only
            // those two.
            Left->And(Records);
            auto Right = NewSet(*Left, true);
            BuildConditionRecords(*Right, Node->Right, TFilterBuildMode::Restrict);
            Right->And(*Left);
            Records.Assign(*Right);
            return;
        }
        if (C == Code::Or) {
            // An Or gains only when both sides are resolved in full: a side left to record tests
            // would have to visit the records anyway, so the whole node is then tested in one
            // pass.
            if (Node->OptimizeLevel != 2) return Test();
            auto Left = NewSet(Records, true);
            BuildConditionRecords(*Left, Node->Left, TFilterBuildMode::All);
            auto Right = NewSet(Records, false);
            // The right side must not be narrowed by the left. It starts full because an And below
            // it intersects with the set it is given, and an empty start would leave nothing.
            Right->SetAll();
            BuildConditionRecords(*Right, Node->Right, TFilterBuildMode::All);
            Records.Assign(*Left);
            Records.Or(*Right);
            return;
        }
        // This relies on the comparison codes lying together from Equal to LessOrEqual; other
        // binary operators are tested record by record.
        if (C < Code::Equal || C > Code::LessOrEqual) return Test();
        if (TExpressionVerifier::IsTextSearchCall(Node->Left)) {
            const TExpToken* Words = Node->Left->GetArgument(0);
            const TExpToken* Column = Node->Left->GetArgument(1);
            if (Words == nullptr || Column == nullptr || Words->Value() == nullptr) return Test();
            TFilterIndexGuard Guard(Cursor);
            Cursor.SetIndexNumber(TDataCursor::TextIndexNumber);
            // The length is limited by the buffer as well as by the stated size, and one byte is
            // taken off for the terminator: a size of 6 passes 5. An empty value passes -1, which
            // the scan answers with no records.
            const std::int32_t Held = std::min(Words->ValueSize(), Words->ValueCapacity());
            ScanTextSearch(Records, Column->FieldNo, Held - 1, reinterpret_cast<const char*>(Words->Value()),
                           Column->ColumnName());
            return;
        }
        // Plain comparisons share the code below, which therefore checks Node->Kind before it uses
        // the partial length or the case flag of a CompareOperator.
        [[fallthrough]];
    case Kind::CompareOperator: {
        bool CaseInsensitive = false;
        const TExpToken* Column = Cursor.FilterConditionColumn(
            Node->Left, Node->IgnoreCase, Node->Kind == Kind::CompareOperator && Node->IgnoreCase, CaseInsensitive);
        // The guard must be made before SelectFilterIndex changes the active index, since it
        // remembers the index it finds. It also covers the fallback to Test and any exception.
        TFilterIndexGuard Guard(Cursor);
        if (Column == nullptr || !Cursor.SelectFilterIndex(Column->FieldNo, CaseInsensitive, false)) return Test();
        const std::int32_t Partial = Node->Kind == Kind::CompareOperator ? Node->PartialLength : 0;
        ScanComparison(Records, C, Partial, Node->Right, *Column, Node->Kind == Kind::CompareOperator && Node->IgnoreCase);
        return;
    }
    case Kind::ExtendedBinaryOperator: {
        const bool List = C == Code::InList || C == Code::NotInList;
        const bool Between = C == Code::Between || C == Code::NotBetween;
        if (!List && !Between) return Test();
        bool CaseInsensitive = false;
        const TExpToken* Column =
            Cursor.FilterConditionColumn(Node->GetArgument(0), Node->IgnoreCase, false, CaseInsensitive);
        TFilterIndexGuard Guard(Cursor);
        if (Column == nullptr || !Cursor.SelectFilterIndex(Column->FieldNo, CaseInsensitive, false)) return Test();
        if (Between) {
            // Argument 0 is the column, 1 the low bound and 2 the high bound, while ScanBetween
            // takes the high bound first.
            ScanBetween(Records, C, Node->GetArgument(2), Node->GetArgument(1), *Column);
            return;
        }
        // IN is the union of one equality scan per item, NOT IN the intersection of one inequality
        // scan per item: x NOT IN (3, 5) is the set of x <> 3 cut with the set of x <> 5.
        const std::uint8_t Op = C == Code::InList ? Code::Equal : Code::NotEqual;
        auto Item = NewSet(Records, false);
        for (std::int32_t i = 1; i < Node->ArgumentCount(); ++i) {
            ScanComparison(*Item, Op, 0, Node->Arguments[std::size_t(i)], *Column, false);
            // The first item replaces Records, which still holds the candidates; a union with
            // those would keep records that match no item.
            if (i == 1)
                Records.Assign(*Item);
            else if (Op == Code::Equal)
                Records.Or(*Item);
            else
                Records.And(*Item);
        }
        return;
    }
    default:
        // A column, a function or IN (SELECT ...) on its own adds nothing.
        return;
    }
}

// ---- Scans ----

void TFilter::CollectRange(TRecordsBitmap& Records, const std::uint8_t* Start, const std::uint8_t* End,
                           const std::function<bool(const std::uint8_t*)>& Match) {
    // Clearing comes first so that an inverted range, such as BETWEEN 9 AND 3, returns an empty
    // set.
    Records.ClearAll();
    if (Cursor.CompareKeys(Start, End, Cursor.KeyLength()) > 0) return;
    Cursor.CollectKeyRange(Start, End, Records, Match);
}

// Builds the constant's key, then takes one of three ways: a single key range, the complement of a
// prefix range for a partial NotEqual, or two ranges around the value for a whole NotEqual. The
// caller must already have selected the index of Column.
void TFilter::ScanComparison(TRecordsBitmap& Records, std::uint8_t Op, std::int32_t PartialLength,
                             const TExpToken* Constant, const TExpToken& Column, bool IgnoreCase) {
    const TFieldDescriptor* Field = Cursor.GetPhysicalFieldDesc(Column.FieldNo);
    if (Field == nullptr) Cursor.RaiseFilterError("invalid filter specified");
    const std::uint8_t Type = Field->EngineDataType();
    const std::uint16_t KeySize = FieldKeySize(*Field);
    // Keeps the prefix within the key: with a key size of 20, a length of 40 becomes 20 and a
    // negative one 0, which means a comparison of the whole value.
    const std::uint16_t Partial = std::uint16_t(std::clamp<std::int32_t>(PartialLength, 0, KeySize));
    // Not cleared: the constant's key is built whole, and each bound is
    // written over the key's length before it is read.
    if (!ScanKeys) ScanKeys = std::make_unique_for_overwrite<std::uint8_t[]>(4 * TDataCursor::KeyImageSize);
    std::uint8_t* Start = ScanKeys.get();
    std::uint8_t* End = Start + TDataCursor::KeyImageSize;
    const bool HasValue = Cursor.BuildConstantKey(Column, Constant, Start);
    Records.ClearAll();
    // Ordering against NULL yields no records, except that Greater on a string column goes on to a
    // range built with the null flag.
    if (!HasValue && ((Type != TypeString && (Op == Code::Greater || Op == Code::Less)) ||
                      (Type == TypeString && Op == Code::Less)))
        return;
    // A prefix compares its characters at every level of the locale's
    // order, while the keys sharing them need not lie together: each key
    // of the range is compared as the record test compares its value.
    std::function<bool(const std::uint8_t*)> PrefixMatch;
    if (Partial != 0 && HasValue) {
        const std::uint32_t Locale = Cursor.OpenTable().GetLocaleID();
        const char* Prefix = reinterpret_cast<const char*>(Constant->Value());
        // The text of a key starts at its second byte, and an entry whose first byte is not 1
        // never matches. Prefix points into the constant's own value, so the token must stay
        // unchanged until the scan ends.
        PrefixMatch = [Locale, Prefix, Partial, IgnoreCase](const std::uint8_t* Key) {
            return Key[0] == 1 && LocaleCompareText(Locale, reinterpret_cast<const char*>(Key + 1), Prefix, IgnoreCase,
                                                    Partial) == 0;
        };
    }
    if (Op != Code::NotEqual || !HasValue) {
        Cursor.BuildKeyRange(Op, Type, KeySize, Partial, Start, End, !HasValue, false);
        CollectRange(Records, Start, End, PrefixMatch);
        return;
    }
    // Keys that fail the prefix comparison can lie inside the range, so two outer ranges would
    // miss them. The matches are collected and inverted instead: with six records, matches {2, 4}
    // and record 5 deleted, the result is {1, 3, 6}.
    if (Partial != 0) {
        Cursor.BuildKeyRange(Code::Equal, Type, KeySize, Partial, Start, End, false, false);
        CollectRange(Records, Start, End, PrefixMatch);
        Records.Invert();
        Cursor.RemoveDeletedRecords(Records);
        return;
    }
    // Both sides of the value; NULL keys fall into the lower one.
    std::uint8_t* Above = End + TDataCursor::KeyImageSize;
    std::uint8_t* AboveEnd = Above + TDataCursor::KeyImageSize;
    // BuildKeyRange writes its bounds in place, so the constant's key must be copied before the
    // Less range is built over Start.
    std::memcpy(Above, Start, TDataCursor::KeyImageSize);
    Cursor.BuildKeyRange(Code::Less, Type, KeySize, 0, Start, End, false, true);
    CollectRange(Records, Start, End);
    auto Upper = NewSet(Records, false);
    Cursor.BuildKeyRange(Code::Greater, Type, KeySize, 0, Above, AboveEnd, false, true);
    CollectRange(*Upper, Above, AboveEnd);
    Records.Or(*Upper);
}

void TFilter::ScanBetween(TRecordsBitmap& Records, std::uint8_t Op, const TExpToken* High, const TExpToken* Low,
                          const TExpToken& Column) {
    const TFieldDescriptor* Field = Cursor.GetPhysicalFieldDesc(Column.FieldNo);
    if (Field == nullptr) Cursor.RaiseFilterError("invalid filter specified");
    const std::uint8_t Type = Field->EngineDataType();
    const std::uint16_t KeySize = FieldKeySize(*Field);
    std::vector<std::uint8_t> Keys(4 * TDataCursor::KeyImageSize);
    std::uint8_t* LowKey = Keys.data();
    std::uint8_t* HighKey = LowKey + TDataCursor::KeyImageSize;
    const bool HasLow = Cursor.BuildConstantKey(Column, Low, LowKey);
    const bool HasHigh = Cursor.BuildConstantKey(Column, High, HighKey);
    Records.ClearAll();
    // One NULL bound makes BETWEEN false for every record, so its negation
    // holds for every record, as the record test finds.
    if (Type != TypeString && HasLow != HasHigh) {
        if (Op == Code::NotBetween) {
            Records.SetAll();
            Cursor.RemoveDeletedRecords(Records);
        }
        return;
    }
    if (Op == Code::Between) {
        // The null flag is set only when both bounds are NULL; BETWEEN then selects the NULL keys.
        Cursor.BuildKeyRange(Code::Between, Type, KeySize, 0, LowKey, HighKey, !HasLow && !HasHigh, false);
        CollectRange(Records, LowKey, HighKey);
        return;
    }
    // Both bounds NULL: the negation of IS NULL. The two ranges below would
    // both hold the NULL keys.
    if (!HasLow && !HasHigh) {
        Cursor.BuildKeyRange(Code::NotEqual, Type, KeySize, 0, LowKey, HighKey, true, false);
        CollectRange(Records, LowKey, HighKey);
        return;
    }
    std::uint8_t* BelowEnd = HighKey + TDataCursor::KeyImageSize;
    std::uint8_t* AboveEnd = BelowEnd + TDataCursor::KeyImageSize;
    // For NOT BETWEEN 3 AND 7 this range ends below 3 and the next begins above 7. Each constant
    // serves one range only, so its key can be overwritten without a copy.
    Cursor.BuildKeyRange(Code::Less, Type, KeySize, 0, LowKey, BelowEnd, !HasLow, true);
    CollectRange(Records, LowKey, BelowEnd);
    auto Above = NewSet(Records, false);
    Cursor.BuildKeyRange(Code::Greater, Type, KeySize, 0, HighKey, AboveEnd, !HasHigh, true);
    CollectRange(*Above, HighKey, AboveEnd);
    Records.Or(*Above);
}

// A record passes when it holds every searched word: each word gets its own range over the text
// index, and the sets are intersected. Text without words, or with stop words only, leaves the set
// empty.
void TFilter::ScanTextSearch(TRecordsBitmap& Records, std::int16_t FieldNo, std::int32_t TextLength,
                             const char* Text, const std::string& ColumnName) {
    Records.ClearAll();
    if (TextLength <= 0) return;
    TLocaleStringList Words;
    Cursor.ParseTextWords(Cursor.GetTableName(), ColumnName, true, false, Words,
                          std::string_view(Text, strnlen(Text, std::size_t(TextLength))));
    const std::uint32_t Locale = Cursor.OpenTable().GetLocaleID();
    std::vector<std::uint8_t> Keys(2 * TDataCursor::KeyImageSize);
    std::uint8_t* Start = Keys.data();
    std::uint8_t* End = Start + TDataCursor::KeyImageSize;
    auto Word = NewSet(Records, false);
    bool First = true;
    for (int i = 0; i < Words.Count(); ++i) {
        std::string W = Words[i];
        const bool Prefix = W.back() == '*';
        // Only whole words are dropped as stop words; a prefix is searched even when its letters
        // spell one.
        if (!Prefix && Cursor.IsStopWord(W)) continue;
        if (Prefix) W.pop_back();
        std::memset(Start, 0, TDataCursor::KeyImageSize);
        MakeTextIndexKey(Locale, std::uint16_t(FieldNo), W, 0, Start);
        // The prefix counts the two field-number bytes before the word.
        const std::uint16_t Partial = Prefix ? std::uint16_t(2 + W.size()) : 0;
        // For "data*" the partial length is 2 + 4 = 6; a whole word passes 0 and needs no further
        // match on its keys.
        Cursor.BuildKeyRange(Code::Equal, TypeString, text_key_layout::KeySize, Partial, Start, End, false, false);
        // The word compares without regard to case, as TextSearch compares
        // a record's words.
        const std::int32_t Length = std::int32_t(W.size());
        // An empty prefix takes every word of the field: the range holds
        // just those, and a length of 0 would compare the whole texts.
        const bool Compare = Prefix && !W.empty();
        CollectRange(*Word, Start, End, !Compare ? nullptr : std::function<bool(const std::uint8_t*)>([&](const std::uint8_t* Key) {
            return LocaleCompareText(Locale, reinterpret_cast<const char*>(Key + text_key_layout::Word), W.c_str(), true,
                                     Length) == 0;
        }));
        // Records is still empty at the first word searched, so intersecting would lose
        // everything. A skipped stop word leaves First set, and the next word searched then starts
        // the set.
        if (First)
            Records.Assign(*Word);
        else
            Records.And(*Word);
        First = false;
    }
}

}  // namespace rezezo
