#pragma once

#include <mutex>

#include <ombrex/Foundation/Export.h>

// The library's mutex and scoped lock, which clang's thread-safety analysis follows: a member
// that a Mutex guards is declared OMBREX_GUARDED_BY it, and a LockGuard holds it. (The
// registry's reader/writer locks are in PreviewTracking/RegistryLocks.h; a mutex in static
// storage is a StaticMutex.)

namespace ombrex {
namespace detail {

// A std::mutex known to the analysis as a lock.
class OMBREX_CAPABILITY("mutex") Mutex : public std::mutex {
  public:
    void lock() OMBREX_ACQUIRE() { std::mutex::lock(); }
    void unlock() OMBREX_RELEASE() { std::mutex::unlock(); }
};

// Holds a Mutex or a StaticMutex for its lifetime, as std::lock_guard does.
template <class Lockable>
class OMBREX_SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(Lockable& mutex) OMBREX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~LockGuard() OMBREX_RELEASE() { mutex_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lockable& mutex_;
};

}  // namespace detail
}  // namespace ombrex
