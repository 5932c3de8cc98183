/*
 * Picks verdict messages out of captured log lines and cuts them into result, address and info
 * text. verdictLines makes the selection for both verdicts and verdictsForSerial, while
 * parseVerdict and verdictInfo work on one message. The cuts are made at the first separator
 * found, so the info text may contain separators but the address may not.
 */
#include "tests/support/VerdictLog.h"

namespace ombrex::test {
namespace {

const std::string kVerdictStart = "dcLogInfo ret: ";
const std::string kUrlSeparator = ", url: ";
const std::string kInfoSeparator = ", info: ";

}  // namespace

std::vector<std::string> verdictLines(const std::vector<LogLine>& lines) {
    std::vector<std::string> found;
    for (const LogLine& line : lines) {
        // rfind from position 0 can match only at the very start, so a message that quotes the
        // marker further on is not taken.
        if (line.message.rfind(kVerdictStart, 0) == 0) {
            found.push_back(line.message);
        }
    }
    return found;
}

Verdict parseVerdict(const std::string& text) {
    Verdict verdict;
    const size_t ret = kVerdictStart.size();
    const size_t url = text.find(kUrlSeparator, ret);
    // A missing url separator makes this npos too, so the test below covers both.
    const size_t info =
        url == std::string::npos ? url : text.find(kInfoSeparator, url + kUrlSeparator.size());
    if (text.rfind(kVerdictStart, 0) != 0 || info == std::string::npos) {
        return verdict;  // malformed: ret stays -1
    }
    // The whole text between the prefix and ", url: " has to match: "10" gives -1, though url and
    // info are still filled in.
    verdict.ret = text.compare(ret, url - ret, "1") == 0   ? 1
                  : text.compare(ret, url - ret, "0") == 0 ? 0
                                                           : -1;
    verdict.url = text.substr(url + kUrlSeparator.size(), info - url - kUrlSeparator.size());
    verdict.info = text.substr(info + kInfoSeparator.size());
    return verdict;
}

std::vector<Verdict> verdicts(const std::vector<LogLine>& lines) {
    std::vector<Verdict> found;
    for (const std::string& message : verdictLines(lines)) {
        found.push_back(parseVerdict(message));
    }
    return found;
}

std::vector<std::string> verdictsForSerial(const std::vector<LogLine>& lines,
                                           const std::string& serial) {
    // The ampersands on both sides keep serial 12 from matching 123.
    const std::string needle = "&sn=" + serial + "&";
    std::vector<std::string> found;
    for (const std::string& message : verdictLines(lines)) {
        const size_t info = message.find(kInfoSeparator);
        // Only the part before the info text is searched, as that text may hold the needle too;
        // without a separator npos takes the whole message.
        if (message.substr(0, info).find(needle) != std::string::npos) {
            found.push_back(message);
        }
    }
    return found;
}

std::string verdictInfo(const std::string& message) {
    // The address holds no ", info: " of its own in these tests; the info text may.
    const size_t at = message.find(kInfoSeparator);
    return at == std::string::npos ? std::string() : message.substr(at + kInfoSeparator.size());
}

}  // namespace ombrex::test
