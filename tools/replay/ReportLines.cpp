/*
 * Sorts one log message by its opening text, then checks the rest of its shape before trusting it.
 * A message that has a known prefix but is malformed counts as Other, and `detail` is written only
 * for the Address and NotAccepted results. No state is kept here: the caller passes in the address
 * from the earlier line.
 */
#include "tools/replay/ReportLines.h"

#include <utility>

namespace ombrex::replay {
namespace {

constexpr char kAddressPrefix[] = "DCLog report info: ";
constexpr char kVerdictPrefix[] = "dcLogInfo ret: ";
constexpr char kNotAcceptedPrefix[] = "DCLog report not accepted: table ";
constexpr char kUrlPart[] = ", url: ";

bool startsWith(const std::string& text, size_t at, const std::string& prefix) {
    // compare() clips at the end of `text`, so a shorter text is simply unequal; `at` must not
    // exceed text.size(), or it throws.
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isVerdict(const std::string& message) {
    size_t at = sizeof kVerdictPrefix - 1;
    const size_t digits = at;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9')
        ++at;
    // Needs at least one digit: "dcLogInfo ret: 12, url: A" moves `at` from 15 to 17, while "ret:
    // -1" stays at 15 and is refused.
    return at != digits && startsWith(message, at, kUrlPart);
}

// Why a NotAccepted line says the report failed, or false when the line is not shaped like one.
bool whyOf(const std::string& message, const std::string& lastAddress, std::string& why) {
    const size_t table = sizeof kNotAcceptedPrefix - 1;
    const size_t afterTable = message.find(", ", table);
    if (afterTable == std::string::npos)
        return false;
    const size_t from = afterTable + 2;
    size_t end = std::string::npos;
    if (!lastAddress.empty() && endsWith(message, kUrlPart + lastAddress)) {
        end = message.size() - lastAddress.size() - (sizeof kUrlPart - 1);
    } else {
        end = message.rfind(kUrlPart);
    }
    // Without a reason, "table T, url: A" has its first ", " at 34, so `from` is 36 but `end` is
    // 34, and substr() would get a wrapped length.
    if (end == std::string::npos || end < from)
        return false;
    why = message.substr(from, end - from);
    return true;
}

}  // namespace

ReportLine classifyReportLine(const std::string& message, const std::string& lastAddress,
                              std::string* detail) {
    if (startsWith(message, 0, kAddressPrefix)) {
        if (detail)
            *detail = message.substr(sizeof kAddressPrefix - 1);
        return ReportLine::Address;
    }
    if (startsWith(message, 0, kVerdictPrefix))
        return isVerdict(message) ? ReportLine::Verdict : ReportLine::Other;
    if (startsWith(message, 0, kNotAcceptedPrefix)) {
        std::string why;
        if (!whyOf(message, lastAddress, why))
            return ReportLine::Other;
        if (detail)
            *detail = std::move(why);
        return ReportLine::NotAccepted;
    }
    return ReportLine::Other;
}

}  // namespace ombrex::replay
