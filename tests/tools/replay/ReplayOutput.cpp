/*
 * Turns the single summary line in captured program output into numbers, matching whole lines so
 * that other output is ignored, and returns nothing when no line or a second line matches.
 */
#include "tests/tools/replay/ReplayOutput.h"

#include <regex>
#include <sstream>

namespace ombrex::test {

std::optional<ReplaySummary> parseSummary(const std::string& out) {
    static const std::regex shape(
        R"(^previews opened: (\d+), reports sent: (\d+) \(expected (\d+)(.*)\), )"
        R"(accepted: (\d+), failed: (\d+), elapsed: \d+\.\d{3} s$)");
    std::optional<ReplaySummary> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, shape))
            continue;
        if (found)
            return std::nullopt;
        ReplaySummary s;
        // The groups follow the printed order, sent before expected; group 4 is empty when the
        // bracket closes right after the count.
        s.previews = std::stoull(m[1]);
        s.sent = std::stoull(m[2]);
        s.expected = std::stoull(m[3]);
        s.remark = m[4];
        s.accepted = std::stoull(m[5]);
        s.failed = std::stoull(m[6]);
        found = s;
    }
    return found;
}

}  // namespace ombrex::test
