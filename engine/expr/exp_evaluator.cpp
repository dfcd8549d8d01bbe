/*
 * Computes the value of an expression tree for one record by walking it recursively, with results
 * stored in the nodes themselves. EvaluateExpression packs the record buffer, owner, column
 * callback and locale into a TEvaluation and hands it to EvaluateNode, which picks a helper by the
 * node's kind; the helpers evaluate their operands through EvaluateNode again and then write into
 * their own node. Column values come from the callback, while constants are used as they stand.
 * EvaluateCast brings a value to the type of the receiving node, custom functions go out through
 * the engine's hook, and EvaluateIntoConstant stores a result as a constant of a target type.
 */
#include "engine/expr/exp_evaluator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/function_table.h"
#include "engine/core/text/like_pattern.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_operators.h"
#include "engine/expr/exp_values.h"
#include "engine/core/values/param_blob_reference.h"
#include "engine/expr/value_conversion.h"
#include "platform/os/codepage1250.h"

namespace rezezo {

namespace Code = ExpOperatorCode;

// What the evaluator keeps of an IN list between rows (TExpToken::ListIndex).
struct TInListIndex {
    bool Usable = false;  // Values hold every entry
    // The argument list the set was made from: another list makes another.
    TExpToken* const* Entries = nullptr;
    // Number of arguments, the tested value at index 0 included, so one more than the list has
    // entries.
    std::size_t Count = 0;
    // Duplicates may stay in, as the binary search just asks whether a value is present.
    std::vector<std::int64_t> Values;  // sorted
};

namespace {

// BLOBs count as text here, so they can be concatenated with strings and take the partial
// comparison.
bool IsTextType(std::uint8_t Type) { return Type == TypeString || Type == TypeBLOB; }

// Turns a missing child into an error that names the parent node, so callers can use the reference
// without a null check.
TExpToken& NeededOperand(const TExpToken& Token, TExpToken* Operand) {
    if (!Operand) RaiseIllegalNode(Token);
    return *Operand;
}

// The 16-bit value a condition is tested by.
std::int16_t ConditionValue(const TExpToken& Token) { return ReadSmallIntValue(Token); }

bool BooleanResult(const TExpToken& Token) { return ReadSmallIntValue(Token) != 0; }

// Kept out of the recursive frames: each helper below that holds more
// than a few words runs after its operands are evaluated.

[[gnu::noinline]] void RaiseColumnWithoutCallback(const TExpToken& Token) {
    RaiseExpressionInternalError("Column \"" + Token.ColumnName() + "\" specified illegally");
}

[[gnu::noinline]] void RaiseIllegalFunction(const TExpToken& Token) {
    RaiseExpressionInternalError("Function \"" + Token.Text + "\" specified illegally");
}

// Token := Left <Code> Right by the operator rules; false when the pair
// has no rule.
bool CompareInto(TExpToken& Token, std::uint8_t Compare, const TExpToken& Left, const TExpToken& Right,
                 std::uint32_t Locale) {
    // The false is written first because a pair without a rule leaves it standing. Token's
    // previous value is lost, so callers pass a node whose value they no longer need or are about
    // to overwrite.
    WriteBooleanValue(Token, false);
    EvaluateBinaryOperator(Compare, Left, Right, Token, Locale);
    return BooleanResult(Token);
}

// A NULL value or pattern counts as no match, so LIKE gives false and NOT LIKE gives true for it.
void EvaluateLike(TExpToken& Token, const TEvaluation& E) {
    TExpToken& Value = NeededArgument(Token, 0);
    TExpToken& Pattern = NeededArgument(Token, 1);
    EvaluateNode(Value, E);
    EvaluateNode(Pattern, E);
    bool Match = false;
    if (!Value.IsNull && !Pattern.IsNull) {
        char Escape = 0;
        // The optional third argument is read as it stands, without being evaluated, and its first
        // byte is the escape character. Zero means that none was given.
        if (const TExpToken* EscapeToken = Token.GetArgument(2))
            if (EscapeToken->Value() && EscapeToken->ValueCapacity() > 0 && EscapeToken->ValueSize() > 0)
                Escape = static_cast<char>(EscapeToken->Value()[0]);
        // The matcher takes zero-terminated text, so both values are copied into strings that last
        // until the call is over.
        Match = MatchLikePattern(E.Locale, std::string(ReadTextValue(Value)).c_str(),
                                 std::string(ReadTextValue(Pattern)).c_str(), Escape);
    }
    WriteBooleanValue(Token, Token.Code == Code::NotLike ? !Match : Match);
}

bool IsIntegerFamily(std::uint8_t Type) {
    // Asks the operator rules themselves, so the set is used for just those types that the
    // entry-by-entry comparison would also compare as integers.
    return BinaryOperatorRule(Code::Equal, Type, TypeLargeInt) == TBinaryRule::CompareIntegers;
}

// Shorter lists are compared entry by entry.
constexpr std::size_t MinIndexedInListEntries = 32;

// The set of a list whose entries are all integer constants written in the
// statement: a "?" marker takes a new value at each run, so a list with one
// is compared entry by entry, as is one with a NULL or any other value.
std::shared_ptr<const TInListIndex> MakeInListIndex(const TExpToken& Token) {
    // An index is returned even when it is not usable. The list it was made for is remembered, so
    // an unsuitable list is not examined again for the next row.
    auto Index = std::make_shared<TInListIndex>();
    Index->Entries = Token.Arguments.data();
    Index->Count = Token.Arguments.size();
    // The tested value is one of the arguments: 32 arguments are 31 entries and stay unindexed, 33
    // arguments are 32 entries and get a set.
    if (Token.Arguments.size() <= MinIndexedInListEntries) return Index;
    Index->Values.reserve(Token.Arguments.size() - 1);
    // Starts at 1 to pass over the tested value. One unsuitable entry ends the work with Usable
    // still false, so a half-filled Values is not searched.
    for (std::size_t Entry = 1; Entry < Token.Arguments.size(); ++Entry) {
        const TExpToken* Value = Token.Arguments[Entry];
        if (!Value || Value->Kind != TokenKind::ConstantValue || Value->Text == "?" || Value->IsNull ||
            !IsIntegerFamily(Value->DataType))
            return Index;
        Index->Values.push_back(ReadIntegerFamilyValue(*Value));
    }
    // The binary search in EvaluateInList needs ascending order.
    std::sort(Index->Values.begin(), Index->Values.end());
    Index->Usable = true;
    return Index;
}

// Looks the tested value up in the kept set when it can, and otherwise compares it with the
// entries in order. Both ways must give the same answer, since the set is just a faster form of
// the loop.
void EvaluateInList(TExpToken& Token, const TEvaluation& E) {
    TExpToken& Tested = NeededArgument(Token, 0);
    EvaluateNode(Tested, E);
    const TInListIndex* Set = Token.ListIndex.get();
    // The set belongs to one argument array, known by its address and length. If either differs,
    // the set is made anew before it is used.
    if (!Set || Set->Entries != Token.Arguments.data() || Set->Count != Token.Arguments.size()) {
        Token.ListIndex = MakeInListIndex(Token);
        Set = Token.ListIndex.get();
    }
    // Two integers are equal by value whatever their widths, as the
    // comparison below has them.
    if (Set->Usable && !Tested.IsNull && IsIntegerFamily(Tested.DataType)) {
        const bool Found = std::binary_search(Set->Values.begin(), Set->Values.end(), ReadIntegerFamilyValue(Tested));
        WriteBooleanValue(Token, Token.Code == Code::NotInList ? !Found : Found);
        return;
    }
    bool Found = false;
    // Stops at the first match, so later entries are not evaluated. For 7 NOT IN (1, 7, 9) the 9
    // is left alone, Found is true and the node becomes false.
    for (std::int32_t Index = 1; Index < Token.ArgumentCount() && !Found; ++Index) {
        TExpToken& Entry = NeededArgument(Token, Index);
        EvaluateNode(Entry, E);
        // The node's own value serves as scratch space for the comparison; the final result
        // overwrites it after the loop.
        Found = CompareInto(Token, Code::Equal, Tested, Entry, E.Locale);
    }
    WriteBooleanValue(Token, Token.Code == Code::NotInList ? !Found : Found);
}

// The three operands are evaluated up front, but the upper bound is compared only if the lower one
// holds. Both bounds are inclusive: 5 BETWEEN 5 AND 9 is true.
void EvaluateBetween(TExpToken& Token, const TEvaluation& E) {
    TExpToken& Tested = NeededArgument(Token, 0);
    TExpToken& Low = NeededArgument(Token, 1);
    TExpToken& High = NeededArgument(Token, 2);
    EvaluateNode(Tested, E);
    EvaluateNode(Low, E);
    EvaluateNode(High, E);
    const bool Inside = CompareInto(Token, Code::GreaterOrEqual, Tested, Low, E.Locale) &&
                        CompareInto(Token, Code::LessOrEqual, Tested, High, E.Locale);
    WriteBooleanValue(Token, Token.Code == Code::NotBetween ? !Inside : Inside);
}

// The predicate's own query runs the holder's sub-query for the tested
// value; the tested operand is evaluated by that run, not here.
void EvaluateInSubQuery(TExpToken& Token) {
    const TExpToken& Holder = NeededArgument(Token, 1);
    TDataQuery* SubQuery = Holder.Query.Query();
    TDataQuery* Runner = Token.Query.Query();
    // Two queries are needed: the holder's, which is run, and the predicate's own, which runs it.
    // If either is missing the node cannot be evaluated.
    if (!SubQuery || !Runner) RaiseIllegalNode(Token);
    Runner->ExecuteSubQuery(SubQuery, &Token);
    // One row is enough, whatever it contains.
    const bool Found = SubQuery->ResultRecordCount() > 0;
    WriteBooleanValue(Token, Token.Code == Code::NotInSubQuery ? !Found : Found);
}

void EvaluatePredicate(TExpToken& Token, const TEvaluation& E) {
    switch (Token.Code) {
    case Code::Like: case Code::NotLike: EvaluateLike(Token, E); return;
    case Code::InList: case Code::NotInList: EvaluateInList(Token, E); return;
    case Code::Between: case Code::NotBetween: EvaluateBetween(Token, E); return;
    case Code::InSubQuery: case Code::NotInSubQuery: EvaluateInSubQuery(Token); return;
    // Another code leaves the node's value as it was.
    default: return;
    }
}

// AND and OR evaluate the right side only when the left one does not settle the result. Other
// operators evaluate both sides and leave the work to the operator rules.
void EvaluateBinary(TExpToken& Token, const TEvaluation& E) {
    TExpToken& Left = NeededOperand(Token, Token.Left);
    EvaluateNode(Left, E);
    if (Token.Code == Code::And || Token.Code == Code::Or) {
        const std::int16_t Value = ConditionValue(Left);
        // True for AND with a zero left side and for OR with a non-zero one. For 0 AND x both
        // comparisons are true, for 1 OR x both are false, so x is skipped; for 1 AND x they
        // differ and x is evaluated.
        if ((Value == 0) == (Token.Code == Code::And)) {
            WriteSmallIntValue(Token, Value);
            return;
        }
    }
    TExpToken& Right = NeededOperand(Token, Token.Right);
    EvaluateNode(Right, E);
    if (Token.Code == Code::Add && IsTextType(Left.DataType) && IsTextType(Right.DataType)) {
        // Both sizes count a terminator and the result needs one: 'ab' (3) plus 'cd' (3) gives 5.
        // The sum is made in 64 bits so that two large sizes do not overflow, and it must be set
        // before the operator writes the text.
        SetResultSize(Token, std::max<std::int64_t>(std::int64_t{Left.ValueSize()} + Right.ValueSize() - 1, 1));
        Token.Scale = 0;
    }
    EvaluateBinaryOperator(Token.Code, Left, Right, Token, E.Locale);
}

// The left operand's type alone decides between the text comparison, which honours the partial
// length and the case flag, and the general operator rules.
void EvaluateCompare(TExpToken& Token, const TEvaluation& E) {
    TExpToken& Left = NeededOperand(Token, Token.Left);
    TExpToken& Right = NeededOperand(Token, Token.Right);
    EvaluateNode(Left, E);
    EvaluateNode(Right, E);
    if (IsTextType(Left.DataType))
        EvaluatePartialCompare(Token.Code, static_cast<std::uint16_t>(Token.PartialLength & 0xFFFF), Token.IgnoreCase,
                               Left, Right, Token, E.Locale);
    else
        EvaluateBinaryOperator(Token.Code, Left, Right, Token, E.Locale);
}

// Clears the bytes along with setting the flag, so that nothing of an earlier row's value stays in
// the node.
void SetNullValue(TExpToken& Token) {
    Token.IsNull = true;
    ZeroValue(Token);
}

// Evaluates just the branch that is taken, so an error in the other branch does not surface.
// Except for NULLIF, the chosen value passes through EvaluateCast, because the branches may differ
// in type from the node.
void EvaluateConditional(TExpToken& Token, const TEvaluation& E) {
    switch (Token.Code) {
    case Code::If: {
        TExpToken& Condition = NeededArgument(Token, 0);
        EvaluateNode(Condition, E);
        TExpToken& Chosen = NeededArgument(Token, ConditionValue(Condition) != 0 ? 1 : 2);
        EvaluateNode(Chosen, E);
        EvaluateCast(Token, Chosen);
        return;
    }
    case Code::IfNull: {
        TExpToken& Tested = NeededArgument(Token, 0);
        EvaluateNode(Tested, E);
        // Argument 1 is the answer for NULL and argument 2 the answer for anything else; the
        // tested value itself is not returned.
        TExpToken& Chosen = NeededArgument(Token, Tested.IsNull ? 1 : 2);
        EvaluateNode(Chosen, E);
        EvaluateCast(Token, Chosen);
        return;
    }
    case Code::Coalesce:
        // Arguments after the first one with a value are not evaluated. If none has a value, or
        // there are no arguments, the node becomes NULL below.
        for (std::int32_t Index = 0; Index < Token.ArgumentCount(); ++Index) {
            TExpToken& Argument = NeededArgument(Token, Index);
            EvaluateNode(Argument, E);
            if (!Argument.IsNull) {
                EvaluateCast(Token, Argument);
                return;
            }
        }
        SetNullValue(Token);
        return;
    case Code::NullIf: {
        TExpToken& First = NeededArgument(Token, 0);
        TExpToken& Second = NeededArgument(Token, 1);
        // The third argument is a spare node that takes the comparison's boolean, so the function
        // node is not used as scratch space before its value is assigned.
        TExpToken& Scratch = NeededArgument(Token, 2);
        EvaluateNode(First, E);
        EvaluateNode(Second, E);
        if (CompareInto(Scratch, Code::Equal, First, Second, E.Locale)) {
            SetNullValue(Token);
        } else {
            Token.AssignValue(First);
            Token.IsNull = false;
        }
        return;
    }
    case Code::Case: {
        const TExpToken& Conditions = NeededArgument(Token, 0);
        const TExpToken& Results = NeededArgument(Token, 1);
        // Conditions and results are two parallel lists: the result at an index belongs to the
        // condition at the same index. They are walked here directly, so results that are not
        // chosen stay unevaluated.
        const std::int32_t Count = Conditions.ArgumentCount();
        for (std::int32_t Index = 0; Index < Count; ++Index) {
            TExpToken& Condition = NeededArgument(Conditions, Index);
            EvaluateNode(Condition, E);
            if (ConditionValue(Condition) != 0) {
                TExpToken& Result = NeededArgument(Results, Index);
                EvaluateNode(Result, E);
                EvaluateCast(Token, Result);
                return;
            }
        }
        // A result beyond the last condition is the ELSE: with two conditions and three results it
        // is the one at index 2.
        if (Results.ArgumentCount() > Count) {
            TExpToken& Else = NeededArgument(Results, Count);
            EvaluateNode(Else, E);
            EvaluateCast(Token, Else);
        }
        return;
    }
    default:  // the two CASE lists
        for (std::int32_t Index = 0; Index < Token.ArgumentCount(); ++Index)
            EvaluateNode(NeededArgument(Token, Index), E);
        return;
    }
}

[[gnu::noinline]] void EvaluateTextIndexFunction(TExpToken& Token, const TEvaluation& E) {
    TExpToken& Words = NeededArgument(Token, 0);
    TExpToken& Column = NeededArgument(Token, 1);
    EvaluateNode(Words, E);
    EvaluateNode(Column, E);
    TSourceTable* Source = Column.SourceTable;
    if (Token.Code == Code::TextSearch) {
        bool Found = false;
        // Length is the value size less its terminator, kept within the buffer: a size of 10 with
        // a capacity of 6 gives 6 bytes, and a column without a value gives 0. Without a source
        // table the search finds nothing.
        if (Source) {
            // The column's bytes as held, not cut at a zero.
            const std::size_t Length = Column.Value()
                ? static_cast<std::size_t>(std::min(std::max(Column.ValueSize() - 1, 0), Column.ValueCapacity()))
                : 0;
            const std::string_view Text(reinterpret_cast<const char*>(Column.Value()), Length);
            Found = Source->TextSearch(Column.FieldNo, Column.ColumnName(), ReadTextValue(Words), Text);
        }
        WriteBooleanValue(Token, Found);
    } else {
        const std::int32_t Count =
            Source ? Source->TextOccurs(Column.FieldNo, Column.ColumnName(), ReadTextValue(Words),
                                        ReadTextValue(Column))
                   : 0;
        WriteIntegerValue(Token, Count);
    }
}

// Handles the functions that need the tree, the source table or the engine, and leaves the rest to
// EvaluateScalarFunction.
void EvaluateFunction(TExpToken& Token, const TEvaluation& E) {
    switch (Token.Code) {
    case Code::Sum: case Code::RunSum: case Code::Count: case Code::Min: case Code::Max: case Code::Avg:
    case Code::StdDev: {
        TExpToken& Argument = NeededArgument(Token, 0);
        EvaluateNode(Argument, E);
        // Nothing is accumulated here: an aggregate node just takes its argument's value for the
        // current record.
        Token.AssignValue(Argument);
        return;
    }
    case Code::Cast: {
        TExpToken& Argument = NeededArgument(Token, 0);
        EvaluateNode(Argument, E);
        EvaluateCast(Token, Argument);
        return;
    }
    case Code::If: case Code::IfNull: case Code::Coalesce: case Code::NullIf: case Code::Case:
    case Code::CaseWhenList: case Code::CaseResultList:
        EvaluateConditional(Token, E);
        return;
    case Code::TextSearch: case Code::TextOccurs: EvaluateTextIndexFunction(Token, E); return;
    case Code::LastAutoInc: case Code::IdentCurrent:
        // Both functions read the same counter, and a node without a source table gives 0.
        WriteIntegerValue(Token, Token.SourceTable ? Token.SourceTable->GetLastAutoInc() : 0);
        return;
    case Code::CustomFunction:
        CallCustomFunction(&Token, E.RecordBuffer, E.Owner, E.ColumnCallback, E.Locale);
        return;
    default:
        EvaluateScalarFunction(Token, E);
        return;
    }
}

// ---- Custom functions ----

constexpr std::size_t MaxParameterNameLength = 60;

// Builds names such as Artikli_Naziv_1 for a column and Param_2 for anything else. The source
// table's name is preferred to the one written in the node.
std::string ParameterName(const TExpToken& Argument, std::int32_t Number) {
    std::string Name;
    if (Argument.Kind == TokenKind::ColumnName) {
        const std::string Table = Argument.SourceTable ? Argument.SourceTable->TableName() : Argument.TableName();
        Name = Table + "_" + Argument.ColumnName() + "_" + std::to_string(Number);
    } else {
        Name = "Param_" + std::to_string(Number);
    }
    // The cut is made at the end, so a long name loses its number first: 40 characters of table
    // and 30 of column make 73 with the number. The descriptor's field number still tells
    // parameters apart.
    if (Name.size() > MaxParameterNameLength) Name.resize(MaxParameterNameLength);
    return Name;
}

// The has-value byte of an argument whose external value lies at Value; a
// BLOB's is decided by its caller.
bool HasParameterValue(const TExpToken& Argument, std::uint8_t* Value, std::size_t Size) {
    if (Argument.IsNull) return false;
    const std::uint8_t Type = Argument.GetDataType();
    if (Type != TypeString) return true;
    // Besides giving the answer, this strips trailing blanks from the block's copy: "ab  " becomes
    // "ab" and "   " has no value. Fixed-length text keeps its blanks, so three of them do count
    // as a value.
    std::size_t Length = strnlen(reinterpret_cast<const char*>(Value), Size);
    if (Argument.GetDataSubType() != SubTypeFixedChar)
        while (Length > 0 && Value[Length - 1] == ' ') Value[--Length] = 0;
    return Length > 0;
}

// Works in fixed steps: find the definition, evaluate the arguments, lay out the descriptors, fill
// the block, call the hook, store the answer. The layout needs evaluated arguments, because a
// text's size depends on its value.
void CallCustomFunctionOf(TExpToken& Token, const TEvaluation& E) {
    if (!Token.FunctionDefinition) {
        // The lookup is done once per node; the definition found is kept for later rows.
        Token.FunctionDefinition = Engine().FindFunction(Token.Text);
        if (!Token.FunctionDefinition) RaiseIllegalFunction(Token);
    }
    const std::int32_t Count = Token.FunctionDefinition->ParamCount;
    // Too few arguments is an error, while extra ones are neither evaluated nor passed on.
    if (Token.ArgumentCount() < Count) RaiseIllegalFunction(Token);
    for (std::int32_t Index = 0; Index < Count; ++Index) {
        if (!Token.GetArgument(Index)) RaiseIllegalFunction(Token);
        EvaluateNode(*Token.GetArgument(Index), E);
    }

    std::vector<TFieldDescriptor> Descriptors(static_cast<std::size_t>(Count));
    std::int64_t Offset = 0;
    for (std::int32_t Index = 0; Index < Count; ++Index) {
        const TExpToken& Argument = *Token.GetArgument(Index);
        const std::int32_t Size = Argument.GetDataSize();
        // Size and offset are checked before they are narrowed to 16 bits, where 70,000 would turn
        // into 4,464. The limit holds for where a parameter starts, so the block as a whole may be
        // longer than 65,535 bytes.
        if (Size < 0 || Size > std::numeric_limits<std::uint16_t>::max() ||
            Offset > std::numeric_limits<std::uint16_t>::max())
            RaiseIllegalNode(Token);
        TFieldDescriptor& Field = Descriptors[static_cast<std::size_t>(Index)];
        Field.SetFieldNo(static_cast<std::int16_t>(Index + 1));
        Field.SetFieldName(ParameterName(Argument, Index + 1));
        Field.SetEngineDataType(Argument.GetDataType());
        Field.SetEngineDataSubType(Argument.GetDataSubType());
        Field.SetPhysicalSize(static_cast<std::uint16_t>(Size));
        Field.SetPhysicalDecimals(Argument.Scale);
        Field.SetNullOffset(static_cast<std::uint16_t>(Offset));
        // The extra byte is the has-value byte before the value: sizes 5 and 4 put the parameters
        // at 0 and 6, and the next one at 11.
        Offset += Size + 1;
    }
    // At least one byte, so the handler gets a real buffer even for a function without parameters.
    // The vector starts zeroed, which the empty BLOB case below relies on.
    std::vector<std::uint8_t> Block(static_cast<std::size_t>(std::max<std::int64_t>(Offset, 1)));
    // The BLOB and long-text values: views of the argument nodes, which
    // outlive the call.
    std::vector<TParamBlobView> Blobs;
    for (std::int32_t Index = 0; Index < Count; ++Index) {
        const TExpToken& Argument = *Token.GetArgument(Index);
        const TFieldDescriptor& Field = Descriptors[static_cast<std::size_t>(Index)];
        std::uint8_t* Value = Block.data() + Field.NullOffset() + 1;
        const std::size_t Size = Field.PhysicalSize();
        if (Argument.GetDataType() == TypeBLOB) {
            // An empty one has no value: its reference stays all zero.
            const TParamBlobView Bytes = Argument.GetBlobView();
            const bool HasValue = !Argument.IsNull && !Bytes.empty();
            if (HasValue) {
                // Added before the reference is written, because the reference carries the
                // position counted from 1, which is the list's size after the addition.
                Blobs.push_back(Bytes);
                Argument.GetValue({Value, Size}, static_cast<std::uint32_t>(Blobs.size()));
            }
            Block[Field.NullOffset()] = HasValue ? 1 : 0;
            continue;
        }
        Argument.GetValue({Value, Size});
        // Must follow GetValue, as it examines and trims the bytes just copied. The argument node
        // keeps its own text.
        Block[Field.NullOffset()] = HasParameterValue(Argument, Value, Size) ? 1 : 0;
    }

    std::uint32_t ResultSize = 0;
    TFunctionResult Result;
    try {
        Engine().DoCustomFunction(korvex::os::Cp1250Upper(Token.Text), static_cast<std::uint8_t>(Count), Descriptors.data(),
                                  Block.data(), Blobs, Token.DataType, ResultSize, Result);
    } catch (...) {
        // The application's failure is the function's NULL.
        Result.reset();
    }
    // No result is a normal answer and gives NULL, just as a failure does.
    if (!Result) {
        SetNullValue(Token);
        return;
    }
    // The node takes the size the application reported, and the buffer is grown before the copy.
    // IsNull is not touched here: EvaluateNode has cleared it before a call that comes through the
    // tree.
    SetResultSize(Token, ResultSize);
    GrowValue(Token, ResultSize);
    ZeroValue(Token);
    if (ResultSize != 0) std::memcpy(Token.Value(), Result.get(), ResultSize);
}

}  // namespace

TExpToken& NeededArgument(const TExpToken& Token, std::int32_t Index) {
    TExpToken* Argument = Token.GetArgument(Index);
    if (!Argument) RaiseIllegalNode(Token);
    return *Argument;
}

// The single point through which the helpers recurse, so the stack depth follows the depth of the
// tree. Flags left from the previous row are reset here, before the node's new value is worked
// out.
void EvaluateNode(TExpToken& Token, const TEvaluation& E) {
    Token.ValueLost = false;
    switch (Token.Kind) {
    case TokenKind::UnaryOperator: {
        Token.IsNull = false;
        TExpToken& Operand = NeededOperand(Token, Token.Left);
        EvaluateNode(Operand, E);
        EvaluateUnaryOperator(Token.Code, Operand, Token);
        return;
    }
    case TokenKind::BinaryOperator:
        Token.IsNull = false;
        EvaluateBinary(Token, E);
        return;
    case TokenKind::CompareOperator:
        Token.IsNull = false;
        EvaluateCompare(Token, E);
        return;
    case TokenKind::ExtendedBinaryOperator:
        Token.IsNull = false;
        EvaluatePredicate(Token, E);
        return;
    case TokenKind::ColumnName:
        Token.IsNull = false;
        // A tree with columns can be evaluated only with a callback; one made of constants and
        // functions can do without.
        if (!E.ColumnCallback) RaiseColumnWithoutCallback(Token);
        // The callback is given the node itself and puts the column's value for this record into
        // it.
        E.ColumnCallback(E.Owner, E.RecordBuffer, &Token);
        return;
    case TokenKind::FunctionName:
        Token.IsNull = false;
        EvaluateFunction(Token, E);
        return;
    // Constants come here and keep value and IsNull, so a NULL literal stays NULL from row to row.
    default:
        return;
    }
}

void EvaluateExpression(TExpToken* Token, const std::uint8_t* RecordBuffer, TExpContext* Owner,
                        TColumnCallback ColumnCallback, std::uint32_t Locale) {
    // A missing expression is no error; there is simply nothing to evaluate.
    if (!Token) return;
    try {
        EvaluateNode(*Token, {RecordBuffer, Owner, ColumnCallback, Locale});
    } catch (const std::bad_alloc&) {
        // Only running out of memory is translated; other errors raised during the walk reach the
        // caller unchanged.
        RaiseOutOfMemory();
    }
}

void CallCustomFunction(TExpToken* Token, const std::uint8_t* RecordBuffer, TExpContext* Owner,
                        TColumnCallback ColumnCallback, std::uint32_t Locale) {
    if (!Token) return;
    // Goes straight to the call without EvaluateNode, so IsNull and ValueLost of the function node
    // are not reset on this path.
    CallCustomFunctionOf(*Token, {RecordBuffer, Owner, ColumnCallback, Locale});
}

// ---- Cast ----

namespace {

constexpr std::size_t CastBufferSize = 513;

// BLOB is absent because CastValue deals with it before asking.
bool IsBinaryOrText(std::uint8_t Type) {
    return Type == TypeString || Type == TypeBytes || Type == TypeVarBytes;
}

// The operand's bytes within its buffer.
std::int32_t HeldBytes(const TExpToken& Token) {
    return Token.Value() ? std::max(std::min(Token.ValueSize(), Token.ValueCapacity()), 0) : 0;
}

// Count bytes of Source (the rest zero) into Result's first Count bytes.
void CopyValueBytes(TExpToken& Result, const TExpToken& Source, std::int32_t Count) {
    const std::int32_t Held = std::min(HeldBytes(Source), Count);
    // The buffer is zeroed before the copy, so Source must be a different node from Result or its
    // bytes would be wiped first.
    GrowValue(Result, Held);
    ZeroValue(Result);
    if (Held > 0) std::memcpy(Result.Value(), Source.Value(), static_cast<std::size_t>(Held));
}

// Tries four cases in order: NULL, a BLOB on either side, text made directly from text or bytes,
// and the rest through a fixed buffer. The order matters, since the later cases assume a value
// that is neither NULL nor a BLOB.
void CastValue(TExpToken& Result, const TExpToken& Operand) {
    if (Operand.IsNull) {
        Result.IsNull = true;
        // A BLOB's size follows its value, so the size left by an earlier row is replaced too.
        if (Result.DataType == TypeBLOB) Result.SetValueSize(1);
        ZeroValue(Result);
        return;
    }
    Result.IsNull = false;
    if (Operand.DataType == TypeBLOB || Result.DataType == TypeBLOB) {
        if (Result.DataType == TypeString) {
            // The text is cut to the size of the result and its last byte becomes the terminator:
            // 10 bytes into a size of 5 leave 4 characters and a zero.
            CopyValueBytes(Result, Operand, std::min(Operand.ValueSize(), Result.ValueSize()));
            if (Result.ValueSize() > 0 && Result.ValueSize() - 1 < Result.ValueCapacity())
                Result.Value()[Result.ValueSize() - 1] = 0;
        } else {
            // Here the result takes the operand's size, whatever size it had before.
            SetResultSize(Result, Operand.ValueSize());
            CopyValueBytes(Result, Operand, Operand.ValueSize());
        }
        return;
    }
    if (Result.DataType == TypeString && IsBinaryOrText(Operand.DataType)) {
        // Directly, so that a text of any length comes through whole.
        if (Result.ValueSize() <= 0) return;
        // One byte is set aside for the terminator: 10 held bytes into a size of 5 give a Length
        // of 4.
        const std::int32_t Length = std::min(HeldBytes(Operand), Result.ValueSize() - 1);
        CopyValueBytes(Result, Operand, Length);
        // CopyValueBytes made room for the copied bytes alone, so the terminator needs one more.
        GrowValue(Result, std::int64_t{Length} + 1);
        Result.Value()[Length] = 0;
        return;
    }
    // The conversion works in place: the buffer holds the operand's bytes on entry and the
    // converted value on return.
    std::array<std::uint8_t, CastBufferSize> Buffer{};
    const std::int32_t Held = std::min<std::int32_t>(HeldBytes(Operand), CastBufferSize);
    if (Held > 0) std::memcpy(Buffer.data(), Operand.Value(), static_cast<std::size_t>(Held));
    const bool ToText = Result.DataType == TypeString;
    // A text result is written whole and cut afterwards.
    const std::int32_t ToSize = ToText ? std::min<std::int32_t>(Result.ValueSize(), CastBufferSize) : Result.ValueSize();
    // ConvertValue takes 16-bit sizes. Clamping turns 70,000 into 65,535 and a negative size into
    // 0, where a plain cast would wrap round.
    const auto Size16 = [](std::int32_t Size) {
        return static_cast<std::uint16_t>(std::clamp<std::int32_t>(Size, 0, std::numeric_limits<std::uint16_t>::max()));
    };
    // A value that cannot be converted becomes NULL instead of raising an error.
    if (!ConvertValue(Operand.DataType, Size16(Operand.ValueSize()), Operand.Scale, Result.DataType, Size16(ToSize),
                      Result.Scale, Buffer.data(), Buffer.size())) {
        ZeroValue(Result);
        Result.IsNull = true;
        return;
    }
    if (ToText) {
        const char* Text = reinterpret_cast<const char*>(Buffer.data());
        // The length is bounded by the buffer, so text that fills it without a terminator is not
        // read past the end.
        WriteTextValue(Result, {Text, strnlen(Text, Buffer.size())});
        return;
    }
    GrowValue(Result, ToSize);
    ZeroValue(Result);
    // At most the buffer's length is copied; a wider result keeps the zeros written just above.
    std::memcpy(Result.Value(), Buffer.data(), static_cast<std::size_t>(std::min<std::int32_t>(ToSize, CastBufferSize)));
}

}  // namespace

void EvaluateCast(TExpToken& Result, const TExpToken& Operand) {
    CastValue(Result, Operand);
    if (Result.DataType == TypeBoolean) {
        // Any non-zero 16-bit value is brought to the one boolean true. A value shorter than two
        // bytes counts as false, since the read needs both.
        const bool Value = Result.ValueSize() >= 2 && Result.ValueCapacity() >= 2 && ReadSmallIntValue(Result) != 0;
        WriteBooleanValue(Result, Value);
    }
}

// ---- Constant folding ----

void EvaluateIntoConstant(TExpToken& Constant, const TExpToken& Target, TExpToken& Expression,
                          const std::uint8_t* RecordBuffer, TExpContext* Owner, TColumnCallback ColumnCallback,
                          std::uint32_t Locale) {
    // Target may be Constant itself: its type is read before the value
    // replaces it.
    const std::uint8_t TargetType = Target.DataType, TargetSubType = Target.SubType, TargetScale = Target.Scale;
    const std::int32_t TargetSize = Target.ValueSize();
    // Expression must be a different node from Constant: once its kind is ConstantValue,
    // EvaluateNode would return without computing anything.
    Constant.Kind = TokenKind::ConstantValue;
    EvaluateExpression(&Expression, RecordBuffer, Owner, ColumnCallback, Locale);
    Constant.AssignValue(Expression);
    // Text keeps its own type whatever the target is, and a matching type needs no conversion.
    if (Constant.DataType == TypeString || Constant.DataType == TargetType) return;

    // Wide enough for every numeric form, zero-filled so that a pair the
    // conversion does not cover folds to zero bytes.
    constexpr std::size_t FoldSize = 64;
    std::array<std::uint8_t, FoldSize> Source{}, Dest{};
    bool Converted = false, NotFit = false;
    if (!Constant.IsNull) {
        const std::int32_t Held = std::min<std::int32_t>(HeldBytes(Constant), FoldSize);
        if (Held > 0) std::memcpy(Source.data(), Constant.Value(), static_cast<std::size_t>(Held));
        // NotFit reports a value that the target type cannot hold; it ends up in ValueLost below.
        ConvertNumericValue(Constant.DataType, Source.data(), TargetType, TargetScale, Dest.data(), NotFit);
        Converted = true;
    }
    // Retyped after the conversion, which needed the old DataType to read the source bytes.
    Constant.DataType = TargetType;
    Constant.SubType = TargetSubType;
    Constant.Scale = TargetScale;
    SetResultSize(Constant, TargetSize);
    // A NULL is given the target's type and size, but no bytes are written and its IsNull stays
    // set.
    if (Converted) {
        const std::int32_t Count = std::min<std::int32_t>(TargetSize, FoldSize);
        GrowValue(Constant, Count);
        ZeroValue(Constant);
        if (Count > 0) std::memcpy(Constant.Value(), Dest.data(), static_cast<std::size_t>(Count));
        Constant.ValueLost = NotFit;
    }
}

// Returns a new node owned by the caller. Without an expression it is a bare constant that takes
// nothing from Target.
TExpTreePtr EvaluateAsConstant(const TExpToken& Target, TExpToken* Expression, const std::uint8_t* RecordBuffer,
                               TExpContext* Owner, TColumnCallback ColumnCallback, std::uint32_t Locale) {
    TExpTreePtr Constant(new TExpToken);
    Constant->Kind = TokenKind::ConstantValue;
    if (Expression) EvaluateIntoConstant(*Constant, Target, *Expression, RecordBuffer, Owner, ColumnCallback, Locale);
    return Constant;
}

}  // namespace rezezo
