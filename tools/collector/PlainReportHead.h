#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrex::collector {

// A report request in its plainest form, which the collector answers without cpp-httplib:
//   GET /statistics.do?QUERY HTTP/1.1\r\n
//   Host: ...\r\n                 (exactly once)
//   Accept: ... / User-Agent: ...\r\n   (each at most once, optional)
//   \r\n
// Nothing in it changes how the request is read or answered (no body, no "Connection", no
// "Expect", no encoding), so the answer is the one cpp-httplib would write.
struct PlainReportHead {
    std::string_view target;  // "/statistics.do?QUERY"
    size_t headerBytes = 0;   // the bytes after the request line up to and including the blank line
};

// The plain report that `line` (a request line with its line end) and `following` (the bytes
// after it that are already read) begin, or nothing: for any other request, anything unusual in
// one (a bare LF, a folded or malformed header line, a control or non-ASCII byte, another header,
// a target with "#" or a second "?", another method or version), or a head not yet read whole.
// The request is then left to cpp-httplib, whose verdict it gets.
std::optional<PlainReportHead> plainReportHead(const std::string& line, std::string_view following);

}  // namespace ombrex::collector
