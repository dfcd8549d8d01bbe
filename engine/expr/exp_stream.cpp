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
    const auto Add = [&Size](const TExpToken& Child) {
        Size += CheckWritable(Child);
        if (Size > MaxStreamSize)
            throw std::length_error("WriteExpressionTree: tree beyond 32-bit offsets");
    };
    if (Node.Left) Add(*Node.Left);
    if (Node.Right) Add(*Node.Right);
    for (const TExpToken* Argument : Node.Arguments) {
        if (!Argument)
            throw std::logic_error("WriteExpressionTree: a streamed tree has no empty argument positions");
        Add(*Argument);
    }
    if (Size > MaxStreamSize)
        throw std::length_error("WriteExpressionTree: tree beyond 32-bit offsets");
    return Size;
}

// Lays out the subtrees first, so the node's offsets are known when its own
// items go to Position. Answers the position after the subtree.
std::size_t WriteNode(TExpToken& Node, std::vector<std::uint8_t>& Buffer, std::size_t Position) {
    std::size_t Next = Position + Node.GetStreamSize();
    const auto Place = [&](TExpToken& Child) {
        const auto Offset = static_cast<std::int32_t>(Next);
        Next = WriteNode(Child, Buffer, Next);
        return Offset;
    };
    Node.LeftOffset = Node.Left ? Place(*Node.Left) : 0;
    Node.RightOffset = Node.Right ? Place(*Node.Right) : 0;
    Node.FirstArgumentOffset = 0;
    for (std::size_t i = 0; i < Node.Arguments.size(); ++i) {
        const std::int32_t Offset = Place(*Node.Arguments[i]);
        if (i == 0) Node.FirstArgumentOffset = Offset;
    }
    Node.WriteToStream(Buffer, Position);
    return Next;
}

// Reads the subtree at Position and moves Position past it. The stored
// offsets only say which children follow: each is read where the bytes read
// so far end.
TExpTreePtr ReadNode(std::span<const std::uint8_t> Bytes, std::size_t& Position, std::int32_t Depth,
                     TStreamError& Error) {
    if (Depth > MaxExpressionDepth) {
        Error = TStreamError::TooDeep;
        return nullptr;
    }
    TExpTreePtr Node(new TExpToken);
    const std::size_t End = Node->ReadFromStream(Bytes, Position, Error);
    if (Error != TStreamError::None) return nullptr;
    Position = End;
    const auto ReadChild = [&](TExpToken*& Slot) {
        Slot = ReadNode(Bytes, Position, Depth + 1, Error).release();
        return Error == TStreamError::None;
    };
    if (Node->LeftOffset != 0 && !ReadChild(Node->Left)) return nullptr;
    if (Node->RightOffset != 0 && !ReadChild(Node->Right)) return nullptr;
    if (Node->FirstArgumentOffset != 0)
        for (TExpToken*& Argument : Node->Arguments)
            if (!ReadChild(Argument)) return nullptr;
    return Node;
}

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
    std::size_t Position = 0;
    TStreamError Error = TStreamError::None;
    TExpTreePtr Root = ReadNode(Bytes, Position, 1, Error);
    if (Error != TStreamError::None) return {0, Error};
    Tree = std::move(Root);
    return {Position, TStreamError::None};
}

void TokenKindsToStream(TExpToken* Tree) { RenumberKinds(Tree, KindToStream); }

void TokenKindsFromStream(TExpToken* Tree) { RenumberKinds(Tree, KindFromStream); }

TTreeShapeError CheckExpressionTreeShape(const TExpToken* Tree) {
    if (!Tree) return TTreeShapeError::None;
    if (TTreeShapeError Error = CheckNodeShape(*Tree); Error != TTreeShapeError::None) return Error;
    for (const TExpToken* Child : {Tree->Left, Tree->Right})
        if (TTreeShapeError Error = CheckExpressionTreeShape(Child); Error != TTreeShapeError::None)
            return Error;
    for (const TExpToken* Argument : Tree->Arguments)
        if (TTreeShapeError Error = CheckExpressionTreeShape(Argument); Error != TTreeShapeError::None)
            return Error;
    return TTreeShapeError::None;
}

}  // namespace rezezo
