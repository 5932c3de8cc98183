#include "Records/QueryEncoding.h"

namespace protocol {
namespace {

bool needsEncoding(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%' || c == '&' || c == '=' || c == '#' || c == '+';
}

}  // namespace

size_t encodedQueryLength(const std::string& text) {
    size_t length = text.size();
    for (unsigned char c : text) {
        if (needsEncoding(c))
            length += 2;
    }
    return length;
}

void appendQueryEncoded(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!needsEncoding(c))
            continue;
        out.append(run, static_cast<size_t>(p - run));
        const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, 3);
        run = p + 1;
    }
    out.append(run, static_cast<size_t>(end - run));
}

}  // namespace protocol
