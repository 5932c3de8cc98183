#pragma once

#include <cstddef>
#include <string>

// How the report manager shows addresses in its log lines, and what it says about a base
// address that would change the requests built on it. Pure functions of their argument.
namespace ombrex {

// The most of an address that one log line shows.
constexpr size_t kLoggedAddressLimit = 64 * 1024;

// An address as every log line shows it: the password of its user information written as
// "***" (the request itself keeps it), and, when longer than kLoggedAddressLimit bytes, its
// first kLoggedAddressLimit bytes (cut between characters) followed by "... (N bytes)", N
// being the address's length.
std::string addressForLog(const std::string& address);

// What is wrong with a base address whose requests would not be what it seems to say: it holds
// '#', holds '?', ends in '/', or has "scheme://" and no host. One text naming each fault with
// its effect; empty when there is none.
std::string baseAddressFaults(const std::string& base);

}  // namespace ombrex
