#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrex::test {

// A TCP server on 127.0.0.1 that never gives a complete answer, in one of the ways a stalled
// service does, until stop() closes its connections. Thread-safe.
class StallingServer {
  public:
    enum class Stall {
        Silent,           // accepts, reads nothing, never answers
        EndlessContinue,  // "100 Continue" every 100 ms, never a final answer
        TrickledHeaders,  // the status line, then header bytes one a second, never the end
        ShortBody,        // headers announcing 100 bytes, 12 of them, then nothing
        CutBody,          // the same 12 bytes, then the connection is closed
    };

    explicit StallingServer(Stall stall) : stall_(stall) {}
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    bool start();
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;
    // The connections accepted so far.
    int accepted() const { return accepted_; }
    // The requests read so far (none when Silent).
    int requests() const { return requests_; }

  private:
    void acceptLoop();
    void serve(int fd);
    // Waits up to `ms` unless stop() is called; false once it is.
    bool pause(int ms) const;

    const Stall stall_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

// Accepts every connection, reads nothing and never answers.
class SilentServer : public StallingServer {
  public:
    SilentServer() : StallingServer(Stall::Silent) {}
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
