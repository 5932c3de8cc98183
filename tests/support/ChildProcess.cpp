/*
 * Starts a program with posix_spawnp, its output going to files in a scratch directory, and
 * follows it by polling those files and waitpid. A positive pid_ means a child that has not been
 * reaped yet; whichever of waitForLine, stop or the destructor reaps it keeps the others from
 * waiting for it again. status_ and finished_ outlive the child, so stop can still report on one
 * that waitForLine saw end.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ombrex::test {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries whose name is in `changes` are dropped first, and those with a value are then
// appended, so a changed name appears just once. The name is the text before the first "=":
// "PATH=/bin" is looked up as "PATH".
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (changes.count(text.substr(0, text.find('='))) == 0) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// Builds the null-terminated array that exec-style calls expect. The pointers lead into `texts`,
// which must stay alive and unchanged while they are in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args,
                           const EnvironmentChanges& environment) {
    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = childEnvironment(environment);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // With files instead of pipes, a child that writes a lot can't block on a pipe nobody reads.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir_.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir_.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // A signal mask and ignored signals are inherited across exec, so both are reset here;
    // otherwise a signal sent by stop might not reach the child.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message is made from that and not from
    // errno.
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(spawned));
    }
}

ChildProgram::~ChildProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<std::string> ChildProgram::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        // WNOHANG makes this a poll, which also reaps a child that has ended. pid_ is cleared
        // then, because the system may give the number to another process.
        const bool ended = pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_;
        if (ended && pid_ > 0) {
            finished_ = true;
            pid_ = -1;
        }
        // Read after the check, so that the last lines of a child that just ended count.
        const std::string text = out();
        // Looks only at lines that already have their line end, so half-written text is left for
        // the next round.
        for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            if (text.compare(begin, prefix.size(), prefix) == 0) {
                return text.substr(begin, end - begin);
            }
        }
        // Tested after the search, so the output is looked at once even with a time-out of 0.
        if (ended || Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProgram::waitForListening(std::chrono::milliseconds timeout) {
    const std::optional<std::string> line = waitForLine("listening on http://", timeout);
    const size_t colon = line ? line->rfind(':') : std::string::npos;
    return colon == std::string::npos ? 0 : std::atoi(line->c_str() + colon + 1);
}

// Skips both the signal and the loop when the child is already reaped, and builds the result from
// the stored status.
ChildResult ChildProgram::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ > 0 && signal != 0) {
        kill(pid_, signal);
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    while (pid_ > 0) {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            finished_ = true;
            pid_ = -1;
        } else if (done < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        } else if (Clock::now() >= deadline) {
            // SIGKILL can't be caught, so the wait that follows may block. finished_ stays false,
            // which tells a killed child from one that ended in time.
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ChildResult result;
    result.finished = finished_;
    if (finished_ && WIFEXITED(status_)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
    }
    // Read once the child is gone, so that its last output is included.
    result.out = out();
    result.err = err();
    return result;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const EnvironmentChanges& environment, std::chrono::milliseconds timeout) {
    ChildProgram child(program, args, environment);
    return child.wait(timeout);
}

size_t countOccurrences(const std::string& text, const std::string& needle) {
    // An empty needle is found at every position without moving on, so the loop below would never
    // end.
    if (needle.empty()) {
        return 0;
    }
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace ombrex::test
