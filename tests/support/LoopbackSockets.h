#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Loopback ports that misbehave in the ways a statistics service can: refusing, never
// accepting, never completing the connect, never answering. Each holds its port for its life,
// so that no other test's server takes it meanwhile.
namespace ombrex::test {

// The base address of a port on 127.0.0.1.
std::string loopbackUrl(int port);

// A port on 127.0.0.1 that refuses connections: a socket bound to it that never listens.
// Not thread-safe.
class RefusedPort {
  public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    std::string baseUrl() const { return loopbackUrl(port_); }

  private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that listens and never accepts, to see whether anyone tried to connect:
// a connection attempt waits in its backlog. Not thread-safe.
class ListeningPort {
  public:
    ListeningPort();  // throws std::runtime_error when no such port can be made
    ~ListeningPort();
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return loopbackUrl(port_); }
    bool connectionAttempted() const;

  private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where connecting never completes: a listener that never accepts, with
// its accept queue filled by connections of its own, so the kernel drops every further SYN and
// a client's connect runs into its connect time-out. Not thread-safe; stop() (or the
// destructor) closes everything.
class StalledPort {
  public:
    StalledPort() = default;
    ~StalledPort();
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;

    // False when no listener could be made or its queue did not fill up.
    bool start();
    void stop();
    std::string baseUrl() const { return loopbackUrl(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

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
    std::string baseUrl() const { return loopbackUrl(port_); }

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

// Never gives a complete answer, in one of the ways a stalled service does, until stop()
// closes its connections. Thread-safe.
class StallingServer : public LoopbackServer {
  public:
    enum class Stall {
        Silent,           // accepts, reads nothing, never answers
        EndlessContinue,  // "100 Continue" every 100 ms, never a final answer
        TrickledHeaders,  // the status line, then header bytes one a second, never the end
        ShortBody,        // headers announcing 100 bytes, 12 of them, then nothing
        CutBody,          // the same 12 bytes, then the connection is closed
    };

    explicit StallingServer(Stall stall) : stall_(stall) {}
    ~StallingServer() override;

    void stop();
    // The connections accepted so far.
    int accepted() const { return accepted_; }
    // The requests read so far (none when Silent).
    int requests() const { return requests_; }

  private:
    void handle(int fd) override;
    void serve(int fd);
    // Waits up to `ms` unless stop() is called; false once it is.
    bool pause(int ms) const;

    const Stall stall_;
    std::atomic<int> accepted_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

// Accepts every connection, reads nothing and never answers.
class SilentServer : public StallingServer {
  public:
    SilentServer() : StallingServer(Stall::Silent) {}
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

// Keeps the head of each request (up to its blank line, or what came before a pause of 300 ms:
// a TLS handshake has none), answers "ok" and closes the connection. Thread-safe.
class RequestHeadServer : public LoopbackServer {
  public:
    ~RequestHeadServer() override;

    std::vector<std::string> heads() const;
    // The heads once there are `count` of them, or what there is after 5 s: a client that gave
    // up (a handshake this server never completes) may return before the head is kept.
    std::vector<std::string> headsOnceThereAre(size_t count) const;
    // The first line of each head.
    std::vector<std::string> lines() const;
    std::vector<std::string> linesOnceThereAre(size_t count) const;

  private:
    void handle(int fd) override;

    mutable std::mutex mutex_;
    mutable std::condition_variable kept_;
    std::vector<std::string> heads_;
};

}  // namespace ombrex::test
