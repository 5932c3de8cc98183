/*
 * Buffers both directions of a connected socket, for reading requests and writing answers.
 * Incoming bytes lie in buffer_ between start_ and end_: fill() adds at the end, read() and
 * readLine() take from the front, and unread() puts bytes back. Outgoing bytes gather in output_
 * until they no longer fit, flush() is called, or fill() or is_readable() turns to the socket. The
 * socket calls themselves do not block; waiting is left to poll() with the time-outs.
 */
#include "tools/collector/RequestStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

namespace ombrex::collector {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

bool waitFor(socket_t sock, short events, std::chrono::microseconds timeout) {
    pollfd fd{sock, events, 0};
    // Rounds down to whole milliseconds, but to no less than 1: 500 microseconds would otherwise
    // become 0 and poll() would not wait at all.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
    } while (ready < 0 && errno == EINTR);
    // Also true on a hang-up or socket error, which the next recv() or send() then reports.
    return ready > 0;
}

void describe(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    }
    ip = text;
}

}  // namespace

RequestStream::RequestStream(socket_t sock, std::chrono::microseconds readTimeout,
                             std::chrono::microseconds writeTimeout)
    : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

bool RequestStream::is_readable() const {
    if (start_ < end_) {
        return true;
    }
    // A peer may hold its next bytes until it has the answer, so kept output goes out before the
    // wait.
    return sendKept() && waitFor(sock_, POLLIN, readTimeout_);
}

bool RequestStream::is_writable() const {
    return waitFor(sock_, POLLOUT, writeTimeout_);
}

// Tries the socket before waiting on it: a request usually arrives whole, so the read that
// follows the wait for its first bytes finds them without another poll.
bool RequestStream::fill() {
    if (!sendKept()) {
        return false;
    }
    // The unread bytes move to the front; the buffer only ever grows, so that its bytes are
    // not cleared again for every read.
    std::memmove(&buffer_[0], buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    // With 10 bytes unread the size must be at least 65546, so that recv() has a whole chunk of
    // room after end_.
    if (buffer_.size() < end_ + kReadChunk) {
        buffer_.resize(end_ + kReadChunk);
    }
    ssize_t got = 0;
    bool waited = false;
    for (;;) {
        got = ::recv(sock_, &buffer_[end_], kReadChunk, MSG_DONTWAIT);
        if (got >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        // One wait of the whole time-out, as a blocking read with that time-out.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited ||
            !waitFor(sock_, POLLIN, readTimeout_)) {
            break;
        }
        waited = true;
    }
    end_ += static_cast<size_t>(std::max<ssize_t>(got, 0));
    // Zero bytes mean the peer has closed its side, so end of stream, error and time-out all give
    // false.
    return got > 0;
}

ssize_t RequestStream::read(char* ptr, size_t size) {
    if (start_ == end_ && !fill()) {
        return -1;
    }
    const size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    if (output_.size() + size <= kWriteBuffer) {
        output_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    // Kept bytes must leave first to preserve the order. Then a piece that fits is kept in turn,
    // and a larger one goes straight to the socket, which may take only part of it.
    if (!sendKept()) {
        return -1;
    }
    if (size <= kWriteBuffer) {
        output_.assign(ptr, size);
        return static_cast<ssize_t>(size);
    }
    return sendSome(ptr, size);
}

bool RequestStream::flush() {
    return sendKept();
}

bool RequestStream::sendKept() const {
    size_t sent = 0;
    while (sent < output_.size()) {
        const ssize_t n = sendSome(output_.data() + sent, output_.size() - sent);
        if (n <= 0) {
            output_.clear();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    output_.clear();
    return true;
}

ssize_t RequestStream::sendSome(const char* ptr, size_t size) const {
    bool waited = false;
    for (;;) {
        const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        // One wait of the whole time-out for room, as a blocking send with that time-out.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited ||
            !waitFor(sock_, POLLOUT, writeTimeout_)) {
            return -1;
        }
        waited = true;
    }
}

// Both addresses are looked up on the first call and then kept, even if a lookup fails, in which
// case its fields stay as they were.
const RequestStream::Ends& RequestStream::ends() const {
    if (!ends_.known) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ends_.remoteIp, ends_.remotePort);
        }
        address = {};
        length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ends_.localIp, ends_.localPort);
        }
        ends_.known = true;
    }
    return ends_;
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = ends().remoteIp;
    port = ends().remotePort;
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = ends().localIp;
    port = ends().localPort;
}

RequestStream::Line RequestStream::readLine(std::string& line, size_t max) {
    line.clear();
    size_t searched = 0;  // how many unread bytes hold no line feed
    for (;;) {
        const size_t unread = end_ - start_;
        const void* feed = std::memchr(buffer_.data() + start_ + searched, '\n', unread - searched);
        if (feed != nullptr) {
            const size_t length =
                static_cast<size_t>(static_cast<const char*>(feed) - (buffer_.data() + start_)) + 1;
            if (length <= max) {
                line.assign(buffer_, start_, length);
                start_ += length;
                return Line::Read;
            }
        }
        // A line of exactly max bytes, line feed included, is still read above. Here the first max
        // bytes are copied out but stay unread.
        if (unread >= max) {
            line.assign(buffer_, start_, max);
            return Line::TooLong;
        }
        // Counted from start_, so it still holds after fill() has moved the unread bytes to the
        // front, and only new bytes are searched.
        searched = unread;
        if (!fill()) {
            return Line::Ended;
        }
    }
}

void RequestStream::unread(const std::string& text) {
    if (text.size() <= start_) {
        start_ -= text.size();
        text.copy(&buffer_[start_], text.size());
        return;
    }
    // The text replaces all consumed bytes and pushes the unread ones back: with start_ 3, end_ 20
    // and a text of 10 bytes, end_ becomes 27.
    buffer_.replace(0, start_, text);
    end_ += text.size() - start_;
    start_ = 0;
}

// Waits in slices of 100 ms so that running() turning false is noticed soon. The deadline is
// tested only after a slice: a time-out of 250 ms ends after about 300, and one of 0 still waits
// one slice. Input already buffered counts as a request, but only while running() holds.
bool RequestStream::waitForRequest(std::chrono::milliseconds timeout,
                                   const std::function<bool()>& running) {
    constexpr std::chrono::milliseconds kSlice(100);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (start_ < end_ || waitFor(sock_, POLLIN, kSlice)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return false;
}

}  // namespace ombrex::collector
