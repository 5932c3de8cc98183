// The library in a client that loads and unloads it: loading runs none of its code, and a
// hundred load-use-unload cycles in one process deliver every report (the open previews' at
// each unload), really unload the library, and leave no memory or descriptors behind.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/reliability/ElfInitArray.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

using RunFunction = int (*)(const char* baseUrl, int closed, int open);

constexpr int kClosed = 2;
constexpr int kOpen = 3;

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) {
            ++count;
        }
        closedir(directory);
    }
    return count;
}

// True while any object of the process is a libombrex.
bool libraryLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/libombrex.so")) {
                *static_cast<bool*>(data) = true;
            }
            return 0;
        },
        &found);
    if (void* handle = dlopen(OMBREX_RELIABILITY_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
        found = true;
        dlclose(handle);
    }
    return found;
}

TEST(UnloadTest, LoadingRunsNoneOfTheLibrarysCode) {
    std::string error;
    const std::vector<std::string> functions =
        initArrayFunctions(OMBREX_RELIABILITY_LIBRARY, error);
    ASSERT_TRUE(error.empty()) << error;
    if (!sanitized()) {
        // Only the toolchain's own entry (crtbegin's frame_dummy): no static constructor.
        EXPECT_THAT(functions, ElementsAre("frame_dummy"));
        return;
    }
    // A sanitiser adds its module constructors (clang: "asan.module_ctor" and the like, g++:
    // constructors of priority 99); nothing else may be there.
    size_t frameDummy = 0;
    for (const std::string& function : functions) {
        const bool sanitizer = (function.size() > 12 &&
                                function.compare(function.size() - 12, 12, ".module_ctor") == 0) ||
                               function.find("_sub_I_00099_") != std::string::npos;
        EXPECT_TRUE(function == "frame_dummy" || sanitizer) << function;
        frameDummy += function == "frame_dummy" ? 1 : 0;
    }
    EXPECT_EQ(frameDummy, 1u);
}

TEST(UnloadTest, HundredCyclesDeliverEveryReportAndLeaveNothingBehind) {
    const int cycles = scaled(100, 40);
    constexpr int kSettled = 10;  // cycles after which libraries and caches have settled
    ASSERT_FALSE(libraryLoaded()) << "the test program must not link the library";
    test::StatisticsService collector;
    ASSERT_TRUE(collector.start());
    std::string url = collector.baseUrl();

    size_t heapSettled = 0;
    size_t descriptorsSettled = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        void* client = dlopen(OMBREX_RELIABILITY_CLIENT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client, nullptr) << dlerror();
        ASSERT_TRUE(libraryLoaded());
        const auto run = reinterpret_cast<RunFunction>(dlsym(client, "ombrexDlClientRun"));
        ASSERT_NE(run, nullptr) << dlerror();
        const int sent = run(url.c_str(), kClosed, kOpen);
        EXPECT_THAT(collector.requests(), SizeIs(static_cast<size_t>(sent)));

        ASSERT_EQ(dlclose(client), 0) << dlerror();
        ASSERT_FALSE(libraryLoaded()) << "dlclose left the library loaded";

        // The open previews were reported while the library went.
        const std::vector<ReceivedRequest> requests = collector.requests();
        ASSERT_THAT(requests, SizeIs(static_cast<size_t>(2 * (kClosed + kOpen))));
        std::vector<std::string> serials;
        for (const ReceivedRequest& request : reportsTo(requests, kMasterTable)) {
            serials.push_back(param(request, "sn").value_or("<missing>"));
        }
        std::sort(serials.begin(), serials.end());
        EXPECT_THAT(serials, ElementsAre("closed-0", "closed-1", "open-0", "open-1", "open-2"));
        EXPECT_THAT(reportsTo(requests, kSubTable), SizeIs(static_cast<size_t>(kClosed + kOpen)));
        // The open previews, as the library ended them: what they held, their one attempt
        // never stopped and its 2048 bytes as they were counted.
        std::set<std::string> openUuids;
        for (const ReceivedRequest& request : reportsTo(requests, kMasterTable)) {
            if (param(request, "sn").value_or("").rfind("open-", 0) == 0) {
                test::expectReportedOpen(request);
                openUuids.insert(param(request, "uuid").value_or(""));
            }
        }
        EXPECT_THAT(openUuids, SizeIs(static_cast<size_t>(kOpen)));
        for (const ReceivedRequest& request : reportsTo(requests, kSubTable)) {
            if (openUuids.count(param(request, "uuid").value_or("")) != 0) {
                EXPECT_EQ(param(request, "sst"), "") << request.target;
                EXPECT_EQ(param(request, "flow"), "2048") << request.target;
            }
        }
        collector.clearRequests();

        if (cycle == kSettled) {
            // Measured with the service stopped, so that only what the cycles left counts.
            collector.stop();
            heapSettled = heapInUse();
            descriptorsSettled = openDescriptors();
            ASSERT_TRUE(collector.start());
            url = collector.baseUrl();
        }
    }
    collector.stop();
    const size_t heapEnd = heapInUse();
    const size_t descriptorsEnd = openDescriptors();

    // Each load and unload of libcurl alone leaves about 150 bytes in the dynamic loader and the
    // C library, and the service keeps some buffers; a leak of the library's own (its handle
    // pool alone was 30 KB a cycle) shows as much more than this bound.
    constexpr size_t kTolerance = 64 * 1024;
    constexpr size_t kNoisePerCycle = 2048;
    const size_t measured = static_cast<size_t>(cycles - kSettled);
    EXPECT_LE(heapEnd, heapSettled + kTolerance + kNoisePerCycle * measured)
        << "heap grew by " << (heapEnd - heapSettled) / measured << " bytes per cycle";
    EXPECT_LE(descriptorsEnd, descriptorsSettled)
        << (descriptorsEnd - descriptorsSettled) << " descriptors left open by the cycles";
}

}  // namespace
}  // namespace ombrex::reliability
