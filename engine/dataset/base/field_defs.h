// Field definitions: what a dataset knows of its fields before it makes
// them (name, type, size, attributes, child definitions).
//
// Contract:
// - A definitions collection is up to date (Updated) once Update has asked
//   its dataset to initialise them, or when told so. Update asks only while
//   not up to date; when the dataset raises, the collection stays out of
//   date and the error goes on. Changing definitions does not clear Updated:
//   the dataset fills the collection inside InitFieldDefs.
// - Names compare without regard to case (text_boundary.h, SameText). Find
//   answers nullptr for an unknown name; IndexOf answers -1.
// - Setting a value to what it is does nothing; any other change tells the
//   collection (Update of the item).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/dataset/base/collection.h"
#include "engine/dataset/base/field_types.h"

namespace rezezo::dataset {

// What a definitions collection asks of its dataset: fill it from the
// dataset's structure.
class IFieldDefsOwner {
public:
    virtual void InitFieldDefs() = 0;

protected:
    ~IFieldDefsOwner() = default;
};

// A collection of named definitions that its dataset brings up to date.
class TDefCollection : public TOwnedCollection {
public:
    using TOwnedCollection::TOwnedCollection;
    std::string ClassName() const override { return "TDefCollection"; }

    int IndexOf(const std::string& Name) const;
    TNamedItem* Find(const std::string& Name) const;

    bool Updated() const { return IsUpdated; }
    void SetUpdated(bool Value) { IsUpdated = Value; }
    void Update();

protected:
    using TOwnedCollection::Update;  // Update(Item), after each change
    // Asks the dataset to fill the collection.
    virtual void UpdateFromDataSet() = 0;

private:
    bool IsUpdated = false;
};

class TFieldDefs;

class TFieldDef : public TNamedItem {
public:
    using TNamedItem::TNamedItem;
    ~TFieldDef() override;
    std::string ClassName() const override { return "TFieldDef"; }

    std::int32_t FieldNo() const { return Number; }
    void SetFieldNo(std::int32_t Value);
    TFieldType DataType() const { return Type; }
    void SetDataType(TFieldType Value);
    std::int32_t Size() const { return FieldSize; }
    void SetSize(std::int32_t Value);
    std::int32_t Precision() const { return FieldPrecision; }
    void SetPrecision(std::int32_t Value);
    TFieldAttributes Attributes() const { return FieldAttributes; }
    void SetAttributes(TFieldAttributes Value);
    bool Required() const { return FieldAttributes.Contains(faRequired); }
    void SetRequired(bool Value);
    bool InternalCalcField() const { return InternalCalc; }
    void SetInternalCalcField(bool Value);

    // Made on first use, for the fields of an object or array field.
    TFieldDefs& ChildDefs();
    bool HasChildDefs() const;
    // The definitions collection this definition belongs to.
    TFieldDefs* Owner() const;

    // From another TFieldDef: name, number, type, size, precision,
    // attributes, internal-calc flag and child definitions, inside one update
    // of this collection. Any other source may assign itself to a TFieldDef;
    // else "Cannot assign a %s to a %s".
    void Assign(const TPersistent* Source) override;

private:
    std::int32_t Number = 0;
    TFieldType Type = ftUnknown;
    std::int32_t FieldSize = 0;
    std::int32_t FieldPrecision = 0;
    TFieldAttributes FieldAttributes;
    bool InternalCalc = false;
    std::unique_ptr<TFieldDefs> Children;
};

class TFieldDefs : public TDefCollection {
public:
    // Owner is the dataset, or the definition whose child definitions these
    // are; DataSet fills them.
    TFieldDefs(TPersistent* Owner, IFieldDefsOwner* DataSet);
    std::string ClassName() const override { return "TFieldDefs"; }

    TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
    TFieldDef* Add(const std::string& Name, TFieldType DataType, std::int32_t Size = 0, bool Required = false);
    TFieldDef* Items(int Index) const { return static_cast<TFieldDef*>(TCollection::Items(Index)); }
    TFieldDef* Find(const std::string& Name) const { return static_cast<TFieldDef*>(TDefCollection::Find(Name)); }

    IFieldDefsOwner* DataSet() const { return Filler; }
    // The definition these belong to as child definitions, else nullptr.
    TFieldDef* ParentDef() const { return dynamic_cast<TFieldDef*>(Owner()); }

protected:
    void UpdateFromDataSet() override;

private:
    IFieldDefsOwner* Filler;
};

}  // namespace rezezo::dataset
