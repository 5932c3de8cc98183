// updateFlow on an open preview against the irreducible work of a flow update: a shared lock
// of a boost::shared_mutex, a lookup of the key in an unordered_map, a 64-bit add. Each thread
// updates a preview of its own; with several threads, items_per_second is the total rate.

#include <cstdint>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>

namespace {

constexpr int kMaxThreads = 8;
constexpr int32_t kChunkBytes = 1316;       // one chunk of a transport stream: 7 packets
const char kStartingFlow[] = "1073741824";  // a preview that has carried 1 GiB so far
constexpr int64_t kStartingFlowValue = 1073741824;

std::string flowKey(int thread) {
    return "bench-flow-preview-" + std::to_string(thread);
}

void updateFlowOurs(benchmark::State& state) {
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    const std::string key = flowKey(state.thread_index());
    registry.addMaster(key, 1);
    registry.addSub(key, "bench-sdk", 5, 0)->record->flow = kStartingFlow;
    for (auto _ : state) {
        registry.updateFlow(key, kChunkBytes);
    }
    state.SetItemsProcessed(state.iterations());
    registry.reportMaster(key);
}

// A counter alone in its cache line, as a sub record's counter is in the library: threads on
// different keys do not share lines.
struct alignas(64) Counter {
    int64_t bytes;
};

struct FlowBaseline {
    boost::shared_mutex lock;
    std::unordered_map<std::string, Counter> counters;

    FlowBaseline() {
        for (int t = 0; t < kMaxThreads; ++t)
            counters.emplace(flowKey(t), Counter{kStartingFlowValue});
    }
};

FlowBaseline& flowBaseline() {
    static FlowBaseline baseline;
    return baseline;
}

void updateFlowBaseline(benchmark::State& state) {
    FlowBaseline& baseline = flowBaseline();
    const std::string key = flowKey(state.thread_index());
    for (auto _ : state) {
        boost::shared_lock<boost::shared_mutex> lock(baseline.lock);
        auto entry = baseline.counters.find(key);
        if (entry != baseline.counters.end())
            entry->second.bytes += kChunkBytes;
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(baseline.counters.find(key)->second.bytes);
}

}  // namespace

BENCHMARK(updateFlowOurs)->Name("updateFlow/ours")->UseRealTime()->ThreadRange(1, kMaxThreads);
BENCHMARK(updateFlowBaseline)
    ->Name("updateFlow/baseline")
    ->UseRealTime()
    ->ThreadRange(1, kMaxThreads);
