/*
 * Keeps a list of owned items and reports changes to a subclass through one gate. Item edits and
 * list edits both end in Changed, which either calls Update at once or, inside a bracket, only
 * records that something happened; EndUpdate then reports it. An item reaches its list through its
 * owner pointer and looks up its own position there, so no index is stored in it.
 */
#include "engine/dataset/base/collection.h"

#include <algorithm>

#include "engine/dataset/base/database_error.h"

namespace rezezo::dataset {

namespace {

[[noreturn]] void IndexError(int Index) { DatabaseErrorFmt("List index out of bounds (%s)", {std::to_string(Index)}); }

}  // namespace

int TCollectionItem::Index() const { return Owner != nullptr ? Owner->IndexOfItem(this) : -1; }

void TCollectionItem::SetIndex(int Value) {
    int current = Index();
    if (current >= 0 && current != Value) Owner->MoveItem(current, Value);
}

void TCollectionItem::Changed(bool AllItems) {
    if (Owner != nullptr) Owner->Changed(AllItems ? nullptr : this);
}

TCollection::TCollection(TItemFactory CreateItem) : CreateItem(std::move(CreateItem)) {}

TCollection::~TCollection() {
    // No Update while the collection goes: its subclass is gone already.
    Updating = 1;
    ItemList.clear();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int Index) {
    if (Index < 0 || Index > Count()) IndexError(Index);
    // The item is made before the list is touched, so a factory that throws leaves the list
    // unchanged.
    std::unique_ptr<TCollectionItem> item = CreateItem(*this);
    TCollectionItem* raw = item.get();
    ItemList.insert(ItemList.begin() + Index, std::move(item));
    Changed(nullptr);
    return raw;
}

void TCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    Notify(ItemList[std::size_t(Index)].get());
    // Taken out of its slot and freed only after the erase, so the item's destructor no longer
    // finds it in the list. Update then runs with the item gone.
    std::unique_ptr<TCollectionItem> gone = std::move(ItemList[std::size_t(Index)]);
    ItemList.erase(ItemList.begin() + Index);
    gone.reset();
    Changed(nullptr);
}

void TCollection::Clear() {
    if (ItemList.empty()) return;
    WithinUpdate(*this, [this] {
        while (!ItemList.empty()) Delete(Count() - 1);
    });
}

TCollectionItem* TCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return ItemList[std::size_t(Index)].get();
}

void TCollection::BeginUpdate() {
    // Only the outermost bracket resets the flag; a nested one would lose a change already
    // recorded.
    if (Updating++ == 0) ChangedWhileUpdating = false;
}

void TCollection::EndUpdate() {
    if (Updating == 0 || --Updating > 0) return;
    if (ChangedWhileUpdating) {
        ChangedWhileUpdating = false;
        Update(nullptr);
    }
}

void TCollection::Changed(TCollectionItem* Item) {
    if (Updating > 0) {
        ChangedWhileUpdating = true;
        return;
    }
    Update(Item);
}

int TCollection::IndexOfItem(const TCollectionItem* Item) const {
    for (std::size_t i = 0; i < ItemList.size(); ++i)
        if (ItemList[i].get() == Item) return int(i);
    return -1;
}

// To is the position after the removal: in A B C D, moving 0 to 2 erases A and inserts it at 2,
// giving B C A D. From is not checked here; SetIndex passes a position it has just found.
void TCollection::MoveItem(int From, int To) {
    if (To < 0 || To >= Count()) IndexError(To);
    std::unique_ptr<TCollectionItem> item = std::move(ItemList[std::size_t(From)]);
    ItemList.erase(ItemList.begin() + From);
    ItemList.insert(ItemList.begin() + To, std::move(item));
    Changed(nullptr);
}

void TCollection::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TCollection*>(Source);
    if (source == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    if (source == this) return;
    // The copies are made first, so a source whose items do not assign
    // leaves this collection as it was.
    std::vector<std::unique_ptr<TCollectionItem>> copies;
    WithinUpdate(*this, [&] {
        for (const auto& item : source->ItemList) {
            copies.push_back(CreateItem(*this));
            copies.back()->Assign(item.get());
        }
        Clear();
        ItemList = std::move(copies);
        // Set by hand, since Clear returns early on an empty list and replacing the vector does
        // not pass through Changed.
        ChangedWhileUpdating = true;
    });
}

void TNamedItem::SetName(const std::string& Value) {
    // The comparison is exact, so a change of case alone counts as a new name.
    if (Value == ItemName) return;
    ItemName = Value;
    Changed(false);
}

std::string TNamedItem::DisplayName() const { return ItemName.empty() ? TCollectionItem::DisplayName() : ItemName; }

}  // namespace rezezo::dataset
