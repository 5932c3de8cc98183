// One preview's whole life in the registry, reported to the transport that does nothing:
// addMaster, updateBase, addSub, reportMaster (which reports the sub, then the master). The
// baseline does the same number of map changes: two inserts, two erases.

#include <cstdint>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>

namespace {

const std::string kKey = "bench-lifecycle-preview";
const std::string kSerial = "E61284593";
const std::string kSdkIdentifier = "bench-sdk";

void previewLifecycleOurs(benchmark::State& state) {
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    for (auto _ : state) {
        registry.addMaster(kKey, 1);
        registry.updateBase(kKey, kSerial, 1, 3);
        registry.addSub(kKey, kSdkIdentifier, 5, 0);
        registry.reportMaster(kKey);
    }
    state.SetItemsProcessed(state.iterations());
}

void previewLifecycleBaseline(benchmark::State& state) {
    std::unordered_map<std::string, int64_t> masters;
    std::unordered_map<std::string, int64_t> subs;
    for (auto _ : state) {
        masters.emplace(kKey, 1);
        subs.emplace(kKey, 1);
        benchmark::DoNotOptimize(subs.find(kKey)->second);
        subs.erase(kKey);
        masters.erase(kKey);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(previewLifecycleOurs)->Name("previewLifecycle/ours")->UseRealTime();
BENCHMARK(previewLifecycleBaseline)->Name("previewLifecycle/baseline")->UseRealTime();
