#include "Records/ValueForms.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "Foundation/Compiler.h"
#include "Foundation/Words.h"

namespace protocol {

int64_t nowMilliseconds() {
    return detail::ticksToMilliseconds(detail::clockTicksNow());
}

int64_t detail::ticksToMilliseconds(int64_t ticks) {
    return ticks / 10000;
}

std::string timeStampNow() {
    return int64ToDecimal(nowMilliseconds());
}

char* detail::writeDecimal(int64_t value, char* end) {
    char buffer[detail::kMaxDecimalLength];
    const char* const last = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const size_t length = static_cast<size_t>(last - buffer);
    return static_cast<char*>(std::memcpy(end - length, buffer, length));
}

std::string int64ToDecimal(int64_t value) {
    char buffer[detail::kMaxDecimalLength];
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

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kEightDigitWords = true;
#else
constexpr bool kEightDigitWords = false;
#endif

// Whether each of the word's eight bytes is an ASCII digit: the high nibble of b and of b + 6
// is 3 exactly for '0'..'9'.
bool allDigits(uint64_t word) {
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
    return ((word & kHigh) | (((word + 0x0606060606060606ULL) & kHigh) >> 4)) ==
           0x3333333333333333ULL;
}

// The value of eight ASCII digits, the first the most significant: pairs, then fours, then all.
uint64_t eightDigitsValue(uint64_t word) {
    word = ((word & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// The eight ASCII digits of a value below 10^8, leading zeros included, the first in the low
// bits: fours, then pairs, then single digits, each split by a multiply-shift division.
uint64_t eightDigitsText(uint64_t value) {
    uint64_t word = (value / 10000) | ((value % 10000) << 32);
    uint64_t high = ((word * 10486) >> 20) & 0x0000007F0000007FULL;  // / 100 below 10^4
    word = high | ((word - high * 100) << 16);
    high = ((word * 103) >> 10) & 0x000F000F000F000FULL;  // / 10 below 100
    word = high | ((word - high * 10) << 8);
    return word | 0x3030303030303030ULL;
}

// detail::addToCounterText for any text and delta: plain decimal addition digit by digit while the
// text is up to 18 digits without a leading zero and the delta below 2^31 (the sum stays far from
// the 64-bit limit), otherwise the text's value and the saturated sum.
OMBREX_NOINLINE void addToAnyCounterText(std::string& counter, int64_t delta) {
    constexpr size_t kPlainDigits = 18;
    const size_t size = counter.size();
    bool plain = delta >= 0 && delta <= 0x7FFFFFFF && size != 0 && size <= kPlainDigits &&
                 (counter[0] != '0' || size == 1);
    for (size_t i = 0; plain && i < size; ++i)
        plain = counter[i] >= '0' && counter[i] <= '9';
    if (!plain) {
        const int64_t current = counter.empty() ? 0 : decimalToInt64(counter);
        counter = int64ToDecimal(ombrex::detail::saturatingAdd(current, delta));
        return;
    }
    uint64_t carry = static_cast<uint64_t>(delta);
    for (size_t i = size; carry != 0 && i-- > 0;) {
        const uint64_t digit = static_cast<uint64_t>(counter[i] - '0') + carry % 10;
        carry = carry / 10 + digit / 10;
        counter[i] = static_cast<char>('0' + digit % 10);
    }
    if (carry != 0) {
        char lead[detail::kMaxDecimalLength];
        const char* const end = std::to_chars(lead, lead + sizeof lead, carry).ptr;
        counter.insert(0, lead, static_cast<size_t>(end - lead));
    }
}

}  // namespace

void detail::addToCounterText(std::string& counter, int64_t delta) {
    // The flow of a preview comes here for each chunk of bytes, under the registry's shared
    // lock. From 8 to 18 digits without a leading zero, while the last eight digits do not
    // carry over, the text is checked eight bytes at a time (two or three overlapping words)
    // and only its last eight digits are rewritten; anything else takes the general path.
    constexpr uint64_t kEightDigitLimit = 100000000;
    const size_t size = counter.size();
    if (kEightDigitWords && delta >= 0 && delta < static_cast<int64_t>(kEightDigitLimit) &&
        size >= 8 && size <= 18 && counter[0] != '0') {
        char* const text = &counter[0];
        const uint64_t last = ombrex::detail::loadWord64(text + size - 8);
        if (allDigits(last) && allDigits(ombrex::detail::loadWord64(text)) &&
            (size <= 16 || allDigits(ombrex::detail::loadWord64(text + size - 16)))) {
            const uint64_t sum = eightDigitsValue(last) + static_cast<uint64_t>(delta);
            if (sum < kEightDigitLimit) {
                const uint64_t word = eightDigitsText(sum);
                std::memcpy(text + size - 8, &word, sizeof word);
                return;
            }
        }
    }
    addToAnyCounterText(counter, delta);
}

}  // namespace protocol
