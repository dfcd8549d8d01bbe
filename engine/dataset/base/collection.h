// Collections: an owned list of items of one class, as definitions,
// functions and parameters are kept.
//
// Contract:
// - The collection owns its items; Delete and Clear free them.
// - Update(Item) runs after every change: with the item for a change of
//   one item's values, with nullptr for an added, removed or moved item and
//   for Clear and Assign. Inside a BeginUpdate ... EndUpdate bracket
//   (brackets nest) nothing runs until the outermost EndUpdate, which runs
//   Update(nullptr) once when anything changed.
// - Assign from another TCollection replaces the items by copies (each new
//   item Assigns from its partner) inside one bracket; when an item does not
//   assign, the collection keeps its items. Any other source raises "Cannot
//   assign a %s to a %s".
// - Indices outside the list raise EDatabaseError "List index out of bounds
//   (%d)".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/persistent.h"

namespace rezezo::dataset {

class TCollection;

class TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* Collection) : Owner(Collection) {}
    std::string ClassName() const override { return "TCollectionItem"; }

    TCollection* Collection() const { return Owner; }
    int Index() const;
    void SetIndex(int Value);
    // The class name, unless a subclass has something better.
    virtual std::string DisplayName() const { return ClassName(); }

protected:
    // Tells the collection: one item's values, or (AllItems) the list.
    void Changed(bool AllItems);

private:
    TCollection* Owner;
};

class TCollection : public TPersistent {
public:
    using TItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection& Collection)>;

    explicit TCollection(TItemFactory CreateItem);
    ~TCollection() override;
    std::string ClassName() const override { return "TCollection"; }

    TCollectionItem* Add();
    TCollectionItem* Insert(int Index);
    void Delete(int Index);
    void Clear();
    int Count() const { return int(ItemList.size()); }
    TCollectionItem* Items(int Index) const;

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return Updating; }

    void Assign(const TPersistent* Source) override;

    // The owner of an owned collection, else nullptr.
    virtual TPersistent* Owner() const { return nullptr; }

protected:
    // After every change, as the header says.
    virtual void Update(TCollectionItem* /*Item*/) {}
    // Before Delete or Clear frees an item. The collection's own end frees
    // its items without it: a subclass that must hear of them Clears first.
    virtual void Notify(TCollectionItem* /*Item*/) {}

private:
    friend class TCollectionItem;
    void Changed(TCollectionItem* Item);
    int IndexOfItem(const TCollectionItem* Item) const;
    void MoveItem(int From, int To);

    TItemFactory CreateItem;
    std::vector<std::unique_ptr<TCollectionItem>> ItemList;
    int Updating = 0;
    bool ChangedWhileUpdating = false;
};

class TOwnedCollection : public TCollection {
public:
    TOwnedCollection(TPersistent* Owner, TItemFactory CreateItem)
        : TCollection(std::move(CreateItem)), CollectionOwner(Owner) {}
    std::string ClassName() const override { return "TOwnedCollection"; }
    TPersistent* Owner() const override { return CollectionOwner; }

private:
    TPersistent* CollectionOwner;
};

// An item with a Name, shown as its display name when it has one.
class TNamedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    std::string ClassName() const override { return "TNamedItem"; }

    const std::string& Name() const { return ItemName; }
    virtual void SetName(const std::string& Value);
    std::string DisplayName() const override;

private:
    std::string ItemName;
};

// A collection of items of one class, which Add and Items hand back as it.
template <typename Item, typename Base = TOwnedCollection>
class TTypedCollection : public Base {
public:
    using Base::Base;
    Item* Add() { return static_cast<Item*>(Base::Add()); }
    Item* Items(int Index) const { return static_cast<Item*>(Base::Items(Index)); }
};

}  // namespace rezezo::dataset
