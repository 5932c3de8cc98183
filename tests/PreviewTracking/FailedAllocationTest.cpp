// Calls of the registry that run out of memory: each allocation a call makes is failed in turn.
// A call that fails changes nothing and reports nothing; the run in which no allocation fails
// does what the call always does.

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/ReportAddress.h"

namespace ombrex {
namespace test {
namespace {

using FailedAllocationTest = TrackingTest;

// What one run of a call with one failing allocation gave.
struct FailedRun {
    bool failed = false;  // the armed allocation failed during the call
    bool threw = false;   // the call ended with std::bad_alloc
};

FailedRun runFailing(long allocation, const std::function<void()>& call) {
    FailedRun run;
    failAllocation(allocation);
    try {
        call();
    } catch (const std::bad_alloc&) {
        run.threw = true;
    }
    run.failed = allocationFailed();
    failAllocation(0);
    return run;
}

// Runs `call` with its first, second, ... allocation failing until a run needs no failing
// allocation; `unchanged` checks the registry after each failed run. Every failure must reach
// the caller. Gives the number of failed runs.
int failEachAllocation(const std::function<void()>& call, const std::function<void()>& unchanged) {
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const FailedRun run = runFailing(n, call);
        if (!run.failed) {
            EXPECT_FALSE(run.threw);
            return static_cast<int>(n - 1);
        }
        EXPECT_TRUE(run.threw) << "the failure did not reach the caller";
        EXPECT_EQ(RecordingTransport::count(), 0u) << "a failed call reported";
        unchanged();
        if (::testing::Test::HasFailure())
            return static_cast<int>(n);
    }
}

void setCounters(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    liveTotal = 4;
    quentaLive = 2;
    cycle = 40;
}

TEST_F(FailedAllocationTest, AddMasterThatFailsOpensAndReportsNothing) {
    const std::string k = key("a preview whose key does not fit in place");
    std::shared_ptr<struTackStreamMaster> opened;
    const int failures = failEachAllocation([&] { opened = registry().addMaster(k, 4); },
                                            [&] { EXPECT_FALSE(registry().findMaster(k)); });
    EXPECT_GT(failures, 1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(registry().findMaster(k), opened);
    EXPECT_EQ(opened->record->clnver, kInstalledVersion);
    EXPECT_EQ(opened->record->playtype, 4);
    opened.reset();
    registry().reportMaster(k);
    EXPECT_EQ(RecordingTransport::count(), 1u);
}

TEST_F(FailedAllocationTest, AddSubThatFailsLeavesSeqAndStopTimesAsTheyWere) {
    const std::string k = key("a preview whose key does not fit in place");
    ASSERT_TRUE(registry().addMaster(k, 1));
    registry().updateBase(k, "SN-OOM-1", 1, 1);  // a uuid too long to be kept in place
    std::shared_ptr<struTackStreamSub> first = registry().addSub(k, "sdk-first", 6, 5);
    std::shared_ptr<struTackStreamSub> second = registry().addSub(k, "sdk-second", 6, 0);
    const std::string firstStop = first->record->sst;
    ASSERT_EQ(firstStop, second->record->sbt);

    std::shared_ptr<struTackStreamSub> third;
    const int failures = failEachAllocation(
        [&] { third = registry().addSub(k, "sdk-third, an identifier not kept in place", 11, 0); },
        [&] {
            EXPECT_EQ(first->record->sst, firstStop);
            EXPECT_EQ(second->record->sst, "") << "stopped by an attempt that never started";
        });
    EXPECT_GT(failures, 1);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->record->seq, 2);
    EXPECT_EQ(second->record->sst, third->record->sbt);
    EXPECT_EQ(first->record->sst, firstStop);

    // A key without subs yet: a failure leaves no list behind, so the first attempt is seq 0.
    const std::string fresh = key("a key that has no subs before the call");
    std::shared_ptr<struTackStreamSub> only;
    failEachAllocation([&] { only = registry().addSub(fresh, "sdk-only", 5, 0); }, [] {});
    ASSERT_TRUE(only);
    EXPECT_EQ(only->record->seq, 0);

    first.reset();
    second.reset();
    third.reset();
    registry().reportMaster(k);
    std::vector<std::string> seqs;
    for (const ReportAddress& sub :
         reportsOfTable(RecordingTransport::addresses(), "6917_video_preview_sub")) {
        seqs.push_back(sub.value("seq"));
    }
    EXPECT_EQ(seqs, (std::vector<std::string>{"0", "1", "2"}));
}

// A closing that fails before anything is stored leaves the preview open as it was; one whose
// failure hit a report (which is dropped, as any failed report) or a log line has closed the
// preview, and what it did report is right.
TEST_F(FailedAllocationTest, ReportMasterThatFailsLeavesThePreviewOpenAsItWas) {
    registry().setCallBack(&setCounters, nullptr);
    int threw = 0;
    int closed = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const std::string k = key("preview " + std::to_string(n));
        std::weak_ptr<struTackStreamMaster> master = registry().addMaster(k, 1);
        registry().updateBase(k, "SN-OOM-2", 1, 1);
        std::weak_ptr<struTackStreamSub> first = registry().addSub(k, "sdk-first", 6, 5);
        registry().updateFlow(k, 3000);
        std::weak_ptr<struTackStreamSub> second = registry().addSub(k, "sdk-second", 11, 0);
        registry().updateFlow(k, 5000);
        const std::string firstStop = first.lock()->record->sst;
        RecordingTransport::reset();

        const FailedRun run = runFailing(n, [&] { registry().reportMaster(k); });
        if (!run.failed) {
            EXPECT_FALSE(run.threw);
            EXPECT_EQ(RecordingTransport::count(), 3u);
            break;
        }
        const std::vector<std::string> sent = RecordingTransport::addresses();
        if (run.threw) {
            ++threw;
            EXPECT_TRUE(sent.empty()) << "a failed call reported";
            ASSERT_TRUE(registry().findMaster(k)) << "closed by a call that failed";
            const protocol::VideoPreviewMaster& m = *master.lock()->record;
            EXPECT_EQ(m.stop_t, "");
            EXPECT_EQ(m.pw, "");
            EXPECT_EQ(m.via, -1);
            EXPECT_EQ(first.lock()->record->flow, "3000");
            EXPECT_EQ(first.lock()->record->sst, firstStop);
            EXPECT_EQ(second.lock()->record->flow, "5000");
            EXPECT_EQ(second.lock()->record->sst, "");
        } else {
            ++closed;
            EXPECT_FALSE(registry().findMaster(k));
            // The failure hit one report (dropped) or only a log line.
            EXPECT_GE(sent.size(), 2u);
            EXPECT_LE(sent.size(), 3u);
            for (const std::string& address : sent) {
                const ReportAddress report = parseReportAddress(address);
                if (report.systemName() == "6917_video_preview_master") {
                    EXPECT_EQ(report.value("via"), "20");
                    EXPECT_EQ(report.value("pw"), "liveTotal:5, quentaLive:3, cycle:40");
                } else if (report.value("seq") == "0") {
                    EXPECT_EQ(report.value("flow"), "2");
                    EXPECT_EQ(report.value("sst"), firstStop);
                } else {
                    EXPECT_EQ(report.value("seq"), "1");
                    EXPECT_EQ(report.value("flow"), "4");
                    EXPECT_EQ(report.value("sbt"), firstStop);
                }
            }
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(threw, 0);
    EXPECT_GT(closed, 0);
}

}  // namespace
}  // namespace test
}  // namespace ombrex
