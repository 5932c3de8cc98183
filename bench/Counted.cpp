#include "bench/Counted.h"

#include <cstdio>
#include <map>

namespace ombrex::bench {
namespace {

std::map<std::string, std::function<void()>>& steps() {
    static std::map<std::string, std::function<void()>> registered;
    return registered;
}

constexpr long kWarmUp = 100;

}  // namespace

// Not inlined, and named for callgrind's --toggle-collect: only what runs inside is counted.
extern "C" __attribute__((noinline)) void countedSteps(const std::function<void()>* step,
                                                       long iterations) {
    for (long i = 0; i < iterations; ++i)
        (*step)();
}

void addCounted(const std::string& name, std::function<void()> step) {
    steps()[name] = std::move(step);
}

bool runCounted(const std::string& name, long iterations) {
    const auto found = steps().find(name);
    if (found == steps().end()) {
        std::fprintf(stderr, "no counted step named %s\n", name.c_str());
        return false;
    }
    for (long i = 0; i < kWarmUp; ++i)
        found->second();
    countedSteps(&found->second, iterations);
    std::printf("counted %s: %ld steps\n", name.c_str(), iterations);
    return true;
}

}  // namespace ombrex::bench
