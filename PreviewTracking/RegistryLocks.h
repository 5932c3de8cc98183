#pragma once

#include <boost/thread/locks.hpp>

#include <ombrex/Foundation/SharedMutex.h>

// The registry's scoped locks, which clang's thread-safety analysis follows, over Boost's own
// lock types. A closing lets go of its holders after its locks, and a holder released inside a
// locked section would report there, which the analysis cannot see: debug builds therefore count
// the registry locks each thread holds, and a holder that reports asserts that it holds none
// (PreviewTracking/TrackedStream.cpp).

#if !defined(NDEBUG)
#define OMBREX_COUNT_REGISTRY_LOCKS 1
#endif

namespace ombrex {
namespace detail {

// The registry locks the calling thread holds now; always 0 where they are not counted.
int registryLocksHeld() noexcept;

// Counts one registry lock held by this thread for its lifetime (in debug builds; nothing
// otherwise).
#if defined(OMBREX_COUNT_REGISTRY_LOCKS)
class HeldRegistryLock {
  public:
    HeldRegistryLock() noexcept;
    ~HeldRegistryLock();
    HeldRegistryLock(const HeldRegistryLock&) = delete;
    HeldRegistryLock& operator=(const HeldRegistryLock&) = delete;
};
#else
class HeldRegistryLock {};
#endif

// Holds a registry lock exclusively for its lifetime.
class OMBREX_SCOPED_CAPABILITY ExclusiveLock {
  public:
    explicit ExclusiveLock(SharedMutex& mutex) OMBREX_ACQUIRE(mutex) : lock_(mutex) {}
    ~ExclusiveLock() OMBREX_RELEASE() {}
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  private:
    boost::unique_lock<boost::shared_mutex> lock_;
    HeldRegistryLock held_;  // after lock_: counted only once it is held
};

// Holds a registry lock shared for its lifetime.
class OMBREX_SCOPED_CAPABILITY SharedLock {
  public:
    explicit SharedLock(SharedMutex& mutex) OMBREX_ACQUIRE_SHARED(mutex) : lock_(mutex) {}
    ~SharedLock() OMBREX_RELEASE_GENERIC() {}
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

  private:
    boost::shared_lock<boost::shared_mutex> lock_;
    HeldRegistryLock held_;
};

}  // namespace detail
}  // namespace ombrex
