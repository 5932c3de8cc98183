#pragma once

/// @file
/// The registry's reader/writer lock type.

#include <boost/thread/shared_mutex.hpp>

#include <ombrex/Foundation/Export.h>

namespace ombrex {

/// A boost::shared_mutex that clang's thread-safety analysis knows as a lock. It adds nothing
/// else: its four operations are boost::shared_mutex's, annotated, and it converts to a
/// boost::shared_mutex& wherever Boost's lock types take one.
class OMBREX_CAPABILITY("shared_mutex") SharedMutex : public boost::shared_mutex {
  public:
    void lock() OMBREX_ACQUIRE() { boost::shared_mutex::lock(); }
    void unlock() OMBREX_RELEASE() { boost::shared_mutex::unlock(); }
    void lock_shared() OMBREX_ACQUIRE_SHARED() { boost::shared_mutex::lock_shared(); }
    void unlock_shared() OMBREX_RELEASE_SHARED() { boost::shared_mutex::unlock_shared(); }
};

}  // namespace ombrex
