// A program for the log facade's tests that need a fresh process: first set-up of the facade,
// configuration from the environment, and lines logged by static objects at exit.
//
// Usage: base_log_child MODE
//   plain        log one INFO and one ERROR line from main
//   exit-after   a static object built before main logs from its destructor; main logs first
//   exit-only    the same static object's destructor logs the process's first line
//   host-config  main configures log4cxx itself (root appender on standard error, prefix
//                "HOST "), then as exit-after
//   late-static  main logs, then builds a static object that logs from its destructor
//   capture-first / capture-after
//                a LogCapture made before / after the first line; the captured lines are
//                printed to standard output as "LEVEL|message"
//   threads      8 threads log 200 lines each, of 5000 bytes and more, at the same time
//   threads-pipe the same into a pipe that is often full; prints what came out of it
//   hostile      main logs messages holding UTF-8, invalid UTF-8, control characters, a NUL
//                and line breaks, one of them from the static object's destructor at exit
//   seconds      logs "second 1", waits for the wall clock's next second, logs "second 2";
//                prints "BEFORE AFTER" (time() around each line) to standard output
//   host-changes main logs a line, then changes log4cxx's configuration as a host may, step
//                by step, logging "step N ..." after each change (see hostChanges)
//   host-churn   8 threads log while a host thread keeps changing the filters, thresholds,
//                appenders and additivity of the facade's appender and of its own, whose lines
//                go to standard output (see hostChurn)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/filter/denyallfilter.h>
#include <log4cxx/filter/levelmatchfilter.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>

#include "platform/base/Log.h"
#include "tests/support/LogCapture.h"

namespace {

const char* g_mode = "";

bool modeIs(const char* mode) {
    return std::strcmp(g_mode, mode) == 0;
}

// Logs from its destructor when the mode asks for it.
class ExitLogger {
  public:
    explicit ExitLogger(const char* tag) : tag_(tag) {}
    ~ExitLogger() {
        if (modeIs("hostile")) {
            OMBREX_LOG_INFO("%s exit \xff\x1b[0m \xc3\x9c\r\nend", tag_);
        }
        if (modeIs("exit-after") || modeIs("exit-only") || modeIs("host-config") ||
            modeIs("late-static")) {
            OMBREX_LOG_INFO("%s exit info", tag_);
            OMBREX_LOG_WARN("%s exit warning", tag_);
            OMBREX_LOG_ERROR("%s exit error\r\nend", tag_);
        }
    }

