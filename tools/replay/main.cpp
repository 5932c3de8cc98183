// ombrex-replay: replays scenario files against the library's public API (see --help).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ombrex/version.h>

#include "tools/replay/Options.h"
#include "tools/replay/ProgressLine.h"
#include "tools/replay/ReportCounter.h"
#include "tools/replay/Runner.h"
#include "tools/replay/Scenario.h"
#include "tools/replay/Trace.h"

namespace {

using namespace ombrex::replay;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;  // as a shell reports a program ended by Ctrl-C

// Set by SIGINT or SIGTERM: the runs start no further call. The signal that came, for the
// message.
std::atomic<bool> g_stop{false};
volatile std::sig_atomic_t g_signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int signal) {
    g_signal = signal;
    g_stop.store(true);
}

// The first SIGINT or SIGTERM asks for a clean stop; a second one of the same kind ends the
// process at once (SA_RESETHAND), for a stop that hangs in a slow service.
#if defined(_WIN32)
// Windows' signal() puts the default back when the handler runs, as SA_RESETHAND does.
void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}
#else
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif
// The reasons of failed reports the summary names, the most frequent first.
constexpr size_t kReasonsShown = 5;

// The first error a run thread met; later ones are dropped.
class FirstError {
  public:
    void set(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (message_.empty())
            message_ = message;
    }
    std::string get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return message_;
    }

  private:
    mutable std::mutex mutex_;
    std::string message_;
};

std::string keySuffix(const Options& options, int thread, int run) {
    if (static_cast<int64_t>(options.threads) * options.repeat == 1)
        return std::string();
    return "#t" + std::to_string(thread) + "r" + std::to_string(run);
}

// Why reports failed: one line per reason under the summary, at most kReasonsShown of them.
void printReasons(const std::vector<ReportCounter::Reason>& reasons) {
    if (reasons.empty())
        return;
    std::printf("failed reports by reason:\n");
    uint64_t others = 0;
    for (size_t i = 0; i < reasons.size(); ++i) {
        if (i < kReasonsShown) {
            std::printf("  %" PRIu64 "  %s\n", reasons[i].count, reasons[i].why.c_str());
        } else {
            others += reasons[i].count;
        }
    }
    if (reasons.size() > kReasonsShown) {
        std::printf("  %" PRIu64 "  for %zu other reasons\n", others,
                    reasons.size() - kReasonsShown);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int replay(const Options& options, const Scenario& scenario) {
    const auto start = std::chrono::steady_clock::now();
    // Before the library's first log line, so that the counter sees every line.
    ReportCounter counter(options.verbose);
    Trace trace;
    if (!options.trace.empty() && !trace.open(options.trace)) {
        std::fprintf(stderr, "ombrex-replay: cannot write %s\n", options.trace.c_str());
        return kExitUsage;
    }
    Runner runner(scenario, options.hasService, options.service, trace, g_stop);
    counter.ensureAttached();

    const uint64_t totalRuns = static_cast<uint64_t>(options.threads) * options.repeat;
    const bool deferRelease = options.threads > 1 && scenario.uses(Op::ReleaseManager);
    FirstError error;
    {
        std::unique_ptr<ProgressLine> progress;
        // Redrawn in place with \r: only on a terminal, never into a file or a pipe.
        if (!options.verbose && isatty(STDERR_FILENO)) {
            progress = std::make_unique<ProgressLine>([&] {
                const ReportCounter::Totals t = counter.totals();
                char text[160];
                std::snprintf(text, sizeof text,
                              "%" PRIu64 "/%" PRIu64 " runs, %" PRIu64 " reports, %" PRIu64
                              " accepted, %" PRIu64 " failed, %.0f s",
                              runner.counts().runsDone.load(), totalRuns, t.sent, t.accepted,
                              t.failed, secondsSince(start));
                return std::string(text);
            });
        }

        auto runs = [&](int thread) {
            try {
                for (int run = 0; run < options.repeat; ++run) {
                    runner.run(keySuffix(options, thread, run), deferRelease);
                }
            } catch (const std::exception& e) {
                error.set(std::string("replay stopped: ") + e.what());
            } catch (...) {
                error.set("replay stopped: unknown exception");
            }
        };
        if (options.threads == 1) {
            runs(0);
        } else {
            std::vector<std::thread> threads;
            threads.reserve(options.threads);
            for (int t = 0; t < options.threads; ++t)
                threads.emplace_back(runs, t);
            for (std::thread& t : threads)
                t.join();
        }
        // Stopped by a signal, as a client closing down: every preview still open is closed
        // and reported.
        if (g_stop.load() || (deferRelease && error.get().empty())) {
            try {
                runner.releaseOnce();
            } catch (const std::exception& e) {
                error.set(std::string("releaseManager failed: ") + e.what());
            }
        }
    }

    const ReportCounter::Totals t = counter.totals();
    const RunCounts& counts = runner.counts();
    const uint64_t expected = counts.previewsOpened.load() + counts.subsAdded.load();
    std::string atExit;
    if (t.sent < expected) {
        atExit = ", " + std::to_string(expected - t.sent) + " still open (sent at exit)";
    }
    std::printf("previews opened: %" PRIu64 ", reports sent: %" PRIu64 " (expected %" PRIu64
                "%s), accepted: %" PRIu64 ", failed: %" PRIu64 ", elapsed: %.3f s\n",
                counts.previewsOpened.load(), t.sent, expected, atExit.c_str(), t.accepted,
                t.failed, secondsSince(start));
    printReasons(counter.reasons());
    std::fflush(stdout);

    if (const std::string message = error.get(); !message.empty()) {
        std::fprintf(stderr, "ombrex-replay: %s\n", message.c_str());
        if (!g_stop.load())
            return kExitFailed;
    }
    if (g_stop.load()) {
        std::fprintf(stderr,
                     "ombrex-replay: stopped by %s; the previews still open were "
                     "released and reported\n",
                     g_signal == SIGTERM ? "SIGTERM" : "SIGINT");
        return kExitStopped;
    }
    return t.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a signal that comes while the scenario loads must not kill the process.
    catchStopSignals();
    Options options;
    std::string problem;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, problem)) {
        std::fprintf(stderr, "ombrex-replay: %s. Try 'ombrex-replay --help'.\n", problem.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("ombrex-replay %s\n", OMBREX_VERSION_STRING);
        return kExitOk;
    }
    if (options.hasService) {
        for (const std::string& warning : serviceWarnings(options.service))
            std::fprintf(stderr, "ombrex-replay: warning: %s\n", warning.c_str());
    }

    Scenario scenario;
    std::vector<ScenarioError> errors;
    for (const std::string& file : options.files)
        loadScenarioFile(file, scenario, errors);
    if (!errors.empty()) {
        for (const ScenarioError& e : errors)
            std::fprintf(stderr, "ombrex-replay: %s\n", e.text().c_str());
        return kExitUsage;
    }
    if (const std::string warning = durationWarning(scenario, options); !warning.empty())
        std::fprintf(stderr, "ombrex-replay: warning: %s\n", warning.c_str());
    if (options.check) {
        std::printf("%zu calls checked\n", scenario.commands.size());
        return kExitOk;
    }
    try {
        return replay(options, scenario);
    } catch (const std::exception& e) {
        // The library's first calls (creating the managers) failed.
        std::fprintf(stderr, "ombrex-replay: %s\n", e.what());
        return kExitFailed;
    }
}
