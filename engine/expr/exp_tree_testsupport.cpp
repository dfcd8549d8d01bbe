/*
 * Builds single expression nodes by hand and returns each in an owning pointer, so that a test can
 * put a tree together from the leaves up without lexer or parser. MakeOperator takes its operands
 * over, so a leaf handed to it belongs to the operator from then on.
 */
#include "engine/expr/exp_tree_testsupport.h"

#include <cstring>
#include <string>

#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/expr/exp_operator_codes.h"

namespace korvex::testing {

using namespace rezezo;

TExpTreePtr MakeColumn(std::string_view Name) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = TokenKind::ColumnName;
    Node->Text = std::string(Name);
    Node->SetColumnName(Name);
    return Node;
}

TExpTreePtr MakeIntegerConstant(std::int32_t Value) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = TokenKind::ConstantValue;
    Node->Text = std::to_string(Value);
    Node->DataType = TypeInteger;
    Node->SetValueSize(4);
    PutLittleEndian(Node->Value(), Value);
    return Node;
}

TExpTreePtr MakeStringConstant(std::string_view Text, std::string_view Value) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = TokenKind::ConstantValue;
    Node->Text = std::string(Text);
    Node->DataType = TypeString;
    // One byte more than the text, for the terminator: "abc" gives 4, and an empty value still
    // gives 1.
    Node->SetValueSize(static_cast<std::int32_t>(Value.size() + 1));
    if (!Value.empty()) std::memcpy(Node->Value(), Value.data(), Value.size());
    Node->Value()[Value.size()] = 0;
    return Node;
}

TExpTreePtr MakeOperator(std::uint8_t Kind, std::uint8_t Code, std::string_view Text, TExpTreePtr Left,
                         TExpTreePtr Right) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = Kind;
    Node->Code = Code;
    Node->Text = std::string(Text);
    // release() hands the operand to the raw link; an absent Right stays null.
    Node->Left = Left.release();
    Node->Right = Right.release();
    return Node;
}

}  // namespace korvex::testing
