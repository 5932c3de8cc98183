#include "PreviewTracking/RegistryLocks.h"

namespace ombrex {
namespace detail {

#if defined(OMBREX_COUNT_REGISTRY_LOCKS)

namespace {
thread_local int g_registryLocksHeld = 0;
}  // namespace

int registryLocksHeld() noexcept {
    return g_registryLocksHeld;
}

HeldRegistryLock::HeldRegistryLock() noexcept {
    ++g_registryLocksHeld;
}

HeldRegistryLock::~HeldRegistryLock() {
    --g_registryLocksHeld;
}

#else

int registryLocksHeld() noexcept {
    return 0;
}

#endif

}  // namespace detail
}  // namespace ombrex
