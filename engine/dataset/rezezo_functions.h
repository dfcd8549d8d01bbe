// The engine component's custom SQL functions: their declarations (name,
// result type and parameter types) and the engine's function table built
// from them when the engine starts.
//
// Contract:
// - Every function acts on its definition item: the first item of its
//   collection whose name equals its own without regard to case (a nameless
//   item, or one outside a collection, is its own). Reading and writing
//   ResultType and Name go to that item. The answer is remembered; a change
//   of the collection forgets it for every item that resolves to itself,
//   and the removal of an item for every item that resolved to it.
// - Declarations of a collection owned by the engine component change only
//   while the engine is inactive ("Cannot perform this operation when the
//   engine is active"): Name and ResultType when the value changes,
//   assigning Params, a parameter's DataType when it changes, and every
//   Assign. Nothing changes when the check refuses.
// - Names are UTF-8 here and Windows-1250 in the engine's table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/core/function_table.h"
#include "engine/dataset/base/collection.h"
#include "engine/dataset/base/field_types.h"

namespace rezezo::dataset {

class TREZEZOEngine;
class TREZEZOFunction;

class TREZEZOFunctionParam : public TCollectionItem {
public:
    explicit TREZEZOFunctionParam(TCollection* Collection) : TCollectionItem(Collection) {}
    std::string ClassName() const override { return "TREZEZOFunctionParam"; }

    TFieldType DataType() const { return Type; }
    void SetDataType(TFieldType Value);
    void Assign(const TPersistent* Source) override;

private:
    TFieldType Type = ftUnknown;
};

class TREZEZOFunctionParams : public TTypedCollection<TREZEZOFunctionParam> {
public:
    explicit TREZEZOFunctionParams(TREZEZOFunction* Function);
    std::string ClassName() const override { return "TREZEZOFunctionParams"; }
    void Assign(const TPersistent* Source) override;

    // The engine component the declarations belong to, or nullptr.
    const TREZEZOEngine* Engine() const;

protected:
    void AssignTo(TPersistent* Dest) const override;
};

class TREZEZOFunction : public TCollectionItem {
public:
    explicit TREZEZOFunction(TCollection* Collection);
    std::string ClassName() const override { return "TREZEZOFunction"; }

    // The item this one acts on.
    TREZEZOFunction* ResolveDefinition() const;

    TFieldType ResultType() const { return ResolveDefinition()->Type; }
    void SetResultType(TFieldType Value);
    const std::string& Name() const { return ResolveDefinition()->FunctionName; }
    void SetName(const std::string& Value);
    TREZEZOFunctionParams& Params() const { return *ParamList; }
    // Copies the items.
    void SetParams(const TREZEZOFunctionParams& Value);

    std::string DisplayName() const override;
    // From another function: result type, name, then the parameters.
    void Assign(const TPersistent* Source) override;

    const TREZEZOEngine* Engine() const;

private:
    friend class TREZEZOFunctions;
    mutable TREZEZOFunction* DefinitionCache = nullptr;
    TFieldType Type = ftUnknown;
    std::string FunctionName;
    std::unique_ptr<TREZEZOFunctionParams> ParamList;
};

class TREZEZOFunctions : public TTypedCollection<TREZEZOFunction> {
public:
    // Owner is the engine component whose declarations these are, or
    // nullptr for a collection of no engine.
    explicit TREZEZOFunctions(TREZEZOEngine* Owner);
    std::string ClassName() const override { return "TREZEZOFunctions"; }
    void Assign(const TPersistent* Source) override;

    // The first function named Name without regard to case; "Function '%s'
    // not found" (a database error of the engine component) when none is.
    TREZEZOFunction& FindFunction(const std::string& Name) const;

    // One record per function, in collection order, each from its
    // definition item, into Table (whose size is the capacity), and their
    // number into Count. A declaration the engine cannot take raises before
    // anything is kept: more functions than Table holds ("Too many custom
    // functions"), more than 64 parameters ("Too many parameters for
    // function '%s'"), a result type the engine lacks ("No function result
    // type for function '%s'"), a parameter type it lacks ("Function
    // parameter data type missing for function '%s'"), or a name without a
    // Windows-1250 form.
    void BuildFunctionTable(std::uint16_t& Count, std::span<std::unique_ptr<TFunctionDefinition>> Table) const;

    const TREZEZOEngine* Engine() const { return EngineOwner; }

protected:
    void Update(TCollectionItem* Item) override;
    void Notify(TCollectionItem* Item) override;
    void AssignTo(TPersistent* Dest) const override;

private:
    TREZEZOEngine* EngineOwner;
};

}  // namespace rezezo::dataset
