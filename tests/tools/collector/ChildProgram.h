#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ombrex::test {

// A scratch directory removed with its files when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Reads a whole file ("" when it cannot be read).
std::string readFile(const std::string& path);

// ombrex-collector (or any program) run as a child process, its standard output and error
// going to files. The destructor kills and reaps a child still running, so no test leaves one
// behind. Not thread-safe.
class ChildProgram {
  public:
    ChildProgram(const std::string& program, const std::vector<std::string>& args);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Waits at most `timeout` for the line "listening on URL" and gives the URL's port; 0 when
    // the line did not come (the child exited or took too long).
    int waitForListening(std::chrono::milliseconds timeout);

    // Sends `signal` (if it still runs) and waits at most `timeout` for it to exit; kills it
    // after that. The exit status, or -1 when it did not exit normally in time.
    int stop(int signal, std::chrono::milliseconds timeout);
    // Waits at most `timeout` for it to exit by itself; kills it after that.
    int wait(std::chrono::milliseconds timeout) { return stop(0, timeout); }

    std::string out() const { return readFile(dir_.file("out")); }
    std::string err() const { return readFile(dir_.file("err")); }

  private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace ombrex::test
