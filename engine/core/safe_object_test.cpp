/*
 * Checks the rules a handle must keep: it answers for a live object of its own kind, turns invalid
 * when the object dies, and does not come back for a later object. The first three tests work
 * through TSafeObject and the registry behind it, so they compare handles and expect no fixed
 * numbers. The last one drives a THandleRegistry of its own, where numbering starts at 1 and exact
 * ids can be checked.
 */
#include "engine/core/safe_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

using rezezo::THandleRegistry;
using rezezo::TSafeKind;
using rezezo::TSafeObject;

class TTestCursor : public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::DataCursor;
    TTestCursor() : TSafeObject(SafeKind) {}
    // Unregisters before the base destructor runs. TTestDirectory does not, yet its handle is
    // expected to die with it just the same.
    ~TTestCursor() override { Unregister(); }
};

class TTestDirectory : public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::DataDirectory;
    TTestDirectory() : TSafeObject(SafeKind) {}
};

TEST(SafeObject, LiveObjectIsValidUnderItsOwnKindOnly) {
    auto Directory = std::make_unique<TTestDirectory>();
    const uint32_t Handle = Directory->Handle();
    EXPECT_NE(Handle, 0u);
    EXPECT_TRUE(TSafeObject::IsValid(Handle));
    EXPECT_TRUE(TSafeObject::IsValid(Handle, TSafeKind::DataDirectory));
    EXPECT_EQ(TSafeObject::Find<TTestDirectory>(Handle), Directory.get());
    // A directory's handle sent where a cursor's belongs.
    EXPECT_FALSE(TSafeObject::IsValid(Handle, TSafeKind::DataCursor));
    EXPECT_EQ(TSafeObject::Find<TTestCursor>(Handle), nullptr);
    Directory.reset();
    EXPECT_FALSE(TSafeObject::IsValid(Handle));
    EXPECT_EQ(TSafeObject::Find<TTestDirectory>(Handle), nullptr);
}

// The handle of a destroyed object must stay invalid even when a new object
// lives at the very same address.
TEST(SafeObject, DestroyedHandleStaysInvalidWhenMemoryIsReused) {
    // One buffer forces the address reuse that the heap would give only by chance. Objects placed
    // in it are not destroyed by themselves, hence the explicit destructor calls.
    alignas(TTestCursor) unsigned char Storage[sizeof(TTestCursor)];
    auto* First = new (Storage) TTestCursor();
    const uint32_t Old = First->Handle();
    First->~TTestCursor();
    auto* Second = new (Storage) TTestCursor();
    EXPECT_EQ(static_cast<void*>(Second), static_cast<void*>(First));
    EXPECT_NE(Second->Handle(), Old);
    EXPECT_FALSE(TSafeObject::IsValid(Old));
    EXPECT_TRUE(TSafeObject::IsValid(Second->Handle(), TSafeKind::DataCursor));
    Second->~TTestCursor();

    // All 1000 stay alive together, so a registry that soon reissued freed ids would show the old
    // one here.
    std::vector<std::unique_ptr<TTestCursor>> Later;
    for (int I = 0; I < 1000; ++I)
        Later.push_back(std::make_unique<TTestCursor>());
    EXPECT_FALSE(TSafeObject::IsValid(Old));
    for (const auto& Cursor : Later)
        EXPECT_NE(Cursor->Handle(), Old);
}

TEST(SafeObject, ZeroAndUnissuedIdsAreInvalid) {
    TTestCursor Live;  // the registry is not empty
    EXPECT_FALSE(TSafeObject::IsValid(0));
    // The fixed seed draws the same ids on each run, so a failure can be repeated.
    std::mt19937 Random(20240611);
    // Ids far above anything this process has issued.
    std::uniform_int_distribution<uint32_t> Id(1u << 24, 0xFFFFFFFFu);
    for (int I = 0; I < 1000; ++I) {
        const uint32_t Handle = Id(Random);
        EXPECT_FALSE(TSafeObject::IsValid(Handle)) << Handle;
        EXPECT_FALSE(TSafeObject::IsValid(Handle, TSafeKind::DataCursor)) << Handle;
    }
}

TEST(HandleRegistry, CountsUpFromOneAndSkipsZeroAndLiveIdsOnWrap) {
    THandleRegistry Registry;
    int Dummy = 0;
    auto* Object = reinterpret_cast<TSafeObject*>(&Dummy);  // never dereferenced
    EXPECT_EQ(Registry.Register(Object, TSafeKind::DataCursor), 1u);
    EXPECT_EQ(Registry.Register(Object, TSafeKind::DataCursor), 2u);
    // Two below the wrap, so the third registration from here crosses it.
    Registry.SetNextHandle(2147483646u);
    EXPECT_EQ(Registry.Register(Object, TSafeKind::BlobBuffer), 2147483646u);
    EXPECT_EQ(Registry.Register(Object, TSafeKind::BlobBuffer), 2147483647u);
    // Wraps after the largest positive signed 32-bit value: 0 is never
    // issued, 1 and 2 are still live.
    EXPECT_EQ(Registry.Register(Object, TSafeKind::BlobBuffer), 3u);
    Registry.Unregister(3);
    // A start beyond the largest handle is taken as 1.
    Registry.SetNextHandle(0xFFFFFFFFu);
    // Counting from 1, ids 1 and 2 are passed over as live and 3 was just freed.
    EXPECT_EQ(Registry.Register(Object, TSafeKind::BlobBuffer), 3u);
    Registry.Unregister(1);
    Registry.SetNextHandle(0);
    EXPECT_EQ(Registry.Register(Object, TSafeKind::QueryStatement), 1u);
    // Live are 1, 2, 3, 2147483646 and 2147483647: ids 3 and 1 were freed and then issued again.
    EXPECT_EQ(Registry.Count(), 5u);
    EXPECT_EQ(Registry.Find(1, TSafeKind::QueryStatement), Object);
    EXPECT_EQ(Registry.Find(1, TSafeKind::DataCursor), nullptr);
    Registry.Unregister(12345);  // not registered: nothing
    EXPECT_EQ(Registry.Count(), 5u);
}

}  // namespace
