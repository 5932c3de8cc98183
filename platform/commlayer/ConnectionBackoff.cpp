#include "platform/commlayer/ConnectionBackoff.h"

#include <algorithm>
#include <utility>

#include "Foundation/KeptUntilUnload.h"

namespace commlayer {

ConnectionBackoff::ConnectionBackoff(Now now) : now_(std::move(now)) {}

std::optional<ConnectionBackoff::Block> ConnectionBackoff::blocked() const {
    if (!engaged_.load(std::memory_order_acquire))
        return std::nullopt;
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
    if (window_.count() == 0) {
        return std::nullopt;
    }
    const Clock::time_point now = now_();
    if (now >= until_) {
        return std::nullopt;
    }
    return Block{std::chrono::ceil<std::chrono::milliseconds>(until_ - now), lastError_};
}

std::chrono::milliseconds ConnectionBackoff::window() const {
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
    return window_;
}

void ConnectionBackoff::recordNoAnswer(const std::string& error) {
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
    const Clock::time_point now = now_();
    if (window_.count() == 0) {
        window_ = kFirstWindow;
    } else if (now >= until_) {
        window_ = std::min(window_ * 2, kLongestWindow);
    }
    until_ = now + window_;
    lastError_ = error;
    engaged_.store(true, std::memory_order_release);
}

void ConnectionBackoff::recordAnswer() {
    // Nothing to close: an answer racing a failure may as well have come before it.
    if (!engaged_.load(std::memory_order_acquire))
        return;
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
    engaged_.store(false, std::memory_order_relaxed);
    window_ = std::chrono::milliseconds(0);
    until_ = Clock::time_point();
    lastError_.clear();
}

void ConnectionBackoff::setClock(Now now) {
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
    now_ = std::move(now);
}

namespace {

// Reports made while the process exits still use it.
ombrex::detail::KeptUntilUnload<ConnectionBackoff> g_backoff;

}  // namespace

ConnectionBackoff* activeBackoff() {
    return g_backoff.get();
}

ConnectionBackoff& reportBackoff() {
    return *activeBackoff();
}

}  // namespace commlayer
