// ombrex-collector against Debian's nginx with one worker (bench/NginxServer.h), each a program
// of its own on a loopback port, driven by keep-alive clients of this program over plain
// sockets, each sending a master report and reading its answer, one after the other:
//   collector/clients:N       reports/s of N clients (1, 4, 16), the collector without --db (its
//                             reports go to a temporary file) against nginx;
//   collectorStore/clients:N  the same with --db FILE against nginx;
//   collectorP99/clients:16, collectorStoreP99/clients:16   the 99th percentile of the answers'
//                             latency (counter p99_us), ours against nginx's;
//   collectorIdle             1 000 idle connections held open while a probe report on a new
//                             connection is answered (counter worst_probe_ms; limit 100 ms);
//   collectorMemory, collectorStoreMemory   the collector's VmRSS after 100 000 and after
//                             1 000 000 reports from 16 clients sending as fast as they can
//                             (counter rss_growth_mb; limit 10 MB), one fresh collector each.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"
#include "bench/NginxServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kAcceptingEnvelope[] = R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})";
const char kTarget[] =
    "/statistics.do?systemName=6917_video_preview_master&cpuId=0A-0B-0C-0D-0E-0F"
    "&clientType=82&display_t=1700000000800&stop_t=1700000090000&data_t=1700000000500"
    "&clnver=1.0.0.1&start_t=1700000000123&cn=1&sn=CAM-A1-000101&r=0&v1=3"
    "&pw=liveTotal:2,%20quentaLive:1,%20cycle:5&via=20"
    "&uuid=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D&repr=0&playtype=1";
constexpr int kPerClient = 200;  // reports each client sends per iteration

