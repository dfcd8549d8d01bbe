// The filter optimiser: how much of a prepared condition tree the indexes
// answer, what each part is estimated to select and cost, and the order of
// AND chains that puts the best answered condition first.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/tables/text_index_key_format.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/field_values.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter_index_guard.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_verifier.h"

namespace rezezo {

namespace {

namespace Kind = TokenKind;
namespace Code = ExpOperatorCode;

// Grades each visited node of a condition tree from the leaves up: 2 when the indexes or constants
// settle it, 1 when they narrow it but records must still be read, 0 when the records decide.
// AnalyseFilterNode recurses through the logical operators and hands leaves to AnalyseComparison
// and AnalysePredicate, which accept only a column against constants whose key compares as the
// record test would. A leaf selects its index on the cursor, and the key and count estimates then
// read that selection, so the selection must come first. ReorderAndChains works from the levels
// and costs left in the nodes, so it belongs after the analysis.
bool IsComparison(const TExpToken* Node) {
    return Node->Kind == Kind::BinaryOperator && Node->Code >= Code::Equal && Node->Code <= Code::LessOrEqual;
}

bool IsAnd(const TExpToken* Node) {
    return Node != nullptr && Node->Kind == Kind::BinaryOperator && Node->Code == Code::And;
}

bool IsConstant(const TExpToken* Node) { return Node != nullptr && Node->Kind == Kind::ConstantValue; }

// Negative counts become 0 and anything above 2147483647 becomes that value, so a 64-bit count
// never wraps when narrowed.
std::int32_t SaturatedCount(std::int64_t Count) {
    return std::int32_t(std::clamp<std::int64_t>(Count, 0, std::numeric_limits<std::int32_t>::max()));
}

// An overflow yields the largest value rather than a wrapped negative one, which would make a huge
// cost compare as the cheapest.
std::int64_t SaturatedAdd(std::int64_t A, std::int64_t B) {
    std::int64_t Sum = 0;
    return __builtin_add_overflow(A, B, &Sum) ? std::numeric_limits<std::int64_t>::max() : Sum;
}

std::int64_t SaturatedProduct(std::int64_t A, std::int64_t B) {
    std::int64_t Product = 0;
    return __builtin_mul_overflow(A, B, &Product) ? std::numeric_limits<std::int64_t>::max() : Product;
}

}  // namespace

// ---- Levels ----

std::uint8_t TDataCursor::AndOptimizeLevel(std::uint8_t A, std::uint8_t B) {
    // One indexed side is enough to narrow an AND, so 2 with 0 gives 1: the other side is then
    // tested on the records that remain.
    if (A == 2 && B == 2) return 2;
    if (A == 0 && B == 0) return 0;
    return 1;
}

// An OR needs both sides. With 2 and 0 the result is 0, because a record matched only by the
// unanswered side appears in no index answer.
std::uint8_t TDataCursor::OrOptimizeLevel(std::uint8_t A, std::uint8_t B) {
    if (A == 2 && B == 2) return 2;
    if (A >= 1 && B >= 1) return 1;
    return 0;
}

// Leaves the chosen index selected on the cursor when it returns true; on false the selection is
// untouched. Only the first key field counts, so an index on two columns serves its leading column
// alone.
bool TDataCursor::SelectFilterIndex(std::int16_t FieldNo, bool CaseInsensitive, bool AnyCase) {
    const TFieldDescriptor* Field = GetPhysicalFieldDesc(FieldNo);
    if (Field == nullptr || Table_ == nullptr) return false;
    const bool NotString = Field->EngineDataType() != TypeString;
    const std::uint8_t Count = GetIndexCount();
    int Best = -1;
    std::uint16_t BestLength = 0;
    // The bound is inclusive, so index 0 is tried even when Count is 0. The int counter can pass
    // 255, where an 8-bit one would wrap.
    for (int n = 0; n <= Count && n < TextIndexNumber; ++n) {
        const TIndexDescriptor& D = GetIndexDesc(std::uint8_t(n));
        if (D.FieldCount() == 0 || D.FieldNumber(0) != FieldNo || D.RemovalMark() || D.KeyLength() == 0) continue;
        // Case only matters for strings: an index that folds case cannot answer an exact
        // comparison, nor the reverse. AnyCase lifts the demand.
        if (!AnyCase && !NotString && D.CaseInsensitive() != CaseInsensitive) continue;
        // The shortest key wins and a tie keeps the lower index number: lengths 12, 8, 8 select
        // the second candidate.
        if (Best < 0 || D.KeyLength() < BestLength) {
            Best = n;
            BestLength = D.KeyLength();
        }
    }
    if (Best < 0) return false;
    SetIndexNumber(std::uint8_t(Best));
    return true;
}

// Returns the column token behind one side of a condition, or null when no index can serve it.
// CaseInsensitive tells which kind of string index the caller must ask for; it has meaning only
// when a column is returned.
TExpToken* TDataCursor::FilterConditionColumn(TExpToken* Side, bool IgnoreCase, bool PlainCaseInsensitive,
                                              bool& CaseInsensitive) {
    TExpToken* Column = nullptr;
    if (Side == nullptr) return nullptr;
    if (Side->Kind == Kind::ColumnName) {
        Column = Side;
        CaseInsensitive = PlainCaseInsensitive;
    } else if (IgnoreCase && TExpressionVerifier::IsUpperLowerOfColumn(Side)) {
        // A column wrapped in UPPER or LOWER qualifies only when the condition ignores case, and
        // then needs an index that ignores case as well.
        Column = Side->Arguments[0];
        CaseInsensitive = true;
    } else {
        return nullptr;
    }
    const TFieldDescriptor* Field = GetPhysicalFieldDesc(Column->FieldNo);
    if (Field == nullptr) return nullptr;
    // UPPER and LOWER read text: on another type the record test decides.
    if (Column != Side && Field->EngineDataType() != TypeString) return nullptr;
    return Column;
}

// Decides whether a key made from the constant gives the same answer as comparing the value
// itself. Whatever fails here drops the condition to the record test, so refusing costs speed but
// never correctness.
bool TDataCursor::IndexableConstant(const TExpToken* Constant, const TExpToken& Column) {
    if (!IsConstant(Constant)) return false;
    const TFieldDescriptor* Field = GetPhysicalFieldDesc(Column.FieldNo);
    if (Field == nullptr) return false;
    const bool Text = Field->EngineDataType() == TypeString;
    // Texts compare a NULL as the empty text, while keys put NULL below the
    // empty text: a NULL or empty text constant is tested record by record.
    // Any other NULL is NULL whatever type it carries, and its key reads no
    // value.
    if (Constant->IsNull) return !Text;
    // BuildConstantKey copies the raw bytes and encodes them under the field's type without
    // converting, so the types must match exactly.
    if (Constant->DataType != Field->EngineDataType()) return false;
    // A tree from the wire may hold fewer bytes than the field: the key
    // would be made of what lies behind the value.
    const std::int32_t Held = std::min(Constant->ValueSize(), Constant->ValueCapacity());
    if (Held <= 0 || Constant->Value() == nullptr) return false;
    const std::uint8_t* Value = Constant->Value();
    if (Text && Field->EngineDataSubType() != SubTypeWideChar) {
        // The search for the terminator stays within the bytes held, and a text without one is
        // refused. With a key size of 21, a text of 20 characters passes and one of 21 does not.
        const auto* End = static_cast<const std::uint8_t*>(std::memchr(Value, 0, std::size_t(Held)));
        // A text the key cannot hold whole would be compared by its cut
        // start, while its rest can still decide against a record's value
        // (characters the locale ignores, then a letter).
        return Value[0] != 0 && End != nullptr && End - Value < std::ptrdiff_t(FieldKeySize(*Field));
    }
    // Values other than narrow text must supply the field's full physical size: 4 bytes held for
    // an 8-byte field are refused.
    if (Held < Field->PhysicalSize()) return false;
    // Two leading zero bytes are an empty wide text, refused like an empty narrow one. For other
    // types zero bytes are an ordinary value.
    return !Text || Value[0] != 0 || Value[1] != 0;
}

// The index may answer the call only if it can answer every word of it: a single word that fails
// sends the whole call to the record test.
bool TDataCursor::IndexableTextSearch(const TExpToken* Call) {
    if (Call->ArgumentCount() < 2) return false;
    const TExpToken* Text = Call->Arguments[0];
    const TExpToken* Column = Call->Arguments[1];
    if (Column == nullptr || Column->Kind != Kind::ColumnName || !IsTextIndexedField(Column->FieldNo)) return false;
    if (!IsConstant(Text) || Text->IsNull || Text->DataType != TypeString || Text->Value() == nullptr) return false;
    // Held also limits strnlen below, so a text without a terminator is not read past its value.
    const std::int32_t Held = std::min(Text->ValueSize(), Text->ValueCapacity());
    if (Held <= 0) return false;
    const char* Chars = reinterpret_cast<const char*>(Text->Value());
    TLocaleStringList Words;
    ParseTextWords(TableName, Column->ColumnName(), true, false, Words,
                   std::string_view(Chars, strnlen(Chars, std::size_t(Held))));
    const std::uint32_t Locale = OpenTable().GetLocaleID();
    for (int i = 0; i < Words.Count(); ++i) {
        const std::string& Word = Words[i];
        // A trailing '*' marks a prefix and is left out of Length: "abc*" has length 3.
        const bool Prefix = Word.back() == '*';
        const std::size_t Length = Word.size() - (Prefix ? 1 : 0);
        // Keys keep MaxWordLength characters of a word: a longer word, or
        // a whole one that long, cannot be told from the longer words that
        // share its start.
        if (Length > text_index_key_layout::MaxWordLength ||
            (!Prefix && Length == text_index_key_layout::MaxWordLength))
            return false;
        // Only prefixes reach the stop word loop. With the stop word "the", the prefix "th*"
        // compares two characters, matches, and is refused.
        if (!Prefix) continue;
        // Stop words are not indexed, yet a record's stop word matches a
        // prefix; an empty prefix matches every one (a length of 0 would
        // compare the whole texts).
        for (int s = 0; s < StopWords.Count(); ++s)
            if (Length == 0 ||
                LocaleCompareText(Locale, StopWords[s].c_str(), Word.c_str(), true, std::int32_t(Length)) == 0)
                return false;
    }
    return true;
}

// ---- Analysis ----

std::int32_t TDataCursor::EstimatedRecords() const { return SaturatedCount(GetPhysicalRecordCount()); }

// Costs are measured in bytes read: 10000 records of 100 bytes cost 1000000. Index costs use the
// same unit, which makes the two comparable.
std::int64_t TDataCursor::FullScanCost() const {
    return SaturatedProduct(std::int64_t(GetPhysicalRecordCount()), std::int64_t(RecordSize));
}

// The guard lives for the whole walk because the leaves change the cursor's index number as they
// look for a usable index.
std::uint8_t TDataCursor::OptimizeFilter(TExpToken* Tree, bool Estimate) {
    if (Tree == nullptr) return 0;
    TFilterIndexGuard Guard(*this);
    return AnalyseFilterNode(Tree, Estimate);
}

// Writes OptimizeLevel into every node it visits, children before parents. The estimates start as
// a full scan and are replaced only where a better figure is found, so a level 0 leaf keeps the
// scan's count and cost.
std::uint8_t TDataCursor::AnalyseFilterNode(TExpToken* Node, bool Estimate) {
    if (Estimate) {
        Node->EstimatedCount = EstimatedRecords();
        Node->EstimatedCost = FullScanCost();
    }
    std::uint8_t Level = 0;
    // Without a column the result is the same for every record, so no index is needed. The walk
    // stops here and the nodes below get no level.
    if (!ContainsColumnReference(Node)) {
        Level = 2;
    } else if (Node->Kind == Kind::UnaryOperator && Node->Left != nullptr) {
        const std::uint8_t Operand = AnalyseFilterNode(Node->Left, Estimate);
        if (Node->Code == Code::Not) {
            // NOT never reaches 2, even over an operand at 2. Its cost adds reading the operand's
            // records: count 50, cost 700 and records of 100 bytes give 700 + 5000 = 5700.
            Level = Operand >= 1 ? 1 : 0;
            if (Estimate && Level == 1) {
                Node->EstimatedCount = Node->Left->EstimatedCount;
                Node->EstimatedCost =
                    SaturatedAdd(Node->Left->EstimatedCost,
                                 SaturatedProduct(Node->Left->EstimatedCount, std::int64_t(RecordSize)));
            }
        } else if (Node->Code == Code::Negate || Node->Code == Code::UnaryPlus) {
            Level = Operand;
            if (Estimate) {
                Node->EstimatedCount = Node->Left->EstimatedCount;
                Node->EstimatedCost = Node->Left->EstimatedCost;
            }
        }
    } else if (IsAnd(Node) && Node->Left != nullptr && Node->Right != nullptr) {
        // The returned levels are ignored on purpose: AnalyseAnd may lower one side to 0
        // afterwards, so the level of the AND is taken from the nodes once it has run.
        AnalyseFilterNode(Node->Left, Estimate);
        AnalyseFilterNode(Node->Right, Estimate);
        if (Estimate) AnalyseAnd(Node, Estimate);
        Level = AndOptimizeLevel(Node->Left->OptimizeLevel, Node->Right->OptimizeLevel);
    } else if (Node->Kind == Kind::BinaryOperator && Node->Code == Code::Or && Node->Left != nullptr &&
               Node->Right != nullptr) {
        const std::uint8_t A = AnalyseFilterNode(Node->Left, Estimate);
        const std::uint8_t B = AnalyseFilterNode(Node->Right, Estimate);
        Level = OrOptimizeLevel(A, B);
        if (Estimate && Level >= 1) {
            // A record matching both sides is counted twice: 300 and 200 give 500. The sum is made
            // in 64 bits before it is capped.
            Node->EstimatedCount = SaturatedCount(std::int64_t(Node->Left->EstimatedCount) +
                                                  std::int64_t(Node->Right->EstimatedCount));
            Node->EstimatedCost = SaturatedAdd(Node->Left->EstimatedCost, Node->Right->EstimatedCost);
        }
    } else if (IsComparison(Node) || Node->Kind == Kind::CompareOperator) {
        Level = AnalyseComparison(Node, Estimate);
    } else if (Node->Kind == Kind::ExtendedBinaryOperator) {
        Level = AnalysePredicate(Node, Estimate);
    }
    Node->OptimizeLevel = Level;
    return Level;
}

// Combines the two sides' estimates and may take the dearer side off its index. It changes the
// children, so it must run after both are analysed and before the AND's own level is computed.
void TDataCursor::AnalyseAnd(TExpToken* Node, bool Estimate) {
    (void)Estimate;
    TExpToken* Left = Node->Left;
    TExpToken* Right = Node->Right;
    // With equal costs neither side is lowered, and the shared cost is taken once rather than
    // doubled.
    if (Left->EstimatedCost == Right->EstimatedCost) {
        Node->EstimatedCount = std::min(Left->EstimatedCount, Right->EstimatedCount);
        Node->EstimatedCost = Left->EstimatedCost;
        return;
    }
    TExpToken* Cheaper = Left->EstimatedCost < Right->EstimatedCost ? Left : Right;
    TExpToken* Dearer = Cheaper == Left ? Right : Left;
    // Reading the few records the cheaper side leaves beats answering the
    // dearer side over its index.
    const std::int64_t ReadCheaper = SaturatedProduct(Cheaper->EstimatedCount, std::int64_t(RecordSize));
    // Example with 100-byte records: the cheaper side has count 10 and cost 140, the dearer costs
    // 5600. Reading 10 records costs 1000, so the dearer side drops to level 0 with count 10 and
    // cost 1000, and the AND costs 1140. Only the top node of the dearer side is changed.
    if (ReadCheaper < Dearer->EstimatedCost) {
        Dearer->OptimizeLevel = 0;
        Dearer->EstimatedCount = Cheaper->EstimatedCount;
        Dearer->EstimatedCost = ReadCheaper;
    }
    Node->EstimatedCount = std::min(Left->EstimatedCount, Right->EstimatedCount);
    Node->EstimatedCost = SaturatedAdd(Left->EstimatedCost, Right->EstimatedCost);
}

namespace {

// count × K, then + Trunc(count × K × f): f is 0.3 on a compressed index,
// else 0.4.
std::int64_t IndexAnswerCost(std::int32_t Count, std::uint16_t KeyLength, std::uint8_t Compression) {
    // At most 2^31 × 4106 × 4: no overflow in 64 bits.
    const std::int64_t Cost = std::int64_t(Count) * KeyLength;
    // The product is divided last, so the fraction is cut only once: 100 keys of 20 bytes cost
    // 2000 + 800 = 2800, or 2600 on a compressed index.
    return Cost + Cost * (Compression != 0 ? 3 : 4) / 10;
}

}  // namespace

// Expects the column on the left and the constant on the right; the mirrored form gets level 0. A
// result of 2 or 1 leaves the serving index selected.
std::uint8_t TDataCursor::AnalyseComparison(TExpToken* Node, bool Estimate) {
    if (Node->Left == nullptr || Node->Right == nullptr) return 0;
    const bool Partial = Node->Kind == Kind::CompareOperator;
    // A comparison with a partial length is answered for equal and not equal only; an ordering
    // there goes to the record test.
    if (Partial && Node->Code != Code::Equal && Node->Code != Code::NotEqual) return 0;
    if (!Partial && TExpressionVerifier::IsTextSearchCall(Node->Left)) {
        // Only the form the verifier makes of a bare TEXTSEARCH is the
        // TEXTSEARCH set; other comparisons of it are tested.
        const TExpToken* Right = Node->Right;
        // The size test comes before the 16-bit read of the boolean. A comparison with false is
        // refused, as the index lists the records that match.
        if (Node->Code != Code::Equal || !IsConstant(Right) || Right->IsNull || Right->DataType != TypeBoolean ||
            Right->ValueSize() < 2 || GetLittleEndian<std::int16_t>(Right->Value()) == 0 ||
            !IndexableTextSearch(Node->Left))
            return 0;
        SetIndexNumber(TextIndexNumber);
        if (Estimate) {
            // The text index keeps no sub-tree counts.
            Node->EstimatedCount = 0;
            // Zero count and cost make this the cheaper side of an AND, so AnalyseAnd lowers a
            // partner with any positive cost to level 0.
            Node->EstimatedCost = 0;
        }
        return 2;
    }
    bool CaseInsensitive = false;
    // On a bare column only the partial form can ask for an index that ignores case; an ordinary
    // comparison gets there through UPPER or LOWER.
    TExpToken* Column = FilterConditionColumn(Node->Left, Node->IgnoreCase, Partial && Node->IgnoreCase, CaseInsensitive);
    if (Column == nullptr || !IndexableConstant(Node->Right, *Column)) return 0;
    std::int32_t PartialLength = 0;
    if (Partial) {
        PartialLength = Node->PartialLength;
        if (PartialLength != 0) {
            // A prefix is a count of a string's leading characters, never
            // more than the constant holds nor than a key keeps.
            const TFieldDescriptor* Field = GetPhysicalFieldDesc(Column->FieldNo);
            // With a key size of 21 and the constant "abc", a length of 3 passes and 4 is refused,
            // since the constant has no fourth character.
            if (PartialLength < 0 || Field->EngineDataType() != TypeString ||
                Field->EngineDataSubType() == SubTypeWideChar || Node->Right->IsNull ||
                PartialLength >= std::int32_t(FieldKeySize(*Field)) ||
                std::size_t(PartialLength) > strnlen(reinterpret_cast<const char*>(Node->Right->Value()),
                                                      std::size_t(Node->Right->ValueSize())))
                return 0;
        }
    }
    if (!SelectFilterIndex(Column->FieldNo, CaseInsensitive, false)) return 0;
    // Not equal on a prefix is the one form left at 1, and its cost therefore adds reading every
    // record counted.
    const std::uint8_t Level = Partial && Node->Code == Code::NotEqual && PartialLength != 0 ? 1 : 2;
    if (Estimate) {
        // The count and the key length below come from the index SelectFilterIndex has just
        // selected, so this cannot move above that call.
        Node->EstimatedCount = EstimateConditionCount(Node->Code, *Column, Node->Right, PartialLength);
        Node->EstimatedCost = IndexAnswerCost(Node->EstimatedCount, IndexInfo_->KeyLength, IndexInfo_->Compression);
        if (Level == 1)
            Node->EstimatedCost =
                SaturatedAdd(Node->EstimatedCost, SaturatedProduct(Node->EstimatedCount, std::int64_t(RecordSize)));
    }
    return Level;
}

// Answers lists and ranges over one column. All constants must be indexable: one that is not sends
// the whole predicate to the record test.
std::uint8_t TDataCursor::AnalysePredicate(TExpToken* Node, bool Estimate) {
    const std::uint8_t C = Node->Code;
    const bool List = C == Code::InList || C == Code::NotInList;
    const bool Between = C == Code::Between || C == Code::NotBetween;
    if (!List && !Between) return 0;
    const std::int32_t Count = Node->ArgumentCount();
    // The first argument is the column, so a list needs at least one constant after it and a range
    // exactly two, lower bound then upper.
    if (List ? Count < 2 : Count != 3) return 0;
    bool CaseInsensitive = false;
    TExpToken* Column = FilterConditionColumn(Node->Arguments[0], Node->IgnoreCase, false, CaseInsensitive);
    if (Column == nullptr) return 0;
    for (std::int32_t i = 1; i < Count; ++i)
        if (!IndexableConstant(Node->Arguments[std::size_t(i)], *Column)) return 0;
    if (!SelectFilterIndex(Column->FieldNo, CaseInsensitive, false)) return 0;
    if (Estimate) {
        std::int64_t Estimated = 0;
        if (List) {
            // The counts per constant are added without looking for repeats: IN (5, 5) counts the
            // keys of 5 twice.
            const std::uint8_t Op = C == Code::InList ? Code::Equal : Code::NotEqual;
            for (std::int32_t i = 1; i < Count; ++i)
                Estimated += EstimateConditionCount(Op, *Column, Node->Arguments[std::size_t(i)], 0);
        } else {
            // The smaller of the two open ranges stands for the closed one: 700 keys up to the
            // upper bound and 600 from the lower give 600, even if fewer lie between them.
            Estimated = std::min(EstimateConditionCount(Code::LessOrEqual, *Column, Node->Arguments[2], 0),
                                 EstimateConditionCount(Code::GreaterOrEqual, *Column, Node->Arguments[1], 0));
        }
        Node->EstimatedCount = SaturatedCount(Estimated);
        Node->EstimatedCost = IndexAnswerCost(Node->EstimatedCount, IndexInfo_->KeyLength, IndexInfo_->Compression);
    }
    return 2;
}

// ---- Estimates ----

bool TDataCursor::BuildConstantKey(const TExpToken& Column, const TExpToken* Constant, std::uint8_t* Key) {
    // Clearing first means a false return leaves a complete NULL key, all zero, rather than
    // whatever the buffer held.
    std::memset(Key, 0, KeyImageSize);
    if (Constant == nullptr || Constant->IsNull) return false;
    const TFieldDescriptor* Field = GetPhysicalFieldDesc(Column.FieldNo);
    // The extra byte is the marker in front of the field's key; both must fit the image before
    // anything is encoded.
    if (Field == nullptr || std::size_t(FieldKeySize(*Field)) + 1 > KeyImageSize) RaiseCursorError(REZEZO_HEADERCORRUPT);
    // The encoder upper-cases a string in place and reads the field's
    // physical size: it gets a zero-padded copy, the tree keeps its value.
    std::vector<std::uint8_t>& Value = FilterKeyValue;
    // The buffer is a member reused between calls, so assign wipes the previous constant. The copy
    // below leaves the last byte alone, which keeps a text terminated.
    Value.assign(std::size_t(std::max(FieldValueBufferSize(*Field), Field->PhysicalSize())) + 1, 0);
    const std::int32_t Held = std::min(Constant->ValueSize(), Constant->ValueCapacity());
    if (Held > 0 && Constant->Value() != nullptr)
        std::memcpy(Value.data(), Constant->Value(), std::min(std::size_t(Held), Value.size() - 1));
    // A leading 1 marks a value, where a NULL key has 0 and so sorts below every value.
    Key[0] = 1;
    EncodeFieldKey(*Field, Value.data(), Key, IndexInfo_->CaseInsensitive, OpenTable().GetLocaleID());
    return true;
}

// Counts the keys matching one operator on the selected index. A result of 0 can also mean that no
// index is selected or that it keeps no counts.
std::int32_t TDataCursor::EstimateConditionCount(std::uint8_t Op, const TExpToken& Column, const TExpToken* Constant,
                                                 std::int32_t PartialLength) {
    const TFieldDescriptor* Field = GetPhysicalFieldDesc(Column.FieldNo);
    if (Field == nullptr || IndexNumber == NoIndex || IndexInfo_->NoCounts) return 0;
    const std::uint8_t Type = Field->EngineDataType();
    const std::uint16_t KeySize = FieldKeySize(*Field);
    // Clamping before the narrowing keeps a negative or oversized length from wrapping into a
    // false 16-bit one.
    const std::uint16_t Partial = std::uint16_t(std::clamp<std::int32_t>(PartialLength, 0, KeySize));
    // Four images in one block: a start and end pair for the first range, and a second pair for
    // the upper range of not equal.
    std::vector<std::uint8_t> Keys(4 * KeyImageSize);
    std::uint8_t* Start = Keys.data();
    std::uint8_t* End = Start + KeyImageSize;
    const bool HasValue = BuildConstantKey(Column, Constant, Start);
    // No key sorts below NULL, so less than NULL selects nothing. Greater than NULL selects
    // nothing either, except on strings, where the count goes on.
    if (!HasValue && ((Type != TypeString && (Op == Code::Greater || Op == Code::Less)) ||
                      (Type == TypeString && Op == Code::Less)))
        return 0;
    const auto Count = [&](std::uint8_t RangeOp, std::uint8_t* From, std::uint8_t* To, bool NoNullExclusion) {
        BuildKeyRange(RangeOp, Type, KeySize, Partial, From, To, !HasValue, NoNullExclusion);
        return std::int64_t(CountKeysInRange(From, To));
    };
    if (Op == Code::NotEqual && HasValue) {
        // Not equal on a prefix is everything minus the matches: 10000 records with 300 sharing
        // the prefix give 9700.
        if (Partial != 0) return SaturatedCount(std::int64_t(EstimatedRecords()) - Count(Code::Equal, Start, End, false));
        std::uint8_t* Above = End + KeyImageSize;
        // The key is copied before the first count, because the range builder receives Start as
        // writable. The two ranges are then added: 400 keys below and 580 above give 980.
        std::memcpy(Above, Start, KeyImageSize);
        const std::int64_t Below = Count(Code::Less, Start, End, true);
        return SaturatedCount(Below + Count(Code::Greater, Above, Above + KeyImageSize, true));
    }
    return SaturatedCount(Count(Op, Start, End, false));
}

// ---- Reordering ----

TExpToken* TDataCursor::BetterCondition(TExpToken* A, TExpToken* B, bool Estimate) {
    // The cheaper condition wins, but B at level 0 cannot displace an A that has an index: A at
    // level 2 costing 900 stays ahead of B at level 0 costing 500.
    if (Estimate && A->EstimatedCost != B->EstimatedCost) {
        if (B->EstimatedCost < A->EstimatedCost && (B->OptimizeLevel != 0 || A->OptimizeLevel == 0)) return B;
        return A;
    }
    // Without estimates, or at equal cost, the higher level wins. A tie returns A, so equal
    // conditions keep their order.
    if ((A->OptimizeLevel == 0 && B->OptimizeLevel >= 1) || (A->OptimizeLevel == 1 && B->OptimizeLevel == 2)) return B;
    return A;
}

// Finds the best operand of a chain of nested ANDs, treating any other node as a single operand.
// On the way down it records Parent and AndDepth, which the reordering needs to place the result.
TExpToken* TDataCursor::BestInAndChain(TExpToken* Parent, TExpToken* Node, bool Estimate) {
    if (!IsAnd(Node) || Node->Left == nullptr || Node->Right == nullptr) {
        Node->Parent = Parent;
        return Node;
    }
    for (TExpToken* Operand : {Node->Left, Node->Right}) {
        Operand->Parent = Node;
        Operand->AndDepth = Node->AndDepth + 1;
    }
    TExpToken* A = BestInAndChain(Node, Node->Left, Estimate);
    TExpToken* B = BestInAndChain(Node, Node->Right, Estimate);
    return BetterCondition(A, B, Estimate);
}

// Brings the best condition to the left, then does the same for both subtrees, and reports whether
// anything moved. It descends through ANDs only, so an AND below an OR or NOT keeps its order.
bool TDataCursor::ReorderAndChains(TExpToken* Tree, bool Estimate) {
    if (Tree == nullptr) return false;
    // Depths are counted anew from each subtree's root, so values left over from an earlier
    // exchange do no harm.
    Tree->AndDepth = 1;
    if (!IsAnd(Tree) || Tree->Left == nullptr || Tree->Right == nullptr) return false;
    Tree->Left->AndDepth = 2;
    Tree->Right->AndDepth = 2;
    TExpToken* L = BestInAndChain(Tree, Tree->Left, Estimate);
    TExpToken* R = BestInAndChain(Tree, Tree->Right, Estimate);
    bool Changed = false;
    if (BetterCondition(L, R, Estimate) == L) {
        // In (a AND b) AND c with a best, a lies at depth 3 and c at 2. Exchanging them and then
        // swapping the operands gives a AND (c AND b), with a on top.
        if (L->AndDepth > R->AndDepth) {
            ExchangeTreeNodes(L, R);
            SwapOperands(Tree);
            Changed = true;
        }
    } else {
        Changed = true;
        // In a AND (b AND c) with c best, exchanging a and c is enough. When R is no deeper than
        // L, moving the whole right side to the left does it.
        if (R->AndDepth > L->AndDepth)
            ExchangeTreeNodes(L, R);
        else
            SwapOperands(Tree);
    }
    // Runs after the exchange so that it works on the new operands. Both results are stored first,
    // as calls inside the || would skip the right subtree once something had changed.
    const bool LeftChanged = ReorderAndChains(Tree->Left, Estimate);
    const bool RightChanged = ReorderAndChains(Tree->Right, Estimate);
    return Changed || LeftChanged || RightChanged;
}

}  // namespace rezezo
