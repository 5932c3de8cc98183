// ombrex-collector: the loopback statistics collector as a program.
//   ombrex-collector [--listen HOST:PORT]     (default 127.0.0.1:0, a free port)
// Prints "listening on http://HOST:PORT" once it listens and runs until SIGINT or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/collector/Collector.h"

namespace {

bool parseListen(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        return false;
    }
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ombrex-collector [--listen HOST:PORT]\n"
                 "  HOST is 127.0.0.1 or [::1]; PORT 0 picks a free port\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
            if (!parseListen(argv[++i], host, port)) {
                return usage();
            }
        } else {
            return usage();
        }
    }

    // Blocked before any thread starts, so that every thread leaves them to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ombrex::collector::Collector collector;
    if (!collector.start(host, port)) {
        std::fprintf(stderr, "ombrex-collector: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::printf("listening on %s\n", collector.baseUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    collector.stop();
    return 0;
}
