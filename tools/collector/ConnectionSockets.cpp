/*
 * Finds this process's TCP connections by walking its open descriptors in /proc/self/fd, and shuts
 * down those whose addresses match. Both public functions pass a callback to the same walk; one
 * compares both ends, the other only the local end. Descriptors are shut down but not closed, so
 * their owner still has to close them.
 */
#include "tools/collector/ConnectionSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>

namespace ombrex::collector {
namespace {

// Ports are converted to host byte order to compare with Endpoint::port. Other families, such as
// Unix sockets, give false.
bool endpointOf(const sockaddr_storage& address, Endpoint& out) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        out.port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        out.port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    out.address = text;
    return true;
}

bool same(const Endpoint& a, const Endpoint& b) {
    return a.port == b.port && a.address == b.address;
}

// Calls `visit` with each connected TCP socket of this process and its two ends.
void forEachConnection(const std::function<void(int, const Endpoint&, const Endpoint&)>& visit) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which have no digits, and the descriptor of this directory listing
        // itself.
        if (end == entry->d_name || *end != '\0' || fd == own) {
            continue;
        }
        sockaddr_storage localAddress{};
        sockaddr_storage peerAddress{};
        socklen_t localLength = sizeof localAddress;
        socklen_t peerLength = sizeof peerAddress;
        Endpoint local;
        Endpoint peer;
        // getpeername fails on a listening socket, so the listener is never visited, even when its
        // local address matches.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&localAddress),
                        &localLength) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peerAddress),
                        &peerLength) != 0 ||
            !endpointOf(localAddress, local) || !endpointOf(peerAddress, peer)) {
            continue;
        }
        visit(static_cast<int>(fd), local, peer);
    }
    closedir(fds);
}

}  // namespace

bool shutdownConnection(const Endpoint& local, const Endpoint& peer) {
    bool found = false;
    forEachConnection([&](int fd, const Endpoint& l, const Endpoint& p) {
        // The order of the ends matters: a client socket in this same process has them swapped and
        // is left alone.
        if (same(l, local) && same(p, peer)) {
            // shutdown stands first so that an earlier match cannot short-circuit the call.
            found = shutdown(fd, SHUT_RDWR) == 0 || found;
        }
    });
    return found;
}

void shutdownConnectionsTo(const Endpoint& local) {
    forEachConnection([&](int fd, const Endpoint& l, const Endpoint&) {
        if (same(l, local)) {
            shutdown(fd, SHUT_RDWR);
        }
    });
}

}  // namespace ombrex::collector
