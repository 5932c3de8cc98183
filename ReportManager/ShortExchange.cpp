#include <cstring>

#include <ombrex/ReportManager/ReportManager.h>

#include "ReportManager/AddressText.h"
#include "platform/base/Log.h"
#include "platform/netutils/HttpClient.h"

namespace ombrex {

// The enum value is cast straight into byMethod below, so a mismatch would send a different
// method; this stops the build instead.
static_assert(HTTP_GET == NET_HTTP_METHOD_GET && HTTP_POST == NET_HTTP_METHOD_POST &&
                  HTTP_PUT == NET_HTTP_METHOD_PUT && HTTP_DELETE == NET_HTTP_METHOD_DELETE &&
                  HTTP_HEAD == NET_HTTP_METHOD_HEAD,
              "HTTPMethod values are the HTTP client's method bytes");

bool CReportManager::shortExchange(std::string& strResponse, const std::string& strUrl,
                                   HTTPMethod method) {
    OMBREX_LOG_INFO("shortExchange strUrl: %s. method: %d", detail::addressForLog(strUrl).c_str(),
                    static_cast<int>(method));
    const int client = NET_HTTPCLIENT_Create();
    if (client == -1) {
        OMBREX_LOG_ERROR("NET_HTTPCLIENT_Create failed.");
        return false;
    }

    NET_HTTPCLIENT_SHORTLINK_PARAM param;
    std::memset(&param, 0, sizeof param);
    param.pUrl = strUrl.c_str();
    param.dwUrlLen = static_cast<uint32_t>(strUrl.size());
    param.byMethod = static_cast<uint8_t>(method);

    bool result = false;
    if (NET_HTTPCLIENT_ShortLinkExchange(client, &param) == 0) {
        OMBREX_LOG_ERROR("NET_HTTPCLIENT_ShortLinkExchange failed. url: %s",
                         detail::addressForLog(strUrl).c_str());
    } else if (param.iStatus == 200) {
        OMBREX_LOG_INFO("NET_HTTPCLIENT_ShortLinkExchange succeed.");
        if (param.pResponse) {
            strResponse = param.pResponse;
            // The answer may repeat the address: its credentials are masked there too.
            OMBREX_LOG_TEXT_AT(Info, "NET_HTTPCLIENT_ShortLinkExchange succeed. info: " +
                                         detail::credentialsMaskedIn(strResponse, strUrl));
        }
        result = true;
    } else {
        OMBREX_LOG_ERROR("NET_HTTPCLIENT_ShortLinkExchange failed. url: %s. error: %d",
                         detail::addressForLog(strUrl).c_str(), param.iStatus);
    }
    NET_HTTPCLIENT_Destroy(client);
    return result;
}

}  // namespace ombrex
