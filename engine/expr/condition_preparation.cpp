#include "engine/expr/condition_preparation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/little_endian.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_operators.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/value_conversion.h"

namespace rezezo {

namespace {

namespace Code = ExpOperatorCode;

// Where a folded constant stands against the value it was folded from.
enum class TFoldError { Exact, Below, Above };

struct TFolded {
    TExpTreePtr Constant;
    TFoldError Error = TFoldError::Exact;
};

// The WHEN and THEN lists of a CASE hold no value of their own: their
// entries are folded one by one.
bool IsCaseList(const TExpToken& Token) {
    return Token.Kind == TokenKind::FunctionName &&
           (Token.Code == Code::CaseWhenList || Token.Code == Code::CaseResultList);
}

bool IsUntypedNull(const TExpToken& Token) {
    return Token.Kind == TokenKind::ConstantValue && Token.IsNull && Token.DataType == TypeNone;
}

bool IsStringConstant(const TExpToken* Token) {
    return Token && Token->Kind == TokenKind::ConstantValue && Token->DataType == TypeString && !Token->IsNull;
}

// The text of a string constant, up to its #0.
std::string StringValue(const TExpToken& Token) {
    const std::int32_t Limit = std::min(Token.ValueSize(), Token.ValueCapacity());
    if (Limit <= 0 || !Token.Value()) return {};
    const char* Bytes = reinterpret_cast<const char*>(Token.Value());
    return std::string(Bytes, strnlen(Bytes, static_cast<std::size_t>(Limit)));
}

void SetStringValue(TExpToken& Token, std::string_view Text) {
    Token.SetValueSize(static_cast<std::int32_t>(Text.size() + 1));
    if (!Text.empty()) std::memcpy(Token.Value(), Text.data(), Text.size());
    Token.Value()[Text.size()] = 0;
}

bool SameUpperLower(const TExpToken* Column, const TExpToken* Call) {
    return TExpressionVerifier::IsUpperLowerOfColumn(Column) && TExpressionVerifier::IsUpperLowerCall(Call) &&
           Column->Code == Call->Code;
}

// Token's fields without its operands and with an argument list of empty
// positions, as many as Token has.
TExpTreePtr NewNode(const TExpToken& Token) {
    TExpTreePtr Node(new TExpToken);
    Node->Assign(Token);
    Node->Left = Node->Right = nullptr;
    std::fill(Node->Arguments.begin(), Node->Arguments.end(), nullptr);
    Node->Line = Token.Line;
    Node->Column = Token.Column;
    Node->FunctionDefinition = Token.FunctionDefinition;
    Node->Parent = nullptr;
    return Node;
}

void Attach(TExpToken& Parent, TExpToken*& Slot, TExpTreePtr Child) {
    if (Child) Child->Parent = &Parent;
    Slot = Child.release();
}

TExpTreePtr BooleanOperator(std::uint8_t Kind, std::uint8_t Code, std::string_view Text) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = Kind;
    Node->Code = Code;
    Node->Text = std::string(Text);
    Node->DataType = TypeBoolean;
    Node->DeclareValueSize(2);
    return Node;
}

// TRUE = TRUE, true for every record; TRUE <> TRUE, false for every record.
void MakeAlwaysPair(TExpToken& Node, bool Value) {
    FreeExpressionTree(Node.Left);
    FreeExpressionTree(Node.Right);
    for (TExpToken*& Argument : Node.Arguments) FreeExpressionTree(Argument);
    Node.Arguments.clear();
    Node.Kind = TokenKind::BinaryOperator;
    Node.Code = Value ? Code::Equal : Code::NotEqual;
    Node.Text = Value ? "=" : "<>";
    Node.PartialLength = 0;
    Node.IgnoreCase = false;
    Node.DataType = TypeBoolean;
    Node.SubType = 0;
    Node.Scale = 0;
    Node.DeclareValueSize(2);
    Attach(Node, Node.Left, MakeTrueConstant());
    Attach(Node, Node.Right, MakeTrueConstant());
}

// The comparison that stays exact when its constant was folded with Error:
// a constant below the value turns < into <= and >= into >, one above it
// turns > into >= and <= into <. Null for = and <>, which no longer hold.
std::uint8_t ExactCode(std::uint8_t Code, TFoldError Error) {
    if (Error == TFoldError::Below) {
        if (Code == Code::Less) return Code::LessOrEqual;
        if (Code == Code::GreaterOrEqual) return Code::Greater;
    } else if (Error == TFoldError::Above) {
        if (Code == Code::Greater) return Code::GreaterOrEqual;
        if (Code == Code::LessOrEqual) return Code::Less;
    }
    return Code;
}

// What a comparison rule compares: numbers by value, instants by time, or
// anything else by its own meaning (truth values, texts, NULL flags).
int ComparisonMeaning(TBinaryRule Rule) {
    switch (Rule) {
    case TBinaryRule::CompareIntegers: case TBinaryRule::CompareFloats: case TBinaryRule::CompareBCDInteger:
    case TBinaryRule::CompareBCDFloat: case TBinaryRule::CompareBCDs:
        return -1;
    case TBinaryRule::CompareDates: case TBinaryRule::CompareDateTimeStamp: case TBinaryRule::CompareTimeStamps:
        return -2;
    default:
        return static_cast<int>(Rule);
    }
}

std::string_view ComparisonText(std::uint8_t Code) {
    switch (Code) {
    case Code::Equal: return "=";
    case Code::NotEqual: return "<>";
    case Code::Greater: return ">";
    case Code::Less: return "<";
    case Code::GreaterOrEqual: return ">=";
    default: return "<=";
    }
}

class TPreparation {
public:
    TPreparation(TExpContext* Owner, TColumnCallback ColumnCallback, std::uint32_t Locale, bool CaseInsensitive,
                 bool NoPartialCompare)
        : Owner_(Owner), ColumnCallback_(ColumnCallback), Locale_(Locale), CaseInsensitive_(CaseInsensitive),
          NoPartialCompare_(NoPartialCompare) {}

