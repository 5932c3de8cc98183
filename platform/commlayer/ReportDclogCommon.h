#pragma once

#include <string>

#include "Records/DclogRsp.h"

namespace commlayer {

// What became of one request, beyond what the reply record holds: for the log line of a report
// that is not accepted.
struct RequestOutcome {
    long httpStatus = 0;           // the answer's HTTP status; 0 when no status line came back
    std::string replyState = "0";  // the envelope's "state" as written (EnvelopeReading); "0"
                                   // when none was read
    std::string reason;            // why the report is not accepted; empty when it is
};

// Sends report addresses to the statistics service over HTTP.
class CReportDclogCommon {
  public:
    // Sends `address` as an HTTP GET and fills `reply` from the answer; blocks until done (at
    // most the configured total time-out). Only http:// and https:// addresses are sent (others
    // fail at once); redirects are not followed.
    //
    // The reply: accepted (dclogRsp.state 200) only when the answer is HTTP 200 and its whole
    // body is one reply envelope: JSON by RFC 8259's grammar (see isJsonText), an object whose
    // "dclogRsp" object has a "state" that is the number 200 as written (not
    // 200.00000000000000001); the envelope then fills the reply through DclogRspData::fromJSON.
    // Every other outcome leaves dclogRsp.state at the HTTP status when that is not 200, else 0,
    // and dclogRsp.outbuf at the envelope's answer text, the body (at most 64 KiB kept; a longer
    // body is cut there and not parsed) or, without a body, the reason.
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
    // The same, also telling what became of the request in `outcome`.
    static bool request(protocol::DclogRspData& reply, const std::string& address, bool probe,
                        RequestOutcome& outcome);
};

}  // namespace commlayer
