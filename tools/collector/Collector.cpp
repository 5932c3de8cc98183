#include "tools/collector/Collector.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "tools/collector/ConnectionSockets.h"
#include "tools/collector/PlainReportHead.h"
#include "tools/collector/QueryParams.h"
#include "tools/collector/ReplyEnvelope.h"
#include "tools/collector/ReportCheck.h"
#include "tools/collector/RequestStream.h"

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
// The largest body /echo makes and the largest request body the server reads (16 MiB):
// a test endpoint must not let one request take the process's memory.
constexpr uint64_t kMaxEchoBytes = 16 * 1024 * 1024;

// The longest request line the collector reads. Reports may be up to 1 MiB long (the client's
// request limit); a longer line is answered 414 and counted as a refused report.
constexpr size_t kMaxRequestLine = 2 * 1024 * 1024;
// Lines longer than this are shortened before the library sees them: it answers 414 to any
// over 8 KiB.
constexpr size_t kLibraryLineLimit = 4096;

// The server with a connection loop of its own in front of the library's request handling:
// a request line too long for the library is handed on with the target "/" and the real
// target is put back into the request before routing, so such reports are checked like any
// other. A report's query is taken out of its line the same way (see takeReportQuery). Also
// gives access to the listening socket, whose backlog the library leaves at 5.
class Server : public httplib::Server {
  public:
    // Called with what was read of each request line over kMaxRequestLine.
    std::function<void(const std::string&)> onRefusedLine;
    // Called with each plain report (PlainReportHead.h) and its connection; writes the answer's
    // body into `body`, or gives false to leave the request to the library.
    std::function<bool(std::string_view target, const RequestStream& from, std::string& body)>
        onPlainReport;

    socket_t listeningSocket() const { return svr_sock_; }

