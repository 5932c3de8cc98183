#include "tests/e2e/StalledPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrex::e2e {
namespace {

constexpr int kMostFillers = 16;
// A loopback connect that the kernel will complete does so well within this.
constexpr int kCompletesWithinMs = 200;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Starts a non-blocking connect to the port; true when it completed, false when it hangs.
bool connectCompletes(int port, int& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    pollfd waiting{fd, POLLOUT, 0};
    return poll(&waiting, 1, kCompletesWithinMs) == 1;
}

}  // namespace

StalledPort::~StalledPort() {
    stop();
}

bool StalledPort::start() {
    if (listener_ >= 0) {
        return false;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_, 0) != 0) {
        stop();
        return false;
    }
    port_ = ntohs(address.sin_port);
    // Fill the queue until a connect hangs: from then on every SYN is dropped.
    for (int i = 0; i < kMostFillers; ++i) {
        int fd = -1;
        const bool completed = connectCompletes(port_, fd);
        if (fd >= 0) {
            fillers_.push_back(fd);
        }
        if (fd >= 0 && !completed) {
            return true;
        }
    }
    stop();
    return false;
}

void StalledPort::stop() {
    for (const int fd : fillers_) {
        close(fd);
    }
    fillers_.clear();
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
    port_ = 0;
}

std::string StalledPort::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace ombrex::e2e
