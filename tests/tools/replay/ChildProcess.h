#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ombrex::test {

// What a finished child process left behind.
struct ChildResult {
    bool timedOut = false;  // killed after the time-out
    int status = -1;        // exit status, or -1 when it did not exit normally
    std::string out;        // its standard output
    std::string err;        // its standard error
};

// Runs `program` with `args` and the extra environment variables `env` (added to this
// process's environment), standard input empty, and waits for it at most `timeout`; a child
// still running then is killed. Thread-compatible.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     std::chrono::milliseconds timeout);

// A scratch directory removed with its files when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Writes `content` to the file `name` inside the directory; returns its path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string m_path;
};

// A loopback TCP socket that listens and never accepts, to see whether anyone tried to
// connect: a connection attempt waits in its backlog.
class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    bool connectionAttempted() const;

  private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace ombrex::test