  private:
    bool process_and_close_socket(socket_t sock) override {
        using std::chrono::microseconds;
        using std::chrono::seconds;
        RequestStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                             seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
        bool ok = false;
        PlainAnswer plain(keep_alive_timeout_sec_, keep_alive_max_count_);
        for (size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!stream.waitForRequest(seconds(keep_alive_timeout_sec_),
                                       [this] { return svr_sock_ != INVALID_SOCKET; })) {
                break;
            }
            std::string line;
            const RequestStream::Line read = stream.readLine(line, kMaxRequestLine);
            if (read == RequestStream::Line::TooLong) {
                refuseLine(stream, line);
                ok = false;
                break;
            }
            if (read == RequestStream::Line::Ended) {
                break;
            }
            // The last request of a connection and those of a stopping server get the library's
            // answer, which says that the connection ends.
            if (left > 1 && svr_sock_ != INVALID_SOCKET && answerPlain(stream, line, plain)) {
                ok = stream.flush();
                if (!ok) {
                    break;
                }
                continue;
            }
            std::optional<TakenTarget> taken = takeTarget(line);
            stream.unread(line);
            bool closed = false;
            ok = process_request(stream, left == 1, closed, [&taken](httplib::Request& req) {
                if (taken) {
                    restoreTarget(req, *taken);
                }
            });
            // The answer leaves whole, in one send.
            ok = stream.flush() && ok;
            if (!ok || closed) {
                break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    // The answer to a plain report as the library writes it for a kept-alive connection; the
    // body is built in the same string for every request of the connection.
    struct PlainAnswer {
        PlainAnswer(time_t keepAliveSeconds, size_t keepAliveMax)
            : headEnd("\r\nContent-Type: application/json\r\nKeep-Alive: timeout=" +
                      std::to_string(keepAliveSeconds) + ", max=" + std::to_string(keepAliveMax) +
                      "\r\n\r\n") {}
        const std::string headEnd;
        std::string body;
    };

    // Answers the request that `line` begins when it is a plain report; false leaves it, and
    // every byte of it, to the library.
    bool answerPlain(RequestStream& stream, const std::string& line, PlainAnswer& plain) {
        const std::optional<PlainReportHead> head = plainReportHead(line, stream.pending());
        if (!head || !onPlainReport || !onPlainReport(head->target, stream, plain.body)) {
            return false;
        }
        stream.skip(head->headerBytes);
        static const char kStatus[] = "HTTP/1.1 200 OK\r\nContent-Length: ";
        char length[24];
        const auto written = std::to_chars(length, length + sizeof length, plain.body.size());
        stream.write(kStatus, sizeof kStatus - 1);
        stream.write(length, static_cast<size_t>(written.ptr - length));
        stream.write(plain.headEnd.data(), plain.headEnd.size());
        stream.write(plain.body.data(), plain.body.size());
        return true;
    }

    void refuseLine(RequestStream& stream, const std::string& line) {
        if (onRefusedLine) {
            onRefusedLine(line);
        }
        static const char kAnswer[] =
            "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        stream.write(kAnswer, sizeof kAnswer - 1);
        stream.flush();
    }

    // A target taken out of a request line before the library parses it.
    struct TakenTarget {
        std::string target;
        bool withParams = true;  // whether the request's parameters are made from it
    };

    static std::optional<TakenTarget> takeTarget(std::string& line) {
        std::optional<TakenTarget> taken = takeReportQuery(line);
        return taken ? taken : shortenRequestLine(line);
    }

    // "GET /statistics.do?QUERY VERSION\r\n" becomes "GET /statistics.do VERSION\r\n": the
    // library would split the query into parameters that nothing reads (a report is answered
    // from its target), and that is the largest part of its work on a report. Only a query
    // that the library reads as a plain one (without "?", blanks or tabs) is taken out, so any
    // other line still gets the library's own verdict.
    static std::optional<TakenTarget> takeReportQuery(std::string& line) {
        static const std::string kStart = "GET /statistics.do?";
        if (line.compare(0, kStart.size(), kStart) != 0) {
            return std::nullopt;
        }
        size_t end = kStart.size();
        while (end < line.size() && line[end] != '?' && line[end] != ' ' && line[end] != '\t') {
            ++end;
        }
        if (end == line.size() || line[end] != ' ' ||
            line.find(' ', end + 1) != std::string::npos) {
            return std::nullopt;
        }
        const size_t question = kStart.size() - 1;
        TakenTarget taken{line.substr(4, end - 4), false};
        line.erase(question, end - question);
        return taken;
    }

    // "METHOD TARGET VERSION\r\n" over the library's limit becomes "METHOD / VERSION\r\n";
    // gives the target taken out. Other lines stay as they are.
    static std::optional<TakenTarget> shortenRequestLine(std::string& line) {
        if (line.size() <= kLibraryLineLimit) {
            return std::nullopt;
        }
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        if (first == std::string::npos || last <= first + 1) {
            return std::nullopt;  // malformed: the library refuses it
        }
        TakenTarget taken{line.substr(first + 1, last - first - 1), true};
        line = line.substr(0, first) + " /" + line.substr(last);
        return taken;
    }

    // What the library's parser would have made of the target (the parameters only when
    // they are wanted).
    static void restoreTarget(httplib::Request& req, const TakenTarget& taken) {
        const std::string& target = taken.target;
        const size_t question = target.find('?');
        req.target = target;
        req.path = percentDecode(target.substr(0, question), false);
        req.params.clear();
        if (taken.withParams && question != std::string::npos) {
            for (auto& [key, value] : decodeQuery(target.substr(question + 1))) {
                req.params.emplace(std::move(key), std::move(value));
            }
        }
    }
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

// The library's default options add SO_REUSEPORT, with which a second collector binds the same
// port and the kernel splits the reports between the two. SO_REUSEADDR alone still lets a
// collector restart at once on a port whose old connections linger in TIME_WAIT.
void listeningSocketOptions(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Whether another socket holds `port` on `host`: a bind of our own, with the options the
// collector uses, fails with EADDRINUSE.
bool portInUse(const std::string& host, int port) {
    const bool v6 = host == "::1";
    const int sock = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        return false;
    }
    listeningSocketOptions(sock);
    int result = 0;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        result = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const bool inUse = result != 0 && errno == EADDRINUSE;
    ::close(sock);
    return inUse;
}

bool isReport(const httplib::Request& req) {
    return req.method == "GET" && req.path == "/statistics.do";
}

int64_t millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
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

// A whole decimal number from `min` to `max`, written without sign or blanks.
std::optional<uint64_t> boundedNumber(const std::string& text, uint64_t min, uint64_t max) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (max - (c - '0')) / 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value >= min ? std::optional<uint64_t>(value) : std::nullopt;
}

void answerEcho(const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    std::string body = req.method;
    if (req.has_param("status")) {
        const auto status = boundedNumber(req.get_param_value("status"), 100, 599);
        if (!status) {
            res.status = 400;
            res.set_content("status wants a number from 100 to 599", "text/plain");
            return;
        }
        res.status = static_cast<int>(*status);
    }
    if (req.has_param("body")) {
        body = req.get_param_value("body");
    } else if (req.has_param("size")) {
        const std::string text = req.get_param_value("size");
        const auto size = boundedNumber(text, 0, kMaxEchoBytes);
        if (!size) {
            // Digits that fail the bound are a size over the cap; anything else is no size.
            const bool tooLarge =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            res.status = tooLarge ? 413 : 400;
            res.set_content(tooLarge ? "size is over 16777216" : "size wants a whole number",
                            "text/plain");
            return;
        }
        body.assign(*size, 'x');
    }
    res.set_content(body, "text/plain");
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
    std::atomic<bool> keeping{true};  // read once per request, before the lock is taken
    std::shared_ptr<const ReportObserver> observer;  // null: none
    std::atomic<bool> ownReading{true};
    std::atomic<uint64_t> ownAnswers{0};
    PageServer pages;
    ReportTotals totals;

    std::unique_ptr<Server> server;
    std::thread thread;
    std::string host;
    int port = 0;

    // Records the request (a report also in the totals and with the observer), then applies
    // the faults that hold for every route. A GET of /statistics.do is answered here, from the
    // parameters decoded and checked once, without a second look by the routes. Handled when
    // the request is done with: answered, or its connection dropped.
    httplib::Server::HandlerResponse receive(const httplib::Request& req, httplib::Response& res) {
        const int64_t arrived = millisecondsNow();
        ReceivedRequest described = describe(req);
        const bool keep = keeping;
        std::optional<Report> report;
        if (isReport(req)) {
            report.emplace();
            report->timeMs = arrived;
            report->target = described.target;
            // The parameters go on into the check unless the request is kept.
            report->check =
                keep ? checkReport(described.params) : checkReport(std::move(described.params));
        }
        std::shared_ptr<const ReportObserver> notify;
        std::unique_lock<std::mutex> lock(mutex);
        const Faults now = faults;
        if (report) {
            report->state = judge(report->check, checking).state;
            report->dropped = now.dropConnection;
            totals.add(*report);
            notify = observer;
        }
        if (keep) {
            received.push_back(std::move(described));
        }
        lock.unlock();
        if (report && notify) {
            (*notify)(*report);
        }
        if (now.delay.count() > 0) {
            lock.lock();
            wake.wait_for(lock, now.delay, [this] { return stopping; });
            lock.unlock();
        }
        if (now.dropConnection && shutdownConnection({req.local_addr, req.local_port},
                                                     {req.remote_addr, req.remote_port})) {
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!report) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        answerReport(req, report->check, res);
        return httplib::Server::HandlerResponse::Handled;
    }

    // A plain report read by the collector itself: recorded as receive() records it and
    // answered by the checking then in force. False, with nothing recorded, when the collector
    // does not read reports itself or a fault is set: the library then answers it.
    bool answerPlainReport(std::string_view target, const RequestStream& from, std::string& body) {
        if (!ownReading) {
            return false;
        }
        Report report;
        report.timeMs = millisecondsNow();
        report.target = target;
        const bool keep = keeping;
        ReceivedRequest described;
        Params params = decodeQuery(target.substr(target.find('?') + 1));
        if (keep) {
            described.method = "GET";
            described.target = report.target;
            described.path = "/statistics.do";
            described.params = params;
            from.get_remote_ip_and_port(described.remoteAddress, described.remotePort);
        }
        report.check = checkReport(std::move(params));
        std::shared_ptr<const ReportObserver> notify;
        bool checkingNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (faults.delay.count() != 0 || faults.dropConnection || faults.status != 200 ||
                faults.body) {
                return false;
            }
            checkingNow = checking;
            report.state = judge(report.check, checking).state;
            totals.add(report);
            notify = observer;
            if (keep) {
                received.push_back(std::move(described));
            }
        }
        if (notify) {
            (*notify)(report);
        }
        const Verdict verdict = judge(report.check, checkingNow);
        body.clear();
        appendReplyEnvelope(body, report.target, verdict.state, verdict.outbuf);
        ++ownAnswers;
        return true;
    }

    // A report whose request line is too long to read: counted and observed as rejected, with
    // its size and the reason, and answered 414.
    void refuse(const std::string& line) {
        static const std::string kReportStart = "GET /statistics.do?";
        if (line.compare(0, kReportStart.size(), kReportStart) != 0) {
            return;
        }
        Report report;
        report.timeMs = millisecondsNow();
        report.state = 414;
        report.check.problem = "request line over " + std::to_string(kMaxRequestLine) +
                               " bytes: refused after reading " + std::to_string(line.size());
        std::shared_ptr<const ReportObserver> notify;
        {
            std::lock_guard<std::mutex> lock(mutex);
            totals.add(report);
            notify = observer;
        }
        if (notify) {
            (*notify)(report);
        }
    }

    // A report's answer by the faults and the checking that hold once it is answered.
    void answerReport(const httplib::Request& req, const ReportCheck& check,
                      httplib::Response& res) const {
        Faults now;
        bool checkingNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = faults;
            checkingNow = checking;
        }
        res.status = now.status;
        if (now.body) {
            res.set_content(*now.body, "text/plain");
        } else {
            const Verdict verdict = judge(check, checkingNow);
            res.set_content(replyEnvelope(req.target, verdict.state, verdict.outbuf),
                            "application/json");
        }
    }

