/*
 * Binds a loopback socket without listening on it, and closes it in the destructor.
 */
#include "tests/e2e/RefusingPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrex::e2e {

RefusingPort::RefusingPort() {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, port_ stays 0 and ready() is false.
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

std::string RefusingPort::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace ombrex::e2e
