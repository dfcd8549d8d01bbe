// Evaluation over any input. The first byte chooses: with bit 7 set, the
// rest is a tree stream, read as a server reads a client's tree and
// evaluated unverified, whether or not it passes the shape check (the
// evaluator's own guards must hold); otherwise the rest is a text, parsed
// and verified as a filter or (bit 6) an SQL owner with the parse flags of
// the low six bits, as expr_parser_fuzz does. Each tree is evaluated on
// three fixed records over the fake column source.
//
// Allowed: the owner's coded error while parsing or verifying; 11949,
// 11016, EConversionError or EFloatingPointError while evaluating.
// Anything else aborts, as does a verified comparison or predicate root
// that is NULL or other than 0 or 1, and a second evaluation of the same
// record that gives another root value (trees with RAND or CURRENT_GUID
// excepted). The evaluated-value limit is 64 KiB, so huge claims end in
// 11016 instead of being skipped.
//
// A verified filter is also prepared, under each of the four option pairs;
// preparing and evaluating the prepared tree end only in the outcomes
// allowed above. Prepared with NoPartialCompare and without
// CaseInsensitive, a condition selects on every record what it selects
// unprepared wherever both evaluations succeed. The one difference kept on
// purpose: a LIKE whose pattern is made only of "%" is true for a NULL
// value once prepared, and false unprepared; trees holding one are not
// compared.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/condition_preparation.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/expr/testing/value_bytes.h"

namespace {

using namespace rezezo;
namespace Code = ExpOperatorCode;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// Returns the first parameter's bytes; raises when it has no value.
void FirstParameter(void*, std::string_view, std::uint8_t ParamCount, const TFieldDescriptor* Params,
                    const std::uint8_t* Block, std::span<const TParamBlobView>, std::uint8_t,
                    std::uint32_t& ResultSize, TFunctionResult& Result) {
    if (ParamCount == 0 || Block[Params[0].NullOffset()] == 0) throw std::runtime_error("no value");
    ResultSize = Params[0].PhysicalSize();
    Result = std::make_unique<std::uint8_t[]>(ResultSize + 1);
    std::memcpy(Result.get(), Block + Params[0].NullOffset() + 1, ResultSize);
}

struct TFixedRecords {
    korvex::testing::TFakeColumnSource Source;
    std::vector<std::uint8_t> Records[3];
    std::optional<std::string> Memos[3];

    TFixedRecords() {
        using namespace korvex::testing;
        Records[0] = Source.EmptyRecord();  // NULLs
        for (int Index : {1, 2}) {
            const bool Low = Index == 1;
            std::vector<std::uint8_t>& R = Records[Index] = Source.EmptyRecord();
            Source.PutText(R, "Name", "\xE8\x9A\x9E \xC8\x8A\x8E");  // čšž ČŠŽ
            Source.Put(R, "SmallCol", I16(Low ? INT16_MIN : INT16_MAX));
            for (std::string_view Name : {"Amount", "Qty", "IntCol", "AutoIncCol", "RecordID"})
                Source.Put(R, Name, I32(Low ? INT32_MIN : INT32_MAX));
            Source.Put(R, "LargeIntCol", I64(Low ? INT64_MIN : INT64_MAX));
            Source.Put(R, "WordCol", LittleEndianBytes<std::uint16_t>(Low ? 0 : 65535));
            Source.Put(R, "Active", I16(Low ? 0 : 1));
            Source.Put(R, "FloatCol", F64(Low ? std::numeric_limits<double>::quiet_NaN()
                                              : std::numeric_limits<double>::infinity()));
            Source.Put(R, "MoneyCol", F64(Low ? -1e300 : 1e300));
            for (std::string_view Name : {"OrderDate", "DateCol"}) Source.Put(R, Name, I32(Low ? 1 : MaxDayNumber));
            Source.Put(R, "TimeCol", I32(Low ? 0 : MSecsPerDay - 1));
            Source.Put(R, "TimestampCol", F64(Low ? double(MSecsPerDay) : (MaxDayNumber + 1.0) * MSecsPerDay - 1));
            Source.Put(R, "BCDCol", Bcd(Low ? -922337203685477 : 922337203685477, 2));
            Source.PutText(R, "FixedCol", "x  ");
            Source.PutText(R, "BytesCol", "\x01\x02");
            std::string Memo;
            while (Memo.size() < 2048) Memo += Low ? "\xE8\x61j " : "Smrt ";
            Memos[Index] = Memo;
        }
    }
};

TFixedRecords* Fixed = nullptr;

bool Varies(const TExpToken* Node) {
    if (!Node) return false;
    if (Node->Kind == TokenKind::FunctionName && (Node->Code == Code::Rand || Node->Code == Code::CurrentGUID))
        return true;
    if (Varies(Node->Left) || Varies(Node->Right)) return true;
    for (const TExpToken* Argument : Node->Arguments)
        if (Varies(Argument)) return true;
    return false;
}

bool IsConditionRoot(const TExpToken& Root) {
    if (Root.Kind == TokenKind::CompareOperator || Root.Kind == TokenKind::ExtendedBinaryOperator) return true;
    return Root.Kind == TokenKind::BinaryOperator && Root.Code >= Code::Equal && Root.Code <= Code::Or &&
           Root.Code != Code::Not;
}

// The root's value as bytes, or nullopt when the evaluation raised an
// allowed error.
std::optional<std::string> EvaluateOnce(TExpToken& Tree, int Index) {
    Fixed->Source.SetBlob("Memo", Fixed->Memos[Index]);
    try {
        EvaluateExpression(&Tree, Fixed->Records[Index].data(), Fixed->Source.Owner(),
                           korvex::testing::TFakeColumnSource::ReadCallback, 1060);
    } catch (const EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == REZEZO_SQLPARSE || Error.ErrorCode == REZEZO_OSENOMEM);
        return std::nullopt;
    } catch (const EConversionError&) {
        return std::nullopt;
    } catch (const EFloatingPointError&) {
        return std::nullopt;
    } catch (...) {
        std::abort();
    }
    std::string Value(Tree.IsNull ? "N" : "V");
    Value += std::to_string(Tree.ValueSize()) + ":";
    if (Tree.Value())
        Value.append(reinterpret_cast<const char*>(Tree.Value()),
                     static_cast<std::size_t>(std::max(0, std::min(Tree.ValueSize(), Tree.ValueCapacity()))));
    return Value;
}

