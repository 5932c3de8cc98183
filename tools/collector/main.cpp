// ombrex-collector: the loopback statistics collector as a program (see --help).
// Prints "listening on http://HOST:PORT" once it listens and runs until SIGINT or SIGTERM,
// then prints its totals.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ombrex/version.h>

#include "tools/collector/Collector.h"
#include "tools/collector/CollectorOptions.h"
#include "tools/collector/CollectorPages.h"
#include "tools/collector/ReportStore.h"
#include "tools/collector/ReportWriter.h"
#include "tools/collector/StoreFigures.h"
#include "tools/collector/SummaryText.h"

using namespace ombrex::collector;

int main(int argc, char** argv) {
    CollectorOptions options;
    std::string error;
    if (!parseCollectorOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "ombrex-collector: %s. Try 'ombrex-collector --help'.\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(collectorHelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("ombrex-collector %s\n", OMBREX_VERSION_STRING);
        return 0;
    }

    if (options.summary) {
        ReportStore stored;
        if (!stored.openReadOnly(*options.summary, error)) {
            std::fprintf(stderr, "ombrex-collector: cannot read %s: %s\n", options.summary->c_str(),
                         error.c_str());
            return 1;
        }
        Summary summary;
        if (!summarizeStore(stored, summary, error)) {
            std::fprintf(stderr, "ombrex-collector: cannot read %s: %s\n", options.summary->c_str(),
                         error.c_str());
            return 1;
        }
        std::fputs(summaryText(summary).c_str(), stdout);
        return 0;
    }

    // Without --db the page's reports go to a temporary file, so that memory stays flat however
    // long the collector runs.
    ReportStore store;
    if (!store.open(options.db.value_or(""), error)) {
        std::fprintf(stderr, "ombrex-collector: cannot open the database %s: %s\n",
                     options.db ? options.db->c_str() : "(temporary)", error.c_str());
        return 1;
    }

    ReportWriter writer;
    if (options.out && !writer.openJsonLines(*options.out)) {
        std::fprintf(stderr, "ombrex-collector: cannot open %s: %s\n", options.out->c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (options.print) {
        writer.printTo(stdout);
    }

    // Blocked before any thread starts, so that every thread leaves them to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Collector collector;
    collector.setCheckReports(true);
    collector.setKeepRequests(false);  // reports go to --out, --print and the totals
    collector.setFaults(options.faults);
    // A report that cannot be written stops the collector: an --out file with gaps would pass
    // for a complete one.
    collector.setReportObserver([&writer](const Report& report) {
        if (!writer.write(report)) {
            kill(getpid(), SIGTERM);
        }
    });
    // Each report is answered once its batch is committed, and one that could not be stored is
    // answered 503, never "accepted".
    collector.setReportKeeper([&store](const Report& report, std::function<void(bool)> kept) {
        store.add(report, std::move(kept));
    });
    // So does a report that cannot be stored, as with --out.
    store.setFailureHandler([] { kill(getpid(), SIGTERM); });
    collector.setPageServer(pagesOver(store, options.db ? *options.db : "this run"));
    Collector::StartFailure failure = Collector::StartFailure::None;
    if (!collector.start(options.host, options.port, &failure)) {
        if (failure == Collector::StartFailure::PortInUse) {
            std::fprintf(stderr,
                         "ombrex-collector: port %d on %s is in use (another collector or "
                         "program listens there); choose another port or 0 for a free one\n",
                         options.port, options.host.c_str());
            return 2;
        }
        std::fprintf(stderr, "ombrex-collector: cannot listen on %s:%d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    std::printf("listening on %s\n", collector.baseUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    collector.stop();
    const bool stored = store.flush();
    const std::optional<std::string> writeFailure = writer.failure();
    std::printf("stopped by %s\n%s",
                writeFailure || !stored ? "a write error"
                : received == SIGINT    ? "SIGINT"
                                        : "SIGTERM",
                collector.totals().format().c_str());
    if (writeFailure) {
        std::fprintf(stderr, "ombrex-collector: %s\n", writeFailure->c_str());
        return 1;
    }
    if (!stored) {
        std::fprintf(stderr, "ombrex-collector: writing the database %s failed: %s\n",
                     options.db ? options.db->c_str() : "(temporary)", store.lastError().c_str());
        return 1;
    }
    if (std::fflush(stdout) != 0) {
        return 1;
    }
    return 0;
}
