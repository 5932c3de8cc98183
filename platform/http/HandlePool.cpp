#include "platform/http/HandlePool.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Foundation/KeptUntilUnload.h"
#include "platform/http/CurlGlobal.h"
#include "platform/http/ProcessId.h"
#include "platform/http/SystemProxy.h"
#include "platform/http/TlsOptions.h"

namespace ombrex::http {
namespace {

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t length = size * count;
    const size_t room = sink->limit - sink->body->size();
    if (length > room) {
        sink->body->append(data, room);
        sink->overflowed = true;
        return 0;  // a short count makes libcurl stop the transfer
    }
    sink->body->append(data, length);
    return length;
}

#if !defined(_WIN32)
// Opens a connection's socket for libcurl and notes its descriptor in the handle.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* handle = static_cast<PooledHandle*>(user);
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        return CURL_SOCKET_BAD;
    }
    int* const end = handle->sockets + PooledHandle::kMostSockets;
    int* const free = std::find(handle->sockets, end, -1);
    if (free != end) {
        *free = fd;
    }
    return fd;
}

int closeSocket(void* user, curl_socket_t fd) {
    auto* handle = static_cast<PooledHandle*>(user);
    std::replace(handle->sockets, handle->sockets + PooledHandle::kMostSockets, fd, -1);
    return close(fd);
}
#endif

// Handles inherited from another process: never freed, since freeing one would close its
// connections the way libcurl does (reading from them, a TLS close alert). Kept reachable.
StaticMutex g_abandonedMutex;  // trivially destructible: usable at any time
std::vector<CURL*>* g_abandoned = nullptr;

// Gives up at the first option libcurl refuses: a handle without all of its rules is not used.
bool applyFixedOptions(PooledHandle& handle, const Settings& settings) {
    CURL* const curl = handle.curl;
    return curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.errorText) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle.sink) == CURLE_OK &&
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

bool applyCaFile(CURL* curl) {
    const char* caFile = std::getenv(kCaFileVariable);
    if (caFile == nullptr || *caFile == '\0') {
        return true;
    }
#if defined(_WIN32)
    // Schannel has no CA folder (libcurl refuses the option); given a file, it verifies against
    // that file instead of Windows' certificate store.
    return curl_easy_setopt(curl, CURLOPT_CAINFO, caFile) == CURLE_OK;
#else
    return curl_easy_setopt(curl, CURLOPT_CAINFO, caFile) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK;
#endif
}

const char* environmentVariable(const char* name) {
    return std::getenv(name);
}

// Windows has no fork: a handle is always this process's own, and libcurl keeps its sockets.
#if defined(_WIN32)
bool applySocketTracking(PooledHandle&) {
    return true;
}
#else
bool applySocketTracking(PooledHandle& handle) {
    return curl_easy_setopt(handle.curl, CURLOPT_OPENSOCKETFUNCTION, &openSocket) == CURLE_OK &&
           curl_easy_setopt(handle.curl, CURLOPT_OPENSOCKETDATA, &handle) == CURLE_OK &&
           curl_easy_setopt(handle.curl, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket) == CURLE_OK &&
           curl_easy_setopt(handle.curl, CURLOPT_CLOSESOCKETDATA, &handle) == CURLE_OK;
}
#endif

// A variable as libcurl reads it (the C runtime's or Windows' environment): empty when unset.
std::string variable(const char* name) {
    char* const value = curl_getenv(name);
    std::string text = value != nullptr ? value : "";
    curl_free(value);
    return text;
}

std::string firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value = variable(name);
        if (!value.empty())
            return value;
    }
    return std::string();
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
        const std::string all = firstSet({"all_proxy", "ALL_PROXY"});
        std::string http = firstSet({"http_proxy"});
        std::string secure = firstSet({"https_proxy", "HTTPS_PROXY"});
        std::string noProxy = firstSet({"no_proxy", "NO_PROXY"});
        // No variable set: the system's own settings, where it has them (Windows).
        std::optional<ProxySettings> system;
        if (all.empty() && http.empty() && secure.empty() && noProxy.empty() &&
            (system = systemProxy())) {
            http = std::move(system->http);
            secure = std::move(system->https);
            noProxy = std::move(system->noProxy);
        }
        handle.httpProxy = http.empty() ? all : std::move(http);
        handle.httpsProxy = secure.empty() ? all : std::move(secure);
        handle.proxyFor = ProxyFor::Nothing;
        if (!setText(handle.curl, CURLOPT_NOPROXY, noProxy))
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
        std::lock_guard<std::mutex> lock(mutex_);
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
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < maxIdle_ && handle->owner == thisProcess()) {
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
    for (int& fd : handle->sockets) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::lock_guard<StaticMutex> lock(g_abandonedMutex);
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
