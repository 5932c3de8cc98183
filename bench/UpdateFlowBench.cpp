// updateFlow on an open preview against the irreducible work of a flow update: a shared lock
// of a boost::shared_mutex, a lookup of the key in an unordered_map, a 64-bit add. The same
// loop on a std::shared_mutex (baseline_std) shows what the mandated lock itself costs. Each
// thread updates a preview of its own; with several threads, items_per_second is the total
// rate.

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>

namespace {

constexpr int kMaxThreads = 15;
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

// The lock starts a cache line, as the registry's does: where a boost::shared_mutex falls in
// its lines changes its cost under contention by up to half (its state and internal mutex
// split over two lines is the slowest), so both sides place it alike.
template <class Mutex>
struct alignas(64) FlowBaseline {
    Mutex lock;
    std::unordered_map<std::string, Counter> counters;

    FlowBaseline() {
        for (int t = 0; t < kMaxThreads; ++t)
            counters.emplace(flowKey(t), Counter{kStartingFlowValue});
    }
};

template <class Mutex>
FlowBaseline<Mutex>& flowBaseline() {
    static FlowBaseline<Mutex> baseline;
    return baseline;
}

template <class Mutex, template <class> class SharedLock>
void updateFlowBaseline(benchmark::State& state) {
    FlowBaseline<Mutex>& baseline = flowBaseline<Mutex>();
    const std::string key = flowKey(state.thread_index());
    for (auto _ : state) {
        SharedLock<Mutex> lock(baseline.lock);
        auto entry = baseline.counters.find(key);
        if (entry != baseline.counters.end())
            entry->second.bytes += kChunkBytes;
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(baseline.counters.find(key)->second.bytes);
}

}  // namespace

BENCHMARK(updateFlowOurs)
    ->Name("updateFlow/ours")
    ->UseRealTime()
    ->ThreadRange(1, 8)
    ->Threads(kMaxThreads);
BENCHMARK_TEMPLATE(updateFlowBaseline, boost::shared_mutex, boost::shared_lock)
    ->Name("updateFlow/baseline")
    ->UseRealTime()
    ->ThreadRange(1, 8)
    ->Threads(kMaxThreads);
BENCHMARK_TEMPLATE(updateFlowBaseline, std::shared_mutex, std::shared_lock)
    ->Name("updateFlow/baseline_std")
    ->UseRealTime()
    ->ThreadRange(1, 8)
    ->Threads(kMaxThreads);
