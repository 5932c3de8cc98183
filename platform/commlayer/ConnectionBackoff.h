#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Foundation/Locks.h"

namespace commlayer {

// Remembers that the service gave no answer, so that the requests that follow fail at once
// instead of each waiting out its own time-out. A request with no answer opens a window of
// 1 s; one with no answer after the window has run out opens a window twice as long as the
// last, up to 60 s; a failure inside an open window (a request that began before it opened, or
// a probe) starts the window again from then at its current length. Any answer closes the
// window and forgets the failures. Thread-safe.
class ConnectionBackoff {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::milliseconds kFirstWindow{1000};
    static constexpr std::chrono::milliseconds kLongestWindow{60000};

    struct Block {
        std::chrono::milliseconds remaining;  // rounded up: never zero
        std::string lastError;                // why the last request got no answer
    };

    explicit ConnectionBackoff(Now now = &Clock::now);

    // Why requests must not go out now, or nothing when they may.
    std::optional<Block> blocked() const;
    // The length of the window last opened; zero when none is open.
    std::chrono::milliseconds window() const;

    void recordNoAnswer(const std::string& error);
    void recordAnswer();

    // Replaces the clock (tests move time on by hand); the function must not call back here.
    void setClock(Now now);

  private:
    mutable ombrex::detail::Mutex mutex_;
    // Whether a window has been opened since the last answer, readable without the lock: while
    // the service answers, neither blocked() nor recordAnswer() takes it. Written under it.
    std::atomic<bool> engaged_{false};
    Now now_ OMBREX_GUARDED_BY(mutex_);
    std::chrono::milliseconds window_ OMBREX_GUARDED_BY(mutex_){0};
    Clock::time_point until_ OMBREX_GUARDED_BY(mutex_){};
    std::string lastError_ OMBREX_GUARDED_BY(mutex_);
};

// The back-off shared by every request of the communication layer in this process. It lives
// until the library is finalised, after every static destructor, so reports made while the
// process exits can still use it; not to be called after that.
ConnectionBackoff& reportBackoff();
// The same, or null once the library has been finalised.
ConnectionBackoff* activeBackoff();

}  // namespace commlayer
