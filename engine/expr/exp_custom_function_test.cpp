/*
 * Checks how a call to an application's function is carried out: how its arguments are packed into
 * a parameter block, how the answer becomes the expression's value, and which errors stop the
 * call. The fixture starts an engine with two declared functions and hooks CustomHandler into it,
 * with a TCustomCall as the record they share. A test gets a tree from text or builds it by hand
 * and evaluates it; the engine calls the handler, which copies what it was given into Call and
 * answers as Call.Answer says. The test then compares the shown value and the copied block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_values.h"
#include "engine/core/values/param_blob_reference.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"

namespace rezezo {
namespace exp_custom_function_test {
namespace {

using korvex::testing::ShowValue;

// What the application's handler saw of its last call, and how it answers.
struct TCustomCall {
    enum class TAnswer { Integer42, Nothing, Throw };
    TAnswer Answer = TAnswer::Integer42;
    int Calls = 0;
    std::string Name;
    std::vector<TFieldDescriptor> Params;
    std::vector<std::uint8_t> Block;
    // What each BLOB reference named during the call, in parameter order.
    std::vector<std::string> BlobValues;
};

// Data is the pointer given with the hook, so it must be a TCustomCall. Descriptors and buffer are
// copied, not kept by pointer, because the evaluator's block is a local that is gone once the call
// returns.
void CustomHandler(void* Data, std::string_view Name, std::uint8_t ParamCount, const TFieldDescriptor* Params,
                   const std::uint8_t* ParamBuffer, std::span<const TParamBlobView> Blobs, std::uint8_t,
                   std::uint32_t& ResultSize, TFunctionResult& Result) {
    auto& Call = *static_cast<TCustomCall*>(Data);
    // Counted before the answer is chosen, so a call that throws is counted too.
    ++Call.Calls;
    Call.Name = std::string(Name);
    Call.Params.assign(Params, Params + ParamCount);
    // The block's length is not passed in, so it is worked out from the last descriptor: its
    // offset, one has-value byte and its size. Offset 6 with size 4 gives 11. Without parameters
    // it stays 1, the smallest block the evaluator makes.
    std::size_t End = 1;
    for (const TFieldDescriptor& Param : Call.Params) End = Param.NullOffset() + 1u + Param.PhysicalSize();
    Call.Block.assign(ParamBuffer, ParamBuffer + End);
    Call.BlobValues.clear();
    for (const TFieldDescriptor& Param : Call.Params)
        if (Param.EngineDataType() == TypeBLOB && ParamBuffer[Param.NullOffset()] != 0) {
            // The reference starts right after the has-value byte. One that cannot be read or
            // resolved is recorded as "unresolved", so that the test's comparison reports it.
            const auto Reference = ReadParamBlobReference({ParamBuffer + Param.NullOffset() + 1, Param.PhysicalSize()});
            const auto Bytes = Reference ? ResolveParamBlob(*Reference, Blobs) : std::nullopt;
            Call.BlobValues.push_back(Bytes ? std::string(Bytes->begin(), Bytes->end()) : "unresolved");
        }
    switch (Call.Answer) {
    case TCustomCall::TAnswer::Integer42:
        ResultSize = 4;
        // make_unique zeroes the array, so setting the low byte alone gives a little-endian 42.
        Result = std::make_unique<std::uint8_t[]>(4);
        Result[0] = 42;
        return;
    // Result stays empty, which the evaluator turns into NULL.
    case TCustomCall::TAnswer::Nothing: return;
    case TCustomCall::TAnswer::Throw: throw std::runtime_error("the application failed");
    }
}

const std::vector<korvex::testing::TTestFunction>& CustomTestFunctions() {
    static const std::vector<korvex::testing::TTestFunction> Functions = {
        {"BLOCKFN", TypeInteger, {TypeString, TypeInteger, TypeInteger, TypeString, TypeString, TypeBLOB}},
        {"ONETEXT", TypeInteger, {TypeString}},
    };
    return Functions;
}

class CustomFunctionTest : public ::testing::Test {
protected:
    // The functions are declared before a test verifies its expression. The hook holds the address
    // of Call, so a test can change Call.Answer between evaluations.
    CustomFunctionTest() {
        korvex::testing::StartEngineWithFunctions(Installed.engine(), CustomTestFunctions());
        Installed.engine().SetCustomFunctionHook(&Call, CustomHandler);
        Table.SetTableName("Artikli");
        Source.SetSourceTable(&Table);
        Record = Source.EmptyRecord();
    }

    TExpTreePtr Verified(std::string_view Text) {
        return korvex::testing::VerifyExpressionText(Parser, Verifier, Source, Text, false);
    }
    std::string Evaluate(TExpToken& Tree) {
        korvex::testing::EvaluateOverSource(Tree, Source, Record);
        return ShowValue(Tree);
    }

    korvex::testing::InstalledEngine Installed;
    TCustomCall Call;
    korvex::testing::TFakeSourceTable Table;
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    // The lambda runs while the member is initialised, so the extra text column Naziv is in place
    // before the constructor body asks for an empty record.
    korvex::testing::TFakeColumnSource Source{[] {
        std::vector<TFieldDescriptor> Fields = korvex::testing::TFakeColumnSource::DefaultFields();
        Fields.push_back(korvex::testing::MakeField(25, "Naziv", TypeString, 0, 60));
        return Fields;
    }()};
    std::vector<std::uint8_t> Record;
};

TEST_F(CustomFunctionTest, TheParameterBlockHasItsLayout) {
    Source.PutText(Record, "Naziv", "ab  ");
    Source.PutText(Record, "FixedCol", "x  ");
    // The zero byte inside the value shows that a BLOB's length does not come from a terminator.
    Source.SetBlob("GraphicCol", std::string("\x01\x00\xff", 3));
    // REPEAT gives 600 characters, which arrive as a memo BLOB although BLOCKFN declares that
    // parameter as a string: the descriptors follow the evaluated arguments, not the declaration.
    TExpTreePtr Tree = Verified("blockfn(Naziv, 7, NULL, FixedCol, REPEAT('ab' FOR 300), GraphicCol)");
    EXPECT_EQ(Evaluate(*Tree), "42");

    EXPECT_EQ(Call.Name, "BLOCKFN");
    struct TExpectedParam {
        std::string_view Name;
        std::uint8_t Type, SubType;
        std::uint16_t Size, Offset;
        std::uint8_t HasValue;
    };
    // The NULL literal is untyped and sized as the parser left it.
    const std::uint16_t NullSize = static_cast<std::uint16_t>(Tree->Arguments[2]->ValueSize());
    // The third parameter starts at 11, after 1 + 5 bytes for the first and 1 + 4 for the second.
    // Its own has-value byte and NullSize bytes come before the fourth.
    const std::uint16_t FixedAt = static_cast<std::uint16_t>(11 + NullSize + 1);
    // Naziv's size of 5 counts two letters, two blanks and the terminator, since sizes are taken
    // before the blanks are stripped from the block.
    const TExpectedParam Expected[] = {
        {"Artikli_Naziv_1", TypeString, 0, 5, 0, 1},
        {"Param_2", TypeInteger, 0, 4, 6, 1},
        {"Param_3", 0, 0, NullSize, 11, 0},
        {"Artikli_FixedCol_4", TypeString, SubTypeFixedChar, 4, FixedAt, 1},
        {"Param_5", TypeBLOB, SubTypeMemo, 8, static_cast<std::uint16_t>(FixedAt + 5), 1},
        {"Artikli_GraphicCol_6", TypeBLOB, SubTypeMemo, 8, static_cast<std::uint16_t>(FixedAt + 14), 1},
    };
    // An ASSERT, because the loop below indexes six entries.
    ASSERT_EQ(Call.Params.size(), 6u);
    for (std::size_t Index = 0; Index < 6; ++Index) {
        SCOPED_TRACE(Index);
        const TFieldDescriptor& Param = Call.Params[Index];
        EXPECT_EQ(Param.FieldNo(), static_cast<std::int16_t>(Index + 1));
        EXPECT_EQ(Param.FieldName(), Expected[Index].Name);
        EXPECT_EQ(Param.EngineDataType(), Expected[Index].Type);
        EXPECT_EQ(Param.EngineDataSubType(), Expected[Index].SubType);
        EXPECT_EQ(Param.PhysicalSize(), Expected[Index].Size);
        EXPECT_EQ(Param.NullOffset(), Expected[Index].Offset);
        EXPECT_EQ(Call.Block[Expected[Index].Offset], Expected[Index].HasValue);
    }
    // 'ab' stripped of its blanks, 7, 'x  ' kept.
    EXPECT_EQ(std::memcmp(Call.Block.data() + 1, "ab\0\0\0", 5), 0);
    EXPECT_EQ(std::memcmp(Call.Block.data() + 7, "\x07\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(Call.Block.data() + FixedAt + 1, "x  \0", 4), 0);
    std::string Ab;
    for (int Index = 0; Index < 300; ++Index) Ab += "ab";
    // Each BLOB value an 8-byte reference into the list: length, position.
    EXPECT_EQ(Call.BlobValues, (std::vector<std::string>{Ab, std::string("\x01\x00\xff", 3)}));
    // 600 characters are 0x0258, stored low byte first as 58 02 00 00. The position after it
    // counts from 1.
    EXPECT_EQ(std::vector<std::uint8_t>(Call.Block.begin() + FixedAt + 6, Call.Block.begin() + FixedAt + 14),
              (std::vector<std::uint8_t>{0x58, 0x02, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(Call.Block.begin() + FixedAt + 15, Call.Block.begin() + FixedAt + 23),
              (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(CustomFunctionTest, BlanksNoResultsAndFailures) {
    TExpTreePtr Blanks = Verified("onetext('   ')");
    EXPECT_EQ(Evaluate(*Blanks), "42");
    EXPECT_EQ(Call.Name, "ONETEXT");
    ASSERT_EQ(Call.Params.size(), 1u);
    // The blanks are stripped to nothing, so the parameter has no value, yet the function is still
    // called.
    EXPECT_EQ(Call.Block[0], 0);
    EXPECT_EQ(Call.Params[0].FieldName(), "Param_1");

    Call.Answer = TCustomCall::TAnswer::Nothing;
    EXPECT_EQ(Evaluate(*Blanks), "NULL");
    Call.Answer = TCustomCall::TAnswer::Throw;
    EXPECT_EQ(Evaluate(*Blanks), "NULL");
    // The earlier NULLs do not stick to the node: EvaluateNode clears IsNull before the function
    // runs again.
    Call.Answer = TCustomCall::TAnswer::Integer42;
    EXPECT_EQ(Evaluate(*Blanks), "42");
    EXPECT_EQ(Call.Calls, 4);
}

TEST_F(CustomFunctionTest, ANameNoLongerRegisteredRaises) {
    TExpTreePtr Tree = Verified("ONETEXT('a')");
    // The tree is verified but not yet evaluated, so the evaluator still has to look the name up.
    // Once found, a definition is kept in the node and the lookup is skipped.
    Installed.engine().Stop();
    korvex::testing::StartEngineWithFunctions(Installed.engine(), {});
    const EREZEZOEngineError Error = korvex::testing::CatchEngineError([&] { Evaluate(*Tree); });
    EXPECT_EQ(std::string(Error.what()),
              "REZEZO Engine Error # 11949 SQL parsing error - Internal error: Function \"ONETEXT\" specified "
              "illegally at line 0, column 0");
    EXPECT_EQ(Call.Calls, 0);
}

TEST_F(CustomFunctionTest, AnArgumentBeyondTheDescriptorsSizeIsIllegal) {
    // A client's tree: bytes of a size no descriptor can state.
    TExpTreePtr Tree(new TExpToken);
    Tree->Kind = TokenKind::FunctionName;
    Tree->Code = ExpOperatorCode::CustomFunction;
    Tree->Text = "ONETEXT";
    Tree->DataType = TypeInteger;
    auto* Bytes = new TExpToken;
    Bytes->Kind = TokenKind::ConstantValue;
    Bytes->DataType = TypeBytes;
    // 70,000 is above 65,535, the largest value of a 16-bit size, so the evaluator raises before
    // it builds the block.
    Bytes->SetValueSize(70'000);
    Tree->SetArgument(0, Bytes);
    // The null callback is enough because the tree has no column node. The error names the
    // function node, not the argument.
    const EREZEZOEngineError Error = korvex::testing::CatchEngineError(
        [&] { EvaluateExpression(Tree.get(), nullptr, nullptr, nullptr, 0); });
    EXPECT_EQ(std::string(Error.what()),
              "REZEZO Engine Error # 11949 SQL parsing error - Internal error: Expression node \"ONETEXT\" "
              "specified illegally at line 0, column 0");
    EXPECT_EQ(Call.Calls, 0);
}

}  // namespace
}  // namespace exp_custom_function_test
}  // namespace rezezo
