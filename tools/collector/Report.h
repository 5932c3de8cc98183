#pragma once

#include <cstdint>
#include <string>

#include "tools/collector/ReportCheck.h"

namespace ombrex::collector {

// One statistics report (GET /statistics.do) as the collector received and judged it.
struct Report {
    int64_t timeMs = 0;    // when it arrived, in milliseconds since 1970-01-01 00:00:00 UTC
    std::string target;    // the raw request target
    ReportCheck check;     // its parameters, split and checked against its table
    int state = 200;       // the state of the answer: 200 accepted, 400 rejected, 414 too long
                           // to be read
    bool dropped = false;  // its connection was dropped: nothing was answered
};

}  // namespace ombrex::collector
