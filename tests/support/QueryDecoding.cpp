#include "tests/support/QueryDecoding.h"

namespace ombrex::test {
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

std::optional<std::string> decodePart(const std::string& part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= part.size()) {
                return std::nullopt;
            }
            const int high = hexValue(part[i + 1]);
            const int low = hexValue(part[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<RawPair> splitQuery(const std::string& query) {
    std::vector<RawPair> pairs;
    size_t begin = 0;
    while (begin <= query.size()) {
        size_t end = query.find('&', begin);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(begin, end - begin);
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            pairs.push_back({pair, std::nullopt});
        } else {
            pairs.push_back({pair.substr(0, equals), pair.substr(equals + 1)});
        }
        begin = end + 1;
    }
    return pairs;
}

std::optional<QueryPairs> decodeQuery(const std::string& query) {
    QueryPairs pairs;
    for (const RawPair& raw : splitQuery(query)) {
        if (!raw.value) {
            return std::nullopt;
        }
        std::optional<std::string> name = decodePart(raw.name);
        std::optional<std::string> value = decodePart(*raw.value);
        if (!name || !value) {
            return std::nullopt;
        }
        pairs.emplace_back(*name, *value);
    }
    return pairs;
}

std::string percentDecoded(const std::string& text, bool plusAsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusAsBlank) {
            out += ' ';
            continue;
        }
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QueryPairs receivedPairs(const std::string& query) {
    QueryPairs pairs;
    for (const RawPair& raw : splitQuery(query)) {
        if (raw.name.empty() && !raw.value) {
            continue;
        }
        pairs.emplace_back(percentDecoded(raw.name, true),
                           percentDecoded(raw.value.value_or(""), true));
    }
    return pairs;
}

}  // namespace ombrex::test
