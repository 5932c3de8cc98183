// What the --db store costs the collector: reports sent over one keep-alive connection to the
// in-process collector that stores them in a SQLite file, against the same collector without a
// store (its observer doing what ombrex-collector's does without --out or --print). The store
// writes on its own thread while reports arrive; each iteration sends a batch of reports and
// then waits until at most kLag reports are left to commit, so a store slower than the reports
// shows in the rate (it writes a batch every 20 ms or every 512 reports, so a store that keeps
// up lags far less).

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench/BenchMain.h"
#include "tools/collector/Collector.h"
#include "tools/collector/ReportStore.h"
#include "tools/collector/ReportWriter.h"

namespace {

constexpr int kBatch = 64;
constexpr uint64_t kLag = 1024;

struct Side {
    ombrex::collector::Collector collector;
    ombrex::collector::ReportWriter writer;  // opened on nothing, like the program's default
    std::unique_ptr<ombrex::collector::ReportStore> store;
};

struct StoreBench {
    Side withDb;
    Side without;
    std::string directory;
    std::string target;  // one master report, as the library sends it
};

StoreBench* g_bench = nullptr;

// Sends kBatch reports over `client`; false when one was not answered with 200.
bool sendBatch(httplib::Client& client) {
    for (int i = 0; i < kBatch; ++i) {
        const auto result = client.Get(g_bench->target.c_str());
        if (!result || result->status != 200) {
            return false;
        }
    }
    return true;
}

void run(benchmark::State& state, Side& side) {
    httplib::Client client("127.0.0.1", side.collector.port());
    client.set_keep_alive(true);
    client.set_url_encode(false);
    for (auto _ : state) {
        if (!sendBatch(client)) {
            state.SkipWithError("a report was not answered with 200");
            break;
        }
        const uint64_t added = side.store ? side.store->added() : 0;
        if (side.store && !side.store->waitCommitted(added > kLag ? added - kLag : 0)) {
            state.SkipWithError("the store could not write");
            break;
        }
    }
    if (side.store && !side.store->flush()) {
        state.SkipWithError("the store could not write");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void collectorStoreOurs(benchmark::State& state) {
    run(state, g_bench->withDb);
}

void collectorStoreBaseline(benchmark::State& state) {
    run(state, g_bench->without);
}

bool startSide(Side& side) {
    side.collector.setCheckReports(true);
    side.collector.setKeepRequests(false);
    Side* s = &side;
    side.collector.setReportObserver([s](const ombrex::collector::Report& report) {
        s->writer.write(report);
        if (s->store) {
            s->store->add(report);
        }
    });
    return side.collector.start("127.0.0.1", 0);
}

}  // namespace

BENCHMARK(collectorStoreOurs)->Name("collectorStore/ours")->UseRealTime();
BENCHMARK(collectorStoreBaseline)->Name("collectorStore/baseline")->UseRealTime();

namespace ombrex::bench {

bool setUp() {
    g_bench = new StoreBench;
    char directory[] = "/tmp/ombrex-bench-store.XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    g_bench->directory = directory;
    g_bench->target =
        "/statistics.do?systemName=6917_video_preview_master&cpuId=0A-0B-0C-0D-0E-0F"
        "&clientType=82&display_t=1700000000800&stop_t=1700000090000&data_t=1700000000500"
        "&clnver=1.0.0.1&start_t=1700000000123&cn=1&sn=CAM-A1-000101&r=0&v1=3"
        "&pw=liveTotal:2,%20quentaLive:1,%20cycle:5&via=20"
        "&uuid=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D&repr=0&playtype=1";
    g_bench->withDb.store = std::make_unique<collector::ReportStore>();
    std::string error;
    if (!g_bench->withDb.store->open(g_bench->directory + "/bench.db", error)) {
        std::fprintf(stderr, "cannot open the store: %s\n", error.c_str());
        return false;
    }
    if (!startSide(g_bench->withDb) || !startSide(g_bench->without)) {
        std::fprintf(stderr, "a loopback collector did not start\n");
        return false;
    }
    // Both sides answer the same report alike, and the store keeps it.
    httplib::Client client("127.0.0.1", g_bench->withDb.collector.port());
    client.set_url_encode(false);
    const auto answer = client.Get(g_bench->target.c_str());
    if (!answer || answer->status != 200 ||
        answer->body.find("\"state\":200") == std::string::npos ||
        g_bench->withDb.store->reports().size() != 1) {
        std::fprintf(stderr, "the collector with --db did not accept and keep a report\n");
        return false;
    }
    return true;
}

void tearDown() {
    if (g_bench != nullptr) {
        g_bench->withDb.collector.stop();
        g_bench->without.collector.stop();
        g_bench->withDb.store.reset();
        for (const char* suffix : {"/bench.db", "/bench.db-wal", "/bench.db-shm"}) {
            std::remove((g_bench->directory + suffix).c_str());
        }
        rmdir(g_bench->directory.c_str());
    }
    delete g_bench;
    g_bench = nullptr;
}

}  // namespace ombrex::bench
