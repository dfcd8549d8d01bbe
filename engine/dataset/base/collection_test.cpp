/*
 * Tests the change reports and the copying of collections with named items. A subclass logs the
 * argument of each Update call, so a test can compare both how often and for which item it ran.
 * Entries of nullptr stand for a change to the list itself.
 */
#include "engine/dataset/base/collection.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/dataset/base/string_list.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

// A collection that counts its Update calls and the items they named.
class CountingCollection : public TOwnedCollection {
public:
    CountingCollection()
        : TOwnedCollection(nullptr, [](TCollection& c) { return std::make_unique<TNamedItem>(&c); }) {}
    std::vector<TCollectionItem*> Updates;
    TNamedItem* Named(int Index) const { return static_cast<TNamedItem*>(Items(Index)); }

protected:
    void Update(TCollectionItem* Item) override { Updates.push_back(Item); }
};

TEST(Collection, UpdateAfterEachChangeAndOncePerBracket) {
    CountingCollection items;
    items.Add();
    TNamedItem* second = static_cast<TNamedItem*>(items.Add());
    second->SetName("Koda");
    second->SetName("Koda");  // unchanged: no update
    // Each Add reports nullptr, and the first SetName reports its item, which makes three entries.
    EXPECT_EQ(items.Updates, (std::vector<TCollectionItem*>{nullptr, nullptr, second}));
    EXPECT_EQ(second->DisplayName(), "Koda");
    EXPECT_EQ(items.Named(0)->DisplayName(), "TNamedItem");
    EXPECT_EQ(second->Index(), 1);

    items.Updates.clear();
    items.BeginUpdate();
    // Two items exist already; passes 0 to 5 add six and passes 6 to 9 delete four, so 2 + 6 - 4 =
    // 4 remain.
    for (int i = 0; i < 10; ++i) {
        if (i < 6)
            static_cast<TNamedItem*>(items.Add())->SetName("n" + std::to_string(i));
        else
            items.Delete(0);
    }
    EXPECT_TRUE(items.Updates.empty());
    items.EndUpdate();
    EXPECT_EQ(items.Updates, std::vector<TCollectionItem*>{nullptr});
    EXPECT_EQ(items.Count(), 4);

    items.Updates.clear();
    // The four deletions inside Clear share one bracket, hence a single entry.
    items.Clear();
    EXPECT_EQ(items.Updates, std::vector<TCollectionItem*>{nullptr});
    EXPECT_EQ(items.Count(), 0);
}

TEST(Collection, AssignCopiesItemsOrRefusesAnotherClass) {
    CountingCollection source;
    static_cast<TNamedItem*>(source.Add())->SetName("a");
    CountingCollection target;
    static_cast<TNamedItem*>(target.Add())->SetName("kept");
    // A named item does not know how to copy another named item, so the
    // target keeps what it had.
    EXPECT_THROW(target.Assign(&source), korvex::os::EConvertError);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.Named(0)->Name(), "kept");

    TStringList lines;
    try {
        target.Assign(&lines);
        FAIL() << "assigned a string list to a collection";
    } catch (const korvex::os::EConvertError& e) {
        // CountingCollection does not override ClassName, so the message names its base class.
        EXPECT_STREQ(e.what(), "Cannot assign a TStringList to a TOwnedCollection");
    }
    try {
        // A null source fails the cast to TCollection as well and reaches the same base Assign,
        // which prints it as nil.
        target.Assign(nullptr);
        FAIL() << "assigned nothing to a collection";
    } catch (const korvex::os::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a nil to a TOwnedCollection");
    }
}

}  // namespace
}  // namespace rezezo::dataset
