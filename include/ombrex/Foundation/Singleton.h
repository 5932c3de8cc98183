#pragma once

#include <atomic>
#include <cstdlib>

#include <boost/thread/mutex.hpp>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Foundation/Noncopyable.h>

namespace Base {

/// Process-wide single instance of T, created on the first Instance() call by whichever thread
/// asks first. T derives from CSingleton<T>, has a private default constructor and befriends
/// CSingleton<T>. Thread-safe: creation is serialised by a non-recursive mutex; after creation
/// Instance() takes no lock. T's constructor must not call Instance() for its own T.
/// A constructor that throws leaves no object behind, and the next call tries again.
/// At exit the singletons are destroyed in reverse order of their construction's end, so one
/// that T's constructor obtains outlives T. Once the exit-time destruction of T has begun,
/// Instance() must not be called for T.
template <class T>
class OMBREX_API CSingleton : private CNoncopyable {
  public:
    ~CSingleton() {}

    static T& Instance();

  protected:
    CSingleton() {}

  private:
    /// Sole owner of the T; the pointer is written once, with release, after T's constructor.
    /// Trivially destructible: the T is deleted at exit by a handler that Instance() registers
    /// once the T is built (below), not when this static first comes into use.
    struct Holder {
        std::atomic<T*> pointer{nullptr};
    };
};

template <class T>
T& CSingleton<T>::Instance() {
    static Holder s_instance;
    static boost::mutex mutex;

    if (T* object = s_instance.pointer.load(std::memory_order_acquire))
        return *object;

    boost::mutex::scoped_lock lock(mutex);
    T* object = s_instance.pointer.load(std::memory_order_relaxed);
    if (!object) {
        object = new T();
        s_instance.pointer.store(object, std::memory_order_release);
        // Exit handlers run in reverse order of registration, and this one is registered
        // after T's constructor returned: a singleton that T's constructor obtained is
        // destroyed after T. If registration fails, the T is simply never destroyed.
        std::atexit([] { delete s_instance.pointer.exchange(nullptr, std::memory_order_acq_rel); });
    }
    return *object;
}

}  // namespace Base
