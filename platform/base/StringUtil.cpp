/*
 * Formats into a stack buffer first, which also measures the text; only longer text is formatted
 * again, into a string of the measured size.
 */
#include "platform/base/StringUtil.h"

#include <cstdarg>
#include <cstdio>

namespace Base {
namespace StringUtil {

std::string FormatString(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);

    std::string result;
    if (needed < 0) {
        va_end(again);
        return result;
    }
    // The count leaves out the terminator: 255 characters fit, 256 do not.
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(again);
        result.assign(small, static_cast<size_t>(needed));
        return result;
    }
    result.resize(static_cast<size_t>(needed));
    std::vsnprintf(&result[0], result.size() + 1, format, again);
    va_end(again);
    return result;
}

}  // namespace StringUtil
}  // namespace Base
