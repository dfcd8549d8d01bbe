// The base's index definitions: what an index of a dataset covers, for the
// dataset's own use and for copying between datasets.
//
// Names compare without regard to case. Find raises "Index '%s' not found";
// the collection's own lookup by name (TDefCollection::Find through
// FindIndex) answers nullptr. Update asks the dataset to fill the
// collection only while Updated is false.
#pragma once

#include <string>

#include "engine/dataset/base/field_defs.h"

namespace rezezo::dataset {

enum class TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
constexpr TIndexOption ixPrimary = TIndexOption::ixPrimary;
constexpr TIndexOption ixUnique = TIndexOption::ixUnique;
constexpr TIndexOption ixDescending = TIndexOption::ixDescending;
constexpr TIndexOption ixCaseInsensitive = TIndexOption::ixCaseInsensitive;
constexpr TIndexOption ixExpression = TIndexOption::ixExpression;
constexpr TIndexOption ixNonMaintained = TIndexOption::ixNonMaintained;
using TIndexOptions = TSet<TIndexOption>;

// The dataset that fills index definitions.
class IIndexDefsOwner {
public:
    virtual void UpdateIndexDefs() = 0;

protected:
    ~IIndexDefsOwner() = default;
};

class TIndexDef : public TNamedItem {
public:
    using TNamedItem::TNamedItem;
    std::string ClassName() const override { return "TIndexDef"; }

    // Field names separated by ";"; an expression index holds its expression.
    const std::string& Fields() const { return FieldNames; }
    void SetFields(const std::string& Value);
    // The fields of Fields that sort descending.
    const std::string& DescFields() const { return DescFieldNames; }
    void SetDescFields(const std::string& Value);
    TIndexOptions Options() const { return IndexOptions; }
    void SetOptions(TIndexOptions Value);

    // From another TIndexDef: name, fields, descending fields and options.
    void Assign(const TPersistent* Source) override;

private:
    std::string FieldNames;
    std::string DescFieldNames;
    TIndexOptions IndexOptions;
};

class TIndexDefs : public TDefCollection {
public:
    TIndexDefs(TPersistent* Owner, IIndexDefsOwner* DataSet);
    std::string ClassName() const override { return "TIndexDefs"; }

    TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
    TIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options);
    TIndexDef* Items(int Index) const { return static_cast<TIndexDef*>(TCollection::Items(Index)); }
    TIndexDef* FindIndex(const std::string& Name) const { return static_cast<TIndexDef*>(TDefCollection::Find(Name)); }
    // "Index '%s' not found" for an unknown name.
    TIndexDef* Find(const std::string& Name) const;

protected:
    void UpdateFromDataSet() override;

private:
    IIndexDefsOwner* Filler;
};

}  // namespace rezezo::dataset
