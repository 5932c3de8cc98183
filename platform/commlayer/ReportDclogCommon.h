#pragma once

#include <string>

#include "Records/DclogRsp.h"

namespace commlayer {

// Sends report addresses to the statistics service over HTTP.
class CReportDclogCommon {
  public:
    // Sends `address` as an HTTP GET and fills `reply` from the answer; blocks until done (at
    // most the configured total time-out). Only http:// and https:// addresses are sent (others
    // fail at once); redirects are not followed.
    //
    // The reply: a 200 answer whose body is a JSON object with a "dclogRsp" object fills the
    // envelope through DclogRspData::fromJSON. Any other answer sets dclogRsp.state to the
    // HTTP status and dclogRsp.outbuf to the body (at most 64 KiB kept; a longer body is cut
    // there and not parsed). With no answer, state is 0 and outbuf says why.
    //
    // Back-off: once a request has got no answer (refused, unreachable, or ended by a time-out
    // whatever part of an answer had arrived), the requests that follow within a window fail
    // at once without traffic; the window starts at 1 s and doubles up to 60 s while the
    // failures go on, and the first request whose answer completed ends it.
    //
    // `probe`: true sends the request even inside the back-off window (to find out whether the
    // service is back); false honours the window.
    //
    // Returns true when an HTTP response (any status) arrived before any time-out. Thread-safe;
    // requests from several threads run at the same time on connections of their own.
    static bool request(protocol::DclogRspData& reply, const std::string& address, bool probe);
};

}  // namespace commlayer
