#pragma once

#include <chrono>

namespace ombrex::test {

// The time-outs the network tests run with (set in the environment by TestTimeouts.cpp before
// the transport reads its settings).
// Scaled in sanitized builds (OMBREX_TEST_TIME_SCALE), which run several times slower.
inline constexpr std::chrono::milliseconds kConnectTimeout{300 * OMBREX_TEST_TIME_SCALE};
inline constexpr std::chrono::milliseconds kTotalTimeout{800 * OMBREX_TEST_TIME_SCALE};
// What a failing request may take beyond its time-out on a busy machine.
inline constexpr std::chrono::milliseconds kMargin{2000};

// Longer than kTotalTimeout: an answer this late is never waited for.
inline constexpr std::chrono::milliseconds kLateAnswer{1500 * OMBREX_TEST_TIME_SCALE};

}  // namespace ombrex::test
