#include "engine/expr/testing/fake_column_source.h"

#include <cstddef>
#include <utility>

#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/core/text/locale_compare.h"
#include "engine/expr/testing/parse_text.h"

namespace korvex::testing {

using namespace rezezo;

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
    for (const TColumn& Column : Columns)
        Fields.push_back(MakeField(++Number, Column.Name, Column.Type, Column.SubType, Column.Size, Column.Decimals));
    Fields.push_back(MakeField(-1, "RecordID", TypeInteger));
    Fields.push_back(MakeField(-2, "RecordHash", TypeBytes, SubTypeRecordHash, 16));
    return Fields;
}

TFakeColumnSource::TFakeColumnSource() : TFakeColumnSource(DefaultFields()) {}

TFakeColumnSource::TFakeColumnSource(std::vector<TFieldDescriptor> Fields) : Fields_(std::move(Fields)) {}

const TFieldDescriptor* TFakeColumnSource::FindField(std::string_view Name) const {
    for (const TFieldDescriptor& Field : Fields_)
        if (CompareNames(Field.FieldName(), Name) == 0) return &Field;
    return nullptr;
}

void TFakeColumnSource::Attach(TExpressionVerifier& Verifier) { Verifier.SetColumnCallback(&Context_, Callback); }

bool TFakeColumnSource::Bind(TExpToken& Token) {
    ++BindCalls_;
    const TFieldDescriptor* Field = FindField(Token.ColumnName());
    if (!Field || Field->FieldNo() == 0) return false;
    Token.FieldNo = Field->FieldNo();
    Token.SetTableName("");
    Token.DataType = Field->EngineDataType();
    Token.SubType = Field->EngineDataSubType();
    Token.Scale = Field->PhysicalDecimals();
    Token.SetValueSize(Field->PhysicalSize());
    return true;
}

bool TFakeColumnSource::Callback(TExpContext* Data, const std::uint8_t*, TExpToken* Token) {
    // Data is the source's first member.
    return reinterpret_cast<TFakeColumnSource*>(Data)->Bind(*Token);
}

TExpTreePtr VerifyFilterText(TExpressionParser& Parser, TExpressionVerifier& Verifier, TFakeColumnSource& Source,
                             std::string_view Text) {
    TExpTreePtr Tree = ParseFilterText(Parser, Text);
    Verifier.ErrorCode = REZEZO_INVALIDFILTER;
    Verifier.TableName = "customer";
    Verifier.Context = "filter expression";
    Source.Attach(Verifier);
    Verifier.Verify(Tree.get(), true, true);
    return Tree;
}

}  // namespace korvex::testing
