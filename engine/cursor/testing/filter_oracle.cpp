#include "engine/cursor/testing/filter_oracle.h"

#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/condition_preparation.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace korvex::testing {

using namespace rezezo;

std::unique_ptr<TRecordsBitmap> FilterOracle(TDataCursor& Cursor, std::string_view FilterText, bool CaseInsensitive,
                                             bool NoPartialCompare) {
    TExpContext Context(&Cursor);
    TExpressionParser Parser(Context);
    Parser.ErrorCode = REZEZO_INVALIDFILTER;
    Parser.DatabaseName = Cursor.GetDatabaseName();
    Parser.TableName = Cursor.GetDisplayTableName();
    Parser.Context = "filter expression";
    Parser.Query = Context;
    const std::string Text(FilterText);
    Parser.SetText(Text, 1, 1);
    Parser.NextToken();
    TExpTreePtr Parsed = Parser.ParseExpression(ParseFlags::AllowPredicates);
    TExpressionVerifier Verifier(Context);
    Verifier.ErrorCode = REZEZO_INVALIDFILTER;
    Verifier.DatabaseName = Parser.DatabaseName;
    Verifier.TableName = Parser.TableName;
    Verifier.Context = "filter expression";
    Verifier.SetColumnCallback(&Context, &TDataCursor::BindFilterColumn);
    Verifier.Verify(Parsed.get(), true, true);
    if (Parsed->DataType != TypeBoolean)
        Cursor.CheckError(REZEZO_INVALIDFILTER, "filter expression must be a boolean expression");
    // Comparison sides stay as written: the evaluation does not depend on
    // them.
    TExpTreePtr Prepared = PrepareConditionTree(Parsed.get(), &Context, &TDataCursor::GetFilterColumnValue,
                                                Cursor.GetLocaleID(), CaseInsensitive, NoPartialCompare);
    return FilterOracleTree(Cursor, *Prepared);
}

std::unique_ptr<TRecordsBitmap> FilterOracleTree(TDataCursor& Cursor, TExpToken& Tree) {
    auto Result = std::make_unique<TRecordsBitmap>();
    const std::int32_t Physical = std::int32_t(Cursor.GetPhysicalRecordCount());
    Result->SetRecordCount(Physical);
    for (std::int32_t Number = 1; Number <= Physical; ++Number) {
        TRecord* Record = nullptr;
        if (!Cursor.GetRecordBuffer(std::uint32_t(Number), Record) &&
            !Cursor.GetRecordBuffer(std::uint32_t(Number), Record))
            Cursor.CheckError(REZEZO_FILECORRUPT, "filter oracle");
        const bool Live = Record->GetStatus() != record_layout::StatusDeleted;
        bool Pass = false;
        try {
            Pass = Live && Cursor.EvaluateFilterRecord(*Record, Number, nullptr, nullptr, &Tree, nullptr);
        } catch (...) {
            Cursor.ReleaseRecordBuffer(Record);
            throw;
        }
        Cursor.ReleaseRecordBuffer(Record);
        if (Pass) Result->SetRecord(Number);
    }
    Cursor.EndRead();
    return Result;
}

}  // namespace korvex::testing
