#include "tools/replay/ReportCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggingevent.h>

#include "tools/replay/ReportLines.h"

namespace ombrex::replay {

class ReportCounter::Appender : public log4cxx::AppenderSkeleton {
  public:
    explicit Appender(bool echo) : echo_(echo) {}

    void close() override {}
    bool requiresLayout() const override { return false; }

    Totals totals() const {
        Totals t;
        // A report's warning follows its verdict line: one between the two reads as accepted.
        t.sent = sent_.load(std::memory_order_relaxed);
        t.failed = std::min(failed_.load(std::memory_order_relaxed), t.sent);
        t.accepted = t.sent - t.failed;
        return t;
    }

    std::vector<Reason> reasons() const {
        std::vector<Reason> found;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [why, count] : reasons_)
                found.push_back(Reason{why, count});
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Reason& a, const Reason& b) { return a.count > b.count; });
        return found;
    }

  protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        const std::string& message = event->getMessage();
        {
            // A report's address line, its verdict line and its warning are written by the same
            // thread, one after the other; the address lets the warning's reason be found
            // exactly. (Kept per thread in a member rather than thread_local storage: lines
            // also arrive while the process exits, when the main thread's thread_local objects
            // are gone.)
            std::lock_guard<std::mutex> lock(mutex_);
            const std::thread::id self = std::this_thread::get_id();
            auto last = lastAddress_.find(self);
            const std::string& lastAddress =
                last == lastAddress_.end() ? std::string() : last->second;
            std::string detail;
            switch (classifyReportLine(message, lastAddress, &detail)) {
                case ReportLine::Address:
                    lastAddress_[self] = std::move(detail);
                    break;
                case ReportLine::Verdict:
                    sent_.fetch_add(1, std::memory_order_relaxed);
                    break;
                case ReportLine::NotAccepted:
                    failed_.fetch_add(1, std::memory_order_relaxed);
                    ++reasons_[detail];
                    if (last != lastAddress_.end())
                        lastAddress_.erase(last);
                    break;
                case ReportLine::Other:
                    break;
            }
        }
        if (echo_) {
            const log4cxx::spi::LocationInfo& where = event->getLocationInformation();
            std::fprintf(stderr, "%s %s:%d %s\n", event->getLevel()->toString().c_str(),
                         where.getFileName(), where.getLineNumber(), message.c_str());
        }
    }

  private:
    const bool echo_;
    mutable std::mutex mutex_;
    std::unordered_map<std::thread::id, std::string> lastAddress_;  // guarded by mutex_
    std::map<std::string, uint64_t> reasons_;                       // guarded by mutex_
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> failed_{0};
};

ReportCounter::ReportCounter(bool echo) : appender_(std::make_shared<Appender>(echo)) {
    appender_->setName("ombrex-replay-counter");
    ensureAttached();
}

void ReportCounter::ensureAttached() {
    log4cxx::LoggerPtr logger = log4cxx::LogManager::getLogger("ombrex");
    if (!logger->isInfoEnabled())
        logger->setLevel(log4cxx::Level::getInfo());
    if (!logger->isAttached(appender_))
        logger->addAppender(appender_);
}

ReportCounter::Totals ReportCounter::totals() const {
    return appender_->totals();
}

std::vector<ReportCounter::Reason> ReportCounter::reasons() const {
    return appender_->reasons();
}

}  // namespace ombrex::replay
