/*
 * Prepares a parser with fixed error settings and reads one expression, and starts an engine whose
 * function-list hook offers a given set of functions. The hook runs while Engine.Start does and
 * reaches the caller's span through a raw pointer, so registering, starting and unhooking must
 * stay in that order within one call.
 */
#include "engine/expr/testing/parse_text.h"

#include <utility>

#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/core/function_table.h"

namespace korvex::testing {

using namespace rezezo;

TExpTreePtr ParseFilterText(TExpressionParser& Parser, std::string_view Text) {
    return ParseFilterText(Parser, Text, ParseFlags::AllowPredicates);
}

TExpTreePtr ParseFilterText(TExpressionParser& Parser, std::string_view Text, TParseFlags Flags) {
    Parser.ErrorCode = REZEZO_INVALIDFILTER;
    Parser.TableName = "customer";
    Parser.Context = "filter expression";
    Parser.SetText(Text, 1, 1);
    Parser.NextToken();
    return Parser.ParseExpression(Flags);
}

const std::vector<TTestFunction>& TestFunctions() {
    static const std::vector<TTestFunction> Functions = {
        {"MYFUNC", TypeInteger, {TypeInteger, TypeInteger}},
        {"ZERO", TypeInteger, {}},
    };
    return Functions;
}

namespace {

void OfferFunctions(void* Data, std::uint16_t& Count, std::span<std::unique_ptr<TFunctionDefinition>> Table) {
    // Data is the address of StartEngineWithFunctions' own parameter, valid while that call runs.
    const auto& Functions = *static_cast<std::span<const TTestFunction>*>(Data);
    Count = 0;
    for (const TTestFunction& Function : Functions) {
        // Functions beyond the table's capacity are left out: with one slot, MYFUNC is offered and
        // ZERO is not.
        if (Count == Table.size()) break;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> Params;
        for (std::uint8_t Type : Function.ParamTypes) Params.emplace_back(Type, 0);
        Table[Count++] = MakeFunctionDefinition(Function.Name, Function.ResultType, 0, Params);
    }
}

}  // namespace

void StartEngineWithFunctions(TDataEngine& Engine, std::span<const TTestFunction> Functions) {
    Engine.SetFunctionListHook(&Functions, OfferFunctions);
    // A destructor removes the hook, so it also goes when Start throws.
    struct TUnhook {
        TDataEngine& Engine;
        ~TUnhook() { Engine.SetFunctionListHook(nullptr, nullptr); }
    } Unhook{Engine};
    Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
}

}  // namespace korvex::testing
