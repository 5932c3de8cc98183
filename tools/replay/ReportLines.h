#pragma once

#include <string>

namespace ombrex::replay {

// What one log line of the library says about a report.
enum class ReportLine {
    Other,     // not about a report
    Address,   // "DCLog report info: ADDRESS": a report is about to be sent
    Accepted,  // "dcLogInfo ret: ..., info: accepted": the service accepted it
    Failed,    // "dcLogInfo ret: ..." with any other answer, or none
};

// Classifies `message`. For a verdict line, `lastAddress` is the address of the same thread's
// preceding Address line (empty if unknown): the answer text is what follows
// "dcLogInfo ret: N, url: ADDRESS, info: ", so an address holding ", info: " cannot mislead it;
// without a matching address the text after the last ", info: " is taken. On an Address line,
// `address` receives the address.
ReportLine classifyReportLine(const std::string& message, const std::string& lastAddress,
                              std::string* address = nullptr);

}  // namespace ombrex::replay
