#include "platform/base/Log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <log4cxx/file.h>
#include <log4cxx/helpers/loglog.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/xml/domconfigurator.h>

#include "Foundation/KeptUntilUnload.h"
#include "platform/base/SystemIo.h"

namespace Base {
namespace details {
namespace {

// Set when log4cxx's statics are about to be destroyed.
ombrex::EndedFlag g_log4cxxEnded;

// Built right after log4cxx is set up, so its exit-time destructor runs before log4cxx's own
// static destructors: from then on lines bypass log4cxx.
class CLog4cxxSentinel {
  public:
    CLog4cxxSentinel() {}
    CLog4cxxSentinel(const CLog4cxxSentinel&) = delete;
    CLog4cxxSentinel& operator=(const CLog4cxxSentinel&) = delete;
    ~CLog4cxxSentinel() { g_log4cxxEnded.set(); }
};

void armSentinel() {
    static CLog4cxxSentinel sentinel;
    (void)sentinel;
}

// True once log4cxx's statics may be gone.
bool log4cxxGone() {
    return g_log4cxxEnded.isSet();
}

ombrex::KeptUntilUnload<CLog, ombrex::AtUnload::Keep> g_facade;

bool endsWithXml(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    const char* tail = path.c_str() + path.size() - 4;
    return std::strcmp(tail, ".xml") == 0 || std::strcmp(tail, ".XML") == 0;
}

// Applies the file named by OMBREX_LOG_CONFIG; false when it names none.
bool configureFromEnvironment() {
    const char* value = std::getenv("OMBREX_LOG_CONFIG");
    if (value == nullptr || *value == '\0') {
        return false;
    }
    const std::string path(value);
    if (!isReadableFile(path)) {
        log4cxx::helpers::LogLog::warn("OMBREX_LOG_CONFIG names no readable file: " + path);
        return false;
    }
    if (endsWithXml(path)) {
        log4cxx::xml::DOMConfigurator::configure(path);
    } else {
        log4cxx::PropertyConfigurator::configure(log4cxx::File(path));
    }
    return true;
}

// Adds the standard-error appender to "ombrex" through log4cxx's own configurator. The appender
// and its layout are then made, and later freed, by log4cxx's code: an object that log4cxx
// keeps must not depend on this library, which its client may unload while log4cxx stays.
void addConsoleAppender() {
    log4cxx::helpers::Properties properties;
    properties.setProperty(LOG4CXX_STR("log4j.logger.ombrex"),
                           LOG4CXX_STR("INHERITED, ombrexConsole"));
    properties.setProperty(LOG4CXX_STR("log4j.appender.ombrexConsole"),
                           LOG4CXX_STR("org.apache.log4j.ConsoleAppender"));
    properties.setProperty(LOG4CXX_STR("log4j.appender.ombrexConsole.Target"),
                           LOG4CXX_STR("System.err"));
    properties.setProperty(LOG4CXX_STR("log4j.appender.ombrexConsole.Encoding"),
                           LOG4CXX_STR("UTF-8"));
    properties.setProperty(LOG4CXX_STR("log4j.appender.ombrexConsole.layout"),
                           LOG4CXX_STR("org.apache.log4j.PatternLayout"));
    properties.setProperty(LOG4CXX_STR("log4j.appender.ombrexConsole.layout.ConversionPattern"),
                           LOG4CXX_STR("%d{yyyy-MM-dd HH:mm:ss,SSS} %-5p [%t] %F:%L - %m%n"));
    log4cxx::PropertyConfigurator::configure(properties);
}

// Returns the "ombrex" logger. log4cxx's default initialisation (LOG4CXX_CONFIGURATION, or a
// log4cxx.xml/.properties in the working directory) runs inside the first getLogger(); if that
// left neither the root logger nor "ombrex" with an appender, one goes to standard error.
log4cxx::LoggerPtr setUpLogger() {
    log4cxx::LoggerPtr logger = log4cxx::LogManager::getLogger("ombrex");
    if (!configureFromEnvironment() && logger->getAllAppenders().empty() &&
        log4cxx::LogManager::getRootLogger()->getAllAppenders().empty()) {
        addConsoleAppender();
    }
    // Touch the level objects now so that their statics, too, predate the sentinel.
    (void)log4cxx::Level::getInfo();
    (void)log4cxx::Level::getWarn();
    (void)log4cxx::Level::getError();
    return logger;
}

// The message as one line: CR and LF become the two characters "\r" and "\n".
std::string oneLine(const std::string& message) {
    std::string line;
    line.reserve(message.size() + 8);
    for (const char c : message) {
        if (c == '\r') {
            line += "\\r";
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line;
}

// True when every byte is below 0x80: UTF-8 whose decoding is the text itself.
bool isAscii(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080u)
            return false;
    }
    for (; p != end; ++p) {
        if (static_cast<unsigned char>(*p) & 0x80)
            return false;
    }
    return true;
}

// The exit-time path: straight to standard error, not through log4cxx.
void writeLine(const char* level, const std::string& message,
               const log4cxx::spi::LocationInfo& location) {
    std::string line(level);
    line += ' ';
    line += location.getFileName();
    line += ':';
    line += std::to_string(location.getLineNumber());
    line += " - ";
    line += message;
    line += '\n';
    writeStandardError(line);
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

}  // namespace

CLog::CLog() {
    // A facade first used after log4cxx has gone must not wake log4cxx up again.
    if (log4cxxGone()) {
        return;
    }
    logger_ = setUpLogger().get();
    armSentinel();
}

bool CLog::enabled(LogLevel level) const {
    if (!logger_ || log4cxxGone())
        return true;
    return logger_->isEnabledFor(log4cxxLevel(level));
}

void CLog::write(LogLevel level, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
    if (!enabled(level))
        return;
    const bool plain = std::memchr(message.data(), '\n', message.size()) == nullptr &&
                       std::memchr(message.data(), '\r', message.size()) == nullptr;
    const std::string escaped = plain ? std::string() : oneLine(message);
    const std::string& line = plain ? message : escaped;
    if (!logger_ || log4cxxGone()) {
        writeLine(levelName(level), line, location);
        return;
    }
    // The message is UTF-8 whatever the process's locale (which log4cxx would decode it by).
    log4cxx::LogString text;
#if LOG4CXX_LOGCHAR_IS_UTF8
    // log4cxx holds UTF-8 itself: ASCII text (every report address) is copied, not decoded.
    if (isAscii(line))
        text = line;
    else
#endif
        log4cxx::helpers::Transcoder::decodeUTF8(line, text);
    logger_->forcedLogLS(log4cxxLevel(level), text, location);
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
