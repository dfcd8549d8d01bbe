// Test support: a table's columns for the expression tests, bound the way
// a cursor's filter binds them: by name through CompareNames, "RecordID"
// and "RecordHash" included. Values are read from record buffers laid out
// as a data file's records (the 25-byte prefix, then per stored field its
// null-flag byte, 1 for a value, and its physical bytes, in descriptor
// order; RecordID at 5), and written into column nodes as a filter's
// column callback writes them. There is no BLOB file: the source holds the
// BLOB values itself, for the record being read.
#pragma once

#include <cstdint>
#include <utility>
#include <optional>
#include <string>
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
    // FieldNo, no qualifier, DataType, SubType, Scale, the field's size and
    // the source table set here (none to begin with).
    bool Bind(rezezo::TExpToken& Token);
    int BindCalls() const { return BindCalls_; }
    static bool Callback(rezezo::TExpContext* Data, const std::uint8_t* RecordBuffer, rezezo::TExpToken* Token);
    void SetSourceTable(rezezo::TSourceTable* Table) { SourceTable_ = Table; }

    // ---- Records ----
    std::size_t RecordSize() const { return RecordSize_; }
    // A record with every field NULL (all bytes zero).
    std::vector<std::uint8_t> EmptyRecord() const { return std::vector<std::uint8_t>(RecordSize_); }
    // The field's value bytes (at most its physical size, the rest zero)
    // with its null flag set; RecordID has no flag. Unknown names throw
    // std::out_of_range.
    void Put(std::vector<std::uint8_t>& Record, std::string_view Name, const std::vector<std::uint8_t>& Bytes) const;
    void PutText(std::vector<std::uint8_t>& Record, std::string_view Name, std::string_view Text) const;
    void PutNull(std::vector<std::uint8_t>& Record, std::string_view Name) const;
    // A BLOB field's value for the records read from now on, whatever
    // their null flag says; nullopt (the default) is NULL.
    void SetBlob(std::string_view Name, std::optional<std::string> Value);

    // The owner and callback for EvaluateExpression. A field number the
    // source lacks raises the internal error of an illegal node.
    rezezo::TExpContext* Owner() { return &Context_; }
    static bool ReadCallback(rezezo::TExpContext* Data, const std::uint8_t* RecordBuffer, rezezo::TExpToken* Token);
    void Read(const std::uint8_t* RecordBuffer, rezezo::TExpToken& Token);
    // Column values read, in all and of one column.
    int Reads() const { return Reads_; }
    int ReadsOf(std::string_view Name) const;

private:
    // First, so that the callback's data leads back to the source.
    rezezo::TExpContext Context_;
    std::vector<rezezo::TFieldDescriptor> Fields_;
    int BindCalls_ = 0;
    rezezo::TSourceTable* SourceTable_ = nullptr;
    std::size_t RecordSize_ = 0;
    // By field number; vectors keep the class standard-layout.
    std::vector<std::pair<std::int16_t, std::optional<std::string>>> Blobs_;
    std::vector<std::int16_t> ReadFields_;
    int Reads_ = 0;
};

// ParseFilterText, then Verify(tree, WrapConditions, 1) with Verifier set as
// a filter of "customer" (10051, "filter expression") and bound to Source.
// Without wrapping a value expression keeps its own type at the root.
rezezo::TExpTreePtr VerifyExpressionText(rezezo::TExpressionParser& Parser, rezezo::TExpressionVerifier& Verifier,
                                         TFakeColumnSource& Source, std::string_view Text, bool WrapConditions);
// VerifyExpressionText wrapping conditions, as a cursor's filter is verified.
rezezo::TExpTreePtr VerifyFilterText(rezezo::TExpressionParser& Parser, rezezo::TExpressionVerifier& Verifier,
                                     TFakeColumnSource& Source, std::string_view Text);

}  // namespace korvex::testing