    // The walk recurses through Prepare, Operands and PrepareOrFold only;
    // the rules with larger frames stay out of line, so that the deepest
    // tree fits the stack.
    TExpTreePtr Prepare(const TExpToken* Token) const {
        if (!Token) return nullptr;
        switch (Token->Kind) {
        case TokenKind::UnaryOperator:
            if (!ContainsColumnReference(Token->Left)) return FoldToOwnType(*Token);
            return Operands(*Token, false);
        case TokenKind::BinaryOperator:
            if (IsComparisonCode(Token->Code)) return Comparison(*Token);
            return Operands(*Token, true);
        case TokenKind::ExtendedBinaryOperator:
            return Predicate(*Token);
        case TokenKind::ColumnName:
        case TokenKind::ConstantValue:
            return NewNode(*Token);
        case TokenKind::FunctionName:
            return Function(*Token);
        default:
            return nullptr;
        }
    }

private:
    // A copy whose operands are prepared, or folded to their own type when
    // FoldFree and they read no column.
    TExpTreePtr Operands(const TExpToken& Token, bool FoldFree) const {
        TExpTreePtr Node = NewNode(Token);
        if (Token.Left) Attach(*Node, Node->Left, FoldFree ? PrepareOrFold(*Token.Left) : Prepare(Token.Left));
        if (Token.Right) Attach(*Node, Node->Right, FoldFree ? PrepareOrFold(*Token.Right) : Prepare(Token.Right));
        return Node;
    }

    TExpTreePtr PrepareOrFold(const TExpToken& Token) const {
        return ContainsColumnReference(&Token) ? Prepare(&Token) : FoldToOwnType(Token);
    }

    [[gnu::noinline]] TExpTreePtr FoldToOwnType(const TExpToken& Token) const { return Fold(Token, Token).Constant; }

    [[gnu::noinline]] TExpTreePtr Function(const TExpToken& Token) const {
        TExpTreePtr Node = NewNode(Token);
        for (std::size_t i = 0; i < Token.Arguments.size(); ++i)
            if (const TExpToken* Argument = Token.Arguments[i])
                Attach(*Node, Node->Arguments[i], IsCaseList(*Argument) ? Prepare(Argument) : PrepareOrFold(*Argument));
        return Node;
    }

