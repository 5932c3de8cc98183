#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrex::http {

enum class Method : uint8_t { Get, Post, Put, Delete, Head };

// What happens to a response body longer than the request's limit.
enum class Overflow {
    Cut,   // keep the first `bodyLimit` bytes and stop reading: the answer counts as complete
    Fail,  // the request fails with Outcome::TooLong
};

struct Request {
    std::string_view address;  // the caller's text, read during perform() only
    Method method = Method::Get;
    size_t bodyLimit = 64 * 1024;
    Overflow overflow = Overflow::Cut;
};

enum class Outcome {
    Answered,    // a complete response arrived (its body possibly cut, see Response::truncated)
    TooLong,     // the body was longer than the limit and the request asked to fail then
    Incomplete,  // the status line arrived but the transfer broke off before it completed
    NoAnswer,    // nothing came back: refused, unreachable or dropped before a status
    TimedOut,    // the connect or total time-out ran out, whatever part of an answer had come
    Rejected,    // not an http:// or https:// address: nothing was sent
    Failed,      // any other error (malformed address, TLS failure, ...)
};

struct Response {
    Outcome outcome = Outcome::Failed;
    long status = 0;         // the HTTP status; 0 when no status line arrived in this exchange
    std::string body;        // Answered only
    bool truncated = false;  // Answered with Overflow::Cut: the body was longer than the limit
    std::string error;  // every outcome but Answered: why, in libcurl's words where it has them
};

// Sends one request under the rules of every HTTP request the library makes: http:// and
// https:// only (checked here and by libcurl's protocol list), no redirects followed, TLS
// verified as libcurl does by default, the standard proxy variables honoured (read at most
// once a second per handle: useProxiesFor), no signals, the connect and total time-outs of
// settings(), keep-alive connections reused between requests.
// The address goes out through encodeRequestTarget(). Blocks until done. Thread-safe.
// What the response holds comes from this exchange only. A failure of libcurl's own (out of
// memory, a refused option) is Outcome::Failed and its handle is closed, never reused; a failed
// allocation of the library's own, the body's included, throws std::bad_alloc (never through
// libcurl's frames: its callbacks throw nothing).
Response perform(const Request& request);

// Sets the transport up now rather than at the first request, libcurl's global initialisation
// included, and keeps it set up for the life of the process. Requests made while the process
// exits then never initialise libcurl (and the TLS library under it) anew, which is unsafe once
// those libraries' exit handlers may have run. Later calls do nothing. Thread-safe.
void prepare();

}  // namespace ombrex::http
