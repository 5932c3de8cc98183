#include "platform/base/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

namespace Base {
namespace details {
namespace {

// Set when log4cxx's statics are about to be destroyed. Constant-initialised, so it is valid
// before any constructor and after every destructor of the process.
std::atomic<bool> g_log4cxxGone{false};

// Built right after log4cxx is set up, so its exit-time destructor runs before log4cxx's own
// static destructors: from then on lines bypass log4cxx.
class CLog4cxxSentinel {
  public:
    CLog4cxxSentinel() {}
    CLog4cxxSentinel(const CLog4cxxSentinel&) = delete;
    CLog4cxxSentinel& operator=(const CLog4cxxSentinel&) = delete;
    ~CLog4cxxSentinel() { g_log4cxxGone.store(true, std::memory_order_release); }
};

void ArmSentinel() {
    static CLog4cxxSentinel sentinel;
    (void)sentinel;
}

// True once log4cxx's statics may be gone.
bool Log4cxxGone() {
    return g_log4cxxGone.load(std::memory_order_acquire);
}

bool EndsWithXml(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    const char* tail = path.c_str() + path.size() - 4;
    return std::strcmp(tail, ".xml") == 0 || std::strcmp(tail, ".XML") == 0;
}

bool IsReadableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// Applies the file named by OMBREX_LOG_CONFIG; false when it names none.
bool ConfigureFromEnvironment() {
    const char* value = std::getenv("OMBREX_LOG_CONFIG");
    if (value == nullptr || *value == '\0') {
        return false;
    }
    const std::string path(value);
    if (!IsReadableFile(path)) {
        log4cxx::helpers::LogLog::warn("OMBREX_LOG_CONFIG names no readable file: " + path);
        return false;
    }
    if (EndsWithXml(path)) {
        log4cxx::xml::DOMConfigurator::configure(path);
    } else {
        log4cxx::PropertyConfigurator::configure(log4cxx::File(path));
    }
    return true;
}

// Adds the standard-error appender to "ombrex" through log4cxx's own configurator. The appender
// and its layout are then made, and later freed, by log4cxx's code: an object that log4cxx
// keeps must not depend on this library, which its client may unload while log4cxx stays.
void AddConsoleAppender() {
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
log4cxx::LoggerPtr SetUpLogger() {
    log4cxx::LoggerPtr logger = log4cxx::LogManager::getLogger("ombrex");
    if (!ConfigureFromEnvironment() && logger->getAllAppenders().empty() &&
        log4cxx::LogManager::getRootLogger()->getAllAppenders().empty()) {
        AddConsoleAppender();
    }
    // Touch the level objects now so that their statics, too, predate the sentinel.
    (void)log4cxx::Level::getInfo();
    (void)log4cxx::Level::getWarn();
    (void)log4cxx::Level::getError();
    return logger;
}

// The message as one line: CR and LF become the two characters "\r" and "\n".
std::string OneLine(const std::string& message) {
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

// The exit-time path: the whole line in one write(2), repeated only for a short write.
void WriteToStandardError(const char* level, const std::string& message,
                          const log4cxx::spi::LocationInfo& location) {
    std::string line(level);
    line += ' ';
    line += location.getFileName();
    line += ':';
    line += std::to_string(location.getLineNumber());
    line += " - ";
    line += message;
    line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

log4cxx::LevelPtr Log4cxxLevel(LogLevel level) {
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

const char* LevelName(LogLevel level) {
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
    if (Log4cxxGone()) {
        return;
    }
    m_logger = SetUpLogger().get();
    ArmSentinel();
}

bool CLog::Enabled(LogLevel level) const {
    if (!m_logger || Log4cxxGone())
        return true;
    return m_logger->isEnabledFor(Log4cxxLevel(level));
}

void CLog::Write(LogLevel level, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
    if (!Enabled(level))
        return;
    const bool plain = message.find_first_of("\r\n") == std::string::npos;
    const std::string escaped = plain ? std::string() : OneLine(message);
    const std::string& line = plain ? message : escaped;
    if (!m_logger || Log4cxxGone()) {
        WriteToStandardError(LevelName(level), line, location);
        return;
    }
    // The message is UTF-8 whatever the process's locale (which log4cxx would decode it by).
    log4cxx::LogString text;
    log4cxx::helpers::Transcoder::decodeUTF8(line, text);
    m_logger->forcedLogLS(Log4cxxLevel(level), text, location);
}

void CLog::Info(const std::string& /*first*/, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
    Write(LogLevel::Info, message, location);
}

void CLog::Warn(const std::string& /*first*/, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
    Write(LogLevel::Warn, message, location);
}

void CLog::Error(const std::string& /*first*/, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
    Write(LogLevel::Error, message, location);
}

}  // namespace details

}  // namespace Base
