#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ombrex::collector {

// One server connection as an httplib::Stream, with a buffer on each side of the socket: the
// server can read a request line itself before the library parses the request, and an answer
// the library writes in pieces (its header, then its body) leaves in one send. Buffered output
// goes out before any read waits on the peer (an interim "100 Continue" must reach the client
// before its body is read) and on flush(). Reads and writes wait at most their time-outs. Does
// not own the socket.
class RequestStream : public httplib::Stream {
  public:
    RequestStream(socket_t sock, std::chrono::microseconds readTimeout,
                  std::chrono::microseconds writeTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    // Keeps up to kWriteBuffer bytes for the next flush; a larger write first sends what is
    // kept, then goes to the socket directly.
    ssize_t write(const char* ptr, size_t size) override;
    // Both ends are asked of the socket once per connection.
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

    // Sends what write() kept. False when the socket fails or the peer takes nothing within
    // the write time-out; what was kept is then dropped.
    bool flush();

    enum class Line { Read, Ended, TooLong };
    // Reads up to and including the next line feed into `line`. Ended when the connection ends
    // (or times out) before one; TooLong when `max` bytes came without one (they are then in
    // `line`).
    Line readLine(std::string& line, size_t max);
    // Puts `text` in front of what is still to be read.
    void unread(const std::string& text);
    // The bytes read from the socket and not yet taken; valid until the next read.
    std::string_view pending() const { return {buffer_.data() + start_, end_ - start_}; }
    // Takes the first `count` pending bytes.
    void skip(size_t count) { start_ += count; }
    // Waits until a request starts (buffered bytes or a readable socket), at most `timeout`,
    // in short slices so that it gives up as soon as `running` turns false.
    bool waitForRequest(std::chrono::milliseconds timeout, const std::function<bool()>& running);

    static constexpr size_t kWriteBuffer = 64 * 1024;

  private:
    struct Ends {
        bool known = false;
        std::string localIp;
        int localPort = 0;
        std::string remoteIp;
        int remotePort = 0;
    };

    bool fill();
    // Sends what is kept (also from is_readable(), which may wait on the peer).
    bool sendKept() const;
    // Sends from `ptr` as much as the socket takes, waiting at most the write time-out for
    // room; -1 on failure.
    ssize_t sendSome(const char* ptr, size_t size) const;
    const Ends& ends() const;

    socket_t sock_;
    std::chrono::microseconds readTimeout_;
    std::chrono::microseconds writeTimeout_;
    std::string buffer_;  // bytes read from the socket: [start_, end_) are not read yet
    size_t start_ = 0;
    size_t end_ = 0;
    mutable std::string output_;
    mutable Ends ends_;
};

}  // namespace ombrex::collector
