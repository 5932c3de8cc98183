#pragma once

#include <string>

namespace ombrex::replay {

// What one log line of the library says about a report.
enum class ReportLine {
    Other,        // not about a report
    Address,      // "DCLog report info: ADDRESS": a report is about to be sent
    Verdict,      // "dcLogInfo ret: N, url: ...": a report was handed to the service (or held)
    NotAccepted,  // "DCLog report not accepted: table T, WHY, url: ADDRESS": the library's verdict
};

// Classifies `message`. On an Address line, `detail` receives the address; on a NotAccepted
// line, why the report failed ("HTTP 503, state 0: REASON", without the table and the address).
// `lastAddress` is the address of the same thread's preceding Address line (empty if unknown):
// the address ends the NotAccepted line, so a reason holding ", url: " cannot mislead it;
// without a matching address the text before the last ", url: " is taken.
ReportLine classifyReportLine(const std::string& message, const std::string& lastAddress,
                              std::string* detail = nullptr);

}  // namespace ombrex::replay
