#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrex::collector {

// The two preview tables.
extern const char* const kMasterTable;
extern const char* const kSubTable;

// The time value of a field: a non-negative decimal integer of at most 18 digits; absent for
// the unset forms (empty, -1) and for anything else.
std::optional<int64_t> timeValue(const std::string* text);
// The integer value of a field: decimal digits with an optional leading "-", at most 18 digits.
std::optional<int64_t> integerValue(const std::string* text);

}  // namespace ombrex::collector
