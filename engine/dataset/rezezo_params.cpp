/*
 * Keeps the values of statement parameters as variants and turns them into the engine's types,
 * sizes and bytes, and back again. Values come in through SetValue, directly or by way of the
 * typed setters, Assign, the stream loader, SetData or SetBlobData. They go out as variants and
 * plain values, or to the engine through EngineView and GetData. Parameters of one collection that
 * have the same name read their type and value from the first of them, which ParamRef finds and
 * caches until the collection's Update drops the cache. Name and bound flag stay with the single
 * parameter.
 */
#include "engine/dataset/rezezo_params.h"


#include <cmath>
#include <cstring>

#include "engine/core/values/bcd.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/provider.h"
#include "engine/dataset/base/stream.h"
#include "engine/dataset/base/stream_persist.h"
#include "engine/dataset/base/string_list.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/engine_field_types.h"
#include "engine/dataset/rezezo_dataset.h"

namespace rezezo::dataset {

namespace {

// SetEngineType reads this pair back as ftMemo, so the constants and its case 3 have to agree.
constexpr std::uint8_t EngineTypeBlob = 3;
constexpr std::uint8_t SubTypeMemo = 22;

// The range test rests on the declaration order of TFieldType. Memo kinds count as BLOB kinds too,
// so code that must tell raw bytes from text asks IsMemoKind as well.
bool IsBlobKind(TFieldType T) { return T == ftBlob || (T >= ftMemo && T <= ftTypedBinary); }
bool IsMemoKind(TFieldType T) { return T == ftMemo || T == ftFmtMemo; }

std::string ParamWhat(const std::string& Name) { return "parameter '" + Name + "'"; }

[[noreturn]] void InvalidParamData(const std::string& Name) {
    if (Name.empty()) DatabaseError("Invalid parameter data");
    DatabaseErrorFmt("Invalid parameter data for parameter '%s'", {Name});
}

// Copies the value as it lies in memory, which gives little-endian bytes on a little-endian host:
// a 16-bit 258 becomes 02 01.
template <typename T>
void PutLE(std::vector<std::uint8_t>& Out, T Value) {
    std::uint8_t Bytes[sizeof(T)];
    std::memcpy(Bytes, &Value, sizeof(T));
    Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

// Reads sizeof(T) bytes without looking at the length of Data, so the caller checks it first, as
// SetData does with Need. The memcpy lets the bytes start at an unaligned address.
template <typename T>
T GetLE(std::span<const std::uint8_t> Data) {
    T Value;
    std::memcpy(&Value, Data.data(), sizeof(T));
    return Value;
}

// SetValue uses this only while the type is still unknown. Money is taken as ftBCD and not
// ftCurrency, and empty, null, byte and array variants yield ftUnknown, so such a value leaves the
// type undecided.
TFieldType TypeOfVariant(TVarType V) {
    switch (V) {
        case TVarType::varSmallint: case TVarType::varByte: return ftSmallint;
        case TVarType::varInteger: case TVarType::varLongWord: return ftInteger;
        case TVarType::varSingle: case TVarType::varDouble: return ftFloat;
        case TVarType::varCurrency: return ftBCD;
        case TVarType::varDate: return ftDateTime;
        case TVarType::varString: return ftString;
        case TVarType::varBoolean: return ftBoolean;
        case TVarType::varWord: return ftWord;
        case TVarType::varInt64: return ftLargeint;
        default: return ftUnknown;
    }
}

// The value converted to the variant kind a field type holds; false when the
// type has none.
bool ConvertToFieldType(const TVariant& V, TFieldType T, TVariant& Out) {
    // Out is written only when the result is true. An exception from a variant conversion passes
    // through to SetDataType, which treats it like false.
    switch (T) {
        case ftSmallint: Out = TVariant::Smallint(std::int16_t(V.AsInteger())); return true;
        case ftWord: Out = TVariant::Word(std::uint16_t(V.AsInteger())); return true;
        case ftInteger: case ftAutoInc: Out = TVariant::Integer(V.AsInteger()); return true;
        case ftLargeint: Out = TVariant::Int64(V.AsInt64()); return true;
        case ftBoolean: Out = TVariant(V.AsBoolean()); return true;
        case ftFloat: Out = TVariant::Double(V.AsFloat()); return true;
        case ftCurrency: case ftBCD: Out = TVariant::Currency(V.AsCurrency()); return true;
        case ftDate: case ftTime: case ftDateTime: Out = TVariant::Date(V.AsDateTime()); return true;
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo:
            Out = TVariant(V.AsString());
            return true;
        default: return false;
    }
}

}  // namespace

// --- one parameter -------------------------------------------------------

TREZEZOParam* TREZEZOParam::ParamRef() const {
    // The cache is set to the parameter itself before the search, so a nameless or free-standing
    // one is already answered. With the names A, B, a, the third resolves to the first. The cached
    // pointer is not owned and holds only until the next Update of the collection.
    if (!RefCache) {
        auto* Self = const_cast<TREZEZOParam*>(this);
        RefCache = Self;
        if (!ParamName.empty() && Collection())
            if (auto* First = static_cast<TREZEZOParams*>(Collection())->FindParam(ParamName)) RefCache = First;
    }
    return RefCache;
}

void TREZEZOParam::SetName(const std::string& Value) {
    if (Value == ParamName) return;
    ParamName = Value;
    // A new name can change which parameter comes first under the old or the new name, for others
    // as well as this one. The whole collection is therefore notified, so that cached references
    // are looked up afresh.
    Changed(true);
}

// Null when there is no collection or its owner is not a component. The result gives errors their
// context and tells SetDataType whether the owner is being designed.
const TComponent* TREZEZOParam::OwnerComponent() const {
    return Collection() ? dynamic_cast<const TComponent*>(Collection()->Owner()) : nullptr;
}

// Works on the referred parameter. Outside design mode a type change discards the value, even when
// the type is the same as before, so the type has to be set before the value. In design mode the
// value is converted where possible: an integer 5 turned to ftFloat is kept as the double 5.
void TREZEZOParam::SetDataType(TFieldType Value) {
    TREZEZOParam* Ref = ParamRef();
    Ref->Type = Value;
    const TComponent* Owner = OwnerComponent();
    if (!Owner || !Owner->ComponentState().Contains(csDesigning) || Ref->IsNull()) {
        Ref->Clear();
        return;
    }
    TVariant Converted;
    bool Ok = false;
    // The new type is already in place here, so a value that cannot follow it is cleared rather
    // than left in a kind that does not fit.
    try {
        Ok = ConvertToFieldType(Ref->ParamValue, Value, Converted);
    } catch (const std::exception&) {
        Ok = false;
    }
    if (Ok)
        Ref->ParamValue = Converted;
    else
        Ref->Clear();
}

void TREZEZOParam::SetValue(const TVariant& Value) {
    // For a repeated name the call is passed on whole, so the value, null flag and bound flag
    // change on the first parameter and this one's own flags stay as they are.
    TREZEZOParam* Ref = ParamRef();
    if (Ref != this) {
        Ref->SetValue(Value);
        return;
    }
    // Refused before anything changes: the engine could never receive it.
    if (Value.VarType() == TVarType::varString) ToEngineText(Value.AsString(), ParamWhat(ParamName));
    // An empty variant means no value was given and unbinds the parameter. A Null variant is a
    // given value: the parameter is bound, yet null.
    IsBound = !Value.IsEmpty();
    NullFlag = Value.IsEmpty() || Value.IsNull();
    // A type already known wins over the variant's kind. An integer stored under ftFloat stays an
    // integer here and is converted only when GetData writes it.
    if (Type == ftUnknown) Type = TypeOfVariant(Value.VarType());
    ParamValue = Value;
}

bool TREZEZOParam::IsNull() const {
    const TREZEZOParam* Ref = ParamRef();
    return Ref->NullFlag || Ref->ParamValue.IsNull() || Ref->ParamValue.IsEmpty();
}

// Type and bound flag are left alone, so callers that need the flag changed set it themselves
// afterwards.
void TREZEZOParam::Clear() {
    NullFlag = true;
    ParamValue = TVariant();
}

bool TREZEZOParam::IsEqual(const TREZEZOParam& Other) const {
    const TVariant& Mine = Value();
    const TVariant& Theirs = Other.Value();
    // The kinds are compared before the values, so integer 1 and double 1 are unequal. Two empty
    // variants match without a value comparison. Names are compared with regard to case, unlike in
    // FindParam.
    return Mine.VarType() == Theirs.VarType() && (Mine.IsEmpty() || Mine == Theirs) && ParamName == Other.ParamName &&
           DataType() == Other.DataType() && IsNull() == Other.IsNull() && IsBound == Other.IsBound;
}

std::string TREZEZOParam::DisplayName() const {
    return ParamName.empty() ? TCollectionItem::DisplayName() : ParamName;
}

void TREZEZOParam::SetParamText(const std::string& Text) {
    // Checked first, so that a refused text leaves the type as it was.
    ToEngineText(Text, ParamWhat(ParamName));
    Type = ftString;
    SetValue(TVariant(Text));
}
// The same order as in SetParamText: the check may raise, and the type must not have changed by
// then.
void TREZEZOParam::SetParamMemo(const std::string& Text) {
    ToEngineText(Text, ParamWhat(ParamName));
    Type = ftMemo;
    SetValue(TVariant(Text));
}
// The typed setters fix the type before the value because the variant alone says too little. Date,
// time and timestamp share one variant kind, which SetValue would take for ftDateTime; a currency
// would become ftBCD, and bytes would stay unknown.
void TREZEZOParam::SetParamInteger(std::int32_t Value) { Type = ftInteger; SetValue(TVariant::Integer(Value)); }
void TREZEZOParam::SetParamFloat(double Value) { Type = ftFloat; SetValue(TVariant::Double(Value)); }
void TREZEZOParam::SetParamBoolean(bool Value) { Type = ftBoolean; SetValue(TVariant(Value)); }
void TREZEZOParam::SetParamDate(TDateTime Value) { Type = ftDate; SetValue(TVariant::Date(Value)); }
void TREZEZOParam::SetParamTime(TDateTime Value) { Type = ftTime; SetValue(TVariant::Date(Value)); }
void TREZEZOParam::SetParamDateTime(TDateTime Value) { Type = ftDateTime; SetValue(TVariant::Date(Value)); }
void TREZEZOParam::SetParamBlob(const std::string& Bytes) { Type = ftBlob; SetValue(TVariant::Bytes(Bytes)); }
void TREZEZOParam::SetParamCurrency(TCurrency Value) { Type = ftCurrency; SetValue(TVariant::Currency(Value)); }
void TREZEZOParam::SetParamBCD(TCurrency Value) { Type = ftBCD; SetValue(TVariant::Currency(Value)); }
void TREZEZOParam::SetParamLargeInt(std::int64_t Value) { Type = ftLargeint; SetValue(TVariant::Int64(Value)); }
void TREZEZOParam::SetParamWord(std::uint16_t Value) { Type = ftWord; SetValue(TVariant::Word(Value)); }
void TREZEZOParam::SetParamSmallInt(std::int16_t Value) { Type = ftSmallint; SetValue(TVariant::Smallint(Value)); }

std::string TREZEZOParam::GetParamText() const {
    if (IsNull()) return "";
    // The field type decides here, not the variant's kind: a number held under ftBoolean also
    // reads as True or False.
    if (DataType() == ftBoolean) return Value().AsBoolean() ? "True" : "False";
    return Value().AsString();
}
// In these getters null reads as zero or false, without asking the variant to convert. Callers
// that must tell null from a real zero use IsNull.
std::int32_t TREZEZOParam::GetParamInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
double TREZEZOParam::GetParamFloat() const { return IsNull() ? 0 : Value().AsFloat(); }
bool TREZEZOParam::GetParamBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
TCurrency TREZEZOParam::GetParamCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
std::int64_t TREZEZOParam::GetParamLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
TDateTime TREZEZOParam::GetParamDateTime() const { return IsNull() ? 0 : Value().AsDateTime(); }

void TREZEZOParam::Assign(const TPersistent* Source) {
    if (auto* P = dynamic_cast<const TREZEZOParam*>(Source)) {
        Type = P->DataType();
        if (P->IsNull())
            Clear();
        else
            SetValue(P->Value());
        // The flag follows the value because SetValue works out its own. The name comes last:
        // until then ParamRef still resolves by the old name, so the value is stored where that
        // name leads.
        IsBound = P->IsBound;
        SetName(P->ParamName);
    } else if (auto* P = dynamic_cast<const TParam*>(Source)) {
        Type = P->DataType();
        if (P->IsNull())
            Clear();
        else
            SetValue(P->Value());
        IsBound = P->Bound();
        SetName(P->Name());
    } else if (auto* F = dynamic_cast<const TField*>(Source)) {
        AssignField(*F);
    } else if (auto* S = dynamic_cast<const TStrings*>(Source)) {
        SetParamMemo(S->Text());
    } else if (auto* D = dynamic_cast<const TREZEZODataSet*>(Source)) {
        // Saving moves the dataset's cursor and puts it back; the records
        // themselves are not changed.
        TMemoryStream Stream;
        const_cast<TREZEZODataSet*>(D)->SaveToStream(Stream);
        LoadFromStream(Stream, ftBlob);
    } else if (auto* Persist = dynamic_cast<const IStreamPersist*>(Source)) {
        TMemoryStream Stream;
        Persist->SaveToStream(Stream);
        LoadFromStream(Stream, ftGraphic);
    } else {
        TCollectionItem::Assign(Source);
    }
}

void TREZEZOParam::AssignTo(TPersistent* Dest) const {
    if (auto* F = dynamic_cast<TField*>(Dest)) {
        F->SetValue(Value());
    } else if (auto* P = dynamic_cast<TParam*>(Dest)) {
        // The type is handed over before the value, and null goes over as Clear. A parameter
        // inside a collection gets all the steps within one WithinUpdate call.
        auto Body = [&] {
            P->SetDataType(DataType());
            if (IsNull())
                P->Clear();
            else
                P->SetValue(Value());
            P->SetBound(IsBound);
            P->SetName(ParamName);
        };
        if (P->Collection())
            WithinUpdate(*P->Collection(), Body);
        else
            Body();
    } else if (auto* D = dynamic_cast<TREZEZODataSet*>(Dest)) {
        TMemoryStream Stream;
        SaveToStream(Stream);
        D->LoadFromStream(Stream);
    } else {
        TCollectionItem::AssignTo(Dest);
    }
}

void TREZEZOParam::AssignFieldValue(const TField& Field, const TVariant& Value) {
    TFieldType T = Field.DataType();
    // A fixed-length field reports ftString as its data type, so only its class name tells it
    // apart.
    if (T == ftString && Field.ClassName() == "TFixedCharField") T = ftFixedChar;
    // A memo field with a declared size above 512 is treated as a string, and EngineView then
    // decides by the actual text. With a size of 1000, a value of 600 characters goes as a memo
    // BLOB, while one of 40 goes as a string.
    if (T == ftMemo && Field.Size() > std::int32_t(MaxParamStringLength)) T = ftString;
    SetDataType(T);
    if (Value.IsNull())
        Clear();
    else
        SetValue(Value);
    // Set after the value because Clear leaves the flag untouched: a null field still counts as a
    // supplied value.
    IsBound = true;
}

void TREZEZOParam::AssignField(const TField& Field) {
    AssignFieldValue(Field, Field.Value());
    SetName(Field.FieldName());
}

void TREZEZOParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
    // The whole stream is taken from its start, wherever its position was. An empty stream gives
    // an empty byte value, which is not null.
    std::string Bytes(std::size_t(Stream.Size()), '\0');
    Stream.SetPosition(0);
    if (!Bytes.empty()) Stream.ReadBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    // Has to be set here, since SetValue cannot derive a type from a byte variant.
    Type = BlobType;
    SetValue(TVariant::Bytes(std::move(Bytes)));
}

void TREZEZOParam::SaveToStream(TStream& Stream) const {
    const std::string Text = IsNull() ? std::string() : Value().AsBytes();
    Stream.SetPosition(0);
    if (!Text.empty()) Stream.WriteBuffer(Text.data(), std::int64_t(Text.size()));
}

// --- the engine's view ------------------------------------------------------

std::string TREZEZOParam::EngineText() const {
    if (IsNull()) return "";
    const TFieldType T = DataType();
    // Raw BLOB bytes pass through unconverted, while memos and the other kinds go through the
    // Windows-1250 conversion, which can raise.
    if (IsBlobKind(T) && !IsMemoKind(T)) return Value().AsBytes();
    return ToEngineText(Value().AsString(), ParamWhat(ParamName));
}

TREZEZOParam::TEngineView TREZEZOParam::EngineView(bool Sized) const {
    const TFieldType T = DataType();
    const bool Text = T == ftString || T == ftFixedChar || T == ftWideString;
    TEngineView View;
    // A text kind's value is converted once: whether it goes as a BLOB, its
    // size and its bytes all come from it. A BLOB kind's size needs no bytes.
    if (Text) View.Text = EngineText();
    // The limit applies to the converted text, not to its UTF-8 length. A text of 512 characters
    // stays a string with size 513, counting its final zero. One of 513 becomes a memo BLOB, whose
    // size is that of the reference.
    const bool Blob = IsBlobKind(T) || (Text && View.Text.size() > MaxParamStringLength);
    View.Type = Blob ? EngineTypeBlob : FieldToEngineType(T).DataType;
    View.SubType = Blob && !IsBlobKind(T) ? SubTypeMemo : FieldToEngineType(T).SubType;
    // The size raises for a type the engine has no form of; the type alone
    // does not.
    if (!Sized)
        return View;
    // A BLOB takes up only a fixed-size reference, however long its value is. For a guid the text
    // is fetched here and kept in the view as a side effect. The added one is the final zero that
    // GetData appends.
    if (Blob)
        View.Size = std::int32_t(param_blob_reference_layout::Size);
    else if (Text || T == ftGuid)
        View.Size = std::int32_t((Text ? View.Text : View.Text = EngineText()).size()) + 1;
    else
        View.Size = GetDataSize();
    return View;
}

[[noreturn]] void TREZEZOParam::TypeError(bool Unknown) const {
    DatabaseErrorFmt(Unknown ? "Field '%s' is of an unknown type" : "Field '%s' is of an unsupported type",
                     {ParamName}, OwnerComponent());
}

std::uint8_t TREZEZOParam::EngineType() const { return EngineView(false).Type; }

std::uint8_t TREZEZOParam::EngineSubType() const { return EngineView(false).SubType; }

std::int32_t TREZEZOParam::EngineDataSize() const { return EngineView().Size; }

// Must agree with the length GetData returns for the same type. The string "abc" counts 4 with its
// final zero, the memo "abc" counts 3. Null does not shrink a fixed type: a null integer still
// takes 4 bytes, a null string 1 and a null memo none.
std::int32_t TREZEZOParam::GetDataSize() const {
    const TFieldType T = DataType();
    switch (T) {
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftDate: case ftTime: case ftAutoInc: return 4;
        case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
        case ftBCD: return std::int32_t(sizeof(TBcd));
        case ftBytes: case ftVarBytes: return std::int32_t(GetData().size());
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo:
            return std::int32_t(EngineText().size()) + (T == ftMemo ? 0 : 1);
        // TypeError does not return, so control cannot run on into the default case.
        case ftUnknown: TypeError(true);
        default:
            if (IsBlobKind(T)) return std::int32_t(EngineText().size());
            TypeError(false);
    }
}

// Null numbers and dates are written as zeros in full width, so the bytes alone do not show that a
// value is null. A new type needs matching cases here, in GetDataSize and in SetData.
std::vector<std::uint8_t> TREZEZOParam::GetData() const {
    std::vector<std::uint8_t> Out;
    const TFieldType T = DataType();
    const bool Null = IsNull();
    const TVariant& V = Value();
    switch (T) {
        case ftSmallint: PutLE<std::int16_t>(Out, Null ? 0 : std::int16_t(V.AsInteger())); break;
        case ftWord: PutLE<std::uint16_t>(Out, Null ? 0 : std::uint16_t(V.AsInteger())); break;
        case ftBoolean: PutLE<std::uint16_t>(Out, !Null && V.AsBoolean() ? 1 : 0); break;
        case ftInteger: case ftAutoInc: PutLE<std::int32_t>(Out, Null ? 0 : V.AsInteger()); break;
        case ftLargeint: PutLE<std::int64_t>(Out, Null ? 0 : V.AsInt64()); break;
        case ftFloat: case ftCurrency: PutLE<double>(Out, Null ? 0 : V.AsFloat()); break;
        case ftBCD: {
            TBcd Bcd;
            // A null leaves the BCD in its initial state. An amount the conversion refuses is
            // reported as an unsupported type.
            if (!Null && !CurrencyToBCD(4, Bcd, V.AsCurrency())) TypeError(false);
            // Written member by member: precision, sign byte, then the fraction. SetData picks
            // them up at offsets 0, 1 and 2.
            Out.push_back(Bcd.Precision);
            Out.push_back(Bcd.SignSpecialPlaces);
            Out.insert(Out.end(), Bcd.Fraction.begin(), Bcd.Fraction.end());
            break;
        }
        case ftDate: PutLE<std::int32_t>(Out, Null ? 0 : DateTimeToStoredDate(V.AsDateTime())); break;
        case ftTime: PutLE<std::int32_t>(Out, Null ? 0 : DateTimeToStoredTime(V.AsDateTime())); break;
        case ftDateTime: PutLE<double>(Out, Null ? 0 : DateTimeToStoredTimeStamp(V.AsDateTime())); break;
        case ftBytes: case ftVarBytes:
            // The value may be an array with one number per byte or a plain byte variant. Other
            // kinds give no bytes, and GetDataSize follows because it measures this result.
            if (!Null && V.IsArray())
                for (const TVariant& E : V.Elements()) Out.push_back(std::uint8_t(E.AsInteger()));
            else if (!Null && V.VarType() == TVarType::varBytes)
                for (char C : V.AsBytes()) Out.push_back(std::uint8_t(C));
            break;
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
            const std::string Text = EngineText();
            Out.assign(Text.begin(), Text.end());
            Out.push_back(0);
            break;
        }
        case ftUnknown: TypeError(true);
        default: {
            // What is left are the BLOB kinds, memos among them. They are written without a final
            // zero, as GetDataSize counts them.
            if (!IsBlobKind(T)) TypeError(false);
            const std::string Text = EngineText();
            Out.assign(Text.begin(), Text.end());
        }
    }
    return Out;
}

