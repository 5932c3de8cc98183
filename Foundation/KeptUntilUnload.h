#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "Foundation/Locks.h"
#include "Foundation/StaticMutex.h"

// Exit and unload order. At process exit and at unload (dlclose) alike, the library ends in
// three steps:
//  1. Exit handlers and static destructors run, in reverse order of registration: the library's
//     function-local statics, the two managers' CSingletons (the registry's destructor reports
//     the previews still open, so it logs and sends requests), and log4cxx's statics; at process
//     exit those of the host and of every other library too, in the same one sequence.
//  2. The library's finaliser (OMBREX_FINALISER) destroys the objects kept by KeptUntilUnload,
//     the one made last first, after every destructor of step 1.
//  3. The library's image is unmapped (or the process ends), its static storage with it.
// Hence three rules:
//  - An object that code of step 1 may still use (the log facade, the HTTP transport, the
//    back-off, the network library's state) is kept by a KeptUntilUnload: built in static
//    storage on first use, no destructor registered, destroyed in step 2 (AtUnload::Destroy) or
//    never, its storage going in step 3 (AtUnload::Keep).
//  - An object whose destructor runs in step 1 and uses something destroyed in step 1 obtains
//    that thing in its own constructor: what is made later is destroyed earlier.
//  - Whether something of step 1 has already gone (the report manager, log4cxx) is told by an
//    EndedFlag that its destructor sets.

namespace ombrex {
namespace detail {

// An entry of the finaliser's list: what step 2 destroys.
struct UnloadEntry {
    void (*destroy)(void* owner) = nullptr;
    void* owner = nullptr;
    UnloadEntry* next = nullptr;
};

// Adds `entry` to the finaliser's list; false (nothing added) once the finaliser has run.
bool keepUntilUnload(UnloadEntry* entry);

enum class AtUnload {
    Destroy,  // the finaliser runs the destructor; get() gives null from then on
    Keep,     // never destroyed: for an object whose destructor would free nothing
};

// Holds one T from its first get() until the library is finalised. Constant-initialised and
// trivially destructible, so it is usable before any constructor and after every static
// destructor; declare it static (at namespace scope or in a function). Thread-safe: the first
// get() builds T under a lock, later ones take none.
template <class T, AtUnload ending = AtUnload::Destroy>
class KeptUntilUnload {
  public:
    constexpr KeptUntilUnload() noexcept {}
    KeptUntilUnload(const KeptUntilUnload&) = delete;
    KeptUntilUnload& operator=(const KeptUntilUnload&) = delete;

    // The object; the first call builds it from make(), which returns a T. Null once the
    // finaliser has destroyed it or has run before the first call. A make() that throws leaves
    // nothing behind, and the next call tries again.
    template <class Make>
    T* get(Make make) {
        if (T* object = object_.load(std::memory_order_acquire))
            return object;
        LockGuard<StaticMutex> lock(creation_);
        if (T* object = object_.load(std::memory_order_relaxed))
            return object;
        if constexpr (ending == AtUnload::Destroy) {
            if (entry_.destroy != nullptr)
                return nullptr;  // made once and destroyed by the finaliser
        }
        T* made = ::new (static_cast<void*>(storage_)) T(make());
        if constexpr (ending == AtUnload::Destroy) {
            entry_.destroy = &destroyAt;
            entry_.owner = this;
            if (!keepUntilUnload(&entry_)) {
                made->~T();  // made after the finaliser: there is no one left to use it
                return nullptr;
            }
        }
        object_.store(made, std::memory_order_release);
        return made;
    }
    T* get() {
        return get([] { return T(); });
    }

  private:
    static void destroyAt(void* owner) {
        auto* self = static_cast<KeptUntilUnload*>(owner);
        LockGuard<StaticMutex> lock(self->creation_);
        if (T* object = self->object_.exchange(nullptr, std::memory_order_acq_rel))
            object->~T();
    }

    std::atomic<T*> object_{nullptr};  // written under creation_, read without it
    StaticMutex creation_;
    UnloadEntry entry_ OMBREX_GUARDED_BY(creation_);
    alignas(T) unsigned char storage_[sizeof(T)] = {};
};

static_assert(std::is_trivially_destructible<KeptUntilUnload<int>>::value,
              "a KeptUntilUnload registers no exit-time destructor");

// Set once by a destructor of step 1 and read at any time, exit included.
class EndedFlag {
  public:
    constexpr EndedFlag() noexcept {}
    void set() noexcept { ended_.store(true, std::memory_order_release); }
    bool isSet() const noexcept { return ended_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> ended_{false};
};

}  // namespace detail
}  // namespace ombrex
