#pragma once

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace ombrex::test {

// The messages "dcLogInfo ret: <0|1>, url: <address>, info: <text>" among `lines`, oldest
// first: one per report sent (or held back).
std::vector<std::string> verdictLines(const std::vector<LogLine>& lines);

// One verdict message in its parts; `ret` is -1 when the message is malformed.
struct Verdict {
    int ret = -1;
    std::string url;
    std::string info;
};
Verdict parseVerdict(const std::string& message);
// The verdict messages among `lines`, in their parts.
std::vector<Verdict> verdicts(const std::vector<LogLine>& lines);

// The verdict messages of the reports whose address holds "&sn=<serial>&".
std::vector<std::string> verdictsForSerial(const std::vector<LogLine>& lines,
                                           const std::string& serial);

// The text after ", info: " in a verdict message (empty when it has none).
std::string verdictInfo(const std::string& message);

}  // namespace ombrex::test
