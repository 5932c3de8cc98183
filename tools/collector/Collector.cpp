#include "tools/collector/Collector.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

#include "tools/collector/QueryParams.h"
#include "tools/collector/ReplyEnvelope.h"
#include "tools/collector/ReportCheck.h"

namespace ombrex::collector {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The threads that serve every connection; a connection costs a thread nothing while it waits.
constexpr size_t kServerThreads = 4;
// The largest body /echo makes and the largest request body read (16 MiB): a test endpoint must
// not let one request take the process's memory.
constexpr uint64_t kMaxEchoBytes = 16 * 1024 * 1024;
// The longest request line read (without its CRLF). Reports may be up to 1 MiB long (the
// client's request limit); a longer line is answered 414 and counted as a refused report.
constexpr size_t kMaxRequestLine = 2 * 1024 * 1024;
// What the header fields after the request line may take together.
constexpr size_t kMaxHeaderFields = 64 * 1024;
// A request's head must have come whole this long after its first byte (or after the answer
// before it); its body, and each answer, must go through in as long. A client that sends
// nothing for this long is dropped.
constexpr std::chrono::seconds kHeadTimeout{5};
constexpr std::chrono::seconds kIoTimeout{5};
// The connections held at once; at the cap the one idle longest is closed for a new one.
constexpr size_t kMaxConnections = 4096;
// How long stop() lets answers still being written go out.
constexpr std::chrono::seconds kStopGrace{2};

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

int64_t millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A whole decimal number from `min` to `max`, written without sign or blanks.
std::optional<uint64_t> boundedNumber(const std::string& text, uint64_t min, uint64_t max) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (max - static_cast<uint64_t>(c - '0')) / 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value >= min ? std::optional<uint64_t>(value) : std::nullopt;
}

const std::string* paramOf(const ReceivedRequest& request, const std::string& key) {
    for (const auto& [name, value] : request.params) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

void setBody(Response& res, std::string body, const char* contentType) {
    res.set(http::field::content_type, contentType);
    res.body() = std::move(body);
}

void answerEcho(const ReceivedRequest& request, Response& res) {
    res.result(200);
    std::string body = request.method;
    if (const std::string* text = paramOf(request, "status")) {
        const auto status = boundedNumber(*text, 100, 599);
        if (!status) {
            res.result(400);
            setBody(res, "status wants a number from 100 to 599", "text/plain");
            return;
        }
        res.result(static_cast<unsigned>(*status));
    }
    if (const std::string* text = paramOf(request, "body")) {
        body = *text;
    } else if (const std::string* sizeText = paramOf(request, "size")) {
        const auto size = boundedNumber(*sizeText, 0, kMaxEchoBytes);
        if (!size) {
            // Digits that fail the bound are a size over the cap; anything else is no size.
            const bool tooLarge = !sizeText->empty() &&
                                  sizeText->find_first_not_of("0123456789") == std::string::npos;
            res.result(tooLarge ? 413 : 400);
            setBody(res, tooLarge ? "size is over 16777216" : "size wants a whole number",
                    "text/plain");
            return;
        }
        body.assign(*size, 'x');
    }
    setBody(res, std::move(body), "text/plain");
}

// The request line as it came, its CRLF included: its length is what kMaxRequestLine bounds.
size_t requestLineLength(const Request& req) {
    return req.method_string().size() + 1 + req.target().size() + 1 + 8 + 2;
}

}  // namespace

class Session;

// Whether the server's threads still run: a keeper's answer, which may come from another thread
// at any time, is handed to a connection only while they do.
struct ServerGate {
    std::mutex mutex;
    bool open = true;
};

struct Collector::State {
    std::mutex lifecycle;  // one start or stop at a time
    mutable std::mutex mutex;
    bool stopping = false;
    std::vector<ReceivedRequest> received;
    Faults faults;
    bool checking = false;
    std::atomic<bool> keeping{true};  // read once per request, before the lock is taken
    std::shared_ptr<const ReportObserver> observer;  // null: none
    std::shared_ptr<const ReportKeeper> keeper;      // null: none
    std::shared_ptr<ServerGate> gate;                // of the server running now
    PageServer pages;
    ReportTotals totals;
    std::list<std::weak_ptr<Session>> sessions;  // every open connection, oldest first
    std::condition_variable sessionsGone;

