#pragma once

#include <string>
#include <vector>

#include "tools/collector/StoredReport.h"

namespace ombrex::test {

// Stored preview and attempt reports with the given fields (the other keys of the table at
// their unset values), accepted, received at `receivedMs`.
collector::StoredReport storedMaster(const std::string& uuid, const std::string& start,
                                     const std::string& data, const std::string& display,
                                     const std::string& via, int64_t receivedMs = 1000);
collector::StoredReport storedSub(const std::string& uuid, const std::string& seq,
                                  const std::string& via, const std::string& flow,
                                  int64_t receivedMs = 1000);

// Sets the first field `key` of `report` to `value`, or appends it when there is none.
void setField(collector::StoredReport& report, const std::string& key, const std::string& value);

// A small fixed set of reports with known figures (see AggregatesTest.cpp): six previews and
// five attempts, unset times in both forms, a preview without a picture, one without a uuid and
// one whose values are hostile; ids 1, 2, ... in order.
std::vector<collector::StoredReport> knownReports();

// Hostile values used in the fixed set and in the page tests.
extern const std::string kScriptSerial;    // <script>...</script>
extern const std::string kAttributeBreak;  // "><img src=x onerror=...>
extern const std::string kInvalidUtf8;     // bytes that are not UTF-8, a NUL among them

}  // namespace ombrex::test
