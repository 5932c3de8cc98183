#include "platform/http/RequestTarget.h"

#include <cctype>

namespace ombrex::http {
namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool hasHttpScheme(const std::string& address) {
    return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
}

std::string encodeRequestTarget(const std::string& address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    const char* run = address.data();
    const char* const end = run + address.size();
    for (const char* p = run; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte != ' ' && byte < 0x80)
            continue;
        out.append(run, static_cast<size_t>(p - run));
        const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        out.append(escaped, 3);
        run = p + 1;
    }
    out.append(run, static_cast<size_t>(end - run));
    return out;
}

}  // namespace ombrex::http
