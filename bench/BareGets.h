#pragma once

#include <string>

#include <benchmark/benchmark.h>

namespace ombrex::bench {

// The baseline of a report's delivery: a bare libcurl GET of `address` per iteration, from one
// easy handle kept for the whole run (so one kept-alive connection), the address given to the
// handle for each GET (as every report has its own), the body kept in memory.
// The benchmark fails when a GET fails or the last one is not answered 200.
void bareGets(benchmark::State& state, const std::string& address);

}  // namespace ombrex::bench