void TREZEZOParam::SetEngineType(std::uint8_t EngineDataType, std::uint8_t SubType) {
    TFieldType T = ftUnknown;
    // Several engine types share one field type, so the mapping cannot be reversed exactly. An
    // unlisted subtype falls back to the general kind: type 6 is ftAutoInc with subtype 29 and
    // ftInteger otherwise. An unlisted type becomes ftUnknown, which SetData refuses.
    switch (EngineDataType) {
        case 1: T = SubType == 31 ? ftFixedChar : SubType == 32 ? ftWideString : SubType == 50 ? ftGuid : ftString; break;
        case 2: T = ftDate; break;
        // Subtype 22 is also what EngineView gives an overlong string, so such a parameter reads
        // back as ftMemo and not ftString.
        case 3: T = (SubType == 22 || SubType == 24 || SubType == 33) ? ftMemo : SubType == 26 ? ftGraphic : ftBlob; break;
        case 4: T = ftBoolean; break;
        case 5: T = ftSmallint; break;
        case 6: T = SubType == 29 ? ftAutoInc : ftInteger; break;
        case 7: T = SubType == 21 ? ftCurrency : ftFloat; break;
        case 8: T = ftBCD; break;
        case 9: T = ftBytes; break;
        case 10: T = ftTime; break;
        case 11: T = ftDateTime; break;
        case 12: T = ftWord; break;
        case 13: T = ftInteger; break;
        case 15: T = ftVarBytes; break;
        case 18: case 19: T = ftLargeint; break;
        default: break;
    }
    Type = T;
}

