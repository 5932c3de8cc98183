#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrex::http {

// True when the address begins with "http://" or "https://", in any letter case.
bool hasHttpScheme(std::string_view address);
// True when the address begins with "https://", in any letter case.
bool hasHttpsScheme(std::string_view address);

// The address made a valid request target without changing its meaning: each blank becomes
// "%20" and each byte of 0x80 and above "%XX" (upper-case hex); every other byte is kept.
std::string encodeRequestTarget(std::string_view address);

// How many bytes of `address` encodeRequestTarget changes.
size_t targetEncodingCount(std::string_view address);
// Writes encodeRequestTarget(address) at `out`, which has room for 3 * address.size() bytes;
// returns the end (no NUL is written).
char* writeRequestTarget(char* out, std::string_view address);

}  // namespace ombrex::http
