#include "platform/win32/Guid.h"

#include <sys/wait.h>
#include <unistd.h>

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

// A generator that kept random state in the process would hand a forked child the same GUIDs
// as its parent.
TEST(CoCreateGuid, ForkedChildNeverRepeatsItsParentsGuids) {
    constexpr int kEach = 64;
    GUID before{};
    ASSERT_EQ(CoCreateGuid(&before), S_OK);  // any state the generator keeps is set up now
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        GUID made[kEach];
        for (GUID& guid : made)
            CoCreateGuid(&guid);
        const bool written =
            write(channel[1], made, sizeof made) == static_cast<ssize_t>(sizeof made);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    std::set<decltype(fields(GUID{}))> parents;
    for (int i = 0; i < kEach; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        parents.insert(fields(guid));
    }
    GUID fromChild[kEach];
    size_t got = 0;
    while (got < sizeof fromChild) {
        const ssize_t n =
            read(channel[0], reinterpret_cast<char*>(fromChild) + got, sizeof fromChild - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof fromChild);
    for (const GUID& guid : fromChild) {
        EXPECT_EQ(parents.count(fields(guid)), 0u) << "the child repeated a GUID of its parent";
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    }
}

}  // namespace
}  // namespace test
}  // namespace ombrex
