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
    explicit Appender(bool echo) : m_echo(echo) {}

    void close() override {}
    bool requiresLayout() const override { return false; }

    Totals totals() const {
        Totals t;
        // A report's warning follows its verdict line: one between the two reads as accepted.
        t.sent = m_sent.load(std::memory_order_relaxed);
        t.failed = std::min(m_failed.load(std::memory_order_relaxed), t.sent);
        t.accepted = t.sent - t.failed;
        return t;
    }

    std::vector<Reason> reasons() const {
        std::vector<Reason> found;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [why, count] : m_reasons)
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
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::thread::id self = std::this_thread::get_id();
            auto last = m_lastAddress.find(self);
            const std::string& lastAddress =
                last == m_lastAddress.end() ? std::string() : last->second;
            std::string detail;
            switch (classifyReportLine(message, lastAddress, &detail)) {
                case ReportLine::Address:
                    m_lastAddress[self] = std::move(detail);
                    break;
                case ReportLine::Verdict:
                    m_sent.fetch_add(1, std::memory_order_relaxed);
                    break;
                case ReportLine::NotAccepted:
                    m_failed.fetch_add(1, std::memory_order_relaxed);
                    ++m_reasons[detail];
                    if (last != m_lastAddress.end())
                        m_lastAddress.erase(last);
                    break;
                case ReportLine::Other:
                    break;
            }
        }
        if (m_echo) {
            const log4cxx::spi::LocationInfo& where = event->getLocationInformation();
            std::fprintf(stderr, "%s %s:%d %s\n", event->getLevel()->toString().c_str(),
                         where.getFileName(), where.getLineNumber(), message.c_str());
        }
    }

  private:
    const bool m_echo;
    mutable std::mutex m_mutex;
    std::unordered_map<std::thread::id, std::string> m_lastAddress;  // guarded by m_mutex
    std::map<std::string, uint64_t> m_reasons;                       // guarded by m_mutex
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_failed{0};
};

ReportCounter::ReportCounter(bool echo) : m_appender(std::make_shared<Appender>(echo)) {
    m_appender->setName("ombrex-replay-counter");
    ensureAttached();
}

void ReportCounter::ensureAttached() {
    log4cxx::LoggerPtr logger = log4cxx::LogManager::getLogger("ombrex");
    if (!logger->isInfoEnabled())
        logger->setLevel(log4cxx::Level::getInfo());
    if (!logger->isAttached(m_appender))
        logger->addAppender(m_appender);
}

ReportCounter::Totals ReportCounter::totals() const {
    return m_appender->totals();
}

std::vector<ReportCounter::Reason> ReportCounter::reasons() const {
    return m_appender->reasons();
}

}  // namespace ombrex::replay
