/*
 * Stores index definitions on top of TDefCollection, in the same pattern as the field definitions.
 * Setters report only real changes, Add and Assign group theirs into one update, and Update
 * reaches the dataset through UpdateFromDataSet.
 */
#include "engine/dataset/base/index_defs.h"

#include <memory>

#include "engine/dataset/base/database_error.h"

namespace rezezo::dataset {

void TIndexDef::SetFields(const std::string& Value) {
    if (FieldNames == Value) return;
    FieldNames = Value;
    Changed(false);
}

void TIndexDef::SetDescFields(const std::string& Value) {
    if (DescFieldNames == Value) return;
    DescFieldNames = Value;
    Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions Value) {
    if (IndexOptions == Value) return;
    IndexOptions = Value;
    Changed(false);
}

void TIndexDef::Assign(const TPersistent* Source) {
    const auto* From = dynamic_cast<const TIndexDef*>(Source);
    // A null source also ends up here, since the cast then gives null.
    if (!From) {
        TNamedItem::Assign(Source);
        return;
    }
    if (From == this) return;
    auto Copy = [&] {
        SetName(From->Name());
        SetFields(From->Fields());
        SetDescFields(From->DescFields());
        SetOptions(From->Options());
    };
    // A definition outside a collection has no update to open, so the copy runs directly.
    if (Collection())
        WithinUpdate(*Collection(), Copy);
    else
        Copy();
}

TIndexDefs::TIndexDefs(TPersistent* Owner, IIndexDefsOwner* DataSet)
    : TDefCollection(Owner, [](TCollection& C) { return std::make_unique<TIndexDef>(&C); }), Filler(DataSet) {}

TIndexDef* TIndexDefs::Add(const std::string& Name, const std::string& Fields, TIndexOptions Options) {
    TIndexDef* Def = nullptr;
    // Descending fields are not among the arguments; a caller sets them on the returned
    // definition.
    WithinUpdate(*this, [&] {
        Def = AddIndexDef();
        Def->SetName(Name);
        Def->SetFields(Fields);
        Def->SetOptions(Options);
    });
    return Def;
}

// Hides the inherited lookup: callers that expect a name to be absent use FindIndex, which does
// not raise.
TIndexDef* TIndexDefs::Find(const std::string& Name) const {
    TIndexDef* Def = FindIndex(Name);
    if (!Def) DatabaseErrorFmt("Index '%s' not found", {Name});
    return Def;
}

void TIndexDefs::UpdateFromDataSet() {
    // Without a dataset the collection keeps what it holds.
    if (Filler) Filler->UpdateIndexDefs();
}

}  // namespace rezezo::dataset
