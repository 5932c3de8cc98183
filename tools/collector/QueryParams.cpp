/*
 * Turns the raw text of a query into decoded key and value pairs. decodeQuery cuts the text at "&"
 * and "=" while it is still encoded and only then decodes each piece, so an escaped "%26" or "%3D"
 * lands inside a key or value instead of splitting it. The pieces are index ranges into the one
 * view, which appendDecoded reads directly. A malformed escape is kept as text, not reported.
 */
#include "tools/collector/QueryParams.h"

#include <algorithm>

namespace ombrex::collector {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Appends `text[begin, end)` percent-decoded to `out`, the runs between escapes at once.
void appendDecoded(std::string& out, std::string_view text, size_t begin, size_t end,
                   bool plusAsBlank) {
    size_t i = begin;
    while (i < end) {
        size_t next = i;
        while (next < end && text[next] != '%' && (text[next] != '+' || !plusAsBlank)) {
            ++next;
        }
        out.append(text.substr(i, next - i));
        if (next == end) {
            break;
        }
        if (text[next] == '+') {
            out += ' ';
            // Both digits must lie before `end`, so "%4" at the end of a part stays as it is.
            // "%2B" gives 2 * 16 + 11 = 43, a "+" that is appended directly and so never becomes a
            // blank.
            i = next + 1;
        } else if (next + 2 < end && hexValue(text[next + 1]) >= 0 &&
                   hexValue(text[next + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[next + 1]) * 16 + hexValue(text[next + 2]));
            i = next + 3;
        } else {
            // Only the "%" is consumed, so what follows is scanned again: "%%41" gives "%A".
            out += '%';
            i = next + 1;
        }
    }
}

std::string decoded(std::string_view text, size_t begin, size_t end, bool plusAsBlank) {
    std::string out;
    // Decoding never lengthens a text, so this one reservation is enough.
    out.reserve(end - begin);
    appendDecoded(out, text, begin, end, plusAsBlank);
    return out;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusAsBlank) {
    return decoded(text, 0, text.size(), plusAsBlank);
}

// Decodes each part in place of the query, without copies of the parts.
Params decodeQuery(std::string_view query) {
    Params params;
    params.reserve(static_cast<size_t>(std::count(query.begin(), query.end(), '&')) + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        if (end > start) {
            size_t equals = query.find('=', start);
            // The search runs past this part: in "a&b=2" the first part finds the "=" at index 3,
            // beyond its end at 1, and so has no value.
            if (equals == std::string::npos || equals > end) {
                equals = end;
            }
            params.emplace_back(
                decoded(query, start, equals, true),
                equals < end ? decoded(query, equals + 1, end, true) : std::string());
        }
        start = end + 1;
    }
    return params;
}

}  // namespace ombrex::collector
