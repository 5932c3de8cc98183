#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// A TCP server on 127.0.0.1 that answers every request with the same raw bytes and then closes
// the connection: for answers no HTTP server library would write (a body broken off). Serves
// one connection at a time on a thread of its own; stop() (or the destructor) ends it.
class CannedServer {
  public:
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {}
    ~CannedServer();
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    bool start();
    void stop();
    std::string baseUrl() const;

  private:
    void serve();

    const std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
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
