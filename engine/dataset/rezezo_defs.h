// The field and index definitions a table is created from and described
// by: beyond the base's definitions they carry default, minimum and maximum
// values, a description, character case and compression for fields, and
// descending fields and key compression for indexes.
//
// Contract:
// - Setting DataType gives Size the type's default size. A Size the type
//   does not accept raises "Invalid field size" and stays stored.
// - AddFieldDef and AddIndexDef leave the collection as it was when a value
//   is refused.
// - An index's Fields read empty while it is an expression index. A
//   non-empty DescFields makes the index descending; an index made
//   descending without DescFields sorts all its Fields descending.
// - Both collections belong to a table (TDefinitionsOwner), which brings
//   them up to date and hears of every change; without one Update does
//   nothing.
// - Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/dataset/base/field_defs.h"
#include "engine/dataset/base/index_defs.h"

namespace rezezo::dataset {

enum class TFieldCharCase : std::uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
constexpr TFieldCharCase fcNoChange = TFieldCharCase::fcNoChange;
constexpr TFieldCharCase fcLowerCase = TFieldCharCase::fcLowerCase;
constexpr TFieldCharCase fcUpperCase = TFieldCharCase::fcUpperCase;

enum class TIndexCompression : std::uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };
constexpr TIndexCompression icNone = TIndexCompression::icNone;
constexpr TIndexCompression icDuplicateByte = TIndexCompression::icDuplicateByte;
constexpr TIndexCompression icTrailingByte = TIndexCompression::icTrailingByte;
constexpr TIndexCompression icFull = TIndexCompression::icFull;

class TREZEZOFieldDefs;
class TREZEZOIndexDefs;

// The table that owns the two collections.
class TDefinitionsOwner {
public:
    // Brings Defs up to date through the table's own definitions.
    virtual void UpdateFieldDefs(TREZEZOFieldDefs& Defs) = 0;
    virtual void UpdateIndexDefs(TREZEZOIndexDefs& Defs) = 0;
    // A collection changed: the table keeps its definitions.
    virtual void DefinitionsChanged() = 0;

protected:
    ~TDefinitionsOwner() = default;
};

// A definitions collection of a table: every change reaches the table.
class TTableDefCollection : public TDefCollection {
public:
    TTableDefCollection(TPersistent* Owner, TDefinitionsOwner* Table, TItemFactory CreateItem)
        : TDefCollection(Owner, std::move(CreateItem)), Table(Table) {}
    // Brings the collection up to date through its table; nothing without
    // one.
    void Update();

protected:
    virtual void UpdateThroughTable(TDefinitionsOwner& Table) = 0;
    void UpdateFromDataSet() override { Update(); }
    void Update(TCollectionItem* Item) override;
    // The item named Name, else Message ("%s" the name) raised for the
    // owner.
    TNamedItem* FindOrRaise(const std::string& Name, std::string_view Message) const;

private:
    TDefinitionsOwner* Table;
};

class TREZEZOFieldDef : public TNamedItem {
public:
    using TNamedItem::TNamedItem;
    std::string ClassName() const override { return "TREZEZOFieldDef"; }

    std::int32_t FieldNo() const { return Number; }
    void SetFieldNo(std::int32_t Value) { Number = Value; }
    std::int32_t Size() const { return FieldSize; }
    void SetSize(std::int32_t Value);
    TFieldType DataType() const { return Type; }
    void SetDataType(TFieldType Value);
    TFieldAttributes Attributes() const { return FieldAttributes; }
    void SetAttributes(TFieldAttributes Value);
    bool Required() const { return FieldAttributes.Contains(faRequired); }
    void SetRequired(bool Value);
    // A "Required" flag read from an older form file; it is never written.
    void ReadLegacyRequired(bool Value) { SetRequired(Value); }

    std::string DefaultValue;
    std::string MinValue;
    std::string MaxValue;
    std::string Description;
    TFieldCharCase CharCase = fcNoChange;
    std::uint8_t Compression = 0;

