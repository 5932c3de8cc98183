#pragma once

#include <functional>
#include <string>

// Operations whose instructions bench/run counts under callgrind: one step of a benchmark (one
// report, one preview's life, one GET), registered by name with the benchmark that times it.
// Run as PROGRAM --ombrex_count=NAME [--ombrex_count_iterations=N], a program runs NAME's step
// 100 times unmeasured, then N times (default 1000) inside countedSteps, which
// `valgrind --tool=callgrind --toggle-collect=countedSteps` counts alone.
namespace ombrex::bench {

// Adds a step; call before the program's setUp returns (the steps may use what it made).
void addCounted(const std::string& name, std::function<void()> step);

// Runs the step `name` as above; false (with a line on standard error) when there is none.
bool runCounted(const std::string& name, long iterations);

}  // namespace ombrex::bench
