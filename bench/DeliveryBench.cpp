// Report delivery over the real libcurl transport to Debian's nginx on a loopback port
// (bench/NginxServer.h), which answers every report with an accepting reply envelope:
//   delivery        reportDCLog of one master against a bare libcurl GET of the same address
//                   with the library's options (BareGet::Options::Tuned: the floor), from one
//                   easy handle kept for the whole run (one kept-alive connection);
//   delivery~plain  the same report against a plain libcurl GET of the address (information);
//   deliveryTree    the same as delivery, to a second nginx whose accepting envelope is not of the
//                   plain form (blanks between its tokens, as many JSON writers put them): its
//                   reading goes through the grammar check and the cJSON tree;
//   deliveryLogged  the same report with the library's default logging (its standard-error
//                   appender, both Info lines written, standard error on the null device while
//                   it runs) against the report with Info lines off.
// (The collector against nginx is ombrex_bench_collector's, bench/CollectorStoreBench.cpp.)
// Run with --ombrex_log=library, so that the library sets its logging up as in a client that
// configured none. The report and both GETs to nginx are also counted steps (bench/Counted.h).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <ombrex/Foundation/Singleton.h>
#include <ombrex/ReportManager/ReportManager.h>
#include "bench/BareGets.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMain.h"
#include "bench/Counted.h"
#include "bench/NginxServer.h"
#include "bench/SampleRecords.h"
#include "platform/commlayer/ReportDclogCommon.h"
#include "tools/collector/Collector.h"

namespace {

const char kAcceptingEnvelope[] = R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})";
const char kSpacedEnvelope[] = R"({"dclogRsp": {"state": 200, "url": "", "outbuf": "accepted"}})";

struct Delivery {
    ombrex::bench::NginxServer nginx;
    ombrex::bench::NginxServer spacedNginx;  // answers kSpacedEnvelope
    ombrex::collector::Collector collector;
    std::string target;  // the report's request target, as a service receives it
    std::vector<std::shared_ptr<protocol::IChart>> records;
    std::unique_ptr<ombrex::bench::BareGet> tuned;  // the counted steps' GETs to nginx
    std::unique_ptr<ombrex::bench::BareGet> plain;
};

Delivery* g_delivery = nullptr;

ombrex::CReportManager& reports() {
    return Base::CSingleton<ombrex::CReportManager>::Instance();
}

void reportOnce() {
    reports().reportDCLog(g_delivery->records, ombrex::DCLogVideoPreviewMaster);
}

void reportOurs(benchmark::State& state, bool logLines) {
    ombrex::bench::setLogLines(logLines);
    const ombrex::bench::DiscardedStandardError discarded(logLines);
    for (auto _ : state)
        reportOnce();
    state.SetItemsProcessed(state.iterations());
    ombrex::bench::setLogLines(false);
}

// Reports to `base` instead of nginx's, then points the report manager back at nginx.
void reportOursTo(benchmark::State& state, const std::string& base) {
    reports().initManager(base);
    reportOurs(state, false);
    reports().initManager(g_delivery->nginx.baseUrl());
}

// GETs of `base` + the report's target.
void getsTo(benchmark::State& state, const std::string& base,
            ombrex::bench::BareGet::Options options = ombrex::bench::BareGet::Options::Plain) {
    ombrex::bench::bareGets(state, base + g_delivery->target, options);
}

void deliveryOurs(benchmark::State& state) {
    reportOurs(state, false);
}

void deliveryBaseline(benchmark::State& state) {
    getsTo(state, g_delivery->nginx.baseUrl(), ombrex::bench::BareGet::Options::Tuned);
}

void deliveryPlainBaseline(benchmark::State& state) {
    getsTo(state, g_delivery->nginx.baseUrl());
}

void deliveryTreeOurs(benchmark::State& state) {
    reportOursTo(state, g_delivery->spacedNginx.baseUrl());
}

void deliveryTreeBaseline(benchmark::State& state) {
    getsTo(state, g_delivery->spacedNginx.baseUrl(), ombrex::bench::BareGet::Options::Tuned);
}

void deliveryLoggedOurs(benchmark::State& state) {
    reportOurs(state, true);
}

void deliveryLoggedBaseline(benchmark::State& state) {
    reportOurs(state, false);
}

}  // namespace

BENCHMARK(deliveryOurs)->Name("delivery/ours")->UseRealTime();
BENCHMARK(deliveryBaseline)->Name("delivery/baseline")->UseRealTime();
BENCHMARK(deliveryPlainBaseline)->Name("delivery/baseline_plain")->UseRealTime();
BENCHMARK(deliveryTreeOurs)->Name("deliveryTree/ours")->UseRealTime();
BENCHMARK(deliveryTreeBaseline)->Name("deliveryTree/baseline")->UseRealTime();
BENCHMARK(deliveryLoggedOurs)->Name("deliveryLogged/ours")->UseRealTime();
BENCHMARK(deliveryLoggedBaseline)->Name("deliveryLogged/baseline")->UseRealTime();

namespace ombrex::bench {

// Starts nginx and the collector, learns the report's target from the collector, then points
// the report manager at nginx and checks that nginx's answer is accepted.
bool setUp() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "curl_global_init failed\n");
        return false;
    }
    setLogLines(false);
    g_delivery = new Delivery;
    if (!g_delivery->nginx.start(kAcceptingEnvelope) ||
        !g_delivery->spacedNginx.start(kSpacedEnvelope))
        return false;
    if (!g_delivery->collector.start("127.0.0.1", 0)) {
        std::fprintf(stderr, "the loopback collector did not start\n");
        return false;
    }
    reports().initManager(g_delivery->collector.baseUrl());
    g_delivery->records.push_back(std::make_shared<protocol::VideoPreviewMaster>(fullMaster()));
    reports().reportDCLog(g_delivery->records, DCLogVideoPreviewMaster);
    const std::vector<collector::ReceivedRequest> received = g_delivery->collector.requests();
    if (received.size() != 1) {
        std::fprintf(stderr, "the collector received %zu requests for one report\n",
                     received.size());
        return false;
    }
    g_delivery->target = received.front().target;
    // Like nginx and ombrex-collector, the collector keeps no requests from here on (the
    // totals still count every report).
    g_delivery->collector.setKeepRequests(false);
    g_delivery->collector.clearRequests();
    reports().initManager(g_delivery->nginx.baseUrl());
    for (const NginxServer* server : {&g_delivery->nginx, &g_delivery->spacedNginx}) {
        protocol::DclogRspData reply;
        commlayer::CReportDclogCommon::request(reply, server->baseUrl() + g_delivery->target,
                                               false);
        if (reply.dclogRsp.state != 200) {
            std::fprintf(stderr, "nginx's answer was not accepted\n");
            return false;
        }
    }
    using Options = BareGet::Options;
    const std::string address = g_delivery->nginx.baseUrl() + g_delivery->target;
    g_delivery->tuned = std::make_unique<BareGet>(address, Options::Tuned);
    g_delivery->plain = std::make_unique<BareGet>(address, Options::Plain);
    addCounted("delivery/ours", &reportOnce);
    addCounted("delivery/baseline", [] { g_delivery->tuned->get(); });
    addCounted("delivery/baseline_plain", [] { g_delivery->plain->get(); });
    return true;
}

void tearDown() {
    if (g_delivery) {
        g_delivery->tuned.reset();
        g_delivery->plain.reset();
        g_delivery->collector.stop();
        g_delivery->nginx.stop();
        g_delivery->spacedNginx.stop();
    }
    delete g_delivery;
    g_delivery = nullptr;
    curl_global_cleanup();
}

}  // namespace ombrex::bench
