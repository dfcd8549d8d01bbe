/*
 * Converts the values of dataset columns between the raw bytes a dataset stores and variants,
 * typed values and text. A read goes from a typed getter through AsVariant to GetData, and the
 * subclass's FromNative then decodes the bytes; a write goes through SetAsVariant to the
 * subclass's ToNative and then SetData. The base class handles missing values, so the subclass
 * conversions work on real values. Nothing is cached in the field: each read asks the dataset
 * again, so a field must be attached with SetDataSet before its value is used. CreateFieldOfType
 * picks the subclass for a column type.
 */
#include "engine/dataset/base/field.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/core/text/format_settings.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/text_boundary.h"
#include "platform/os/number_format.h"

namespace rezezo::dataset {

// The field starts detached: Owner is handed to the component base and has no bearing on which
// dataset the field reads from.
TField::TField(TComponent* Owner, TFieldType DataType) : TComponent(Owner), Type(DataType) {}

// Leaves the dataset's field list first, so the dataset keeps no pointer to a destroyed field.
// This calls into the dataset, which must therefore still be alive if the field is attached.
TField::~TField() { SetDataSet(nullptr); }

void TField::SetDataSet(TDataSet* Value) {
    // Setting the same dataset again is a no-op, so the field keeps its place in the list and is
    // not added twice.
    if (Value == OwnerDataSet) return;
    if (OwnerDataSet) OwnerDataSet->RemoveField(this);
    // The link is dropped before AddField and set again after it returns. If AddField raises, the
    // field is left detached rather than pointing at a dataset that did not accept it.
    OwnerDataSet = nullptr;
    if (Value) {
        Value->AddField(this);
        OwnerDataSet = Value;
    }
}

// Buffer must have room for DataSize bytes. The result says whether there is a value, and on false
// the callers here ignore the buffer.
bool TField::GetData(void* Buffer) const {
    return OwnedDataSet()->GetFieldData(this, Buffer);
}

void TField::SetData(const void* Buffer) {
    OwnedDataSet()->SetFieldData(this, Buffer);
}

// Ignores the buffer and just fires the event. SetData does not call this itself; running it
// before a write, and Change after one, is up to the dataset.
void TField::Validate(const void*) {
    if (OnValidate) OnValidate(this);
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

// Raises instead of returning null, which is why callers in this class can use the result without
// a check.
TDataSet* TField::OwnedDataSet() const {
    if (!OwnerDataSet) DatabaseErrorFmt("Field '%s' has no dataset", {Name_});
    return OwnerDataSet;
}

// These three getters and the setter name a state to the dataset instead of going through GetData,
// so the dataset picks which version of the record answers. The field's own conversions are not
// called here.
TVariant TField::OldValue() const { return OwnedDataSet()->GetStateFieldValue(dsOldValue, this); }
TVariant TField::NewValue() const { return OwnedDataSet()->GetStateFieldValue(dsNewValue, this); }
void TField::SetNewValue(const TVariant& V) { OwnedDataSet()->SetStateFieldValue(dsNewValue, this, V); }
TVariant TField::CurValue() const { return OwnedDataSet()->GetStateFieldValue(dsCurValue, this); }

namespace {

// A field's native value: on the stack for the common small sizes, since
// every read of a value passes through one.
class TNativeBuffer {
public:
    explicit TNativeBuffer(std::int32_t Size) {
        // At least one byte is reserved, so a field of size 0 still has a valid buffer to pass.
        const std::size_t Wanted = std::size_t(std::max(Size, 1));
        // Up to 64 bytes stay inline: a 20-character string needs 21 and a BCD 34, while a string
        // of 64 characters needs 65 and goes to the heap. Either way the bytes start as zero.
        if (Wanted > sizeof Small) Large.resize(Wanted);
    }
    // The pointer is valid just as long as this object, since it may point into the object itself.
    unsigned char* Data() { return Large.empty() ? Small : Large.data(); }

private:
    alignas(8) unsigned char Small[64] = {};
    std::vector<unsigned char> Large;
};

}  // namespace

// Fetches the whole value and keeps the has-value flag alone, so it costs about as much as a read.
// Code that needs the value too can call AsVariant once and test that for null.
bool TField::IsNull() const {
    TNativeBuffer Buffer(DataSize());
    return !GetData(Buffer.Data());
}

// A null buffer is how SetData is told to remove the value, as opposed to storing zero or empty
// text.
void TField::Clear() { SetData(nullptr); }

TVariant TField::AsVariant() const {
    TNativeBuffer Buffer(DataSize());
    if (!GetData(Buffer.Data())) return TVariant::Null();
    return FromNative(Buffer.Data());
}

void TField::SetAsVariant(const TVariant& V) {
    // Null and empty variants both clear the field, so ToNative is not called with either of them
    // from here.
    if (V.IsNull() || V.IsEmpty()) {
        Clear();
        return;
    }
    // Zero filling matters: ToNative may write fewer than DataSize bytes, and the rest supplies a
    // string's terminator and the padding of short byte values. A vector is used because ToNative
    // takes one.
    std::vector<unsigned char> Buffer(std::size_t(std::max(DataSize(), 1)), 0);
    // Conversion finishes before SetData runs, so a value that fails to convert raises while the
    // stored value is still untouched.
    ToNative(V, Buffer);
    SetData(Buffer.data());
}

// Null turns into empty text here, so a caller that must tell the two apart needs IsNull or
// AsVariant. The other typed getters follow the same pattern with 0, false or empty bytes.
std::string TField::AsString() const {
    TVariant V = AsVariant();
    return V.IsNull() ? std::string() : V.AsString();
}

// The text is wrapped in a variant and the subclass converts it, so setting "12" on an integer
// field stores the number 12.
void TField::SetAsString(const std::string& V) { SetAsVariant(TVariant(V)); }

std::int32_t TField::AsInteger() const {
    TVariant V = AsVariant();
    return V.IsNull() ? 0 : V.AsInteger();
}

std::int64_t TField::AsLargeInt() const {
    TVariant V = AsVariant();
    return V.IsNull() ? 0 : V.AsInt64();
}

double TField::AsFloat() const {
    TVariant V = AsVariant();
    return V.IsNull() ? 0.0 : V.AsFloat();
}

TCurrency TField::AsCurrency() const {
    TVariant V = AsVariant();
    return V.IsNull() ? 0 : V.AsCurrency();
}

bool TField::AsBoolean() const {
    TVariant V = AsVariant();
    return V.IsNull() ? false : V.AsBoolean();
}

TDateTime TField::AsDateTime() const {
    TVariant V = AsVariant();
    return V.IsNull() ? 0.0 : V.AsDateTime();
}

std::string TField::AsBytes() const {
    TVariant V = AsVariant();
    return V.IsNull() ? std::string() : V.AsBytes();
}

std::string TField::DisplayText() const {
    TVariant V = AsVariant();
    return V.IsNull() ? std::string() : FormatDisplay(V);
}

// Strings.

TStringField::TStringField(TComponent* Owner, TFieldType Type) : TField(Owner, Type) { SetSize(20); }

TVariant TStringField::FromNative(const void* Buffer) const {
    const char* Text = static_cast<const char*>(Buffer);
    // The search for the terminator stops at Size bytes, so text that fills the column without a
    // zero is still read within bounds. Bytes after the first zero are not part of the value.
    return TVariant(FromEngineText(std::string_view(Text, strnlen(Text, std::size_t(FieldSize)))));
}

void TStringField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    // One Windows-1250 byte is one character: the cut is at Size characters.
    std::string Text = ToEngineText(V.AsString(), What());
    // With Size 3, "abcd" stores "abc"; the fourth byte of the buffer is already zero and ends the
    // text.
    std::size_t Length = std::min(Text.size(), std::size_t(FieldSize));
    std::memcpy(Buffer.data(), Text.data(), Length);
}

// Numbers.

std::string TNumericField::FormatDisplay(const TVariant& V) const {
    // The format is converted to the engine's text before use and the result converted back, so
    // non-ASCII characters in a format come out intact.
    if (!DisplayFormat().empty())
        return FromEngineText(korvex::os::FormatFloat(ToEngineText(DisplayFormat(), What()), V.AsFloat()));
    // Integer types fall through to the variant's own text.
    if (DataType() == ftFloat || DataType() == ftCurrency || DataType() == ftBCD)
        return korvex::os::FloatToStrF(V.AsFloat(), korvex::os::ffGeneral, 15, 0);
    return V.AsString();
}

// The widths here must match the types copied in FromNative and ToNative below; a new integer type
// has to be added to all three. The default covers integer and auto-increment.
std::int32_t TIntegerField::DataSize() const {
    switch (DataType()) {
        case ftSmallint:
        case ftWord: return 2;
        case ftLargeint: return 8;
        default: return 4;
    }
}

// Each width returns its own variant kind, so callers can still see the column's type. memcpy is
// used because the buffer is untyped bytes.
TVariant TIntegerField::FromNative(const void* Buffer) const {
    switch (DataType()) {
        case ftSmallint: {
            std::int16_t V;
            std::memcpy(&V, Buffer, sizeof V);
            return TVariant::Smallint(V);
        }
        case ftWord: {
            std::uint16_t V;
            std::memcpy(&V, Buffer, sizeof V);
            return TVariant::Word(V);
        }
        case ftLargeint: {
            std::int64_t V;
            std::memcpy(&V, Buffer, sizeof V);
            return TVariant::Int64(V);
        }
        default: {
            std::int32_t V;
            std::memcpy(&V, Buffer, sizeof V);
            return TVariant::Integer(V);
        }
    }
}

namespace {
// The range checks below count on this raising: if it returned, the narrowing cast after it would
// store a wrong number.
void RangeError(const TVariant& V, const std::string& What) {
    DatabaseErrorFmt("%s is not a valid value for %s", {V.AsString(), What});
}
}  // namespace

void TIntegerField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    // Widening to 64 bits first lets one value be checked against each narrower range. For example
    // 40000 is refused by a smallint, whose limit is 32767, but fits a word, while -1 fits a
    // smallint and is refused by a word.
    std::int64_t Value = V.AsInt64();
    switch (DataType()) {
        case ftSmallint: {
            if (Value < INT16_MIN || Value > INT16_MAX) RangeError(V, What());
            std::int16_t N = std::int16_t(Value);
            std::memcpy(Buffer.data(), &N, sizeof N);
            break;
        }
        case ftWord: {
            if (Value < 0 || Value > UINT16_MAX) RangeError(V, What());
            std::uint16_t N = std::uint16_t(Value);
            std::memcpy(Buffer.data(), &N, sizeof N);
            break;
        }
        case ftLargeint: std::memcpy(Buffer.data(), &Value, sizeof Value); break;
        default: {
            if (Value < INT32_MIN || Value > INT32_MAX) RangeError(V, What());
            std::int32_t N = std::int32_t(Value);
            std::memcpy(Buffer.data(), &N, sizeof N);
        }
    }
}

