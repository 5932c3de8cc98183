// One preview's whole life in the registry, reported to the transport that does nothing:
// addMaster, updateBase, addSub, reportMaster (which reports the sub, then the master). The
// baseline does the same work on plain structures (bench/PlainPreview.h): the GUID text, the
// time stamps, both records' addresses, the map work, a transport that drops the address.
// Each is measured with 0, 10 000 and 100 000 other previews open, and the bytes that one open
// preview takes are counted against the plain structures'.

#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "bench/PlainPreview.h"
#include "bench/SampleRecords.h"

namespace {

const std::string kKey = "bench-lifecycle-preview";
const std::string kSerial = "CAM-B7-061284";
const std::string kSdkIdentifier = "bench-sdk";
constexpr int32_t kStreamType = 5;  // sent as via 0
constexpr int64_t kMaxOpen = 100000;

ombrex::COmbrexInfoManager& registry() {
    return Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
}

std::string openKey(int64_t i) {
    return "bench-open-preview-" + std::to_string(i);
}

// Opens `count` previews as a client does before their first stream data arrives.
template <class Registry>
void openPreviews(Registry& target, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const std::string key = openKey(i);
        target.addMaster(key, 1);
        target.updateBase(key, kSerial, static_cast<int32_t>(i % 64), 3);
        target.addSub(key, kSdkIdentifier, kStreamType, 0);
    }
}

template <class Registry>
void closePreviews(Registry& target, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        target.reportMaster(openKey(i));
}

// The plain registry takes the via the library derives from the stream type.
struct PlainAdapter {
    ombrex::bench::PlainRegistry plain{ombrex::bench::benchBaseUrl(), ombrex::bench::benchCpuId(),
                                       ombrex::bench::benchClientVersion()};
    void addMaster(const std::string& key, int32_t playType) { plain.addMaster(key, playType); }
    void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                    int32_t value) {
        plain.updateBase(key, serial, channel, value);
    }
    void addSub(const std::string& key, const std::string& sdk, int32_t, int32_t err) {
        plain.addSub(key, sdk, 0, err);
    }
    void reportMaster(const std::string& key) { plain.reportMaster(key); }
};

struct LibraryAdapter {
    void addMaster(const std::string& key, int32_t playType) {
        registry().addMaster(key, playType);
    }
    void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                    int32_t value) {
        registry().updateBase(key, serial, channel, value);
    }
    void addSub(const std::string& key, const std::string& sdk, int32_t type, int32_t err) {
        registry().addSub(key, sdk, type, err);
    }
    void reportMaster(const std::string& key) { registry().reportMaster(key); }
};

template <class Registry>
void previewLifecycle(benchmark::State& state) {
    Registry target;
    const int64_t open = state.range(0);
    openPreviews(target, open);
    for (auto _ : state) {
        target.addMaster(kKey, 1);
        target.updateBase(kKey, kSerial, 1, 3);
        target.addSub(kKey, kSdkIdentifier, kStreamType, 0);
        target.reportMaster(kKey);
    }
    state.SetItemsProcessed(state.iterations());
    closePreviews(target, open);  // after the timed loop
}

// Bytes in use on the heap, as malloc counts them (with its own overhead per block).
int64_t heapInUse() {
    return static_cast<int64_t>(mallinfo2().uordblks);
}

template <class Registry>
void previewBytes(benchmark::State& state) {
    for (auto _ : state) {
        Registry target;
        const int64_t before = heapInUse();
        openPreviews(target, kMaxOpen);
        const int64_t after = heapInUse();
        state.counters["bytes_per_preview"] =
            static_cast<double>(after - before) / static_cast<double>(kMaxOpen);
        closePreviews(target, kMaxOpen);
    }
    state.SetItemsProcessed(state.iterations());
}

// updateBase of an open preview whose device channel is not among the repr pairs, with
// 100 000 pairs registered (ours) and with none (baseline).
constexpr int64_t kReprPairs = 100000;

std::string reprSerial(int64_t i) {
    return "repr-serial-" + std::to_string(i);
}

void updateBaseRepr(benchmark::State& state, int64_t pairs) {
    for (int64_t i = 0; i < pairs; ++i)
        registry().addReprDevice(reprSerial(i), static_cast<uint32_t>(i % 16));
    registry().addMaster(kKey, 1);
    for (auto _ : state)
        registry().updateBase(kKey, kSerial, 1, 3);
    state.SetItemsProcessed(state.iterations());
    registry().reportMaster(kKey);
    for (int64_t i = 0; i < pairs; ++i)
        registry().existAndDelRepr(reprSerial(i), static_cast<uint32_t>(i % 16));
}

}  // namespace

BENCHMARK_TEMPLATE(previewLifecycle, LibraryAdapter)
    ->Name("previewLifecycle/ours")
    ->ArgName("open")
    ->Arg(0)
    ->Arg(10000)
    ->Arg(kMaxOpen)
    ->UseRealTime();
BENCHMARK_TEMPLATE(previewLifecycle, PlainAdapter)
    ->Name("previewLifecycle/baseline")
    ->ArgName("open")
    ->Arg(0)
    ->Arg(10000)
    ->Arg(kMaxOpen)
    ->UseRealTime();
BENCHMARK_TEMPLATE(previewBytes, LibraryAdapter)
    ->Name("previewBytes/ours")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_TEMPLATE(previewBytes, PlainAdapter)
    ->Name("previewBytes/baseline")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(updateBaseRepr, pairs, kReprPairs)->Name("updateBaseRepr/ours")->UseRealTime();
BENCHMARK_CAPTURE(updateBaseRepr, none, int64_t{0})->Name("updateBaseRepr/baseline")->UseRealTime();
