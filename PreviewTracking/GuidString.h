#pragma once

#include <string>

#include "platform/win32/Guid.h"

namespace ombrex {
namespace detail {

// The GUID text: five groups of upper-case hexadecimal digits (8-4-4-4-12) joined by "-", no
// braces; the first three fields as numbers, then the eight bytes in order.
std::string formatGuid(const GUID& guid);

// The text of a new GUID from the system, or empty text when the system gives none.
// Thread-safe.
std::string createGuidString();

}  // namespace detail
}  // namespace ombrex
