#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Test double of the communication layer (library ombrex_fake_commlayer): every
// commlayer::CReportDclogCommon::request call is recorded, in call order, and answered from a
// script instead of the network. Thread-safe: requests may come from many threads at once.
namespace ombrex {
namespace test {

// How the fake answers one request.
struct TransportReply {
    int32_t state = 200;              // written to the reply's dclogRsp.state
    std::string outbuf = "accepted";  // written to the reply's dclogRsp.outbuf
    bool result = true;               // what request returns
    long httpStatus = 200;            // the outcome's HTTP status
    std::string replyState = "200";   // the outcome's reply state
    std::string reason;               // the outcome's reason
    bool throws = false;              // throw std::runtime_error(outbuf) instead of answering
};

// One recorded call.
struct RecordedRequest {
    std::string address;
    bool flag = false;
};

class RecordingTransport {
  public:
    // Forgets the recorded calls and the queued replies; the standing reply becomes the default.
    static void reset();
    // The reply given to every call once the queue is empty.
    static void setStandingReply(const TransportReply& reply);
    // A reply given to exactly one call; queued replies are used first, in order.
    static void queueReply(const TransportReply& reply);

    // Requests whose address contains `text` wait (recorded, not yet answered) until
    // releaseHeld() or reset(); an empty text holds nothing.
    static void holdRequestsContaining(const std::string& text);
    static void releaseHeld();
    // Whether a request has been held within `bound`.
    static bool waitUntilHeld(std::chrono::milliseconds bound);

    static std::vector<RecordedRequest> requests();
    // The addresses of requests(), in call order.
    static std::vector<std::string> addresses();
    static size_t count();
};

}  // namespace test
}  // namespace ombrex
