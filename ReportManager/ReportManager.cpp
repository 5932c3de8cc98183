#include <ombrex/ReportManager/ReportManager.h>

#include <cstring>
#include <string>

#include <ombrex/Records/DclogRsp.h>
#include <ombrex/Records/SystemInfo.h>

#include "Foundation/KeptUntilUnload.h"
#include "ReportManager/AddressText.h"
#include "ReportManager/ReportManagerLifetime.h"
#include "platform/base/Log.h"
#include "platform/commlayer/ReportDclogCommon.h"

template class Base::CSingleton<ombrex::CReportManager>;

namespace ombrex {
namespace {

// Set when the report manager is destroyed at exit or unload.
EndedFlag g_reportManagerEnded;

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

}  // namespace

bool reportManagerDestroyed() noexcept {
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
    const std::string faults = baseAddressFaults(strBaseUrl);
    if (!faults.empty())
        OMBREX_LOG_WARN("base address %s is used as given, but it %s",
                        addressForLog(strBaseUrl).c_str(), faults.c_str());
}

void CReportManager::releaseManager() {}

std::string CReportManager::getDCLogTableName(DCLogTableType table) {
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
            return std::string();
    }
}

void CReportManager::reportDCLog(const std::vector<std::shared_ptr<protocol::IChart>>& records,
                                 DCLogTableType table) {
    protocol::SystemInfo host;
    host.cpuId = strCpuId;
    host.systemName = getDCLogTableName(table);

    // Each part up to its first NUL, not the whole string: the address is C text from here on,
    // and a client's base address or its own IChart may hold one (ours encode it as %00).
    constexpr char kPath[] = "/statistics.do?";
    const std::string hostParameters = host.toQueryString();
    std::string url;
    url.reserve(strBaseUrl.size() + sizeof kPath + hostParameters.size() + 512);
    url.append(strBaseUrl.c_str(), std::strlen(strBaseUrl.c_str()));
    url.append(kPath, sizeof kPath - 1);
    url.append(hostParameters.c_str(), std::strlen(hostParameters.c_str()));
    for (const auto& record : records) {
        if (!record)
            continue;
        const std::string parameters = record->toQueryString();
        url += '&';
        url.append(parameters.c_str(), std::strlen(parameters.c_str()));
    }
    // Appended rather than formatted: the address is long (and holds no NUL, see above).
    OMBREX_LOG_TEXT_AT(Info, "DCLog report info: " + addressForLog(url));
    dcLogInfo(url);
}

bool CReportManager::dcLogInfo(const std::string& url) {
    protocol::DclogRspData reply;
    commlayer::RequestOutcome outcome;
    const bool ok = commlayer::CReportDclogCommon::request(reply, url, false, outcome);
    const std::string address = addressForLog(url);
    // As "dcLogInfo ret: %d, url: %s, info: %s" would print it: each text up to its first NUL.
    OMBREX_LOG_TEXT_AT(Info, std::string(ok ? "dcLogInfo ret: 1, url: " : "dcLogInfo ret: 0, url: ")
                                 .append(address.c_str(), std::strlen(address.c_str()))
                                 .append(", info: ")
                                 .append(reply.dclogRsp.outbuf.c_str(),
                                         std::strlen(reply.dclogRsp.outbuf.c_str())));
    const bool accepted = reply.dclogRsp.state == 200;
    if (!accepted) {
        // Seen by a host that logs at WARN only, which drops the two lines above.
        const std::string reason =
            outcome.reason.empty() ? "the reply state is not 200" : outcome.reason;
        OMBREX_LOG_WARN("DCLog report not accepted: table %s, %s, state %s: %s, url: %s",
                        tableOf(url).c_str(), answerOf(outcome).c_str(), outcome.replyState.c_str(),
                        reason.c_str(), address.c_str());
    }
    return accepted;
}

}  // namespace ombrex
