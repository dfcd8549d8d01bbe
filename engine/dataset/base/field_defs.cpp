/*
 * Stores field definitions for a dataset and copies them between collections. Update passes
 * through UpdateFromDataSet to the dataset's InitFieldDefs, which adds the definitions. Each
 * setter reports a real change through Changed, and Add and Assign wrap their setters in
 * WithinUpdate so that a group of changes forms one update. Definitions nest: one may own a
 * further TFieldDefs for its children, filled by the same dataset.
 */
#include "engine/dataset/base/field_defs.h"

#include "engine/dataset/base/text_boundary.h"

namespace rezezo::dataset {

// A linear scan from the front, so of several definitions with the same name the first wins.
int TDefCollection::IndexOf(const std::string& Name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(static_cast<TNamedItem*>(Items(i))->Name(), Name)) return i;
    return -1;
}

TNamedItem* TDefCollection::Find(const std::string& Name) const {
    int index = IndexOf(Name);
    return index < 0 ? nullptr : static_cast<TNamedItem*>(Items(index));
}

// A collection without a dataset is marked as updated too, with its contents left as they are.
void TDefCollection::Update() {
    if (IsUpdated) return;
    UpdateFromDataSet();
    IsUpdated = true;
}

TFieldDef::~TFieldDef() = default;

// The member is stored before Changed runs, so whoever is notified reads the new value. Type needs
// an equality operator.
#define KORVEX_FIELD_DEF_SETTER(Setter, Type, Member) \
    void TFieldDef::Setter(Type Value) {              \
        if (Member == Value) return;                  \
        Member = Value;                               \
        Changed(false);                               \
    }
KORVEX_FIELD_DEF_SETTER(SetFieldNo, std::int32_t, Number)
KORVEX_FIELD_DEF_SETTER(SetDataType, TFieldType, Type)
KORVEX_FIELD_DEF_SETTER(SetSize, std::int32_t, FieldSize)
KORVEX_FIELD_DEF_SETTER(SetPrecision, std::int32_t, FieldPrecision)
KORVEX_FIELD_DEF_SETTER(SetAttributes, TFieldAttributes, FieldAttributes)
KORVEX_FIELD_DEF_SETTER(SetInternalCalcField, bool, InternalCalc)
#undef KORVEX_FIELD_DEF_SETTER

void TFieldDef::SetRequired(bool Value) {
    // Works on a copy and hands it to SetAttributes, so a notification goes out only if faRequired
    // really flips.
    TFieldAttributes attributes = FieldAttributes;
    if (Value)
        attributes.Include(faRequired);
    else
        attributes.Exclude(faRequired);
    SetAttributes(attributes);
}

TFieldDefs* TFieldDef::Owner() const { return static_cast<TFieldDefs*>(Collection()); }

TFieldDefs& TFieldDef::ChildDefs() {
    // The dataset is taken from the owner once, at creation; a definition outside a collection
    // gives its children none.
    if (!Children) Children = std::make_unique<TFieldDefs>(this, Owner() != nullptr ? Owner()->DataSet() : nullptr);
    return *Children;
}

bool TFieldDef::HasChildDefs() const { return Children && Children->Count() > 0; }

void TFieldDef::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TFieldDef*>(Source);
    if (source == nullptr) {
        TNamedItem::Assign(Source);
        return;
    }
    // Needed for more than speed: copying onto itself would clear the children before they could
    // be copied.
    if (source == this) return;
    auto copy = [&] {
        SetName(source->Name());
        SetFieldNo(source->FieldNo());
        SetDataType(source->DataType());
        SetSize(source->Size());
        SetPrecision(source->Precision());
        SetAttributes(source->Attributes());
        SetInternalCalcField(source->InternalCalcField());
        // Cleared first because a source without children must leave none here.
        if (HasChildDefs()) ChildDefs().Clear();
        if (source->HasChildDefs()) ChildDefs().Assign(source->Children.get());
    };
    if (Collection() != nullptr)
        WithinUpdate(*Collection(), copy);
    else
        copy();
}

TFieldDefs::TFieldDefs(TPersistent* Owner, IFieldDefsOwner* DataSet)
    : TDefCollection(Owner, [](TCollection& c) { return std::make_unique<TFieldDef>(&c); }), Filler(DataSet) {}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, std::int32_t Size, bool Required) {
    TFieldDef* def = nullptr;
    WithinUpdate(*this, [&] {
        def = AddFieldDef();
        def->SetName(Name);
        def->SetDataType(DataType);
        def->SetSize(Size);
        def->SetRequired(Required);
    });
    return def;
}

// Does nothing for a collection made without a dataset.
void TFieldDefs::UpdateFromDataSet() {
    if (Filler != nullptr) Filler->InitFieldDefs();
}

}  // namespace rezezo::dataset
