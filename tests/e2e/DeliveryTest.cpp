// Previews opened, updated and closed through the public API, their reports checked as the
// loopback collector received them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/e2e/E2eSettings.h"
#include "tests/e2e/HostIdentity.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/VerdictLog.h"

namespace ombrex::e2e {

// Reading the reports the service received.
using namespace ombrex::test;
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// MatchesRegex must match the whole value, so a uuid in lower case, in braces or with anything
// around it fails.
constexpr char kGuidPattern[] = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// Raised by each run of writeCounters and zeroed in SetUp, so a test can check how often the
// counters were asked for during its own calls.
std::atomic<int> g_callbackCalls{0};

// Leaves liveTotal 4, quentaLive -3 and cycle 7: the message reads 5, -2 and 7.
void writeCounters(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    ++g_callbackCalls;
    liveTotal = 4;
    quentaLive = -3;
    cycle = 7;
}

class DeliveryTest : public ::testing::Test {
  protected:
    // The order matters: the environment is read once, so it is filled in before either manager is
    // obtained, and the collector must be running before its address can be handed over. Both
    // managers are singletons that outlive the fixture, so each test gives them its own
    // collector's address and the callback again.
    void SetUp() override {
        useTestEnvironment();
        ASSERT_TRUE(collector_.start());
        reports().initManager(collector_.baseUrl());
        registry().setCallBack(&writeCounters, &g_callbackCalls);
        g_callbackCalls = 0;
    }

    void TearDown() override {
        // The registry outlives this test, so the callback is taken out rather than left for
        // whatever runs next in the process.
        registry().setCallBack(nullptr, nullptr);
        collector_.stop();
    }

    // The report manager first, as a client does.
    static CReportManager& reports() { return Base::CSingleton<CReportManager>::Instance(); }
    static COmbrexInfoManager& registry() {
        reports();
        return Base::CSingleton<COmbrexInfoManager>::Instance();
    }

    // Opens a preview under `key` (device serial = key) without keeping its holder.
    static void openPreview(const std::string& key) {
        // The returned pointer is a temporary that dies with this statement, so no holder here
        // delays the preview's report when it is closed. A failed ASSERT leaves only this helper;
        // the calling test goes on.
        ASSERT_NE(registry().addMaster(key, 1), nullptr);
        registry().updateBase(key, key, 1, 1);
    }