void TREZEZOParam::SetData(std::span<const std::uint8_t> Data) {
    // The parameter's own type says how to read the bytes, so it must be set beforehand, for
    // instance by SetEngineType.
    const TFieldType T = Type;
    // A lower bound only: surplus bytes are ignored. It has to run before GetLE, and it raises
    // before any value is stored.
    auto Need = [&](std::size_t Size) {
        if (Data.size() < Size) InvalidParamData(ParamName);
    };
    switch (T) {
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
            // The text ends at the first zero or, without one, at the end of the data. The bytes
            // 41 42 00 43 give "AB", and empty data gives an empty string, not null.
            std::size_t End = 0;
            while (End < Data.size() && Data[End] != 0) ++End;
            SetValue(TVariant(FromEngineText(std::string_view(reinterpret_cast<const char*>(Data.data()), End))));
            return;
        }
        case ftSmallint: Need(2); SetParamSmallInt(GetLE<std::int16_t>(Data)); return;
        case ftWord: Need(2); SetParamWord(GetLE<std::uint16_t>(Data)); return;
        case ftBoolean: Need(2); SetParamBoolean(GetLE<std::uint16_t>(Data) != 0); return;
        case ftInteger: case ftAutoInc: Need(4); SetParamInteger(GetLE<std::int32_t>(Data)); return;
        case ftLargeint: Need(8); SetParamLargeInt(GetLE<std::int64_t>(Data)); return;
        case ftFloat: Need(8); SetParamFloat(GetLE<double>(Data)); return;
        case ftCurrency: {
            Need(8);
            // The float is a money amount; the variant holds ten-thousandths.
            const double Scaled = std::round(GetLE<double>(Data) * double(CurrencyScale));
            // The limit lies just below 2^63, about 9.223e18, so the scaled amount fits a signed
            // 64-bit integer. NaN and infinities are caught by the first test.
            if (!std::isfinite(Scaled) || std::fabs(Scaled) >= 9.2e18) InvalidParamData(ParamName);
            SetParamCurrency(TCurrency(Scaled));
            return;
        }
        case ftBCD: {
            Need(sizeof(TBcd));
            TBcd Bcd;
            Bcd.Precision = Data[0];
            Bcd.SignSpecialPlaces = Data[1];
            std::memcpy(Bcd.Fraction.data(), Data.data() + 2, Bcd.Fraction.size());
            // A BCD without a currency form is stored as 0; no error is raised.
            SetParamBCD(TryBCDToCurrency(Bcd).value_or(0));
            return;
        }
        case ftDate: Need(4); SetParamDate(StoredDateToDateTime(GetLE<std::int32_t>(Data))); return;
        case ftTime: Need(4); SetParamTime(StoredTimeToDateTime(GetLE<std::int32_t>(Data))); return;
        case ftDateTime: Need(8); SetParamDateTime(StoredTimeStampToDateTime(GetLE<double>(Data))); return;
        case ftUnknown: TypeError(true);
        // Byte and BLOB kinds end here as unsupported. BLOB contents are taken by SetBlobData.
        default: TypeError(false);
    }
}

