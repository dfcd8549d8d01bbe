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

// A verified tree may declare sizes up to 2,147,483,647 bytes without
// holding them (REPEAT('a' FOR 2000000000) verifies in a kilobyte), but its
// stream carries every declared byte: the round trip is skipped for a tree
// whose stream would pass this.
constexpr std::size_t MaxStreamBytes = std::size_t{64} << 20;

std::size_t StreamBytes(const TExpToken* Node) {
    if (!Node) return 0;
    std::size_t Total = Node->GetStreamSize() + StreamBytes(Node->Left) + StreamBytes(Node->Right);
    for (const TExpToken* Argument : Node->Arguments) Total += StreamBytes(Argument);
    return Total;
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
    if (StreamBytes(Tree.get()) <= MaxStreamBytes) CheckTree(Tree.get());
    else Check(CheckExpressionTreeShape(Tree.get()) == TTreeShapeError::None);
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
    TExpTreePtr Tree = ParseOrRefuse(REZEZO_INVALIDFILTER,
                                   [&] { return korvex::testing::ParseFilterText(Parser, Text, Flags); });
    CheckAndVerify(std::move(Tree), REZEZO_INVALIDFILTER, TExpContext(), "filter expression");
    return 0;
}
