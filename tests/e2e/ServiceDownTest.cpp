// Reports while the statistics service is down, misbehaves or stalls: each one stays bounded by
// the time-outs and leaves its verdict in the log, a service that gives no answer is not asked
// again until the back-off window has passed, a waiting report holds up no other thread, and
// delivery resumes once the service answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/e2e/E2eSettings.h"
#include "tests/e2e/RefusingPort.h"
#include "tests/e2e/StalledPort.h"
#include "tests/e2e/VerdictLog.h"
#include "tests/http/LoopbackSockets.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReceivedReports.h"
#include "tools/collector/Collector.h"

namespace ombrex::e2e {

// Reading the reports the collector received.
using namespace ombrex::test;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

enum class Service {
    Refused,          // nothing listens on the port
    ConnectTimesOut,  // the connection is never accepted
    Silent,           // accepted, never answered
    Slow,             // answered after the total time-out
    EndlessContinue,  // "100 Continue" again and again, never a final answer
    TrickledHeaders,  // a status line, then header bytes one a second
    ShortBody,        // a body shorter than its Content-Length, then nothing
    Status500,        // HTTP 500 with the usual reply envelope as its body
    NotJson,          // HTTP 200 with a body that is no JSON
    HugeBody,         // HTTP 200 with a 10 MB body
};

constexpr char kNotJsonBody[] = "<html><body>statistics service</body></html>";
constexpr size_t kHugeBodySize = 10u << 20;
constexpr size_t kKeptBodySize = 64u << 10;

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
        if (stalling_) {
            stalling_->stop();
        }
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

    // Starts `service` and gives its base address (empty when it could not be started).
    std::string startService(Service service) {
        collector::Faults faults;
        switch (service) {
            case Service::Refused:
                refused_.emplace();
                return refused_->ready() ? refused_->baseUrl() : std::string();
            case Service::ConnectTimesOut:
                return stalled_.start() ? stalled_.baseUrl() : std::string();
            case Service::Silent:
                return silent_.start() ? silent_.baseUrl() : std::string();
            case Service::EndlessContinue:
                return startStalling(StallingServer::Stall::EndlessContinue);
            case Service::TrickledHeaders:
                return startStalling(StallingServer::Stall::TrickledHeaders);
            case Service::ShortBody:
                return startStalling(StallingServer::Stall::ShortBody);
            case Service::Slow:
                faults.delay = kTotalTimeout + milliseconds(2000);
                break;
            case Service::Status500:
                faults.status = 500;
                break;
            case Service::NotJson:
                faults.body = kNotJsonBody;
                break;
            case Service::HugeBody:
                faults.body = std::string(kHugeBodySize, 'x');
                break;
        }
        collector_.setFaults(faults);
        return collector_.baseUrl();
    }