void TREZEZOParam::SetBlobData(std::span<const std::uint8_t> Data) {
    const std::string_view Bytes(reinterpret_cast<const char*>(Data.data()), Data.size());
    // A memo keeps its kind, so that built again it reaches the engine as
    // Windows-1250 text.
    if (!IsMemoKind(Type)) Type = ftBlob;
    // The value lands on the referred parameter: unless that one holds
    // bytes, it must hold text it can write again.
    const TFieldType Holder = ParamRef()->Type;
    // If the holder is ftGraphic, the bytes are stored untouched. If it is a memo or a string,
    // they are decoded from Windows-1250, because EngineText will encode the value again on the
    // way out.
    if (IsBlobKind(Holder) && !IsMemoKind(Holder))
        SetValue(TVariant::Bytes(std::string(Bytes)));
    else
        SetValue(TVariant(FromEngineText(Bytes)));
}

// --- the collection ---------------------------------------------------------

TREZEZOParams::TREZEZOParams(TPersistent* Owner)
    : TTypedCollection<TREZEZOParam>(Owner, [](TCollection& C) { return std::make_unique<TREZEZOParam>(&C); }) {}

// The changed item is ignored on purpose: adding, removing or renaming one parameter can alter
// what the others refer to, and a kept pointer could outlive its target.
void TREZEZOParams::Update(TCollectionItem*) {
    for (int i = 0; i < Count(); ++i) Items(i)->RefCache = nullptr;
}

