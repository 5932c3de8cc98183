#pragma once

#include <cstdint>
#include <string>

#include "tools/collector/QueryParams.h"
#include "tools/collector/Report.h"

namespace ombrex::collector {

// One report as the store keeps it: what arrived and what the collector made of it. Texts are
// byte strings, kept exactly (NUL bytes and invalid UTF-8 included).
struct StoredReport {
    int64_t id = 0;          // order of arrival, from 1
    int64_t receivedMs = 0;  // milliseconds since 1970-01-01 00:00:00 UTC
    std::string table;       // the "systemName" value ("" without one)
    std::string target;      // the raw request target
    int state = 200;         // the state it was judged with: 200, 400 or 414
    std::string verdict;     // "accepted", "rejected" or "unanswered"
    std::string reason;      // the check's problem; "" when it passed
    Params fields;           // every decoded parameter in order, host keys included
};

// The verdict text of a received report: "unanswered" when its connection was dropped, else
// "accepted" for state 200 and "rejected" for any other state; a constant, never freed.
const std::string& verdictOf(const Report& report);

// The stored form of `report` under `id`.
StoredReport storedFormOf(const Report& report, int64_t id);

// The value of the first field named `key`; null when there is none.
const std::string* fieldOf(const StoredReport& report, const std::string& key);

}  // namespace ombrex::collector
