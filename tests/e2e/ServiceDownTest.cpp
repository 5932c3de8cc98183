// Reports while the statistics service is down or misbehaves: each one stays bounded by the
// time-outs and leaves its verdict in the log, a service that gives no answer is not asked again
// until the back-off window has passed, and delivery resumes once the service answers.
#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/e2e/E2eSettings.h"
#include "tests/e2e/VerdictLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/ServiceFaults.h"
#include "tools/collector/Collector.h"

namespace ombrex::e2e {

// Reading the reports the collector received.
using namespace ombrex::test;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::SizeIs;
using ::testing::StartsWith;

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Owns the collector and whichever misbehaving service a test points the library at. The
// back-off's clock moves only when the test moves it, so a window stays open however slowly
// the machine runs.
class ServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        useTestEnvironment();
        commlayer::reportBackoff().setClock([this] {
            return commlayer::ConnectionBackoff::Clock::time_point(nowMs_.load() * 1ms);
        });
        commlayer::reportBackoff().recordAnswer();
        ASSERT_TRUE(collector_.start());
        reports().initManager(collector_.baseUrl());
    }

    void TearDown() override {
        collector_.stop();
        silent_.stop();
        stalled_.stop();
        commlayer::reportBackoff().recordAnswer();
        commlayer::reportBackoff().setClock(&commlayer::ConnectionBackoff::Clock::now);
    }

    // Moves the back-off's clock past the first window.
    void endFirstWindow() { nowMs_ += kFirstBackoffWindow.count(); }

    static CReportManager& reports() { return Base::CSingleton<CReportManager>::Instance(); }
    static COmbrexInfoManager& registry() {
        reports();
        return Base::CSingleton<COmbrexInfoManager>::Instance();
    }

    // Starts a service with `fault` and gives its base address (empty when it could not be
    // started).
    std::string startService(ServiceFault fault) {
        switch (fault) {
            case ServiceFault::Refused:
                refused_.emplace();
                return refused_->ready() ? refused_->baseUrl() : std::string();
            case ServiceFault::ConnectTimesOut:
                return stalled_.start() ? stalled_.baseUrl() : std::string();
            case ServiceFault::Silent:
                return silent_.start() ? silent_.baseUrl() : std::string();
            default:
                collector_.setFaults(collectorFaults(fault, kTotalTimeout + milliseconds(2000)));
                return collector_.baseUrl();
        }
    }

    // Opens a preview without attempts (one report) and closes it; gives how long the closing
    // took.
    static milliseconds closePreview(const std::string& key) {
        EXPECT_NE(registry().addMaster(key, 1), nullptr) << key;
        registry().updateBase(key, key, 1, 1);
        const Clock::time_point start = Clock::now();
        registry().reportMaster(key);
        return since(start);
    }

    // The service answers again: one closing reaches the collector and is accepted.
    void expectDeliveryResumes() {
        collector_.setFaults({});
        reports().initManager(collector_.baseUrl());
        const size_t before = collector_.requests().size();
        const std::string key = uniqueKey("back");
        closePreview(key);
        const std::vector<ReceivedRequest> requests = collector_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(valueOf(requests.back(), "sn"), key);
        const std::vector<std::string> verdicts = verdictsForSerial(log_, key);
        ASSERT_THAT(verdicts, SizeIs(1));
        EXPECT_THAT(verdicts[0], StartsWith("dcLogInfo ret: 1, url: " + collector_.baseUrl()));
        EXPECT_EQ(verdictInfo(verdicts[0]), "accepted");
    }

    std::atomic<long long> nowMs_{1000000};
    collector::Collector collector_;
    std::optional<RefusedPort> refused_;
    StalledPort stalled_;
    test::SilentServer silent_;
    test::LogCapture log_;
};

struct DownCase {
    const char* name;
    ServiceFault fault;
};

void PrintTo(const DownCase& c, std::ostream* os) {
    *os << c.name;
}

const DownCase kDownCases[] = {
    {"Refused", ServiceFault::Refused},
    {"ConnectTimesOut", ServiceFault::ConnectTimesOut},
    {"Silent", ServiceFault::Silent},
    {"SlowerThanTimeout", ServiceFault::LateAnswer},
    {"Status500", ServiceFault::Status500},
    {"NotJson", ServiceFault::NotJson},
    {"TenMegabyteBody", ServiceFault::HugeBody},
};

