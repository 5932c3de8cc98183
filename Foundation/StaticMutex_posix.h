#pragma once

#include <mutex>

#include <ombrex/Foundation/Export.h>

namespace ombrex {
namespace detail {

// A mutex usable in static storage (Foundation/StaticMutex.h): std::mutex is constant-initialised
// and trivially destructible here.
class OMBREX_CAPABILITY("mutex") StaticMutex : public std::mutex {
  public:
    constexpr StaticMutex() noexcept = default;
    void lock() OMBREX_ACQUIRE() { std::mutex::lock(); }
    void unlock() OMBREX_RELEASE() { std::mutex::unlock(); }
};

}  // namespace detail
}  // namespace ombrex
