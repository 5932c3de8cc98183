#pragma once

#include <chrono>

namespace ombrex::test {

// The time-outs the network tests run with (set in the environment by TestTimeouts.cpp before
// the transport reads its settings).
inline constexpr std::chrono::milliseconds kConnectTimeout{300};
inline constexpr std::chrono::milliseconds kTotalTimeout{800};
// What a failing request may take beyond its time-out on a busy machine.
inline constexpr std::chrono::milliseconds kMargin{2000};

// Longer than kTotalTimeout: an answer this late is never waited for.
inline constexpr std::chrono::milliseconds kLateAnswer{1500};

}  // namespace ombrex::test
