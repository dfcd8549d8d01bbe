// The named parameters of a statement: the markers of its text, the values
// the application sets by position, and their handoff to the engine as field
// descriptors, one value buffer and the list of BLOB copies.
//
// Values are variants holding UTF-8; the engine sees Windows-1250, so text
// lengths, the trimming of blanks and the long-string limit count
// Windows-1250 characters. A BLOB value travels as the reference of
// engine/core/values/param_blob_reference.h, never as an address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/core/values/param_blob_reference.h"
#include "engine/dataset/base/collection.h"
#include "engine/dataset/base/field_types.h"
#include "engine/dataset/base/variant.h"

namespace rezezo::dataset {

class TComponent;
class TField;
class TStream;
class TREZEZOParams;

// The longest text (Windows-1250 characters) sent as a string; a longer one
// goes as a memo BLOB.
inline constexpr std::size_t MaxParamStringLength = 512;

class TREZEZOParam : public TCollectionItem {
public:
    explicit TREZEZOParam(TCollection* Collection) : TCollectionItem(Collection) {}
    std::string ClassName() const override { return "TREZEZOParam"; }

    // The first parameter of the collection with this name (without regard
    // to case); itself when nameless or outside a collection.
    TREZEZOParam* ParamRef() const;

    const std::string& Name() const { return ParamName; }
    void SetName(const std::string& Value);
    TFieldType DataType() const { return ParamRef()->Type; }
    void SetDataType(TFieldType Value);
    const TVariant& Value() const { return ParamRef()->ParamValue; }
    void SetValue(const TVariant& Value);
    bool Bound() const { return IsBound; }
    void SetBound(bool Value) { IsBound = Value; }
    bool IsNull() const;
    void Clear();
    bool IsEqual(const TREZEZOParam& Other) const;
    std::string DisplayName() const override;

    void SetParamText(const std::string& Text);
    void SetParamInteger(std::int32_t Value);
    void SetParamFloat(double Value);
    void SetParamBoolean(bool Value);
    void SetParamDate(TDateTime Value);
    void SetParamTime(TDateTime Value);
    void SetParamDateTime(TDateTime Value);
    void SetParamMemo(const std::string& Text);
    void SetParamBlob(const std::string& Bytes);
    void SetParamCurrency(TCurrency Value);
    void SetParamBCD(TCurrency Value);
    void SetParamLargeInt(std::int64_t Value);
    void SetParamWord(std::uint16_t Value);
    void SetParamSmallInt(std::int16_t Value);

    std::string GetParamText() const;
    std::int32_t GetParamInteger() const;
    double GetParamFloat() const;
    bool GetParamBoolean() const;
    TCurrency GetParamCurrency() const;
    std::int64_t GetParamLargeInt() const;
    TDateTime GetParamDateTime() const;

    void Assign(const TPersistent* Source) override;
    void AssignFieldValue(const TField& Field, const TVariant& Value);
    void AssignField(const TField& Field);
    void LoadFromStream(TStream& Stream, TFieldType BlobType);
    void SaveToStream(TStream& Stream) const;

    // The engine's view of the parameter.
    std::uint8_t EngineType() const;
    std::uint8_t EngineSubType() const;
    std::int32_t EngineDataSize() const;
    std::int32_t GetDataSize() const;
    // The native form: GetDataSize bytes.
    std::vector<std::uint8_t> GetData() const;
    // The type an engine type and subtype read back as.
    void SetEngineType(std::uint8_t EngineDataType, std::uint8_t EngineDataSubType);
    // A value in native form of DataType; "Invalid parameter data" when Data
    // is too short for it.
    void SetData(std::span<const std::uint8_t> Data);
    // A BLOB's bytes; a memo kind stays a memo and its Windows-1250 text is
    // converted, any other kind becomes ftBlob.
    void SetBlobData(std::span<const std::uint8_t> Data);

protected:
    void AssignTo(TPersistent* Dest) const override;

private:
    friend class TREZEZOParams;
    // The text the engine sees: Windows-1250, raising for a text without a
    // form.
    std::string EngineText() const;
    // The engine's type, subtype and value size, and the engine text of a
    // text kind's value (empty for any other kind).
    struct TEngineView {
        std::uint8_t Type = 0;
        std::uint8_t SubType = 0;
        std::int32_t Size = 0;
        std::string Text;
    };
    TEngineView EngineView(bool Sized = true) const;
    const TComponent* OwnerComponent() const;
    [[noreturn]] void TypeError(bool Unknown) const;

    mutable TREZEZOParam* RefCache = nullptr;
    TVariant ParamValue;
    bool NullFlag = true;
    std::string ParamName;
    TFieldType Type = ftUnknown;
    bool IsBound = false;
};

// Line bookkeeping of ParseSQL, for error positions.
struct TSQLLineCounters {
    std::int32_t Line = 1;          // the current line, 1-based
    std::int32_t LineStart = 1;     // 1-based position where the current line starts
    std::int32_t StatementLine = 1; // the line the statement starts on
    std::int32_t StatementColumn = 0;  // its 1-based column there
};

class TREZEZOParams : public TTypedCollection<TREZEZOParam> {
public:
    explicit TREZEZOParams(TPersistent* Owner = nullptr);
    std::string ClassName() const override { return "TREZEZOParams"; }

    TREZEZOParam* ParamAt(int Index) const;
    TREZEZOParam* FindParam(const std::string& Name) const;
    TREZEZOParam* ParamByName(const std::string& Name) const;
    void AssignValues(const TREZEZOParams& Source);
    bool IsEqual(const TREZEZOParams& Other) const;

    // One statement of SQL (Windows-1250) from the 1-based Position into
    // OutSQL with each marker replaced by "?"; Position moves past it. With
    // DoCreate the parameters are made anew from the named markers.
    void ParseSQL(const std::string& SQL, std::int32_t& Position, std::string& OutSQL, bool DoCreate,
                  TSQLLineCounters& Counters);

    // Descriptors, value buffer and BLOB copies, all owned by the result.
    TProcedureParams BuildEngineParams() const;
    // The collection made from what an engine or peer handed over. Every
    // offset, size and BLOB reference is checked first: a bad one raises
    // "Invalid parameter data" naming the parameter, and leaves the
    // collection empty.
    void LoadFromEngine(std::uint16_t Count, std::span<const std::uint8_t> Descriptors,
                        std::span<const std::uint8_t> Values, std::span<const TParamBlobView> Blobs);
    void LoadFromEngine(const TProcedureParams& Params);

    // The legacy binary form; damaged data raises "Invalid parameter data"
    // and leaves the collection empty.
    void ReadBinaryData(std::span<const std::uint8_t> Data);
    std::vector<std::uint8_t> WriteBinaryData() const;

protected:
    void Update(TCollectionItem* Item) override;
    void AssignTo(TPersistent* Dest) const override;
};

}  // namespace rezezo::dataset
