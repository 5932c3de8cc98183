#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/StatisticsService.h"

// Reading the reports the test service received, for the tests that send real reports.
namespace ombrex::test {

inline constexpr char kSubTable[] = "6917_video_preview_sub";
inline constexpr char kMasterTable[] = "6917_video_preview_master";

// The parameter names of a report as the service receives them, in order: the host record's
// two, then the record's own.
const std::vector<std::string>& subReportKeys();
const std::vector<std::string>& masterReportKeys();

// The parameter names of a request, in order (repeats included).
std::vector<std::string> paramKeys(const ReceivedRequest& request);
// The value of the first parameter called `key`, or nothing.
std::optional<std::string> param(const ReceivedRequest& request, const std::string& key);
// As param(), with "<missing>" for an absent parameter (for comparisons in assertions).
std::string valueOf(const ReceivedRequest& request, const std::string& key);

// The requests whose "systemName" is `table`, in the order received.
std::vector<ReceivedRequest> reportsTo(const std::vector<ReceivedRequest>& requests,
                                       const std::string& table);

// Checks the report of a preview that the library reported itself as it ended (at process
// exit or unload), never closed by the client: it carries what it held, so no stop time, no
// counter message and no "via" taken from an attempt.
void expectReportedOpen(const ReceivedRequest& master);

// A time stamp's value: decimal digits only, else nothing.
std::optional<int64_t> stampValue(const std::string& text);

// Milliseconds since 1970-01-01 00:00:00 UTC, the scale of the reports' time stamps.
int64_t wallClockMilliseconds();

// A master key (and device serial) no other call of this process gives: `stem`, the process
// id and a counter.
std::string uniqueKey(const std::string& stem);

}  // namespace ombrex::test
