#include "engine/expr/exp_stream.h"

#include <limits>
#include <stdexcept>

#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"

namespace rezezo {

namespace {

constexpr std::size_t MaxStreamSize = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// The tree's bytes; refuses what the stream cannot carry.
std::size_t CheckWritable(const TExpToken& Node) {
    std::size_t Size = Node.GetStreamSize();
    if (Node.Left) Size += CheckWritable(*Node.Left);
    if (Node.Right) Size += CheckWritable(*Node.Right);
    for (const TExpToken* Argument : Node.Arguments) {
        if (!Argument)
            throw std::logic_error("WriteExpressionTree: a streamed tree has no empty argument positions");
        Size += CheckWritable(*Argument);
    }
    if (Size > MaxStreamSize) throw std::length_error("WriteExpressionTree: tree beyond 32-bit offsets");
    return Size;
}

// Lays out the subtrees first, so the node's offsets are known when its own
// items go to Position. Answers the position after the subtree. Frames stay
// lean: a tree may be MaxExpressionDepth deep.
std::size_t WriteNode(TExpToken& Node, std::vector<std::uint8_t>& Buffer, std::size_t Position) {
    std::size_t Next = Position + Node.GetStreamSize();
    Node.LeftOffset = Node.RightOffset = Node.FirstArgumentOffset = 0;
    if (Node.Left) {
        Node.LeftOffset = static_cast<std::int32_t>(Next);
        Next = WriteNode(*Node.Left, Buffer, Next);
    }
    if (Node.Right) {
        Node.RightOffset = static_cast<std::int32_t>(Next);
        Next = WriteNode(*Node.Right, Buffer, Next);
    }
    if (!Node.Arguments.empty()) Node.FirstArgumentOffset = static_cast<std::int32_t>(Next);
    for (TExpToken* Argument : Node.Arguments) Next = WriteNode(*Argument, Buffer, Next);
    Node.WriteToStream(Buffer, Position);
    return Next;
}

// Reads subtrees where the bytes read so far end. The stored offsets only
// say which children follow; the node reader has checked them.
struct TTreeReader {
    std::span<const std::uint8_t> Bytes;
    std::size_t Position = 0;
    TStreamError Error = TStreamError::None;

    // The subtree at Position, or null with Error set; what was read of it
    // is freed.
    TExpToken* Read(std::int32_t Depth) {
        if (Depth > MaxExpressionDepth) {
            Error = TStreamError::TooDeep;
            return nullptr;
        }
        TExpTreePtr Node(new TExpToken);
        Position = Node->ReadFromStream(Bytes, Position, Error);
        if (Error != TStreamError::None) return nullptr;
        if (Node->LeftOffset != 0 && !(Node->Left = Read(Depth + 1))) return nullptr;
        if (Node->RightOffset != 0 && !(Node->Right = Read(Depth + 1))) return nullptr;
        if (Node->FirstArgumentOffset != 0)
            for (TExpToken*& Argument : Node->Arguments)
                if (!(Argument = Read(Depth + 1))) return nullptr;
        return Node.release();
    }
};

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

template <typename Renumber>
void RenumberKinds(TExpToken* Tree, Renumber Map) {
    if (!Tree) return;
    RenumberKinds(Tree->Left, Map);
    RenumberKinds(Tree->Right, Map);
    for (TExpToken* Argument : Tree->Arguments) RenumberKinds(Argument, Map);
    Tree->Kind = Map(Tree->Kind);
}

TTreeShapeError CheckNodeShape(const TExpToken& Node) {
    const bool HasOperand = Node.Left || Node.Right;
    const bool HasArguments = !Node.Arguments.empty();
    switch (Node.Kind) {
    case TokenKind::UnaryOperator:
        if (!Node.Left) return TTreeShapeError::MissingOperand;
        if (Node.Right) return TTreeShapeError::UnexpectedOperand;
        break;
    case TokenKind::BinaryOperator:
    case TokenKind::CompareOperator:
        if (!Node.Left || !Node.Right) return TTreeShapeError::MissingOperand;
        break;
    case TokenKind::ExtendedBinaryOperator:
    case TokenKind::FunctionName:
        if (HasOperand) return TTreeShapeError::UnexpectedOperand;
        for (const TExpToken* Argument : Node.Arguments)
            if (!Argument) return TTreeShapeError::MissingArgument;
        return TTreeShapeError::None;
    case TokenKind::ColumnName:
    case TokenKind::ConstantValue:
    case TokenKind::Reserved:
        if (HasOperand) return TTreeShapeError::UnexpectedOperand;
        break;
    default:
        return TTreeShapeError::UnknownKind;
    }
    return HasArguments ? TTreeShapeError::UnexpectedArgument : TTreeShapeError::None;
}

}  // namespace

std::size_t WriteExpressionTree(TExpToken* Tree, std::vector<std::uint8_t>& Buffer) {
    if (!Tree) return 0;
    const std::size_t Size = CheckWritable(*Tree);
    if (Buffer.size() < Size) Buffer.resize(Size);
    return WriteNode(*Tree, Buffer, 0);
}

TTreeStreamRead ReadExpressionTree(std::span<const std::uint8_t> Bytes, TExpTreePtr& Tree) {
    Tree.reset();
    if (Bytes.empty()) return {};
    if (Bytes.size() > MaxStreamSize) return {0, TStreamError::TooLarge};
    TTreeReader Reader{Bytes};
    TExpTreePtr Root(Reader.Read(1));
    if (!Root) return {0, Reader.Error};
    Tree = std::move(Root);
    return {Reader.Position, TStreamError::None};
}

void TokenKindsToStream(TExpToken* Tree) { RenumberKinds(Tree, KindToStream); }

void TokenKindsFromStream(TExpToken* Tree) { RenumberKinds(Tree, KindFromStream); }

TTreeShapeError CheckExpressionTreeShape(const TExpToken* Tree) {
    if (!Tree) return TTreeShapeError::None;
    TTreeShapeError Error = CheckNodeShape(*Tree);
    if (Error == TTreeShapeError::None) Error = CheckExpressionTreeShape(Tree->Left);
    if (Error == TTreeShapeError::None) Error = CheckExpressionTreeShape(Tree->Right);
    for (std::size_t i = 0; Error == TTreeShapeError::None && i < Tree->Arguments.size(); ++i)
        Error = CheckExpressionTreeShape(Tree->Arguments[i]);
    return Error;
}

}  // namespace rezezo
