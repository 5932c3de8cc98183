#include "bench/BenchLogging.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>

namespace ombrex::bench {
namespace {

// Takes every event through log4cxx's usual appender path (threshold, filters, lock) and
// writes nothing.
class DiscardingAppender : public log4cxx::AppenderSkeleton {
  public:
    void close() override {}
    bool requiresLayout() const override { return false; }

  protected:
    void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override {}
};

}  // namespace

// Writes mode only on a match, so unknown text leaves the caller's default in place.
bool parseLogMode(const std::string& text, LogMode& mode) {
    if (text == "off") {
        mode = LogMode::Off;
        return true;
    }
    if (text == "null") {
        mode = LogMode::Null;
        return true;
    }
    if (text == "library") {
        mode = LogMode::Library;
        return true;
    }
    return false;
}

const char* logModeName(LogMode mode) {
    switch (mode) {
        case LogMode::Off:
            return "off";
        case LogMode::Null:
            return "null";
        case LogMode::Library:
            // Shares the final return, which also gives a value outside the enum a name.
            break;
    }
    return "library";
}

void configureLogging(LogMode mode) {
    if (mode == LogMode::Library)
        return;
    log4cxx::LoggerPtr logger = log4cxx::LogManager::getLogger("ombrex");
    logger->removeAllAppenders();
    // Without this, events would also climb to the root logger's appenders and be written there.
    logger->setAdditivity(false);
    auto appender = std::make_shared<DiscardingAppender>();
    appender->setName("ombrex-bench-discard");
    logger->addAppender(appender);
    // Off and Null differ only in this level, so warnings and errors still reach the discarding
    // appender under Off.
    logger->setLevel(mode == LogMode::Off ? log4cxx::Level::getWarn() : log4cxx::Level::getInfo());
}

}  // namespace ombrex::bench

namespace ombrex::bench {

void setLogLines(bool on) {
    log4cxx::LogManager::getLogger("ombrex")->setLevel(on ? log4cxx::Level::getInfo()
                                                          : log4cxx::Level::getWarn());
}

}  // namespace ombrex::bench

namespace ombrex::bench {

#if defined(_WIN32)
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

DiscardedStandardError::DiscardedStandardError(bool on) {
    if (!on)
        return;
    std::fflush(stderr);
    const int null = open(kNullDevice, O_WRONLY);
    if (null < 0)
        return;
    saved_ = dup(2);
    if (saved_ >= 0)
        dup2(null, 2);
    close(null);
}

DiscardedStandardError::~DiscardedStandardError() {
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
}

}  // namespace ombrex::bench
