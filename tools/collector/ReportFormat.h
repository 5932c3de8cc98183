#pragma once

#include <string>

#include "tools/collector/Report.h"

namespace ombrex::collector {

// One JSON object on one line (no line break at the end):
//   {"time":MS,"table":"...","host":[["systemName","..."],["cpuId","..."]],
//    "record":[["clientType","82"],...],"fields":{"systemName":"...",...},"state":200}
// with "problem":"..." added when the check failed and "dropped":true when nothing was
// answered. "host" and "record" keep every parameter in order; "fields" holds the first of
// each key, for lookups by name. Values are the decoded texts, exact: control bytes (NUL too)
// are escaped, and a text that is not UTF-8 is written byte by byte (each byte as the
// character U+0000 to U+00FF of that number): such a pair gets a third element "latin1", and
// such a field is named in "latin1":[KEY,...]. Always valid JSON.
std::string jsonLine(const Report& report);

// A readable form in two lines, each ending with a line break: the local time of arrival, the
// table, the verdict (with the problem) and the host identifier; then the record parameters,
// values holding blanks in double quotes.
std::string readableForm(const Report& report);

}  // namespace ombrex::collector
