/*
 * Keeps a live status line on standard error: a worker thread waits with one-second deadlines,
 * prints the callback's text and ends once stop raises the flag.
 */
#include "tools/replay/ProgressLine.h"

#include <cstdio>

namespace ombrex::replay {

// thread_ is declared last in the class, so the mutex, condition and flag exist before loop runs.
ProgressLine::ProgressLine(std::function<std::string()> describe)
    : describe_(std::move(describe)), thread_([this] { loop(); }) {}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (shown_ > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
        std::fflush(stderr);
        shown_ = 0;
    }
}

void ProgressLine::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto next = std::chrono::steady_clock::now();
    while (true) {
        next += std::chrono::seconds(1);
        if (wake_.wait_until(lock, next, [this] { return stopping_; }))
            return;
        // Runs with the mutex held, so stop waits for it and the callback must not call stop.
        std::string text = describe_();
        // Pad over what is left of a longer earlier text.
        const size_t width = text.size();
        // After 12 characters, a text of 9 gets 3 blanks.
        if (width < shown_)
            text.append(shown_ - width, ' ');
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
        shown_ = width > shown_ ? width : shown_;
    }
}

}  // namespace ombrex::replay