void EvaluateOnRecords(TExpToken& Tree, bool Verified) {
    const bool Repeatable = !Varies(&Tree);
    for (int Index = 0; Index < 3; ++Index) {
        const std::optional<std::string> First = EvaluateOnce(Tree, Index);
        if (!First) continue;
        if (Verified && IsConditionRoot(Tree)) {
            Check(!Tree.IsNull);
            const std::int16_t Value = ReadSmallIntValue(Tree);
            Check(Value == 0 || Value == 1);
        }
        if (Repeatable) {
            const std::optional<std::string> Second = EvaluateOnce(Tree, Index);
            Check(Second && *Second == *First);
        }
    }
}

// A LIKE or NOT LIKE whose pattern reads no column and is made only of "%".
bool HasPercentOnlyLike(const TExpToken* Node) {
    if (!Node) return false;
    if (Node->Kind == TokenKind::ExtendedBinaryOperator && (Node->Code == Code::Like || Node->Code == Code::NotLike)) {
        const TExpToken* Pattern = Node->GetArgument(1);
        if (Pattern && !ContainsColumnReference(Pattern)) {
            TExpTreePtr Copy = CopyExpressionTree(Pattern);
            try {
                EvaluateExpression(Copy.get(), nullptr, Fixed->Source.Owner(),
                                   korvex::testing::TFakeColumnSource::ReadCallback, 1060);
            } catch (...) {
                return true;  // cannot tell: not compared
            }
            if (!Copy->IsNull && Copy->DataType == TypeString && Copy->Value()) {
                const std::string_view Text(reinterpret_cast<const char*>(Copy->Value()),
                                            strnlen(reinterpret_cast<const char*>(Copy->Value()),
                                                    static_cast<std::size_t>(std::max(0, std::min(Copy->ValueSize(), Copy->ValueCapacity())))));
                if (!Text.empty() && Text.find_first_not_of('%') == std::string_view::npos) return true;
            }
        }
    }
    if (HasPercentOnlyLike(Node->Left) || HasPercentOnlyLike(Node->Right)) return true;
    for (const TExpToken* Argument : Node->Arguments)
        if (HasPercentOnlyLike(Argument)) return true;
    return false;
}

