// Fields: the typed and text view of one column of the dataset's active
// record.
//
// Contract:
// - A field reads and writes only through its dataset's GetFieldData and
//   SetFieldData, in the field's native form below, and checks no state
//   itself: the dataset decides whether a write is allowed.
// - Native forms (DataSize bytes): string types Size Windows-1250 bytes and a
//   terminating zero; smallint int16; integer and auto-increment int32; word
//   uint16; large integer int64; boolean int16 (0 or 1); float and currency
//   a double; and the engine's stored forms for the rest, so that a record
//   image's values pass to a field as they stand: a date the int32 day
//   number, a time int32 milliseconds since midnight, a date-time a double of
//   milliseconds, a BCD the 34-byte TBcd with Size decimals; bytes Size
//   bytes; var-bytes a uint16 length and Size bytes.
// - Text is UTF-8 outside and Windows-1250 in the record (text_boundary.h).
//   A string set longer than Size characters is cut at Size characters of the
//   converted text. A character without a Windows-1250 form raises and
//   writes nothing. Bytes are never converted.
// - A field without a value reads as Null through Value/AsVariant, as 0,
//   false or the empty text through the typed getters.
// - Display: numbers with a DisplayFormat go through FormatFloat, without
//   one through FloatToStrF general with 15 significant digits. Dates and
//   times use the current format settings: the short date format, the long
//   time format, or both for a date-time with a time of day; a DisplayFormat
//   replaces them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field_types.h"
#include "engine/dataset/base/variant.h"

namespace rezezo::dataset {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

class TField : public TComponent {
public:
    TField(TComponent* Owner, TFieldType DataType);
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    TDataSet* DataSet() const { return OwnerDataSet; }
    // Adds the field to DataSet's fields (nullptr takes it out).
    void SetDataSet(TDataSet* Value);

    const std::string& FieldName() const { return Name_; }
    void SetFieldName(const std::string& Value) { Name_ = Value; }
    std::int32_t FieldNo() const { return Number; }
    void SetFieldNo(std::int32_t Value) { Number = Value; }
    TFieldKind FieldKind() const { return Kind; }
    void SetFieldKind(TFieldKind Value) { Kind = Value; }
    bool Calculated() const { return Kind == fkCalculated || Kind == fkLookup; }
    TFieldType DataType() const { return Type; }
    // Bytes of the native form.
    virtual std::int32_t DataSize() const = 0;
    std::int32_t Size() const { return FieldSize; }
    virtual void SetSize(std::int32_t Value) { FieldSize = Value; }
    // Of the has-value byte in the calculated area.
    std::int32_t Offset() const { return CalcOffset; }
    void SetOffset(std::int32_t Value) { CalcOffset = Value; }

    bool ReadOnly() const { return IsReadOnly; }
    void SetReadOnly(bool Value) { IsReadOnly = Value; }
    bool Required() const { return IsRequired; }
    void SetRequired(bool Value) { IsRequired = Value; }
    bool Visible() const { return IsVisible; }
    void SetVisible(bool Value) { IsVisible = Value; }
    const std::string& DisplayLabel() const { return Label.empty() ? Name_ : Label; }
    void SetDisplayLabel(const std::string& Value) { Label = Value; }
    const std::string& DisplayName() const { return DisplayLabel(); }
    const std::string& Origin() const { return FieldOrigin; }
    void SetOrigin(const std::string& Value) { FieldOrigin = Value; }
    const std::string& DisplayFormat() const { return Format; }
    void SetDisplayFormat(const std::string& Value) { Format = Value; }

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

    bool IsNull() const;
    virtual void Clear();
    TVariant Value() const { return AsVariant(); }
    void SetValue(const TVariant& V) { SetAsVariant(V); }
    TVariant AsVariant() const;
    virtual void SetAsVariant(const TVariant& V);
    std::string AsString() const;
    void SetAsString(const std::string& V);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t V) { SetAsVariant(TVariant::Integer(V)); }
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t V) { SetAsVariant(TVariant::Int64(V)); }
    double AsFloat() const;
    void SetAsFloat(double V) { SetAsVariant(TVariant::Double(V)); }
    TCurrency AsCurrency() const;
    void SetAsCurrency(TCurrency V) { SetAsVariant(TVariant::Currency(V)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool V) { SetAsVariant(TVariant(V)); }
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime V) { SetAsVariant(TVariant::Date(V)); }
    std::string AsBytes() const;
    void SetAsBytes(const std::string& V) { SetAsVariant(TVariant::Bytes(V)); }

    // The value under the old-value, new-value and current-value states.
    TVariant OldValue() const;
    TVariant NewValue() const;
    void SetNewValue(const TVariant& V);
    TVariant CurValue() const;

    // The text a grid or report shows; "" without a value.
    std::string DisplayText() const;

    // Runs OnValidate before the dataset takes Buffer (nullptr clears).
    void Validate(const void* Buffer);
    // Runs OnChange; the dataset calls it once a write took.
    void Change();

    // The native form through the dataset; false without a value.
    bool GetData(void* Buffer) const;
    void SetData(const void* Buffer);

