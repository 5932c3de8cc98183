#include "platform/http/HandlePool.h"

#include <utility>

#include "platform/http/CurlGlobal.h"
#include "platform/http/TlsTrust.h"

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

// Gives up at the first option libcurl refuses: a handle without all of its rules is not used.
bool applyFixedOptions(CURL* curl, const Settings& settings, char* errorText) {
    return curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody) == CURLE_OK &&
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
           curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK && applyTlsTrust(curl);
}

}  // namespace

HandlePool::Lease::Lease(HandlePool* pool, std::unique_ptr<PooledHandle> handle)
    : pool_(pool), handle_(std::move(handle)) {}

HandlePool::Lease::~Lease() {
    if (handle_ != nullptr) {
        pool_->giveBack(std::move(handle_));
    }
}

HandlePool::HandlePool(const Settings& settings, size_t maxIdle)
    : settings_(settings), maxIdle_(maxIdle), curlReady_(CurlGlobal::acquire()) {}

HandlePool::~HandlePool() {
    for (auto& handle : idle_) {
        close(std::move(handle));
    }
    idle_.clear();
    if (curlReady_) {
        CurlGlobal::release();
    }
}

HandlePool::Lease HandlePool::take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<PooledHandle> handle = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(handle));
        }
    }
    return Lease(this, make());
}

std::unique_ptr<PooledHandle> HandlePool::make() const {
    if (!curlReady_) {
        return nullptr;
    }
    auto handle = std::make_unique<PooledHandle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) {
        return nullptr;
    }
    if (!applyFixedOptions(handle->curl, settings_, handle->errorText)) {
        close(std::move(handle));
        return nullptr;
    }
    return handle;
}

void HandlePool::giveBack(std::unique_ptr<PooledHandle> handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < maxIdle_) {
            idle_.push_back(std::move(handle));
            return;
        }
    }
    close(std::move(handle));
}

void HandlePool::close(std::unique_ptr<PooledHandle> handle) {
    if (handle != nullptr && handle->curl != nullptr) {
        curl_easy_cleanup(handle->curl);
    }
}

}  // namespace ombrex::http