    test::StatisticsService collector_;
    test::LogCapture log_;
};

// The stamp in `request` under `key`, failing the test when it is no time stamp.
int64_t stampOf(const ReceivedRequest& request, const std::string& key) {
    // ASSERT macros need a void function, so a bad stamp is recorded with EXPECT and -1 is
    // returned. The test then continues, and its order checks may fail as well.
    const std::optional<int64_t> value = stampValue(valueOf(request, key));
    EXPECT_TRUE(value.has_value())
        << key << "=" << valueOf(request, key) << " in " << request.target;
    return value.value_or(-1);
}

TEST_F(DeliveryTest, ClosingSendsBothAttemptsThenThePreviewWithTheirFinalFigures) {
    // Key and serial differ here, so the "sn" check proves that the report carries the serial
    // given to updateBase and not the registry key.
    const std::string key = uniqueKey("road");
    const std::string serial = uniqueKey("SN");
    const int64_t before = wallClockMilliseconds();

    ASSERT_NE(registry().addMaster(key, 2), nullptr);
    registry().updateBase(key, serial, 3, 7);
    ASSERT_NE(registry().addSub(key, "sdk-first", 6, 5), nullptr);    // "via" 1, failed
    // Flow goes to the attempt added last, so these 10239 bytes belong to "sdk-first": 10239 /
    // 1024 is just under 10 and is reported as 9.
    registry().updateFlow(key, 10 * 1024 - 1);                        // 9 units, truncated
    ASSERT_NE(registry().addSub(key, "sdk-second", 11, 0), nullptr);  // "via" 20, succeeded
    // Successive calls add up within one attempt: 2048 + 2048 = 4096 bytes, reported as 4. Nothing
    // of the first attempt's flow is carried over.
    registry().updateFlow(key, 2048);
    registry().updateFlow(key, 2048);  // 4 units
    registry().updateData_t(key);
    registry().updateR(key, 9);
    registry().updateDisplay_t(key);  // "r" becomes 0
    // The requests are read straight after this call without waiting, so the test relies on
    // closing to return only when all three reports have reached the collector.
    registry().reportMaster(key);

    const int64_t after = wallClockMilliseconds();
    const std::vector<ReceivedRequest> requests = collector_.requests();
    // Fatal, because the references below index the vector.
    ASSERT_EQ(requests.size(), 3u);
    const ReceivedRequest& first = requests[0];
    const ReceivedRequest& second = requests[1];
    const ReceivedRequest& master = requests[2];
    const std::string host = expectedHostIdentifier();

    for (const ReceivedRequest& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/statistics.do");
    }
    const std::string subStart = std::string("/statistics.do?systemName=") + kSubTable +
                                 "&cpuId=" + host + "&clientType=82&";
    const std::string masterStart = std::string("/statistics.do?systemName=") + kMasterTable +
                                    "&cpuId=" + host + "&clientType=82&";
    EXPECT_THAT(first.target, StartsWith(subStart));
    EXPECT_THAT(second.target, StartsWith(subStart));
    EXPECT_THAT(master.target, StartsWith(masterStart));

    // ElementsAreArray compares in order, so a parameter that is moved, missing or added fails
    // here before single values are looked up.
    ASSERT_THAT(paramKeys(first), ElementsAreArray(subReportKeys()));
    ASSERT_THAT(paramKeys(second), ElementsAreArray(subReportKeys()));
    ASSERT_THAT(paramKeys(master), ElementsAreArray(masterReportKeys()));

    const std::string uuid = valueOf(master, "uuid");
    EXPECT_THAT(uuid, MatchesRegex(kGuidPattern));
    // The arguments of the calls above come back here: 2 from addMaster as "playtype", 3 and 7
    // from updateBase as "cn" and "v1". "via" is the second attempt's 20, not the first one's 1.
    const std::vector<std::pair<std::string, std::string>> masterValues{
        {"cpuId", host},
        {"clnver", kClientVersion},
        {"cn", "3"},
        {"sn", serial},
        {"r", "0"},
        {"v1", "7"},
        {"pw", "liveTotal:5, quentaLive:-2, cycle:7"},
        {"via", "20"},
        {"repr", "0"},
        {"playtype", "2"}};
    for (const auto& [name, value] : masterValues) {
        EXPECT_EQ(valueOf(master, name), value) << name;
    }
    // "seq" counts the attempts from 0 in the order they were added, and the shared "uuid" ties
    // both to their preview.
    const std::vector<std::vector<std::pair<std::string, std::string>>> subValues{
        {{"cpuId", host},
         {"clnver", kClientVersion},
         {"uuid", uuid},
         {"sdkuuid", "sdk-first"},
         {"seq", "0"},
         {"via", "1"},
         {"flow", "9"}},
        {{"cpuId", host},
         {"clnver", kClientVersion},
         {"uuid", uuid},
         {"sdkuuid", "sdk-second"},
         {"seq", "1"},
         {"via", "20"},
         {"flow", "4"}}};
    // The attempts arrive before the preview, so index i fits both the expected list and the
    // requests.
    for (size_t i = 0; i < subValues.size(); ++i) {
        for (const auto& [name, value] : subValues[i]) {
            EXPECT_EQ(valueOf(requests[i], name), value) << "sub " << i << " " << name;
        }
    }
    // Three reports went out but the counters were fetched once: the callback runs per closing,
    // not per report.
    EXPECT_EQ(g_callbackCalls, 1);

    // Stamps: the preview's in the order of the calls, the attempts' between its start and the
    // end of the closing; the first attempt stops when the second begins.
    const int64_t start = stampOf(master, "start_t");
    const int64_t data = stampOf(master, "data_t");
    const int64_t display = stampOf(master, "display_t");
    const int64_t stop = stampOf(master, "stop_t");
    EXPECT_LE(before, start);
    EXPECT_LE(start, data);
    EXPECT_LE(data, display);
    EXPECT_LE(display, stop);
    EXPECT_LE(stop, after);
    // Compared as text because both must be the very same stamp; the other checks use "less or
    // equal", since neighbouring steps can fall in the same millisecond.
    EXPECT_EQ(valueOf(first, "sst"), valueOf(second, "sbt"));
    EXPECT_LE(start, stampOf(first, "sbt"));
    EXPECT_LE(stampOf(first, "sbt"), stampOf(first, "sst"));
    EXPECT_LE(stampOf(second, "sbt"), stampOf(second, "sst"));
    // The second attempt was still open at the closing, so its stop is stamped no earlier than the
    // preview's own.
    EXPECT_LE(stop, stampOf(second, "sst"));
    EXPECT_LE(stampOf(second, "sst"), after);

    // Each report was accepted, and one kept-alive connection carried all three.
    const std::vector<std::string> verdicts = verdictLines(log_.lines());
    // Each() also passes on an empty list, so the count is checked first.
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 1, url: " + collector_.baseUrl() +
                                          "/statistics.do?systemName=")));
    EXPECT_THAT(verdicts, Each(EndsWith(", info: accepted")));
    EXPECT_EQ(first.remotePort, second.remotePort);
    EXPECT_EQ(second.remotePort, master.remotePort);
}

