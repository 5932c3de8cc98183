#pragma once

#include <cstddef>
#include <string>

// How the report manager shows addresses in its log lines, and what it says about a base
// address that would change the requests built on it. Pure functions of their argument; internal
// (the library's and its tools' own), not part of the contract.
namespace ombrex::detail {

// The most of an address that one log line shows.
constexpr size_t kLoggedAddressLimit = 64 * 1024;

// An address as every log line shows it (the request itself keeps it whole): its whole user
// information, user (or token) and password, written as "***", wherever the address starts in
// the text; every other occurrence in it of the user's or the password's text (as written,
// percent-decoded, or query-encoded as a record's value carries it) written as "***" too;
// and, when longer than kLoggedAddressLimit bytes, its first kLoggedAddressLimit bytes (cut
// between characters) followed by "... (N bytes)", N being the address's length.
std::string addressForLog(const std::string& address);

// `text` with each occurrence, from `from` on, of the user's or the password's text of
// `address` written as "***", as addressForLog writes them in the address: for a line that
// shows a service's answer, which may repeat the address. `text` as it is when the address
// has no user information.
std::string credentialsMaskedIn(std::string text, const std::string& address, size_t from = 0);

// What is wrong with a base address whose requests would not be what it seems to say: it holds
// '#', holds '?', ends in '/', or has "scheme://" and no host. One text naming each fault with
// its effect; empty when there is none.
std::string baseAddressFaults(const std::string& base);

}  // namespace ombrex::detail
