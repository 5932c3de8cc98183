// Eight client threads open, update and close previews of their own at the same time: every
// report reaches the service exactly once, each preview's attempts before the preview.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/e2e/E2eSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/VerdictLog.h"

namespace ombrex::e2e {

// Reading the reports the service received.
using namespace ombrex::test;
namespace {

using ::testing::Each;
using ::testing::EndsWith;
using ::testing::SizeIs;

constexpr int kThreads = 8;
constexpr int kPreviewsPerThread = 50;
constexpr int kAttempts = 3;
constexpr int kReports = kThreads * kPreviewsPerThread * (kAttempts + 1);

std::string serialOf(int thread, int preview) {
    return "T" + std::to_string(thread) + "-P" + std::to_string(preview);
}

// One client thread: its own previews, each with its attempts and flows, closed in turn.
void runClient(int thread, const std::string& run, std::atomic<int>& ready) {
    COmbrexInfoManager& registry = Base::CSingleton<COmbrexInfoManager>::Instance();
    ++ready;
    while (ready.load() < kThreads) {
        std::this_thread::yield();
    }
    for (int preview = 0; preview < kPreviewsPerThread; ++preview) {
        const std::string key = run + serialOf(thread, preview);
        registry.addMaster(key, 1);
        registry.updateBase(key, serialOf(thread, preview), thread, preview);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            registry.addSub(key, "sdk", 6, attempt == 0 ? 0 : 5);
            registry.updateFlow(key, 1024 * (attempt + 1));
        }
        registry.updateData_t(key);
        registry.updateDisplay_t(key);
        registry.reportMaster(key);
    }
}

TEST(ConcurrentReportsTest, EveryReportArrivesExactlyOnce) {
    useTestEnvironment();
    test::StatisticsService collector;
    ASSERT_TRUE(collector.start());
    Base::CSingleton<CReportManager>::Instance().initManager(collector.baseUrl());
    test::LogCapture log;

    const std::string run = uniqueKey("concurrent") + "-";
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int thread = 0; thread < kThreads; ++thread) {
        clients.emplace_back(runClient, thread, run, std::ref(ready));
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const std::vector<ReceivedRequest> requests = collector.requests();
    collector.stop();

    ASSERT_THAT(requests, SizeIs(kReports));
    // Each preview once, under its own serial, with a uuid of its own.
    std::map<std::string, size_t> masterAt;  // uuid -> position of the preview's report
    std::map<std::string, std::string> serialOfUuid;
    std::set<std::string> serials;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (valueOf(requests[i], "systemName") != kMasterTable) {
            continue;
        }
        const std::string uuid = valueOf(requests[i], "uuid");
        EXPECT_TRUE(masterAt.emplace(uuid, i).second) << "uuid twice: " << uuid;
        EXPECT_TRUE(serials.insert(valueOf(requests[i], "sn")).second)
            << "preview twice: " << requests[i].target;
        serialOfUuid[uuid] = valueOf(requests[i], "sn");
        EXPECT_EQ(valueOf(requests[i], "via"), "1") << requests[i].target;
    }
    EXPECT_EQ(masterAt.size(), static_cast<size_t>(kThreads * kPreviewsPerThread));

    // Each attempt once, filed under its preview's uuid, before the preview's report.
    std::set<std::pair<std::string, std::string>> attempts;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (valueOf(requests[i], "systemName") != kSubTable) {
            continue;
        }
        const std::string uuid = valueOf(requests[i], "uuid");
        const std::string seq = valueOf(requests[i], "seq");
        EXPECT_TRUE(attempts.insert({uuid, seq}).second) << "attempt twice: " << uuid << "/" << seq;
        const auto master = masterAt.find(uuid);
        ASSERT_NE(master, masterAt.end()) << "attempt of no reported preview: " << uuid;
        EXPECT_LT(i, master->second) << "attempt after its preview: " << requests[i].target;
        EXPECT_EQ(valueOf(requests[i], "flow"), std::to_string(std::stoi(seq) + 1))
            << serialOfUuid[uuid] << " " << requests[i].target;
    }
    EXPECT_EQ(attempts.size(), static_cast<size_t>(kThreads * kPreviewsPerThread * kAttempts));

    const std::vector<std::string> verdicts = verdictLines(log.lines());
    EXPECT_THAT(verdicts, SizeIs(kReports));
    EXPECT_THAT(verdicts, Each(EndsWith(", info: accepted")));

    // The threads did not all queue on one connection.
    std::set<int> connections;
    for (const ReceivedRequest& request : requests) {
        connections.insert(request.remotePort);
    }
    EXPECT_GT(connections.size(), 1u);
}

}  // namespace
}  // namespace ombrex::e2e
