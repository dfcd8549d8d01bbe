/*
 * Builds trees of named components in which an owner deletes what it owns, and tells interested
 * components when one is freed. Destruction first marks the whole subtree, then sends removal
 * notices, then deletes the owned components, and leaves the owner's list last. The notices depend
 * on the mark, which silences whatever is going too, and on the owner pointer, which leads to the
 * siblings. Loading walks the same tree, first to set or clear a flag and then to run Loaded.
 */
#include "engine/dataset/base/component.h"

#include <algorithm>
#include <exception>

#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"

namespace rezezo::dataset {

namespace {

void EraseOne(std::vector<TComponent*>& List, TComponent* C) {
    auto it = std::find(List.begin(), List.end(), C);
    if (it != List.end()) List.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* Owner) {
    if (Owner != nullptr) Owner->InsertComponent(this);
}

TComponent::~TComponent() {
    MarkDestroying();
    NotifyRemoval();
    DestroyComponents();
    if (OwnerComponent != nullptr) OwnerComponent->RemoveComponent(this);
}

void TComponent::MarkDestroying() {
    State.Include(csDestroying);
    for (TComponent* c : OwnedComponents) c->MarkDestroying();
}

void TComponent::NotifyRemoval() {
    std::vector<TComponent*> told;
    auto tell = [this, &told](TComponent* c) {
        if (c == nullptr || c == this || c->State.Contains(csDestroying)) return;
        // A partner may also be the owner or a sibling; this list keeps it from hearing twice.
        if (std::find(told.begin(), told.end(), c) != told.end()) return;
        told.push_back(c);
        c->Notification(this, opRemove);
    };
    // Copies: a handler may drop its own notification link.
    std::vector<TComponent*> partners = FreeNotifies;
    for (TComponent* c : partners) tell(c);
    if (OwnerComponent != nullptr) {
        tell(OwnerComponent);
        std::vector<TComponent*> siblings = OwnerComponent->OwnedComponents;
        for (TComponent* c : siblings) tell(c);
    }
    // Both sides of each link are cut, so a surviving partner holds no pointer to this component.
    // FreeNotification refuses a link to itself, so the loop does not edit the list it walks.
    for (TComponent* c : FreeNotifies) EraseOne(c->FreeNotifies, this);
    FreeNotifies.clear();
}

void TComponent::DestroyComponents() {
    while (!OwnedComponents.empty()) {
        TComponent* last = OwnedComponents.back();
        // Already done when ~TComponent calls this, but a subclass destructor may call it earlier,
        // before anything was marked.
        last->MarkDestroying();
        delete last;  // leaves the list in its destructor
    }
}

void TComponent::SetName(const std::string& NewName) {
    if (NewName == ComponentName) return;
    if (OwnerComponent != nullptr && !NewName.empty()) {
        TComponent* other = OwnerComponent->FindComponent(NewName);
        // Finding itself is no clash, so a2 can be renamed to A2.
        if (other != nullptr && other != this)
            DatabaseErrorFmt("A component named %s already exists", {NewName});
    }
    ComponentName = NewName;
}

TComponent* TComponent::FindComponent(const std::string& Name) const {
    if (Name.empty()) return nullptr;
    for (TComponent* c : OwnedComponents)
        if (SameText(c->ComponentName, Name)) return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* Component) {
    if (Component->OwnerComponent == this) return;
    // Leaving the old owner first keeps the component in one list at most; in two it would be
    // deleted twice.
    if (Component->OwnerComponent != nullptr) Component->OwnerComponent->RemoveComponent(Component);
    OwnedComponents.push_back(Component);
    Component->OwnerComponent = this;
}

void TComponent::RemoveComponent(TComponent* Component) {
    if (Component->OwnerComponent != this) return;
    EraseOne(OwnedComponents, Component);
    Component->OwnerComponent = nullptr;
}

void TComponent::FreeNotification(TComponent* Component) {
    if (Component == nullptr || Component == this) return;
    // Links are added and removed on both sides together, so looking in one list is enough.
    if (std::find(FreeNotifies.begin(), FreeNotifies.end(), Component) == FreeNotifies.end()) {
        FreeNotifies.push_back(Component);
        Component->FreeNotifies.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* Component) {
    if (Component == nullptr) return;
    EraseOne(FreeNotifies, Component);
    EraseOne(Component->FreeNotifies, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::SetDesigning(bool Value) {
    if (Value)
        State.Include(csDesigning);
    else
        State.Exclude(csDesigning);
}

void TComponent::SetLoadingFlag(bool On) {
    if (On)
        State.Include(csLoading);
    else
        State.Exclude(csLoading);
    for (TComponent* c : OwnedComponents) c->SetLoadingFlag(On);
}

void TComponent::CollectLoaded(std::vector<TComponent*>& Order) {
    // Children come before their parent at each level: an owner with c1 and c2, where c1 owns x,
    // gives x, c1, c2, owner.
    for (TComponent* c : OwnedComponents) c->CollectLoaded(Order);
    Order.push_back(this);
}

void TComponent::BeginLoading() { SetLoadingFlag(true); }

void TComponent::EndLoading() {
    // The flag goes first, because code run by Loaded may test it, as
    // TCustomConnection::SetConnected does.
    SetLoadingFlag(false);
    std::vector<TComponent*> order;
    CollectLoaded(order);
    std::exception_ptr first;
    for (TComponent* c : order) {
        try {
            c->Loaded();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace rezezo::dataset
