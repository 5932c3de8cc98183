#pragma once

#include <memory>
#include <string>

namespace ombrex::test {
class ChildProgram;
class ScratchDir;
}  // namespace ombrex::test

namespace ombrex::bench {

// Debian's nginx as a statistics service on a free port of 127.0.0.1: one worker, kept-alive
// connections, and every GET of /statistics.do answered 200 with `body` as JSON. Started by
// start() and stopped by stop() or the destructor, with its scratch directory. Not thread-safe.
class NginxServer {
  public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // False (the reason printed on standard error) when nginx is missing or does not start.
    bool start(const std::string& body);
    void stop();
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

  private:
    std::unique_ptr<test::ScratchDir> dir_;
    std::unique_ptr<test::ChildProgram> process_;
    int port_ = 0;
};

}  // namespace ombrex::bench
