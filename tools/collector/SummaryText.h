#pragma once

#include <string>

#include "tools/collector/Aggregates.h"

namespace ombrex::collector {

// The figures of `summary` as aligned plain-text tables (ombrex-collector --summary), texts
// from reports written as their visibleText. Ends with a line break.
std::string summaryText(const Summary& summary);

}  // namespace ombrex::collector