    // Expression evaluated once, on a copy, into a constant of Target's
    // type, and where it stands against its own value. A pair the numeric
    // conversion does not cover keeps the value's own type, so that the
    // comparison keeps its mixed-type rule; the untyped NULL literal is
    // copied, as a NULL typed like a text column would read as ''.
    // ComparisonCode is the code of the comparison the constant serves in: a fold
    // that would change the comparison's rule (a boolean folded into an
    // integer compares by value instead of by truth) keeps the own type.
    [[gnu::noinline]] TFolded Fold(const TExpToken& Target, const TExpToken& Expression,
                                   std::uint8_t ComparisonCode = Code::Equal) const {
        if (IsUntypedNull(Expression)) return {NewNode(Expression)};
        TExpTreePtr Value;
        if (Expression.Kind == TokenKind::ConstantValue) {
            // A constant evaluates to itself: no copy of it is evaluated
            // (an IN list's items are many).
            Value.reset(new TExpToken);
            Value->Kind = TokenKind::ConstantValue;
            Value->AssignValue(Expression);
            Value->ValueLost = false;
        } else {
            TExpTreePtr Work = CopyExpressionTree(&Expression);
            Value = EvaluateAsConstant(Expression, Work.get(), nullptr, Owner_, ColumnCallback_, Locale_);
        }
        TFolded Folded;
        if (Value->DataType == Target.DataType || !HasNumericConversion(Value->DataType, Target.DataType) ||
            ComparisonMeaning(BinaryOperatorRule(ComparisonCode, Target.DataType, Value->DataType)) !=
                ComparisonMeaning(BinaryOperatorRule(ComparisonCode, Target.DataType, Target.DataType))) {
            Folded.Constant = std::move(Value);
        } else {
            Folded.Constant = EvaluateAsConstant(Target, Value.get(), nullptr, Owner_, ColumnCallback_, Locale_);
            if (!Value->IsNull) Folded.Error = Compare(*Folded.Constant, *Value);
        }
        Folded.Constant->Text = ExpressionToText(&Expression);
        Folded.Constant->Query = Expression.Query;
        Folded.Constant->Line = Expression.Line;
        Folded.Constant->Column = Expression.Column;
        Folded.Constant->CutValueToSize();
        return Folded;
    }

    // By the = and < rules of the comparisons.
    TFoldError Compare(const TExpToken& Folded, const TExpToken& Value) const {
        auto Holds = [&](std::uint8_t Code) {
            if (BinaryOperatorRule(Code, Folded.DataType, Value.DataType) == TBinaryRule::None) return Code == Code::Equal;
            TExpToken Result;
            EvaluateBinaryOperator(Code, Folded, Value, Result, Locale_);
            return !Result.IsNull && Result.ValueSize() >= 2 &&
                   NormalizeBoolean(GetLittleEndian<std::int16_t>(Result.Value())) != 0;
        };
        if (Holds(Code::Equal)) return TFoldError::Exact;
        return Holds(Code::Less) ? TFoldError::Below : TFoldError::Above;
    }

    [[gnu::noinline]] TExpTreePtr Comparison(const TExpToken& Token) const {
        TExpTreePtr Node = NewNode(Token);
        if (SameUpperLower(Token.Left, Token.Right)) Node->IgnoreCase = true;
        if (Token.Left) Attach(*Node, Node->Left, Prepare(Token.Left));
        if (!Token.Right) return Node;
        if (ContainsColumnReference(Token.Right) || !Token.Left) {
            Attach(*Node, Node->Right, Prepare(Token.Right));
        } else {
            TFolded Folded = Fold(*Token.Left, *Token.Right, Token.Code);
            Attach(*Node, Node->Right, std::move(Folded.Constant));
            if (Folded.Error != TFoldError::Exact) {
                if (Node->Code == Code::Equal || Node->Code == Code::NotEqual) {
                    MakeAlwaysPair(*Node, Node->Code == Code::NotEqual);
                    return Node;
                }
                Node->Code = ExactCode(Node->Code, Folded.Error);
                Node->Text = std::string(ComparisonText(Node->Code));
            }
        }
        if ((Node->Code == Code::Equal || Node->Code == Code::NotEqual) && IsStringConstant(Node->Right))
            MakeTextComparison(*Node);
        return Node;
    }

    // Text = and <> against a constant: a partial comparison when the
    // constant ends in "*" or case is to be ignored.
    void MakeTextComparison(TExpToken& Node) const {
        const std::string Text = StringValue(*Node.Right);
        const bool Prefix = IsPrefixPattern(Text, '*', 0);
        if (!Prefix && !CaseInsensitive_) return;
        Node.Kind = TokenKind::CompareOperator;
        Node.IgnoreCase = CaseInsensitive_;
        Node.PartialLength = 0;
        if (!Prefix || NoPartialCompare_) return;
        const std::size_t Length = Text.find_last_not_of('*') + 1;  // npos + 1 is 0
        if (Length == 0) return MakeAlwaysPair(Node, Node.Code == Code::Equal);
        SetPrefix(Node, std::string_view(Text).substr(0, Length));
    }