TEST_F(DeliveryTest, HeldPreviewIsReportedWhenTheClientLetsItGo) {
    const std::string key = uniqueKey("held");
    // Keeping this pointer is the point of the test: the preview's own report goes out when its
    // last owner lets go, not when it is closed.
    std::shared_ptr<struTackStreamMaster> held = registry().addMaster(key, 1);
    ASSERT_NE(held, nullptr);
    registry().updateBase(key, key, 1, 1);
    ASSERT_NE(registry().addSub(key, "sdk", 5, 0), nullptr);

    registry().reportMaster(key);
    std::vector<ReceivedRequest> requests = collector_.requests();
    ASSERT_EQ(requests.size(), 1u) << "only the attempt goes while the client holds the preview";
    EXPECT_EQ(valueOf(requests[0], "systemName"), kSubTable);
    // Closing takes the preview out of the registry at once, even though `held` keeps the object
    // alive.
    EXPECT_EQ(registry().findMaster(key), nullptr);

    registry().reportMaster(key);  // closed already: nothing
    EXPECT_EQ(collector_.requests().size(), 1u);

    // Drops the last owner. The report is sent within this call, as the requests are read next
    // without waiting.
    held.reset();
    requests = collector_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const ReceivedRequest& master = requests[1];
    EXPECT_EQ(valueOf(master, "systemName"), kMasterTable);
    EXPECT_EQ(valueOf(master, "sn"), key);
    EXPECT_EQ(valueOf(master, "via"), "0");  // from the attempt of stream type 5
    // The stop time was set by reportMaster, before the release; a preview that was never closed
    // would report it empty.
    EXPECT_TRUE(stampValue(valueOf(master, "stop_t")).has_value()) << master.target;
    EXPECT_EQ(valueOf(master, "uuid"), valueOf(requests[0], "uuid"));
}

TEST_F(DeliveryTest, ReleaseManagerClosesEveryOpenPreviewOnce) {
    const std::vector<std::string> keys{uniqueKey("all"), uniqueKey("all"), uniqueKey("all")};
    for (const std::string& key : keys) {
        openPreview(key);
    }
    // Only the middle preview gets an attempt, so its report must be matched to the right one of
    // three. Stream type 8 gives "via" 2.
    ASSERT_NE(registry().addSub(keys[1], "sdk", 8, 0), nullptr);

    registry().releaseManager();

    const std::vector<ReceivedRequest> requests = collector_.requests();
    // A multiset keeps duplicates, so a preview reported twice fails the comparison, while the
    // order in which the previews are closed stays free.
    std::multiset<std::string> serials;
    std::string uuidOfSecond;
    // Starts past the end; if the second preview's report is missing, the comparison of serials
    // below is what fails.
    size_t positionOfSecond = requests.size();
    for (size_t i = 0; i < requests.size(); ++i) {
        if (valueOf(requests[i], "systemName") == kMasterTable) {
            serials.insert(valueOf(requests[i], "sn"));
            if (valueOf(requests[i], "sn") == keys[1]) {
                uuidOfSecond = valueOf(requests[i], "uuid");
                positionOfSecond = i;
            }
        }
    }
    EXPECT_EQ(serials, std::multiset<std::string>(keys.begin(), keys.end()));
    const std::vector<ReceivedRequest> subs = reportsTo(requests, kSubTable);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(valueOf(subs[0], "uuid"), uuidOfSecond);
    EXPECT_EQ(valueOf(subs[0], "via"), "2");
    for (size_t i = 0; i < requests.size(); ++i) {
        // reportsTo gives the matching reports without their positions, so the attempt is found
        // again by its full target, which contains its preview's uuid.
        if (requests[i].target == subs[0].target) {
            EXPECT_LT(i, positionOfSecond) << "the attempt goes before its preview";
        }
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(registry().findMaster(key), nullptr) << key;
    }

    // Closed previews are not sent again.
    const size_t sent = requests.size();
    // The registry still answers after releaseManager: an unknown key and a second release with
    // nothing open both send nothing.
    registry().reportMaster(keys[0]);
    registry().releaseManager();
    EXPECT_EQ(collector_.requests().size(), sent);
}

}  // namespace
}  // namespace ombrex::e2e
