/*
 * Turns an expression tree into a flat run of bytes and back, and checks that a tree has a shape
 * the parser could make. Writing measures the whole tree first, then lays out each node followed
 * by its left subtree, right subtree and arguments; reading consumes the nodes in that same order.
 * Renumbering the token kinds is a separate pass that neither reading nor writing calls. The shape
 * check compares with the in-memory kinds, so a tree carrying stream numbers has to go through
 * TokenKindsFromStream before it.
 */
#include "engine/expr/exp_stream.h"

#include <limits>
#include <stdexcept>

#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"

namespace rezezo {

namespace {

// Offsets are stored as signed 32-bit integers, so a stream may hold at most 2^31 - 1 bytes.
constexpr std::size_t MaxStreamSize = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// The tree's bytes; refuses what the stream cannot carry.
std::size_t CheckWritable(const TExpToken& Node) {
    // The walk finishes before WriteNode starts, so a refused tree leaves both the buffer and the
    // stored offsets untouched.
    std::size_t Size = Node.GetStreamSize();
    if (Node.Left) Size += CheckWritable(*Node.Left);
    if (Node.Right) Size += CheckWritable(*Node.Right);
    for (const TExpToken* Argument : Node.Arguments) {
        // WriteNode dereferences every argument without a test and relies on this check.
        if (!Argument)
            throw std::logic_error("WriteExpressionTree: a streamed tree has no empty argument positions");
        Size += CheckWritable(*Argument);
    }
    // No offset exceeds the size of the whole tree, so this bound is what makes the narrowing
    // casts in WriteNode lossless.
    if (Size > MaxStreamSize) throw std::length_error("WriteExpressionTree: tree beyond 32-bit offsets");
    return Size;
}

// Lays out the subtrees first, so the node's offsets are known when its own
// items go to Position. Answers the position after the subtree. Frames stay
// lean: a tree may be MaxExpressionDepth deep.
std::size_t WriteNode(TExpToken& Node, std::vector<std::uint8_t>& Buffer, std::size_t Position) {
    // Children start right behind the node. With a node of 40 bytes at 0, a left subtree of 30 and
    // a right one of 20, LeftOffset is 40, RightOffset 70 and the first argument would start at
    // 90.
    std::size_t Next = Position + Node.GetStreamSize();
    // Zero means no child, which the reader tests for. Clearing also removes offsets left by an
    // earlier write of the same tree.
    Node.LeftOffset = Node.RightOffset = Node.FirstArgumentOffset = 0;
    if (Node.Left) {
        Node.LeftOffset = static_cast<std::int32_t>(Next);
        Next = WriteNode(*Node.Left, Buffer, Next);
    }
    if (Node.Right) {
        Node.RightOffset = static_cast<std::int32_t>(Next);
        Next = WriteNode(*Node.Right, Buffer, Next);
    }
    // One offset is enough for the whole list, as the arguments follow each other without gaps.
    if (!Node.Arguments.empty()) Node.FirstArgumentOffset = static_cast<std::int32_t>(Next);
    for (TExpToken* Argument : Node.Arguments) Next = WriteNode(*Argument, Buffer, Next);
    Node.WriteToStream(Buffer, Position);
    return Next;
}

// Reads subtrees where the bytes read so far end. The stored offsets only
// say which children follow; the node reader has checked them.
struct TTreeReader {
    // A view, not a copy: the caller's bytes must stay alive while the reader runs.
    std::span<const std::uint8_t> Bytes;
    // Shared by the whole recursion. Each node read moves it on, so after the left subtree it
    // stands at the start of the right one.
    std::size_t Position = 0;
    TStreamError Error = TStreamError::None;

