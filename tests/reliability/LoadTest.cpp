// Eight client threads with hundreds of previews each against the loopback test service: every
// record is reported exactly once, also while a ninth thread closes everything that is open.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

constexpr int kThreads = 8;
constexpr int kAttempts = 3;

int previewsPerThread() {
    return threadSanitized() ? 100 : scaled(500, 250);
}

std::string tag(int thread, int preview) {
    return std::to_string(thread) + "-" + std::to_string(preview);
}

std::string sdkOf(int thread, int preview, int attempt) {
    return "sdk-" + tag(thread, preview) + "-" + std::to_string(attempt);
}

// Attempt n: its stream type, and the "via" the report carries for it. Only the last attempt
// succeeds (error 0), so it gives the preview its "via".
constexpr int kStreamType[kAttempts] = {5, 7, 11};
constexpr int kVia[kAttempts] = {0, 6, 20};

// Starts the threads together so that they really overlap.
class StartLine {
  public:
    explicit StartLine(int parties) : parties_(parties) {}
    void arriveAndWait() {
        ++arrived_;
        while (arrived_.load() < parties_) {
            std::this_thread::yield();
        }
    }

  private:
    const int parties_;
    std::atomic<int> arrived_{0};
};

class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(collector_.start());
        reports_.initManager(collector_.baseUrl());
    }
    void TearDown() override { collector_.stop(); }

    // The verdict lines of reports the service accepted.
    size_t acceptedLines() const {
        const std::vector<Verdict> found = verdicts(log_.lines());
        return static_cast<size_t>(std::count_if(found.begin(), found.end(), [](const Verdict& v) {
            return v.ret == 1 && v.info == "accepted";
        }));
    }

    // The report manager first: it must outlive the registry. The log configuration is loaded
    // with the registry, so the capture comes after it.
    CReportManager& reports_ = Base::CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = Base::CSingleton<COmbrexInfoManager>::Instance();
    test::LogCapture log_;
    test::StatisticsService collector_;
};

// One client thread: its previews in turn, each with three attempts and their flows, closed by
// the thread itself.
void closeOwnPreviews(COmbrexInfoManager& registry, int thread, int previews, StartLine& start) {
    start.arriveAndWait();
    for (int preview = 0; preview < previews; ++preview) {
        const std::string key = "own-" + tag(thread, preview);
        registry.addMaster(key, 1);
        registry.updateBase(key, "sn-" + tag(thread, preview), thread, preview);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            registry.addSub(key, sdkOf(thread, preview, attempt), kStreamType[attempt],
                            attempt == kAttempts - 1 ? 0 : 5);
            registry.updateFlow(key, 1024 * (attempt + 1));
            registry.updateFlow(key, 1024 * (attempt + 1));
        }
        registry.updateData_t(key);
        registry.updateR(key, 7);
        registry.updateDisplay_t(key);
        registry.reportMaster(key);
    }
}

