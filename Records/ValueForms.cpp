#include "Records/ValueForms.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace protocol {

int64_t nowMilliseconds() {
    return ticksToMilliseconds(clockTicksNow());
}

int64_t ticksToMilliseconds(int64_t ticks) {
    return ticks / 10000;
}

std::string timeStampNow() {
    return int64ToDecimal(nowMilliseconds());
}

char* writeDecimal(int64_t value, char* end) {
    char buffer[kMaxDecimalLength];
    const char* const last = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const size_t length = static_cast<size_t>(last - buffer);
    return static_cast<char*>(std::memcpy(end - length, buffer, length));
}

std::string int64ToDecimal(int64_t value) {
    char buffer[kMaxDecimalLength];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string intToDecimal(int32_t value) {
    return int64ToDecimal(value);
}

int64_t decimalToInt64(const std::string& text) {
    const char* p = text.c_str();
    const char* const end = p + text.size();
    // White space as the classic locale classifies it.
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    // The digits as an unsigned magnitude; no digit at all leaves it 0.
    uint64_t magnitude = 0;
    if (std::from_chars(p, end, magnitude).ec == std::errc::result_out_of_range ||
        magnitude > limit) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace protocol
