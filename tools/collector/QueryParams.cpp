#include "tools/collector/QueryParams.h"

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

// Appends `text[begin, end)` percent-decoded to `out`.
void appendDecoded(std::string& out, const std::string& text, size_t begin, size_t end,
                   bool plusAsBlank) {
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < end && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusAsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
}

std::string decoded(const std::string& text, size_t begin, size_t end, bool plusAsBlank) {
    std::string out;
    out.reserve(end - begin);
    appendDecoded(out, text, begin, end, plusAsBlank);
    return out;
}

}  // namespace

std::string percentDecode(const std::string& text, bool plusAsBlank) {
    return decoded(text, 0, text.size(), plusAsBlank);
}

// Decodes each part in place of the query, without copies of the parts.
Params decodeQuery(const std::string& query) {
    Params params;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        if (end > start) {
            size_t equals = query.find('=', start);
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
