#pragma once

#include <cstddef>
#include <string>

namespace ombrex::http {

// True when the address begins with "http://" or "https://", in any letter case.
bool hasHttpScheme(const std::string& address);

// The address made a valid request target without changing its meaning: each blank becomes
// "%20" and each byte of 0x80 and above "%XX" (upper-case hex); every other byte is kept.
std::string encodeRequestTarget(const std::string& address);

// How many bytes of `address` encodeRequestTarget changes.
size_t targetEncodingCount(const std::string& address);
// Writes encodeRequestTarget(address) at `out`, which has room for 3 * address.size() bytes;
// returns the end (no NUL is written).
char* writeRequestTarget(char* out, const std::string& address);

}  // namespace ombrex::http