TVariant TFloatField::FromNative(const void* Buffer) const {
    double V;
    std::memcpy(&V, Buffer, sizeof V);
    return TVariant::Double(V);
}

void TFloatField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    double Value = V.AsFloat();
    std::memcpy(Buffer.data(), &Value, sizeof Value);
}

// Storage is a double, and writes use the inherited ToNative, so the conversion to a currency
// amount happens on reading.
TVariant TCurrencyField::FromNative(const void* Buffer) const {
    double V;
    std::memcpy(&V, Buffer, sizeof V);
    return TVariant::Currency(TVariant::Double(V).AsCurrency());
}

TVariant TBCDField::FromNative(const void* Buffer) const {
    TBcd Bcd;
    std::memcpy(&Bcd, Buffer, sizeof Bcd);
    // An empty result means the stored bytes do not give a currency amount; that raises instead of
    // reading as null or zero.
    std::optional<TCurrency> Value = TryBCDToCurrency(Bcd);
    if (!Value) DatabaseErrorFmt("Invalid BCD value of %s", {What()});
    return TVariant::Currency(*Value);
}

void TBCDField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    TBcd Bcd;
    // Size is the number of decimals and is held to 0 through 32 before the cast to an unsigned
    // byte, so -1 counts as 0 and 40 as 32. A failed conversion raises before the buffer is
    // filled.
    if (!CurrencyToBCD(std::uint8_t(std::clamp(Size(), 0, 32)), Bcd, V.AsCurrency()))
        DatabaseErrorFmt("%s is not a valid value for %s", {V.AsString(), What()});
    std::memcpy(Buffer.data(), &Bcd, sizeof Bcd);
}

