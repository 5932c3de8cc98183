#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ombrex::test {

// A TCP server on 127.0.0.1 whose thread accepts connections and hands each to handle(), one
// at a time. A derived class calls stop() in its destructor, before its own members go.
class LoopbackServer {
  public:
    LoopbackServer() = default;
    virtual ~LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool start();
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;

  protected:
    // Runs on the server thread with a new connection, which it now owns.
    virtual void handle(int fd) = 0;
    bool stopping() const { return stopping_; }

  private:
    void acceptLoop();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Accepts every connection, reads nothing and never answers, until stop() closes its
// connections. Thread-safe.
class SilentServer : public LoopbackServer {
  public:
    ~SilentServer() override;

    void stop();
    int accepted() const;

  private:
    void handle(int fd) override;

    mutable std::mutex mutex_;
    std::vector<int> connections_;
};

// Answers every request with the same raw bytes and then closes the connection: for answers no
// HTTP server library would write (a body broken off).
class CannedServer : public LoopbackServer {
  public:
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {}
    ~CannedServer() override;

  private:
    void handle(int fd) override;

    const std::string answer_;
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