TEST_F(LoadTest, EightThreadsClosingTheirOwnPreviewsLoseAndRepeatNothing) {
    const int previews = previewsPerThread();
    StartLine start(kThreads);
    std::vector<std::thread> clients;
    for (int thread = 0; thread < kThreads; ++thread) {
        clients.emplace_back(closeOwnPreviews, std::ref(registry_), thread, previews,
                             std::ref(start));
    }
    for (std::thread& client : clients) {
        client.join();
    }

    const std::vector<ReceivedRequest> requests = collector_.requests();
    const size_t expected = static_cast<size_t>(kThreads * previews * (kAttempts + 1));
    ASSERT_THAT(requests, SizeIs(expected));
    // One verdict line for each report, and each says "accepted".
    EXPECT_THAT(verdicts(log_.lines()), SizeIs(expected));
    EXPECT_EQ(acceptedLines(), expected);
    // The threads did not all queue on one connection.
    std::set<int> connections;
    for (const ReceivedRequest& request : requests) {
        connections.insert(request.remotePort);
    }
    EXPECT_GT(connections.size(), 1u);

    // Every preview once, under its serial, with a uuid of its own and the last attempt's via.
    std::map<std::string, std::string> serialOfUuid;
    std::map<std::string, size_t> positionOfUuid;
    std::set<std::string> serials;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (param(requests[i], "systemName") != kMasterTable) {
            continue;
        }
        ASSERT_EQ(paramKeys(requests[i]), masterReportKeys()) << requests[i].target;
        const std::string uuid = param(requests[i], "uuid").value();
        const std::string serial = param(requests[i], "sn").value();
        EXPECT_TRUE(serials.insert(serial).second) << "preview reported twice: " << serial;
        EXPECT_TRUE(serialOfUuid.emplace(uuid, serial).second) << "uuid twice: " << uuid;
        positionOfUuid[uuid] = i;
        EXPECT_EQ(param(requests[i], "via"), std::to_string(kVia[kAttempts - 1])) << serial;
        EXPECT_EQ(param(requests[i], "r"), "0") << serial;
    }
    EXPECT_THAT(serials, SizeIs(static_cast<size_t>(kThreads * previews)));

    // Every attempt once per (uuid, seq), filed under its own preview, before that preview.
    std::map<std::string, std::set<int>> seqsOfUuid;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (param(requests[i], "systemName") != kSubTable) {
            continue;
        }
        ASSERT_EQ(paramKeys(requests[i]), subReportKeys()) << requests[i].target;
        const std::string uuid = param(requests[i], "uuid").value();
        const int seq = std::stoi(param(requests[i], "seq").value());
        ASSERT_TRUE(seq >= 0 && seq < kAttempts) << requests[i].target;
        EXPECT_TRUE(seqsOfUuid[uuid].insert(seq).second) << "uuid " << uuid << " seq " << seq;
        ASSERT_EQ(serialOfUuid.count(uuid), 1u) << "attempt of no reported preview: " << uuid;
        const std::string serial = serialOfUuid[uuid];  // "sn-T-P"
        EXPECT_EQ(param(requests[i], "sdkuuid"),
                  "sdk-" + serial.substr(3) + "-" + std::to_string(seq));
        // Two updates of 1024 * (seq + 1) bytes each, sent in units of 1024.
        EXPECT_EQ(param(requests[i], "flow"), std::to_string(2 * (seq + 1)));
        EXPECT_EQ(param(requests[i], "via"), std::to_string(kVia[seq]));
        EXPECT_LT(i, positionOfUuid[uuid]) << "attempt after its preview: " << uuid;
    }
    EXPECT_THAT(seqsOfUuid, SizeIs(static_cast<size_t>(kThreads * previews)));
    for (const auto& entry : seqsOfUuid) {
        EXPECT_THAT(entry.second, ElementsAre(0, 1, 2)) << entry.first;
    }
}

// What one client thread made: the play type that names each of its previews and the holders
// of its records, watched without keeping them alive.
struct ClientRecords {
    std::vector<std::string> keys;
    std::vector<std::weak_ptr<struTackStreamMaster>> masters;
    std::vector<std::pair<std::string, std::weak_ptr<struTackStreamSub>>> subs;  // key, holder
};

int32_t playTypeOf(int thread, int preview) {
    return 1000000 + thread * 10000 + preview;
}

// A client thread that opens and updates previews and leaves the closing to someone else. It
// holds each preview while it works on it, so a preview closed meanwhile is reported when the
// thread lets it go.
void workWithoutClosing(COmbrexInfoManager& registry, int thread, int previews, StartLine& start,
                        ClientRecords& made) {
    start.arriveAndWait();
    for (int preview = 0; preview < previews; ++preview) {
        const std::string key = "shared-" + tag(thread, preview);
        std::shared_ptr<struTackStreamMaster> master =
            registry.addMaster(key, playTypeOf(thread, preview));
        ASSERT_TRUE(master);
        made.keys.push_back(key);
        made.masters.push_back(master);
        registry.updateBase(key, "sn-" + tag(thread, preview), thread, preview);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            made.subs.emplace_back(key, registry.addSub(key, sdkOf(thread, preview, attempt),
                                                        kStreamType[attempt], 0));
            registry.updateFlow(key, 4096);
        }
        registry.updateData_t(key);
        registry.updateR(key, 3);
        registry.updateDisplay_t(key);
    }
}