    std::unique_ptr<asio::io_context> context;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    std::string host;
    int port = 0;

    void accept();
    // Makes room for one more connection: false when every held one is busy.
    bool makeRoomLocked();

    // Counts and observes `report`; the requests list keeps `described` unless turned off.
    void record(const Report& report, bool isReport, ReceivedRequest described) {
        std::shared_ptr<const ReportObserver> notify;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (isReport) {
                totals.add(report);
                notify = observer;
            }
            if (keeping) {
                received.push_back(std::move(described));
            }
        }
        if (notify) {
            (*notify)(report);
        }
    }

    // A report refused before it could be read (a request line over kMaxRequestLine, a head
    // that breaks HTTP's framing): counted and observed as rejected with `state` and the
    // reason. Requests that are not reports are refused without a count.
    void refuse(std::string_view start, int state, const std::string& problem) {
        static const std::string kReportStart = "GET /statistics.do?";
        if (start.substr(0, kReportStart.size()) != kReportStart) {
            return;
        }
        Report report;
        report.timeMs = millisecondsNow();
        report.state = state;
        report.check.problem = problem;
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

    std::shared_ptr<const ReportKeeper> currentKeeper() const {
        std::lock_guard<std::mutex> lock(mutex);
        return keeper;
    }

    Faults currentFaults(bool* checkingNow = nullptr) const {
        std::lock_guard<std::mutex> lock(mutex);
        if (checkingNow != nullptr) {
            *checkingNow = checking;
        }
        return faults;
    }
};

