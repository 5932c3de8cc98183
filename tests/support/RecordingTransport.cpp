#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/commlayer/ReportDclogCommon.h"
#include "tests/support/RecordingTransport.h"

namespace ombrex {
namespace test {
namespace {

struct TransportState {
    std::mutex mutex;
    std::vector<RecordedRequest> requests;
    std::deque<TransportReply> queued;
    TransportReply standing;
    std::condition_variable changed;
    std::string holdText;  // requests containing it wait while it is set
    int held = 0;          // requests held so far
};

TransportState& state() {
    static TransportState instance;
    return instance;
}

// The reply for the next call: the first queued one, else the standing one.
TransportReply takeReply(TransportState& s) {
    if (s.queued.empty())
        return s.standing;
    TransportReply reply = s.queued.front();
    s.queued.pop_front();
    return reply;
}

}  // namespace

void RecordingTransport::reset() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.requests.clear();
    s.queued.clear();
    s.standing = TransportReply();
    s.holdText.clear();
    s.held = 0;
    s.changed.notify_all();
}

void RecordingTransport::holdRequestsContaining(const std::string& text) {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.holdText = text;
}

void RecordingTransport::releaseHeld() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.holdText.clear();
    s.changed.notify_all();
}

bool RecordingTransport::waitUntilHeld(std::chrono::milliseconds bound) {
    TransportState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, bound, [&s] { return s.held > 0; });
}

void RecordingTransport::setStandingReply(const TransportReply& reply) {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.standing = reply;
}

void RecordingTransport::queueReply(const TransportReply& reply) {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queued.push_back(reply);
}

std::vector<RecordedRequest> RecordingTransport::requests() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.requests;
}

std::vector<std::string> RecordingTransport::addresses() {
    std::vector<std::string> result;
    for (const RecordedRequest& request : requests())
        result.push_back(request.address);
    return result;
}

size_t RecordingTransport::count() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.requests.size();
}

}  // namespace test
}  // namespace ombrex

namespace commlayer {

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& address,
                                 bool flag, RequestOutcome& outcome) {
    ombrex::test::TransportReply scripted;
    {
        ombrex::test::TransportState& s = ombrex::test::state();
        std::unique_lock<std::mutex> lock(s.mutex);
        s.requests.push_back(ombrex::test::RecordedRequest{address, flag});
        scripted = ombrex::test::takeReply(s);
        const auto isHeld = [&s, &address] {
            return !s.holdText.empty() && address.find(s.holdText) != std::string::npos;
        };
        if (isHeld()) {
            ++s.held;
            s.changed.notify_all();
            s.changed.wait(lock, [&isHeld] { return !isHeld(); });
        }
    }
    if (scripted.throws)
        throw std::runtime_error(scripted.outbuf);
    reply.dclogRsp.state = scripted.state;
    reply.dclogRsp.outbuf = scripted.outbuf;
    outcome.httpStatus = scripted.httpStatus;
    outcome.replyState = scripted.replyState;
    outcome.reason = scripted.reason;
    return scripted.result;
}

}  // namespace commlayer
