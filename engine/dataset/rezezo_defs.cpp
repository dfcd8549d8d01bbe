/*
 * Implements the field and index definitions a table is described by, and the collections that
 * hold them. Setters store a value and call Changed, which reaches the owning table through the
 * collection; in the other direction, Update asks the table to fill the collection. Adding or
 * copying a definition runs several setters inside one update, and a failed add removes its item
 * again. The setters affect one another, so their order matters: type before size for fields, and
 * names, descending names, then options for indexes.
 */
#include "engine/dataset/rezezo_defs.h"

#include <memory>

#include "engine/dataset/base/component.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/engine_field_types.h"

namespace rezezo::dataset {

namespace {

// The component a collection's errors name: its table, when it has one.
const TComponent* ErrorComponent(const TCollection& Defs) { return dynamic_cast<const TComponent*>(Defs.Owner()); }

// Adds an item and runs Fill on it inside one update; a failing Fill takes
// the item out again.
template <class Item, class Fill>
Item* AddFilled(TCollection& Defs, Fill&& Body) {
    // The collection owns the item; the pointer returned is only a view of it. The cast holds
    // because each collection's constructor passes a factory that makes exactly its own item type.
    Item* Added = nullptr;
    WithinUpdate(Defs, [&] {
        Added = static_cast<Item*>(Defs.Add());
        try {
            Body(*Added);
        } catch (...) {
            // The exception goes on to the caller after the removal, so a size refused by SetSize,
            // for example, leaves no half-filled definition.
            Defs.Delete(Added->Index());
            throw;
        }
    });
    return Added;
}

// Groups the setters' change notices into one update. An item that belongs to no collection has
// nobody to notify, so the body simply runs.
template <class Body>
void WithinItsCollection(TCollectionItem& Item, Body&& B) {
    if (Item.Collection() != nullptr)
        WithinUpdate(*Item.Collection(), B);
    else
        B();
}

}  // namespace

// ---- TTableDefCollection ----

void TTableDefCollection::Update() {
    // The virtual call lets the derived collection choose between the table's field and index
    // update.
    if (Table != nullptr)
        UpdateThroughTable(*Table);
}

// The opposite direction from Update(): this is the notice that something changed. The item is
// ignored because the table is told the same thing for one item as for the whole collection.
void TTableDefCollection::Update(TCollectionItem*) {
    if (Table != nullptr)
        Table->DefinitionsChanged();
}

// DatabaseErrorFmt raises, so callers can use the result without a null check.
TNamedItem* TTableDefCollection::FindOrRaise(const std::string& Name, std::string_view Message) const {
    TNamedItem* Found = TDefCollection::Find(Name);
    if (Found == nullptr)
        DatabaseErrorFmt(Message, {Name}, ErrorComponent(*this));
    return Found;
}

// ---- TREZEZOFieldDef ----

void TREZEZOFieldDef::SetDataType(TFieldType Value) {
    // The size is reset even when the type stays the same, so an explicit size has to be set after
    // the type.
    Type = Value;
    FieldSize = DefaultFieldSize(Value);
    Changed(false);
}

void TREZEZOFieldDef::SetSize(std::int32_t Value) {
    // The value is stored and announced before it is checked, so a refused size stays in place
    // when the error is raised. An unknown type and size 0 skip the check.
    FieldSize = Value;
    Changed(false);
    if (Type != ftUnknown && Value != 0)
        CheckFieldSize(Type, Value);
}

void TREZEZOFieldDef::SetAttributes(TFieldAttributes Value) {
    FieldAttributes = Value;
    Changed(false);
}

void TREZEZOFieldDef::SetRequired(bool Value) {
    // Works on a copy so that the other attributes are kept and the change goes through
    // SetAttributes, which notifies.
    TFieldAttributes Now = FieldAttributes;
    if (Value)
        Now.Include(faRequired);
    else
        Now.Exclude(faRequired);
    SetAttributes(Now);
}

void TREZEZOFieldDef::Assign(const TPersistent* Source) {
    if (const auto* From = dynamic_cast<const TREZEZOFieldDef*>(Source)) {
        if (From == this)
            return;
        WithinItsCollection(*this, [&] {
            SetFieldNo(From->FieldNo());
            SetName(From->Name());
            // Must come before SetSize, because it overwrites the size with the type's default.
            SetDataType(From->DataType());
            SetSize(From->Size());
            SetAttributes(From->Attributes());
            DefaultValue = From->DefaultValue;
            MinValue = From->MinValue;
            MaxValue = From->MaxValue;
            Description = From->Description;
            CharCase = From->CharCase;
            Compression = From->Compression;
        });
        return;
    }
    // A plain TFieldDef has no default, limits, description, case or compression, so those six
    // keep the values they had here.
    if (const auto* From = dynamic_cast<const TFieldDef*>(Source)) {
        WithinItsCollection(*this, [&] {
            SetFieldNo(From->FieldNo());
            SetName(From->Name());
            SetDataType(From->DataType());
            SetSize(From->Size());
            SetAttributes(From->Attributes());
        });
        return;
    }
    TNamedItem::Assign(Source);
}

void TREZEZOFieldDef::AssignTo(TPersistent* Dest) const {
    auto* To = dynamic_cast<TFieldDef*>(Dest);
    if (To == nullptr) {
        TNamedItem::AssignTo(Dest);
        return;
    }
    // The update belongs to the destination's collection, not to this item's.
    WithinItsCollection(*To, [&] {
        To->SetFieldNo(FieldNo());
        To->SetName(Name());
        To->SetDataType(DataType());
        To->SetSize(Size());
        // Precision, the internal-calculation mark and child definitions have no counterpart here.
        // They are reset so that nothing of the destination's former definition remains.
        To->SetPrecision(0);
        To->SetAttributes(Attributes());
        To->SetInternalCalcField(false);
        if (To->HasChildDefs())
            To->ChildDefs().Clear();
    });
}

// ---- TREZEZOFieldDefs ----

TREZEZOFieldDefs::TREZEZOFieldDefs(TPersistent* Owner, TDefinitionsOwner* Table)
    : TTableDefCollection(Owner, Table, [](TCollection& C) { return std::make_unique<TREZEZOFieldDef>(&C); }) {}

TREZEZOFieldDef* TREZEZOFieldDefs::AddFieldDef(const std::string& Name, TFieldType DataType, std::int32_t Size,
                                               bool Required, const std::string& DefaultValue,
                                               const std::string& MinValue, const std::string& MaxValue,
                                               const std::string& Description, TFieldCharCase CharCase,
                                               std::uint8_t Compression) {
    return AddFieldDefWithNumber(0, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description,
                                 CharCase, Compression);
}

TREZEZOFieldDef* TREZEZOFieldDefs::AddFieldDefWithNumber(std::int32_t FieldNo, const std::string& Name,
                                                         TFieldType DataType, std::int32_t Size, bool Required,
                                                         const std::string& DefaultValue,
                                                         const std::string& MinValue, const std::string& MaxValue,
                                                         const std::string& Description, TFieldCharCase CharCase,
                                                         std::uint8_t Compression) {
    // Checked before an item is added, so there is nothing to take back.
    if (Name.empty())
        DatabaseError("Field name missing", ErrorComponent(*this));
    return AddFilled<TREZEZOFieldDef>(*this, [&](TREZEZOFieldDef& Def) {
        Def.SetFieldNo(FieldNo);
        Def.SetName(Name);
        Def.SetDataType(DataType);
        // Replaces the default size that SetDataType has just stored. A Size of 0 is therefore
        // kept as 0, not turned into the default.
        Def.SetSize(Size);
        Def.SetRequired(Required);
        Def.DefaultValue = DefaultValue;
        Def.MinValue = MinValue;
        Def.MaxValue = MaxValue;
        Def.Description = Description;
        Def.CharCase = CharCase;
        Def.Compression = Compression;
    });
}

TREZEZOFieldDef* TREZEZOFieldDefs::Find(const std::string& Name) const {
    return static_cast<TREZEZOFieldDef*>(FindOrRaise(Name, "Field '%s' not found"));
}

// ---- TREZEZOIndexDef ----

std::string TREZEZOIndexDef::Fields() const { return IndexOptions.Contains(ixExpression) ? std::string() : FieldNames; }

void TREZEZOIndexDef::SetFields(const std::string& Value) {
    // For an expression index even an equal text must go on, since setting fields turns it back
    // into a field index.
    if (Value == FieldNames && !IndexOptions.Contains(ixExpression))
        return;
    IndexOptions.Exclude(ixExpression);
    FieldNames = Value;
    Changed(false);
}

void TREZEZOIndexDef::SetDescFields(const std::string& Value) {
    if (Value == DescFieldNames)
        return;
    // Clearing the names does not clear ixDescending; only SetOptions can take that option away.
    if (!Value.empty())
        IndexOptions.Include(ixDescending);
    DescFieldNames = Value;
    Changed(false);
}

void TREZEZOIndexDef::SetOptions(TIndexOptions Value) {
    if (Value == IndexOptions)
        return;
    IndexOptions = Value;
    // Fields() already sees the new options here. With fields "Naziv;Kolicina" and no descending
    // names, adding ixDescending makes both descending; an expression index yields an empty text
    // instead.
    if (Value.Contains(ixDescending) && DescFieldNames.empty())
        DescFieldNames = Fields();
    Changed(false);
}

std::string TREZEZOIndexDef::DisplayName() const {
    if (Name().empty() && IndexOptions.Contains(ixPrimary))
        return "<Primary>";
    return TNamedItem::DisplayName();
}

void TREZEZOIndexDef::Assign(const TPersistent* Source) {
    const auto* Ours = dynamic_cast<const TREZEZOIndexDef*>(Source);
    const auto* Base = dynamic_cast<const TIndexDef*>(Source);
    if (Ours == this)
        return;
    if (Ours == nullptr && Base == nullptr) {
        TNamedItem::Assign(Source);
        return;
    }
    // Options go last because they replace the whole set: SetFields drops ixExpression and
    // SetDescFields may add ixDescending, and the source's own options then settle both.
    WithinItsCollection(*this, [&] {
        SetName(Ours != nullptr ? Ours->Name() : Base->Name());
        SetFields(Ours != nullptr ? Ours->Fields() : Base->Fields());
        SetDescFields(Ours != nullptr ? Ours->DescFields() : Base->DescFields());
        SetOptions(Ours != nullptr ? Ours->Options() : Base->Options());
        Compression = Ours != nullptr ? Ours->Compression : icNone;
    });
}

void TREZEZOIndexDef::AssignTo(TPersistent* Dest) const {
    auto* To = dynamic_cast<TIndexDef*>(Dest);
    if (To == nullptr) {
        TNamedItem::AssignTo(Dest);
        return;
    }
    // TIndexDef receives name, fields, descending fields and options; the key compression is not
    // passed on.
    WithinItsCollection(*To, [&] {
        To->SetName(Name());
        To->SetFields(Fields());
        To->SetDescFields(DescFields());
        To->SetOptions(Options());
    });
}

// ---- TREZEZOIndexDefs ----

TREZEZOIndexDefs::TREZEZOIndexDefs(TPersistent* Owner, TDefinitionsOwner* Table)
    : TTableDefCollection(Owner, Table, [](TCollection& C) { return std::make_unique<TREZEZOIndexDef>(&C); }) {}

TREZEZOIndexDef* TREZEZOIndexDefs::AddIndexDef(const std::string& Name, const std::string& Fields,
                                               TIndexOptions Options, const std::string& DescFields,
                                               TIndexCompression Compression) {
    if (FindIndex(Name) != nullptr)
        DatabaseErrorFmt("Duplicate index name '%s'", {Name}, ErrorComponent(*this));
    return AddFilled<TREZEZOIndexDef>(*this, [&](TREZEZOIndexDef& Def) {
        Def.SetName(Name);
        Def.SetFields(Fields);
        Def.SetDescFields(DescFields);
        // SetOptions replaces the options, so the ixDescending that SetDescFields switched on
        // would be lost. With empty Options and DescFields "Naziv", it is added here and the index
        // stays descending.
        if (Def.Options().Contains(ixDescending))
            Options.Include(ixDescending);
        Def.SetOptions(Options);
        Def.Compression = Compression;
    });
}

TREZEZOIndexDef* TREZEZOIndexDefs::Find(const std::string& Name) const {
    return static_cast<TREZEZOIndexDef*>(FindOrRaise(Name, "Index '%s' not found"));
}

TREZEZOIndexDef* TREZEZOIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) {
    // The search needs the table's current indexes. Two passes follow so that an exact match wins
    // wherever it stands: asked for "Naziv", the list "Naziv;Kolicina", "Naziv" gives the second.
    Update();
    // CaseInsensitive only narrows the choice: when it is false, case-insensitive indexes qualify
    // as well.
    const auto Qualifies = [&](const TREZEZOIndexDef& Def) {
        const TIndexOptions O = Def.Options();
        return !O.Contains(ixDescending) && !O.Contains(ixExpression) &&
               (!CaseInsensitive || O.Contains(ixCaseInsensitive));
    };
    for (int I = 0; I < Count(); ++I)
        if (Qualifies(*Items(I)) && SameText(Items(I)->Fields(), Fields))
            return Items(I);
    for (int I = 0; I < Count(); ++I) {
        if (!Qualifies(*Items(I)))
            continue;
        const std::string Own = Items(I)->Fields();
        // The match must end at a field boundary. For "Ime", the fields "Ime;Kraj" have ';' at
        // position 3 and match, while "ImeDolgo" has 'D' there and does not. The length test comes
        // first, so the later indexing stays within the text.
        if (Own.size() >= Fields.size() && SameText(Own.substr(0, Fields.size()), Fields) &&
            (Own.size() == Fields.size() || Own[Fields.size()] == ';'))
            return Items(I);
    }
    return nullptr;
}

TREZEZOIndexDef* TREZEZOIndexDefs::FindIndexForFields(const std::string& Fields) {
    // Passing false leaves case sensitivity out of the choice; a missing index raises here instead
    // of giving nullptr.
    TREZEZOIndexDef* Found = GetIndexForFields(Fields, false);
    if (Found == nullptr)
        DatabaseErrorFmt("No index for fields '%s'", {Fields}, ErrorComponent(*this));
    return Found;
}

}  // namespace rezezo::dataset