    std::string startStalling(StallingServer::Stall stall) {
        stalling_ = std::make_unique<StallingServer>(stall);
        return stalling_->start() ? stalling_->baseUrl() : std::string();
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

    // Opens `previews` previews with `attempts` attempts each, appending their keys to `keys`.
    static void openPreviews(const std::string& stem, int previews, int attempts,
                             std::vector<std::string>& keys) {
        for (int i = 0; i < previews; ++i) {
            keys.push_back(uniqueKey(stem));
            ASSERT_NE(registry().addMaster(keys.back(), 1), nullptr);
            registry().updateBase(keys.back(), keys.back(), i, 1);
            for (int attempt = 0; attempt < attempts; ++attempt) {
                ASSERT_NE(registry().addSub(keys.back(), "sdk", 6, attempt), nullptr);
                registry().updateFlow(keys.back(), 4096);
            }
        }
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
    std::optional<RefusingPort> refused_;
    StalledPort stalled_;
    test::SilentServer silent_;
    std::unique_ptr<StallingServer> stalling_;
    test::LogCapture log_;
};

struct DownCase {
    const char* name;
    Service service;
    bool answered;      // an HTTP response arrived: the verdict line says "ret: 1"
    bool opensBackoff;  // no answer at all: the reports right after it are held back
};

void PrintTo(const DownCase& c, std::ostream* os) {
    *os << c.name;
}

const DownCase kDownCases[] = {
    {"Refused", Service::Refused, false, true},
    {"ConnectTimesOut", Service::ConnectTimesOut, false, true},
    {"Silent", Service::Silent, false, true},
    {"SlowerThanTimeout", Service::Slow, false, true},
    {"EndlessContinue", Service::EndlessContinue, false, true},
    {"TrickledHeaders", Service::TrickledHeaders, false, true},
    {"ShortBody", Service::ShortBody, false, true},
    {"Status500", Service::Status500, true, false},
    {"NotJson", Service::NotJson, true, false},
    {"TenMegabyteBody", Service::HugeBody, true, false},
};

class ServiceDownTest : public ServiceFixture, public ::testing::WithParamInterface<DownCase> {};

// What the verdict line tells about the answer.
void expectInfo(const DownCase& c, const std::string& info) {
    switch (c.service) {
        case Service::Refused:
        case Service::ConnectTimesOut:
        case Service::Silent:
        case Service::Slow:
        case Service::EndlessContinue:
        case Service::TrickledHeaders:
        case Service::ShortBody:
            EXPECT_FALSE(info.empty()) << "the line must say why there was no answer";
            break;
        case Service::Status500:
            // The body as it came, not read as an envelope that accepted the report.
            EXPECT_THAT(info, StartsWith("{\"dclogRsp\":"));
            EXPECT_THAT(info, HasSubstr("\"outbuf\":\"accepted\""));
            break;
        case Service::NotJson:
            EXPECT_EQ(info, kNotJsonBody);
            break;
        case Service::HugeBody:
            EXPECT_EQ(info.size(), kKeptBodySize);
            EXPECT_EQ(info.find_first_not_of('x'), std::string::npos);
            break;
    }
}

TEST_P(ServiceDownTest, ReportIsBoundedAndLoggedAndDeliveryResumes) {
    const DownCase& c = GetParam();
    const std::string url = startService(c.service);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    const std::string key = uniqueKey(c.name);
    const milliseconds took = closePreview(key);
    EXPECT_LT(took, kTotalTimeout + kMargin);

    const std::vector<std::string> verdicts = verdictsForSerial(log_, key);
    ASSERT_THAT(verdicts, SizeIs(1));
    EXPECT_THAT(verdicts[0], StartsWith(std::string("dcLogInfo ret: ") + (c.answered ? "1" : "0") +
                                        ", url: " + url + "/statistics.do?systemName="));
    expectInfo(c, verdictInfo(verdicts[0]));

    if (c.opensBackoff) {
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
    Service service;
    milliseconds timeoutOfOneFailure;  // what the first unanswered report waits for
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.name;
}

const StormCase kStormCases[] = {
    {"ConnectTimesOut", Service::ConnectTimesOut, kConnectTimeout},
    {"Silent", Service::Silent, kTotalTimeout},
    {"EndlessContinue", Service::EndlessContinue, kTotalTimeout},
    {"TrickledHeaders", Service::TrickledHeaders, kTotalTimeout},
    {"ShortBody", Service::ShortBody, kTotalTimeout},
};

class ServiceDownStormTest : public ServiceFixture,
                             public ::testing::WithParamInterface<StormCase> {};

TEST_P(ServiceDownStormTest, ClosingTwentyPreviewsCostsAboutOneTimeoutNotEighty) {
    constexpr int kPreviews = 20;
    constexpr int kAttempts = 3;
    const StormCase& c = GetParam();
    const std::string url = startService(c.service);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(openPreviews(c.name, kPreviews, kAttempts, keys));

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
    if (c.service == Service::Silent) {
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

class StallingServiceTest : public ServiceFixture,
                            public ::testing::WithParamInterface<StormCase> {};

// The longest each of addMaster, addSub and updateFlow took on keys of their own.
struct Probes {
    int rounds = 0;
    milliseconds addMaster{0};
    milliseconds addSub{0};
    milliseconds updateFlow{0};
    std::vector<std::string> keys;
};

// Four threads close twenty previews of three attempts each against a service that stalls:
// the first reports wait out one time-out together and the back-off fails the rest at once,
// while a fifth thread's calls on other keys go on unhindered.
TEST_P(StallingServiceTest, ClosingsFromFourThreadsCostAboutOneTimeoutAndHoldUpNoOne) {
    constexpr int kThreads = 4;
    constexpr int kPreviews = 20;
    constexpr int kAttempts = 3;
    constexpr milliseconds kQuickCall{50};
    const StormCase& c = GetParam();
    const std::string url = startService(c.service);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(openPreviews(c.name, kPreviews, kAttempts, keys));

    std::atomic<int> closing{kThreads};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> closers;
    for (int t = 0; t < kThreads; ++t) {
        closers.emplace_back([&, t] {
            for (int i = t; i < kPreviews; i += kThreads) {
                registry().reportMaster(keys[i]);
            }
            --closing;
        });
    }
    // While the first reports surely still wait (half their time-out), calls on other keys.
    Probes probes;
    std::thread prober([&] {
        const auto timed = [](milliseconds& longest, const auto& call) {
            const Clock::time_point before = Clock::now();
            call();
            longest = std::max(longest, since(before));
        };
        const Clock::time_point until = start + c.timeoutOfOneFailure / 2;
        while (probes.rounds == 0 || (Clock::now() < until && closing > 0)) {
            const std::string key = uniqueKey("probe");
            probes.keys.push_back(key);
            timed(probes.addMaster, [&] { registry().addMaster(key, 1); });
            timed(probes.addSub, [&] { registry().addSub(key, "sdk-probe", 6, 0); });
            timed(probes.updateFlow, [&] { registry().updateFlow(key, 1024); });
            ++probes.rounds;
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    for (std::thread& closer : closers) {
        closer.join();
    }
    const milliseconds took = since(start);
    prober.join();

    EXPECT_LT(took.count(), (c.timeoutOfOneFailure + kMargin).count())
        << "the closings waited for more than one time-out";
    EXPECT_LT(probes.addMaster.count(), kQuickCall.count());
    EXPECT_LT(probes.addSub.count(), kQuickCall.count()) << "addSub waited for a closing's report";
    EXPECT_LT(probes.updateFlow.count(), kQuickCall.count())
        << "updateFlow waited for a closing's report";
    const std::vector<std::string> verdicts = verdictLines(log_);
    EXPECT_THAT(verdicts, SizeIs(kPreviews * (kAttempts + 1)));
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 0, url: " + url + "/statistics.do?")));
    if (stalling_) {
        EXPECT_LE(stalling_->requests(), kThreads) << "sent after the back-off window opened";
    }

    for (const std::string& key : probes.keys) {
        registry().reportMaster(key);
    }
    endFirstWindow();
    expectDeliveryResumes();
}

INSTANTIATE_TEST_SUITE_P(Services, StallingServiceTest, ::testing::ValuesIn(kStormCases),
                         [](const ::testing::TestParamInfo<StormCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrex::e2e
