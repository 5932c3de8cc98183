#include "platform/commlayer/ReportDclogCommon.h"

#include <memory>

#include <cjson/cJSON.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "platform/http/Transport.h"

namespace commlayer {
namespace {

constexpr size_t kBodyLimit = 64 * 1024;

struct TreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};

// True when the body was the service's reply envelope and has been read into `reply`.
bool readEnvelope(protocol::DclogRspData& reply, const std::string& body) {
    const std::unique_ptr<cJSON, TreeDeleter> tree(cJSON_ParseWithLength(body.data(), body.size()));
    if (!cJSON_IsObject(tree.get()) ||
        !cJSON_IsObject(cJSON_GetObjectItem(tree.get(), "dclogRsp"))) {
        return false;
    }
    reply.fromJSON(tree.get());
    return true;
}

void setReply(protocol::DclogRspData& reply, long state, const std::string& text) {
    reply.dclogRsp.state = static_cast<int32_t>(state);
    reply.dclogRsp.outbuf = text;
}

}  // namespace

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& address,
                                 bool probe) {
    ConnectionBackoff* const active = activeBackoff();
    if (!active) {
        setReply(reply, 0, "not sent: the library is being unloaded");
        return false;
    }
    ConnectionBackoff& backoff = *active;
    if (!probe) {
        if (const std::optional<ConnectionBackoff::Block> block = backoff.blocked()) {
            setReply(reply, 0,
                     "not sent: the service gave no answer to a recent request (" +
                         block->lastError + "); next attempt in " +
                         std::to_string(block->remaining.count()) + " ms");
            return false;
        }
    }

    ombrex::http::Request request;
    request.address = address;
    request.bodyLimit = kBodyLimit;
    request.overflow = ombrex::http::Overflow::Cut;
    const ombrex::http::Response response = ombrex::http::perform(request);

    switch (response.outcome) {
        case ombrex::http::Outcome::Answered:
            backoff.recordAnswer();
            if (response.status != 200 || response.truncated ||
                !readEnvelope(reply, response.body)) {
                setReply(reply, response.status, response.body);
            }
            return true;
        case ombrex::http::Outcome::Incomplete:
            // The service answered, if only in part: not a connection failure, but not an
            // answer that shows the service is back either, so the back-off stays as it is.
            setReply(reply, response.status, response.error);
            return true;
        case ombrex::http::Outcome::NoAnswer:
        case ombrex::http::Outcome::TimedOut:
            backoff.recordNoAnswer(response.error);
            setReply(reply, 0, response.error);
            return false;
        case ombrex::http::Outcome::TooLong:
        case ombrex::http::Outcome::Rejected:
        case ombrex::http::Outcome::Failed:
            break;
    }
    setReply(reply, 0, response.error);
    return false;
}

}  // namespace commlayer
