#include <ombrex/ReportManager/ReportManager.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <ombrex/Records/SystemInfo.h>
#include "Records/DclogRsp.h"

#include "Foundation/KeptUntilUnload.h"
#include "Records/QueryEncoding.h"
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
    const size_t at = url.rfind(kStart);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + sizeof kStart - 1;
    return url.substr(from, url.find('&', from) - from);
}

std::string answerOf(const commlayer::RequestOutcome& outcome) {
    return outcome.httpStatus > 0 ? "HTTP " + std::to_string(outcome.httpStatus) : "no answer";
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

// Sends one address and writes its verdict line when `infoKept`; true when the reply state is
// 200. Any other outcome adds one Warn line. `shown` is the address as the log shows it
// (addressForLog), or empty: it is then worked out only when a line shows it.
bool sendAndLog(const std::string& url, bool infoKept, std::string shown) {
    protocol::DclogRspData reply;
    commlayer::RequestOutcome outcome;
    const bool ok = commlayer::CReportDclogCommon::request(reply, url, false, outcome);
    const bool accepted = reply.dclogRsp.state == 200;
    if (!infoKept && accepted)
        return true;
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
    if (!accepted) {
        // Seen by a host that logs at WARN only, which drops the two lines above. The reason
        // may quote the address (a transport's error text).
        const std::string reason = detail::credentialsMaskedIn(
            outcome.reason.empty() ? "the reply state is not 200" : outcome.reason, url);
        OMBREX_LOG_WARN("DCLog report not accepted: table %s, %s, state %s: %s, url: %s",
                        tableOf(url).c_str(), answerOf(outcome).c_str(), outcome.replyState.c_str(),
                        reason.c_str(), address.c_str());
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
    sendAndLog(url, infoKept, std::move(shown));
}

bool CReportManager::dcLogInfo(const std::string& url) {
    return sendAndLog(
        url,
        Base::CSingleton<Base::details::CLog>::Instance().enabled(Base::details::LogLevel::Info),
        std::string());
}

}  // namespace ombrex
