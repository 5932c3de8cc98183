/*
 * Translates a proxy string and a bypass list into one proxy per scheme and a comma-separated
 * exception list. Both strings are first cut into non-empty entries, then each bypass entry is
 * kept, rewritten as a domain suffix or an address range, or appended unchanged to the caller's
 * dropped list.
 */
#include "platform/http/SystemProxy.h"

#include <cstdlib>

namespace ombrex::http {
namespace {

std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    size_t at = 0;
    while ((at = text.find_first_not_of(separators, at)) != std::string::npos) {
        const size_t end = text.find_first_of(separators, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // May be npos after the last part; the next search from there finds nothing and ends the
        // loop.
        at = end;
    }
    return parts;
}

// "192.0.2.*" -> "192.0.2.0/24" (one to three leading numbers of up to 255); else empty.
std::string ipv4Range(const std::string& entry) {
    if (entry.size() < 3 || entry.compare(entry.size() - 2, 2, ".*") != 0)
        return std::string();
    const std::vector<std::string> numbers = split(entry.substr(0, entry.size() - 2), ".");
    if (numbers.empty() || numbers.size() > 3)
        return std::string();
    std::string range;
    for (const std::string& number : numbers) {
        // The length and digit tests come first, so atoi sees at most three digits and cannot
        // overflow.
        if (number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(number.c_str()) > 255)
            return std::string();
        range += number + '.';
    }
    for (size_t i = numbers.size(); i < 4; ++i)
        range += i == 3 ? "0" : "0.";
    if (range.back() == '.')
        range.pop_back();
    return range + '/' + std::to_string(8 * numbers.size());
}

}  // namespace

ProxySettings translateSystemProxy(const std::string& proxy, const std::string& bypass,
                                   std::vector<std::string>& dropped) {
    ProxySettings settings;
    std::string plain;
    for (const std::string& entry : split(proxy, "; \t")) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            // The first entry without a scheme wins, whereas a repeated "http=" or "https=" entry
            // replaces the earlier one.
            if (plain.empty())
                plain = entry;
        } else if (entry.compare(0, equals, "http") == 0) {
            settings.http = entry.substr(equals + 1);
        } else if (entry.compare(0, equals, "https") == 0) {
            settings.https = entry.substr(equals + 1);
        }
    }
    // Filled in only after the loop, so a scheme's own entry takes precedence wherever it stands
    // in the string.
    if (settings.http.empty())
        settings.http = plain;
    if (settings.https.empty())
        settings.https = plain;

    for (const std::string& entry : split(bypass, "; \t\r\n,")) {
        std::string translated;
        if (entry == "*") {
            translated = entry;
        } else if (entry.compare(0, 2, "*.") == 0 && entry.find('*', 2) == std::string::npos) {
            // Keeps the dot: "*.example.com" becomes ".example.com".
            translated = entry.substr(1);
        } else if (entry.find('*') != std::string::npos) {
            // A star anywhere else is kept only as an IPv4 prefix; "host*" comes back empty and is
            // dropped.
            translated = ipv4Range(entry);
        } else if (entry.front() != '<') {
            // An entry such as "<local>" matches no branch, so translated stays empty.
            translated = entry;
        }
        if (translated.empty()) {
            dropped.push_back(entry);
        } else {
            settings.noProxy += (settings.noProxy.empty() ? "" : ",") + translated;
        }
    }
    return settings;
}

}  // namespace ombrex::http
