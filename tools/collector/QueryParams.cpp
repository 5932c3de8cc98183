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

}  // namespace

std::string percentDecode(const std::string& text, bool plusAsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusAsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

Params decodeQuery(const std::string& query) {
    Params params;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string part = query.substr(start, end - start);
        if (!part.empty()) {
            const size_t equals = part.find('=');
            if (equals == std::string::npos) {
                params.emplace_back(percentDecode(part, true), std::string());
            } else {
                params.emplace_back(percentDecode(part.substr(0, equals), true),
                                    percentDecode(part.substr(equals + 1), true));
            }
        }
        start = end + 1;
    }
    return params;
}

}  // namespace ombrex::collector