    // From a TFieldDef: number, name, type, size and attributes; from a
    // TREZEZOFieldDef all eleven values; inside one update of the
    // collection.
    void Assign(const TPersistent* Source) override;

protected:
    void AssignTo(TPersistent* Dest) const override;

private:
    std::int32_t Number = 0;
    std::int32_t FieldSize = 0;
    TFieldType Type = ftUnknown;
    TFieldAttributes FieldAttributes;
};

class TREZEZOFieldDefs : public TTableDefCollection {
public:
    // Owner: the component the errors name; Table: where the definitions
    // come from (may be nullptr).
    TREZEZOFieldDefs(TPersistent* Owner, TDefinitionsOwner* Table);
    std::string ClassName() const override { return "TREZEZOFieldDefs"; }

    // "Field name missing" for an empty Name; a refused value leaves no
    // definition behind.
    TREZEZOFieldDef* AddFieldDef(const std::string& Name, TFieldType DataType, std::int32_t Size, bool Required,
                                 const std::string& DefaultValue, const std::string& MinValue,
                                 const std::string& MaxValue, const std::string& Description,
                                 TFieldCharCase CharCase, std::uint8_t Compression);
    TREZEZOFieldDef* AddFieldDefWithNumber(std::int32_t FieldNo, const std::string& Name, TFieldType DataType,
                                           std::int32_t Size, bool Required, const std::string& DefaultValue,
                                           const std::string& MinValue, const std::string& MaxValue,
                                           const std::string& Description, TFieldCharCase CharCase,
                                           std::uint8_t Compression);
    TREZEZOFieldDef* Items(int Index) const { return static_cast<TREZEZOFieldDef*>(TCollection::Items(Index)); }
    // "Field '%s' not found" for an unknown name.
    TREZEZOFieldDef* Find(const std::string& Name) const;

protected:
    void UpdateThroughTable(TDefinitionsOwner& Table) override { Table.UpdateFieldDefs(*this); }
};

class TREZEZOIndexDef : public TNamedItem {
public:
    using TNamedItem::TNamedItem;
    std::string ClassName() const override { return "TREZEZOIndexDef"; }

    std::string Fields() const;
    void SetFields(const std::string& Value);
    const std::string& DescFields() const { return DescFieldNames; }
    void SetDescFields(const std::string& Value);
    TIndexOptions Options() const { return IndexOptions; }
    void SetOptions(TIndexOptions Value);
    TIndexCompression Compression = icNone;

    // "<Primary>" for an unnamed primary index.
    std::string DisplayName() const override;

    // From a TIndexDef (its compression none) or a TREZEZOIndexDef, inside
    // one update of the collection.
    void Assign(const TPersistent* Source) override;

protected:
    void AssignTo(TPersistent* Dest) const override;

private:
    std::string FieldNames;
    std::string DescFieldNames;
    TIndexOptions IndexOptions;
};

class TREZEZOIndexDefs : public TTableDefCollection {
public:
    TREZEZOIndexDefs(TPersistent* Owner, TDefinitionsOwner* Table);
    std::string ClassName() const override { return "TREZEZOIndexDefs"; }

    // "Duplicate index name '%s'" for a name the collection has.
    TREZEZOIndexDef* AddIndexDef(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                                 const std::string& DescFields = {}, TIndexCompression Compression = icNone);
    TREZEZOIndexDef* Items(int Index) const { return static_cast<TREZEZOIndexDef*>(TCollection::Items(Index)); }
    // nullptr for an unknown name.
    TREZEZOIndexDef* FindIndex(const std::string& Name) const {
        return static_cast<TREZEZOIndexDef*>(TDefCollection::Find(Name));
    }
    // "Index '%s' not found" for an unknown name.
    TREZEZOIndexDef* Find(const std::string& Name) const;

    // An index that is neither descending nor an expression (and, when
    // CaseInsensitive, is case-insensitive) whose fields are Fields, else
    // one whose fields begin with them; nullptr when none is.
    TREZEZOIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
    // As GetIndexForFields, case-sensitive; "No index for fields '%s'".
    TREZEZOIndexDef* FindIndexForFields(const std::string& Fields);

protected:
    void UpdateThroughTable(TDefinitionsOwner& Table) override { Table.UpdateIndexDefs(*this); }
};

}  // namespace rezezo::dataset
