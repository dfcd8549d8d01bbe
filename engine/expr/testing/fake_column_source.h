// Test support: a table's columns for the expression tests, bound the way
// a cursor's filter binds them: by name through CompareNames, "RecordID"
// and "RecordHash" included. It holds field descriptors only; record values
// are no part of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/values/field_descriptor.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace korvex::testing {

// A descriptor sized with SetFieldPhysicalSize. Size: characters or bytes
// (0 for fixed types); Decimals: BCD only.
rezezo::TFieldDescriptor MakeField(std::int16_t FieldNo, std::string_view Name, std::uint8_t Type,
                                   std::uint8_t SubType = 0, std::uint16_t Size = 0,
                                   std::uint8_t Decimals = 0);

class TFakeColumnSource {
public:
    // The default columns: Name VARCHAR(20), Amount, Qty and IntCol
    // INTEGER, Active BOOLEAN, OrderDate and DateCol DATE, FloatCol FLOAT,
    // Memo (memo BLOB), SmallCol SMALLINT, then one column of every other
    // type and subtype (FixedCol, GuidCol, WideCol, MoneyCol, AutoIncCol,
    // WordCol, LargeIntCol, BCDCol, TimeCol, TimestampCol, GraphicCol,
    // BlobCol, BytesCol, VarBytesCol), then RecordID (-1) and RecordHash (-2).
    TFakeColumnSource();
    explicit TFakeColumnSource(std::vector<rezezo::TFieldDescriptor> Fields);
    TFakeColumnSource(const TFakeColumnSource&) = delete;
    TFakeColumnSource& operator=(const TFakeColumnSource&) = delete;

    static std::vector<rezezo::TFieldDescriptor> DefaultFields();

    const std::vector<rezezo::TFieldDescriptor>& Fields() const { return Fields_; }
    // By name, without regard to case; null when none.
    const rezezo::TFieldDescriptor* FindField(std::string_view Name) const;

    // What the callback's data names: nothing for a filter, the fake
    // query for an SQL owner.
    void SetOwner(rezezo::TExpContext Owner) { Context_ = Owner; }
    // Sets Verifier's column callback to this source.
    void Attach(rezezo::TExpressionVerifier& Verifier);

    // The binding: unknown or field number 0 gives false; otherwise
    // FieldNo, no qualifier, DataType, SubType, Scale and the field's size.
    bool Bind(rezezo::TExpToken& Token);
    int BindCalls() const { return BindCalls_; }
    static bool Callback(rezezo::TExpContext* Data, const std::uint8_t* RecordBuffer, rezezo::TExpToken* Token);

private:
    // First, so that the callback's data leads back to the source.
    rezezo::TExpContext Context_;
    std::vector<rezezo::TFieldDescriptor> Fields_;
    int BindCalls_ = 0;
};

// ParseFilterText, then Verify(tree, 1, 1) with Verifier set as a filter of
// "customer" (10051, "filter expression") and bound to Source.
rezezo::TExpTreePtr VerifyFilterText(rezezo::TExpressionParser& Parser, rezezo::TExpressionVerifier& Verifier,
                                     TFakeColumnSource& Source, std::string_view Text);

}  // namespace korvex::testing
