// Which operations of other threads wait while a report waits for a slow service: none, whether
// the report is one of a closing's attempts or the preview's own, since no report is sent under
// a registry lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using std::chrono::milliseconds;

// Longer than any wait below: the slow answer only ends when the test stops the service.
constexpr milliseconds kSlowAnswer{30000};
// Long enough for an operation that does not wait to be done on a loaded machine.
constexpr milliseconds kQuickLimit{10000};

// One operation run on a thread of its own.
class Operation {
  public:
    Operation(std::string name, std::function<void()> body)
        : name_(std::move(name)), thread_([this, body = std::move(body)] {
              body();
              done_ = true;
          }) {}
    ~Operation() { thread_.join(); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    const std::string& name() const { return name_; }
    bool done() const { return done_.load(); }
    bool finishesWithin(milliseconds limit) const {
        return waitUntil([this] { return done(); }, limit);
    }

  private:
    std::string name_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class WaitingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(collector_.start());
        reports_.initManager(collector_.baseUrl());
        test::Faults slow;
        slow.delay = kSlowAnswer;
        collector_.setFaults(slow);
    }
    // The slow answers end with the service; the operations' threads are joined after that.
    void TearDown() override {
        collector_.stop();
        operations_.clear();
    }

    // Starts closing `key` on a thread of its own and waits until its first report has reached
    // the slow service.
    const Operation& startSlowClosing(const std::string& key) {
        const Operation& closing =
            start("reportMaster", [this, key] { registry_.reportMaster(key); });
        EXPECT_TRUE(waitUntil([this] { return !collector_.requests().empty(); }, kQuickLimit))
            << "the closing sent nothing";
        return closing;
    }

    const Operation& start(const std::string& name, std::function<void()> body) {
        operations_.push_back(std::make_unique<Operation>(name, std::move(body)));
        return *operations_.back();
    }

    // Each operation is done while `slow` still waits.
    void expectNoWait(const Operation& slow,
                      const std::vector<std::pair<std::string, std::function<void()>>>& calls) {
        for (const auto& call : calls) {
            const Operation& operation = start(call.first, call.second);
            EXPECT_TRUE(operation.finishesWithin(kQuickLimit)) << call.first << " waited";
            EXPECT_FALSE(slow.done())
                << "the slow report ended early; " << call.first << " proves nothing";
        }
    }

    CReportManager& reports_ = Base::CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = Base::CSingleton<COmbrexInfoManager>::Instance();
    test::StatisticsService collector_;
    std::vector<std::unique_ptr<Operation>> operations_;
};

struct SlowReport {
    const char* name;
    bool withAttempt;  // the slow closing's first report is an attempt's, else the preview's
};

class WaitingForTest : public WaitingTest, public ::testing::WithParamInterface<SlowReport> {};

TEST_P(WaitingForTest, WhileAReportWaitsNothingElseDoes) {
    registry_.addMaster("slow", 1);
    if (GetParam().withAttempt) {
        registry_.addSub("slow", "sdk-slow", 6, 0);
    }
    registry_.addMaster("other", 1);
    registry_.addSub("other", "sdk-other", 6, 0);
    registry_.addMaster("closing", 1);
    // Held by the client: closing it reports nothing yet.
    std::shared_ptr<struTackStreamMaster> held = registry_.findMaster("closing");
    std::shared_ptr<struTackStreamSub> heldSub = registry_.addSub("closing", "sdk-held", 6, 0);

    const Operation& slow = startSlowClosing("slow");
    ASSERT_EQ(param(collector_.requests().front(), "systemName"),
              GetParam().withAttempt ? kSubTable : kMasterTable);

    expectNoWait(
        slow, {
                  {"addMaster", [this] { registry_.addMaster("new", 1); }},
                  {"findMaster", [this] { registry_.findMaster("other"); }},
                  {"updateBase", [this] { registry_.updateBase("new", "sn", 1, 1); }},
                  {"updateData_t", [this] { registry_.updateData_t("new"); }},
                  {"updateDisplay_t", [this] { registry_.updateDisplay_t("new"); }},
                  {"updateR", [this] { registry_.updateR("other", 4); }},
                  {"addReprDevice", [this] { registry_.addReprDevice("sn", 2); }},
                  {"existAndDelRepr", [this] { registry_.existAndDelRepr("sn", 2); }},
                  {"addSub", [this] { registry_.addSub("other", "sdk-late", 6, 0); }},
                  {"updateFlow", [this] { registry_.updateFlow("other", 1); }},
                  {"reportMaster of a key not open", [this] { registry_.reportMaster("none"); }},
                  {"reportMaster of a held preview", [this] { registry_.reportMaster("closing"); }},
              });
    EXPECT_FALSE(registry_.findMaster("closing"));

    collector_.stop();
    EXPECT_TRUE(slow.finishesWithin(kQuickLimit));
}

INSTANTIATE_TEST_SUITE_P(Reports, WaitingForTest,
                         ::testing::Values(SlowReport{"Attempt", true},
                                           SlowReport{"Preview", false}),
                         [](const ::testing::TestParamInfo<SlowReport>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrex::reliability
