#pragma once

#include <cstdint>
#include <cstring>

// Bytes of text read as one machine word, whatever their alignment: the word-at-a-time checks
// and copies of the library (the first byte lands in the low bits on a little-endian machine).
namespace ombrex {
namespace detail {

inline uint64_t loadWord64(const char* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline uint32_t loadWord32(const char* bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace detail
}  // namespace ombrex
