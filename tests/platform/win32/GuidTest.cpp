#include "platform/win32/Guid.h"

#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace ombrex {
namespace test {
namespace {

auto fields(const GUID& g) {
    return std::make_tuple(g.Data1, g.Data2, g.Data3,
                           std::vector<uint8_t>(g.Data4, g.Data4 + sizeof(g.Data4)));
}

TEST(CoCreateGuid, NullIsRejected) {
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(CoCreateGuid, GivesDistinctRandomVersion4Guids) {
    std::set<decltype(fields(GUID{}))> seen;
    for (int i = 0; i < 1000; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The version sits in the top nibble of the third field and the variant in the top
        // bits of the first byte: where they land shows the fields were filled in order.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(fields(guid)).second) << "repeated GUID at " << i;
    }
}

TEST(CoCreateGuid, ThreadsGetDistinctGuids) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::vector<GUID>> made(kThreads, std::vector<GUID>(kEach));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (GUID& guid : made[t])
                CoCreateGuid(&guid);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<decltype(fields(GUID{}))> seen;
    for (const auto& list : made) {
        for (const GUID& guid : list)
            seen.insert(fields(guid));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace test
}  // namespace ombrex
