/*
 * Splits captured standard error text into lines and picks out those that are not a proper log
 * message. malformedLines runs three checks on every line that linesOf yields: encoding, control
 * characters and message start.
 */
#include "tests/support/StandardErrorLog.h"

#include <cstdint>
#include <regex>

#include <utf8.h>

namespace ombrex::test {
namespace {

// Level names are padded to five characters, hence the space after INFO and WARN.
const std::regex kMessageStart(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (INFO |WARN |ERROR) \[[^\]]+\] )");

bool holdsControl(const std::string& line) {
    auto it = line.begin();
    while (it != line.end()) {
        const uint32_t c = utf8::unchecked::next(it);
        // CR is in this range, so a line that ended in CRLF is reported.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> linesOf(const std::string& err) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        lines.push_back(err.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> malformedLines(const std::string& err) {
    std::vector<std::string> malformed;
    for (const std::string& line : linesOf(err)) {
        // is_valid must come first: holdsControl decodes without checks and could run past the end
        // of a cut sequence.
        if (!utf8::is_valid(line.begin(), line.end()) || holdsControl(line) ||
            !std::regex_search(line, kMessageStart))
            malformed.push_back(line);
    }
    return malformed;
}

}  // namespace ombrex::test
