#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Records/ValueForms.h"

// Percent-encoding of query keys and values. Only the bytes that would change the structure of
// a query or cannot stand in an address are encoded: "%", "&", "=", "#", "+", "?" (which some
// servers refuse a second time in a target), 0x00-0x1F and 0x7F, as %XX with upper-case hex.
// Every other byte is kept, so a standard decoder gives the original bytes back.
namespace protocol {

class IChart;
struct VideoPreviewMaster;
struct VideoPreviewSub;

namespace detail {

// Number of bytes `text` takes once encoded.
size_t encodedQueryLength(const std::string& text);
// Appends the encoded `text` to `out`.
void appendQueryEncoded(std::string& out, const std::string& text);
// Writes the encoded `size` bytes at `text` to `out`, which has room for 3 * size bytes;
// returns the end.
char* writeQueryEncoded(char* out, const char* text, size_t size);
inline char* writeQueryEncoded(char* out, const std::string& text) {
    return writeQueryEncoded(out, text.data(), text.size());
}

// Largest decimal text of a 32-bit integer: sign and 10 digits.
constexpr size_t kMaxInt32DecimalLength = 11;

// Appends the query parameters key=value of `record`, joined by "&", in the order of `order`
// (positions in `table`). Each entry of `table` has a `key` of `keyLength` bytes (written as it
// is) and either an `integer` or a `text` member pointer. Written in one pass into room for the
// worst case (every text byte encoded), then cut to what was written.
template <class Record, class Field, size_t N, size_t M>
void appendFields(std::string& out, const Record& record, const Field (&table)[N],
                  const unsigned char (&order)[M]) {
    size_t bound = M - 1;
    for (size_t i = 0; i < M; ++i) {
        const Field& field = table[order[i]];
        bound += field.keyLength + 1 +
                 (field.integer ? kMaxInt32DecimalLength : 3 * (record.*field.text).size());
    }
    const size_t used = out.size();
    out.resize(used + bound);
    char* const begin = &out[0];
    char* w = begin + used;
    for (size_t i = 0; i < M; ++i) {
        const Field& field = table[order[i]];
        if (i != 0)
            *w++ = '&';
        std::memcpy(w, field.key, field.keyLength);  // keys need no encoding
        w += field.keyLength;
        *w++ = '=';
        if (field.integer) {
            w = std::to_chars(w, w + kMaxInt32DecimalLength, record.*field.integer).ptr;
        } else {
            const std::string& text = record.*field.text;
            w = writeQueryEncoded(w, text.data(), text.size());
        }
    }
    out.resize(static_cast<size_t>(w - begin));
}

// Appends the parameters of a host record with these fields, as SystemInfo::toQueryString
// renders them: "systemName=" and the encoded `systemName`, "&cpuId=" and the encoded `cpuId`.
// A report writes them straight into its address, without a record of its own.
void appendHostQuery(std::string& out, const char* systemName, size_t systemNameSize,
                     const std::string& cpuId);

// The query parameters of a master and of a sub appended to `out`: their toQueryString is
// this on an empty text.
void appendRecordQuery(std::string& out, const VideoPreviewMaster& record);
void appendRecordQuery(std::string& out, const VideoPreviewSub& record);

// Appends what `record.toQueryString()` gives, up to its first NUL. The library's own record
// classes write into `out` directly; any other class (a client's, or one derived from ours,
// which may render itself differently) goes through its toQueryString.
void appendQueryOf(std::string& out, const IChart& record);

}  // namespace detail
}  // namespace protocol
