#include "platform/http/HandleOptions.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/http/HandlePool.h"

namespace ombrex::http {
namespace {

// Opens a connection's socket for libcurl and notes its descriptor in the handle.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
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

int closeSocket(void* user, curl_socket_t fd) noexcept {
    auto* handle = static_cast<PooledHandle*>(user);
    std::replace(handle->sockets, handle->sockets + PooledHandle::kMostSockets, fd, -1);
    return close(fd);
}

}  // namespace

bool applySocketTracking(PooledHandle& handle) {
    return curl_easy_setopt(handle.curl, CURLOPT_OPENSOCKETFUNCTION, &openSocket) == CURLE_OK &&
           curl_easy_setopt(handle.curl, CURLOPT_OPENSOCKETDATA, &handle) == CURLE_OK &&
           curl_easy_setopt(handle.curl, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket) == CURLE_OK &&
           curl_easy_setopt(handle.curl, CURLOPT_CLOSESOCKETDATA, &handle) == CURLE_OK;
}

void closeTrackedSockets(PooledHandle& handle) noexcept {
    for (int& fd : handle.sockets) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

// OpenSSL: the file, and no CA folder besides it.
bool applyCaFileOnly(CURL* curl, const char* caFile) {
    return curl_easy_setopt(curl, CURLOPT_CAINFO, caFile) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK;
}

}  // namespace ombrex::http
