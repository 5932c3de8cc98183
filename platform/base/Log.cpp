#include "platform/base/Log.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/file.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
// The skeleton's state and its lock, which log4cxx declares for appenders derived from it.
#include <log4cxx/helpers/pool.h>
#include <log4cxx/private/appenderskeleton_priv.h>
#include <log4cxx/spi/loggingevent.h>
#include <log4cxx/xml/domconfigurator.h>
#include <utf8.h>

#include "Foundation/KeptUntilUnload.h"
#include "Foundation/Words.h"
#include "platform/base/SystemIo.h"

namespace Base {
namespace details {
namespace {

// Set when log4cxx's statics are about to be destroyed.
ombrex::detail::EndedFlag g_log4cxxEnded;

// The name of the facade's own standard-error appender.
const log4cxx::logchar kOwnAppenderName[] = LOG4CXX_STR("ombrexStandardError");

// Built right after log4cxx is set up, so its exit-time destructor runs before log4cxx's own
// static destructors: from then on lines bypass log4cxx. It also runs when the library is
// unloaded, and then takes the facade's own appender off the logger, so that log4cxx, which may
// stay loaded, keeps no object whose code goes with the library.
class CLog4cxxSentinel {
  public:
    explicit CLog4cxxSentinel(log4cxx::Logger* logger) : logger_(logger) {}
    CLog4cxxSentinel(const CLog4cxxSentinel&) = delete;
    CLog4cxxSentinel& operator=(const CLog4cxxSentinel&) = delete;
    ~CLog4cxxSentinel() {
        g_log4cxxEnded.set();
        if (logger_)
            logger_->removeAppender(kOwnAppenderName);
    }

  private:
    log4cxx::Logger* logger_;
};

void armSentinel(log4cxx::Logger* logger) {
    static CLog4cxxSentinel sentinel(logger);
    (void)sentinel;
}

// True once log4cxx's statics may be gone.
bool log4cxxGone() {
    return g_log4cxxEnded.isSet();
}

// Appends `byte` as the four characters "\xHH".
void appendHex(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    out.append(escaped, 4);
}

// Characters that end a line or steer a terminal where the line is shown: the C0 controls, DEL,
// the C1 controls (NEL among them) and the Unicode line and paragraph separators.
bool isControl(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

// True when every byte is printable ASCII (0x20 to 0x7E): the message is written as it is.
// Eight bytes at a time: no byte has its top bit set, adding 0x60 sets it in every byte (each
// is at least 0x20) and adding 1 in none (none is 0x7F); below 0x80 no sum carries into the
// next byte.
bool isPlain(const std::string& message) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x80 * kOnes;
    const char* p = message.data();
    size_t left = message.size();
    for (; left >= 8; p += 8, left -= 8) {
        const uint64_t word = ombrex::detail::loadWord64(p);
        if ((word & kTops) != 0 || ((word + 0x60 * kOnes) & kTops) != kTops ||
            ((word + kOnes) & kTops) != 0)
            return false;
    }
    for (; left > 0; ++p, --left) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

// The message as one line of valid UTF-8, whatever its bytes: CR and LF become "\r" and "\n",
// the bytes of other control characters and every byte that is not part of a valid UTF-8
// sequence "\xHH". Other text, UTF-8 outside ASCII included, is kept.
std::string oneLine(const std::string& message) {
    std::string line;
    line.reserve(message.size() + 16);
    auto it = message.begin();
    const auto end = message.end();
    while (it != end) {
        const auto invalid = utf8::find_invalid(it, end);
        while (it != invalid) {
            const auto start = it;
            const uint32_t codePoint = utf8::unchecked::next(it);
            if (!isControl(codePoint)) {
                line.append(start, it);
            } else if (codePoint == '\r') {
                line += "\\r";
            } else if (codePoint == '\n') {
                line += "\\n";
            } else {
                for (auto byte = start; byte != it; ++byte)
                    appendHex(line, static_cast<unsigned char>(*byte));
            }
        }
        if (it != end) {
            appendHex(line, static_cast<unsigned char>(*it));
            ++it;
        }
    }
    return line;
}

// "yyyy-MM-dd HH:mm:ss" of `seconds` in local time into `out`; its length, 0 when the time
// cannot be converted.
size_t writeDateTime(std::time_t seconds, char (&out)[32]) {
    std::tm local{};
    return localTime(seconds, local) ? std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local)
                                     : 0;
}

// ",SSS" as ",%03d" writes it into `out` (a time before 1970 gives a negative value); its
// length.
size_t writeMilliseconds(int milliseconds, char (&out)[16]) {
    if (milliseconds < 0)
        return static_cast<size_t>(std::snprintf(out, sizeof out, ",%03d", milliseconds));
    out[0] = ',';
    out[1] = static_cast<char>('0' + milliseconds / 100);
    out[2] = static_cast<char>('0' + milliseconds / 10 % 10);
    out[3] = static_cast<char>('0' + milliseconds % 10);
    return 4;
}

// The date and time of a line, worked out once a second. Not thread-safe: one per appender,
// whose lines are serialised.
class DateTimeCache {
  public:
    std::string_view at(std::time_t seconds) {
        if (seconds != seconds_ || length_ == 0) {
            seconds_ = seconds;
            length_ = writeDateTime(seconds, text_);
        }
        return std::string_view(text_, length_);
    }