// One client connection: reads requests one after the other (pipelined ones in order) and
// answers each. Its handlers run one at a time, on its strand.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Collector::State& state, tcp::socket socket)
        : state_(state), stream_(std::move(socket)), delay_(stream_.get_executor()) {}

    void start() { readHead(); }

    // Whether it waits for a request with none of it read yet, and since when.
    bool idle(Clock::time_point& since) const {
        since = idleSince_.load();
        return since != Clock::time_point{};
    }

    // Closes the connection from any thread: a request waiting on a delay is answered first, and
    // a report waiting for its keeper is answered when it is kept (the answer then ends it).
    void close() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->awaitingKeeper_) {
                return;
            }
            if (self->waiting_) {
                self->delay_.cancel();
            } else {
                self->end();
            }
        });
    }

    // Lets go of the connection's hold on itself while its report waits for the keeper; called
    // once the server's threads have ended, so that it ends with them.
    void release() { awaitingKeeper_.reset(); }

  private:
    void readHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kMaxRequestLine + 2 + kMaxHeaderFields));
        parser_->body_limit(kMaxEchoBytes);
        if (buffer_.size() == 0) {
            idleSince_ = Clock::now();
        }
        stream_.expires_after(kHeadTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    self->idleSince_ = Clock::time_point{};
                                    self->onHead(ec);
                                });
    }

    void onHead(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            // The head is longer than any line and fields the collector reads.
            const std::string_view start(static_cast<const char*>(buffer_.data().data()),
                                         buffer_.size());
            state_.refuse(start, 414,
                          "request line over " + std::to_string(kMaxRequestLine) +
                              " bytes: refused after reading " + std::to_string(buffer_.size()));
            return refuseWith(http::status::uri_too_long);
        }
        if (ec == http::error::body_limit) {
            return refuseWith(http::status::payload_too_large);  // by its Content-Length
        }
        const bool framing =
            ec && ec.category() == http::make_error_code(http::error::bad_target).category();
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            (ec && !framing)) {
            return end();  // closed, dropped at the head time-out, or a socket error
        }
        if (ec) {
            // A head that breaks HTTP's framing (bare LF line ends, Content-Length with
            // Transfer-Encoding, a bad field): 400, and the connection ends, since where the
            // next request would begin is not known. The request line, when it was read, is in
            // the parser; else what came of it is still in the buffer.
            const Request& partial = parser_->get();
            const std::string start =
                partial.target().empty()
                    ? std::string(static_cast<const char*>(buffer_.data().data()),
                                  std::min<size_t>(buffer_.size(), 64))
                    : std::string(partial.method_string()) + " " + std::string(partial.target());
            state_.refuse(start, 400, "malformed request: " + ec.message());
            return refuseWith(http::status::bad_request);
        }
        const Request& req = parser_->get();
        if (requestLineLength(req) > kMaxRequestLine) {
            const std::string line =
                std::string(req.method_string()) + " " + std::string(req.target());
            state_.refuse(line, 414,
                          "request line over " + std::to_string(kMaxRequestLine) +
                              " bytes: refused after reading " +
                              std::to_string(requestLineLength(req)));
            return refuseWith(http::status::uri_too_long);
        }
        const auto length = parser_->content_length();
        if (length && *length > kMaxEchoBytes) {
            return refuseWith(http::status::payload_too_large);
        }
        if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
            auto proceed = std::make_shared<http::response<http::empty_body>>(
                http::status::continue_, req.version());
            stream_.expires_after(kIoTimeout);
            return http::async_write(
                stream_, *proceed,
                [self = shared_from_this(), proceed](beast::error_code written, size_t) {
                    if (written) {
                        return self->end();
                    }
                    self->readBody();
                });
        }
        readBody();
    }

    // The body, if any (a GET's too: read and discarded), by the framing the head gives.
    void readBody() {
        stream_.expires_after(kIoTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec == http::error::body_limit) {
                                 return self->refuseWith(http::status::payload_too_large);
                             }
                             if (ec) {
                                 return self->end();
                             }
                             self->onRequest();
                         });
    }

    void onRequest() {
        const Request& req = parser_->get();
        ReceivedRequest described;
        described.method = std::string(req.method_string());
        described.target = std::string(req.target());
        const size_t question = described.target.find('?');
        described.path =
            percentDecode(std::string_view(described.target).substr(0, question), false);
        if (question != std::string::npos) {
            described.params = decodeQuery(std::string_view(described.target).substr(question + 1));
        }
        beast::error_code ignored;
        const tcp::endpoint remote = stream_.socket().remote_endpoint(ignored);
        described.remoteAddress = remote.address().to_string(ignored);
        described.remotePort = remote.port();

        const bool isReport = req.method() == http::verb::get && described.path == "/statistics.do";
        bool checking = false;
        const Faults now = state_.currentFaults(&checking);
        std::optional<ReportCheck> check;
        Report report;
        if (isReport) {
            report.timeMs = millisecondsNow();
            report.target = described.target;
            report.check = checkReport(described.params);
            report.state = judge(report.check, checking).state;
            report.dropped = now.dropConnection;
        }
        res_.emplace(http::status::ok, req.version());
        route(req, described, isReport ? &report.check : nullptr, now, checking);
        state_.record(report, isReport, std::move(described));
        std::shared_ptr<const ReportKeeper> keeper;
        if (isReport) {
            keeper = state_.currentKeeper();
        }
        if (keeper) {
            return awaitKeeper(*keeper, report, now);
        }
        proceed(now);
    }

    // Hands `report` to the keeper; the answer goes once it is kept, or says it was not. The
    // connection holds itself meanwhile (no read or write of it is under way).
    void awaitKeeper(const ReportKeeper& keeper, const Report& report, const Faults& now) {
        awaitingKeeper_ = shared_from_this();
        keeper(report, [weak = std::weak_ptr<Session>(awaitingKeeper_), gate = state_.gate,
                        now](bool kept) {
            std::lock_guard<std::mutex> lock(gate->mutex);
            if (!gate->open) {
                return;
            }
            if (const std::shared_ptr<Session> self = weak.lock()) {
                asio::post(self->stream_.get_executor(),
                           [self, kept, now] { self->onKept(kept, now); });
            }
        });
    }

    void onKept(bool kept, const Faults& now) {
        awaitingKeeper_.reset();  // the handler holds the connection now
        if (!kept) {
            // Never "accepted" for a report that was not kept, whatever the faults say.
            Response& res = *res_;
            res.result(http::status::service_unavailable);
            const std::string target(parser_->get().target());
            setBody(res, replyEnvelope(target, 503, "not stored"), "application/json");
        }
        proceed(now);
    }

    // The answer, after the delay of the faults.
    void proceed(const Faults& now) {
        if (now.delay.count() > 0) {
            waiting_ = true;
            delay_.expires_after(now.delay);
            return delay_.async_wait([self = shared_from_this(), now](beast::error_code) {
                self->waiting_ = false;
                self->answer(now);
            });
        }
        answer(now);
    }

    void route(const Request& req, const ReceivedRequest& described, const ReportCheck* check,
               const Faults& now, bool checking) {
        Response& res = *res_;
        const http::verb method = req.method();
        const bool read = method == http::verb::get || method == http::verb::head;
        if (described.path == "/statistics.do" && read) {
            const ReportCheck headCheck =
                check == nullptr ? checkReport(described.params) : ReportCheck();
            res.result(static_cast<unsigned>(now.status));
            if (now.body) {
                setBody(res, *now.body, "text/plain");
            } else {
                const Verdict verdict = judge(check != nullptr ? *check : headCheck, checking);
                setBody(res, replyEnvelope(described.target, verdict.state, verdict.outbuf),
                        "application/json");
            }
        } else if (described.path == "/echo" &&
                   (read || method == http::verb::post || method == http::verb::put ||
                    method == http::verb::delete_)) {
            answerEcho(described, res);
        } else if (described.path == "/redirect" && read) {
            res.result(http::status::found);
            const std::string* to = paramOf(described, "to");
            res.set(http::field::location, to != nullptr ? *to : std::string());
        } else if ((described.path == "/" || described.path == "/api/summary") && read) {
            PageServer serve;
            {
                std::lock_guard<std::mutex> lock(state_.mutex);
                serve = state_.pages;
            }
            if (!serve) {
                res.result(http::status::not_found);
                return;
            }
            const PageAnswer page = serve(described.path, described.params);
            res.result(static_cast<unsigned>(page.status));
            for (const auto& [name, value] : page.headers) {
                res.set(name, value);
            }
            setBody(res, page.body, page.contentType.c_str());
        } else {
            res.result(http::status::not_found);
        }
    }

    void answer(const Faults& now) {
        if (now.dropConnection) {
            return end();
        }
        Response& res = *res_;
        const Request& req = parser_->get();
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(state_.mutex);
            stopping = state_.stopping;
        }
        res.keep_alive(req.keep_alive() && !stopping);
        res.prepare_payload();
        if (req.method() == http::verb::head) {
            res.body().clear();  // the length of the body a GET would get stays in the head
        }
        stream_.expires_after(kIoTimeout);
        http::async_write(stream_, res, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || !self->res_->keep_alive()) {
                return self->end();
            }
            self->res_.reset();
            self->readHead();
        });
    }

    // Answers `status` with an empty body and ends the connection: the sending side first, then,
    // once what the client still sends is read and discarded (for as long as the I/O time-out),
    // the rest; a client still sending its request would otherwise get a reset in place of the
    // answer.
    void refuseWith(http::status status) {
        res_.emplace(status, 11);
        res_->keep_alive(false);
        res_->prepare_payload();
        stream_.expires_after(kIoTimeout);
        http::async_write(stream_, *res_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) {
                                  return self->end();
                              }
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              self->discard();
                          });
    }

    void discard() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(64 * 1024),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec) {
                                        return self->end();
                                    }
                                    self->discard();
                                });
    }

    void end() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    Collector::State& state_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<Response> res_;
    asio::steady_timer delay_;
    bool waiting_ = false;                     // on `delay_`, with the answer ready
    std::shared_ptr<Session> awaitingKeeper_;  // itself, while its report waits for the keeper
    std::atomic<Clock::time_point> idleSince_{};
};

