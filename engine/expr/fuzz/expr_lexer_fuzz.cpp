// The lexer over any bytes: every token with its texts, position and the
// keyword test, both marks and the saved position. A coded engine error is
// a legal outcome (an unterminated string or comment); anything else, a
// sanitizer report or a broken invariant aborts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/short_string.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/fuzz/fuzz_engine.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

void Lex(rezezo::TExpressionParser& Parser) {
    using namespace rezezo;
    std::uint8_t Type = Parser.NextToken();
    Parser.MarkStatementStart();
    for (int Count = 0; Type != ExpTokenType::End; ++Count) {
        const std::string Text = Parser.GetTokenText();
        Check(!Text.empty());
        Check(Parser.GetTokenString().size() <= Text.size());
        Check(Parser.GetTokenColumn() >= 1);
        if (Type == ExpTokenType::Identifier) Check(Parser.IsKeyword(Text));
        Check(!Parser.IsKeyword("and") || Type == ExpTokenType::Identifier);
        if (Count % 3 == 0) Parser.MarkExpressionStart();
        if (Count % 2 == 0) Parser.SaveTokenPosition();
        Parser.GetSavedTokenText();
        Parser.GetSavedTokenColumn();
        Parser.GetStatementText();
        Parser.GetExpressionText();
        Type = Parser.NextToken();
    }
    Parser.GetStatementText();
    Parser.GetExpressionText();
    Parser.RaiseInvalidExpression(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    rezezo::TExpressionParser Parser{rezezo::TExpContext()};
    Parser.ErrorCode = rezezo::REZEZO_INVALIDFILTER;
    Parser.TableName = "customer";
    Parser.Context = "filter expression";
    try {
        Parser.SetText(std::string_view(reinterpret_cast<const char*>(Data), Size), 1, 1);
        Lex(Parser);
    } catch (const rezezo::EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == rezezo::REZEZO_INVALIDFILTER);
        Check(Error.ErrorMessage.size() <= rezezo::ShortStringMax);
    } catch (...) {
        std::abort();
    }
    return 0;
}
