#include "PreviewTracking/GuidString.h"

namespace ombrex {
namespace detail {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Highest digit first, leading zeros kept: 0x1F in 4 digits gives "001F". Returns the position
// after the last.
char* writeHex(char* out, uint64_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *out++ = kHexDigits[(value >> shift) & 0x0F];
    return out;
}

}  // namespace

std::string formatGuid(const GUID& guid) {
    // Each `+ 1` below steps over one of these dashes.
    std::string text(36, '-');
    char* out = &text[0];
    out = writeHex(out, guid.Data1, 8) + 1;
    out = writeHex(out, guid.Data2, 4) + 1;
    out = writeHex(out, guid.Data3, 4) + 1;
    out = writeHex(out, guid.Data4[0], 2);
    out = writeHex(out, guid.Data4[1], 2) + 1;
    for (int i = 2; i < 8; ++i)
        out = writeHex(out, guid.Data4[i], 2);
    return text;
}

std::string createGuidString() {
    GUID guid{};
    if (CoCreateGuid(&guid) != S_OK)
        return std::string();
    return formatGuid(guid);
}

}  // namespace detail
}  // namespace ombrex
