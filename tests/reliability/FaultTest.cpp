// The statistics service misbehaving in every way the test service plays, and coming back: no
// report crashes or hangs the client, each leaves one verdict line, and delivery is whole again
// once the service answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ServiceFaults.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr milliseconds kTotalTimeout{OMBREX_RELIABILITY_TOTAL_TIMEOUT_MS};
// What one report may take beyond its time-out on a busy or sanitised machine.
constexpr milliseconds kMargin{1500};
// How long reports are held back after the first one that got no answer.
constexpr milliseconds kFirstBackoffWindow{1000};

// The play type of the previews that only test whether the service accepts reports again.
constexpr int32_t kProbePlayType = 9999;
constexpr char kProbeMark[] = "&playtype=9999";

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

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

    // Every report logged its address and then one verdict for that address, all on one line.
    void expectOneVerdictPerReport(size_t reports) {
        const std::vector<test::LogLine> lines = log_.lines();
        EXPECT_THAT(multiLineMessages(lines), IsEmpty());
        const std::vector<std::string> urls = reportedUrls(lines);
        const std::vector<Verdict> found = verdicts(lines);
        ASSERT_THAT(urls, SizeIs(reports));
        ASSERT_THAT(found, SizeIs(reports));
        for (size_t i = 0; i < reports; ++i) {
            EXPECT_EQ(found[i].url, urls[i]);
            EXPECT_THAT(urls[i], StartsWith(baseUrl_ + "/statistics.do?systemName="));
        }
    }

    CReportManager& reports_ = Base::CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = Base::CSingleton<COmbrexInfoManager>::Instance();
    test::LogCapture log_;
    test::StatisticsService collector_;
    int port_ = 0;
    std::string baseUrl_;
};

using test::ServiceFault;

// A late answer comes this long after the request.
constexpr milliseconds kLateAnswer = kTotalTimeout + milliseconds(700);

struct FaultCase {
    const char* name;
    ServiceFault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Refused: the service stops and comes back on the same port.
const FaultCase kFaultCases[] = {
    {"Refused", ServiceFault::Refused},         {"LateAnswer", ServiceFault::LateAnswer},
    {"Status500", ServiceFault::Status500},     {"DropConnection", ServiceFault::DropConnection},
    {"GarbageBody", ServiceFault::GarbageBody}, {"WrongTypes", ServiceFault::WrongTypes},
    {"HugeBody", ServiceFault::HugeBody},
};

class FaultTest : public FaultFixture, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void apply(ServiceFault fault) {
        if (fault == ServiceFault::Refused) {
            collector_.stop();
        } else {
            collector_.setFaults(test::serviceFaults(fault, kLateAnswer));
        }
    }

    void restore(ServiceFault fault) {
        if (fault == ServiceFault::Refused) {
            ASSERT_TRUE(collector_.start("127.0.0.1", port_)) << "port " << port_ << " taken";
        }
        collector_.setFaults({});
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
    apply(c.fault);
    Clock::time_point firstFailure{};
    for (int i = 0; i < kPreviews; ++i) {
        const auto took = closeMeasured(std::string(c.name) + "-" + std::to_string(i));
        if (i == 0) {
            firstFailure = Clock::now();
        }
        EXPECT_LT(took.first, kTotalTimeout + kMargin) << "attempt report of preview " << i;
        EXPECT_LT(took.second, kTotalTimeout + kMargin) << "preview report of preview " << i;
    }

    // The reports after the first one come right after it, inside the back-off window when
    // the first got no answer.
    const bool windowSurelyOpen = since(firstFailure) < kFirstBackoffWindow / 2;
    expectOneVerdictPerReport(2 * kPreviews);
    const std::vector<Verdict> found = verdicts(log_.lines());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].ret, answered ? 1 : 0) << found[i].url;
        if (answered || i == 0) {
            test::expectVerdictInfo(c.fault, found[i].info);
        } else if (windowSurelyOpen) {
            EXPECT_THAT(found[i].info, StartsWith("not sent: ")) << i;
        }
    }
    const std::vector<ReceivedRequest> received = collector_.requests();
    if (answered) {
        // Each report once: nothing is retried.
        ASSERT_THAT(received, SizeIs(2u * kPreviews));
        for (size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(baseUrl_ + received[i].target, found[i].url);
        }
    } else if (c.fault != ServiceFault::Refused) {
        // Only the first report was tried; the window held the others back.
        // Only the first report was tried; the window held the others back. A connection that
        // closes unanswered after the request was sent on a reused connection makes libcurl
        // send the request once more, on a new connection: the service saw it twice.
        ASSERT_THAT(received, Not(IsEmpty()));
        EXPECT_LE(received.size(), c.fault == ServiceFault::DropConnection ? 2u : 1u);
        for (const ReceivedRequest& request : received) {
            EXPECT_EQ(baseUrl_ + request.target, found[0].url) << "back-off window not kept";
        }
    }

    restore(c.fault);
    if (!answered) {
        std::this_thread::sleep_until(firstFailure + kFirstBackoffWindow + milliseconds(300));
    }
    expectWholeDelivery("after-", kPreviews);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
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
