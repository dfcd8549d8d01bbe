// The grammar over any text, as a cursor's filter or an SQL clause hands it
// over. The first byte picks the parse flags (its low six bits) and the
// owner (bit 6: the fake SQL statement, else a filter); the rest is the
// text. A coded engine error of the owner's code is a legal outcome. A
// parsed tree must pass the shape check and come back through the stream
// equal but for the table names, which the stream does not carry; the
// parser's query must be the statement's again whatever happened. Each
// parsed tree is then verified against the fake column source; a verified
// tree must still pass the same checks. Leaks and sanitizer reports fail
// the run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/short_string.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"

namespace {

using namespace rezezo;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// The stream does not carry a column's table name; the rest must survive.
void ClearTableNames(TExpToken* Tree) {
    if (!Tree) return;
    Tree->SetTableName("");
    ClearTableNames(Tree->Left);
    ClearTableNames(Tree->Right);
    for (TExpToken* Argument : Tree->Arguments) ClearTableNames(Argument);
}

void CheckTree(TExpToken* Tree) {
    if (!Tree) return;
    Check(CheckExpressionTreeShape(Tree) == TTreeShapeError::None);
    std::vector<std::uint8_t> Stream;
    const std::size_t Written = WriteExpressionTree(Tree, Stream);
    TExpTreePtr Back;
    const TTreeStreamRead Read = ReadExpressionTree(std::span(Stream.data(), Written), Back);
    Check(Read.Accepted() && Read.BytesRead == Written);
    Check(CheckExpressionTreeShape(Back.get()) == TTreeShapeError::None);
    ClearTableNames(Tree);
    Check(ExpressionTreesEqual(Tree, Back.get()));
}

// A verified node's value buffer holds its whole ValueSize, and a size up to
// 2,147,483,647 is legitimate: REPEAT('a' FOR 2000000000) must verify, and
// verifying it allocates 2 GB, which libFuzzer reports as out of memory.
// Since the allocation happens while the node is sized, the target skips,
// before verifying, every input whose nodes could claim more than
// MaxClaimedBytes in all: REPEAT multiplies by a constant count, a
// comparison or predicate is a boolean, every other node may hold what its
// operands hold plus a declared CAST length. The bound is generous, so only
// inputs of huge REPEAT counts are skipped.
constexpr std::int64_t MaxClaimedBytes = std::int64_t{256} << 20;
constexpr std::int64_t NodeAllowance = 1024;

std::int64_t ConstantCount(const TExpToken* Count) {
    if (!Count || Count->Kind != TokenKind::ConstantValue || Count->IsNull) return -1;
    switch (Count->ValueSize()) {
    case 2: return GetLittleEndian<std::int16_t>(Count->Value());
    case 4: return GetLittleEndian<std::int32_t>(Count->Value());
    case 8: return GetLittleEndian<std::int64_t>(Count->Value());
    default: return -1;
    }
}

// The most the node can claim; Total sums it over the tree. Both saturate
// at MaxClaimedBytes + 1.
std::int64_t ClaimBound(const TExpToken* Node, std::int64_t& Total) {
    if (!Node) return 0;
    constexpr std::int64_t Saturated = MaxClaimedBytes + 1;
    std::int64_t Operands = ClaimBound(Node->Left, Total) + ClaimBound(Node->Right, Total);
    std::int64_t Repeated = 0;
    for (std::size_t i = 0; i < Node->Arguments.size(); ++i) {
        const std::int64_t Bound = ClaimBound(Node->Arguments[i], Total);
        if (i == 0) Repeated = Bound;
        Operands = std::min(Operands + Bound, Saturated);
    }
    std::int64_t Bound = std::min(NodeAllowance + Node->ValueSize() + Operands, Saturated);
    const bool Boolean = Node->Kind == TokenKind::ExtendedBinaryOperator ||
                         (Node->Kind >= TokenKind::UnaryOperator && Node->Kind <= TokenKind::CompareOperator &&
                          Node->Code >= ExpOperatorCode::Equal && Node->Code <= ExpOperatorCode::Or);
    if (Boolean) {
        Bound = NodeAllowance;
    } else if (Node->Kind == TokenKind::FunctionName && Node->Code == ExpOperatorCode::Repeat) {
        const std::int64_t Times = ConstantCount(Node->GetArgument(1));
        const std::int64_t Unit = NodeAllowance + Repeated;
        if (Times > 0) Bound = Times > Saturated / Unit ? Saturated : std::min(Unit * Times, Saturated);
    }
    Total = std::min(Total + Bound, Saturated);
    return Bound;
}

bool MayClaimTooMuch(const TExpToken* Tree) {
    std::int64_t Total = 0;
    ClaimBound(Tree, Total);
    return Total > MaxClaimedBytes;
}

template <typename Parse>
TExpTreePtr ParseOrRefuse(TErrorCode Code, Parse&& Run) {
    try {
        return Run();
    } catch (const EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == Code);
        Check(Error.ErrorMessage.size() <= ShortStringMax);
    } catch (...) {
        std::abort();
    }
    return nullptr;
}

// Checks the parsed tree, verifies it as its owner would, and checks the
// verified tree again.
void CheckAndVerify(TExpTreePtr Tree, TErrorCode Code, TExpContext Owner, const std::string& Context) {
    if (!Tree) return;
    CheckTree(Tree.get());
    if (MayClaimTooMuch(Tree.get())) return;
    korvex::testing::TFakeColumnSource Source;
    Source.SetOwner(Owner);
    TExpressionVerifier Verifier{Owner};
    Verifier.ErrorCode = Code;
    Verifier.TableName = "customer";
    Verifier.Context = Context;
    Source.Attach(Verifier);
    const bool Filter = Owner.IsNone();
    ParseOrRefuse(Code, [&] {
        Verifier.Verify(Tree.get(), Filter, Filter);
        return TExpTreePtr();
    });
    CheckTree(Tree.get());
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static TDataEngine Engine;
    InstallEngine(Engine);
    korvex::testing::StartEngineWithFunctions(Engine, korvex::testing::TestFunctions());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    const TParseFlags Flags = Data[0] & 63;
    const std::string_view Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    if ((Data[0] & 64) != 0) {
        korvex::testing::TFakeQueryStatement Statement;
        const TExpContext Main(static_cast<TDataQuery*>(&Statement.MainQuery()));
        TExpTreePtr Tree =
            ParseOrRefuse(REZEZO_SQLPARSE, [&] { return Statement.ParseText(Text, Flags); });
        Check(Statement.Parser.Query == Main);
        CheckAndVerify(std::move(Tree), REZEZO_SQLPARSE, Main, "SELECT SQL statement");
        return 0;
    }
    TExpressionParser Parser{TExpContext()};
    Parser.ErrorCode = REZEZO_INVALIDFILTER;
    Parser.TableName = "customer";
    Parser.Context = "filter expression";
    TExpTreePtr Tree = ParseOrRefuse(REZEZO_INVALIDFILTER, [&] {
        Parser.SetText(Text, 1, 1);
        Parser.NextToken();
        return Parser.ParseExpression(Flags);
    });
    CheckAndVerify(std::move(Tree), REZEZO_INVALIDFILTER, TExpContext(), "filter expression");
    return 0;
}
