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
// In the `size` bytes of an http:// or https:// address, where its path begins when libcurl
// would send the path and query as they stand: exactly two slashes follow the scheme, the
// authority is not empty and a '/' ends it (libcurl sends "/" before a bare "?query"), and no
// '#' (libcurl drops a fragment), NUL, control byte, DEL, blank or byte of 0x80 and above
// (libcurl refuses those) follows. Null otherwise.
char* plainRequestPath(char* address, size_t size);

// Writes encodeRequestTarget(address) at `out`, which has room for 3 * address.size() bytes;
// returns the end (no NUL is written).
char* writeRequestTarget(char* out, std::string_view address);

}  // namespace ombrex::http
