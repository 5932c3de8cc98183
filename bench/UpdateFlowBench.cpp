// updateFlow on an open preview against the irreducible work of a flow update: a shared lock
// of a boost::shared_mutex, a lookup of the key in an unordered_map, a 64-bit add. The same
// loop on a std::shared_mutex (baseline_std) shows what the mandated lock itself costs. Each
// thread updates a preview of its own; with several threads, items_per_second is the total
// rate.
// updateFlowRandom: updateFlow on a random key of 100 000 or 1 000 000 open previews against a
// std::unordered_map of the same keys to a 64-bit counter under the same (shared) Boost lock.

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <cstdint>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

// While it lives, the calling thread runs only on the `index`-th CPU of those the process may
// use (when there are that many): with one benchmark thread per CPU, no thread waits for a CPU
// while another holds the lock's internal mutex, which the scheduler's placement of threads
// otherwise decides from run to run. The thread's own CPUs come back after.
class PinnedThread {
  public:
    explicit PinnedThread(int index) {
#if defined(_WIN32)
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
            return;
        for (int bit = 0, seen = 0; bit < static_cast<int>(8 * sizeof process); ++bit) {
            if ((process >> bit & 1) && seen++ == index) {
                saved_ = SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << bit);
                return;
            }
        }
#else
        if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0)
            return;
        for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_) && seen++ == index) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
                return;
            }
        }
#endif
    }
    ~PinnedThread() {
#if defined(_WIN32)
        if (saved_ != 0)
            SetThreadAffinityMask(GetCurrentThread(), saved_);
#else
        if (pinned_)
            pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
#endif
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

  private:
#if defined(_WIN32)
    DWORD_PTR saved_ = 0;
#else
    cpu_set_t saved_;
    bool pinned_ = false;
#endif
};

void updateFlowOurs(benchmark::State& state) {
    const PinnedThread pinned(state.thread_index());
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
    const PinnedThread pinned(state.thread_index());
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

// The keys of the open previews and the random order in which they are updated (the same order
// for both sides), made once for the largest count.
constexpr int64_t kMostRandomKeys = 1000000;
constexpr size_t kRandomOrder = size_t{1} << 20;

struct RandomKeys {
    std::vector<std::string> keys;
    std::vector<uint32_t> order;  // indices below the count measured: order[i] % count

    RandomKeys() {
        keys.reserve(kMostRandomKeys);
        for (int64_t i = 0; i < kMostRandomKeys; ++i)
            keys.push_back("bench-random-preview-" + std::to_string(i));
        std::mt19937 random(20270104);
        order.resize(kRandomOrder);
        for (uint32_t& index : order)
            index = static_cast<uint32_t>(random());
    }
};

const RandomKeys& randomKeys() {
    static const RandomKeys made;
    return made;
}

template <class Update>
void updateRandomKeys(benchmark::State& state, size_t count, Update update) {
    const RandomKeys& random = randomKeys();
    // The indices reduced to the count once, outside the timed loop.
    std::vector<const std::string*> order(random.order.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = &random.keys[random.order[i] % count];
    size_t next = 0;
    for (auto _ : state) {
        update(*order[next]);
        next = (next + 1) & (kRandomOrder - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void updateFlowRandomOurs(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const RandomKeys& random = randomKeys();
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    // Each with its master, so that reportMaster closes them again.
    for (size_t i = 0; i < count; ++i) {
        registry.addMaster(random.keys[i], 1);
        registry.addSub(random.keys[i], "bench-sdk", 5, 0);
    }
    updateRandomKeys(state, count, [&registry](const std::string& key) {
        registry.updateFlow(key, kChunkBytes);
    });
    for (size_t i = 0; i < count; ++i)
        registry.reportMaster(random.keys[i]);
}

void updateFlowRandomBaseline(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const RandomKeys& random = randomKeys();
    boost::shared_mutex lock;
    std::unordered_map<std::string, int64_t> counters;
    for (size_t i = 0; i < count; ++i)
        counters.emplace(random.keys[i], 0);
    updateRandomKeys(state, count, [&lock, &counters](const std::string& key) {
        boost::shared_lock<boost::shared_mutex> shared(lock);
        auto entry = counters.find(key);
        if (entry != counters.end())
            entry->second += kChunkBytes;
    });
    benchmark::DoNotOptimize(counters.begin()->second);
}

}  // namespace

BENCHMARK(updateFlowRandomOurs)
    ->Name("updateFlowRandom/ours")
    ->ArgName("open")
    ->Arg(100000)
    ->Arg(kMostRandomKeys)
    ->UseRealTime();
BENCHMARK(updateFlowRandomBaseline)
    ->Name("updateFlowRandom/baseline")
    ->ArgName("open")
    ->Arg(100000)
    ->Arg(kMostRandomKeys)
    ->UseRealTime();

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
