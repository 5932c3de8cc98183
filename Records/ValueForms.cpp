#include "Records/ValueForms.h"

#include <chrono>
#include <limits>

namespace protocol {

int64_t clockTicksNow() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
    // The magnitude as unsigned keeps the smallest value's full magnitude.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return p;
}

std::string int64ToDecimal(int64_t value) {
    char buffer[kMaxDecimalLength];
    char* const end = buffer + sizeof buffer;
    const char* begin = writeDecimal(value, end);
    return std::string(begin, static_cast<size_t>(end - begin));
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
    uint64_t magnitude = 0;
    bool saturated = false;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (saturated || magnitude > (limit - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (saturated) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace protocol
