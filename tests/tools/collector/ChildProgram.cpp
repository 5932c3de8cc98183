/*
 * Runs a program as a child process for a test, with its output going to files in a scratch
 * directory that the parent reads back by polling. A positive `pid_` means the child has not been
 * reaped; once it has, `pid_` is -1 and `status_` holds its wait status. Both `waitForListening`
 * and `stop` may reap the child, so either can be called after it has exited.
 */
#include "tests/tools/collector/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ombrex::test {
namespace {

// Reads `errno`, so it must be called straight after the failed call.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ombrex-collector-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the X characters in place, so `pattern` is the real
    // path only after this call.
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The `error_code` overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // `argv` points into the strings of `store`, so `store` must be complete before this loop and
    // outlive the spawn.
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir_.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts with the default dispositions and an empty mask, whatever the test
    // process has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags `posix_spawn` ignores the mask and the default set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // `posix_spawn` returns its error number and need not set `errno`, which `fail` reads.
        errno = spawned;
        fail("posix_spawn " + program);
    }
}

ChildProgram::~ChildProgram() {
    // The guard matters: `kill` with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int ChildProgram::waitForListening(std::chrono::milliseconds timeout) {
    const std::string prefix = "listening on http://";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = out();
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            const std::string line = text.substr(0, end);
            const size_t colon = line.rfind(':');
            if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) {
                return 0;
            }
            return std::atoi(line.c_str() + colon + 1);
        }
        // An exit seen here is kept in `status_`, so a later `stop` can still report it.
        if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

int ChildProgram::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ > 0 && signal != 0) {
        kill(pid_, signal);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            break;
        }
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            // Clears the status so that a repeated call also gives -1.
            status_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal did not exit normally and gives -1 too.
    return status_ != -1 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace ombrex::test
