// Engine objects whose identity leaves the engine as a 32-bit handle.
//
// A client (or a hook) only ever sees a handle, never an address. A handle is
// valid exactly while its object is registered in the process-wide registry;
// nothing is ever read at an address a peer sent, so a stale or forged handle
// is refused even when the memory of the old object has been reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace rezezo {

// The class a handle was issued for. A lookup names the class it expects, so
// a directory's handle sent where a cursor's belongs is refused like an
// unknown one.
enum class TSafeKind : uint8_t {
    QueryStatement = 1,
    BaseSession = 2,
    DataDirectory = 3,
    BlobBuffer = 4,
    DataCursor = 5,
    Filter = 6,
};

class TSafeObject;

// Live objects by handle. Handles count up from 1 to MaxHandle and then wrap
// to 1, so that every handle is also positive as a signed 32-bit value (a
// record buffer holds an open BLOB's handle negated); 0 is never issued,
// and after the counter wraps an id that is still registered is skipped.
// Every operation is safe from any thread.
class THandleRegistry {
public:
    static constexpr uint32_t MaxHandle = 2147483647;

    THandleRegistry() = default;
    THandleRegistry(const THandleRegistry&) = delete;
    THandleRegistry& operator=(const THandleRegistry&) = delete;

    // Issues a fresh handle for Object. Throws std::bad_alloc when every id is
    // in use (not reachable with real memory, but never a hang).
    uint32_t Register(TSafeObject* Object, TSafeKind Kind);
    // Nothing when the handle is not registered.
    void Unregister(uint32_t Handle);

    bool Contains(uint32_t Handle) const;
    // The object when Handle is registered for Kind, else nullptr. The caller
    // must keep the object alive by its own means (the session lock) while it
    // uses the result; the registry only vouches for the moment of the lookup.
    TSafeObject* Find(uint32_t Handle, TSafeKind Kind) const;
    std::size_t Count() const;

    // Where the search for the next id starts (0 and values above MaxHandle
    // are taken as 1). Lets a test reach the wrap-around without issuing two
    // billion handles.
    void SetNextHandle(uint32_t Handle);

    // The registry of the process, which TSafeObject uses.
    static THandleRegistry& Process();

private:
    struct TEntry {
        TSafeObject* Object;
        TSafeKind Kind;
    };
    mutable std::mutex Lock_;
    std::unordered_map<uint32_t, TEntry> Live_;
    uint32_t Next_ = 1;
};

// Base of every engine object handed out by handle. Construction registers
// the object; destruction unregisters it. A derived class whose destructor
// tears down state that handle users reach calls Unregister() as its first
// statement, so that no lookup finds a half-destroyed object.
class TSafeObject {
public:
    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;
    virtual ~TSafeObject();

    uint32_t Handle() const { return Handle_; }
    TSafeKind Kind() const { return Kind_; }

    // True only while Handle is registered (for Kind, in the second form).
    static bool IsValid(uint32_t Handle);
    static bool IsValid(uint32_t Handle, TSafeKind Kind);

    // The live object of class T (which names its kind as T::SafeKind) behind
    // Handle, or nullptr. Same lifetime caveat as THandleRegistry::Find.
    template <class T>
    static T* Find(uint32_t Handle) {
        return static_cast<T*>(THandleRegistry::Process().Find(Handle, T::SafeKind));
    }

protected:
    explicit TSafeObject(TSafeKind Kind);
    // Takes the handle out of the registry; later calls do nothing.
    void Unregister();

private:
    uint32_t Handle_;
    TSafeKind Kind_;
    bool Registered_ = true;
};

}  // namespace rezezo
