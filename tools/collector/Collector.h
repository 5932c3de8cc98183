#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/collector/Report.h"
#include "tools/collector/ReportTotals.h"

namespace ombrex::collector {

// One request as the collector received it.
struct ReceivedRequest {
    std::string method;  // "GET", "HEAD", ...
    std::string target;  // the raw request target, e.g. "/statistics.do?a=1"
    std::string path;    // the target's path, percent-decoded
    std::vector<std::pair<std::string, std::string>> params;  // decoded, in the target's order
    std::string remoteAddress;
    int remotePort = 0;  // the client's port: one value per connection
};

// Misbehaviour on demand, changeable while the collector runs.
struct Faults {
    std::chrono::milliseconds delay{0};  // every request waits this long before its answer
    bool dropConnection = false;         // every request: close the connection, answer nothing
    int status = 200;                    // the status of the answer to GET /statistics.do
    std::optional<std::string> body;     // its body instead of the reply envelope
};

// Called with every report before it is answered, on the server thread that received it
// (several at once when clients use several connections).
using ReportObserver = std::function<void(const Report&)>;

// Keeps a report (after the observer has seen it) and calls `kept` once, from any thread, with
// whether it was kept; the report is answered only then, and with 503 when it was not kept.
// `kept` must not block.
using ReportKeeper = std::function<void(const Report&, std::function<void(bool kept)> kept)>;

// The answer to a GET of one of the collector's own pages.
struct PageAnswer {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
// Answers GET "/" and "/api/summary" with the path and the decoded query parameters; called on
// the server thread that received the request.
using PageServer = std::function<PageAnswer(const std::string& path, const Params& query)>;

// A statistics service on a loopback address, served from threads of its own. It records
// every request and answers:
//   GET /statistics.do   {"dclogRsp":{"state":200,"url":"<request target>","outbuf":"accepted"}}
//                        (or the status and body of the faults); with report checking on, a
//                        report that fails checkReport gets "state":400 and the problem as
//                        "outbuf"; with a keeper, the answer waits for it, and a report
//                        it could not keep gets 503 with "state":503 and "outbuf" "not stored"
//   any method /echo     the method name; "?status=N" sets the status (100 to 599, else
//                        400), "?body=T" the body, "?size=N" a body of N letters "x" (at most
//                        16 MiB, else 413); request bodies over 16 MiB get 413
//   GET /redirect?to=U   302 to U
//   GET / and /api/summary   the page server's answer (404 without one)
// HTTP is read and written by Boost.Beast, on a few threads that serve every connection. Each
// connection is kept alive for many requests (pipelined ones answered in order); a request's
// head must come whole within 5 s, and a client that sends nothing for 5 s is dropped. A request
// line over 2 MiB is answered 414, a head that breaks HTTP's framing (bare LF line ends,
// Content-Length with Transfer-Encoding) 400, and both end the connection and count as refused
// reports when they begin "GET /statistics.do?"; a GET's body is read and discarded. At most
// 4096 connections are held: at the cap the one idle longest is closed for a new one, and the
// open-file limit is raised to that. Ignores SIGPIPE in the process (a dropped connection must
// not end it). All members are thread-safe.
class Collector {
  public:
    Collector();
    ~Collector();  // stops
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    enum class StartFailure { None, PortInUse, Other };
    // Listens on `host` ("127.0.0.1" or "::1" only) and `port` (0 picks a free one). False when
    // the host is not a loopback address, the port cannot be had, or it runs already; then
    // `failure` (when given) tells a port that another socket holds from the other causes.
    // The port is never shared: a second collector on it fails.
    bool start(const std::string& host = "127.0.0.1", int port = 0,
               StartFailure* failure = nullptr);
    // Ends every connection and waits for the server's threads; requests waiting on a delay are
    // answered at once. Harmless when not running.
    void stop();

    int port() const;             // 0 when not running
    std::string baseUrl() const;  // "http://127.0.0.1:PORT" (or "http://[::1]:PORT")

    std::vector<ReceivedRequest> requests() const;
    void clearRequests();
    // Whether requests() keeps every request (on by default, for tests). A long-running
    // service turns it off: its memory then stays flat, and the totals and the observer still
    // see every report.
    void setKeepRequests(bool on);
    void setFaults(const Faults& faults);
    Faults faults() const;

    // Report checking (off by default): answers each report by the verdict of checkReport.
    void setCheckReports(bool on);
    // Replaces the observer (an empty one: none). Takes effect with the next report.
    void setReportObserver(ReportObserver observer);
    // Replaces the keeper (an empty one: none, and reports are answered at once). Takes effect
    // with the next report.
    void setReportKeeper(ReportKeeper keeper);
    // Replaces the page server (an empty one: none). Takes effect with the next request.
    void setPageServer(PageServer pages);
    // The counts of the reports received since construction.
    ReportTotals totals() const;

    struct State;  // what the connections share (Collector.cpp)

  private:
    std::unique_ptr<State> state_;
};

}  // namespace ombrex::collector
