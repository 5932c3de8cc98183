// The wall clock, alone in this file: a test links a clock of its own in its place (the static
// core then leaves this object out).
#include <chrono>

#include "Records/ValueForms.h"

namespace protocol {

int64_t detail::clockTicksNow() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace protocol
