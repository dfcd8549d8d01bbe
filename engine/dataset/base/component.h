// TComponent: an object with a name and an owner. The owner frees the
// components it owns, the last created first; a component freed on its own
// first leaves its owner's list, so nobody frees it twice.
//
// Contract of this base:
// - A component is used by one thread; nothing here locks.
// - Free notifications: a component that asked FreeNotification(C), and the
//   owner of C and the other components of that owner, each hear
//   Notification(C, opRemove) exactly once when C is freed, before C's owned
//   components are freed. Components already being destroyed (the freeing
//   owner and everything it owns) hear nothing. The notified pointer may
//   only be compared, never used: C's derived parts are already gone.
// - A class whose owned components reach its own members frees them in its
//   own destructor with DestroyComponents(), before those members go.
// - Loading: BeginLoading sets csLoading on the component and everything it
//   owns; EndLoading clears it on all of them and then runs Loaded on each,
//   the owned ones (in creation order) before the owner, so a value read
//   from a form file is applied when loading ends. Every Loaded runs; the
//   first exception is passed on after the last.
// - Nothing in the system sets csDesigning; SetDesigning exists for tests of
//   the design-time branches.
#pragma once

#include <string>
#include <vector>

#include "engine/dataset/base/persistent.h"

namespace rezezo::dataset {

enum class TComponentStateFlag { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateFlag>;
constexpr TComponentStateFlag csLoading = TComponentStateFlag::csLoading;
constexpr TComponentStateFlag csDesigning = TComponentStateFlag::csDesigning;
constexpr TComponentStateFlag csDestroying = TComponentStateFlag::csDestroying;

enum class TOperation { opInsert, opRemove };
constexpr TOperation opInsert = TOperation::opInsert;
constexpr TOperation opRemove = TOperation::opRemove;

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    std::string ClassName() const override { return "TComponent"; }

    TComponent* Owner() const { return OwnerComponent; }
    const std::string& Name() const { return ComponentName; }
    // Raises EDatabaseError "A component named %s already exists" when the
    // owner has another one of that name (compared without regard to case).
    virtual void SetName(const std::string& NewName);

    int ComponentCount() const { return int(OwnedComponents.size()); }
    TComponent* Components(int Index) const { return OwnedComponents.at(std::size_t(Index)); }
    TComponent* FindComponent(const std::string& Name) const;

    // Moves a component under this owner, and out of it.
    void InsertComponent(TComponent* Component);
    void RemoveComponent(TComponent* Component);

    void FreeNotification(TComponent* Component);
    void RemoveFreeNotification(TComponent* Component);

    TComponentState ComponentState() const { return State; }
    void SetDesigning(bool Value);

    void BeginLoading();
    void EndLoading();

protected:
    virtual void Notification(TComponent* Component, TOperation Operation);
    // Runs at EndLoading, with csLoading already cleared.
    virtual void Loaded() {}
    void DestroyComponents();

private:
    void SetLoadingFlag(bool On);
    void CollectLoaded(std::vector<TComponent*>& Order);
    void MarkDestroying();
    void NotifyRemoval();

    TComponent* OwnerComponent = nullptr;
    std::string ComponentName;
    std::vector<TComponent*> OwnedComponents;  // creation order
    std::vector<TComponent*> FreeNotifies;     // both partners list each other
    TComponentState State;
};

}  // namespace rezezo::dataset
