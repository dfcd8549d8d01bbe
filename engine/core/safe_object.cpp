/*
 * Keeps a mutex-guarded map from handles to live objects. Each TSafeObject enters the process-wide
 * registry in its constructor and leaves it through Unregister, at the latest in the base
 * destructor, and the static checks consult that same registry.
 */
#include "engine/core/safe_object.h"

#include <new>

namespace rezezo {

uint32_t THandleRegistry::Register(TSafeObject* Object, TSafeKind Kind) {
    std::lock_guard<std::mutex> Guard(Lock_);
    if (Live_.size() >= MaxHandle)
        throw std::bad_alloc();
    uint32_t Handle = Next_;
    // Ends because the size check above leaves at least one id free. With Next_ at 2147483647 and
    // that id free, it is issued and Next_ becomes 1; if 1 is still live, the next call issues 2.
    while (Handle == 0 || Handle > MaxHandle || Live_.count(Handle) != 0)
        Handle = Handle >= MaxHandle ? 1 : Handle + 1;
    Next_ = Handle == MaxHandle ? 1 : Handle + 1;
    Live_.emplace(Handle, TEntry{Object, Kind});
    return Handle;
}

void THandleRegistry::Unregister(uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(Lock_);
    Live_.erase(Handle);
}

bool THandleRegistry::Contains(uint32_t Handle) const {
    std::lock_guard<std::mutex> Guard(Lock_);
    return Live_.count(Handle) != 0;
}

TSafeObject* THandleRegistry::Find(uint32_t Handle, TSafeKind Kind) const {
    std::lock_guard<std::mutex> Guard(Lock_);
    auto It = Live_.find(Handle);
    if (It == Live_.end() || It->second.Kind != Kind)
        return nullptr;
    return It->second.Object;
}

std::size_t THandleRegistry::Count() const {
    std::lock_guard<std::mutex> Guard(Lock_);
    return Live_.size();
}

void THandleRegistry::SetNextHandle(uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(Lock_);
    // Stored as given; Register brings 0 or too large a value back to 1.
    Next_ = Handle;
}

THandleRegistry& THandleRegistry::Process() {
    // Never destroyed: objects with static storage may unregister after
    // other statics are gone.
    static THandleRegistry* Registry = new THandleRegistry();
    return *Registry;
}

TSafeObject::TSafeObject(TSafeKind Kind)
    : Handle_(THandleRegistry::Process().Register(this, Kind)), Kind_(Kind) {}

TSafeObject::~TSafeObject() {
    Unregister();
}

void TSafeObject::Unregister() {
    // Without this flag, a repeated call could remove a handle that has since been issued to
    // another object.
    if (!Registered_)
        return;
    Registered_ = false;
    THandleRegistry::Process().Unregister(Handle_);
}

bool TSafeObject::IsValid(uint32_t Handle) {
    return THandleRegistry::Process().Contains(Handle);
}

bool TSafeObject::IsValid(uint32_t Handle, TSafeKind Kind) {
    return THandleRegistry::Process().Find(Handle, Kind) != nullptr;
}

}  // namespace rezezo
