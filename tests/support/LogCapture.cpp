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
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<log4cxx::spi::LocationInfo> locations() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return locations_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        locations_.clear();
    }

  protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        LogLine line{event->getLevel()->toString(), event->getMessage()};
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        locations_.push_back(event->getLocationInformation());
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::vector<log4cxx::spi::LocationInfo> locations_;
};

}  // namespace

struct LogCapture::State {
    log4cxx::LoggerPtr logger;
    std::shared_ptr<RecordingAppender> appender;
    log4cxx::LevelPtr savedLevel;
    bool levelChanged = false;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    state_->logger = log4cxx::LogManager::getLogger("ombrex");
    state_->appender = std::make_shared<RecordingAppender>();
    state_->appender->setName("ombrex-test-capture");
    if (!state_->logger->isInfoEnabled()) {
        state_->savedLevel = state_->logger->getLevel();
        state_->logger->setLevel(log4cxx::Level::getInfo());
        state_->levelChanged = true;
    }
    state_->logger->addAppender(state_->appender);
}

LogCapture::~LogCapture() {
    state_->logger->removeAppender(state_->appender);
    if (state_->levelChanged) {
        state_->logger->setLevel(state_->savedLevel);
    }
}

std::vector<LogLine> LogCapture::lines() const {
    return state_->appender->lines();
}

std::vector<log4cxx::spi::LocationInfo> LogCapture::locations() const {
    return state_->appender->locations();
}

void LogCapture::clear() {
    state_->appender->clear();
}

}  // namespace ombrex::test
