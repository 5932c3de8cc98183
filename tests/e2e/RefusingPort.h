#pragma once

#include <string>

namespace ombrex::e2e {

// A port on 127.0.0.1 that refuses connections: a socket bound to it that never listens, held
// for the object's life so that nothing else takes the port meanwhile. Not thread-safe.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    bool ready() const { return port_ > 0; }
    std::string baseUrl() const;

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace ombrex::e2e
