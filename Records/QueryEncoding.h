#pragma once

#include <cstddef>
#include <string>

// Percent-encoding of query keys and values. Only the bytes that would change the structure of
// a query or cannot stand in an address are encoded: "%", "&", "=", "#", "+", "?" (which some
// servers refuse a second time in a target), 0x00-0x1F and 0x7F, as %XX with upper-case hex.
// Every other byte is kept, so a standard decoder gives the original bytes back.
namespace protocol {

// Number of bytes `text` takes once encoded.
size_t encodedQueryLength(const std::string& text);
// Appends the encoded `text` to `out`.
void appendQueryEncoded(std::string& out, const std::string& text);
// Writes the encoded `text` at `out`, which has room for 3 * text.size() bytes; returns the end.
char* writeQueryEncoded(char* out, const std::string& text);

}  // namespace protocol
