// The SQL parser over any statement text, as a statement handle parses it.
// A parsed statement or a coded parse error are the legal outcomes. After
// an error nothing stays listed and the parser is back on the top query;
// after a parse the parameter list holds exactly the trees' markers, every
// tree has a sound shape (a column definition's type arguments included),
// the dump runs and every query's text is a piece of the input. Anything
// else, a leak included, fails the run.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/fuzz/fuzz_engine.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace {

using namespace rezezo;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

void CheckTexts(const sql::TDataQuery& Query, std::string_view Input) {
    Check(Input.find(Query.StatementText()) != std::string_view::npos);
    for (const auto& Sub : Query.SubQueries) CheckTexts(*Sub, Input);
    for (const auto& Member : Query.SetQueries) CheckTexts(*Member, Input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    korvex::testing::StartEngineWithFunctions(Engine(), korvex::testing::TestFunctions());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    sql::TQueryStatement Statement("shop");
    try {
        Statement.Parse(Input, 1, 1);
    } catch (const EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == REZEZO_SQLPARSE);
        Check(Statement.Parameters.empty());
        Check(Statement.Parser.Query == TExpContext(static_cast<TDataQuery*>(&Statement.Query())));
        return 0;
    } catch (...) {
        std::abort();
    }
    Check(Statement.Parser.Query == TExpContext(static_cast<TDataQuery*>(&Statement.Query())));
    Check(korvex::testing::CheckParameterList(Statement).empty());
    // A column definition's name token is no expression: it carries its
    // type's arguments, whose trees are checked instead.
    std::set<const TExpToken*> NameTokens;
    for (const auto& Field : Statement.Query().CreateFields)
        for (const TExpToken* Name : {Field->NameToken.get(), Field->NewNameToken.get()}) {
            if (!Name) continue;
            NameTokens.insert(Name);
            for (const TExpToken* Argument : Name->Arguments)
                if (Argument) Check(CheckExpressionTreeShape(Argument) == TTreeShapeError::None);
        }
    korvex::testing::ForEachTree(Statement.Query(), [&](const TExpToken* Tree) {
        if (Tree && !NameTokens.count(Tree)) Check(CheckExpressionTreeShape(Tree) == TTreeShapeError::None);
    });
    Check(!korvex::testing::DumpDataQuery(Statement.Query()).empty());
    CheckTexts(Statement.Query(), Input);
    return 0;
}
