#include "platform/http/SystemProxy.h"

#include <chrono>

#include "platform/win32/WinTypes.h"

#include <winhttp.h>

#include "Foundation/KeptUntilUnload.h"
#include "Foundation/Locks.h"
#include "platform/base/LoaderState.h"
#include "platform/base/Log.h"
#include "platform/base/Utf.h"

namespace ombrex::http {
namespace {

// The last reading, given while the library is detached; destroyed after the exit-time reports.
struct Reading {
    detail::Mutex mutex;
    bool read OMBREX_GUARDED_BY(mutex) = false;
    std::chrono::steady_clock::time_point readAt OMBREX_GUARDED_BY(mutex);
    std::optional<ProxySettings> settings OMBREX_GUARDED_BY(mutex);
    // The automatic configuration last logged.
    std::string autoConfigLogged OMBREX_GUARDED_BY(mutex);
    // The bypass entries last logged as left out.
    std::string droppedLogged OMBREX_GUARDED_BY(mutex);
};

detail::KeptUntilUnload<Reading> g_reading;

std::string text(LPWSTR wide) {
    return wide != nullptr ? Base::WideToUTF8(wide) : std::string();
}

// What the system's settings say now, and the lines to log about them.
std::optional<ProxySettings> readSettings(std::string& autoConfig, std::string& dropped) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    const std::string proxy = text(config.lpszProxy);
    const std::string bypass = text(config.lpszProxyBypass);
    const std::string script = text(config.lpszAutoConfigUrl);
    if (config.fAutoDetect)
        autoConfig = "automatic discovery";
    if (!script.empty())
        autoConfig += (autoConfig.empty() ? "the script " : " and the script ") + script;
    for (LPWSTR owned : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
        if (owned != nullptr)
            GlobalFree(owned);
    }
    if (proxy.empty())
        return std::nullopt;
    std::vector<std::string> left;
    ProxySettings settings = translateSystemProxy(proxy, bypass, left);
    for (const std::string& entry : left)
        dropped += (dropped.empty() ? "" : ";") + entry;
    return settings;
}

}  // namespace

std::optional<ProxySettings> systemProxy() {
    constexpr std::chrono::seconds kKept{1};
    Reading* const reading = g_reading.get();
    if (reading == nullptr)
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    {
        detail::LockGuard<detail::Mutex> lock(reading->mutex);
        if (Base::details::libraryDetaching() || (reading->read && now - reading->readAt < kKept))
            return reading->settings;
    }
    // Asked with no lock held: the registry read may take a moment.
    std::string autoConfig;
    std::string dropped;
    std::optional<ProxySettings> settings = readSettings(autoConfig, dropped);
    bool logAutoConfig = false;
    bool logDropped = false;
    {
        detail::LockGuard<detail::Mutex> lock(reading->mutex);
        reading->read = true;
        reading->readAt = now;
        reading->settings = settings;
        logAutoConfig = autoConfig != reading->autoConfigLogged && !autoConfig.empty();
        logDropped = dropped != reading->droppedLogged && !dropped.empty();
        reading->autoConfigLogged = autoConfig;
        reading->droppedLogged = dropped;
    }
    if (logAutoConfig)
        OMBREX_LOG_INFO(
            "the system's proxy settings name %s, which is not followed; only the "
            "static proxy applies",
            autoConfig.c_str());
    if (logDropped)
        OMBREX_LOG_INFO(
            "the system's proxy exceptions %s cannot be given to libcurl and are "
            "left out",
            dropped.c_str());
    return settings;
}

}  // namespace ombrex::http
