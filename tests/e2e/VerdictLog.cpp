/*
 * Picks verdict messages out of the captured log by their fixed prefix, then narrows them by
 * serial or cuts out the info text.
 */
#include "tests/e2e/VerdictLog.h"

namespace ombrex::e2e {
namespace {

constexpr char kVerdictStart[] = "dcLogInfo ret: ";
constexpr char kInfoSeparator[] = ", info: ";

}  // namespace

std::vector<std::string> verdictLines(const test::LogCapture& capture) {
    std::vector<std::string> found;
    for (const test::LogLine& line : capture.lines()) {
        if (line.message.rfind(kVerdictStart, 0) == 0) {
            found.push_back(line.message);
        }
    }
    return found;
}

std::vector<std::string> verdictsForSerial(const test::LogCapture& capture,
                                           const std::string& serial) {
    // The "&" on both sides keeps serial "a1" from matching "sn=a12".
    const std::string needle = "&sn=" + serial + "&";
    std::vector<std::string> found;
    for (const std::string& message : verdictLines(capture)) {
        const size_t info = message.find(kInfoSeparator);
        // Only the part before the info text is searched, so a serial quoted there does not count;
        // without a separator the whole message is.
        if (message.substr(0, info).find(needle) != std::string::npos) {
            found.push_back(message);
        }
    }
    return found;
}

std::string verdictInfo(const std::string& message) {
    // The address holds no ", info: " of its own in these tests; the info text may.
    const size_t at = message.find(kInfoSeparator);
    // sizeof counts the terminating zero, so 9 - 1 = 8 characters are skipped.
    return at == std::string::npos ? std::string() : message.substr(at + sizeof kInfoSeparator - 1);
}

}  // namespace ombrex::e2e
