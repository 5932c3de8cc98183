// The hooks of ombrex_bench: before timing anything, check that each baseline computes what the
// library computes on the same inputs, so that every pair compares equal work; then register the
// steps whose instructions bench/run counts (bench/Counted.h).

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include <ombrex/ReportManager/ReportManager.h>
#include "Records/ValueForms.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMain.h"
#include "bench/Counted.h"
#include "bench/LifeSteps.h"
#include "bench/NullCommlayer.h"
#include "bench/PlainPreview.h"
#include "bench/SampleRecords.h"

namespace ombrex::bench {
namespace {

// The address with the values that differ from one preview to the next (GUID, time stamps)
// replaced by their lengths.
std::string withoutMomentaryValues(std::string address) {
    for (const char* key : {"uuid", "start_t", "stop_t", "sbt", "sst", "data_t", "display_t"}) {
        const std::string value = queryValue(address, key);
        if (value.empty())
            continue;
        const size_t at = address.find(std::string(key) + "=" + value);
        address.replace(at + std::string(key).size() + 1, value.size(),
                        "<" + std::to_string(value.size()) + ">");
    }
    return address;
}

// One life through the library and through the plain registry must hand the same addresses
// (momentary values aside) to their transports: `reports` of them.
template <class Plain, class Life>
bool livesAgree(const char* name, size_t reports, Life life) {
    std::vector<std::string> ours;
    captureAddresses(&ours);
    LibraryAdapter library;
    life(library);
    captureAddresses(nullptr);
    Plain plain;
    std::vector<std::string> baseline;
    plain.plain.captureAddresses(&baseline);
    life(plain);
    plain.plain.captureAddresses(nullptr);
    if (ours.size() != reports || baseline.size() != reports) {
        std::fprintf(stderr,
                     "%s made %zu reports through the library and %zu through the "
                     "baseline, not %zu\n",
                     name, ours.size(), baseline.size(), reports);
        return false;
    }
    for (size_t i = 0; i < reports; ++i) {
        const std::string base = withoutMomentaryValues(baseline[i]);
        const std::string our = withoutMomentaryValues(ours[i]);
        if (base != our) {
            std::fprintf(stderr,
                         "%s: the baseline's address differs:\n  ours:     %s\n  baseline: %s\n",
                         name, our.c_str(), base.c_str());
            return false;
        }
    }
    return true;
}

bool lifecyclesAgree() {
    Base::CSingleton<CReportManager>::Instance().initManager(benchBaseUrl());
    // The host's values, learnt from one report of the library, for the baselines to send.
    std::vector<std::string> first;
    captureAddresses(&first);
    LibraryAdapter library;
    shortLife(library, "bench-check");
    captureAddresses(nullptr);
    if (first.size() != 2) {
        std::fprintf(stderr, "one preview's life made %zu reports, not 2\n", first.size());
        return false;
    }
    setBenchHost(queryValue(first[1], "cpuId"), queryValue(first[1], "clnver"));
    return livesAgree<PlainAdapter>("the short life", 2,
                                    [](auto& target) { shortLife(target, "bench-check"); }) &&
           livesAgree<LockedPlainAdapter>("the client's life", 3, [](auto& target) {
               target.setCallBack(&lifeCounters);
               clientLife(target, "bench-check");
               target.setCallBack(nullptr);
           });
}

// The steps counted by instructions, each on an adapter kept for the program's life.
void addCountedLives() {
    static LibraryAdapter library;
    static PlainAdapter plain;
    static LockedPlainAdapter locked;
    addCounted("previewLifecycle/ours", [] { shortLife(library, "bench-counted"); });
    addCounted("previewLifecycle/baseline", [] { shortLife(plain, "bench-counted"); });
    addCounted("clientLife/ours", [] {
        library.setCallBack(&lifeCounters);
        clientLife(library, "bench-counted");
    });
    addCounted("clientLife/baseline", [] {
        locked.setCallBack(&lifeCounters);
        clientLife(locked, "bench-counted");
    });
    // Run with --ombrex_log=library: every line at INFO, by the library's own appender.
    addCounted("refusedLife/ours", [] {
        static const bool logged = (setLogLines(true), true);
        (void)logged;
        refuseReports(true);
        shortLife(library, "bench-counted");
        refuseReports(false);
    });
    addCounted("refusedLife/baseline", [] {
        static const bool logged = (setLogLines(true), true);
        (void)logged;
        shortLife(library, "bench-counted");
    });
}

}  // namespace

bool setUp() {
    const std::vector<int64_t>& values = sampleIntegers();
    const std::vector<std::string>& texts = sampleDecimals();
    for (size_t i = 0; i < values.size(); ++i) {
        if (protocol::int64ToDecimal(values[i]) != texts[i] ||
            protocol::decimalToInt64(texts[i]) != values[i]) {
            std::fprintf(stderr, "value forms differ from std::to_chars/from_chars on %s\n",
                         texts[i].c_str());
            return false;
        }
    }
    const protocol::VideoPreviewMaster master = fullMaster();
    const std::string ours = master.toQueryString();
    const std::string direct = assembleMasterQuery(master);
    if (ours != direct) {
        std::fprintf(stderr, "query texts differ:\n  toQueryString: %s\n  assembled:     %s\n",
                     ours.c_str(), direct.c_str());
        return false;
    }
    if (!lifecyclesAgree())
        return false;
    addCountedLives();
    return true;
}

void tearDown() {}

}  // namespace ombrex::bench
