/*
 * Keeps the declarations of custom SQL functions as a collection of functions, each owning a
 * collection of parameters, and turns them into the records the engine calls by. A change first
 * finds the engine component by walking up the owners, is refused if that engine is active, and
 * only then stores and reports itself. Names and result types pass through a cached lookup of the
 * first item with the same name, so later duplicates share them. The collection's Update and
 * Notify drop cached answers that may no longer hold.
 */
#include "engine/dataset/rezezo_functions.h"

#include <utility>
#include <vector>

#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/engine_field_types.h"
#include "engine/dataset/rezezo_engine.h"

namespace rezezo::dataset {

namespace {

// Skipped while the engine component is being loaded from a form file, as
// its own settings are.
void CheckEngineInactive(const TREZEZOEngine* Engine) {
    // A null engine means the declarations belong to no engine component, so they may change at
    // any time.
    if (Engine != nullptr && !Engine->ComponentState().Contains(csLoading))
        Engine->CheckInactive();
}

}  // namespace

// --- a parameter -------------------------------------------------------------

void TREZEZOFunctionParam::SetDataType(TFieldType Value) {
    // This comes before the engine check, so storing the type already held is accepted even while
    // the engine runs.
    if (Value == Type)
        return;
    if (auto* Owner = dynamic_cast<TREZEZOFunctionParams*>(Collection()))
        CheckEngineInactive(Owner->Engine());
    Type = Value;
    Changed(false);
}

// Unlike SetDataType, this has no shortcut for an equal type: while the engine is active even
// assigning a parameter to itself is refused.
void TREZEZOFunctionParam::Assign(const TPersistent* Source) {
    const auto* Param = dynamic_cast<const TREZEZOFunctionParam*>(Source);
    if (Param == nullptr) {
        TCollectionItem::Assign(Source);
        return;
    }
    if (auto* Owner = dynamic_cast<TREZEZOFunctionParams*>(Collection()))
        CheckEngineInactive(Owner->Engine());
    Type = Param->Type;
    Changed(false);
}

// --- the parameters of a function ---------------------------------------------

TREZEZOFunctionParams::TREZEZOFunctionParams(TREZEZOFunction* Function)
    : TTypedCollection<TREZEZOFunctionParam>(
          Function, [](TCollection& C) { return std::make_unique<TREZEZOFunctionParam>(&C); }) {}

// The list is owned by its function, which in turn asks its own collection. A gap at either link
// gives nullptr, and the activity check then passes.
const TREZEZOEngine* TREZEZOFunctionParams::Engine() const {
    const auto* Function = dynamic_cast<const TREZEZOFunction*>(Owner());
    return Function != nullptr ? Function->Engine() : nullptr;
}

void TREZEZOFunctionParams::Assign(const TPersistent* Source) {
    // Checked before the base class touches the items, so a refusal leaves the present list whole.
    CheckEngineInactive(Engine());
    TTypedCollection<TREZEZOFunctionParam>::Assign(Source);
}

void TREZEZOFunctionParams::AssignTo(TPersistent* Dest) const {
    if (auto* Params = dynamic_cast<TREZEZOFunctionParams*>(Dest))
        Params->Assign(this);
    else
        TTypedCollection<TREZEZOFunctionParam>::AssignTo(Dest);
}

// --- a function ----------------------------------------------------------------

TREZEZOFunction::TREZEZOFunction(TCollection* Collection)
    : TCollectionItem(Collection), ParamList(std::make_unique<TREZEZOFunctionParams>(this)) {}

const TREZEZOEngine* TREZEZOFunction::Engine() const {
    const auto* Functions = dynamic_cast<const TREZEZOFunctions*>(Collection());
    return Functions != nullptr ? Functions->Engine() : nullptr;
}

TREZEZOFunction* TREZEZOFunction::ResolveDefinition() const {
    if (DefinitionCache == nullptr) {
        auto* Self = const_cast<TREZEZOFunction*>(this);
        // The item starts as its own answer and keeps it when no earlier item matches. The scan
        // compares the stored FunctionName, because Name() would itself resolve and come back
        // here. With "Twice" at 0 and "TWICE" at 1, item 1 gets item 0.
        DefinitionCache = Self;
        // A nameless item is its own: otherwise naming a new item would
        // rename the first nameless one.
        if (!FunctionName.empty() && Collection() != nullptr) {
            const auto* Functions = static_cast<const TREZEZOFunctions*>(Collection());
            for (int I = 0; I < Functions->Count(); ++I) {
                TREZEZOFunction* Item = Functions->Items(I);
                if (SameText(Item->FunctionName, FunctionName)) {
                    DefinitionCache = Item;
                    break;
                }
            }
        }
    }
    return DefinitionCache;
}

void TREZEZOFunction::SetResultType(TFieldType Value) {
    TREZEZOFunction* Definition = ResolveDefinition();
    if (Definition->Type == Value)
        return;
    CheckEngineInactive(Engine());
    Definition->Type = Value;
    Definition->Changed(false);
}

void TREZEZOFunction::SetName(const std::string& Value) {
    TREZEZOFunction* Definition = ResolveDefinition();
    // The comparison here respects case, unlike the lookup: going from "twice" to "Twice" is a
    // change and needs an inactive engine.
    if (Definition->FunctionName == Value)
        return;
    CheckEngineInactive(Engine());
    Definition->FunctionName = Value;
    // Reporting the change lets Update drop a self-answer cached while the item had its former
    // name; otherwise a newly named duplicate would go on acting on itself.
    Definition->Changed(false);
}

// Parameters go into this item's own list, not the definition's; the list's Assign makes the
// engine check.
void TREZEZOFunction::SetParams(const TREZEZOFunctionParams& Value) { ParamList->Assign(&Value); }

std::string TREZEZOFunction::DisplayName() const {
    const std::string& Shown = Name();
    return Shown.empty() ? TCollectionItem::DisplayName() : Shown;
}

void TREZEZOFunction::Assign(const TPersistent* Source) {
    const auto* Function = dynamic_cast<const TREZEZOFunction*>(Source);
    if (Function == nullptr) {
        TCollectionItem::Assign(Source);
        return;
    }
    CheckEngineInactive(Engine());
    // Written into this item itself: a copy made for a collection's Assign
    // is not in the list yet, and must not act on an item that is.
    Type = Function->ResultType();
    // Name and result type are read through the source's definition, while the parameters below
    // come from the source's own list.
    FunctionName = Function->Name();
    ParamList->Assign(&Function->Params());
    Changed(false);
}

// --- the collection ---------------------------------------------------------------

TREZEZOFunctions::TREZEZOFunctions(TREZEZOEngine* Owner)
    : TTypedCollection<TREZEZOFunction>(Owner,
                                        [](TCollection& C) { return std::make_unique<TREZEZOFunction>(&C); }),
      EngineOwner(Owner) {}

void TREZEZOFunctions::Assign(const TPersistent* Source) {
    CheckEngineInactive(EngineOwner);
    TTypedCollection<TREZEZOFunction>::Assign(Source);
}

void TREZEZOFunctions::AssignTo(TPersistent* Dest) const {
    if (auto* Functions = dynamic_cast<TREZEZOFunctions*>(Dest))
        Functions->Assign(this);
    else
        TTypedCollection<TREZEZOFunction>::AssignTo(Dest);
}

void TREZEZOFunctions::Update(TCollectionItem*) {
    for (int I = 0; I < Count(); ++I) {
        TREZEZOFunction* Item = Items(I);
        // Only self-answers are dropped, since a change may have given an earlier item the same
        // name. Pointers to other items stay until Notify clears them.
        if (Item->DefinitionCache == Item)
            Item->DefinitionCache = nullptr;
    }
}

void TREZEZOFunctions::Notify(TCollectionItem* Item) {
    // An item that resolved to the one going would keep a freed pointer.
    for (int I = 0; I < Count(); ++I)
        if (Items(I)->DefinitionCache == Item)
            Items(I)->DefinitionCache = nullptr;
}

TREZEZOFunction& TREZEZOFunctions::FindFunction(const std::string& Name) const {
    for (int I = 0; I < Count(); ++I)
        if (SameText(Items(I)->Name(), Name))
            return *Items(I);
    DatabaseErrorFmt("Function '%s' not found", {Name}, EngineOwner);
}

void TREZEZOFunctions::BuildFunctionTable(std::uint16_t& Count,
                                          std::span<std::unique_ptr<TFunctionDefinition>> Table) const {
    // Zeroed before any check can raise, so a refused build reports no functions.
    Count = 0;
    if (std::size_t(this->Count()) > Table.size())
        DatabaseError("Too many custom functions", EngineOwner);
    // Built aside and handed over whole, so the engine never keeps part of
    // a list.
    std::vector<std::unique_ptr<TFunctionDefinition>> Built;
    for (int I = 0; I < this->Count(); ++I) {
        // A duplicate still gets a record of its own, filled wholly from its definition,
        // parameters included.
        const TREZEZOFunction& Definition = *Items(I)->ResolveDefinition();
        const std::string& Name = Definition.FunctionName;
        const TREZEZOFunctionParams& Params = Definition.Params();
        if (Params.Count() > int(TFunctionDefinition::ParamMax))
            DatabaseErrorFmt("Too many parameters for function '%s'", {Name}, EngineOwner);
        const TEngineFieldType Result = FieldToEngineType(Definition.Type);
        // A zero DataType marks a field type with no engine counterpart; a result type left at
        // ftUnknown ends here.
        if (Result.DataType == 0)
            DatabaseErrorFmt("No function result type for function '%s'", {Name}, EngineOwner);
        std::vector<std::pair<std::uint8_t, std::uint8_t>> Types;
        for (int P = 0; P < Params.Count(); ++P) {
            const TEngineFieldType Param = FieldToEngineType(Params.Items(P)->DataType());
            if (Param.DataType == 0)
                DatabaseErrorFmt("Function parameter data type missing for function '%s'", {Name}, EngineOwner);
            Types.emplace_back(Param.DataType, Param.SubType);
        }
        Built.push_back(MakeFunctionDefinition(ToEngineText(Name, "function '" + Name + "'"), Result.DataType,
                                               Result.SubType, Types));
    }
    // Every check and name conversion is done by now. Slots past the last built record keep what
    // they held.
    for (std::size_t I = 0; I < Built.size(); ++I)
        Table[I] = std::move(Built[I]);
    Count = std::uint16_t(Built.size());
}

}  // namespace rezezo::dataset
