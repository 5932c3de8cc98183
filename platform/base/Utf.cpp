/*
 * Converts between UTF-8 and UTF-16 in two steps each way: malformed input is first replaced by
 * U+FFFD, and only then do the unchecked converters run, which do not validate and rely on that
 * repair.
 */
#include "platform/base/Utf.h"

#include <iterator>

#include <utf8.h>

namespace Base {

WideString UTF8ToWide(const std::string& utf8) {
    std::string valid;
    valid.reserve(utf8.size());
    utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid));
    WideString wide;
    wide.reserve(valid.size());
    utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
    return wide;
}

std::string WideToUTF8(const WideString& wide) {
    // Lone surrogates are not UTF-16 text; replace each one before converting.
    WideString clean;
    clean.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        // A high surrogate directly before a low one is a valid pair; ++i below keeps the low one
        // from being seen again as lone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            clean.push_back(c);
            clean.push_back(wide[++i]);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            clean.push_back(u'\xFFFD');
        } else {
            clean.push_back(c);
        }
    }
    std::string utf8;
    // Three bytes per unit is enough: a surrogate pair takes four bytes for its two units.
    utf8.reserve(clean.size() * 3);
    utf8::unchecked::utf16to8(clean.begin(), clean.end(), std::back_inserter(utf8));
    return utf8;
}

}  // namespace Base
