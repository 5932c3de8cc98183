#include "tests/support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ombrex::test {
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

// A TCP socket bound to 127.0.0.1 on a free port, which goes to `port`; -1 on failure.
int bindLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

void closeSocket(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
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

std::string loopbackUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

RefusedPort::RefusedPort() {
    socket_ = bindLoopback(port_);
}

RefusedPort::~RefusedPort() {
    closeSocket(socket_);
}

ListeningPort::ListeningPort() {
    socket_ = bindLoopback(port_);
    if (socket_ < 0 || listen(socket_, 16) != 0) {
        closeSocket(socket_);
        throw std::runtime_error("no listening loopback port");
    }
}

ListeningPort::~ListeningPort() {
    closeSocket(socket_);
}

bool ListeningPort::connectionAttempted() const {
    pollfd waiting{socket_, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
}

StalledPort::~StalledPort() {
    stop();
}

bool StalledPort::start() {
    if (listener_ >= 0) {
        return false;
    }
    listener_ = bindLoopback(port_);
    if (listener_ < 0 || listen(listener_, 0) != 0) {
        stop();
        return false;
    }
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
    for (int fd : fillers_) {
        closeSocket(fd);
    }
    fillers_.clear();
    closeSocket(listener_);
    port_ = 0;
}

bool LoopbackServer::start() {
    if (listener_ >= 0) {
        return false;
    }
    listener_ = bindLoopback(port_);
    if (listener_ < 0 || listen(listener_, SOMAXCONN) != 0) {
        stop();
        return false;
    }
    stopping_ = false;
    thread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    closeSocket(listener_);
}

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            handle(fd);
        }
    }
}

StallingServer::~StallingServer() {
    stop();
}

void StallingServer::stop() {
    LoopbackServer::stop();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
}

void StallingServer::handle(int fd) {
    ++accepted_;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
}

bool StallingServer::pause(int ms) const {
    for (int waited = 0; waited < ms; waited += 20) {
        if (stopping()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping();
}

void StallingServer::serve(int fd) {
    if (stall_ == Stall::Silent) {
        while (pause(1000)) {
        }
        close(fd);
        return;
    }
    const auto send = [fd](const char* text, size_t length) {
        return ::send(fd, text, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    };
    // Reads up to the blank line that ends the request's head (a GET has no body).
    std::string head;
    while (!stopping() && head.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            close(fd);
            return;
        }
        head.append(chunk, static_cast<size_t>(got));
    }
    ++requests_;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    static const char kStatus[] = "HTTP/1.1 200 OK\r\n";
    static const char kShortBody[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
        "{\"dclogRsp\":";
    switch (stall_) {
        case Stall::Silent:
            break;
        case Stall::EndlessContinue:
            while (send(kContinue, std::strlen(kContinue)) && pause(100)) {
            }
            break;
        case Stall::TrickledHeaders:
            if (send(kStatus, std::strlen(kStatus))) {
                while (send("X", 1) && pause(1000)) {
                }
            }
            break;
        case Stall::ShortBody:
            if (send(kShortBody, std::strlen(kShortBody))) {
                while (pause(1000)) {
                }
            }
            break;
        case Stall::CutBody:
            send(kShortBody, std::strlen(kShortBody));
            break;
    }
    close(fd);
}

CannedServer::~CannedServer() {
    stop();
}

void CannedServer::handle(int fd) {
    // Reads the request head (bounded by a time-out), then answers and closes.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stopping()) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 2000) <= 0) {
            break;
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        head.append(buffer, static_cast<size_t>(got));
    }
    size_t sent = 0;
    while (sent < answer_.size()) {
        const ssize_t wrote = send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) {
            break;
        }
        sent += static_cast<size_t>(wrote);
    }
    close(fd);
}

RequestHeadServer::~RequestHeadServer() {
    stop();
}

std::vector<std::string> RequestHeadServer::heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

std::vector<std::string> RequestHeadServer::headsOnceThereAre(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    kept_.wait_for(lock, std::chrono::seconds(5), [&] { return heads_.size() >= count; });
    return heads_;
}

namespace {

std::vector<std::string> firstLines(const std::vector<std::string>& heads) {
    std::vector<std::string> lines;
    for (const std::string& head : heads)
        lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
}

}  // namespace

std::vector<std::string> RequestHeadServer::lines() const {
    return firstLines(heads());
}

std::vector<std::string> RequestHeadServer::linesOnceThereAre(size_t count) const {
    return firstLines(headsOnceThereAre(count));
}

void RequestHeadServer::handle(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 300) <= 0)
            break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    kept_.notify_all();
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    close(fd);
}

}  // namespace ombrex::test
