/*
 * Drives a ConnectionBackoff through failures and answers on a hand-moved clock, so a minute-long
 * window is tested without waiting. The tests report outcomes with recordNoAnswer and
 * recordAnswer, move the time with advance(), then read blocked() and window(). Order matters: a
 * failure after the window has run out doubles it, while one inside it does not.
 */
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/commlayer/ConnectionBackoff.h"

namespace {

using commlayer::ConnectionBackoff;
using std::chrono::milliseconds;

class BackoffTest : public ::testing::Test {
  protected:
    void advance(std::chrono::microseconds step) { now_ += step; }

    ConnectionBackoff::Clock::time_point now_{};
    // The lambda reads now_ at each call, so advance() takes effect at once. now_ is declared
    // first and so is initialised before the object that reads it.
    ConnectionBackoff backoff_{[this] { return now_; }};
};

TEST_F(BackoffTest, NothingIsBlockedBeforeAFailure) {
    EXPECT_FALSE(backoff_.blocked());
    EXPECT_EQ(backoff_.window(), milliseconds(0));
    backoff_.recordAnswer();
    EXPECT_FALSE(backoff_.blocked());
}

TEST_F(BackoffTest, FirstFailureBlocksForOneSecondAndSaysWhy) {
    backoff_.recordNoAnswer("Connection refused");
    auto block = backoff_.blocked();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->remaining, milliseconds(1000));
    EXPECT_EQ(block->lastError, "Connection refused");

    // 0.5 ms of the 1000 ms are left here; rounding down would report 0 while still blocked.
    advance(std::chrono::microseconds(999500));
    block = backoff_.blocked();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->remaining, milliseconds(1)) << "rounded up, never zero while blocked";

    advance(std::chrono::microseconds(500));
    EXPECT_FALSE(backoff_.blocked());
}

TEST_F(BackoffTest, WindowDoublesWhileFailuresGoOnUpToOneMinute) {
    const std::vector<long> expectedWindows = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const long expected : expectedWindows) {
        backoff_.recordNoAnswer("timed out");
        EXPECT_EQ(backoff_.window(), milliseconds(expected));
        ASSERT_TRUE(backoff_.blocked());
        EXPECT_EQ(backoff_.blocked()->remaining, milliseconds(expected));
        // Each window must run out before the next failure, or it would restart at the same
        // length. After 32000 the doubled 64000 is capped at 60000.
        advance(milliseconds(expected - 1));
        EXPECT_TRUE(backoff_.blocked()) << expected;
        advance(milliseconds(1));
        EXPECT_FALSE(backoff_.blocked()) << expected;
    }
}

TEST_F(BackoffTest, FailureInsideTheWindowRestartsItWithoutDoubling) {
    backoff_.recordNoAnswer("first");
    // 400 ms are left when the second failure comes; the wait goes back to the full 1000, not to
    // 2000.
    advance(milliseconds(600));
    backoff_.recordNoAnswer("second");
    EXPECT_EQ(backoff_.window(), milliseconds(1000));
    ASSERT_TRUE(backoff_.blocked());
    EXPECT_EQ(backoff_.blocked()->remaining, milliseconds(1000));
    EXPECT_EQ(backoff_.blocked()->lastError, "second");
}

TEST_F(BackoffTest, AnAnswerEndsTheWindowAndTheNextFailureStartsOver) {
    backoff_.recordNoAnswer("a");
    advance(milliseconds(1000));
    backoff_.recordNoAnswer("b");
    ASSERT_EQ(backoff_.window(), milliseconds(2000));

    backoff_.recordAnswer();
    EXPECT_FALSE(backoff_.blocked());
    EXPECT_EQ(backoff_.window(), milliseconds(0));

    backoff_.recordNoAnswer("c");
    EXPECT_EQ(backoff_.window(), milliseconds(1000));
}

}  // namespace
