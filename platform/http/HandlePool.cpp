#include "platform/http/HandlePool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Foundation/KeptUntilUnload.h"
#include "platform/base/RefusedSetting.h"
#include "platform/http/CurlGlobal.h"
#include "platform/http/HandleOptions.h"
#include "platform/http/ProcessId.h"
#include "platform/http/SystemProxy.h"
#include "platform/http/TlsOptions.h"

namespace ombrex::http {
namespace {

// libcurl's callbacks are called from C: nothing may be thrown out of them. Each catches what
// it may throw and gives libcurl the value that stops the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* user) noexcept {
    auto* sink = static_cast<BodySink*>(user);
    const size_t length = size * count;
    try {
        const size_t room = sink->limit - sink->body->size();
        if (length > room) {
            sink->body->append(data, room);
            sink->overflowed = true;
            return 0;  // a short count makes libcurl stop the transfer
        }
        sink->body->append(data, length);
        return length;
    } catch (...) {
        // std::bad_alloc, or length_error past max_size(); perform() throws it again.
        sink->outOfMemory = true;
        return length == 0 ? 1 : 0;  // anything but `length` stops it
    }
}

// Notes that the answer's head has begun, so that the status read after the exchange is known
// to be this exchange's own (a handle keeps the last one it saw when a transfer never starts).
size_t noteHeader(char*, size_t size, size_t count, void* user) noexcept {
    static_cast<PooledHandle*>(user)->headerSeen = true;
    return size * count;
}

// Handles inherited from another process: never freed, since freeing one would close its
// connections the way libcurl does (reading from them, a TLS close alert). Kept reachable.
detail::StaticMutex g_abandonedMutex;  // trivially destructible: usable at any time
std::vector<CURL*>* g_abandoned OMBREX_GUARDED_BY(g_abandonedMutex) = nullptr;

// Gives up at the first option libcurl refuses: a handle without all of its rules is not used.
bool applyFixedOptions(PooledHandle& handle, const Settings& settings) {
    CURL* const curl = handle.curl;
    return curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.errorText) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle.sink) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &noteHeader) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_HEADERDATA, &handle) == CURLE_OK &&
#if LIBCURL_VERSION_NUM >= 0x075500
           curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
#else
           curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) ==
               CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) ==
               CURLE_OK &&
#endif
           curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           // The address is sent as given: no removal of "." and ".." segments.
           curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs) ==
               CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
}

// Why the CA file cannot be used, or empty when its first byte can be read.
std::string caFileProblem(const char* name) {
    std::FILE* const file = std::fopen(name, "rb");
    if (file == nullptr)
        return std::string("it cannot be opened (") + std::strerror(errno) + ")";
    const int first = std::fgetc(file);
    const int error = errno;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::string("it cannot be read (") + std::strerror(error) + ")";
    return first == EOF ? "the file is empty" : "";
}

bool applyCaFile(CURL* curl) {
    const char* caFile = std::getenv(kCaFileVariable);
    if (caFile == nullptr || *caFile == '\0') {
        Base::details::settingAccepted(kCaFileVariable);
        return true;
    }
    // Given to libcurl all the same: https then fails rather than trust what the host did not
    // name.
    const std::string problem = caFileProblem(caFile);
    if (problem.empty()) {
        Base::details::settingAccepted(kCaFileVariable);
    } else {
        Base::details::settingRefused(
            kCaFileVariable, caFile, problem.c_str(),
            "https requests fail, the system's certificates are not used instead");
    }
    return applyCaFileOnly(curl, caFile);
}

const char* environmentVariable(const char* name) {
    return std::getenv(name);
}

// A variable as libcurl reads it (the C runtime's or Windows' environment): empty when unset.
std::string variable(const char* name) {
    char* const value = curl_getenv(name);
    std::string text = value != nullptr ? value : "";
    curl_free(value);
    return text;
}

// The first of the variables that is set, and its name (null when none is).
struct Variable {
    const char* name = nullptr;
    std::string value;
};

Variable firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value = variable(name);
        if (!value.empty())
            return Variable{name, std::move(value)};
    }
    return Variable();
}

// Why libcurl would refuse `proxy` when it sends a request through it, or empty when it would
// not: libcurl's own reading of a proxy address (any scheme parsed, http:// when none is given,
// then only the proxy schemes it knows).
std::string proxyProblem(const std::string& proxy) {
    CURLU* const url = curl_url();
    if (url == nullptr)
        return std::string();  // out of memory: the request will say so
    std::string problem;
    const CURLUcode parsed = curl_url_set(url, CURLUPART_URL, proxy.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    char* scheme = nullptr;
    if (parsed != CURLUE_OK) {
        problem = std::string("libcurl cannot read it as a proxy address (") +
                  curl_url_strerror(parsed) + ")";
    } else if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        const std::string_view kProxySchemes[] = {"http",    "https",  "socks",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
        std::string lower(scheme);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (std::find(std::begin(kProxySchemes), std::end(kProxySchemes), lower) ==
            std::end(kProxySchemes))
            problem = "libcurl has no proxy of the scheme \"" + lower + "\"";
    }
    curl_free(scheme);
    curl_url_cleanup(url);
    return problem;
}

// Logs a proxy variable that libcurl would refuse (once for each value,
// Base::details::settingRefused).
void checkProxy(const Variable& proxy) {
    if (proxy.name == nullptr)
        return;
    const std::string problem = proxyProblem(proxy.value);
    if (problem.empty()) {
        Base::details::settingAccepted(proxy.name);
    } else {
        Base::details::settingRefused(
            proxy.name, proxy.value.c_str(), problem.c_str(),
            "requests that would go through it fail, none goes around it");
    }
}

// An option of text that libcurl holds a copy of; "" where the text is empty.
bool setText(CURL* curl, CURLoption option, const std::string& text) {
    return curl_easy_setopt(curl, option, text.c_str()) == CURLE_OK;
}

}  // namespace

