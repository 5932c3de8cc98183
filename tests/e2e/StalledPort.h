#pragma once

#include <string>
#include <vector>

namespace ombrex::e2e {

// A port on 127.0.0.1 where connecting never completes: a listener that never accepts, with
// its accept queue filled by connections of its own, so the kernel drops every further SYN and
// a client's connect runs into its connect time-out. Not thread-safe; stop() (or the
// destructor) closes everything.
class StalledPort {
  public:
    StalledPort() = default;
    ~StalledPort();
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;

    // False when no listener could be made or its queue did not fill up.
    bool start();
    void stop();
    std::string baseUrl() const;

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace ombrex::e2e
