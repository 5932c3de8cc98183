#include <ombrex/ReportManager/ReportManager.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <ombrex/Records/SystemInfo.h>
#include "Records/DclogRsp.h"

#include "Foundation/KeptUntilUnload.h"
#include "Records/QueryEncoding.h"
#include "Records/ValueForms.h"
#include "ReportManager/AddressText.h"
#include "ReportManager/ReportManagerLifetime.h"
#include "platform/base/Log.h"
#include "platform/commlayer/ReportDclogCommon.h"

template class Base::CSingleton<ombrex::CReportManager>;

namespace ombrex {
namespace {

// Set when the report manager is destroyed at exit or unload.
detail::EndedFlag g_reportManagerEnded;

// The table a report address names: its "systemName" after the last "/statistics.do?" (the
// records after it cannot hold that text: '?' is encoded in their values).
// (A plain array: reports are still made while static objects are destroyed at exit.)
std::string tableOf(const std::string& url) {
    constexpr char kStart[] = "/statistics.do?systemName=";
    constexpr size_t kMark = sizeof "/statistics.do" - 1;  // where the '?' is in kStart
    // Every occurrence holds a '?', so none begins after the last '?' less kMark: when that
    // '?' is the path's own, as in every report, it is found without a search for the text.
    size_t at = url.rfind('?');
    if (at == std::string::npos)
        return std::string();
    at = at >= kMark && url.compare(at - kMark, sizeof kStart - 1, kStart) == 0
             ? at - kMark
             : url.rfind(kStart, at - std::min(at, kMark));
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + sizeof kStart - 1;
    return url.substr(from, url.find('&', from) - from);
}

// "HTTP STATUS" or "no answer", appended to `line`.
void appendAnswerOf(std::string& line, const commlayer::RequestOutcome& outcome) {
    if (outcome.httpStatus <= 0) {
        line.append("no answer");
        return;
    }
    char digits[protocol::detail::kMaxDecimalLength];
    const char* const end = digits + sizeof digits;
    const char* const first =
        protocol::detail::writeDecimal(outcome.httpStatus, digits + sizeof digits);
    line.append("HTTP ").append(first, static_cast<size_t>(end - first));
}

// Room for the records' parameters in a new address: a usual master or sub is written without
// the address growing on the way, and the whole stays small enough for malloc's fast path.
constexpr size_t kRecordRoom = 768;

std::string_view tableNameOf(DCLogTableType table) {
    switch (static_cast<int32_t>(table)) {
        case DCLogHardRes:
            return "6917_hard_res";
        case DCLogResInfo:
            return "6917_res_info";
        case DCLogFuncInfo:
            return "6917_func_info";
        case DCLogVideoPreviewMaster:
            return "6917_video_preview_master";
        case DCLogVideoPreviewSub:
            return "6917_video_preview_sub";
        default:
            return std::string_view();
    }
}

// A text as printf's "%s" writes it: up to its first NUL.
std::string_view asPrinted(const std::string& text) {
    return std::string_view(text.c_str(), std::strlen(text.c_str()));
}

// Sends one address and writes its verdict line when `infoKept`; true when the reply state is
// 200. Any other outcome adds one Warn line. `shown` is the address as the log shows it
// (addressForLog), or empty: it is then worked out only when a line shows it. `table` is the
// table the address names, or null: it is then read from the address when the Warn line
// needs it. Nothing of a line that the facade would drop is worked out.
bool sendAndLog(const std::string& url, bool infoKept, std::string shown, const char* table) {
    protocol::DclogRspData reply;
    commlayer::RequestOutcome outcome;
    const bool ok = commlayer::CReportDclogCommon::request(reply, url, false, outcome);
    const bool accepted = reply.dclogRsp.state == 200;
    // A logger that takes Info lines takes Warn lines (log4cxx's levels are ordered): the
    // facade is asked only when the Info lines are off. (It asks again as it writes.)
    const bool warnKept =
        !accepted && (infoKept || Base::CSingleton<Base::details::CLog>::Instance().enabled(
                                      Base::details::LogLevel::Warn));
    if (!infoKept && !warnKept)
        return accepted;
    const std::string address = shown.empty() ? detail::addressForLog(url) : std::move(shown);
    if (infoKept) {
        // As "dcLogInfo ret: %d, url: %s, info: %s" would print it: each text up to its first
        // NUL. The answer may repeat the address, so its credentials are masked there too.
        std::string line = std::string(ok ? "dcLogInfo ret: 1, url: " : "dcLogInfo ret: 0, url: ")
                               .append(address.c_str(), std::strlen(address.c_str()))
                               .append(", info: ");
        const size_t info = line.size();
        line.append(reply.dclogRsp.outbuf.c_str(), std::strlen(reply.dclogRsp.outbuf.c_str()));
        OMBREX_LOG_TEXT_IF(true, Info, detail::credentialsMaskedIn(std::move(line), url, info));
    }
    if (warnKept) {
        // Seen by a host that logs at WARN only, which drops the two lines above. The reason
        // may quote the address (a transport's error text). Appended rather than formatted, as
        // "DCLog report not accepted: table %s, %s, state %s: %s, url: %s" would print it.
        const std::string reason = detail::credentialsMaskedIn(
            outcome.reason.empty() ? std::string("the reply state is not 200")
                                   : std::move(outcome.reason),
            url);
        const std::string read = table ? std::string() : tableOf(url);
        const std::string_view tableName = table ? std::string_view(table) : asPrinted(read);
        std::string line;
        line.reserve(96 + tableName.size() + outcome.replyState.size() + reason.size() +
                     address.size());
        line.append("DCLog report not accepted: table ").append(tableName).append(", ");
        appendAnswerOf(line, outcome);
        line.append(", state ")
            .append(asPrinted(outcome.replyState))
            .append(": ")
            .append(asPrinted(reason))
            .append(", url: ")
            // A report's own address holds no NUL (reportDCLog): only another is measured.
            .append(table ? std::string_view(address) : asPrinted(address));
        // The caller's location as OMBREX_LOG_WARN takes it.
        Base::CSingleton<Base::details::CLog>::Instance().Warn(std::string(), line,
                                                               OMBREX_LOG_LOCATION);
    }
    return accepted;
}

}  // namespace

bool detail::reportManagerDestroyed() noexcept {
    return g_reportManagerEnded.isSet();
}

CReportManager::CReportManager() {
    getCpuIdPrivate(strCpuId);
}

CReportManager::~CReportManager() {
    g_reportManagerEnded.set();
}

void CReportManager::initManager(const std::string& baseUrl) {
    // The client may pass the member itself back (a reference it got from us): nothing changes.
    if (&baseUrl != &strBaseUrl)
        strBaseUrl = baseUrl;
    const std::string faults = detail::baseAddressFaults(strBaseUrl);
    if (!faults.empty())
        OMBREX_LOG_WARN("base address %s is used as given, but it %s",
                        detail::addressForLog(strBaseUrl).c_str(), faults.c_str());
}

void CReportManager::releaseManager() {}

std::string CReportManager::getDCLogTableName(DCLogTableType table) {
    return std::string(tableNameOf(table));
}

void CReportManager::reportDCLog(const std::vector<std::shared_ptr<protocol::IChart>>& records,
                                 DCLogTableType table) {
    // A host record of this report alone, rendered straight into the address (no text of its
    // own) and dropped with the report.
    // Each part is taken up to its first NUL, not whole: the address is C text from here on,
    // and a client's base address or its own IChart may hold one (ours encode it as %00).
    constexpr char kPath[] = "/statistics.do?";
    const char* const base = strBaseUrl.c_str();
    const size_t baseSize = std::strlen(base);
    protocol::SystemInfo host;
    host.cpuId = strCpuId;
    host.systemName = getDCLogTableName(table);
    std::string url;
    url.reserve(baseSize + sizeof kPath + 3 * (host.systemName.size() + host.cpuId.size()) +
                kRecordRoom);
    url.append(base, baseSize);
    url.append(kPath, sizeof kPath - 1);
    protocol::detail::appendHostQuery(url, host.systemName.data(), host.systemName.size(),
                                      host.cpuId);
    for (const auto& record : records) {
        if (!record)
            continue;
        url += '&';
        protocol::detail::appendQueryOf(url, *record);
    }
    // Both Info lines of a report are kept or dropped together: one question to the facade.
    const bool infoKept =
        Base::CSingleton<Base::details::CLog>::Instance().enabled(Base::details::LogLevel::Info);
    // Appended rather than formatted: the address is long (and holds no NUL, see above).
    std::string shown = infoKept ? detail::addressForLog(url) : std::string();
    OMBREX_LOG_TEXT_IF(infoKept, Info, "DCLog report info: " + shown);
    sendAndLog(url, infoKept, std::move(shown), host.systemName.c_str());
}

bool CReportManager::dcLogInfo(const std::string& url) {
    return sendAndLog(
        url,
        Base::CSingleton<Base::details::CLog>::Instance().enabled(Base::details::LogLevel::Info),
        std::string(), nullptr);
}

}  // namespace ombrex
