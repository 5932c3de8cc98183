#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The text forms that record fields hold: time stamps (decimal milliseconds since 1970-01-01
// UTC), decimal text of integers and counter text. Stateless; safe on any thread. The forms
// records use by name are in `protocol`, the library's own helpers in `protocol::detail`.
namespace protocol {

namespace detail {
// Wall-clock reading: 100-ns ticks since 1970-01-01 00:00:00 UTC (not monotonic).
int64_t clockTicksNow();
// Ticks to milliseconds, truncating toward zero.
int64_t ticksToMilliseconds(int64_t ticks);
}  // namespace detail

// Milliseconds since the epoch of a fresh clock reading.
int64_t nowMilliseconds();
// Decimal text of nowMilliseconds().
std::string timeStampNow();

// Decimal text: digits, "-" for negative values only, no leading zeros.
std::string intToDecimal(int32_t value);
std::string int64ToDecimal(int64_t value);

// Reads a signed integer from the start of the text as a formatted stream read would: leading
// white space skipped, optional "+" or "-", digits up to the first non-digit. Text without a
// number gives 0; a number beyond the 64-bit range saturates at the nearest limit.
int64_t decimalToInt64(const std::string& text);

namespace detail {

// Adds `delta` to counter text: the text becomes the decimal text of its number (as
// decimalToInt64 reads it; empty text is 0) plus delta, saturating at the 64-bit limits.
// Plain digits are added in place, without reading and writing the whole number.
void addToCounterText(std::string& counter, int64_t delta);

// Largest decimal text of a 64-bit integer: sign and 19 digits.
constexpr size_t kMaxDecimalLength = 20;
// Writes the decimal text of value so that it ends at `end`; returns its first character.
char* writeDecimal(int64_t value, char* end);

}  // namespace detail
}  // namespace protocol
