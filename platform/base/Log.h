#pragma once

#include <memory>
#include <string>

#include <log4cxx/spi/location/locationinfo.h>

#include <ombrex/Foundation/Singleton.h>
#include "platform/base/StringUtil.h"

namespace log4cxx {
class Logger;
}

namespace Base {
namespace details {

// The levels of the facade's lines.
enum class LogLevel { Info, Warn, Error };

// The log facade. Lines go to the log4cxx logger "ombrex"; when the host process has set up
// no appender, the facade adds its own on standard error (or loads the file named by
// OMBREX_LOG_CONFIG). Once log4cxx has been torn down at process exit, lines go straight to
// standard error. Each message is written as one line of valid UTF-8: CR and LF become "\r"
// and "\n", other control characters and bytes that are not UTF-8 "\xHH".
// Thread-safe. Reached through CSingleton<CLog>::Instance(); kept until unload and never
// destroyed, so it serves exit-time reports after every static destructor.
// The teardown is noticed only if the facade was set up before it began: a first use from an
// exit-time destructor that runs after the host's own log4cxx statics are gone is not safe.
// Code that may first log at exit should touch Instance() earlier (e.g. when it is built).
class CLog : public CSingleton<CLog> {
  public:
    // `first` is accepted for the call shape and not written.
    void Info(const std::string& first, const std::string& message,
              const log4cxx::spi::LocationInfo& location);
    void Warn(const std::string& first, const std::string& message,
              const log4cxx::spi::LocationInfo& location);
    void Error(const std::string& first, const std::string& message,
               const log4cxx::spi::LocationInfo& location);
    // False when a line of this level would be dropped: the caller need not format it.
    bool enabled(LogLevel level) const;

  private:
    friend class CSingleton<CLog>;
    CLog();

    void write(LogLevel level, const std::string& message,
               const log4cxx::spi::LocationInfo& location);

    // The "ombrex" logger; empty when the facade is built after log4cxx has gone.
    // Not owned: log4cxx's hierarchy keeps its loggers for its whole life. A reference held
    // here would never be dropped when the library is unloaded (the facade is never
    // destroyed), and log4cxx would then never free the logger.
    log4cxx::Logger* logger_ = nullptr;
};

}  // namespace details

// The facade is not owned by a CSingleton holder, which exit destroys, but kept until unload.
template <>
details::CLog& CSingleton<details::CLog>::Instance();

}  // namespace Base

// The caller's location, taken the same way by every macro. log4cxx's own LOG4CXX_LOCATION takes
// the short file name after the last '\\' on Windows, while MinGW's __FILE__ may separate with
// '/': the name after either is taken here, on every platform.
namespace Base::details {
constexpr const char* shortFileName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\')
            name = c + 1;
    }
    return name;
}
}  // namespace Base::details
#define OMBREX_LOG_LOCATION                                                          \
    ::log4cxx::spi::LocationInfo(__FILE__, ::Base::details::shortFileName(__FILE__), \
                                 __LOG4CXX_FUNC__, __LINE__)

// One log line: format the message printf-style, take the caller's location, write it.
#define OMBREX_LOG_AT(level, ...)                                                                 \
    do {                                                                                          \
        ::Base::details::CLog& ombrexLog = ::Base::CSingleton<::Base::details::CLog>::Instance(); \
        if (ombrexLog.enabled(::Base::details::LogLevel::level))                                  \
            ombrexLog.level(std::string(), ::Base::StringUtil::FormatString(__VA_ARGS__),         \
                            OMBREX_LOG_LOCATION);                                                 \
    } while (false)
// One log line whose message is the std::string `text`, evaluated only when the line is kept:
// for long messages put together by appending, where printf-style formatting would cost more.
#define OMBREX_LOG_TEXT_AT(level, text)                                                           \
    do {                                                                                          \
        ::Base::details::CLog& ombrexLog = ::Base::CSingleton<::Base::details::CLog>::Instance(); \
        if (ombrexLog.enabled(::Base::details::LogLevel::level))                                  \
            ombrexLog.level(std::string(), (text), OMBREX_LOG_LOCATION);                          \
    } while (false)
// The same for a caller that has asked enabled() itself (once for several lines): the line is
// written, and `text` evaluated, only when `kept` is true.
#define OMBREX_LOG_TEXT_IF(kept, level, text)                                                  \
    do {                                                                                       \
        if (kept)                                                                              \
            ::Base::CSingleton<::Base::details::CLog>::Instance().level(std::string(), (text), \
                                                                        OMBREX_LOG_LOCATION);  \
    } while (false)
#define OMBREX_LOG_INFO(...) OMBREX_LOG_AT(Info, __VA_ARGS__)
#define OMBREX_LOG_WARN(...) OMBREX_LOG_AT(Warn, __VA_ARGS__)
#define OMBREX_LOG_ERROR(...) OMBREX_LOG_AT(Error, __VA_ARGS__)
