// One preview's whole life in the registry, reported to the transport that does nothing:
// addMaster, updateBase, addSub, reportMaster (which reports the sub, then the master). The
// baseline does the same work on plain structures (bench/PlainPreview.h): the GUID text, the
// time stamps, both records' addresses, the map work, a transport that drops the address.
// Each is measured with 0, 10 000 and 100 000 other previews open, and the bytes that one open
// preview takes are counted against the plain structures'.
// clientLife: a client's whole life of a preview (bench/LifeSteps.h: two attempts, 20 flow
// updates, first data, first picture, r, the counter callback), logging off, against the plain
// structures under the locks the registry takes. refusedLife: the short life above (opening,
// base, one attempt, closing: two reports) refused by the service, with the Info and Warn lines
// written by the library's own appender to the null device, against the same life accepted with
// the Info lines written (run with --ombrex_log=library).

#if !defined(_WIN32)
#include <malloc.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "bench/BenchLogging.h"
#include "bench/LifeSteps.h"
#include "bench/NullCommlayer.h"
#include "bench/PlainPreview.h"
#include "bench/SampleRecords.h"

namespace {

const std::string kKey = "bench-lifecycle-preview";
const std::string kSerial = "CAM-B7-061284";
const std::string kSdkIdentifier = "bench-sdk";
constexpr int32_t kStreamType = 5;  // sent as via 0
constexpr int64_t kMaxOpen = 100000;

using ombrex::bench::LibraryAdapter;
using ombrex::bench::LockedPlainAdapter;
using ombrex::bench::PlainAdapter;
using ombrex::bench::registry;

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

template <class Registry>
void previewLifecycle(benchmark::State& state) {
    Registry target;
    const int64_t open = state.range(0);
    openPreviews(target, open);
    for (auto _ : state)
        ombrex::bench::shortLife(target, kKey);
    state.SetItemsProcessed(state.iterations());
    closePreviews(target, open);  // after the timed loop
}

template <class Registry>
void clientLife(benchmark::State& state) {
    Registry target;
    target.setCallBack(&ombrex::bench::lifeCounters);
    for (auto _ : state)
        ombrex::bench::clientLife(target, kKey);
    state.SetItemsProcessed(state.iterations());
    target.setCallBack(nullptr);
}

// The short life with every line the library writes at INFO, by its own appender to the null
// device, the reports refused (ours) or accepted (baseline).
void refusedLife(benchmark::State& state, bool refused) {
    ombrex::bench::setLogLines(true);
    LibraryAdapter target;
    ombrex::bench::refuseReports(refused);
    {
        const ombrex::bench::DiscardedStandardError discarded(true);
        for (auto _ : state)
            ombrex::bench::shortLife(target, kKey);
    }
    ombrex::bench::refuseReports(false);
    ombrex::bench::setLogLines(false);
    state.SetItemsProcessed(state.iterations());
}

#if !defined(_WIN32)
// Bytes in use on the heap, as malloc counts them (with its own overhead per block), the large
// blocks that malloc maps on their own (bucket arrays) included.
int64_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Every benchmark here closes what it opened, and the registry gives the memory of its map
// entries back once the last preview is closed: the previews counted find none kept for them.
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

#endif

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
BENCHMARK_TEMPLATE(clientLife, LibraryAdapter)->Name("clientLife/ours")->UseRealTime();
BENCHMARK_TEMPLATE(clientLife, LockedPlainAdapter)->Name("clientLife/baseline")->UseRealTime();
BENCHMARK_CAPTURE(refusedLife, refused, true)->Name("refusedLife/ours")->UseRealTime();
BENCHMARK_CAPTURE(refusedLife, accepted, false)->Name("refusedLife/baseline")->UseRealTime();
#if !defined(_WIN32)  // malloc's counts of glibc
BENCHMARK_TEMPLATE(previewBytes, LibraryAdapter)
    ->Name("previewBytes/ours")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_TEMPLATE(previewBytes, PlainAdapter)
    ->Name("previewBytes/baseline")
    ->Iterations(1)
    ->UseRealTime();
#endif
BENCHMARK_CAPTURE(updateBaseRepr, pairs, kReprPairs)->Name("updateBaseRepr/ours")->UseRealTime();
BENCHMARK_CAPTURE(updateBaseRepr, none, int64_t{0})->Name("updateBaseRepr/baseline")->UseRealTime();
