#pragma once

#include <string>

#include "Foundation/Compiler.h"

namespace Base {
namespace StringUtil {

// printf-style formatting that always returns the whole text, however long. A format error
// gives the empty string.
std::string FormatString(const char* format, ...) OMBREX_PRINTF_FORMAT(1, 2);

}  // namespace StringUtil
}  // namespace Base