TVariant TBooleanField::FromNative(const void* Buffer) const {
    std::int16_t V;
    std::memcpy(&V, Buffer, sizeof V);
    // Any nonzero value reads as true, though ToNative writes true as 1.
    return TVariant(V != 0);
}

void TBooleanField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    std::int16_t Value = V.AsBoolean() ? 1 : 0;
    std::memcpy(Buffer.data(), &Value, sizeof Value);
}

// Dates.

std::int32_t TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

// Date-times are stored as a double, dates and times as an int32 in different units, so the column
// type must be checked before the bytes are interpreted. All three come out as the same date
// variant.
TVariant TDateTimeField::FromNative(const void* Buffer) const {
    if (DataType() == ftDateTime) {
        double MSecs;
        std::memcpy(&MSecs, Buffer, sizeof MSecs);
        return TVariant::Date(StoredTimeStampToDateTime(MSecs));
    }
    std::int32_t V;
    std::memcpy(&V, Buffer, sizeof V);
    return TVariant::Date(DataType() == ftDate ? StoredDateToDateTime(V) : StoredTimeToDateTime(V));
}

void TDateTimeField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    TDateTime Value = V.AsDateTime();
    if (DataType() == ftDateTime) {
        double MSecs = DateTimeToStoredTimeStamp(Value);
        std::memcpy(Buffer.data(), &MSecs, sizeof MSecs);
        return;
    }
    // Each stored form takes its own part of the value through its own conversion, and FromNative
    // must use the matching one to get it back.
    std::int32_t Stored = DataType() == ftDate ? DateTimeToStoredDate(Value) : DateTimeToStoredTime(Value);
    std::memcpy(Buffer.data(), &Stored, sizeof Stored);
}

