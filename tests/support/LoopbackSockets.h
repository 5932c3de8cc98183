#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrex::test {

// A TCP server on 127.0.0.1 that accepts every connection, reads nothing and never answers,
// until stop() closes its connections. Thread-safe.
class SilentServer {
  public:
    SilentServer() = default;
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool start();
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;
    int accepted() const;

  private:
    void acceptLoop();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
};

// A port on 127.0.0.1 that refuses connections: a socket bound to it that does not listen,
// held for the object's life so that nothing else takes the port meanwhile.
class RefusedPort {
  public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const;

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace ombrex::test
