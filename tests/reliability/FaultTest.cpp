// The statistics service down, misbehaving or stalling in every way the tests can play, and
// coming back: each report stays bounded by the time-outs and leaves one verdict line, a service
// that gives no answer is not asked again until the back-off window has passed, a waiting report
// holds up no other thread, and delivery is whole again once the service answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/ServiceFaults.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/VerdictLog.h"

namespace ombrex::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using test::RefusedPort;
using test::ServiceFault;
using test::StalledPort;
using test::StallingServer;
using test::uniqueKey;
using test::valueOf;
using test::verdictInfo;
using test::verdictLines;
using test::verdictsForSerial;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr milliseconds kConnectTimeout{OMBREX_RELIABILITY_CONNECT_TIMEOUT_MS};
constexpr milliseconds kTotalTimeout{OMBREX_RELIABILITY_TOTAL_TIMEOUT_MS};
// What one report may take beyond its time-out on a busy or sanitised machine.
constexpr milliseconds kMargin{1500};
// How long reports are held back after the first one that got no answer.
constexpr milliseconds kFirstBackoffWindow{1000};
// A late answer comes this long after the request.
constexpr milliseconds kLateAnswer = kTotalTimeout + milliseconds(700);

// The play type of the previews that only test whether the service accepts reports again.
constexpr int32_t kProbePlayType = 9999;
constexpr char kProbeMark[] = "&playtype=9999";

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The answering test service, on the real clock.
class FaultFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(collector_.start());
        port_ = collector_.port();
        baseUrl_ = collector_.baseUrl();
        reports_.initManager(baseUrl_);
    }
    void TearDown() override { collector_.stop(); }
    // Opens a preview with one attempt and closes it while holding it, so that its two reports
    // go out one at a time; gives how long each took.
    std::pair<milliseconds, milliseconds> closeMeasured(const std::string& key) {
        std::shared_ptr<struTackStreamMaster> master = registry_.addMaster(key, 1);
        EXPECT_TRUE(master) << key;
        registry_.updateBase(key, key, 2, 1);
        registry_.addSub(key, "sdk-" + key, 6, 0);
        registry_.updateFlow(key, 8192);
        const Clock::time_point start = Clock::now();
        registry_.reportMaster(key);  // the attempt's report
        const milliseconds sub = since(start);
        const Clock::time_point released = Clock::now();
        master.reset();  // the preview's report
        return {sub, since(released)};
    }

    // Waits until a report is accepted again (the back-off window may still be open): closes a
    // preview every 100 ms. False if none was accepted within `limit`.
    bool waitForAcceptance(milliseconds limit) {
        const Clock::time_point start = Clock::now();
        for (int probe = 0; since(start) < limit; ++probe) {
            const std::string key = "probe-" + std::to_string(probe);
            registry_.addMaster(key, kProbePlayType);
            registry_.reportMaster(key);
            for (const Verdict& verdict : verdicts(log_.lines())) {
                if (verdict.ret == 1 && verdict.info == "accepted" &&
                    verdict.url.find(kProbeMark) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }

    // Closes `count` previews against the answering service: each of their reports arrives
    // once and is accepted.
    void expectWholeDelivery(const std::string& stem, int count) {
        log_.clear();
        collector_.clearRequests();
        for (int i = 0; i < count; ++i) {
            closeMeasured(stem + std::to_string(i));
        }
        const std::vector<ReceivedRequest> requests = collector_.requests();
        EXPECT_THAT(requests, SizeIs(static_cast<size_t>(2 * count)));
        std::multiset<std::string> serials;
        for (const ReceivedRequest& request : reportsTo(requests, kMasterTable)) {
            serials.insert(param(request, "sn").value_or("<missing>"));
        }
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(serials.count(stem + std::to_string(i)), 1u) << stem << i;
        }
        EXPECT_THAT(reportsTo(requests, kSubTable), SizeIs(static_cast<size_t>(count)));
        const std::vector<Verdict> found = verdicts(log_.lines());
        ASSERT_THAT(found, SizeIs(static_cast<size_t>(2 * count)));
        for (const Verdict& verdict : found) {
            EXPECT_EQ(verdict.ret, 1) << verdict.url;
            EXPECT_EQ(verdict.info, "accepted") << verdict.url;
        }
    }

    // Every report logged its address and then one verdict for that address, all on one line;
    // each went to `url`.
    void expectOneVerdictPerReport(size_t reports, const std::string& url) {
        const std::vector<test::LogLine> lines = log_.lines();
        EXPECT_THAT(multiLineMessages(lines), IsEmpty());
        const std::vector<std::string> urls = reportedUrls(lines);
        const std::vector<Verdict> found = verdicts(lines);
        ASSERT_THAT(urls, SizeIs(reports));
        ASSERT_THAT(found, SizeIs(reports));
        for (size_t i = 0; i < reports; ++i) {
            EXPECT_EQ(found[i].url, urls[i]);
            EXPECT_THAT(urls[i], StartsWith(url + "/statistics.do?systemName="));
        }
    }

    CReportManager& reports_ = Base::CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = Base::CSingleton<COmbrexInfoManager>::Instance();
    test::LogCapture log_;
    test::StatisticsService collector_;
    int port_ = 0;
    std::string baseUrl_;
};

// Owns the test service and whichever misbehaving service a test points the library at. The
// back-off's clock moves only when the test moves it, so a window stays open however slowly
// the machine runs.
class ServiceFixture : public FaultFixture {
  protected:
    void SetUp() override {
        commlayer::reportBackoff().setClock([this] {
            return commlayer::ConnectionBackoff::Clock::time_point(nowMs_.load() * 1ms);
        });
        commlayer::reportBackoff().recordAnswer();
        FaultFixture::SetUp();
    }

    void TearDown() override {
        FaultFixture::TearDown();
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
            case ServiceFault::EndlessContinue:
                return startStalling(StallingServer::Stall::EndlessContinue);
            case ServiceFault::TrickledHeaders:
                return startStalling(StallingServer::Stall::TrickledHeaders);
            case ServiceFault::ShortBody:
                return startStalling(StallingServer::Stall::ShortBody);
            default:
                collector_.setFaults(test::serviceFaults(fault, kLateAnswer));
                return collector_.baseUrl();
        }
    }

    std::string startStalling(StallingServer::Stall stall) {
        stalling_ = std::make_unique<StallingServer>(stall);
        return stalling_->start() ? stalling_->baseUrl() : std::string();
    }

    // Opens a preview without attempts (one report) and closes it; gives how long the closing
    // took.
    milliseconds closePreview(const std::string& key) {
        EXPECT_NE(registry_.addMaster(key, 1), nullptr) << key;
        registry_.updateBase(key, key, 1, 1);
        const Clock::time_point start = Clock::now();
        registry_.reportMaster(key);
        return since(start);
    }

    // Opens `previews` previews with `attempts` attempts each, appending their keys to `keys`.
    void openPreviews(const std::string& stem, int previews, int attempts,
                      std::vector<std::string>& keys) {
        for (int i = 0; i < previews; ++i) {
            keys.push_back(uniqueKey(stem));
            ASSERT_NE(registry_.addMaster(keys.back(), 1), nullptr);
            registry_.updateBase(keys.back(), keys.back(), i, 1);
            for (int attempt = 0; attempt < attempts; ++attempt) {
                ASSERT_NE(registry_.addSub(keys.back(), "sdk", 6, attempt), nullptr);
                registry_.updateFlow(keys.back(), 4096);
            }
        }
    }

    // Starts a service with `fault`, points the library at it and opens `previews` previews of
    // `attempts` attempts each; gives the service's address (empty when that failed).
    std::string openAgainst(ServiceFault fault, const std::string& stem, int previews, int attempts,
                            std::vector<std::string>& keys) {
        const std::string url = startService(fault);
        if (url.empty()) {
            return url;
        }
        reports_.initManager(url);
        openPreviews(stem, previews, attempts, keys);
        return ::testing::Test::HasFatalFailure() ? std::string() : url;
    }

    // The service answers again: one closing reaches the service and is accepted.
    void expectDeliveryResumes() {
        collector_.setFaults({});
        reports_.initManager(collector_.baseUrl());
        const size_t before = collector_.requests().size();
        const std::string key = uniqueKey("back");
        closePreview(key);
        const std::vector<ReceivedRequest> requests = collector_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(valueOf(requests.back(), "sn"), key);
        const std::vector<std::string> verdicts = verdictsForSerial(log_.lines(), key);
        ASSERT_THAT(verdicts, SizeIs(1));
        EXPECT_THAT(verdicts[0], StartsWith("dcLogInfo ret: 1, url: " + collector_.baseUrl()));
        EXPECT_EQ(verdictInfo(verdicts[0]), "accepted");
    }

    std::atomic<long long> nowMs_{1000000};
    std::optional<RefusedPort> refused_;
    StalledPort stalled_;
    test::SilentServer silent_;
    std::unique_ptr<StallingServer> stalling_;
};

