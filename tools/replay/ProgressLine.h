#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ombrex::replay {

// A status line on standard error, redrawn in place (with \r) about once a second from the
// first second on, while the replay runs. stop() (or the destructor) erases it. Not copyable;
// start and stop from one thread.
class ProgressLine {
  public:
    // `describe` gives the current text; it is called on the progress thread.
    explicit ProgressLine(std::function<std::string()> describe);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void stop();

  private:
    void loop();

    std::function<std::string()> describe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    size_t shown_ = 0;       // length of the text on screen; progress thread only until joined
    std::thread thread_;
};

}  // namespace ombrex::replay
