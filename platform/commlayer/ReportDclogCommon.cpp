#include "platform/commlayer/ReportDclogCommon.h"

#include "platform/commlayer/ConnectionBackoff.h"
#include "platform/commlayer/ReplyEnvelope.h"
#include "platform/http/Transport.h"

namespace commlayer {
namespace {

constexpr size_t kBodyLimit = 64 * 1024;

// The verdict of an answer that is not accepted: state is the HTTP status unless that is 200
// (a 200 that carries no accepting envelope must never read as one), outbuf the text.
void refuse(protocol::DclogRspData& reply, long status, const std::string& text) {
    reply.dclogRsp.state = status == 200 ? 0 : static_cast<int32_t>(status);
    reply.dclogRsp.outbuf = text;
}

// Reads the body of a complete HTTP 200 answer. Accepted only when the whole body is one reply
// envelope (blanks around it aside) whose "state" is the number 200.
void readAnswer(protocol::DclogRspData& reply, const std::string& body, RequestOutcome& outcome) {
    if (body.empty()) {
        outcome.reason = "empty answer";
        refuse(reply, 200, outcome.reason);
        return;
    }
    const EnvelopeReading reading = readEnvelope(body, reply);
    if (!reading.envelope) {
        outcome.reason = "the answer is not a reply envelope";
        refuse(reply, 200, body);
        return;
    }
    outcome.replyState = reading.stateText;
    if (reading.accepted)
        return;
    outcome.reason = "the reply state is not 200";
    refuse(reply, 200, reply.dclogRsp.outbuf);
}

}  // namespace

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& address,
                                 bool probe) {
    RequestOutcome outcome;
    return request(reply, address, probe, outcome);
}

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& address,
                                 bool probe, RequestOutcome& outcome) {
    outcome = RequestOutcome();
    ConnectionBackoff* const active = activeBackoff();
    if (!active) {
        outcome.reason = "not sent: the library is being unloaded";
        refuse(reply, 0, outcome.reason);
        return false;
    }
    ConnectionBackoff& backoff = *active;
    if (!probe) {
        if (const std::optional<ConnectionBackoff::Block> block = backoff.blocked()) {
            // The reason leaves out the time left, so that held-back reports share one reason.
            outcome.reason = "not sent: the service gave no answer to a recent request (" +
                             block->lastError + ")";
            refuse(reply, 0,
                   outcome.reason + "; next attempt in " +
                       std::to_string(block->remaining.count()) + " ms");
            return false;
        }
    }

    ombrex::http::Request request;
    request.address = address;
    request.bodyLimit = kBodyLimit;
    request.overflow = ombrex::http::Overflow::Cut;
    const ombrex::http::Response response = ombrex::http::perform(request);
    outcome.httpStatus = response.status;

    switch (response.outcome) {
        case ombrex::http::Outcome::Answered:
            backoff.recordAnswer();
            if (response.status != 200) {
                outcome.reason = "the HTTP status is not 200";
                refuse(reply, response.status,
                       response.body.empty() ? outcome.reason : response.body);
            } else if (response.truncated) {
                outcome.reason =
                    "the answer is longer than " + std::to_string(kBodyLimit) + " bytes";
                refuse(reply, response.status, response.body);
            } else {
                readAnswer(reply, response.body, outcome);
            }
            return true;
        case ombrex::http::Outcome::Incomplete:
            // The service answered, if only in part: not a connection failure, but not an
            // answer that shows the service is back either, so the back-off stays as it is.
            outcome.reason = "the answer broke off: " + response.error;
            refuse(reply, response.status, response.error);
            return true;
        case ombrex::http::Outcome::NoAnswer:
        case ombrex::http::Outcome::TimedOut:
            backoff.recordNoAnswer(response.error);
            outcome.reason = response.error;
            refuse(reply, 0, response.error);
            return false;
        case ombrex::http::Outcome::TooLong:
        case ombrex::http::Outcome::Rejected:
        case ombrex::http::Outcome::Failed:
            break;
    }
    outcome.reason = response.error;
    refuse(reply, 0, response.error);
    return false;
}

}  // namespace commlayer
