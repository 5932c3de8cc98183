#include "tools/collector/Collector.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <cjson/cJSON.h>
#include <httplib.h>

#include "tools/collector/ConnectionSockets.h"
#include "tools/collector/QueryParams.h"
#include "tools/collector/ReportCheck.h"

// ThreadSanitizer: Debian's cpp-httplib is compiled without it, so the synchronisation inside
// the library (its lazily built statics among others) is invisible, and the first uses from
// two worker threads show as races. Reports whose frames lie in that library are suppressed;
// everything of this program stays checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}

namespace ombrex::collector {
namespace {

// Enough workers for every client connection a test keeps open at once (each held
// connection occupies one).
constexpr size_t kWorkerThreads = 64;
constexpr size_t kKeepAliveRequests = 1000000;

// Gives access to the listening socket, whose backlog the library leaves at 5.
class Server : public httplib::Server {
  public:
    socket_t listeningSocket() const { return svr_sock_; }
};

// The state and answer text of a report.
struct Verdict {
    int state = 200;
    std::string outbuf = "accepted";
};

Verdict judge(const ReportCheck& check, bool checking) {
    Verdict verdict;
    if (!checking) {
        return verdict;
    }
    if (!check.passed()) {
        verdict.state = 400;
        verdict.outbuf = check.problem;
    } else if (!check.knownLayout) {
        verdict.outbuf = "accepted: no known layout for table '" + check.table + "'";
    }
    return verdict;
}

bool isReport(const httplib::Request& req) {
    return req.method == "GET" && req.path == "/statistics.do";
}

int64_t millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string replyEnvelope(const std::string& target, const Verdict& verdict) {
    cJSON* root = cJSON_CreateObject();
    cJSON* reply = cJSON_AddObjectToObject(root, "dclogRsp");
    cJSON_AddNumberToObject(reply, "state", verdict.state);
    cJSON_AddStringToObject(reply, "url", target.c_str());
    cJSON_AddStringToObject(reply, "outbuf", verdict.outbuf.c_str());
    char* text = cJSON_PrintUnformatted(root);
    std::string result = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return result;
}

ReceivedRequest describe(const httplib::Request& req) {
    ReceivedRequest received;
    received.method = req.method;
    received.target = req.target;
    received.path = req.path;
    const size_t question = req.target.find('?');
    if (question != std::string::npos) {
        received.params = decodeQuery(req.target.substr(question + 1));
    }
    received.remoteAddress = req.remote_addr;
    received.remotePort = req.remote_port;
    return received;
}

void answerEcho(const httplib::Request& req, httplib::Response& res) {
    try {
        res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
        std::string body = req.method;
        if (req.has_param("body")) {
            body = req.get_param_value("body");
        } else if (req.has_param("size")) {
            body.assign(std::stoul(req.get_param_value("size")), 'x');
        }
        res.set_content(body, "text/plain");
    } catch (const std::exception&) {
        res.status = 400;
        res.set_content("bad status or size", "text/plain");
    }
}

}  // namespace

struct Collector::State {
    std::mutex lifecycle;  // one start or stop at a time
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<ReceivedRequest> received;
    Faults faults;
    bool checking = false;
    bool keeping = true;
    ReportObserver observer;
    PageServer pages;
    ReportTotals totals;

    std::unique_ptr<Server> server;
    std::thread thread;
    std::string host;
    int port = 0;

    // Records the request (a report also in the totals and with the observer), then applies
    // the faults that hold for every route. True when the request is done with (its connection
    // dropped).
    bool receive(const httplib::Request& req) {
        const int64_t arrived = millisecondsNow();
        ReceivedRequest described = describe(req);
        std::optional<Report> report;
        ReportObserver notify;
        std::unique_lock<std::mutex> lock(mutex);
        const Faults now = faults;
        if (isReport(req)) {
            report.emplace();
            report->timeMs = arrived;
            report->target = described.target;
            report->check = checkReport(described.params);
            report->state = judge(report->check, checking).state;
            report->dropped = now.dropConnection;
            totals.add(*report);
            notify = observer;
        }
        if (keeping) {
            received.push_back(std::move(described));
        }
        lock.unlock();
        if (report && notify) {
            notify(*report);
        }
        if (now.delay.count() > 0) {
            lock.lock();
            wake.wait_for(lock, now.delay, [this] { return stopping; });
            lock.unlock();
        }
        return now.dropConnection && shutdownConnection({req.local_addr, req.local_port},
                                                        {req.remote_addr, req.remote_port});
    }