    bool IsIgnoredCharacter(char C) const {
        const char Text[2] = {C, 0};
        return LocaleCompareText(Locale_, Text, "", false, 0) == 0;
    }

    static void SetPrefix(TExpToken& Node, std::string_view Prefix) {
        SetStringValue(*Node.Right, Prefix);
        Node.PartialLength = static_cast<std::int32_t>(Prefix.size());
    }

    [[gnu::noinline]] TExpTreePtr Predicate(const TExpToken& Token) const {
        switch (Token.Code) {
        case Code::Like:
        case Code::NotLike:
            return Like(Token);
        case Code::InList:
        case Code::NotInList:
        case Code::Between:
        case Code::NotBetween:
            return ListPredicate(Token);
        default: {
            TExpTreePtr Node = NewNode(Token);
            for (std::size_t i = 0; i < Token.Arguments.size(); ++i)
                if (Token.Arguments[i]) Attach(*Node, Node->Arguments[i], Prepare(Token.Arguments[i]));
            return Node;
        }
        }
    }

    TExpTreePtr Like(const TExpToken& Token) const {
        TExpTreePtr Node = NewNode(Token);
        const TExpToken* Tested = Token.GetArgument(0);
        const TExpToken* Pattern = Token.GetArgument(1);
        if (SameUpperLower(Tested, Pattern)) Node->IgnoreCase = true;
        if (Tested) Attach(*Node, Node->Arguments[0], Prepare(Tested));
        if (Pattern)
            Attach(*Node, Node->Arguments[1],
                   Tested && !ContainsColumnReference(Pattern) ? Fold(*Tested, *Pattern).Constant : Prepare(Pattern));
        char Escape = 0;
        if (const TExpToken* EscapeArgument = Token.GetArgument(2)) {
            Attach(*Node, Node->Arguments[2], Prepare(EscapeArgument));
            if (IsStringConstant(Node->Arguments[2])) {
                const std::string EscapeText = StringValue(*Node->Arguments[2]);
                if (!EscapeText.empty()) Escape = EscapeText[0];
            }
        }
        if (!Tested || !IsStringConstant(Node->GetArgument(1))) return Node;
        const std::string Text = StringValue(*Node->Arguments[1]);
        if (Text.find('_') != std::string::npos || !IsPrefixPattern(Text, '%', Escape)) return Node;

        // The pattern's prefix: the final run of unescaped "%" removed and
        // every escape character dropped, keeping the character after it.
        std::size_t End = Text.size();
        while (End > 0 && Text[End - 1] == '%' && !(Escape && End >= 2 && Text[End - 2] == Escape)) --End;
        std::string Prefix;
        for (std::size_t i = 0; i < End; ++i) {
            if (Escape && Text[i] == Escape && i + 1 < End) ++i;
            Prefix += Text[i];
        }
        // A character the locale's comparison passes over (a control
        // character) would make the prefix match texts that LIKE refuses.
        if (std::any_of(Prefix.begin(), Prefix.end(), [&](char C) { return IsIgnoredCharacter(C); })) return Node;
        Node->Kind = TokenKind::CompareOperator;
        Node->Code = Token.Code == Code::Like ? Code::Equal : Code::NotEqual;
        Node->Left = Node->Arguments[0];
        Node->Right = Node->Arguments[1];
        Node->Arguments[0] = Node->Arguments[1] = nullptr;
        for (TExpToken*& Argument : Node->Arguments) FreeExpressionTree(Argument);
        Node->Arguments.clear();
        if (Prefix.empty()) {
            MakeAlwaysPair(*Node, Node->Code == Code::Equal);
            return Node;
        }
        SetPrefix(*Node, Prefix);
        return Node;
    }

