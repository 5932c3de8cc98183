#pragma once

#include <type_traits>

// StaticMutex: a mutex that is constant-initialised and trivially destructible, so usable in
// static storage from before any constructor until the image is unmapped
// (Foundation/KeptUntilUnload.h). Each platform has its own (StaticMutex_posix.h,
// StaticMutex_windows.h), which the build names in OMBREX_STATIC_MUTEX_HEADER; LockGuard
// (Foundation/Locks.h) holds one.
#include OMBREX_STATIC_MUTEX_HEADER

static_assert(std::is_trivially_destructible<ombrex::detail::StaticMutex>::value,
              "a StaticMutex needs no exit-time destructor");
