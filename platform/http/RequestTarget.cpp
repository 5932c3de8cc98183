#include "platform/http/RequestTarget.h"

#include <bitset>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Foundation/Words.h"

namespace ombrex::http {
namespace {

// `prefix` is lower case; letters of `text` are compared in either case, as ASCII (a scheme is
// ASCII whatever the process's locale).
bool startsWithNoCase(std::string_view text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool needsTargetEncoding(unsigned char byte) {
    return byte == ' ' || byte >= 0x80;
}

char* writeTargetByte(char* out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!needsTargetEncoding(byte)) {
        *out = static_cast<char>(byte);
        return out + 1;
    }
    out[0] = '%';
    out[1] = kHex[byte >> 4];
    out[2] = kHex[byte & 0x0F];
    return out + 3;
}

// The top bit of each of the 8 bytes at `p` that needs encoding, the other bits clear. A blank
// is a zero byte of the XOR with 0x20: adding 0x7F to the low bits of any other byte carries
// into its top bit. A byte of 0x80 and above has its top bit set already.
uint64_t markedBytes(const char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kLows = 0x7F * kOnes;
    const uint64_t word = detail::loadWord64(p);
    const uint64_t x = word ^ (0x20 * kOnes);
    const uint64_t blanks = ~(((x & kLows) + kLows) | x | kLows);
    return (blanks | word) & ~kLows;
}

}  // namespace

bool hasHttpScheme(std::string_view address) {
    return startsWithNoCase(address, "http://") || hasHttpsScheme(address);
}

bool hasHttpsScheme(std::string_view address) {
    return startsWithNoCase(address, "https://");
}

size_t targetEncodingCount(std::string_view address) {
    const char* p = address.data();
    size_t left = address.size();
    size_t count = 0;
    for (; left >= 8; p += 8, left -= 8) {
        if (const uint64_t marked = markedBytes(p))
            count += static_cast<size_t>(std::bitset<64>(marked).count());
    }
    for (; left > 0; ++p, --left)
        count += needsTargetEncoding(static_cast<unsigned char>(*p)) ? 1 : 0;
    return count;
}

char* plainRequestPath(char* address, size_t size) {
    char* const end = address + size;
    char* p = address;
    // Past "http://" or "https://" (libcurl takes one to three slashes: a third one here makes
    // the authority empty).
    while (p != end && *p != ':')
        ++p;
    if (end - p < 3 || p[1] != '/' || p[2] != '/')
        return nullptr;
    p += 3;
    char* const authority = p;
    while (p != end && *p != '/' && *p != '?' && *p != '#')
        ++p;
    if (p == authority || p == end || *p != '/')
        return nullptr;
    char* const path = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: bytes below 0x21 and from 0x80 on compare less than 0x21 as
    // signed bytes.
    const __m128i low = _mm_set1_epi8(0x21);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i hash = _mm_set1_epi8('#');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i refused =
            _mm_or_si128(_mm_cmplt_epi8(block, low),
                         _mm_or_si128(_mm_cmpeq_epi8(block, del), _mm_cmpeq_epi8(block, hash)));
        if (_mm_movemask_epi8(refused) != 0)
            return nullptr;
    }
#endif
    for (; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte <= ' ' || byte >= 0x7F || byte == '#')
            return nullptr;
    }
    return path;
}

std::string encodeRequestTarget(std::string_view address) {
    std::string out(address.size() + 2 * targetEncodingCount(address), '\0');
    writeRequestTarget(&out[0], address);
    return out;
}

char* writeRequestTarget(char* out, std::string_view address) {
    const char* p = address.data();
    size_t left = address.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has SSE2: a blank compares equal to one, a
    // byte of 0x80 and above has its top bit set, and movemask gathers the top bits.
    const __m128i blanks = _mm_set1_epi8(' ');
    for (; left >= 16; p += 16, left -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(block, _mm_cmpeq_epi8(block, blanks))) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
            out += 16;
            continue;
        }
        for (int i = 0; i < 16; ++i)
            out = writeTargetByte(out, static_cast<unsigned char>(p[i]));
    }
#endif
    for (; left >= 8; p += 8, left -= 8) {
        if (markedBytes(p) == 0) {
            std::memcpy(out, p, 8);
            out += 8;
            continue;
        }
        for (int i = 0; i < 8; ++i)
            out = writeTargetByte(out, static_cast<unsigned char>(p[i]));
    }
    for (; left > 0; ++p, --left)
        out = writeTargetByte(out, static_cast<unsigned char>(*p));
    return out;
}

}  // namespace ombrex::http