    // IN lists and BETWEEN: every argument after the first folded to the
    // first's type. A folded IN entry that no longer equals its value can
    // match nothing and is dropped; a BETWEEN with an inexact bound becomes
    // two comparisons that stay exact.
    TExpTreePtr ListPredicate(const TExpToken& Token) const {
        TExpTreePtr Node = NewNode(Token);
        const TExpToken* Tested = Token.GetArgument(0);
        bool SameCase = TExpressionVerifier::IsUpperLowerOfColumn(Tested) && Token.ArgumentCount() > 1;
        for (std::size_t i = 1; i < Token.Arguments.size() && SameCase; ++i)
            SameCase = SameUpperLower(Tested, Token.Arguments[i]);
        if (SameCase) Node->IgnoreCase = true;
        if (!Tested) return Node;
        Attach(*Node, Node->Arguments[0], Prepare(Tested));

        const bool InList = Token.Code == Code::InList || Token.Code == Code::NotInList;
        std::vector<TFoldError> Errors(Token.Arguments.size(), TFoldError::Exact);
        bool Inexact = false;
        for (std::size_t i = 1; i < Token.Arguments.size(); ++i) {
            const TExpToken* Argument = Token.Arguments[i];
            if (!Argument) continue;
            if (ContainsColumnReference(Argument)) {
                Attach(*Node, Node->Arguments[i], Prepare(Argument));
                continue;
            }
            TFolded Folded = Fold(*Tested, *Argument, InList ? Code::Equal : Code::GreaterOrEqual);
            Errors[i] = Folded.Error;
            Inexact = Inexact || Folded.Error != TFoldError::Exact;
            if (!(InList && Folded.Error != TFoldError::Exact))
                Attach(*Node, Node->Arguments[i], std::move(Folded.Constant));
        }
        if (!Inexact) return Node;

        if (InList) {
            Node->Arguments.erase(std::remove(Node->Arguments.begin() + 1, Node->Arguments.end(), nullptr),
                                  Node->Arguments.end());
            if (Node->Arguments.size() == 1) MakeAlwaysPair(*Node, Token.Code == Code::NotInList);
            return Node;
        }
        return ExactBetween(*Node, Errors);
    }

    // a BETWEEN low AND high as a >= low AND a <= high, NOT of it for NOT
    // BETWEEN, each comparison adjusted to its bound's fold.
    static TExpTreePtr ExactBetween(TExpToken& Between, const std::vector<TFoldError>& Errors) {
        TExpTreePtr Result;
        const std::uint8_t Codes[] = {Code::GreaterOrEqual, Code::LessOrEqual};
        for (std::size_t i = 1; i <= 2; ++i) {
            const std::uint8_t Code = ExactCode(Codes[i - 1], i < Errors.size() ? Errors[i] : TFoldError::Exact);
            TExpTreePtr Comparison = BooleanOperator(TokenKind::BinaryOperator, Code, ComparisonText(Code));
            Comparison->Line = Between.Line;
            Comparison->Column = Between.Column;
            Comparison->Query = Between.Query;
            Attach(*Comparison, Comparison->Left, CopyExpressionTree(Between.GetArgument(0)));
            TExpToken* Bound = nullptr;
            if (i < Between.Arguments.size()) std::swap(Bound, Between.Arguments[i]);
            Attach(*Comparison, Comparison->Right, TExpTreePtr(Bound));
            AddAndCondition(Result, std::move(Comparison));
        }
        Result->Query = Between.Query;
        Result->DeclareValueSize(2);
        Result->Left->Parent = Result->Right->Parent = Result.get();
        if (Between.Code == Code::NotBetween) {
            TExpTreePtr Not = BooleanOperator(TokenKind::UnaryOperator, Code::Not, "NOT");
            Not->Query = Between.Query;
            Attach(*Not, Not->Left, std::move(Result));
            Result = std::move(Not);
        }
        return Result;
    }

    TExpContext* Owner_;
    TColumnCallback ColumnCallback_;
    std::uint32_t Locale_;
    bool CaseInsensitive_;
    bool NoPartialCompare_;
};

}  // namespace

TExpTreePtr PrepareConditionTree(const TExpToken* Token, TExpContext* Owner, TColumnCallback ColumnCallback,
                                 std::uint32_t Locale, bool CaseInsensitive, bool NoPartialCompare) {
    return TPreparation(Owner, ColumnCallback, Locale, CaseInsensitive, NoPartialCompare).Prepare(Token);
}

bool IsPrefixPattern(std::string_view Text, char Wildcard, char Escape) {
    if (Text.empty()) return false;
    const bool IsEscape0 = Escape != 0 && Text.front() == Escape;
    if (!IsEscape0 && std::all_of(Text.begin(), Text.end(), [&](char C) { return C == Wildcard; }))
        return true;
    const std::size_t Last = Text.size() - 1;
    if (Text[Last] != Wildcard) return false;
    if (Last > 0 && Escape != 0 && Text[Last - 1] == Escape) return false;
    for (std::size_t i = 0; i < Last; ++i) {
        if (Text[i] != Wildcard) continue;
        const bool FollowedByWildcard = Text[i + 1] == Wildcard;
        const bool Escaped = i > 0 && Escape != 0 && Text[i - 1] == Escape;
        if (!FollowedByWildcard && !Escaped) return false;
    }
    return true;
}

}  // namespace rezezo