protected:
    // The value in native form Buffer as a variant, and back.
    virtual TVariant FromNative(const void* Buffer) const = 0;
    virtual void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const = 0;
    virtual std::string FormatDisplay(const TVariant& V) const { return V.AsString(); }
    // "field 'Naziv'", for the conversion errors.
    std::string What() const { return "field '" + Name_ + "'"; }
    // The dataset; "Field '%s' has no dataset" without one.
    TDataSet* OwnedDataSet() const;

    std::int32_t FieldSize = 0;

private:
    friend class TDataSet;
    TDataSet* OwnerDataSet = nullptr;
    std::string Name_;
    std::int32_t Number = 0;
    TFieldKind Kind = fkData;
    TFieldType Type;
    std::int32_t CalcOffset = 0;
    bool IsReadOnly = false;
    bool IsRequired = false;
    bool IsVisible = true;
    std::string Label;
    std::string FieldOrigin;
    std::string Format;
};

class TStringField : public TField {
public:
    explicit TStringField(TComponent* Owner, TFieldType Type = ftString);
    std::string ClassName() const override { return "TStringField"; }
    std::int32_t DataSize() const override { return FieldSize + 1; }

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
};

class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* Owner) : TStringField(Owner, ftWideString) {}
    std::string ClassName() const override { return "TWideStringField"; }
};

class TGuidField : public TStringField {
public:
    explicit TGuidField(TComponent* Owner) : TStringField(Owner, ftGuid) { SetSize(38); }
    std::string ClassName() const override { return "TGuidField"; }
};

// The integer types: smallint, integer, word, auto-increment, large integer.
class TNumericField : public TField {
public:
    using TField::TField;

protected:
    std::string FormatDisplay(const TVariant& V) const override;
};

class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TComponent* Owner, TFieldType Type = ftInteger) : TNumericField(Owner, Type) {}
    std::string ClassName() const override { return "TIntegerField"; }
    std::int32_t DataSize() const override;

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* Owner) : TIntegerField(Owner, ftSmallint) {}
    std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* Owner) : TIntegerField(Owner, ftWord) {}
    std::string ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* Owner) : TIntegerField(Owner, ftAutoInc) {}
    std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TIntegerField {
public:
    explicit TLargeintField(TComponent* Owner) : TIntegerField(Owner, ftLargeint) {}
    std::string ClassName() const override { return "TLargeintField"; }
};

class TFloatField : public TNumericField {
public:
    explicit TFloatField(TComponent* Owner, TFieldType Type = ftFloat) : TNumericField(Owner, Type) {}
    std::string ClassName() const override { return "TFloatField"; }
    std::int32_t DataSize() const override { return 8; }

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* Owner) : TFloatField(Owner, ftCurrency) {}
    std::string ClassName() const override { return "TCurrencyField"; }

protected:
    TVariant FromNative(const void* Buffer) const override;
};

class TBCDField : public TNumericField {
public:
    explicit TBCDField(TComponent* Owner) : TNumericField(Owner, ftBCD) { SetSize(4); }
    std::string ClassName() const override { return "TBCDField"; }
    std::int32_t DataSize() const override { return 34; }

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* Owner) : TField(Owner, ftBoolean) {}
    std::string ClassName() const override { return "TBooleanField"; }
    std::int32_t DataSize() const override { return 2; }

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
};

// Date, time and date-time.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* Owner, TFieldType Type = ftDateTime) : TField(Owner, Type) {}
    std::string ClassName() const override { return "TDateTimeField"; }
    std::int32_t DataSize() const override;

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
    std::string FormatDisplay(const TVariant& V) const override;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* Owner) : TDateTimeField(Owner, ftDate) {}
    std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* Owner) : TDateTimeField(Owner, ftTime) {}
    std::string ClassName() const override { return "TTimeField"; }
};

// Bytes and var-bytes.
class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* Owner, TFieldType Type = ftBytes) : TField(Owner, Type) { SetSize(16); }
    std::string ClassName() const override { return "TBytesField"; }
    std::int32_t DataSize() const override { return DataType() == ftVarBytes ? FieldSize + 2 : FieldSize; }

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(TComponent* Owner) : TBytesField(Owner, ftVarBytes) {}
    std::string ClassName() const override { return "TVarBytesField"; }
};

// A field of the class for Type, owned by Owner; raises "Field '%s' is of an
// unsupported type" naming Name for a type without a class.
TField* CreateFieldOfType(TComponent* Owner, TFieldType Type, const std::string& Name);

}  // namespace rezezo::dataset
