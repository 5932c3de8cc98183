// One report of one master through the real transport to the loopback collector, against a bare
// libcurl GET of the same address from one easy handle kept for the whole run (so one warm
// connection). Same collector, same run; with 1 and with 8 threads at once (items_per_second
// is then the total rate).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <ombrex/Foundation/Singleton.h>
#include <ombrex/ReportManager/ReportManager.h>
#include "bench/BareGets.h"
#include "bench/BenchMain.h"
#include "bench/SampleRecords.h"
#include "tools/collector/Collector.h"

namespace {

struct RoundTrip {
    ombrex::collector::Collector collector;
    std::string address;  // the report's whole address, as the collector received it
    std::vector<std::shared_ptr<protocol::IChart>> records;
};

RoundTrip* g_roundTrip = nullptr;

void roundTripOurs(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_roundTrip->collector.clearRequests();
    ombrex::CReportManager& reports = Base::CSingleton<ombrex::CReportManager>::Instance();
    for (auto _ : state) {
        reports.reportDCLog(g_roundTrip->records, ombrex::DCLogVideoPreviewMaster);
    }
    state.SetItemsProcessed(state.iterations());
}

void roundTripBaseline(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_roundTrip->collector.clearRequests();
    ombrex::bench::bareGets(state, g_roundTrip->address);
}

}  // namespace

BENCHMARK(roundTripOurs)->Name("roundTrip/ours")->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(roundTripBaseline)->Name("roundTrip/baseline")->UseRealTime()->Threads(1)->Threads(8);

namespace ombrex::bench {

// Starts the collector, points the report manager at it and sends one report to learn its
// address.
bool setUp() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "curl_global_init failed\n");
        return false;
    }
    g_roundTrip = new RoundTrip;
    if (!g_roundTrip->collector.start("127.0.0.1", 0)) {
        std::fprintf(stderr, "the loopback collector did not start\n");
        return false;
    }
    Base::CSingleton<CReportManager>::Instance().initManager(g_roundTrip->collector.baseUrl());
    g_roundTrip->records.push_back(std::make_shared<protocol::VideoPreviewMaster>(fullMaster()));
    Base::CSingleton<CReportManager>::Instance().reportDCLog(g_roundTrip->records,
                                                             DCLogVideoPreviewMaster);
    const std::vector<collector::ReceivedRequest> received = g_roundTrip->collector.requests();
    if (received.size() != 1) {
        std::fprintf(stderr, "the collector received %zu requests for one report\n",
                     received.size());
        return false;
    }
    g_roundTrip->address = g_roundTrip->collector.baseUrl() + received.front().target;
    return true;
}

void tearDown() {
    if (g_roundTrip)
        g_roundTrip->collector.stop();
    delete g_roundTrip;
    g_roundTrip = nullptr;
    curl_global_cleanup();
}

}  // namespace ombrex::bench
