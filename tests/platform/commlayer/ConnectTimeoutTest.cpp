// The connect time-out is a time-out of its own: a report to a port that never completes a
// connection fails after the (short) connect time-out, long before the (long) total one.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "platform/commlayer/ReportDclogCommon.h"
#include "platform/http/HttpSettings.h"
#include "tests/support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{200};
constexpr milliseconds kTotalTimeout{20000};

// Runs before main, so before the transport first reads its settings.
[[maybe_unused]] const bool kTimeoutsSet = [] {
    setenv(ombrex::http::kConnectTimeoutVariable, std::to_string(kConnectTimeout.count()).c_str(),
           1);
    setenv(ombrex::http::kTotalTimeoutVariable, std::to_string(kTotalTimeout.count()).c_str(), 1);
    return true;
}();

TEST(ConnectTimeoutTest, ReportToAPortThatNeverAcceptsEndsAtTheConnectTimeout) {
    ombrex::test::StalledPort stalled;
    ASSERT_TRUE(stalled.start()) << "could not fill the listener's queue";
    commlayer::reportBackoff().recordAnswer();

    protocol::DclogRspData reply;
    const Clock::time_point start = Clock::now();
    const bool answered = commlayer::CReportDclogCommon::request(
        reply, stalled.baseUrl() + "/statistics.do?a=1", false);
    const milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

    EXPECT_FALSE(answered);
    EXPECT_EQ(reply.dclogRsp.state, 0);
    EXPECT_GE(took.count(), (kConnectTimeout - milliseconds(50)).count());
    // A hang bound, not a speed target: only a connect left to the total time-out gets near it.
    EXPECT_LT(took.count(), (kTotalTimeout / 2).count()) << reply.dclogRsp.outbuf;
    commlayer::reportBackoff().recordAnswer();
}

}  // namespace