// One kept-alive client connection to 127.0.0.1.
class Connection {
  public:
    explicit Connection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Sends one report and reads its whole answer; false unless it is a 200.
    bool report() {
        static const std::string request =
            std::string("GET ") + kTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return false;
        }
        size_t headEnd = std::string::npos;
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) {
                return false;
            }
        }
        const size_t at = buffer_.find("Content-Length: ");
        const size_t length =
            at != std::string::npos && at < headEnd ? std::stoul(buffer_.substr(at + 16)) : 0;
        while (buffer_.size() < headEnd + 4 + length) {
            if (!readMore()) {
                return false;
            }
        }
        const bool accepted = buffer_.compare(0, 12, "HTTP/1.1 200") == 0;
        buffer_.erase(0, headEnd + 4 + length);
        return accepted;
    }

  private:
    bool readMore() {
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

// A service under test: nginx or an ombrex-collector program.
struct Service {
    std::unique_ptr<ombrex::bench::NginxServer> nginx;
    std::unique_ptr<ombrex::test::ChildProgram> collector;
    int port = 0;
};

struct Services {
    Service nginx, collector, collectorStore;
    ombrex::test::ScratchDir dir;
};

Services* g_services = nullptr;

bool startCollector(Service& service, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    service.collector = std::make_unique<ombrex::test::ChildProgram>(OMBREX_COLLECTOR_PATH, args);
    service.port = service.collector->waitForListening(std::chrono::seconds(10));
    if (service.port <= 0) {
        std::fprintf(stderr, "ombrex-collector did not start: %s\n",
                     service.collector->err().c_str());
        return false;
    }
    return true;
}

// Each of `connections` sends `perClient` reports at once; their latencies (ns) are added to
// `latencies` when given. False when one was not answered 200.
bool burst(std::vector<std::unique_ptr<Connection>>& connections, int perClient,
           std::vector<int64_t>* latencies) {
    std::atomic<bool> ok{true};
    std::vector<std::vector<int64_t>> each(connections.size());
    std::vector<std::thread> threads;
    for (size_t c = 0; c < connections.size(); ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < perClient && ok; ++i) {
                const auto start = Clock::now();
                if (!connections[c]->report()) {
                    ok = false;
                }
                if (latencies != nullptr) {
                    each[c].push_back((Clock::now() - start).count());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (latencies != nullptr) {
        for (const auto& mine : each) {
            latencies->insert(latencies->end(), mine.begin(), mine.end());
        }
    }
    return ok;
}

std::vector<std::unique_ptr<Connection>> connect(int port, int count) {
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(std::make_unique<Connection>(port));
    }
    return connections;
}

// Reports from state.range(0) clients to the service `which` of g_services; with `p99`, the
// 99th percentile of their latency as a counter.
void load(benchmark::State& state, Service Services::*which, bool p99) {
    auto connections = connect((g_services->*which).port, static_cast<int>(state.range(0)));
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        if (!burst(connections, kPerClient, p99 ? &latencies : nullptr)) {
            state.SkipWithError("a report was not answered 200");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * kPerClient);
    if (p99 && !latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const size_t rank = (latencies.size() * 99 + 99) / 100;
        state.counters["p99_us"] = static_cast<double>(latencies[rank - 1]) / 1000.0;
    }
}

// 1 000 idle connections, then probe reports on new connections; the idle ones must all be open
// at the end.
void collectorIdleOurs(benchmark::State& state) {
    auto idle = connect(g_services->collector.port, 1000);
    double worst = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Connection probe(g_services->collector.port);
        if (!probe.ok() || !probe.report()) {
            state.SkipWithError("a probe was not answered 200");
            return;
        }
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Held: each idle connection still takes a report.
    for (const auto& connection : idle) {
        if (!connection->ok() || !connection->report()) {
            state.SkipWithError("an idle connection was not held");
            return;
        }
    }
    state.counters["worst_probe_ms"] = worst;
    state.SetItemsProcessed(state.iterations());
}

double rssMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

// A fresh collector (with --db when `withDb`): its RSS after 100 000 and after 1 000 000 reports.
void memory(benchmark::State& state, bool withDb) {
    for (auto _ : state) {
        Service service;
        const std::string db = g_services->dir.file("memory.db");
        std::remove(db.c_str());
        if (!startCollector(service, withDb ? std::vector<std::string>{"--db", db}
                                            : std::vector<std::string>{})) {
            state.SkipWithError("the collector did not start");
            return;
        }
        auto connections = connect(service.port, 16);
        double at100k = 0;
        for (int sent = 0; sent < 1000000; sent += 16 * 625) {
            if (!burst(connections, 625, nullptr)) {
                state.SkipWithError("a report was not answered 200");
                return;
            }
            if (sent + 16 * 625 == 100000) {
                at100k = rssMegabytes(service.collector->pid());
            }
        }
        const double at1m = rssMegabytes(service.collector->pid());
        state.counters["rss_100k_mb"] = at100k;
        state.counters["rss_1m_mb"] = at1m;
        state.counters["rss_growth_mb"] = at1m - at100k;
        connections.clear();
        service.collector->stop(SIGTERM, std::chrono::seconds(30));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::remove((db + suffix).c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}

}  // namespace

// Named PAIR/ours and PAIR/baseline for bench/run; every pair's baseline is nginx.
namespace {

// The clients of a throughput pair: 1, 4 and 16 keep-alive connections.
void overClients(benchmark::internal::Benchmark* b) {
    b->ArgName("clients")->Arg(1)->Arg(4)->Arg(16);
}

// The clients of a latency pair: 16.
void atSixteenClients(benchmark::internal::Benchmark* b) {
    b->ArgName("clients")->Arg(16);
}

}  // namespace

BENCHMARK_CAPTURE(load, collector, &Services::collector, false)
    ->Name("collector/ours")
    ->Apply(overClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, nginx, &Services::nginx, false)
    ->Name("collector/baseline")
    ->Apply(overClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, collectorStore, &Services::collectorStore, false)
    ->Name("collectorStore/ours")
    ->Apply(overClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, nginx, &Services::nginx, false)
    ->Name("collectorStore/baseline")
    ->Apply(overClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, collectorP99, &Services::collector, true)
    ->Name("collectorP99/ours")
    ->Apply(atSixteenClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, nginxP99, &Services::nginx, true)
    ->Name("collectorP99/baseline")
    ->Apply(atSixteenClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, collectorStoreP99, &Services::collectorStore, true)
    ->Name("collectorStoreP99/ours")
    ->Apply(atSixteenClients)
    ->UseRealTime();
BENCHMARK_CAPTURE(load, nginxP99, &Services::nginx, true)
    ->Name("collectorStoreP99/baseline")
    ->Apply(atSixteenClients)
    ->UseRealTime();
BENCHMARK(collectorIdleOurs)->Name("collectorIdle/ours")->UseRealTime();
// One fresh collector and 1 000 000 reports per repetition: two repetitions give the median.
BENCHMARK_CAPTURE(memory, withoutDb, false)
    ->Name("collectorMemory/ours")
    ->Iterations(1)
    ->Repetitions(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(memory, withDb, true)
    ->Name("collectorStoreMemory/ours")
    ->Iterations(1)
    ->Repetitions(2)
    ->UseRealTime();

namespace ombrex::bench {

bool setUp() {
    // The idle connections and the collector's own: more descriptors than the usual 1 024.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
        limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    g_services = new Services;
    g_services->nginx.nginx = std::make_unique<NginxServer>();
    if (!g_services->nginx.nginx->start(kAcceptingEnvelope)) {
        return false;
    }
    const std::string base = g_services->nginx.nginx->baseUrl();
    g_services->nginx.port = std::stoi(base.substr(base.rfind(':') + 1));
    if (!startCollector(g_services->collector, {}) ||
        !startCollector(g_services->collectorStore, {"--db", g_services->dir.file("bench.db")})) {
        return false;
    }
    // Every service accepts the report.
    for (const Service* service :
         {&g_services->nginx, &g_services->collector, &g_services->collectorStore}) {
        Connection connection(service->port);
        if (!connection.report()) {
            std::fprintf(stderr, "a service did not answer the report with 200\n");
            return false;
        }
    }
    return true;
}

void tearDown() {
    if (g_services != nullptr) {
        g_services->nginx.nginx->stop();
        for (Service* service : {&g_services->collector, &g_services->collectorStore}) {
            service->collector->stop(SIGTERM, std::chrono::seconds(30));
        }
    }
    delete g_services;
    g_services = nullptr;
}

}  // namespace ombrex::bench
