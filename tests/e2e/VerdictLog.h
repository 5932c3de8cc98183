#pragma once

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace ombrex::e2e {

// The messages "dcLogInfo ret: <0|1>, url: <address>, info: <text>" recorded so far, oldest
// first: one per report sent (or held back).
std::vector<std::string> verdictLines(const test::LogCapture& capture);

// The verdict messages of the reports whose address holds "&sn=<serial>&".
std::vector<std::string> verdictsForSerial(const test::LogCapture& capture,
                                           const std::string& serial);

// The text after ", info: " in a verdict message (empty when it has none).
std::string verdictInfo(const std::string& message);

}  // namespace ombrex::e2e
