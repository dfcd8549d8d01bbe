// What the provider operations of a dataset exchange: parameters, the update
// error, and the kinds and answers of an update.
//
// Parameter values are variants with UTF-8 strings; a component converts
// them for the engine at its own parameters. Names compare without regard
// to case.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/dataset/base/collection.h"
#include "engine/dataset/base/field_types.h"
#include "engine/dataset/base/variant.h"

namespace rezezo::dataset {

class TField;

enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

class TParam : public TNamedItem {
public:
    using TNamedItem::TNamedItem;
    std::string ClassName() const override { return "TParam"; }

    TFieldType DataType() const { return Type; }
    void SetDataType(TFieldType Value) { Type = Value; }
    const TVariant& Value() const { return ParamValue; }
    // Binds the parameter.
    void SetValue(const TVariant& V);
    bool IsNull() const { return ParamValue.IsNull() || ParamValue.IsEmpty(); }
    // Set once a value was given.
    bool Bound() const { return IsBound; }
    void SetBound(bool Value) { IsBound = Value; }
    // The value becomes Null; the type and Bound stay.
    void Clear() { ParamValue = TVariant::Null(); }
    // Field's type and Value.
    void AssignFieldValue(const TField& Field, const TVariant& Value);

    // From another TParam: name, type, value and Bound.
    void Assign(const TPersistent* Source) override;

private:
    TFieldType Type = ftUnknown;
    TVariant ParamValue = TVariant::Null();
    bool IsBound = false;
};

class TParams : public TOwnedCollection {
public:
    explicit TParams(TPersistent* Owner = nullptr);
    std::string ClassName() const override { return "TParams"; }

    TParam* CreateParam(TFieldType DataType, const std::string& Name);
    TParam* Items(int Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
    TParam* FindParam(const std::string& Name) const;
    // "Parameter '%s' not found" for an unknown name.
    TParam* ParamByName(const std::string& Name) const;
    // Each parameter of Source whose name is here gives its type, value and
    // Bound; the others are passed over.
    void AssignValues(const TParams& Source);
};

// An update that failed: the native error text (the message), its context,
// its error code, the code of the error before it and the exception it came
// from.
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(const std::string& NativeError, std::string Context, std::int32_t ErrorCode,
                 std::int32_t PreviousError, std::exception_ptr OriginalException);
    const std::string& Context() const { return ErrorContext; }
    std::int32_t ErrorCode() const { return Code; }
    std::int32_t PreviousError() const { return Previous; }
    std::exception_ptr OriginalException() const { return Original; }

private:
    std::string ErrorContext;
    std::int32_t Code;
    std::int32_t Previous;
    std::exception_ptr Original;
};

}  // namespace rezezo::dataset
