/*
 * Stands in for a table: it lays out columns in a record buffer, fills records for a test, binds
 * column names to field numbers and reads values back into tree nodes. The constructor fixes each
 * field's offset, and Put, PutNull and Read all rely on it. Bind gives a token the FieldNo by
 * which Read later finds the field, so a tree is verified before it is evaluated. Both static
 * callbacks get the address of Context_ and turn it back into the source. BLOB values come from
 * SetBlob, not from the record.
 */
#include "engine/expr/testing/fake_column_source.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/error_codes.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/values/field_types.h"
#include "engine/core/text/locale_compare.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/testing/parse_text.h"

namespace korvex::testing {

using namespace rezezo;

// Callback and ReadCallback cast a pointer to the first member into a pointer to the whole source,
// which the language allows for a standard-layout class. A virtual method would stop the build
// here. Context_ must also stay the first member, which this line does not test.
static_assert(std::is_standard_layout_v<TFakeColumnSource>);

TFieldDescriptor MakeField(std::int16_t FieldNo, std::string_view Name, std::uint8_t Type, std::uint8_t SubType,
                           std::uint16_t Size, std::uint8_t Decimals) {
    TFieldDescriptor Field{};
    Field.SetFieldNo(FieldNo);
    Field.SetFieldName(Name);
    Field.SetEngineDataType(Type);
    Field.SetEngineDataSubType(SubType);
    Field.SetDeclaredSize(Size);
    Field.SetDeclaredDecimals(Decimals);
    // The physical size and decimals are worked out from what the setters above stored, so these
    // two calls come last.
    SetFieldPhysicalSize(Field);
    SetFieldPhysicalDecimals(Field);
    return Field;
}

std::vector<TFieldDescriptor> TFakeColumnSource::DefaultFields() {
    struct TColumn {
        std::string_view Name;
        std::uint8_t Type, SubType;
        std::uint16_t Size;
        std::uint8_t Decimals;
    };
    static constexpr TColumn Columns[] = {
        {"Name", TypeString, 0, 20, 0},
        {"Amount", TypeInteger, 0, 0, 0},
        {"Qty", TypeInteger, 0, 0, 0},
        {"IntCol", TypeInteger, 0, 0, 0},
        {"Active", TypeBoolean, 0, 0, 0},
        {"OrderDate", TypeDate, 0, 0, 0},
        {"DateCol", TypeDate, 0, 0, 0},
        {"FloatCol", TypeFloat, 0, 0, 0},
        {"Memo", TypeBLOB, SubTypeMemo, 0, 0},
        {"SmallCol", TypeSmallInt, 0, 0, 0},
        {"FixedCol", TypeString, SubTypeFixedChar, 10, 0},
        {"GuidCol", TypeString, SubTypeGUID, 38, 0},
        {"WideCol", TypeString, SubTypeWideChar, 10, 0},
        {"MoneyCol", TypeFloat, SubTypeCurrency, 0, 0},
        {"AutoIncCol", TypeInteger, SubTypeAutoInc, 0, 0},
        {"WordCol", TypeWord, 0, 0, 0},
        {"LargeIntCol", TypeLargeInt, 0, 0, 0},
        {"BCDCol", TypeBCD, 0, 0, 2},
        {"TimeCol", TypeTime, 0, 0, 0},
        {"TimestampCol", TypeTimestamp, 0, 0, 0},
        {"GraphicCol", TypeBLOB, SubTypeGraphic, 0, 0},
        {"BlobCol", TypeBLOB, 0, 0, 0},
        {"BytesCol", TypeBytes, 0, 8, 0},
        {"VarBytesCol", TypeVarBytes, 0, 8, 0},
    };
    std::vector<TFieldDescriptor> Fields;
    std::int16_t Number = 0;
    // Numbers follow the order of the list, from Name as 1 and Amount as 2. A column added in the
    // middle renumbers and moves the ones after it.
    for (const TColumn& Column : Columns)
        Fields.push_back(MakeField(++Number, Column.Name, Column.Type, Column.SubType, Column.Size, Column.Decimals));
    Fields.push_back(MakeField(-1, "RecordID", TypeInteger));
    Fields.push_back(MakeField(-2, "RecordHash", TypeBytes, SubTypeRecordHash, 16));
    return Fields;
}

TFakeColumnSource::TFakeColumnSource() : TFakeColumnSource(DefaultFields()) {}

// Places the stored fields one after another behind the record prefix, each taking a flag byte and
// its physical size. With the 25-byte prefix, two 4-byte fields get offsets 25 and 30, and the
// record size is 35.
TFakeColumnSource::TFakeColumnSource(std::vector<TFieldDescriptor> Fields) : Fields_(std::move(Fields)) {
    std::size_t Offset = record_layout::Fields;
    for (TFieldDescriptor& Field : Fields_) {
        // RecordID and RecordHash lie inside the prefix, so they get fixed places and do not
        // advance Offset.
        if (Field.FieldNo() == -1) {
            Field.SetNullOffset(record_layout::RecordID);
        } else if (Field.FieldNo() == -2) {
            Field.SetNullOffset(record_layout::RecordHash);
        } else {
            Field.SetNullOffset(static_cast<std::uint16_t>(Offset));
            Offset += 1 + Field.PhysicalSize();
        }
    }
    RecordSize_ = Offset;
}

namespace {

// A misspelt column name in a test throws here rather than returning null to the callers, which
// use the field at once.
const TFieldDescriptor& NamedField(const TFakeColumnSource& Source, std::string_view Name) {
    const TFieldDescriptor* Field = Source.FindField(Name);
    if (!Field) throw std::out_of_range("TFakeColumnSource: no column " + std::string(Name));
    return *Field;
}

// Decides whether the value starts at NullOffset or one byte after it. Put, PutNull and Read share
// this test so that they agree on where the value lies.
bool HasNullFlag(const TFieldDescriptor& Field) { return Field.FieldNo() > 0; }

}  // namespace

// Record must be RecordSize bytes long, as EmptyRecord makes it, because the fill and the copy
// work through plain iterators.
void TFakeColumnSource::Put(std::vector<std::uint8_t>& Record, std::string_view Name,
                            const std::vector<std::uint8_t>& Bytes) const {
    const TFieldDescriptor& Field = NamedField(*this, Name);
    std::size_t At = Field.NullOffset();
    if (HasNullFlag(Field)) Record.at(At++) = 1;
    const std::size_t Size = Field.PhysicalSize();
    // Clears the whole field first, so a short value leaves nothing of a longer one: ab put over
    // xyz reads back as ab, not abz. Bytes beyond the physical size are dropped.
    std::fill_n(Record.begin() + static_cast<std::ptrdiff_t>(At), Size, 0);
    std::copy_n(Bytes.begin(), std::min(Size, Bytes.size()), Record.begin() + static_cast<std::ptrdiff_t>(At));
}

void TFakeColumnSource::PutText(std::vector<std::uint8_t>& Record, std::string_view Name, std::string_view Text) const {
    Put(Record, Name, std::vector<std::uint8_t>(Text.begin(), Text.end()));
}

void TFakeColumnSource::PutNull(std::vector<std::uint8_t>& Record, std::string_view Name) const {
    const TFieldDescriptor& Field = NamedField(*this, Name);
    // A field with no flag cannot be NULL, so its value is left as it is.
    if (!HasNullFlag(Field)) return;
    Record.at(Field.NullOffset()) = 0;
    std::fill_n(Record.begin() + Field.NullOffset() + 1, Field.PhysicalSize(), 0);
}

void TFakeColumnSource::SetBlob(std::string_view Name, std::optional<std::string> Value) {
    const std::int16_t FieldNo = NamedField(*this, Name).FieldNo();
    // Removing the old entry keeps at most one per field, and Read takes the first it finds. An
    // entry holding nullopt reads the same as no entry.
    std::erase_if(Blobs_, [&](const auto& Entry) { return Entry.first == FieldNo; });
    Blobs_.emplace_back(FieldNo, std::move(Value));
}

int TFakeColumnSource::ReadsOf(std::string_view Name) const {
    return static_cast<int>(std::count(ReadFields_.begin(), ReadFields_.end(), NamedField(*this, Name).FieldNo()));
}

// Data must be the pointer Owner returns. Trouble leaves Read as an exception, so the result is
// true whenever there is one.
bool TFakeColumnSource::ReadCallback(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    reinterpret_cast<TFakeColumnSource*>(Data)->Read(RecordBuffer, *Token);
    return true;
}

void TFakeColumnSource::Read(const std::uint8_t* RecordBuffer, TExpToken& Token) {
    const TFieldDescriptor* Field = nullptr;
    for (const TFieldDescriptor& Candidate : Fields_)
        if (Candidate.FieldNo() == Token.FieldNo) Field = &Candidate;
    if (!RecordBuffer) throw std::logic_error("TFakeColumnSource: no record");
    // A column the table lacks, as a client's tree may name one.
    if (!Field) RaiseIllegalNode(Token);
    // Counted after both checks, so a read that fails on a missing record or an unknown field is
    // not in Reads or ReadsOf.
    ++Reads_;
    ReadFields_.push_back(Field->FieldNo());
    const std::uint8_t* At = RecordBuffer + Field->NullOffset();
    bool HasValue = true;
    // Reading the flag also moves At on to the value. RecordID and RecordHash skip this step and
    // keep HasValue true.
    if (HasNullFlag(*Field)) HasValue = *At++ != 0;
    Token.IsNull = !HasValue;
    switch (Field->EngineDataType()) {
    case TypeString: {
        const std::string_view Text =
            HasValue ? std::string_view(reinterpret_cast<const char*>(At), strnlen(reinterpret_cast<const char*>(At),
                                                                                   Field->PhysicalSize()))
                     : std::string_view();
        // The size counts the terminating zero: abc gives 4, and a NULL gives 1 with just the
        // zero. It is set before Value is written, so that the node has room.
        Token.SetValueSize(static_cast<std::int32_t>(Text.size()) + 1);
        std::copy(Text.begin(), Text.end(), Token.Value());
        Token.Value()[Text.size()] = 0;
        return;
    }
    case TypeBLOB: {
        const bool Memo = Field->EngineDataSubType() == SubTypeMemo;
        const auto Held = std::find_if(Blobs_.begin(), Blobs_.end(),
                                       [&](const auto& Entry) { return Entry.first == Field->FieldNo(); });
        // The held value decides, as the BLOB file would.
        const std::optional<std::string> Value = Held == Blobs_.end() ? std::nullopt : Held->second;
        Token.IsNull = !Value;
        const std::string Bytes = Value.value_or("");
        // A memo carries a terminating zero and other BLOBs do not, so a NULL memo has size 1 and
        // a NULL graphic size 0. The latter returns before Value is touched.
        Token.SetValueSize(static_cast<std::int32_t>(Bytes.size()) + (Memo ? 1 : 0));
        if (Token.ValueSize() == 0) return;
        std::copy(Bytes.begin(), Bytes.end(), Token.Value());
        if (Memo) Token.Value()[Bytes.size()] = 0;
        return;
    }
    default:
        // Fixed-size types are copied at their full physical size even when NULL, so the node's
        // size does not depend on the flag.
        Token.SetValueSize(Field->PhysicalSize());
        std::copy_n(At, Field->PhysicalSize(), Token.Value());
        return;
    }
}

const TFieldDescriptor* TFakeColumnSource::FindField(std::string_view Name) const {
    for (const TFieldDescriptor& Field : Fields_)
        if (CompareNames(Field.FieldName(), Name) == 0) return &Field;
    return nullptr;
}

// The source must stay alive for as long as Verifier may call back, since it is given the address
// of a member.
void TFakeColumnSource::Attach(TExpressionVerifier& Verifier) { Verifier.SetColumnCallback(&Context_, Callback); }

bool TFakeColumnSource::Bind(TExpToken& Token) {
    // Failed lookups count as well.
    ++BindCalls_;
    const TFieldDescriptor* Field = FindField(Token.ColumnName());
    if (!Field || Field->FieldNo() == 0) return false;
    Token.FieldNo = Field->FieldNo();
    // The qualifier is dropped without being compared with a table name, so x.Amount binds just as
    // Amount does. On the false return above, the token is left unchanged.
    Token.SetTableName("");
    Token.DataType = Field->EngineDataType();
    Token.SubType = Field->EngineDataSubType();
    Token.Scale = Field->PhysicalDecimals();
    Token.SetValueSize(Field->PhysicalSize());
    Token.SourceTable = SourceTable_;
    return true;
}

bool TFakeColumnSource::Callback(TExpContext* Data, const std::uint8_t*, TExpToken* Token) {
    // Data is the source's first member.
    return reinterpret_cast<TFakeColumnSource*>(Data)->Bind(*Token);
}

TExpTreePtr VerifyExpressionText(TExpressionParser& Parser, TExpressionVerifier& Verifier, TFakeColumnSource& Source,
                                 std::string_view Text, bool WrapConditions) {
    // Parsing comes first, so if it throws, Verifier keeps its earlier settings. Those set below,
    // and the callback, have to be in place before Verify runs.
    TExpTreePtr Tree = ParseFilterText(Parser, Text);
    Verifier.ErrorCode = REZEZO_INVALIDFILTER;
    Verifier.TableName = "customer";
    Verifier.Context = "filter expression";
    Source.Attach(Verifier);
    Verifier.Verify(Tree.get(), WrapConditions, true);
    return Tree;
}

TExpTreePtr VerifyFilterText(TExpressionParser& Parser, TExpressionVerifier& Verifier, TFakeColumnSource& Source,
                             std::string_view Text) {
    return VerifyExpressionText(Parser, Verifier, Source, Text, true);
}

}  // namespace korvex::testing
