// The hooks of ombrex_bench: before timing anything, check that each baseline computes what the
// library computes on the same inputs, so that every pair compares equal work.

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include <ombrex/ReportManager/ReportManager.h>
#include "Records/ValueForms.h"
#include "bench/BenchMain.h"
#include "bench/NullCommlayer.h"
#include "bench/PlainPreview.h"
#include "bench/SampleRecords.h"

namespace ombrex::bench {
namespace {

// The address with the values that differ from one preview to the next (GUID, time stamps)
// replaced by their lengths.
std::string withoutMomentaryValues(std::string address) {
    for (const char* key : {"uuid", "start_t", "stop_t", "sbt", "sst"}) {
        const std::string value = queryValue(address, key);
        if (value.empty())
            continue;
        const size_t at = address.find(std::string(key) + "=" + value);
        address.replace(at + std::string(key).size() + 1, value.size(),
                        "<" + std::to_string(value.size()) + ">");
    }
    return address;
}

// One preview's life through the library and through the plain registry must hand the same
// addresses (momentary values aside) to their transports.
bool lifecyclesAgree() {
    Base::CSingleton<CReportManager>::Instance().initManager(benchBaseUrl());
    COmbrexInfoManager& registry = Base::CSingleton<COmbrexInfoManager>::Instance();
    std::vector<std::string> ours;
    captureAddresses(&ours);
    registry.addMaster("bench-check", 1);
    registry.updateBase("bench-check", "CAM-B7-061284", 1, 3);
    registry.addSub("bench-check", "bench-sdk", 5, 0);
    registry.reportMaster("bench-check");
    captureAddresses(nullptr);
    if (ours.size() != 2) {
        std::fprintf(stderr, "one preview's life made %zu reports, not 2\n", ours.size());
        return false;
    }
    setBenchHost(queryValue(ours[1], "cpuId"), queryValue(ours[1], "clnver"));

    PlainRegistry plain(benchBaseUrl(), benchCpuId(), benchClientVersion());
    std::vector<std::string> baseline;
    plain.captureAddresses(&baseline);
    plain.addMaster("bench-check", 1);
    plain.updateBase("bench-check", "CAM-B7-061284", 1, 3);
    plain.addSub("bench-check", "bench-sdk", 0, 0);
    plain.reportMaster("bench-check");
    if (baseline.size() != 2) {
        std::fprintf(stderr, "the baseline made %zu reports, not 2\n", baseline.size());
        return false;
    }
    for (size_t i = 0; i < 2; ++i) {
        const std::string base = withoutMomentaryValues(baseline[i]);
        const std::string our = withoutMomentaryValues(ours[i]);
        if (base != our) {
            std::fprintf(stderr,
                         "the baseline's address differs:\n  ours:     %s\n  baseline: %s\n",
                         our.c_str(), base.c_str());
            return false;
        }
    }
    return true;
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
    return lifecyclesAgree();
}

void tearDown() {}

}  // namespace ombrex::bench