  private:
    std::time_t seconds_ = 0;
    char text_[32] = "";
    size_t length_ = 0;
};

// Writes one line as the facade's own appender writes it, log4cxx's
// "%d{yyyy-MM-dd HH:mm:ss,SSS} %-5p [%t] %F:%L - %m%n", to standard error in one write;
// `dateTime` is the date and time of `microseconds` (empty when it could not be converted: the
// time is then left out). A line of up to 4 KiB is put together on the stack.
void emitLine(std::string_view dateTime, int64_t microseconds, std::string_view level,
              std::string_view thread, const log4cxx::spi::LocationInfo& location,
              std::string_view message) {
    char number[16];
    const char* const numberEnd =
        std::to_chars(number, number + sizeof number, location.getLineNumber()).ptr;
    const std::string_view line(number, static_cast<size_t>(numberEnd - number));
    const std::string_view file(location.getFileName());
    char fraction[16];
    const size_t fractionLength =
        dateTime.empty()
            ? 0
            : writeMilliseconds(static_cast<int>(microseconds / 1000 % 1000), fraction);
    const size_t padding = level.size() < 5 ? 5 - level.size() : 0;
    const size_t size = dateTime.size() + fractionLength + 1 + level.size() + padding + 2 +
                        thread.size() + 2 + file.size() + 1 + line.size() + 3 + message.size() + 1;

    char stack[4096];
    std::string heap;
    char* const begin = size <= sizeof stack ? stack : (heap.resize(size), &heap[0]);
    char* out = begin;
    const auto put = [&out](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    };
    put(dateTime);
    put(std::string_view(fraction, fractionLength));
    *out++ = ' ';
    put(level);
    std::memset(out, ' ', padding);
    out += padding;
    put(" [");
    put(thread);
    put("] ");
    put(file);
    *out++ = ':';
    put(line);
    put(" - ");
    put(message);
    *out++ = '\n';
    writeStandardError(std::string_view(begin, static_cast<size_t>(out - begin)));
}

void emitLine(int64_t microseconds, std::string_view level, std::string_view thread,
              const log4cxx::spi::LocationInfo& location, std::string_view message) {
    char dateTime[32];
    const size_t length = writeDateTime(static_cast<std::time_t>(microseconds / 1000000), dateTime);
    emitLine(std::string_view(dateTime, length), microseconds, level, thread, location, message);
}

// The facade's standard-error appender. It writes the message's UTF-8 bytes as they are:
// log4cxx's console appender re-encodes them by the process's locale, which under the default
// "C" locale turns every byte of 0x80 and above into '?'. Its lines are written one at a time,
// so that lines from many threads stay whole even where one write may be split (a long line
// into a full pipe), under the skeleton's own lock: doAppend() holds it around append(), and
// the facade's direct path takes it.
class StandardErrorAppender : public log4cxx::AppenderSkeleton {
  public:
    void close() override {}
    bool requiresLayout() const override { return false; }

    // The facade's own path for the lines that reach this appender alone (see
    // ownAppenderAlone): writes one line as append() writes an event's if the appender takes a
    // line at `level` as it stands (no filter, the level at or above the threshold), else
    // writes nothing and returns false. The filters and the threshold are read under the lock
    // that the skeleton's addFilter, clearFilters and setThreshold take: a host may change them
    // from any thread, and setThreshold is not virtual, so no override of ours would see it.
    bool writeIfTaken(const log4cxx::LevelPtr& level, int64_t microseconds,
                      std::string_view levelName, std::string_view thread,
                      const log4cxx::spi::LocationInfo& location, std::string_view message) {
        std::lock_guard<std::recursive_mutex> lock(m_priv->mutex);
        if (m_priv->headFilter || !isAsSevereAsThreshold(level))
            return false;
        writeLine(microseconds, levelName, thread, location, message);
        return true;
    }

  protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
#if LOG4CXX_LOGCHAR_IS_UTF8
        // log4cxx holds UTF-8 itself: its texts are written without a copy.
        writeLine(event->getTimeStamp(), event->getLevel()->toString(), event->getThreadName(),
                  event->getLocationInformation(), event->getMessage());
#else
        std::string level;
        std::string thread;
        std::string message;
        log4cxx::helpers::Transcoder::encodeUTF8(event->getLevel()->toString(), level);
        log4cxx::helpers::Transcoder::encodeUTF8(event->getThreadName(), thread);
        log4cxx::helpers::Transcoder::encodeUTF8(event->getMessage(), message);
        writeLine(event->getTimeStamp(), level, thread, event->getLocationInformation(), message);
#endif
    }

  private:
    // Under the skeleton's lock.
    void writeLine(int64_t microseconds, std::string_view level, std::string_view thread,
                   const log4cxx::spi::LocationInfo& location, std::string_view message) {
        emitLine(dateTime_.at(static_cast<std::time_t>(microseconds / 1000000)), microseconds,
                 level, thread, location, message);
    }

    DateTimeCache dateTime_;  // under the skeleton's lock
};

// The facade's own appender, once added: the address log4cxx knows it by and the object.
struct OwnAppender {
    const log4cxx::Appender* asAppender = nullptr;
    StandardErrorAppender* appender = nullptr;
};
OwnAppender g_ownAppender;  // set once, by the facade's constructor

// True when the facade's own appender is the only appender a line of `logger` reaches:
// log4cxx would then do no more than hand the line to it, through an event of its own, and
// the appender itself decides whether it takes the line (writeIfTaken). Asked for every line,
// so that whatever the host changes in log4cxx applies from its next line. Each logger's
// appender list is a copy log4cxx takes under its own lock; the parents do not change once a
// logger is made ("ombrex" has no dot, so its parent is the root logger); additivity is a
// flag that log4cxx's own path reads the same way. `keep` holds the appender while the line is
// written.
bool ownAppenderAlone(const log4cxx::Logger& logger, log4cxx::AppenderPtr& keep) {
    if (g_ownAppender.appender == nullptr || logger.getLoggerRepository() == nullptr)
        return false;
    const log4cxx::Logger* current = &logger;
    log4cxx::LoggerPtr parent;  // keeps `current` alive above `logger`
    while (current != nullptr) {
        for (const log4cxx::AppenderPtr& appender : current->getAllAppenders()) {
            // Ours by its address and its type: only the facade makes one, once, so another
            // appender at the address of a removed one of ours would differ in type.
            const log4cxx::Appender* const object = appender.get();
            if (keep || object != g_ownAppender.asAppender ||
                typeid(*object) != typeid(StandardErrorAppender))
                return false;
            keep = appender;
        }
        if (!current->getAdditivity())
            break;
        parent = current->getParent();
        current = parent.get();
    }
    return keep != nullptr;
}

bool endsWithXml(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    const char* tail = path.c_str() + path.size() - 4;
    return std::strcmp(tail, ".xml") == 0 || std::strcmp(tail, ".XML") == 0;
}

bool holdsControl(const std::string& path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// Applies the file named by OMBREX_LOG_CONFIG; false when it names none or names one that is
// refused, which `refusal` then says (the facade logs it once lines have a place to go).
bool configureFromEnvironment(std::string& refusal) {
    const char* value = std::getenv("OMBREX_LOG_CONFIG");
    if (value == nullptr || *value == '\0') {
        return false;
    }
    const std::string path(value);
    // log4cxx writes the path into its own messages as it is: one with a line break in it
    // would forge a line there, so such a path is not used.
    if (holdsControl(path)) {
        refusal = "OMBREX_LOG_CONFIG=\"" + path + "\" holds a control character, not used";
        return false;
    }
    if (!isReadableFile(path)) {
        refusal = "OMBREX_LOG_CONFIG=\"" + path + "\" names no readable file, not used";
        return false;
    }
    if (endsWithXml(path)) {
        log4cxx::xml::DOMConfigurator::configure(path);
    } else {
        log4cxx::PropertyConfigurator::configure(log4cxx::File(path));
    }
    return true;
}

// Adds the facade's standard-error appender to "ombrex".
void addOwnAppender(log4cxx::Logger& logger) {
    auto appender = std::make_shared<StandardErrorAppender>();
    appender->setName(kOwnAppenderName);
    g_ownAppender.asAppender = appender.get();
    g_ownAppender.appender = appender.get();
    logger.addAppender(appender);
}

// Returns the "ombrex" logger. log4cxx's default initialisation (LOG4CXX_CONFIGURATION, or a
// log4cxx.xml/.properties in the working directory) runs inside the first getLogger(); if that
// left neither the root logger nor "ombrex" with an appender, one goes to standard error.
// `ownAppender` tells whether it is the facade's own; `refusal` says why OMBREX_LOG_CONFIG
// was not used, when it was not.
log4cxx::LoggerPtr setUpLogger(bool& ownAppender, std::string& refusal) {
    log4cxx::LoggerPtr logger = log4cxx::LogManager::getLogger("ombrex");
    ownAppender = !configureFromEnvironment(refusal) && logger->getAllAppenders().empty() &&
                  log4cxx::LogManager::getRootLogger()->getAllAppenders().empty();
    if (ownAppender)
        addOwnAppender(*logger);
    // Touch the level objects now so that their statics, too, predate the sentinel.
    (void)log4cxx::Level::getInfo();
    (void)log4cxx::Level::getWarn();
    (void)log4cxx::Level::getError();
    return logger;
}

log4cxx::LevelPtr log4cxxLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Warn:
            return log4cxx::Level::getWarn();
        case LogLevel::Error:
            return log4cxx::Level::getError();
        case LogLevel::Info:
            break;
    }
    return log4cxx::Level::getInfo();
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Info:
            break;
    }
    return "INFO";
}

