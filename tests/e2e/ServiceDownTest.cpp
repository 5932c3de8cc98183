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
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/e2e/E2eSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/ServiceFaults.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/VerdictLog.h"

namespace ombrex::e2e {

// Reading the reports the service received.
using namespace ombrex::test;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Uses the steady clock, so a change of the wall clock cannot disturb a time bound; fractions of a
// millisecond are cut off.
milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Owns the test service and whichever misbehaving service a test points the library at. The
// back-off's clock moves only when the test moves it, so a window stays open however slowly
// the machine runs.
class ServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        useTestEnvironment();
        // The function captures this fixture, so it must not stay installed after the test:
        // TearDown() puts the real clock back.
        commlayer::reportBackoff().setClock([this] {
            return commlayer::ConnectionBackoff::Clock::time_point(nowMs_.load() * 1ms);
        });
        commlayer::reportBackoff().recordAnswer();
        // If this fails, gtest skips the test body but still runs TearDown().
        ASSERT_TRUE(collector_.start());
        reports().initManager(collector_.baseUrl());
    }

    // Stops the servers whichever of them the test used. Only stalling_ needs a check, because it
    // is null until startStalling() makes one.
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
    // Calls reports() first, so the report manager's Instance() is reached before the registry's,
    // whichever accessor a test uses first.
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
            case ServiceFault::EndlessContinue:
                return startStalling(StallingServer::Stall::EndlessContinue);
            case ServiceFault::TrickledHeaders:
                return startStalling(StallingServer::Stall::TrickledHeaders);
            case ServiceFault::ShortBody:
                return startStalling(StallingServer::Stall::ShortBody);
            default:
                collector_.setFaults(serviceFaults(fault, kTotalTimeout + milliseconds(2000)));
                return collector_.baseUrl();
        }
    }

    std::string startStalling(StallingServer::Stall stall) {
        stalling_ = std::make_unique<StallingServer>(stall);
        return stalling_->start() ? stalling_->baseUrl() : std::string();
    }

    // Opens a preview without attempts (one report) and closes it; gives how long the closing
    // took.
    static milliseconds closePreview(const std::string& key) {
        // An EXPECT, since the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_NE(registry().addMaster(key, 1), nullptr) << key;
        registry().updateBase(key, key, 1, 1);
        // Started after the preview is set up, so only the closing is timed. The tests read the
        // log right after this function returns and so count on reportMaster having finished the
        // report by then.
        const Clock::time_point start = Clock::now();
        registry().reportMaster(key);
        return since(start);
    }

    // Opens `previews` previews with `attempts` attempts each, appending their keys to `keys`.
    static void openPreviews(const std::string& stem, int previews, int attempts,
                             std::vector<std::string>& keys) {
        // A preview opened here gives one report for itself and one for each attempt when it is
        // closed: with 3 attempts, 4 reports. A failed ASSERT leaves only this function, which is
        // why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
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

    // The service answers again: one closing reaches the service and is accepted.
    void expectDeliveryResumes() {
        // A test may have left the collector itself misbehaving, so its faults are cleared before
        // the library is pointed at it. An open back-off window must be ended by the caller first,
        // or the closing below would be held back.
        collector_.setFaults({});
        reports().initManager(collector_.baseUrl());
        // Counted first because the collector may already hold requests from earlier in the test.
        // The ASSERT on the new size also guards the requests.back() after it.
        const size_t before = collector_.requests().size();
        const std::string key = uniqueKey("back");
        closePreview(key);
        const std::vector<ReceivedRequest> requests = collector_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(valueOf(requests.back(), "sn"), key);
        const std::vector<std::string> verdicts = verdictsForSerial(log_.lines(), key);
        ASSERT_THAT(verdicts, SizeIs(1));
        // The 1 only says that an answer came, and a faulty service can give one too; the info
        // text is what shows that the report was accepted.
        EXPECT_THAT(verdicts[0], StartsWith("dcLogInfo ret: 1, url: " + collector_.baseUrl()));
        EXPECT_EQ(verdictInfo(verdicts[0]), "accepted");
    }

    std::atomic<long long> nowMs_{1000000};
    test::StatisticsService collector_;
    std::optional<RefusedPort> refused_;
    StalledPort stalled_;
    test::SilentServer silent_;
    std::unique_ptr<StallingServer> stalling_;
    test::LogCapture log_;
};

