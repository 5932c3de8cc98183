#include "tools/collector/PlainReportHead.h"

#include <cstring>

namespace ombrex::collector {
namespace {

constexpr std::string_view kStart = "GET /statistics.do?";
constexpr std::string_view kEnd = " HTTP/1.1\r\n";
// A header line longer than this is left to the library (its own limit is 8 KiB).
constexpr size_t kMaxHeaderLine = 4096;

bool visible(unsigned char c) {
    return c > 0x20 && c < 0x7f;
}

// RFC 9110's token characters.
bool tokenCharacter(unsigned char c) {
    return visible(c) && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

bool sameName(std::string_view name, std::string_view known) {
    if (name.size() != known.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
        if (c != known[i]) {
            return false;
        }
    }
    return true;
}

// Which of the plain headers `name` is (0 host, 1 accept, 2 user-agent), or -1.
int plainHeader(std::string_view name) {
    static constexpr std::string_view kNames[] = {"host", "accept", "user-agent"};
    for (int i = 0; i < 3; ++i) {
        if (sameName(name, kNames[i])) {
            return i;
        }
    }
    return -1;
}

// Whether `line` (without its CRLF) is "Name: value" with a token name and a value of visible
// characters, blanks and tabs that is not empty.
bool wellFormedHeader(std::string_view line, std::string_view& name) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return false;
    }
    name = line.substr(0, colon);
    for (const char c : name) {
        if (!tokenCharacter(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    bool anyVisible = false;
    for (const char c : line.substr(colon + 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!visible(byte) && byte != ' ' && byte != '\t') {
            return false;
        }
        anyVisible = anyVisible || visible(byte);
    }
    return anyVisible;
}

bool plainTarget(std::string_view target) {
    for (size_t i = kStart.size() - 4; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (!visible(c) || c == '?' || c == '#') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PlainReportHead> plainReportHead(const std::string& line,
                                               std::string_view following) {
    const std::string_view request(line);
    if (request.size() < kStart.size() + kEnd.size() ||
        request.compare(0, kStart.size(), kStart) != 0 ||
        request.compare(request.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
        return std::nullopt;
    }
    PlainReportHead head;
    head.target = request.substr(4, request.size() - 4 - kEnd.size());
    if (!plainTarget(head.target)) {
        return std::nullopt;
    }
    bool seen[3] = {false, false, false};
    size_t at = 0;
    for (;;) {
        const size_t feed = following.find('\n', at);
        if (feed == std::string_view::npos || feed == at || following[feed - 1] != '\r' ||
            feed - at > kMaxHeaderLine) {
            return std::nullopt;  // not read whole yet, a bare LF or a line too long
        }
        const std::string_view headerLine = following.substr(at, feed - 1 - at);
        at = feed + 1;
        if (headerLine.empty()) {
            break;
        }
        std::string_view name;
        if (!wellFormedHeader(headerLine, name)) {
            return std::nullopt;
        }
        const int which = plainHeader(name);
        if (which < 0 || seen[which]) {
            return std::nullopt;
        }
        seen[which] = true;
    }
    if (!seen[0]) {
        return std::nullopt;
    }
    head.headerBytes = at;
    return head;
}

}  // namespace ombrex::collector
