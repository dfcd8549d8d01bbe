// A whole tree in its byte stream (exp_stream_format.h): how a client's
// filter reaches the server and a server's computed-field expressions reach
// the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/expr/exp_stream_format.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {

// Writes Tree in pre-order from position 0 of Buffer, growing Buffer to fit
// (never shrinking it), and answers the tree's bytes: 0, with nothing
// written, for a null tree. The stream scratch of every node is set. A tree
// holding an empty argument position is a caller's bug: std::logic_error,
// before anything is written; so is one too large for 32-bit offsets
// (std::length_error).
std::size_t WriteExpressionTree(TExpToken* Tree, std::vector<std::uint8_t>& Buffer);

struct TTreeStreamRead {
    std::size_t BytesRead = 0;
    TStreamError Error = TStreamError::None;
    bool Accepted() const { return Error == TStreamError::None; }
};

// Rebuilds the tree that Bytes (the received byte count, no more) starts
// with. Never raises: it answers the bytes the tree took, or refuses the
// stream with its reason, leaving Tree null and nothing allocated behind.
// No bytes (a null buffer included) are the null tree. The caller compares
// BytesRead with the size of the item it received and raises its own code;
// then it renumbers old kinds if the peer needs that, and checks the shape.
TTreeStreamRead ReadExpressionTree(std::span<const std::uint8_t> Bytes, TExpTreePtr& Tree);

// Renumbers the kinds of every node in place, children first, for a peer
// at exp_stream::OldKindsVersion or lower; kinds outside the table stay.
void TokenKindsToStream(TExpToken* Tree);
void TokenKindsFromStream(TExpToken* Tree);

enum class TTreeShapeError : std::uint8_t {
    None,
    UnknownKind,         // a kind outside 1-8
    MissingOperand,      // kind 1 without Left, kind 2 or 3 without both
    UnexpectedOperand,   // an operand the kind has no use for
    MissingArgument,     // an empty argument position of kind 4 or 8
    UnexpectedArgument,  // arguments on a kind that takes none
    UnknownCode,         // a code the kind never carries
    ArgumentCount,       // an argument count the code never has
};

constexpr std::string_view TreeShapeErrorText(TTreeShapeError Error) {
    switch (Error) {
    case TTreeShapeError::None: return "no error";
    case TTreeShapeError::UnknownKind: return "unknown token kind";
    case TTreeShapeError::MissingOperand: return "operator without its operands";
    case TTreeShapeError::UnexpectedOperand: return "operand on a token that takes none";
    case TTreeShapeError::MissingArgument: return "empty argument position";
    case TTreeShapeError::UnexpectedArgument: return "arguments on a token that takes none";
    case TTreeShapeError::UnknownCode: return "code the token kind does not carry";
    case TTreeShapeError::ArgumentCount: return "wrong number of arguments";
    }
    return "unknown error";
}

// The structure a received tree must have before anything else looks at
// it, run after any kind renumbering: each kind carries only its own codes;
// operators have their operands, predicates and functions every argument,
// as many as the parser makes for the code; leaves have neither. The two
// lists of a CASE appear only under it, the results one longer than the
// conditions. Values are not judged here; their readers guard them.
TTreeShapeError CheckExpressionTreeShape(const TExpToken* Tree);

}  // namespace rezezo