// The name serves as the suffix of the test's name and as the stem of its key, so it must be
// unique in its table and hold only letters, digits and underscores, as gtest demands.
struct DownCase {
    const char* name;
    ServiceFault fault;
};

// gtest finds this by argument-dependent lookup and prints the name for the parameter instead of
// its raw bytes.
void PrintTo(const DownCase& c, std::ostream* os) {
    *os << c.name;
}

const DownCase kDownCases[] = {
    {"Refused", ServiceFault::Refused},
    {"ConnectTimesOut", ServiceFault::ConnectTimesOut},
    {"Silent", ServiceFault::Silent},
    {"SlowerThanTimeout", ServiceFault::LateAnswer},
    {"EndlessContinue", ServiceFault::EndlessContinue},
    {"TrickledHeaders", ServiceFault::TrickledHeaders},
    {"ShortBody", ServiceFault::ShortBody},
    {"Status500", ServiceFault::Status500},
    {"NotJson", ServiceFault::NotJson},
    {"TenMegabyteBody", ServiceFault::HugeBody},
};

class ServiceDownTest : public ServiceFixture, public ::testing::WithParamInterface<DownCase> {};

// Closes one preview against the faulty service, checks the time and the verdict, then, if no
// answer came, checks that the next report is held back. Each case ends with a normal delivery.
TEST_P(ServiceDownTest, ReportIsBoundedAndLoggedAndDeliveryResumes) {
    const DownCase& c = GetParam();
    // Decides both the expected "ret" digit and whether a back-off window should be open after the
    // first report.
    const bool answered = isAnswered(c.fault);
    const std::string url = startService(c.fault);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    const std::string key = uniqueKey(c.name);
    const milliseconds took = closePreview(key);
    EXPECT_LT(took, kTotalTimeout + kMargin);

    const std::vector<std::string> verdicts = verdictsForSerial(log_.lines(), key);
    ASSERT_THAT(verdicts, SizeIs(1));
    EXPECT_THAT(verdicts[0], StartsWith(std::string("dcLogInfo ret: ") + (answered ? "1" : "0") +
                                        ", url: " + url + "/statistics.do?systemName="));
    expectVerdictInfo(c.fault, verdictInfo(verdicts[0]));

    if (!answered) {
        // Inside the window the next report is not sent, even to a service that would answer.
        collector_.setFaults({});
        reports().initManager(collector_.baseUrl());
        // The comparison is with this count and not with zero, because under LateAnswer the
        // collector may already hold the request that timed out.
        const size_t before = collector_.requests().size();
        const std::string early = uniqueKey("early");
        closePreview(early);
        EXPECT_EQ(collector_.requests().size(), before) << "sent inside the back-off window";
        const std::vector<std::string> held = verdictsForSerial(log_.lines(), early);
        ASSERT_THAT(held, SizeIs(1));
        // A report that is held back must still leave exactly one verdict, with ret 0 and a reason
        // that starts with "not sent: ".
        EXPECT_THAT(held[0], StartsWith("dcLogInfo ret: 0, url: "));
        EXPECT_THAT(verdictInfo(held[0]), StartsWith("not sent: "));
        // Without this the window would still be open, since the test's clock stands still, and
        // the delivery checked below would be held back too.
        endFirstWindow();
    }
    expectDeliveryResumes();
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceDownTest, ::testing::ValuesIn(kDownCases),
                         [](const ::testing::TestParamInfo<DownCase>& info) {
                             return std::string(info.param.name);
                         });

// Adds to the fault the time-out that ends it, from which the tests work out their time bounds.
struct StormCase {
    const char* name;
    ServiceFault fault;
    milliseconds timeoutOfOneFailure;  // what the first unanswered report waits for
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.name;
}

// Only faults that end in a time-out are listed, since waiting is what could add up over many
// reports. ConnectTimesOut never gets a connection and ends at the connect time-out; the others
// run into the total one.
const StormCase kStormCases[] = {
    {"ConnectTimesOut", ServiceFault::ConnectTimesOut, kConnectTimeout},
    {"Silent", ServiceFault::Silent, kTotalTimeout},
    {"EndlessContinue", ServiceFault::EndlessContinue, kTotalTimeout},
    {"TrickledHeaders", ServiceFault::TrickledHeaders, kTotalTimeout},
    {"ShortBody", ServiceFault::ShortBody, kTotalTimeout},
};

class ServiceDownStormTest : public ServiceFixture,
                             public ::testing::WithParamInterface<StormCase> {};