TEST_F(LoadTest, ReleaseManagerFromANinthThreadLosesAndRepeatsNothing) {
    constexpr int32_t kFlushPlayType = -77;
    const int previews = previewsPerThread();
    std::vector<ClientRecords> made(kThreads);
    StartLine start(kThreads + 1);
    std::atomic<bool> clientsDone{false};
    std::atomic<int> releases{0};

    std::thread releaser([&] {
        start.arriveAndWait();
        while (!clientsDone.load()) {
            registry_.releaseManager();
            ++releases;
        }
    });
    std::vector<std::thread> clients;
    for (int thread = 0; thread < kThreads; ++thread) {
        clients.emplace_back(workWithoutClosing, std::ref(registry_), thread, previews,
                             std::ref(start), std::ref(made[thread]));
    }
    for (std::thread& client : clients) {
        client.join();
    }
    clientsDone = true;
    releaser.join();

    // The ninth thread really closed previews while the clients worked.
    size_t stillOpen = 0;
    for (const ClientRecords& records : made) {
        for (const std::string& key : records.keys) {
            stillOpen += registry_.findMaster(key) ? 1 : 0;
        }
    }
    EXPECT_LT(stillOpen, static_cast<size_t>(kThreads * previews)) << "releases: " << releases;

    registry_.releaseManager();
    // Attempts added after their preview was closed stay filed under its key until a preview of
    // that key is closed again: close one there, an empty one of its own play type.
    std::set<std::string> flushed;
    for (const ClientRecords& records : made) {
        for (const auto& sub : records.subs) {
            if (!sub.second.expired() && flushed.insert(sub.first).second) {
                registry_.addMaster(sub.first, kFlushPlayType);
                registry_.reportMaster(sub.first);
            }
        }
    }
    // Every record has been let go, hence reported.
    for (const ClientRecords& records : made) {
        for (const auto& master : records.masters) {
            EXPECT_TRUE(master.expired());
        }
        for (const auto& sub : records.subs) {
            EXPECT_TRUE(sub.second.expired()) << sub.first;
        }
    }

    const std::vector<ReceivedRequest> requests = collector_.requests();
    const size_t records = static_cast<size_t>(kThreads * previews * (kAttempts + 1));
    ASSERT_THAT(requests, SizeIs(records + flushed.size()));
    std::multiset<std::string> playTypes;
    std::multiset<std::string> sdks;
    for (const ReceivedRequest& request : requests) {
        if (param(request, "systemName") == kMasterTable) {
            EXPECT_EQ(paramKeys(request), masterReportKeys()) << request.target;
            playTypes.insert(param(request, "playtype").value_or("<missing>"));
        } else {
            EXPECT_EQ(paramKeys(request), subReportKeys()) << request.target;
            sdks.insert(param(request, "sdkuuid").value_or("<missing>"));
        }
    }
    for (int thread = 0; thread < kThreads; ++thread) {
        for (int preview = 0; preview < previews; ++preview) {
            EXPECT_EQ(playTypes.count(std::to_string(playTypeOf(thread, preview))), 1u)
                << tag(thread, preview);
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                EXPECT_EQ(sdks.count(sdkOf(thread, preview, attempt)), 1u)
                    << sdkOf(thread, preview, attempt);
            }
        }
    }
    EXPECT_EQ(playTypes.count(std::to_string(kFlushPlayType)), flushed.size());
    EXPECT_EQ(acceptedLines(), requests.size());
}

}  // namespace
}  // namespace ombrex::reliability
