#include "Records/QueryEncoding.h"

#include <algorithm>

namespace protocol {
namespace {

struct EncodingTable {
    bool encode[256] = {};
    constexpr EncodingTable() {
        for (int c = 0; c < 0x20; ++c)
            encode[c] = true;
        for (const char c : {'\x7F', '%', '&', '=', '#', '+', '?'})
            encode[static_cast<unsigned char>(c)] = true;
    }
};
constexpr EncodingTable kTable;
const char kHex[] = "0123456789ABCDEF";

bool needsEncoding(unsigned char c) {
    return kTable.encode[c];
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

char* writeQueryEncoded(char* out, const std::string& text) {
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!needsEncoding(c))
            continue;
        out = std::copy(run, p, out);
        *out++ = '%';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0xF];
        run = p + 1;
    }
    return std::copy(run, end, out);
}

void appendQueryEncoded(std::string& out, const std::string& text) {
    const size_t used = out.size();
    out.resize(used + encodedQueryLength(text));
    writeQueryEncoded(&out[used], text);
}

}  // namespace protocol
