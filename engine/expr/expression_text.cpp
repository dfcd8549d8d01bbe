/*
 * Turns an expression tree back into readable text. ExpressionToText starts with an empty string,
 * and AppendText walks the tree depth first, adding to that one string and choosing the form by
 * the node's kind. Predicates and function calls go to functions of their own, which call back
 * into AppendText for their arguments. The tree is only read, but a CAST prints the type fields of
 * its node, so the text shows what has been stored there by then.
 */
#include "engine/expr/expression_text.h"

#include <array>
#include <string_view>

#include "engine/core/text/string_library.h"
#include "engine/expr/exp_operator_codes.h"

namespace rezezo {

namespace {

namespace Code = ExpOperatorCode;

// Indexed by the operator code minus ExtractYear, so the names must stand in the order of the
// codes; code ExtractYear + 2 prints WEEK.
constexpr std::array<std::string_view, 10> ExtractPartNames{
    "YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"};

// Recursive with a lean frame: the forms with locals of their own stay out
// of line, so that the deepest tree fits the stack.
void AppendText(const TExpToken* Node, std::string& Out);

void AppendArgument(const TExpToken& Node, std::size_t Index, std::string& Out) {
    // An index past the end adds nothing, so a predicate with too few arguments still prints its
    // own text.
    if (Index < Node.Arguments.size()) AppendText(Node.Arguments[Index], Out);
}

// Argument 0, the node's text, argument 1, then Separator before each
// further argument.
[[gnu::noinline]] void AppendPredicate(const TExpToken& Node, std::string_view AfterText, std::string_view Separator,
                     std::string_view Closing, std::string& Out) {
    AppendArgument(Node, 0, Out);
    Out += ' ';
    Out += Node.Text;
    Out += AfterText;
    AppendArgument(Node, 1, Out);
    for (std::size_t i = 2; i < Node.Arguments.size(); ++i) {
        Out += Separator;
        AppendText(Node.Arguments[i], Out);
    }
    Out += Closing;
}

[[gnu::noinline]] void AppendPredicateText(const TExpToken& Node, std::string& Out) {
    switch (Node.Code) {
    case Code::Like: case Code::NotLike: case Code::InSubQuery: case Code::NotInSubQuery:
        return AppendPredicate(Node, " ", " ", "", Out);
    case Code::InList: case Code::NotInList:
        return AppendPredicate(Node, " (", " , ", ")", Out);
    case Code::Between: case Code::NotBetween:
        return AppendPredicate(Node, " ", " AND ", "", Out);
    default:
        AppendArgument(Node, 0, Out);
        Out += ' ';
        Out += Node.Text;
    }
}

[[gnu::noinline]] void AppendFunctionText(const TExpToken& Node, std::string& Out) {
    Out += Node.Text;
    Out += '(';
    // The trim codes must be adjacent. Argument 0 holds the characters and argument 1 the text, so
    // TRIM(LEADING 'x' FROM Name) prints as TRIM(LEADING 'x',Name).
    if (Node.Code >= Code::LTrim && Node.Code <= Code::AllTrim) {
        Out += Node.Code == Code::LTrim ? "LEADING " : Node.Code == Code::RTrim ? "TRAILING " : "BOTH ";
        AppendArgument(Node, 0, Out);
        Out += ',';
        AppendArgument(Node, 1, Out);
    } else if (Node.Code == Code::Cast) {
        AppendArgument(Node, 0, Out);
        Out += ',';
        // The type is printed from the node's own fields, not from arguments 1 and 2, which hold
        // the length or the precision and scale.
        Out += FieldTypeToSQLStr(Node.DataType, Node.SubType, Node.ValueSize(), Node.Scale);
    } else if (Node.Code >= Code::ExtractYear && Node.Code <= Code::ExtractMSecond) {
        Out += ExtractPartNames[Node.Code - Code::ExtractYear];
        Out += ',';
        AppendArgument(Node, 0, Out);
    } else {
        for (std::size_t i = 0; i < Node.Arguments.size(); ++i) {
            if (i) Out += ',';
            AppendText(Node.Arguments[i], Out);
        }
    }
    Out += ')';
}

void AppendText(const TExpToken* Node, std::string& Out) {
    if (!Node) return;
    switch (Node->Kind) {
    case TokenKind::UnaryOperator:
        // NOT is followed by its operand. For a sign the node's text already includes the operand,
        // so walking Left as well would print it twice.
        Out += Node->Text;
        if (Node->Code == Code::Not) {
            Out += ' ';
            AppendText(Node->Left, Out);
        }
        return;
    case TokenKind::BinaryOperator:
    case TokenKind::CompareOperator:
        AppendText(Node->Left, Out);
        Out += ' ';
        Out += Node->Text;
        Out += ' ';
        AppendText(Node->Right, Out);
        return;
    case TokenKind::ExtendedBinaryOperator:
        return AppendPredicateText(*Node, Out);
    case TokenKind::FunctionName:
        return AppendFunctionText(*Node, Out);
    default:
        Out += Node->Text;
    }
}

}  // namespace

std::string ExpressionToText(const TExpToken* Tree) {
    std::string Text;
    AppendText(Tree, Text);
    return Text;
}

}  // namespace rezezo