    // The subtree at Position, or null with Error set; what was read of it
    // is freed.
    TExpToken* Read(std::int32_t Depth) {
        // The root is read at depth 1, so exactly MaxExpressionDepth levels pass. The limit bounds
        // the recursion however deeply the input nests.
        if (Depth > MaxExpressionDepth) {
            Error = TStreamError::TooDeep;
            return nullptr;
        }
        // Each finished child is hung on the node at once, so an early return frees the node
        // together with the children read so far.
        TExpTreePtr Node(new TExpToken);
        Position = Node->ReadFromStream(Bytes, Position, Error);
        if (Error != TStreamError::None) return nullptr;
        // The order left, right, arguments must match WriteNode, because the offset values are not
        // used to find a subtree.
        if (Node->LeftOffset != 0 && !(Node->Left = Read(Depth + 1))) return nullptr;
        if (Node->RightOffset != 0 && !(Node->Right = Read(Depth + 1))) return nullptr;
        // Fills the slots that ReadFromStream left in Arguments; the loop itself adds none.
        if (Node->FirstArgumentOffset != 0)
            for (TExpToken*& Argument : Node->Arguments)
                if (!(Argument = Read(Depth + 1))) return nullptr;
        return Node.release();
    }
};

// Kinds not listed keep their number. Nothing in the tree records which numbering it uses, so the
// caller has to track that and apply each direction once.
std::uint8_t KindToStream(std::uint8_t Kind) {
    switch (Kind) {
    case TokenKind::ExtendedBinaryOperator: return 12;
    case TokenKind::ColumnName: return 4;
    case TokenKind::ConstantValue: return 5;
    case TokenKind::Reserved: return 6;
    case TokenKind::FunctionName: return 10;
    default: return Kind;
    }
}

// The inverse of KindToStream for its five kinds; change both lists together. An unfamiliar number
// passes through unchanged and is left for the shape check to refuse.
std::uint8_t KindFromStream(std::uint8_t Kind) {
    switch (Kind) {
    case 12: return TokenKind::ExtendedBinaryOperator;
    case 4: return TokenKind::ColumnName;
    case 5: return TokenKind::ConstantValue;
    case 6: return TokenKind::Reserved;
    case 10: return TokenKind::FunctionName;
    default: return Kind;
    }
}

// Rewrites the kinds in place. Null operands and null argument slots are skipped, so the tree need
// not have passed the shape check.
template <typename Renumber>
void RenumberKinds(TExpToken* Tree, Renumber Map) {
    if (!Tree) return;
    RenumberKinds(Tree->Left, Map);
    RenumberKinds(Tree->Right, Map);
    for (TExpToken* Argument : Tree->Arguments) RenumberKinds(Argument, Map);
    Tree->Kind = Map(Tree->Kind);
}

// The argument counts the parser makes for a code of kind 4 or 8.
struct TArgumentCounts {
    // Tells a code without an entry from a function that takes no arguments, such as Pi, whose
    // range is also 0 to 0.
    bool Known = false;
    std::int32_t Min = 0;
    std::int32_t Max = 0;  // Unbounded: no upper limit
};
constexpr std::int32_t Unbounded = -1;

constexpr TArgumentCounts Counts(std::int32_t Min, std::int32_t Max) { return {true, Min, Max}; }

TArgumentCounts PredicateArguments(std::uint8_t Code) {
    namespace C = ExpOperatorCode;
    switch (Code) {
    case C::Like: case C::NotLike: return Counts(2, 3);  // with ESCAPE
    case C::Between: case C::NotBetween: return Counts(3, 3);
    // The tested value comes first, so a minimum of 2 demands at least one list item.
    case C::InList: case C::NotInList: return Counts(2, Unbounded);
    case C::InSubQuery: case C::NotInSubQuery: return Counts(2, 2);  // the holder second
    default: return {};
    }
}

TArgumentCounts FunctionArguments(std::uint8_t Code) {
    namespace C = ExpOperatorCode;
    // These two tests depend on the numeric order of the codes. A code added inside either range
    // is taken for a one-argument function unless it is handled before them.
    if (Code >= C::Sum && Code <= C::StdDev) return Counts(1, 1);
    if (Code >= C::ExtractYear && Code <= C::MSecsFromMSecs) return Counts(1, 1);
    switch (Code) {
    case C::Upper: case C::Lower: case C::Length: case C::Abs:
    case C::ACos: case C::ASin: case C::ATan: case C::Ceiling: case C::Cos: case C::Cot:
    case C::Degrees: case C::Exp: case C::Floor: case C::Log: case C::Log10: case C::Radians:
    case C::Sign: case C::Sin: case C::Sqrt: case C::Tan:
    case C::LastAutoInc: case C::IdentCurrent:
        return Counts(1, 1);
    case C::Pos: case C::Occurs: case C::Left: case C::Right: case C::Repeat: case C::Concat:
    case C::Mod: case C::ATan2: case C::Power: case C::TextSearch: case C::TextOccurs:
    // The TRIM forms: the character to trim, then the text.
    case C::LTrim: case C::RTrim: case C::AllTrim:
        return Counts(2, 2);
    case C::Replace: case C::If: case C::IfNull: return Counts(3, 3);
    case C::Substring: return Counts(2, 3);
    case C::Round: case C::Truncate: return Counts(1, 2);
    // The operand, then the length, or the precision and the scale.
    case C::Cast: return Counts(1, 3);
    case C::Pi: case C::CurrentDate: case C::CurrentTime: case C::CurrentTimestamp:
    case C::CurrentGUID:
        return Counts(0, 0);
    case C::Rand: return Counts(0, 1);
    case C::Coalesce: return Counts(1, Unbounded);
    // The verifier adds a third, its scratch value.
    case C::NullIf: return Counts(2, 3);
    case C::CustomFunction: return Counts(0, Unbounded);
    case C::Case: return Counts(2, 2);
    case C::CaseWhenList: return Counts(1, Unbounded);
    // One more than the minimum of CaseWhenList, in line with the rule in CheckArguments that
    // results outnumber conditions by one.
    case C::CaseResultList: return Counts(2, Unbounded);
    default: return {};
    }
}

// Mod is accepted here as an operator and also has an entry in FunctionArguments, so it may appear
// as either kind of node. Add to Divide relies on those codes being adjacent.
bool IsBinaryCode(std::uint8_t Code) {
    namespace C = ExpOperatorCode;
    return IsComparisonCode(Code) || Code == C::And || Code == C::Or ||
           (Code >= C::Add && Code <= C::Divide) || Code == C::Mod;
}

bool IsCaseList(const TExpToken* Node, std::uint8_t Code) {
    return Node && Node->Kind == TokenKind::FunctionName && Node->Code == Code;
}

// The arguments of a predicate or a function. UnderCase: Node is an
// argument of a CASE node, the only place for its two lists.
TTreeShapeError CheckArguments(const TExpToken& Node, bool UnderCase) {
    namespace C = ExpOperatorCode;
    // Predicates and functions keep their operands in Arguments, so even the tested value of a
    // LIKE must not sit in Left.
    if (Node.Left || Node.Right) return TTreeShapeError::UnexpectedOperand;
    // Has to come before the checks below, which dereference single arguments.
    for (const TExpToken* Argument : Node.Arguments)
        if (!Argument) return TTreeShapeError::MissingArgument;
    const bool Predicate = Node.Kind == TokenKind::ExtendedBinaryOperator;
    const TArgumentCounts Range = Predicate ? PredicateArguments(Node.Code) : FunctionArguments(Node.Code);
    const bool CaseList = !Predicate && (Node.Code == C::CaseWhenList || Node.Code == C::CaseResultList);
    // The inequality refuses both mistakes: a CASE list outside a CASE node, and another function
    // or predicate directly under one.
    if (!Range.Known || CaseList != UnderCase) return TTreeShapeError::UnknownCode;
    const std::int32_t Count = Node.ArgumentCount();
    if (Count < Range.Min || (Range.Max != Unbounded && Count > Range.Max))
        return TTreeShapeError::ArgumentCount;
    // The count check above has guaranteed two arguments, so index 1 exists.
    if (Predicate && (Node.Code == C::InSubQuery || Node.Code == C::NotInSubQuery) &&
        Node.Arguments[1]->Kind != TokenKind::ColumnName)
        return TTreeShapeError::ArgumentCount;
    // Three conditions need four results. Arguments that are constants or columns ignore UnderCase
    // in CheckNodeShape, so it is IsCaseList that refuses them here.
    if (!Predicate && Node.Code == C::Case) {
        const TExpToken* Conditions = Node.Arguments[0];
        const TExpToken* Results = Node.Arguments[1];
        if (!IsCaseList(Conditions, C::CaseWhenList) || !IsCaseList(Results, C::CaseResultList) ||
            Results->ArgumentCount() != Conditions->ArgumentCount() + 1)
            return TTreeShapeError::ArgumentCount;
    }
    return TTreeShapeError::None;
}

// Judges one node by its own fields and, for some codes, its direct arguments; CheckTreeShape does
// the descent.
TTreeShapeError CheckNodeShape(const TExpToken& Node, bool UnderCase) {
    const bool HasOperand = Node.Left || Node.Right;
    bool CodeKnown = true;
    switch (Node.Kind) {
    case TokenKind::UnaryOperator:
        if (!Node.Left) return TTreeShapeError::MissingOperand;
        if (Node.Right) return TTreeShapeError::UnexpectedOperand;
        CodeKnown = Node.Code == ExpOperatorCode::Not || Node.Code == ExpOperatorCode::Negate ||
                    Node.Code == ExpOperatorCode::UnaryPlus;
        break;
    // A BinaryOperator node may also carry a comparison code, since IsBinaryCode includes them,
    // but a CompareOperator node may not carry an arithmetic or logical one.
    case TokenKind::BinaryOperator:
    case TokenKind::CompareOperator:
        if (!Node.Left || !Node.Right) return TTreeShapeError::MissingOperand;
        CodeKnown = Node.Kind == TokenKind::BinaryOperator ? IsBinaryCode(Node.Code)
                                                           : IsComparisonCode(Node.Code);
        break;
    case TokenKind::ExtendedBinaryOperator:
    case TokenKind::FunctionName:
        return CheckArguments(Node, UnderCase);
    case TokenKind::ColumnName:
    case TokenKind::ConstantValue:
        if (HasOperand) return TTreeShapeError::UnexpectedOperand;
        CodeKnown = Node.Code == ExpOperatorCode::None;
        break;
    // The code of a reserved node is not examined, so CodeKnown stays true.
    case TokenKind::Reserved:
        if (HasOperand) return TTreeShapeError::UnexpectedOperand;
        break;
    default:
        return TTreeShapeError::UnknownKind;
    }
    // Predicates and functions have returned by now; the kinds that get here must not have
    // arguments. This error takes precedence over an unknown code.
    if (!Node.Arguments.empty()) return TTreeShapeError::UnexpectedArgument;
    return CodeKnown ? TTreeShapeError::None : TTreeShapeError::UnknownCode;
}

// Frames stay lean: a tree may be MaxExpressionDepth deep.
TTreeShapeError CheckTreeShape(const TExpToken* Tree, bool UnderCase) {
    // An absent child is fine here, because a required one has already been reported by its
    // parent's check.
    if (!Tree) return TTreeShapeError::None;
    // The node is checked before its children, so the error returned is the first in the order
    // node, left, right, arguments.
    TTreeShapeError Error = CheckNodeShape(*Tree, UnderCase);
    if (Error == TTreeShapeError::None) Error = CheckTreeShape(Tree->Left, false);
    if (Error == TTreeShapeError::None) Error = CheckTreeShape(Tree->Right, false);
    // Only the direct arguments of a CASE node get UnderCase; inside the two lists it is false
    // again, so a nested CASE is checked like any function.
    const bool Case = Tree->Kind == TokenKind::FunctionName && Tree->Code == ExpOperatorCode::Case;
    for (std::size_t i = 0; Error == TTreeShapeError::None && i < Tree->Arguments.size(); ++i)
        Error = CheckTreeShape(Tree->Arguments[i], Case);
    return Error;
}

}  // namespace

// The tree is not const because writing sets the offsets in its nodes. A null tree writes nothing
// and gives 0.
std::size_t WriteExpressionTree(TExpToken* Tree, std::vector<std::uint8_t>& Buffer) {
    if (!Tree) return 0;
    const std::size_t Size = CheckWritable(*Tree);
    // The buffer grows but never shrinks, so old bytes may follow the tree; the returned size
    // tells where it ends.
    if (Buffer.size() < Size) Buffer.resize(Size);
    return WriteNode(*Tree, Buffer, 0);
}

TTreeStreamRead ReadExpressionTree(std::span<const std::uint8_t> Bytes, TExpTreePtr& Tree) {
    // Cleared first, so the caller never keeps an old tree after empty input or an error.
    Tree.reset();
    if (Bytes.empty()) return {};
    if (Bytes.size() > MaxStreamSize) return {0, TStreamError::TooLarge};
    TTreeReader Reader{Bytes};
    TExpTreePtr Root(Reader.Read(1));
    if (!Root) return {0, Reader.Error};
    Tree = std::move(Root);
    // Position is the number of bytes consumed, from which the caller can tell whether more data
    // follows the tree.
    return {Reader.Position, TStreamError::None};
}

// Changes the tree itself, so one that is still needed in memory after writing must be converted
// back with TokenKindsFromStream.
void TokenKindsToStream(TExpToken* Tree) { RenumberKinds(Tree, KindToStream); }

void TokenKindsFromStream(TExpToken* Tree) { RenumberKinds(Tree, KindFromStream); }

// The root counts as outside a CASE, so a bare condition or result list is refused as an unknown
// code. A null tree passes.
TTreeShapeError CheckExpressionTreeShape(const TExpToken* Tree) { return CheckTreeShape(Tree, false); }

}  // namespace rezezo
