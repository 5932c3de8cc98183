#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/VerdictLog.h"

// Helpers shared by the reliability tests: how heavy a run may be in this build, waiting for
// the service, and reading the reports it received. Thread-compatible.
namespace ombrex::reliability {

using test::ReceivedRequest;
// Reading the reports the service received.
using test::kMasterTable;
using test::kSubTable;
using test::masterReportKeys;
using test::param;
using test::paramKeys;
using test::reportsTo;
using test::subReportKeys;

// True in builds with a sanitizer (OMBREX_RELIABILITY_SANITIZED); ThreadSanitizer in particular.
bool sanitized();
bool threadSanitized();
// `full` in a plain build, `reduced` under a sanitizer.
int scaled(int full, int reduced);
// Bytes of heap in use: the sanitizer allocator's count in sanitised builds, glibc's otherwise.
size_t heapInUse();

// Calls `done` every few milliseconds until it gives true or `limit` has passed; its last answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The verdict line of each report, in its parts.
using test::Verdict;
using test::verdicts;
// The addresses of the "DCLog report info: URL" lines, in order.
std::vector<std::string> reportedUrls(const std::vector<test::LogLine>& lines);
// The messages holding a CR or LF.
std::vector<std::string> multiLineMessages(const std::vector<test::LogLine>& lines);

}  // namespace ombrex::reliability
