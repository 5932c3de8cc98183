#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tools/collector/Collector.h"

// Helpers shared by the reliability tests: how heavy a run may be in this build, waiting for
// the collector, and reading the reports it received. Thread-compatible.
namespace ombrex::reliability {

using collector::ReceivedRequest;

inline constexpr char kSubTable[] = "6917_video_preview_sub";
inline constexpr char kMasterTable[] = "6917_video_preview_master";

// True in builds with a sanitizer (OMBREX_RELIABILITY_SANITIZED); ThreadSanitizer in particular.
bool sanitized();
bool threadSanitized();
// `full` in a plain build, `reduced` under a sanitizer.
int scaled(int full, int reduced);
// Bytes of heap in use: the sanitizer allocator's count in sanitised builds, glibc's otherwise.
size_t heapInUse();

// Calls `done` every few milliseconds until it gives true or `limit` has passed; its last answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The parameter names of a report, in order, as the service receives them.
const std::vector<std::string>& subReportKeys();
const std::vector<std::string>& masterReportKeys();
std::vector<std::string> paramKeys(const ReceivedRequest& request);
// The first parameter called `key`, or nothing.
std::optional<std::string> param(const ReceivedRequest& request, const std::string& key);
// The requests whose "systemName" is `table`, in the order received.
std::vector<ReceivedRequest> reportsTo(const std::vector<ReceivedRequest>& requests,
                                       const std::string& table);

// The verdict line of one report: "dcLogInfo ret: R, url: URL, info: INFO".
struct Verdict {
    int ret = -1;
    std::string url;
    std::string info;
};
std::vector<Verdict> verdicts(const std::vector<test::LogLine>& lines);
// The addresses of the "DCLog report info: URL" lines, in order.
std::vector<std::string> reportedUrls(const std::vector<test::LogLine>& lines);
// The messages holding a CR or LF.
std::vector<std::string> multiLineMessages(const std::vector<test::LogLine>& lines);

}  // namespace ombrex::reliability
