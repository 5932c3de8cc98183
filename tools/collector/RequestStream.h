#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

namespace ombrex::collector {

// One server connection as an httplib::Stream, with a buffer in front of the socket, so that
// the server can read a request line itself before the library parses the request. Reads and
// writes wait at most their time-outs. Does not own the socket.
class RequestStream : public httplib::Stream {
  public:
    RequestStream(socket_t sock, std::chrono::microseconds readTimeout,
                  std::chrono::microseconds writeTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

    enum class Line { Read, Ended, TooLong };
    // Reads up to and including the next line feed into `line`. Ended when the connection ends
    // (or times out) before one; TooLong when `max` bytes came without one (they are then in
    // `line`).
    Line readLine(std::string& line, size_t max);
    // Puts `text` in front of what is still to be read.
    void unread(const std::string& text);
    // Waits until a request starts (buffered bytes or a readable socket), at most `timeout`,
    // in short slices so that it gives up as soon as `running` turns false.
    bool waitForRequest(std::chrono::milliseconds timeout, const std::function<bool()>& running);

  private:
    bool fill();

    socket_t sock_;
    std::chrono::microseconds readTimeout_;
    std::chrono::microseconds writeTimeout_;
    std::string buffer_;
    size_t start_ = 0;  // the first byte of buffer_ not read yet
};

}  // namespace ombrex::collector