bool useProxiesFor(PooledHandle& handle, bool https) {
    constexpr std::chrono::seconds kProxiesKept{1};
    const auto now = std::chrono::steady_clock::now();
    using ProxyFor = PooledHandle::ProxyFor;
    if (handle.proxyFor == ProxyFor::Nothing || now - handle.proxiesReadAt > kProxiesKept) {
        // libcurl's own order; it never reads "HTTP_PROXY", which a CGI program's caller sets.
        const Variable all = firstSet({"all_proxy", "ALL_PROXY"});
        Variable http = firstSet({"http_proxy"});
        Variable secure = firstSet({"https_proxy", "HTTPS_PROXY"});
        Variable noProxy = firstSet({"no_proxy", "NO_PROXY"});
        // The variables that would be used are checked ("all_proxy" possibly twice).
        checkProxy(http.name != nullptr ? http : all);
        checkProxy(secure.name != nullptr ? secure : all);
        handle.httpProxy = http.name == nullptr ? all.value : std::move(http.value);
        handle.httpsProxy = secure.name == nullptr ? all.value : std::move(secure.value);
        // No variable set: the system's own settings, where it has them (Windows).
        std::optional<ProxySettings> system;
        if (all.name == nullptr && http.name == nullptr && secure.name == nullptr &&
            noProxy.name == nullptr && (system = systemProxy())) {
            handle.httpProxy = std::move(system->http);
            handle.httpsProxy = std::move(system->https);
            noProxy.value = std::move(system->noProxy);
        }
        handle.proxyFor = ProxyFor::Nothing;
        if (!setText(handle.curl, CURLOPT_NOPROXY, noProxy.value))
            return false;
        handle.proxiesReadAt = now;
    }
    const ProxyFor wanted = https ? ProxyFor::Https : ProxyFor::Http;
    if (handle.proxyFor != wanted) {
        if (!setText(handle.curl, CURLOPT_PROXY, https ? handle.httpsProxy : handle.httpProxy))
            return false;
        handle.proxyFor = wanted;
    }
    return true;
}

HandlePool::Lease::Lease(HandlePool* pool, std::unique_ptr<PooledHandle> handle)
    : pool_(pool), handle_(std::move(handle)) {}

HandlePool::Lease::~Lease() {
    if (handle_ != nullptr) {
        pool_->giveBack(std::move(handle_));
    }
}

HandlePool::HandlePool(const Settings& settings, size_t maxIdle)
    : settings_(settings), maxIdle_(maxIdle), curlReady_(CurlGlobal::acquire()) {
    thisProcess();  // sets its page up now, before any request
}

HandlePool::~HandlePool() {
    for (auto& handle : idle_) {
        dispose(std::move(handle));
    }
    idle_.clear();
    if (curlReady_) {
        CurlGlobal::release();
    }
}

HandlePool::Lease HandlePool::take() {
    const pid_t self = thisProcess();
    {
        detail::LockGuard<detail::Mutex> lock(mutex_);
        while (!idle_.empty()) {
            std::unique_ptr<PooledHandle> handle = std::move(idle_.back());
            idle_.pop_back();
            if (handle->owner == self) {
                return Lease(this, std::move(handle));
            }
            // After a fork every idle handle is the parent's: none of them is used here.
            abandon(std::move(handle));
        }
    }
    return Lease(this, make());
}

std::unique_ptr<PooledHandle> HandlePool::make() const {
    if (!curlReady_) {
        return nullptr;
    }
    auto handle = std::make_unique<PooledHandle>();
    handle->owner = thisProcess();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) {
        return nullptr;
    }
    if (!applyFixedOptions(*handle, settings_) || !applyCaFile(handle->curl) ||
        !applyTlsOptions(handle->curl, environmentVariable) || !applySocketTracking(*handle)) {
        close(std::move(handle));
        return nullptr;
    }
    return handle;
}

void HandlePool::giveBack(std::unique_ptr<PooledHandle> handle) {
    {
        detail::LockGuard<detail::Mutex> lock(mutex_);
        if (handle->reusable && idle_.size() < maxIdle_ && handle->owner == thisProcess()) {
            idle_.push_back(std::move(handle));
            return;
        }
    }
    dispose(std::move(handle));
}

void HandlePool::dispose(std::unique_ptr<PooledHandle> handle) {
    if (handle != nullptr && handle->owner != thisProcess()) {
        abandon(std::move(handle));
    } else {
        close(std::move(handle));
    }
}

void HandlePool::abandon(std::unique_ptr<PooledHandle> handle) {
    // This process's descriptors of the connections go; the connections stay the other's.
    closeTrackedSockets(*handle);
    detail::LockGuard<detail::StaticMutex> lock(g_abandonedMutex);
    try {
        if (g_abandoned == nullptr) {
            g_abandoned = new std::vector<CURL*>();
        }
        g_abandoned->push_back(handle->curl);
    } catch (...) {
        // Out of memory: the handle is then merely unreachable, which is no worse.
    }
}

void HandlePool::close(std::unique_ptr<PooledHandle> handle) {
    if (handle != nullptr && handle->curl != nullptr) {
        curl_easy_cleanup(handle->curl);
    }
}

}  // namespace ombrex::http
