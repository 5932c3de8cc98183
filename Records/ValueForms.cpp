#include "Records/ValueForms.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "Foundation/Compiler.h"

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

void addToCounterText(std::string& counter, int64_t delta) {
    // Up to 18 digits without a leading zero and a delta below 2^31: the sum stays far from
    // the 64-bit limit, so plain decimal addition gives exactly the text of the sum.
    constexpr size_t kPlainDigits = 18;
    const size_t size = counter.size();
    bool plain = delta >= 0 && delta <= 0x7FFFFFFF && size != 0 && size <= kPlainDigits &&
                 (counter[0] != '0' || size == 1);
    for (size_t i = 0; plain && i < size; ++i)
        plain = counter[i] >= '0' && counter[i] <= '9';
    if (!plain) {
        const int64_t current = counter.empty() ? 0 : decimalToInt64(counter);
        counter = int64ToDecimal(ombrex::saturatingAdd(current, delta));
        return;
    }
    uint64_t carry = static_cast<uint64_t>(delta);
    for (size_t i = size; carry != 0 && i-- > 0;) {
        const uint64_t digit = static_cast<uint64_t>(counter[i] - '0') + carry % 10;
        carry = carry / 10 + digit / 10;
        counter[i] = static_cast<char>('0' + digit % 10);
    }
    if (carry != 0) {
        char lead[kMaxDecimalLength];
        const char* const end = std::to_chars(lead, lead + sizeof lead, carry).ptr;
        counter.insert(0, lead, static_cast<size_t>(end - lead));
    }
}

}  // namespace protocol