    void answerStatistics(const httplib::Request& req, httplib::Response& res) const {
        Faults now;
        bool check = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = faults;
            check = checking;
        }
        res.status = now.status;
        if (now.body) {
            res.set_content(*now.body, "text/plain");
        } else {
            const ReceivedRequest described = describe(req);
            const Verdict verdict = judge(checkReport(described.params), check);
            res.set_content(replyEnvelope(req.target, verdict), "application/json");
        }
    }

    void answerPage(const httplib::Request& req, httplib::Response& res) const {
        PageServer serve;
        {
            std::lock_guard<std::mutex> lock(mutex);
            serve = pages;
        }
        if (!serve) {
            res.status = 404;
            return;
        }
        const PageAnswer answer = serve(req.path, describe(req).params);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        res.set_content(answer.body, answer.contentType);
    }
};

Collector::Collector() : state_(std::make_unique<State>()) {}

Collector::~Collector() {
    stop();
}

bool Collector::start(const std::string& host, int port) {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    if (state_->server != nullptr || (host != "127.0.0.1" && host != "::1")) {
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto server = std::make_unique<Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(kKeepAliveRequests);
    State* state = state_.get();
    server->set_pre_routing_handler([state](const httplib::Request& req, httplib::Response&) {
        return state->receive(req) ? httplib::Server::HandlerResponse::Handled
                                   : httplib::Server::HandlerResponse::Unhandled;
    });
    server->Get("/statistics\\.do", [state](const httplib::Request& req, httplib::Response& res) {
        state->answerStatistics(req, res);
    });
    for (const char* page : {"/", "/api/summary"}) {
        server->Get(page, [state](const httplib::Request& req, httplib::Response& res) {
            state->answerPage(req, res);
        });
    }
    server->Get("/echo", answerEcho);
    server->Post("/echo", answerEcho);
    server->Put("/echo", answerEcho);
    server->Delete("/echo", answerEcho);
    server->Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"));
    });

    const int bound =
        port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        return false;
    }
    // Many clients connecting at once must not overflow the accept queue.
    ::listen(server->listeningSocket(), SOMAXCONN);

    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = false;
        state_->host = host;
        state_->port = bound;
    }
    state_->server = std::move(server);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    state_->thread = std::thread([s = state_->server.get(), finished] {
        s->listen_after_bind();
        *finished = true;
    });
    // The library's stop() does nothing until its loop runs: wait for it.
    while (!state_->server->is_running() && !*finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!state_->server->is_running()) {
        state_->thread.join();
        state_->server.reset();
        return false;
    }
    return true;
}

void Collector::stop() {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    if (state_->server == nullptr) {
        return;
    }
    Endpoint local;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        local = {state_->host, state_->port};
        state_->port = 0;
    }
    state_->wake.notify_all();
    state_->server->stop();
    // Idle keep-alive connections would otherwise hold the workers until their time-out.
    shutdownConnectionsTo(local);
    state_->thread.join();
    state_->server.reset();
}

int Collector::port() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->port;
}

std::string Collector::baseUrl() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::string host = state_->host == "::1" ? "[::1]" : state_->host;
    return "http://" + host + ":" + std::to_string(state_->port);
}

std::vector<ReceivedRequest> Collector::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->received;
}

void Collector::clearRequests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->received.clear();
}

void Collector::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults = faults;
}

Faults Collector::faults() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->faults;
}

void Collector::setKeepRequests(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->keeping = on;
}

void Collector::setCheckReports(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->checking = on;
}

void Collector::setReportObserver(ReportObserver observer) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->observer = std::move(observer);
}

void Collector::setPageServer(PageServer pages) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pages = std::move(pages);
}

ReportTotals Collector::totals() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->totals;
}

}  // namespace ombrex::collector
