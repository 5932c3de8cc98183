#include "tests/support/LogCapture.h"

#include <mutex>
#include <utility>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggingevent.h>

namespace ombrex::test {
namespace {

// Keeps each event's level, message and location. The skeleton serialises append(); the
// mutex guards the records against concurrent readers.
class RecordingAppender : public log4cxx::AppenderSkeleton {
  public:
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<log4cxx::spi::LocationInfo> locations() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_locations;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_locations.clear();
    }

  protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        LogLine line{event->getLevel()->toString(), event->getMessage()};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_locations.push_back(event->getLocationInformation());
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    std::vector<log4cxx::spi::LocationInfo> m_locations;
};

}  // namespace

struct LogCapture::State {
    log4cxx::LoggerPtr logger;
    std::shared_ptr<RecordingAppender> appender;
    log4cxx::LevelPtr savedLevel;
    bool levelChanged = false;
};

LogCapture::LogCapture() : m_state(std::make_unique<State>()) {
    m_state->logger = log4cxx::LogManager::getLogger("ombrex");
    m_state->appender = std::make_shared<RecordingAppender>();
    m_state->appender->setName("ombrex-test-capture");
    if (!m_state->logger->isInfoEnabled()) {
        m_state->savedLevel = m_state->logger->getLevel();
        m_state->logger->setLevel(log4cxx::Level::getInfo());
        m_state->levelChanged = true;
    }
    m_state->logger->addAppender(m_state->appender);
}

LogCapture::~LogCapture() {
    m_state->logger->removeAppender(m_state->appender);
    if (m_state->levelChanged) {
        m_state->logger->setLevel(m_state->savedLevel);
    }
}

std::vector<LogLine> LogCapture::lines() const {
    return m_state->appender->lines();
}

std::vector<log4cxx::spi::LocationInfo> LogCapture::locations() const {
    return m_state->appender->locations();
}

void LogCapture::clear() {
    m_state->appender->clear();
}

}  // namespace ombrex::test
