#pragma once

#include <cstddef>
#include <string>

namespace ombrex::http {

// True when the address begins with "http://" or "https://", in any letter case.
bool hasHttpScheme(const std::string& address);

// The address made a valid request target without changing its meaning: each blank becomes
// "%20" and each byte of 0x80 and above "%XX" (upper-case hex); every other byte is kept.
std::string encodeRequestTarget(const std::string& address);

// How many bytes of `address` encodeRequestTarget changes; most addresses need none, and are
// then sent as they are.
size_t targetEncodingCount(const std::string& address);
// encodeRequestTarget for an address of which `count` bytes change (targetEncodingCount).
std::string encodeRequestTarget(const std::string& address, size_t count);

}  // namespace ombrex::http
