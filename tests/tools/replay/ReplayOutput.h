#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrex::test {

// The summary line that ombrex-replay prints on standard output.
struct ReplaySummary {
    uint64_t previews = 0;
    uint64_t sent = 0;
    uint64_t expected = 0;
    uint64_t accepted = 0;
    uint64_t failed = 0;
    std::string remark;  // what follows the expected count inside the brackets, if anything
};

// The summary found in `out`, if there is exactly one line shaped like it.
std::optional<ReplaySummary> parseSummary(const std::string& out);

}  // namespace ombrex::test