struct FaultCase {
    const char* name;
    ServiceFault fault;
    bool stopTheService = false;  // Refused by the test service stopped, then back on its port
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

const FaultCase kFaultCases[] = {
    {"Refused", ServiceFault::Refused},
    {"StoppedAndBack", ServiceFault::Refused, true},
    {"ConnectTimesOut", ServiceFault::ConnectTimesOut},
    {"Silent", ServiceFault::Silent},
    {"LateAnswer", ServiceFault::LateAnswer},
    {"EndlessContinue", ServiceFault::EndlessContinue},
    {"TrickledHeaders", ServiceFault::TrickledHeaders},
    {"ShortBody", ServiceFault::ShortBody},
    {"DropConnection", ServiceFault::DropConnection},
    {"Status500", ServiceFault::Status500},
    {"NotJson", ServiceFault::NotJson},
    {"GarbageBody", ServiceFault::GarbageBody},
    {"WrongTypes", ServiceFault::WrongTypes},
    {"TenMegabyteBody", ServiceFault::HugeBody},
};

class FaultTest : public ServiceFixture, public ::testing::WithParamInterface<FaultCase> {
  protected:
    // Sets the case's fault up; gives the address of the service that plays it (empty when it
    // could not be set up).
    std::string apply(const FaultCase& c) {
        if (c.stopTheService) {
            collector_.stop();
            return baseUrl_;
        }
        return startService(c.fault);
    }

