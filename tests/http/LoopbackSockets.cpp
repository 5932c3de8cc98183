#include "tests/http/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace ombrex::test {
namespace {

// A TCP socket bound to 127.0.0.1 on a free port; -1 on failure.
int bindLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port, and getsockname() reads back which one it was.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string loopbackUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

bool LoopbackServer::start() {
    if (listener_ >= 0) {
        return false;
    }
    listener_ = bindLoopback(port_);
    if (listener_ < 0 || listen(listener_, SOMAXCONN) != 0) {
        // Closes the descriptor and sets it back to -1, so a failed start() can be tried again.
        stop();
        return false;
    }
    // stop() leaves this true, so it must be cleared before the thread starts, or acceptLoop()
    // would return at once.
    stopping_ = false;
    thread_ = std::thread([this] { acceptLoop(); });
    return true;
}

// The listener is closed only after the thread has been joined, so acceptLoop() never polls a
// closed descriptor. Calling it again does nothing more.
void LoopbackServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

std::string LoopbackServer::baseUrl() const {
    return loopbackUrl(port_);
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

// The accepting thread calls the virtual handle(), so it must end while this object is still a
// StallingServer.
StallingServer::~StallingServer() {
    stop();
}

void StallingServer::stop() {
    // Comes first: once the accepting thread is gone, no connection can be added, and the swap
    // below gets them all.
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

// Returns false as soon as a stop is seen. The wait is rounded up to whole steps: 100 ms is five
// sleeps, 30 ms would be two.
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
        // MSG_NOSIGNAL turns a write to a client that has gone into an error, not a SIGPIPE that
        // would end the test process.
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
    // Counted only once the whole head has arrived, so a client that leaves earlier adds to
    // accepted_ alone.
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
                // No line break follows, so the header line never ends although bytes keep coming.
                while (send("X", 1) && pause(1000)) {
                }
            }
            break;
        case Stall::ShortBody:
            if (send(kShortBody, std::strlen(kShortBody))) {
                // Holds the connection open with the body 88 bytes short, so the client has to
                // time out; CutBody closes at once instead.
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
            // After 2 seconds without data the answer is sent anyway.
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
        // send() may take only part of the answer; the loop goes on from the first unsent byte.
        const ssize_t wrote = send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) {
            break;
        }
        sent += static_cast<size_t>(wrote);
    }
    close(fd);
}

RefusedPort::RefusedPort() {
    socket_ = bindLoopback(port_);
}

RefusedPort::~RefusedPort() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

std::string RefusedPort::baseUrl() const {
    return loopbackUrl(port_);
}

}  // namespace ombrex::test
