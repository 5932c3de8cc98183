#pragma once

#include <ombrex/Foundation/Export.h>

#include "platform/win32/WinTypes.h"

namespace ombrex {
namespace detail {

// A mutex usable in static storage (Foundation/StaticMutex.h): MinGW's std::mutex has a
// destructor, a slim reader/writer lock needs none.
class OMBREX_CAPABILITY("mutex") StaticMutex {
  public:
    constexpr StaticMutex() noexcept {}
    StaticMutex(const StaticMutex&) = delete;
    StaticMutex& operator=(const StaticMutex&) = delete;
    void lock() noexcept OMBREX_ACQUIRE() { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept OMBREX_RELEASE() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace detail
}  // namespace ombrex
