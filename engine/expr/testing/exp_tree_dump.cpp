/*
 * Writes an expression tree as one line of text by walking it depth first. Dump appends a node's
 * codes, then its names or value, and calls itself for operands and arguments, all into one shared
 * string. Equal trees give equal lines, but different trees can too, since a NULL's value bytes
 * and a column's binding are left out.
 */
#include "engine/expr/testing/exp_tree_dump.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/number_text.h"
#include "engine/expr/exp_operator_codes.h"

namespace korvex::testing {

namespace {

using namespace rezezo;

std::string Hex(const std::uint8_t* Bytes, std::int32_t Size) {
    std::string Text;
    // Two hex digits and the terminating zero that snprintf writes.
    char Pair[3];
    for (std::int32_t i = 0; i < Size; ++i) {
        std::snprintf(Pair, sizeof Pair, "%02X", Bytes[i]);
        Text += Pair;
    }
    return Text;
}

// Decodes a value when its size is the one its type calls for, and otherwise falls back to hex. A
// malformed node therefore still shows its bytes: an integer of 2 bytes, 01 00, prints as 0100 and
// is not read past its end.
std::string ValueText(const TExpToken& Node) {
    const std::uint8_t* Value = Node.Value();
    const std::int32_t Size = Node.ValueSize();
    auto Fits = [Size](std::size_t Bytes) { return Size == static_cast<std::int32_t>(Bytes); };
    switch (Node.DataType) {
    case TypeString:
        // The text ends at the first zero byte or at the value's size, so 61 62 00 63 shows as
        // 'ab'. A size of 0 goes to the hex path and shows nothing, not even quotes.
        if (Size >= 1)
            return "'" + std::string(reinterpret_cast<const char*>(Value), strnlen(reinterpret_cast<const char*>(Value), static_cast<std::size_t>(Size))) + "'";
        break;
    case TypeBoolean:
        if (Fits(2)) return GetLittleEndian<std::int16_t>(Value) != 0 ? "TRUE" : "FALSE";
        break;
    case TypeSmallInt:
        if (Fits(2)) return std::to_string(GetLittleEndian<std::int16_t>(Value));
        break;
    case TypeWord:
        if (Fits(2)) return std::to_string(GetLittleEndian<std::uint16_t>(Value));
        break;
    case TypeInteger:
    case TypeDate:
    case TypeTime:
        if (Fits(4)) return std::to_string(GetLittleEndian<std::int32_t>(Value));
        break;
    case TypeLargeInt:
        if (Fits(8)) return std::to_string(GetLittleEndian<std::int64_t>(Value));
        break;
    case TypeFloat:
    case TypeTimestamp:
        if (Fits(8)) return FloatToText(std::bit_cast<double>(GetLittleEndian<std::uint64_t>(Value)), '.');
        break;
    default:
        break;
    }
    return Hex(Value, Size);
}

// The recursion goes as deep as the tree, and a null pointer is a legal input that prints as a
// dash.
void Dump(const TExpToken* Node, std::string& Out) {
    if (!Node) {
        Out += '-';
        return;
    }
    Out += 'K' + std::to_string(Node->Kind);
    if (Node->Code != 0) Out += '#' + std::to_string(Node->Code);
    if (Node->DataType != 0) Out += " t" + std::to_string(Node->DataType);
    if (Node->SubType != 0) Out += '.' + std::to_string(Node->SubType);
    if (Node->ValueSize() != 0) Out += " s" + std::to_string(Node->ValueSize());
    if (Node->IsNull) Out += " null";
    if (Node->Kind == TokenKind::ColumnName && !(Node->TableName().empty() && Node->ColumnName().empty()))
        Out += " c:" + (Node->TableName().empty() ? "" : Node->TableName() + ".") + Node->ColumnName();
    else if (Node->Kind == TokenKind::ConstantValue && !Node->IsNull)
        Out += " v:" + ValueText(*Node);
    else if (Node->Kind == TokenKind::FunctionName && Node->Code == ExpOperatorCode::CustomFunction)
        Out += " f:" + Node->Text;

    const bool Operands = Node->Left || Node->Right;
    if (!Operands && Node->Arguments.empty()) return;
    Out += " [";
    bool First = true;
    auto Child = [&](const TExpToken* Child) {
        if (!First) Out += ", ";
        First = false;
        Dump(Child, Out);
    };
    if (Operands) {
        // An empty left operand is printed as a dash when a right one exists, giving [-, x], which
        // keeps it apart from a node with a left operand alone, [x]. Arguments follow in the same
        // brackets.
        Child(Node->Left);
        if (Node->Right) Child(Node->Right);
    }
    for (const TExpToken* Argument : Node->Arguments) Child(Argument);
    Out += ']';
}

}  // namespace

std::string DumpExpressionTree(const rezezo::TExpToken* Tree) {
    std::string Out;
    Dump(Tree, Out);
    return Out;
}

}  // namespace korvex::testing
