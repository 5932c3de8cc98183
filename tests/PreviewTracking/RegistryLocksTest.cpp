// The registry's scoped locks: the per-thread count of registry locks held that debug builds
// keep, and the assertion that stops a report made under one.

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/TrackedStream.h>
#include "PreviewTracking/RegistryLocks.h"

namespace ombrex {
namespace test {
namespace {

using detail::ExclusiveLock;
using detail::registryLocksHeld;
using detail::SharedLock;

#if defined(OMBREX_COUNT_REGISTRY_LOCKS)

TEST(RegistryLocks, EachThreadCountsTheLocksItHolds) {
    SharedMutex subLock;
    SharedMutex masterLock;
    EXPECT_EQ(registryLocksHeld(), 0);
    {
        ExclusiveLock subs(subLock);
        EXPECT_EQ(registryLocksHeld(), 1);
        {
            SharedLock masters(masterLock);
            EXPECT_EQ(registryLocksHeld(), 2);
            // Another thread holds none of them.
            int elsewhere = -1;
            std::thread([&elsewhere] { elsewhere = registryLocksHeld(); }).join();
            EXPECT_EQ(elsewhere, 0);
        }
        EXPECT_EQ(registryLocksHeld(), 1);
    }
    EXPECT_EQ(registryLocksHeld(), 0);
}

TEST(RegistryLocksDeathTest, AHolderThatReportsUnderARegistryLockStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedMutex subLock;
    // The last reference let go inside the locked section: the holder would report there.
    EXPECT_DEATH(
        {
            auto holder = std::make_shared<struTackStreamSub>();
            SharedLock lock(subLock);
            holder.reset();
        },
        "a report under a registry lock");
}

#else

TEST(RegistryLocks, ReleaseBuildsCountNothing) {
    SharedMutex subLock;
    ExclusiveLock lock(subLock);
    EXPECT_EQ(registryLocksHeld(), 0);
}

#endif

}  // namespace
}  // namespace test
}  // namespace ombrex
