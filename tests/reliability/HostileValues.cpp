/*
 * Builds two tables of awkward strings, one short and one of 1 MiB values, each on the first call
 * of its function, and hands out references that stay valid until the program ends.
 */
#include "tests/reliability/HostileValues.h"

namespace ombrex::reliability {
namespace {

// A C string ends at its first NUL, so the NUL is joined in as a one-character string: "before"
// and "after" give 6 + 1 + 5 = 12 bytes.
std::string withNul(const char* before, const char* after) {
    return std::string(before) + std::string(1, '\0') + after;
}

}  // namespace

const std::vector<HostileValue>& hostileValues() {
    // A hex escape takes in every hex digit after it, so the "Utf8" literal is split after \x9c;
    // otherwise the "be" of "berwachung" would join the escape.
    static const std::vector<HostileValue> values = {
        {"Ampersand", "&"},
        {"Equals", "="},
        {"Hash", "#"},
        {"Percent", "%"},
        {"Plus", "+"},
        {"Question", "?"},
        {"Blanks", "  two  blanks  "},
        {"CrLf", "line\r\nnext"},
        {"LoneCr", "\r"},
        {"LoneLf", "\n"},
        {"Tab", "\t"},
        {"Nul", withNul("before", "after")},
        {"OnlyNul", std::string(1, '\0')},
        {"InvalidUtf8", "\xff\xfe\xc3(\x80\xed\xa0\x80"},
        {"Utf8",
         "Kamera \xc3\x9c"
         "berwachung \xe6\x91\x84\xe5\x83\x8f"},
        {"Empty", ""},
        {"QueryLookalike", "a=1&b=2#frag?x=%41+y"},
        {"BrokenEscapes", "%zz%4%%2"},
        {"EncodedLookalike", "%26%3D%23%25%2B"},
        {"HttpLookalike", " HTTP/1.1\r\nHost: evil\r\n\r\nGET /"},
        {"PrintfDirectives", "%s%n%d%x%%"},
        {"Delete", "\x7f"},
        {"Quotes", "\"'<>{}|\\^`[]"},
    };
    return values;
}

const std::vector<HostileValue>& mebibyteValues() {
    // 1 shifted left by 20 is 1048576 bytes, so the four values together hold 4 MiB once built.
    constexpr size_t kMebibyte = 1u << 20;
    static const std::vector<HostileValue> values = {
        {"Letters", std::string(kMebibyte, 'a')},
        {"Ampersands", std::string(kMebibyte, '&')},
        {"HighBytes", std::string(kMebibyte, '\xff')},
        {"Blanks", std::string(kMebibyte, ' ')},
    };
    return values;
}

}  // namespace ombrex::reliability