    // The test service answers again, at its old address.
    void restore(const FaultCase& c) {
        if (c.stopTheService) {
            ASSERT_TRUE(collector_.start("127.0.0.1", port_)) << "port " << port_ << " taken";
        }
        collector_.setFaults({});
        reports_.initManager(baseUrl_);
    }

    // What reached the service that played an unanswered fault: the first report only, the
    // back-off window held the others back.
    void expectOnlyTheFirstTried(const FaultCase& c, const std::string& firstUrl) {
        switch (c.fault) {
            case ServiceFault::Silent:
                EXPECT_EQ(silent_.accepted(), 1);
                break;
            case ServiceFault::EndlessContinue:
            case ServiceFault::TrickledHeaders:
            case ServiceFault::ShortBody:
                EXPECT_EQ(stalling_->requests(), 1);
                break;
            case ServiceFault::LateAnswer:
            case ServiceFault::DropConnection: {
                // A connection that closes unanswered after the request was sent on a reused
                // connection makes libcurl send the request once more, on a new connection: the
                // service saw it twice.
                const std::vector<ReceivedRequest> received = collector_.requests();
                ASSERT_THAT(received, Not(IsEmpty()));
                EXPECT_LE(received.size(), c.fault == ServiceFault::DropConnection ? 2u : 1u);
                for (const ReceivedRequest& request : received) {
                    EXPECT_EQ(baseUrl_ + request.target, firstUrl) << "back-off window not kept";
                }
                break;
            }
            default:
                break;  // refused, or never connected: nothing to count
        }
    }
};

TEST_P(FaultTest, EveryReportIsBoundedAndLoggedAndDeliveryIsWholeAgainAfterwards) {
    constexpr int kPreviews = 3;
    const FaultCase& c = GetParam();
    // An answered report reaches the service every time; an unanswered one opens the back-off
    // window that holds back the reports after it.
    const bool answered = test::isAnswered(c.fault);
    expectWholeDelivery("before-", 1);

    log_.clear();
    collector_.clearRequests();
    const std::string url = apply(c);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports_.initManager(url);
    for (int i = 0; i < kPreviews; ++i) {
        const auto took = closeMeasured(std::string(c.name) + "-" + std::to_string(i));
        EXPECT_LT(took.first, kTotalTimeout + kMargin) << "attempt report of preview " << i;
        EXPECT_LT(took.second, kTotalTimeout + kMargin) << "preview report of preview " << i;
    }

    // The back-off's clock stands still: after an unanswered first report the window is open
    // for all the others.
    expectOneVerdictPerReport(2 * kPreviews, url);
    const std::vector<Verdict> found = verdicts(log_.lines());
    ASSERT_THAT(found, SizeIs(2u * kPreviews));
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].ret, answered ? 1 : 0) << found[i].url;
        if (answered || i == 0) {
            test::expectVerdictInfo(c.fault, found[i].info);
        } else {
            EXPECT_THAT(found[i].info, StartsWith("not sent: ")) << i;
        }
    }
    if (answered) {
        // Each report once: nothing is retried.
        const std::vector<ReceivedRequest> received = collector_.requests();
        ASSERT_THAT(received, SizeIs(2u * kPreviews));
        for (size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(baseUrl_ + received[i].target, found[i].url);
        }
    } else {
        expectOnlyTheFirstTried(c, found[0].url);
    }

    ASSERT_NO_FATAL_FAILURE(restore(c));
    if (!answered) {
        // Inside the window the next report is not sent, even to a service that would answer.
        const size_t before = collector_.requests().size();
        const std::string early = uniqueKey("early");
        closePreview(early);
        EXPECT_EQ(collector_.requests().size(), before) << "sent inside the back-off window";
        const std::vector<std::string> held = verdictsForSerial(log_.lines(), early);
        ASSERT_THAT(held, SizeIs(1));
        EXPECT_THAT(held[0], StartsWith("dcLogInfo ret: 0, url: "));
        EXPECT_THAT(verdictInfo(held[0]), StartsWith("not sent: "));
        endFirstWindow();
    }
    expectWholeDelivery("after-", kPreviews);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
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
    {"EndlessContinue", ServiceFault::EndlessContinue, kTotalTimeout},
    {"TrickledHeaders", ServiceFault::TrickledHeaders, kTotalTimeout},
    {"ShortBody", ServiceFault::ShortBody, kTotalTimeout},
};