    // The routes' answer to /statistics.do: a HEAD request (a GET is answered on receipt).
    void answerStatistics(const httplib::Request& req, httplib::Response& res) const {
        answerReport(req, checkReport(describe(req).params), res);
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

bool Collector::start(const std::string& host, int port, StartFailure* failure) {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    StartFailure ignored;
    StartFailure& why = failure != nullptr ? *failure : ignored;
    why = StartFailure::None;
    if (state_->server != nullptr || (host != "127.0.0.1" && host != "::1")) {
        why = StartFailure::Other;
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto server = std::make_unique<Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server->set_tcp_nodelay(true);
    server->set_socket_options(listeningSocketOptions);
    server->set_payload_max_length(kMaxEchoBytes);
    server->set_keep_alive_max_count(kKeepAliveRequests);
    State* state = state_.get();
    server->onRefusedLine = [state](const std::string& line) { state->refuse(line); };
    server->onPlainReport = [state](std::string_view target, const RequestStream& from,
                                    std::string& body) {
        return state->answerPlainReport(target, from, body);
    };
    server->set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
        return state->receive(req, res);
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
        why = port != 0 && portInUse(host, port) ? StartFailure::PortInUse : StartFailure::Other;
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
        why = StartFailure::Other;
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
    state_->observer =
        observer ? std::make_shared<const ReportObserver>(std::move(observer)) : nullptr;
}

void Collector::setPageServer(PageServer pages) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pages = std::move(pages);
}

void Collector::setOwnReportReading(bool on) {
    state_->ownReading = on;
}

uint64_t Collector::ownAnswers() const {
    return state_->ownAnswers;
}

ReportTotals Collector::totals() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->totals;
}

}  // namespace ombrex::collector