std::string TDateTimeField::FormatDisplay(const TVariant& V) const {
    // Held for the whole call, so the chosen pattern and the formatting below use the same
    // settings object.
    auto Settings = CurrentFormatSettings();
    std::string Format;
    if (!DisplayFormat().empty())
        Format = ToEngineText(DisplayFormat(), What());
    else if (DataType() == ftDate)
        Format = Settings->ShortDateFormat;
    else if (DataType() == ftTime)
        Format = Settings->LongTimeFormat;
    else {
        double Value = V.AsDateTime();
        Format = Settings->ShortDateFormat;
        // The whole part counts days and the fraction is the time of day: 45000.25 is 06:00 and
        // gets the time appended, while 45000.0 is midnight and shows the date alone.
        if (Value != double(std::int64_t(Value))) Format += " " + Settings->LongTimeFormat;
    }
    return FromEngineText(FormatDateTime(Format, V.AsDateTime(), *Settings));
}

// Bytes.

TVariant TBytesField::FromNative(const void* Buffer) const {
    const char* Bytes = static_cast<const char*>(Buffer);
    if (DataType() == ftVarBytes) {
        std::uint16_t Length;
        std::memcpy(&Length, Bytes, sizeof Length);
        // The stored length is capped at Size, so a length of 20 in a 16-byte column reads 16
        // bytes and stays within the buffer.
        return TVariant::Bytes(std::string(Bytes + 2, std::min<std::size_t>(Length, std::size_t(FieldSize))));
    }
    // Fixed bytes carry no length: 3 bytes written to a 16-byte column read back as 16, the last
    // 13 being zero.
    return TVariant::Bytes(std::string(Bytes, std::size_t(FieldSize)));
}

void TBytesField::ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const {
    std::string Bytes = V.AsBytes();
    // Oversized bytes are refused, unlike strings, which are cut to fit.
    if (Bytes.size() > std::size_t(FieldSize))
        DatabaseErrorFmt("%s bytes do not fit %s of %s bytes",
                         {std::to_string(Bytes.size()), What(), std::to_string(FieldSize)});
    if (DataType() == ftVarBytes) {
        std::uint16_t Length = std::uint16_t(Bytes.size());
        std::memcpy(Buffer.data(), &Length, sizeof Length);
        // The data starts after the two length bytes, the same offset FromNative reads from and
        // the extra 2 that DataSize counts.
        std::memcpy(Buffer.data() + 2, Bytes.data(), Bytes.size());
    } else {
        std::memcpy(Buffer.data(), Bytes.data(), Bytes.size());
    }
}

// The new field has its type's default size and no dataset yet; the caller sets the real size
// where it differs and attaches the field with SetDataSet.
TField* CreateFieldOfType(TComponent* Owner, TFieldType Type, const std::string& Name) {
    TField* Field = nullptr;
    switch (Type) {
        case ftString:
        case ftFixedChar: Field = new TStringField(Owner, Type); break;
        case ftWideString: Field = new TWideStringField(Owner); break;
        case ftGuid: Field = new TGuidField(Owner); break;
        case ftSmallint: Field = new TSmallintField(Owner); break;
        case ftInteger: Field = new TIntegerField(Owner); break;
        case ftWord: Field = new TWordField(Owner); break;
        case ftAutoInc: Field = new TAutoIncField(Owner); break;
        case ftLargeint: Field = new TLargeintField(Owner); break;
        case ftBoolean: Field = new TBooleanField(Owner); break;
        case ftFloat: Field = new TFloatField(Owner); break;
        case ftCurrency: Field = new TCurrencyField(Owner); break;
        case ftBCD: Field = new TBCDField(Owner); break;
        case ftDate: Field = new TDateField(Owner); break;
        case ftTime: Field = new TTimeField(Owner); break;
        case ftDateTime: Field = new TDateTimeField(Owner); break;
        case ftBytes: Field = new TBytesField(Owner); break;
        case ftVarBytes: Field = new TVarBytesField(Owner); break;
        case ftBlob: Field = new TBlobField(Owner); break;
        case ftMemo: Field = new TMemoField(Owner); break;
        case ftGraphic: Field = new TGraphicField(Owner); break;
        // Raises before the pointer is used, so Field is not null below the switch. The type must
        // have a case here for columns of that type to get a field.
        default: DatabaseErrorFmt("Field '%s' is of an unsupported type", {Name});
    }
    Field->SetFieldName(Name);
    return Field;
}

}  // namespace rezezo::dataset
