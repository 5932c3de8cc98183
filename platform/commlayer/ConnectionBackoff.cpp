#include "platform/commlayer/ConnectionBackoff.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace commlayer {

ConnectionBackoff::ConnectionBackoff(Now now) : now_(std::move(now)) {}

std::optional<ConnectionBackoff::Block> ConnectionBackoff::blocked() const {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    return window_;
}

void ConnectionBackoff::recordNoAnswer(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    if (window_.count() == 0) {
        window_ = kFirstWindow;
    } else if (now >= until_) {
        window_ = std::min(window_ * 2, kLongestWindow);
    }
    until_ = now + window_;
    lastError_ = error;
}

void ConnectionBackoff::recordAnswer() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = std::chrono::milliseconds(0);
    until_ = Clock::time_point();
    lastError_.clear();
}

void ConnectionBackoff::setClock(Now now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(now);
}

namespace {

// Made on first use and freed when the library is finalised, after every static destructor:
// reports made while the process exits still use it.
std::atomic<ConnectionBackoff*> g_backoff{nullptr};
std::atomic<bool> g_finalised{false};
std::mutex g_backoffMutex;  // trivially destructible: usable at any time

// A numbered priority places it after the library's static destructors (the registry's
// reports), which the unnumbered finaliser of the C runtime runs on unload.
__attribute__((destructor(101))) void finaliseBackoff() {
    std::lock_guard<std::mutex> lock(g_backoffMutex);
    g_finalised.store(true, std::memory_order_release);
    delete g_backoff.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace

ConnectionBackoff* activeBackoff() {
    if (ConnectionBackoff* existing = g_backoff.load(std::memory_order_acquire)) {
        return existing;
    }
    std::lock_guard<std::mutex> lock(g_backoffMutex);
    if (g_finalised.load(std::memory_order_acquire)) {
        return nullptr;
    }
    ConnectionBackoff* made = g_backoff.load(std::memory_order_relaxed);
    if (!made) {
        made = new ConnectionBackoff();
        g_backoff.store(made, std::memory_order_release);
    }
    return made;
}

ConnectionBackoff& reportBackoff() {
    return *activeBackoff();
}

}  // namespace commlayer
