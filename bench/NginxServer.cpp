/*
 * Runs nginx as a child process on a loopback port, with its configuration, pid file, log and
 * temporary folders in one scratch directory. start() finds the program, picks a free port, writes
 * the configuration, launches nginx and then polls the port until a connection succeeds. stop()
 * ends the child before it removes the directory, and it also clears up between failed attempts.
 * The port, directory and process are set by start() and cleared by stop(), so baseUrl() names a
 * live server only between the two.
 */
#include "bench/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/ScratchDir.h"

namespace ombrex::bench {
namespace {

// A port of 127.0.0.1 that nobody listens on now (0 when none is found).
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port in the zeroed address is 0, so bind lets the kernel choose one and getsockname
    // reads back which. If either call fails, port stays 0, which start() takes as a failed
    // attempt.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Closed before returning so that nginx can bind the same port.
    close(fd);
    return port;
}

// A completed TCP connect is the whole test; no request is sent.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// nginx on PATH, else where Debian installs it (the sbin folders are not on every PATH).
std::string nginxProgram() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    size_t from = 0;
    while (from <= path.size()) {
        // min turns npos into the path's length, so the last entry is handled like the others.
        // With PATH=/bin the text is 20 characters long and entries start at 0, 5 and 15; then
        // from becomes 21 and the loop ends.
        const size_t to = std::min(path.find(':', from), path.size());
        const std::string candidate = path.substr(from, to - from) + "/nginx";
        // An empty entry (to == from) is skipped, as it would otherwise test "/nginx" in the root
        // folder.
        if (to > from && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return std::string();
}

// The body as an nginx string literal: single quotes, backslash and quote escaped.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// "daemon off" keeps the nginx master as the very process that start() launched, so the signal in
// stop() reaches it. The high keepalive_requests value lets one connection last a whole run, where
// nginx's default would close it much sooner.
std::string configuration(const std::string& dir, int port, const std::string& body) {
    return "worker_processes 1;\n"
           "daemon off;\n"
           "pid " +
           dir +
           "/nginx.pid;\n"
           "error_log " +
           dir +
           "/error.log warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "    access_log off;\n"
           "    client_body_temp_path " +
           dir +
           "/body;\n"
           "    proxy_temp_path " +
           dir +
           "/proxy;\n"
           "    fastcgi_temp_path " +
           dir +
           "/fastcgi;\n"
           "    uwsgi_temp_path " +
           dir +
           "/uwsgi;\n"
           "    scgi_temp_path " +
           dir +
           "/scgi;\n"
           "    keepalive_requests 100000000;\n"
           "    keepalive_timeout 300s;\n"
           "    server {\n"
           "        listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "        location = /statistics.do {\n"
           "            default_type application/json;\n"
           "            return 200 " +
           quoted(body) +
           ";\n"
           "        }\n"
           "        location / { return 404; }\n"
           "    }\n"
           "}\n";
}

}  // namespace

NginxServer::NginxServer() = default;

// Defined here, where ScratchDir and ChildProgram are complete types; the header only declares
// them, and unique_ptr needs the full type to delete.
NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::start(const std::string& body) {
    const std::string program = nginxProgram();
    if (program.empty()) {
        std::fprintf(stderr, "nginx is not installed (scripts/install-deps installs it)\n");
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Does nothing on a first start; on a retry or a repeated start it ends the earlier child
        // and drops its directory before both are replaced.
        stop();
        port_ = freeLoopbackPort();
        if (port_ == 0)
            continue;
        dir_ = std::make_unique<test::ScratchDir>();
        const std::string config =
            dir_->write("nginx.conf", configuration(dir_->path(), port_, body));
        // -e sends even the errors raised before the configuration is read to the log that is
        // printed below on failure.
        process_ = std::make_unique<test::ChildProgram>(
            program, std::vector<std::string>{"-p", dir_->path(), "-e", dir_->file("error.log"),
                                              "-c", config});
        // Up to 200 tries 25 ms apart, so an attempt waits about 5 seconds before it is given up.
        for (int i = 0; i < 200; ++i) {
            if (accepts(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::fprintf(stderr, "nginx did not listen on 127.0.0.1:%d: %s\n", port_,
                     test::readFile(dir_->file("error.log")).c_str());
    }
    stop();
    return false;
}

void NginxServer::stop() {
    if (process_) {
        // QUIT: the workers finish their requests and go, then the master.
        process_->stop(SIGQUIT, std::chrono::seconds(10));
        process_.reset();
    }
    // Only after the child is gone, since its pid file, log and temporary folders are in there.
    dir_.reset();
    port_ = 0;
}

std::string NginxServer::baseUrl() const {
    return test::loopbackUrl(port_);
}

}  // namespace ombrex::bench
