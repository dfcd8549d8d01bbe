/*
 * Holds named parameter values for provider operations and the error that carries a failed update.
 * Values enter a parameter through SetValue, which also binds it, and lists are matched by name
 * through FindParam.
 */
#include "engine/dataset/base/provider.h"

#include <memory>

#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/text_boundary.h"

namespace rezezo::dataset {

void TParam::SetValue(const TVariant& V) {
    ParamValue = V;
    // Giving Null binds too; only SetBound or Assign can take the mark away again.
    IsBound = true;
}

void TParam::AssignFieldValue(const TField& Field, const TVariant& Value) {
    Type = Field.DataType();
    SetValue(Value);
}

void TParam::Assign(const TPersistent* Source) {
    const auto* From = dynamic_cast<const TParam*>(Source);
    // The cast also yields null for a null Source, so that case goes to the inherited Assign as
    // well.
    if (!From) {
        TNamedItem::Assign(Source);
        return;
    }
    SetName(From->Name());
    Type = From->Type;
    ParamValue = From->ParamValue;
    IsBound = From->IsBound;
}

TParams::TParams(TPersistent* Owner)
    : TOwnedCollection(Owner, [](TCollection& C) { return std::make_unique<TParam>(&C); }) {}

TParam* TParams::CreateParam(TFieldType DataType, const std::string& Name) {
    // The cast relies on the factory given to the constructor, which makes only TParam items.
    auto* Param = static_cast<TParam*>(Add());
    Param->SetName(Name);
    Param->SetDataType(DataType);
    return Param;
}

TParam* TParams::FindParam(const std::string& Name) const {
    // With duplicate names the lowest index wins.
    for (int I = 0; I < Count(); ++I)
        if (SameText(Items(I)->Name(), Name)) return Items(I);
    return nullptr;
}

TParam* TParams::ParamByName(const std::string& Name) const {
    TParam* Param = FindParam(Name);
    // This raises, so callers need not check the result for null.
    if (!Param) DatabaseErrorFmt("Parameter '%s' not found", {Name});
    return Param;
}

void TParams::AssignValues(const TParams& Source) {
    for (int I = 0; I < Source.Count(); ++I) {
        const TParam* From = Source.Items(I);
        if (TParam* To = FindParam(From->Name())) {
            To->SetDataType(From->DataType());
            To->SetValue(From->Value());
            // Must come after SetValue, which sets Bound to true; otherwise an unbound source
            // parameter would leave its counterpart bound.
            To->SetBound(From->Bound());
        }
    }
}

EUpdateError::EUpdateError(const std::string& NativeError, std::string Context, std::int32_t ErrorCode,
                           std::int32_t PreviousError, std::exception_ptr OriginalException)
    : EDatabaseError(NativeError),
      ErrorContext(std::move(Context)),
      Code(ErrorCode),
      Previous(PreviousError),
      Original(std::move(OriginalException)) {}

}  // namespace rezezo::dataset
