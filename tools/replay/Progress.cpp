/*
 * Redraws a status text on standard error from a thread started by the constructor, until stop
 * sets a flag under the mutex, wakes and joins that thread and blanks the line.
 */
#include "tools/replay/Progress.h"

#include <cstdio>

namespace ombrex::replay {

ProgressLine::ProgressLine(std::function<std::string()> describe)
    : m_describe(std::move(describe)), m_thread([this] { loop(); }) {}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Read after the join, when the loop can no longer change it. Zeroing it makes a second stop,
    // such as the destructor's, print nothing.
    if (m_shown > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_shown), "");
        std::fflush(stderr);
        m_shown = 0;
    }
}

void ProgressLine::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = std::chrono::steady_clock::now();
    while (true) {
        // Counts from the previous deadline, so time spent describing and printing does not add
        // up.
        next += std::chrono::seconds(1);
        if (m_wake.wait_until(lock, next, [this] { return m_stopping; }))
            return;
        std::string text = m_describe();
        // Pad over what is left of a longer earlier text.
        const size_t width = text.size();
        if (width < m_shown)
            text.append(m_shown - width, ' ');
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
        m_shown = width > m_shown ? width : m_shown;
    }
}

}  // namespace ombrex::replay