// Returns the parameter that holds the value, not always the item at that position. With the names
// A, B, A, index 2 gives item 0.
TREZEZOParam* TREZEZOParams::ParamAt(int Index) const { return Items(Index)->ParamRef(); }

// The first match in collection order wins, and ParamRef builds on that. The search compares the
// items' own names and must not go through ParamRef, which calls it.
TREZEZOParam* TREZEZOParams::FindParam(const std::string& Name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->Name(), Name)) return Items(i);
    return nullptr;
}

// Raises where FindParam returns null, so callers can use the result without a check.
TREZEZOParam* TREZEZOParams::ParamByName(const std::string& Name) const {
    if (auto* P = FindParam(Name)) return P;
    DatabaseErrorFmt("Parameter '%s' not found", {Name}, dynamic_cast<const TComponent*>(Owner()));
}

// Matches by name, not position, and skips source parameters that have no counterpart. Assign also
// copies type, bound flag and the source's spelling of the name. When a name repeats here, only
// its first parameter is written; the others see the value through ParamRef.
void TREZEZOParams::AssignValues(const TREZEZOParams& Source) {
    for (int i = 0; i < Source.Count(); ++i)
        if (auto* P = FindParam(Source.Items(i)->Name())) P->Assign(Source.Items(i));
}

bool TREZEZOParams::IsEqual(const TREZEZOParams& Other) const {
    // Equal counts make it valid to index both collections together. The comparison goes by
    // position, so the same parameters in another order are unequal.
    if (Count() != Other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (!Items(i)->IsEqual(*Other.Items(i))) return false;
    return true;
}

void TREZEZOParams::AssignTo(TPersistent* Dest) const {
    // The copy is turned round, so that the destination's own Assign does the work. Other kinds of
    // destination are left to the base class.
    if (auto* P = dynamic_cast<TREZEZOParams*>(Dest))
        P->Assign(this);
    else
        TTypedCollection<TREZEZOParam>::AssignTo(Dest);
}

}  // namespace rezezo::dataset