// Closes 20 previews of 3 attempts one after another, which makes 20 * (3 + 1) = 80 reports. The
// first one waits out its time-out and opens the back-off window; as the clock does not move, the
// window stays open and the other 79 must fail without waiting.
TEST_P(ServiceDownStormTest, ClosingTwentyPreviewsCostsAboutOneTimeoutNotEighty) {
    constexpr int kPreviews = 20;
    constexpr int kAttempts = 3;
    const StormCase& c = GetParam();
    const std::string url = startService(c.fault);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(openPreviews(c.name, kPreviews, kAttempts, keys));

    const Clock::time_point start = Clock::now();
    for (const std::string& key : keys) {
        registry().reportMaster(key);
    }
    const milliseconds took = since(start);
    // One time-out is expected. Four and a second leave room for a slow machine, yet stay far
    // below the 80 that separate waits would cost.
    EXPECT_LT(took, 4 * c.timeoutOfOneFailure + milliseconds(1000))
        << "each report seems to have waited for its own time-out";

    const std::vector<std::string> verdicts = verdictLines(log_.lines());
    // Reports that are held back count here too, so 80 lines are due. The size check also matters
    // for the next one, because Each() accepts an empty list.
    EXPECT_THAT(verdicts, SizeIs(kPreviews * (kAttempts + 1)));
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 0, url: " + url + "/statistics.do?")));
    if (c.fault == ServiceFault::Silent) {
        EXPECT_EQ(silent_.accepted(), 1) << "only the first report may reach the silent service";
    }
    // A closed preview must leave the registry even though its reports were not delivered.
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
    // The probing thread alone writes these fields and the test reads them after joining it, so
    // they need no lock.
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
    const std::string url = startService(c.fault);
    ASSERT_FALSE(url.empty()) << "could not set the service up";
    reports().initManager(url);

    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(openPreviews(c.name, kPreviews, kAttempts, keys));

    // Counts the closers still at work; the prober stops early once it reaches 0.
    std::atomic<int> closing{kThreads};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> closers;
    for (int t = 0; t < kThreads; ++t) {
        closers.emplace_back([&, t] {
            // Deals the keys out in strides so that no preview is closed twice: thread 1 takes 1,
            // 5, 9, 13 and 17, five of the twenty.
            for (int i = t; i < kPreviews; i += kThreads) {
                registry().reportMaster(keys[i]);
            }
            --closing;
        });
    }
    // While the first reports surely still wait (half their time-out), calls on other keys.
    Probes probes;
    std::thread prober([&] {
        // Keeps the longest call, not an average, since a single blocked call is enough to show
        // that a closing holds up others.
        const auto timed = [](milliseconds& longest, const auto& call) {
            const Clock::time_point before = Clock::now();
            call();
            longest = std::max(longest, since(before));
        };
        const Clock::time_point until = start + c.timeoutOfOneFailure / 2;
        // The first round runs even if the thread starts late; with no round the times would stay
        // 0 and the limits below would pass without having tested anything.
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
    // Taken before the prober is joined, so its last round does not count towards the closings'
    // time.
    const milliseconds took = since(start);
    prober.join();

    // Tighter than in the one-thread test: reports already under way wait side by side, so
    // together they may cost one time-out plus the margin.
    EXPECT_LT(took.count(), (c.timeoutOfOneFailure + kMargin).count())
        << "the closings waited for more than one time-out";
    EXPECT_LT(probes.addMaster.count(), kQuickCall.count());
    EXPECT_LT(probes.addSub.count(), kQuickCall.count()) << "addSub waited for a closing's report";
    EXPECT_LT(probes.updateFlow.count(), kQuickCall.count())
        << "updateFlow waited for a closing's report";
    const std::vector<std::string> verdicts = verdictLines(log_.lines());
    EXPECT_THAT(verdicts, SizeIs(kPreviews * (kAttempts + 1)));
    EXPECT_THAT(verdicts, Each(StartsWith("dcLogInfo ret: 0, url: " + url + "/statistics.do?")));
    // Null for ConnectTimesOut and Silent, which use other servers. Each thread can have one
    // report under way before the first failure opens the window, hence up to four requests.
    if (stalling_) {
        EXPECT_LE(stalling_->requests(), kThreads) << "sent after the back-off window opened";
    }

    // Closes the probes' previews only now, as their reports would add to the 80 verdicts counted
    // above. It must also come before endFirstWindow(): with the window still open they are held
    // back, while after it they would go to the stalling service and wait.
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
