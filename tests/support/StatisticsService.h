#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A statistics service of the tests' own on a loopback address, for the library's tests that
// send real requests: it records every request and answers as the service does, or in one of
// the ways set by the test. HTTP is read and written by Boost.Beast.
namespace ombrex::test {

// One request as the service received it.
struct ReceivedRequest {
    std::string method;  // "GET", "HEAD", ...
    std::string target;  // the raw request target, e.g. "/statistics.do?a=1"
    std::string path;    // the target's path, percent-decoded
    std::vector<std::pair<std::string, std::string>> params;  // decoded, in the target's order
    std::string remoteAddress;
    int remotePort = 0;  // the client's port: one value per connection
};

// Misbehaviour on demand, changeable while the service runs.
struct Faults {
    std::chrono::milliseconds delay{0};  // every request waits this long before its answer
    bool dropConnection = false;         // every request: close the connection, answer nothing
    int status = 200;                    // the status of the answer to /statistics.do
    std::optional<std::string> body;     // its body instead of the reply envelope
};

// Answers, on a connection kept alive for as many requests as the client sends:
//   GET or HEAD /statistics.do   {"dclogRsp":{"state":200,"url":"<request target>",
//                                "outbuf":"accepted"}} (or the status and body of the faults)
//   GET, POST, PUT, DELETE /echo   the method name; "?status=N" sets the status (100 to 599,
//                                else 400), "?body=T" the body, "?size=N" a body of N letters
//                                "x" (at most 16 MiB, else 413); request bodies over 16 MiB
//                                get 413 and the connection is closed
//   GET /redirect?to=U           302 to U
//   anything else                404
// Each connection has a thread of its own. Ignores SIGPIPE in the process (a dropped
// connection must not end it). All members are thread-safe.
class StatisticsService {
  public:
    StatisticsService();
    ~StatisticsService();  // stops
    StatisticsService(const StatisticsService&) = delete;
    StatisticsService& operator=(const StatisticsService&) = delete;

    // Listens on `host` ("127.0.0.1" or "::1") and `port` (0 picks a free one). False when the
    // host is not one of these, the port cannot be had, or it runs already.
    bool start(const std::string& host = "127.0.0.1", int port = 0);
    // Ends every connection and waits for their threads; requests waiting on a delay are
    // answered at once. Harmless when not running.
    void stop();

    int port() const;             // 0 when not running
    std::string baseUrl() const;  // "http://127.0.0.1:PORT" (or "http://[::1]:PORT")

    std::vector<ReceivedRequest> requests() const;
    void clearRequests();
    void setFaults(const Faults& faults);
    Faults faults() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ombrex::test
