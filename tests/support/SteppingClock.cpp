// Test double of the wall clock (library ombrex_stepping_clock): every reading is at least one
// millisecond past the one before and never behind the wall clock, so two readings never give
// the same time stamp and a rule that wants one reading for two fields shows in every run.
// Thread-safe.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "Records/ValueForms.h"

namespace protocol {

int64_t detail::clockTicksNow() {
    constexpr int64_t kTicksPerMillisecond = 10000;
    static std::atomic<int64_t> last{0};
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    const int64_t wall =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    int64_t previous = last.load();
    int64_t next = 0;
    do {
        next = std::max(wall, previous + kTicksPerMillisecond);
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}

}  // namespace protocol
