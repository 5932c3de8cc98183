#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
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

TerminalResult runWithTerminalStandardError(const std::string& program,
                                            const std::vector<std::string>& args,
                                            std::chrono::milliseconds timeout) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        close(master);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(slave);
    TerminalResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{master, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EIO once the program and every copy of the terminal are gone
        result.err.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace ombrex::test
