// toQueryString of a full master against the same text assembled directly.

#include <string>

#include <benchmark/benchmark.h>

#include <ombrex/Records/VideoPreviewMaster.h>
#include "bench/SampleRecords.h"

namespace {

// The record is built once, outside the timed loop. Each pass creates and destroys its own string,
// so the allocation counts towards the time, as it does in the baseline.
void toQueryStringOurs(benchmark::State& state) {
    const protocol::VideoPreviewMaster master = ombrex::bench::fullMaster();
    const protocol::IChart& chart = master;  // called as the report manager calls it
    for (auto _ : state) {
        std::string query = chart.toQueryString();
        benchmark::DoNotOptimize(query.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Takes the same record through assembleMasterQuery, so the two loops differ only in how the text
// is made.
void toQueryStringBaseline(benchmark::State& state) {
    const protocol::VideoPreviewMaster master = ombrex::bench::fullMaster();
    for (auto _ : state) {
        std::string query = ombrex::bench::assembleMasterQuery(master);
        // Keeps the otherwise unused string from being optimized away.
        benchmark::DoNotOptimize(query.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(toQueryStringOurs)->Name("toQueryString/ours")->UseRealTime();
BENCHMARK(toQueryStringBaseline)->Name("toQueryString/baseline")->UseRealTime();