class ServiceDownTest : public ServiceFixture, public ::testing::WithParamInterface<DownCase> {};

TEST_P(ServiceDownTest, ReportIsBoundedAndLoggedAndDeliveryResumes) {
    const DownCase& c = GetParam();
    const bool answered = isAnswered(c.fault);
    const std::string url = startService(c.fault);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    const std::string key = uniqueKey(c.name);
    const milliseconds took = closePreview(key);
    EXPECT_LT(took, kTotalTimeout + kMargin);

    const std::vector<std::string> verdicts = verdictsForSerial(log_, key);
    ASSERT_THAT(verdicts, SizeIs(1));
    EXPECT_THAT(verdicts[0], StartsWith(std::string("dcLogInfo ret: ") + (answered ? "1" : "0") +
                                        ", url: " + url + "/statistics.do?systemName="));
    expectVerdictInfo(c.fault, verdictInfo(verdicts[0]));

    if (!answered) {
        // Inside the window the next report is not sent, even to a service that would answer.
        collector_.setFaults({});
        reports().initManager(collector_.baseUrl());
        const size_t before = collector_.requests().size();
        const std::string early = uniqueKey("early");
        closePreview(early);
        EXPECT_EQ(collector_.requests().size(), before) << "sent inside the back-off window";
        const std::vector<std::string> held = verdictsForSerial(log_, early);
        ASSERT_THAT(held, SizeIs(1));
        EXPECT_THAT(held[0], StartsWith("dcLogInfo ret: 0, url: "));
        EXPECT_THAT(verdictInfo(held[0]), StartsWith("not sent: "));
        endFirstWindow();
    }
    expectDeliveryResumes();
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceDownTest, ::testing::ValuesIn(kDownCases),
                         [](const ::testing::TestParamInfo<DownCase>& info) {
                             return std::string(info.param.name);
                         });

struct StormCase {
    const char* name;
    ServiceFault fault;
    milliseconds timeoutOfOneFailure;  // what the first unanswered report waits for
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.name;
}

const StormCase kStormCases[] = {
    {"ConnectTimesOut", ServiceFault::ConnectTimesOut, kConnectTimeout},
    {"Silent", ServiceFault::Silent, kTotalTimeout},
};

class ServiceDownStormTest : public ServiceFixture,
                             public ::testing::WithParamInterface<StormCase> {};

TEST_P(ServiceDownStormTest, ClosingTwentyPreviewsCostsAboutOneTimeoutNotEighty) {
    constexpr int kPreviews = 20;
    constexpr int kAttempts = 3;
    const StormCase& c = GetParam();
    const std::string url = startService(c.fault);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    std::vector<std::string> keys;
    for (int i = 0; i < kPreviews; ++i) {
        keys.push_back(uniqueKey(c.name));
        ASSERT_NE(registry().addMaster(keys.back(), 1), nullptr);
        registry().updateBase(keys.back(), keys.back(), i, 1);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            ASSERT_NE(registry().addSub(keys.back(), "sdk", 6, attempt), nullptr);
            registry().updateFlow(keys.back(), 4096);
        }
    }

    const Clock::time_point start = Clock::now();
    for (const std::string& key : keys) {
        registry().reportMaster(key);
    }
    const milliseconds took = since(start);
    EXPECT_LT(took, 4 * c.timeoutOfOneFailure + milliseconds(1000))
        << "each report seems to have waited for its own time-out";

    const std::vector<std::string> verdicts = verdictLines(log_);
    EXPECT_THAT(verdicts, SizeIs(kPreviews * (kAttempts + 1)));
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 0, url: " + url + "/statistics.do?")));
    if (c.fault == ServiceFault::Silent) {
        EXPECT_EQ(silent_.accepted(), 1) << "only the first report may reach the silent service";
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(registry().findMaster(key), nullptr) << key;
    }

    endFirstWindow();
    expectDeliveryResumes();
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceDownStormTest, ::testing::ValuesIn(kStormCases),
                         [](const ::testing::TestParamInfo<StormCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrex::e2e
