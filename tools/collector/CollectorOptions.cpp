#include "tools/collector/CollectorOptions.h"

#include "tools/common/CommandLine.h"

#include <cerrno>
#include <cstdlib>

namespace ombrex::collector {
namespace {

// The whole text must be consumed, and both bounds are allowed. The first test is needed because
// strtol turns an empty text into 0 with `end` on the terminator, which would pass, and also takes
// signs and leading blanks. `value` may be written even when the result is false.
bool parseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty() || text[0] == '+' || text[0] == '-' || text[0] == ' ') {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an error left by an earlier
    // call would reject a good number.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8080" gives "[::1]"
// and "8080", and the brackets then come off. `host` may already be changed when the result is
// false; `port` is written only on success.
bool parseListen(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    long value = 0;
    if ((host != "127.0.0.1" && host != "::1") ||
        !parseNumber(text.substr(colon + 1), 0, 65535, value)) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

}  // namespace

bool parseCollectorOptions(const std::vector<std::string>& args, CollectorOptions& options,
                           std::string& error) {
    static const std::vector<tools::OptionSpec> kOptions = {
        {"listen", true}, {"out", true},   {"delay-ms", true}, {"status", true},
        {"body", true},   {"db", true},    {"summary", true},  {"print", false},
        {"close", false}, {"help", false}, {"version", false},
    };
    tools::CommandLine line;
    if (!tools::readCommandLine(args, kOptions, line, error, true)) {
        return false;
    }
    if (!line.operands.empty()) {
        error = "unknown option '" + line.operands.front() + "'";
        return false;
    }
    for (const auto& [name, value] : line.options) {
        long number = 0;
        if (name == "--listen") {
            if (!parseListen(value, options.host, options.port)) {
                error = "--listen wants 127.0.0.1:PORT or [::1]:PORT (PORT 0 to 65535), got '" +
                        value + "'";
                return false;
            }
        } else if (name == "--out") {
            if (value.empty()) {
                error = "--out wants a file name";
                return false;
            }
            options.out = value;
        } else if (name == "--db" || name == "--summary") {
            if (value.empty()) {
                error = name + " wants a file name";
                return false;
            }
            (name == "--db" ? options.db : options.summary) = value;
        } else if (name == "--delay-ms") {
            if (!parseNumber(value, 0, 3600000, number)) {
                error = "--delay-ms wants milliseconds from 0 to 3600000, got '" + value + "'";
                return false;
            }
            options.faults.delay = std::chrono::milliseconds(number);
        } else if (name == "--status") {
            if (!parseNumber(value, 100, 599, number)) {
                error = "--status wants an HTTP status from 100 to 599, got '" + value + "'";
                return false;
            }
            options.faults.status = static_cast<int>(number);
        } else if (name == "--body") {
            options.faults.body = value;
        } else if (name == "--print") {
            options.print = true;
        } else if (name == "--close") {
            options.faults.dropConnection = true;
        } else if (name == "--version") {
            options.version = true;
        } else {
            options.help = true;
        }
    }
    return true;
}

// The defaults, option names and table layouts in this text are written out by hand, so a change
// to any of them elsewhere has to be repeated here.
std::string collectorHelpText() {
    return R"(Usage: ombrex-collector [OPTIONS]

A statistics service on a loopback address, for tests and demos. It answers
GET /statistics.do with {"dclogRsp":{"state":S,"url":TARGET,"outbuf":TEXT}}.
Each report is checked against its table: first the host keys systemName and
cpuId, then exactly the keys of the table's record in their order:
  6917_video_preview_master  clientType display_t stop_t data_t clnver start_t
                             cn sn r v1 pw via uuid repr playtype
  6917_video_preview_sub     clientType clnver uuid sdkuuid seq sbt via sst flow
A report that passes gets state 200 and "accepted"; an unknown table or wrong,
missing, extra or misplaced keys get state 400 and an outbuf that says what is
wrong. The tables 6917_hard_res, 6917_res_info and 6917_func_info, which only
the client application reports, have no known record layout: their reports
are counted as of unknown layout and accepted with state 200.

Prints "listening on http://HOST:PORT" once it listens, then runs until SIGINT
or SIGTERM, stops and prints its totals (received, accepted, rejected,
unanswered, unknown layout; overall and per table).

Options:
  --listen HOST:PORT  HOST is 127.0.0.1 or [::1]; PORT 0 (the default) picks a
                      free port (default 127.0.0.1:0); a port in use is refused
                      with exit status 2
  --out FILE          append every report to FILE as one JSON line:
                      {"time":MS,"table":...,"host":[[K,V],...],
                       "record":[[K,V],...],"fields":{K:V,...},"state":S},
                      plus "problem" when the check failed and "dropped" when
                      nothing was answered; a text that is not UTF-8 is written
                      byte by byte (U+0000 to U+00FF), its pair flagged
                      "latin1" and its field named in "latin1":[K,...]; a
                      failed write stops the collector with status 1
                      (ombrex-reports FILE shows the file as tables)
  --print             show each report on standard output as it arrives
  --db FILE           keep every report in the SQLite database FILE (created
                      when missing, appended to when it exists; tables reports
                      and fields, views masters and subs)
  --summary FILE      print the figures of the reports stored in FILE as
                      tables and exit (nothing is started or written)

The collector's own port also serves GET / (a page of figures and charts over
the reports of this run, or of the --db file) and GET /api/summary (the same
figures as JSON).
Faults (they change what is sent back, not the verdict that is counted):
  --delay-ms N        wait N milliseconds before answering each request
  --status CODE       answer reports with this HTTP status (default 200)
  --body TEXT         answer reports with TEXT instead of the reply object
  --close             drop each connection without answering
  -h, --help          show this text
  --version           show the version
)";
}

}  // namespace ombrex::collector
