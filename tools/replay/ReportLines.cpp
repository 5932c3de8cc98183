#include "tools/replay/ReportLines.h"

namespace ombrex::replay {
namespace {

constexpr char kAddressPrefix[] = "DCLog report info: ";
constexpr char kVerdictPrefix[] = "dcLogInfo ret: ";
constexpr char kUrlPart[] = ", url: ";
constexpr char kInfoPart[] = ", info: ";
constexpr char kAccepted[] = "accepted";

bool startsWith(const std::string& text, size_t at, const std::string& prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

// The answer text of a verdict line, or false when the line is not shaped like one.
bool answerOf(const std::string& message, const std::string& lastAddress, std::string& answer) {
    size_t at = sizeof kVerdictPrefix - 1;
    const size_t digits = at;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9')
        ++at;
    if (at == digits || !startsWith(message, at, kUrlPart))
        return false;
    at += sizeof kUrlPart - 1;

    if (!lastAddress.empty() && startsWith(message, at, lastAddress) &&
        startsWith(message, at + lastAddress.size(), kInfoPart)) {
        answer = message.substr(at + lastAddress.size() + sizeof kInfoPart - 1);
        return true;
    }
    const size_t info = message.rfind(kInfoPart);
    if (info == std::string::npos || info < at)
        return false;
    answer = message.substr(info + sizeof kInfoPart - 1);
    return true;
}

}  // namespace

ReportLine classifyReportLine(const std::string& message, const std::string& lastAddress,
                              std::string* address) {
    if (startsWith(message, 0, kAddressPrefix)) {
        if (address)
            *address = message.substr(sizeof kAddressPrefix - 1);
        return ReportLine::Address;
    }
    if (!startsWith(message, 0, kVerdictPrefix))
        return ReportLine::Other;
    std::string answer;
    if (!answerOf(message, lastAddress, answer))
        return ReportLine::Other;
    return answer == kAccepted ? ReportLine::Accepted : ReportLine::Failed;
}

}  // namespace ombrex::replay