bool Collector::State::makeRoomLocked() {
    for (auto it = sessions.begin(); it != sessions.end();) {
        it = it->expired() ? sessions.erase(it) : std::next(it);
    }
    if (sessions.size() < kMaxConnections) {
        return true;
    }
    std::shared_ptr<Session> oldest;
    Clock::time_point oldestSince = Clock::time_point::max();
    for (const std::weak_ptr<Session>& held : sessions) {
        const std::shared_ptr<Session> session = held.lock();
        Clock::time_point since;
        if (session && session->idle(since) && since < oldestSince) {
            oldest = session;
            oldestSince = since;
        }
    }
    if (!oldest) {
        return false;
    }
    oldest->close();
    return true;
}

void Collector::State::accept() {
    acceptor->async_accept(
        asio::make_strand(*context), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::unique_lock<std::mutex> lock(mutex);
                if (stopping) {
                    return;
                }
                if (makeRoomLocked()) {
                    auto session = std::make_shared<Session>(*this, std::move(socket));
                    sessions.push_back(session);
                    lock.unlock();
                    session->start();
                }
            }
            accept();
        });
}

Collector::Collector() : state_(std::make_unique<State>()) {}

Collector::~Collector() {
    stop();
}

namespace {

// Raises the process's open-file limit to what the connection cap needs, as far as the hard
// limit allows.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const rlim_t wanted = kMaxConnections + 256;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

bool Collector::start(const std::string& host, int port, StartFailure* failure) {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    StartFailure ignored;
    StartFailure& why = failure != nullptr ? *failure : ignored;
    why = StartFailure::None;
    if (state_->acceptor != nullptr || (host != "127.0.0.1" && host != "::1") || port < 0 ||
        port > 65535) {
        why = StartFailure::Other;
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();

    auto context = std::make_unique<asio::io_context>(static_cast<int>(kServerThreads));
    auto acceptor = std::make_unique<tcp::acceptor>(*context);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(host, ec), static_cast<uint16_t>(port));
    acceptor->open(endpoint.protocol(), ec);
    // SO_REUSEADDR lets a collector restart at once on a port whose old connections linger in
    // TIME_WAIT; without SO_REUSEPORT a second collector cannot bind a port that one holds.
    if (!ec) {
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor->bind(endpoint, ec);
        if (ec == asio::error::address_in_use) {
            why = StartFailure::PortInUse;
            return false;
        }
    }
    if (!ec) {
        // Many clients connecting at once must not overflow the accept queue.
        acceptor->listen(SOMAXCONN, ec);
    }
    if (ec) {
        why = StartFailure::Other;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = false;
        state_->host = host;
        state_->port = acceptor->local_endpoint().port();
    }
    state_->gate = std::make_shared<ServerGate>();
    state_->context = std::move(context);
    state_->acceptor = std::move(acceptor);
    state_->accept();
    for (size_t i = 0; i < kServerThreads; ++i) {
        state_->threads.emplace_back([context = state_->context.get()] { context->run(); });
    }
    return true;
}

void Collector::stop() {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    if (state_->acceptor == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->port = 0;
        for (const std::weak_ptr<Session>& held : state_->sessions) {
            if (std::shared_ptr<Session> session = held.lock()) {
                open.push_back(std::move(session));
            }
        }
        state_->sessions.clear();
    }
    asio::post(state_->acceptor->get_executor(),
               [acceptor = state_->acceptor.get()] { acceptor->close(); });
    // Requests waiting on a delay are answered now; every other connection ends.
    for (const std::shared_ptr<Session>& session : open) {
        session->close();
    }
    // What is still being written may go out, briefly.
    std::vector<std::weak_ptr<Session>> watched(open.begin(), open.end());
    open.clear();
    const Clock::time_point until = Clock::now() + kStopGrace;
    while (Clock::now() < until &&
           std::any_of(watched.begin(), watched.end(),
                       [](const std::weak_ptr<Session>& s) { return !s.expired(); })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> lock(state_->gate->mutex);
        state_->gate->open = false;
    }
    state_->context->stop();
    for (std::thread& thread : state_->threads) {
        thread.join();
    }
    state_->threads.clear();
    // A report whose keeper has not answered yet gets no answer: its connection ends here.
    for (const std::weak_ptr<Session>& held : watched) {
        if (const std::shared_ptr<Session> session = held.lock()) {
            session->release();
        }
    }
    state_->acceptor.reset();
    state_->context.reset();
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

void Collector::setReportKeeper(ReportKeeper keeper) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->keeper = keeper ? std::make_shared<const ReportKeeper>(std::move(keeper)) : nullptr;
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