ombrex::detail::KeptUntilUnload<CLog, ombrex::detail::AtUnload::Keep> g_facade;

int64_t microsecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CLog::CLog() {
    // A facade first used after log4cxx has gone must not wake log4cxx up again.
    if (log4cxxGone()) {
        return;
    }
    bool ownAppender = false;
    std::string refusal;
    logger_ = setUpLogger(ownAppender, refusal).get();
    armSentinel(ownAppender ? logger_ : nullptr);
    // Written here, not through Instance(): the facade is still being made.
    if (!refusal.empty())
        write(LogLevel::Warn,
              refusal + (ownAppender ? "; lines go to standard error"
                                     : "; log4cxx's configuration as it stands applies"),
              OMBREX_LOG_LOCATION);
}

bool CLog::enabled(LogLevel level) const {
    if (!logger_ || log4cxxGone())
        return true;
    // log4cxx's own level questions: no level object is fetched.
    switch (level) {
        case LogLevel::Warn:
            return logger_->isWarnEnabled();
        case LogLevel::Error:
            return logger_->isErrorEnabled();
        case LogLevel::Info:
            break;
    }
    return logger_->isInfoEnabled();
}

void CLog::write(LogLevel level, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
    if (!enabled(level))
        return;
    const bool plain = isPlain(message);
    const std::string escaped = plain ? std::string() : oneLine(message);
    const std::string& line = plain ? message : escaped;
    if (!logger_ || log4cxxGone()) {
        emitLine(microsecondsNow(), levelName(level), threadName(), location, line);
        return;
    }
    const log4cxx::LevelPtr log4cxxLine = log4cxxLevel(level);
    log4cxx::AppenderPtr own;
    if (ownAppenderAlone(*logger_, own) &&
        g_ownAppender.appender->writeIfTaken(log4cxxLine, microsecondsNow(), levelName(level),
                                             threadName(), location, line)) {
        return;
    }
    // The message is UTF-8 whatever the process's locale (which log4cxx would decode it by).
#if LOG4CXX_LOGCHAR_IS_UTF8
    // log4cxx holds UTF-8 itself: a plain line (every report address) is handed over as it is.
    if (plain) {
        logger_->forcedLogLS(log4cxxLine, line, location);
        return;
    }
#endif
    log4cxx::LogString text;
    log4cxx::helpers::Transcoder::decodeUTF8(line, text);
    logger_->forcedLogLS(log4cxxLine, text, location);
}

void CLog::Info(const std::string& /*first*/, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
    write(LogLevel::Info, message, location);
}

void CLog::Warn(const std::string& /*first*/, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
    write(LogLevel::Warn, message, location);
}

void CLog::Error(const std::string& /*first*/, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
    write(LogLevel::Error, message, location);
}

}  // namespace details

template <>
details::CLog& CSingleton<details::CLog>::Instance() {
    return *details::g_facade.get([] { return details::CLog(); });
}

}  // namespace Base