// The prepared tree, or null when preparing raised an allowed error.
TExpTreePtr PrepareAllowed(const TExpToken& Tree, bool CaseInsensitive, bool NoPartialCompare) {
    try {
        return PrepareConditionTree(&Tree, Fixed->Source.Owner(), korvex::testing::TFakeColumnSource::ReadCallback,
                                    1060, CaseInsensitive, NoPartialCompare);
    } catch (const EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == REZEZO_SQLPARSE || Error.ErrorCode == REZEZO_OSENOMEM);
    } catch (const EConversionError&) {
    } catch (const EFloatingPointError&) {
    } catch (...) {
        std::abort();
    }
    return nullptr;
}

void PrepareAndCompare(TExpToken& Tree) {
    const TExpTreePtr Original = CopyExpressionTree(&Tree);
    const bool Compared = IsConditionRoot(Tree) && !Varies(&Tree) && !HasPercentOnlyLike(&Tree);
    for (int Options = 0; Options < 4; ++Options) {
        const bool CaseInsensitive = (Options & 1) != 0, NoPartialCompare = (Options & 2) != 0;
        TExpTreePtr Prepared = PrepareAllowed(Tree, CaseInsensitive, NoPartialCompare);
        Check(ExpressionTreesEqual(&Tree, Original.get()));
        if (!Prepared) continue;
        for (int Index = 0; Index < 3; ++Index) {
            const bool PreparedDone = EvaluateOnce(*Prepared, Index).has_value();
            if (!Compared || CaseInsensitive || !NoPartialCompare || !PreparedDone) continue;
            if (!EvaluateOnce(Tree, Index)) continue;
            Check(NormalizeBoolean(ReadSmallIntValue(*Prepared)) == NormalizeBoolean(ReadSmallIntValue(Tree)));
        }
    }
}

template <typename Run>
TExpTreePtr RunOrRefuse(TErrorCode Code, Run&& Body) {
    try {
        return Body();
    } catch (const EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == Code);
    } catch (...) {
        std::abort();
    }
    return nullptr;
}

void VerifyAndEvaluate(TExpTreePtr Tree, TErrorCode Code, TExpContext Owner) {
    if (!Tree) return;
    korvex::testing::TFakeColumnSource& Source = Fixed->Source;
    Source.SetOwner(Owner);
    TExpressionVerifier Verifier{Owner};
    Verifier.ErrorCode = Code;
    Verifier.TableName = "customer";
    Verifier.Context = Owner.IsNone() ? "filter expression" : "SELECT SQL statement";
    Source.Attach(Verifier);
    const bool Filter = Owner.IsNone();
    bool Verified = false;
    RunOrRefuse(Code, [&] {
        Verifier.Verify(Tree.get(), Filter, Filter);
        Verified = true;
        return TExpTreePtr();
    });
    Source.SetOwner(TExpContext());
    if (!Verified) return;
    EvaluateOnRecords(*Tree, true);
    if (Filter) PrepareAndCompare(*Tree);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static TDataEngine Engine;
    InstallEngine(Engine);
    korvex::testing::StartEngineWithFunctions(Engine, korvex::testing::TestFunctions());
    Engine.SetCustomFunctionHook(nullptr, FirstParameter);
    SetLocalClock([] { return *TryEncodeDate(2024, 2, 29) + *TryEncodeTime(23, 59, 59, 999); });
    SetMaxEvaluatedValueSize(64 << 10);
    static TFixedRecords Records;
    Fixed = &Records;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    if ((Data[0] & 0x80) != 0) {
        TExpTreePtr Tree;
        if (!ReadExpressionTree(std::span(Data + 1, Size - 1), Tree).Accepted() || !Tree) return 0;
        EvaluateOnRecords(*Tree, false);
        return 0;
    }
    const TParseFlags Flags = Data[0] & 63;
    const std::string_view Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    if ((Data[0] & 64) != 0) {
        korvex::testing::TFakeQueryStatement Statement;
        Statement.UnscriptedCount = 1;
        const TExpContext Main(static_cast<TDataQuery*>(&Statement.MainQuery()));
        TExpTreePtr Tree = RunOrRefuse(REZEZO_SQLPARSE, [&] { return Statement.ParseText(Text, Flags); });
        VerifyAndEvaluate(std::move(Tree), REZEZO_SQLPARSE, Main);
        return 0;
    }
    TExpressionParser Parser{TExpContext()};
    TExpTreePtr Tree = RunOrRefuse(REZEZO_INVALIDFILTER,
                                   [&] { return korvex::testing::ParseFilterText(Parser, Text, Flags); });
    VerifyAndEvaluate(std::move(Tree), REZEZO_INVALIDFILTER, TExpContext());
    return 0;
}
