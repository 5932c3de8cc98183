#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace ombrex::test {

// How a child process ended, and what it wrote.
struct ChildResult {
    bool finished = false;  // ended on its own before the time-out (else it was killed)
    bool exited = false;    // ended on its own through exit(); exitCode is then valid
    int exitCode = -1;
    int signal = 0;  // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Names of environment variables to set (a value) or to remove (no value) in the child.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program run as a child process (found on PATH when its name has no "/"): standard input
// empty, standard output and error going to
// files, the parent's environment changed by `environment`, default signal dispositions and an
// empty signal mask whatever the test process has set up. The destructor kills and reaps a
// child still running, so no test leaves one behind. Not thread-safe.
class ChildProgram {
  public:
    // Throws std::runtime_error when the program cannot be started.
    ChildProgram(const std::string& program, const std::vector<std::string>& args,
                 const EnvironmentChanges& environment = {});
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Waits at most `timeout` for a whole line of standard output that starts with `prefix`
    // and gives it (without its line end); null when none came before the child exited or the
    // time ran out.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout);
    // Waits for the line "listening on http://HOST:PORT" of a loopback service and gives its
    // port; 0 when the line did not come.
    int waitForListening(std::chrono::milliseconds timeout);
    // The child's process id (for what /proc tells of it).
    pid_t pid() const { return pid_; }

    // Sends `signal` (0: none) and waits at most `timeout` for the child to end; kills it after
    // that.
    ChildResult stop(int signal, std::chrono::milliseconds timeout);
    // Waits at most `timeout` for the child to end by itself; kills it after that.
    ChildResult wait(std::chrono::milliseconds timeout) { return stop(0, timeout); }

    std::string out() const { return readFile(dir_.file("out")); }
    std::string err() const { return readFile(dir_.file("err")); }

  private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool finished_ = false;
};

// Runs `program` to its end, killing it after `timeout`.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const EnvironmentChanges& environment, std::chrono::milliseconds timeout);

// What a program run with a terminal as its standard error wrote there.
struct TerminalResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string err;    // as the program wrote it (the terminal is raw: no \n becomes \r\n)
};

// Runs `program` to its end with standard error a pseudo-terminal the test reads, standard
// input and output /dev/null: for what a program does only on a terminal. Killed after
// `timeout`.
TerminalResult runWithTerminalStandardError(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// How often `needle` occurs in `text` (non-overlapping).
size_t countOccurrences(const std::string& text, const std::string& needle);

}  // namespace ombrex::test
