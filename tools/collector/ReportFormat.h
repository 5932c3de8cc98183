#pragma once

#include <string>

#include "tools/collector/Report.h"

namespace ombrex::collector {

// One JSON object on one line (no line break at the end):
//   {"time":MS,"table":"...","host":[["systemName","..."],["cpuId","..."]],
//    "record":[["clientType","82"],...],"state":200}
// with "problem":"..." added when the check failed and "dropped":true when nothing was
// answered. Parameters keep their order; values are the decoded texts.
std::string jsonLine(const Report& report);

// A readable form in two lines, each ending with a line break: the local time of arrival, the
// table, the verdict (with the problem) and the host identifier; then the record parameters,
// values holding blanks in double quotes.
std::string readableForm(const Report& report);

}  // namespace ombrex::collector