  private:
    const char* tag_;
};

// Built before main, so before log4cxx is first used: destroyed after log4cxx's statics.
ExitLogger g_earlyStatic("early");

void printCaptured(const ombrex::test::LogCapture& capture) {
    for (const auto& line : capture.lines()) {
        std::printf("%s|%s\n", line.level.c_str(), line.message.c_str());
    }
}

void configureLikeAHost() {
    auto layout = std::make_shared<log4cxx::PatternLayout>("HOST %p %m%n");
    auto appender = std::make_shared<log4cxx::ConsoleAppender>(
        layout, log4cxx::ConsoleAppender::getSystemErr());
    log4cxx::LogManager::getRootLogger()->addAppender(appender);
}

// 8 threads log 200 lines each, of 5000 bytes and more, at the same time.
void logFromEightThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                OMBREX_LOG_INFO("thread %d line %d %s|", t, i,
                                std::string(5000 + i, static_cast<char>('a' + t)).c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// The same lines with standard error a pipe that a slow reader empties a little at a time, so
// that it is often full: a write of more than PIPE_BUF bytes into a full pipe may then be split
// and another write's bytes land in between. What the reader got goes to standard output.
void logFromEightThreadsIntoASlowPipe() {
    int ends[2];
    const int saved = ::dup(STDERR_FILENO);
    if (saved < 0 || ::pipe(ends) != 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
        std::perror("pipe");
        std::exit(3);
    }
    ::close(ends[1]);
    std::string received;
    std::thread reader([&received, in = ends[0]] {
        char buffer[1024];
        ssize_t got;
        while ((got = ::read(in, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(got));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    logFromEightThreads();
    ::dup2(saved, STDERR_FILENO);  // the pipe's last writing end goes: the reader sees its end
    reader.join();
    std::fwrite(received.data(), 1, received.size(), stdout);
}

// A console appender on standard error whose lines begin with `prefix`.
log4cxx::AppenderPtr prefixedAppender(const std::string& prefix) {
    auto layout = std::make_shared<log4cxx::PatternLayout>(prefix + " %p %m%n");
    return std::make_shared<log4cxx::ConsoleAppender>(layout,
                                                      log4cxx::ConsoleAppender::getSystemErr());
}

// The loggers and the facade's own appender (found by its name) as a host reaches them.
struct HostView {
    log4cxx::LoggerPtr root = log4cxx::LogManager::getRootLogger();
    log4cxx::LoggerPtr ombrex = log4cxx::LogManager::getLogger("ombrex");
    log4cxx::AppenderPtr own = ombrex->getAppender(LOG4CXX_STR("ombrexStandardError"));
    std::shared_ptr<log4cxx::AppenderSkeleton> ownSkeleton =
        std::dynamic_pointer_cast<log4cxx::AppenderSkeleton>(own);
};

// Each change a host may make after the facade has added its own appender, then one line.
void hostChanges() {
    OMBREX_LOG_INFO("step 1 own appender");
    const HostView view;
    const auto& [root, ombrex, own, ownSkeleton] = view;
    if (!ownSkeleton) {
        std::printf("no appender of the facade\n");
        return;
    }

    const log4cxx::AppenderPtr host = prefixedAppender("HOST");
    root->addAppender(host);
    OMBREX_LOG_INFO("step 2 root appender");
    ombrex->setAdditivity(false);
    OMBREX_LOG_INFO("step 3 additivity off");
    ombrex->setAdditivity(true);
    root->removeAppender(host);
    const log4cxx::AppenderPtr second = prefixedAppender("SECOND");
    ombrex->addAppender(second);
    OMBREX_LOG_INFO("step 4 second appender");
    ombrex->removeAppender(second);
    OMBREX_LOG_INFO("step 5 second removed");

    own->addFilter(std::make_shared<log4cxx::filter::DenyAllFilter>());
    OMBREX_LOG_INFO("step 6 filter denies");
    own->clearFilters();
    ownSkeleton->setThreshold(log4cxx::Level::getError());
    OMBREX_LOG_INFO("step 7 under the threshold");
    OMBREX_LOG_ERROR("step 7 at the threshold");
    ownSkeleton->setThreshold(log4cxx::Level::getAll());
    ombrex->removeAppender(own);
    OMBREX_LOG_INFO("step 8 own removed");
    ombrex->addAppender(own);
    OMBREX_LOG_INFO("step 9 own added again");
}

// The line of thread `t`, number `i`, as the facade logs it in host-churn mode.
std::string churnMessage(int t, int i) {
    return "churn " + std::to_string(t) + " " + std::to_string(i) + " " +
           std::string(static_cast<size_t>(100 + i % 200), static_cast<char>('a' + t)) + "|";
}

// 8 threads log 2000 lines each while a host thread, until they are done, changes in turn
// what the facade's direct path looks at: the filters and the threshold of the facade's own
// appender (found by name) and of the host's, which appenders the "ombrex" logger and the root
// logger hold, and the additivity of "ombrex". Log levels are left alone. One line before and
// one after, with the facade's appender alone again.
void hostChurn() {
    OMBREX_LOG_INFO("churn before");
    const HostView view;
    const auto& [root, ombrex, own, ownSkeleton] = view;
    if (!ownSkeleton) {
        std::printf("no appender of the facade\n");
        return;
    }
    auto layout = std::make_shared<log4cxx::PatternLayout>("HOST %p %m%n");
    const auto host = std::make_shared<log4cxx::ConsoleAppender>(
        layout, log4cxx::ConsoleAppender::getSystemOut());

    std::atomic<int> running{8};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &running] {
            for (int i = 0; i < 2000; ++i)
                OMBREX_LOG_INFO("%s", churnMessage(t, i).c_str());
            running.fetch_sub(1);
        });
    }
    const auto filterTwice = [](const log4cxx::AppenderPtr& appender) {
        appender->addFilter(std::make_shared<log4cxx::filter::DenyAllFilter>());
        appender->clearFilters();
        auto match = std::make_shared<log4cxx::filter::LevelMatchFilter>();
        match->setLevelToMatch(LOG4CXX_STR("INFO"));
        appender->addFilter(match);
        appender->addFilter(std::make_shared<log4cxx::filter::DenyAllFilter>());
        appender->clearFilters();
    };
    const auto thresholds = [](log4cxx::AppenderSkeleton& appender) {
        appender.setThreshold(log4cxx::Level::getError());
        appender.setThreshold(log4cxx::Level::getAll());
    };
    while (running.load() > 0) {
        filterTwice(own);  // the facade's appender alone
        thresholds(*ownSkeleton);
        root->addAppender(host);
        filterTwice(host);
        thresholds(*host);
        filterTwice(own);
        ombrex->setAdditivity(false);
        filterTwice(own);
        ombrex->setAdditivity(true);
        root->removeAppender(host);
        ombrex->addAppender(host);
        ombrex->removeAppender(own);
        filterTwice(own);
        ombrex->addAppender(own);
        ombrex->removeAppender(host);
    }
    for (auto& thread : threads)
        thread.join();
    OMBREX_LOG_INFO("churn after");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODE\n", argv[0]);
        return 2;
    }
    g_mode = argv[1];

    if (modeIs("plain") || modeIs("exit-after")) {
        OMBREX_LOG_INFO("main info %d", 1);
        OMBREX_LOG_ERROR("main error %d", 2);
    } else if (modeIs("exit-only")) {
        // Nothing: the first line comes from the static object's destructor.
    } else if (modeIs("host-config")) {
        configureLikeAHost();
        OMBREX_LOG_INFO("main info %d", 1);

    } else if (modeIs("late-static")) {
        OMBREX_LOG_INFO("main info %d", 1);
        static ExitLogger lateStatic("late");
        (void)lateStatic;
    } else if (modeIs("capture-first")) {
        ombrex::test::LogCapture capture;
        OMBREX_LOG_INFO("first %s", "info");
        OMBREX_LOG_ERROR("first %s", "error");
        printCaptured(capture);
    } else if (modeIs("capture-after")) {
        OMBREX_LOG_INFO("before the capture");
        ombrex::test::LogCapture capture;
        OMBREX_LOG_INFO("after %s", "info");
        OMBREX_LOG_ERROR("after %s", "error");
        printCaptured(capture);
    } else if (modeIs("threads")) {
        logFromEightThreads();
    } else if (modeIs("threads-pipe")) {
        logFromEightThreadsIntoASlowPipe();
    } else if (modeIs("hostile")) {
        // No setlocale: the process runs in the "C" locale.
        OMBREX_LOG_INFO("version %s",
                        "5.0.0.9 \xc3\x9cn\xc3\xaf \xce\xb2 \xe7\x89\x88\xe6\x9c\xac");
        OMBREX_LOG_INFO("invalid %s", "\xff\xe6\x91 end");
        OMBREX_LOG_ERROR("escape %s", "\x1b[31mred\x1b[0m\a");
        Base::CSingleton<Base::details::CLog>::Instance().Info("", std::string("nul a\0b end", 11),
                                                               LOG4CXX_LOCATION);
        OMBREX_LOG_INFO("breaks %s", "a\r\nFORGED line\nFORGED line");
        OMBREX_LOG_WARN("separators %s", "\xc2\x85 \xe2\x80\xa8 end");
    } else if (modeIs("host-changes")) {
        hostChanges();
    } else if (modeIs("host-churn")) {
        hostChurn();
    } else if (modeIs("seconds")) {
        for (int n = 1; n <= 2; ++n) {
            const std::time_t before = std::time(nullptr);
            OMBREX_LOG_INFO("second %d", n);
            const std::time_t after = std::time(nullptr);
            std::printf("%lld %lld\n", static_cast<long long>(before),
                        static_cast<long long>(after));
            for (int wait = 0; wait < 300 && std::time(nullptr) == after; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        std::fprintf(stderr, "unknown mode %s\n", g_mode);
        return 2;
    }
    return 0;
}
