#include "Records/QueryEncoding.h"

#include <algorithm>
#include <cstring>

namespace protocol {
namespace detail {
namespace {

struct EncodingTable {
    unsigned char encode[256] = {};
    constexpr EncodingTable() {
        for (int c = 0; c < 0x20; ++c)
            encode[c] = 1;
        for (const char c : {'\x7F', '%', '&', '=', '#', '+', '?'})
            encode[static_cast<unsigned char>(c)] = 1;
    }
};
constexpr EncodingTable kTable;
const char kHex[] = "0123456789ABCDEF";

bool needsEncoding(unsigned char c) {
    return kTable.encode[c] != 0;
}

// True when one of the `N` bytes at `p` needs encoding.
template <int N>
bool anyNeedsEncoding(const unsigned char* p) {
    unsigned char any = 0;
    for (int i = 0; i < N; ++i)
        any |= kTable.encode[p[i]];
    return any != 0;
}

char* writeByte(char* out, unsigned char c) {
    if (!needsEncoding(c)) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    out[0] = '%';
    out[1] = kHex[c >> 4];
    out[2] = kHex[c & 0xF];
    return out + 3;
}

// Copies the `N` bytes at `p` as they are when none needs encoding, else writes them one by
// one. `out` always has room for the 3 * N bytes of the worst case.
template <int N>
char* writeBlock(char* out, const unsigned char* p) {
    if (!anyNeedsEncoding<N>(p)) {
        std::memcpy(out, p, N);
        return out + N;
    }
    for (int i = 0; i < N; ++i)
        out = writeByte(out, p[i]);
    return out;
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

// Most values (time stamps, GUIDs, serials) need no encoding at all: they are checked and
// copied eight bytes at a time, then four, then byte by byte.
char* writeQueryEncoded(char* out, const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + size;
    for (; end - p >= 8; p += 8)
        out = writeBlock<8>(out, p);
    if (end - p >= 4) {
        out = writeBlock<4>(out, p);
        p += 4;
    }
    for (; p != end; ++p)
        out = writeByte(out, *p);
    return out;
}

void appendQueryEncoded(std::string& out, const std::string& text) {
    const size_t used = out.size();
    out.resize(used + encodedQueryLength(text));
    writeQueryEncoded(&out[used], text);
}

void appendHostQuery(std::string& out, const char* systemName, size_t systemNameSize,
                     const std::string& cpuId) {
    constexpr char kSystemName[] = "systemName=";
    constexpr char kCpuId[] = "&cpuId=";
    const size_t used = out.size();
    out.resize(used + sizeof kSystemName + sizeof kCpuId + 3 * (systemNameSize + cpuId.size()));
    char* const begin = &out[0];
    char* w = std::copy(kSystemName, kSystemName + sizeof kSystemName - 1, begin + used);
    w = writeQueryEncoded(w, systemName, systemNameSize);
    w = std::copy(kCpuId, kCpuId + sizeof kCpuId - 1, w);
    w = writeQueryEncoded(w, cpuId);
    out.resize(static_cast<size_t>(w - begin));
}

}  // namespace detail
}  // namespace protocol
