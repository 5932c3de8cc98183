#pragma once

#include <string>

namespace Base {
namespace StringUtil {

// printf-style formatting that always returns the whole text, however long. A format error
// gives the empty string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace StringUtil
}  // namespace Base