class ServiceDownStormTest : public ServiceFixture,
                             public ::testing::WithParamInterface<StormCase> {};

TEST_P(ServiceDownStormTest, ClosingTwentyPreviewsCostsAboutOneTimeoutNotEighty) {
    constexpr int kPreviews = 20;
    constexpr int kAttempts = 3;
    const StormCase& c = GetParam();
    std::vector<std::string> keys;
    const std::string url = openAgainst(c.fault, c.name, kPreviews, kAttempts, keys);
    ASSERT_FALSE(url.empty()) << "could not set the service or the previews up";

    const Clock::time_point start = Clock::now();
    for (const std::string& key : keys) {
        registry_.reportMaster(key);
    }
    const milliseconds took = since(start);
    EXPECT_LT(took, 4 * c.timeoutOfOneFailure + milliseconds(1000))
        << "each report seems to have waited for its own time-out";

    const std::vector<std::string> verdicts = verdictLines(log_.lines());
    EXPECT_THAT(verdicts, SizeIs(kPreviews * (kAttempts + 1)));
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 0, url: " + url + "/statistics.do?")));
    if (c.fault == ServiceFault::Silent) {
        EXPECT_EQ(silent_.accepted(), 1) << "only the first report may reach the silent service";
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(registry_.findMaster(key), nullptr) << key;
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
    std::vector<std::string> keys;
    const std::string url = openAgainst(c.fault, c.name, kPreviews, kAttempts, keys);
    ASSERT_FALSE(url.empty()) << "could not set the service or the previews up";

    std::atomic<int> closing{kThreads};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> closers;
    for (int t = 0; t < kThreads; ++t) {
        closers.emplace_back([&, t] {
            for (int i = t; i < kPreviews; i += kThreads) {
                registry_.reportMaster(keys[i]);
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
            timed(probes.addMaster, [&] { registry_.addMaster(key, 1); });
            timed(probes.addSub, [&] { registry_.addSub(key, "sdk-probe", 6, 0); });
            timed(probes.updateFlow, [&] { registry_.updateFlow(key, 1024); });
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
    const std::vector<std::string> verdicts = verdictLines(log_.lines());
    EXPECT_THAT(verdicts, SizeIs(kPreviews * (kAttempts + 1)));
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 0, url: " + url + "/statistics.do?")));
    if (stalling_) {
        EXPECT_LE(stalling_->requests(), kThreads) << "sent after the back-off window opened";
    }

    for (const std::string& key : probes.keys) {
        registry_.reportMaster(key);
    }
    endFirstWindow();
    expectDeliveryResumes();
}

INSTANTIATE_TEST_SUITE_P(Services, StallingServiceTest, ::testing::ValuesIn(kStormCases),
                         [](const ::testing::TestParamInfo<StormCase>& info) {
                             return std::string(info.param.name);
                         });

// Eight client threads keep closing previews while the service goes through every fault and
// back: no report is lost from the log or logged twice, none waits beyond its time-out, and
// once the service answers again every thread's reports all arrive.
TEST_F(FaultFixture, EightThreadsThroughAFlappingService) {
    constexpr int kThreads = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> closings{0};
    std::vector<milliseconds> slowest(kThreads, milliseconds(0));
    std::vector<std::thread> clients;
    for (int thread = 0; thread < kThreads; ++thread) {
        clients.emplace_back([&, thread] {
            for (int i = 0; !stop.load(); ++i) {
                const std::string key = "flap-" + std::to_string(thread) + "-" + std::to_string(i);
                const auto took = closeMeasured(key);
                slowest[thread] = std::max({slowest[thread], took.first, took.second});
                ++closings;
            }
        });
    }

    const auto phase = [&](const test::Faults& faults, milliseconds length) {
        collector_.setFaults(faults);
        std::this_thread::sleep_for(length);
    };
    const auto faults = [](ServiceFault fault) {
        return test::serviceFaults(fault, kTotalTimeout + milliseconds(300));
    };
    phase({}, milliseconds(200));
    phase(faults(ServiceFault::Status500), milliseconds(300));
    phase(faults(ServiceFault::GarbageBody), milliseconds(300));
    phase(faults(ServiceFault::DropConnection), milliseconds(300));
    phase(faults(ServiceFault::LateAnswer), kTotalTimeout + milliseconds(500));
    collector_.stop();
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(collector_.start("127.0.0.1", port_)) << "port " << port_ << " taken";
    phase({}, milliseconds(300));
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }

    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_LT(slowest[thread], kTotalTimeout + kMargin) << "thread " << thread;
    }
    // Two reports per closing, each with its address line and one verdict line for it.
    const std::vector<test::LogLine> lines = log_.lines();
    EXPECT_THAT(multiLineMessages(lines), IsEmpty());
    const std::vector<std::string> urls = reportedUrls(lines);
    const std::vector<Verdict> found = verdicts(lines);
    const size_t reports = 2u * static_cast<size_t>(closings.load());
    EXPECT_THAT(urls, SizeIs(reports));
    ASSERT_THAT(found, SizeIs(reports));
    std::map<std::string, int> verdictsOf;
    size_t unanswered = 0;
    size_t refusedByStatus = 0;
    for (const Verdict& verdict : found) {
        EXPECT_NE(verdict.ret, -1);
        ++verdictsOf[verdict.url];
        unanswered += verdict.ret == 0 ? 1 : 0;
        refusedByStatus += verdict.ret == 1 && verdict.info != "accepted" ? 1 : 0;
    }
    // The clients really went through the faults.
    EXPECT_GT(unanswered, 0u);
    EXPECT_GT(refusedByStatus, 0u);
    for (const std::string& url : urls) {
        EXPECT_EQ(verdictsOf[url], 1) << url;
    }
    EXPECT_EQ(verdictsOf.size(), urls.size()) << "a verdict for an address never reported";

    // Back to normal once the window has passed: every thread's reports arrive whole.
    ASSERT_TRUE(waitForAcceptance(milliseconds(70000)));
    log_.clear();
    collector_.clearRequests();
    clients.clear();
    for (int thread = 0; thread < kThreads; ++thread) {
        clients.emplace_back([&, thread] {
            for (int i = 0; i < 5; ++i) {
                closeMeasured("last-" + std::to_string(thread) + "-" + std::to_string(i));
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const std::vector<ReceivedRequest> requests = collector_.requests();
    EXPECT_THAT(requests, SizeIs(2u * kThreads * 5));
    std::set<std::string> serials;
    for (const ReceivedRequest& request : reportsTo(requests, kMasterTable)) {
        EXPECT_TRUE(serials.insert(param(request, "sn").value_or("")).second) << request.target;
    }
    EXPECT_THAT(serials, SizeIs(static_cast<size_t>(kThreads * 5)));
    for (const Verdict& verdict : verdicts(log_.lines())) {
        EXPECT_EQ(verdict.ret, 1) << verdict.url;
        EXPECT_EQ(verdict.info, "accepted") << verdict.url;
    }
}

}  // namespace
}  // namespace ombrex::reliability
