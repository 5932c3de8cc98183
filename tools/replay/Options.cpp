#include "tools/replay/Options.h"

#include <cstdio>

#include "ReportManager/AddressText.h"
#include "tools/common/CommandLine.h"
#include "tools/replay/Scenario.h"

namespace ombrex::replay {
namespace {

// Leaves value as it was on failure. With max 1024, "1" and "1024" are stored, while "0", "1025"
// and text that parseInt32 rejects give the error.
bool parseCount(const std::string& name, const std::string& text, int max, int& value,
                std::string& error) {
    int32_t parsed = 0;
    if (!parseInt32(text, parsed) || parsed < 1 || parsed > max) {
        error = name + " wants a whole number from 1 to " + std::to_string(max) + ", got '" + text +
                "'";
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

std::vector<std::string> serviceWarnings(const std::string& service) {
    std::vector<std::string> warnings;
    // Shown as the library's log lines show it: no credentials.
    const std::string shown = detail::addressForLog(service);
    const std::string quoted = "--service '" + shown + "'";
    if (service.compare(0, 7, "http://") != 0 && service.compare(0, 8, "https://") != 0) {
        warnings.push_back(quoted + " is not an http:// or https:// address: its reports fail");
    }
    if (const size_t mark = service.find_first_of("?#"); mark != std::string::npos) {
        warnings.push_back(quoted + " holds '" + service[mark] +
                           "': the report's path and parameters are added after it, so the "
                           "service sees another address");
    } else if (!service.empty() && service.back() == '/') {
        warnings.push_back(quoted + " ends in '/': reports go to " + shown +
                           "/statistics.do, with two slashes");
    }
    return warnings;
}

std::string durationWarning(const Scenario& scenario, const Options& options) {
    uint64_t sleptMs = 0;
    for (const Command& c : scenario.commands) {
        if (c.op == Op::Sleep)
            sleptMs += static_cast<uint32_t>(c.numbers[0]);
    }
    const uint64_t totalMs = sleptMs * static_cast<uint64_t>(options.repeat);
    if (totalMs < static_cast<uint64_t>(kLongReplaySeconds) * 1000)
        return "";
    char text[200];
    std::snprintf(text, sizeof text,
                  "the scenario sleeps %.3f s per run: with --repeat %d the replay takes at "
                  "least %.0f s",
                  static_cast<double>(sleptMs) / 1000, options.repeat,
                  static_cast<double>(totalMs) / 1000);
    return text;
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    static const std::vector<tools::OptionSpec> kOptions = {
        {"service", true}, {"threads", true},  {"repeat", true}, {"trace", true},
        {"help", false},   {"version", false}, {"check", false}, {"verbose", false},
    };
    tools::CommandLine line;
    if (!tools::readCommandLine(args, kOptions, line, error, false)) {
        return false;
    }
    options.files = line.operands;
    for (const auto& [name, value] : line.options) {
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--check") {
            options.check = true;
        } else if (name == "--verbose") {
            options.verbose = true;
        } else if (name == "--service") {
            options.hasService = true;
            options.service = value;
        } else if (name == "--trace") {
            options.trace = value;
        } else if (name == "--threads") {
            if (!parseCount(name, value, kMaxThreads, options.threads, error))
                return false;
        } else if (name == "--repeat") {
            if (!parseCount(name, value, kMaxRepeat, options.repeat, error))
                return false;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (!options.help && !options.version && options.files.empty()) {
        error = "no scenario file given";
        return false;
    }
    // Without an address every report would fail: only checking a scenario needs none.
    if (!options.help && !options.version && !options.check && !options.hasService) {
        error =
            "--service is missing: the base address of the statistics service the reports go "
            "to (e.g. --service http://127.0.0.1:8080)";
        return false;
    }
    return true;
}

std::string helpText() {
    // In a raw string the backslashes and quotes print as written, but a closing parenthesis
    // directly followed by a double quote would end the text early. The defaults of 1 for
    // --threads and --repeat repeat the initialisers in Options, so change them together.
    return R"(Usage: ombrex-replay [OPTIONS] SCENARIO...

Drives the ombrex library through its public API from scenario files, one call
per line, and prints a summary of the reports it sent.

Options:
  --service URL   first call initManager(URL) on the report manager: the base
                  address the reports go to (e.g. http://127.0.0.1:8080), used
                  as given; needed but with --check; a warning is shown when
                  it is not http(s), ends in / or holds ? or #
  --threads T     run the scenario on T threads at once (default 1)
  --repeat N      each thread runs the scenario N times in a row (default 1)
  --verbose       also print the library's log lines on standard error
  --trace FILE    write to FILE one JSON line per stream attempt (key, uuid,
                  seq, sdkuuid, err) and per preview (key, uuid), so that the
                  reports a service received can be matched to the scenario
  --check         check the scenario files and stop, making no call
  -h, --help      show this text
  --version       show the version

Scenario files (several are read as one scenario, in order): one call per line;
blank lines and lines starting with # are ignored, and a # that starts an
argument begins a comment. Arguments are separated by blanks; an argument
holding blanks is written in double quotes, with \" and \\ for a quote and a
backslash inside them ("" is an empty argument). Numbers are 32-bit signed
decimals, written in full (CHANNEL of addReprDevice is unsigned).

  addMaster KEY PLAYTYPE                   open a preview under KEY
  updateBase KEY SERIAL CHANNEL VALUE      device serial, channel and value
  addSub KEY SDKID STREAMTYPE ERR          one stream attempt of the preview
  updateFlow KEY BYTES                     bytes carried by the last attempt
  updateData_t KEY                         first data arrived
  updateDisplay_t KEY                      first picture shown
  updateR KEY R                            value r while no picture is shown
  addReprDevice SERIAL CHANNEL             mark the next preview of this channel
  reportMaster KEY                         close the preview (sends its reports)
  releaseManager                           close every preview still open
  callback LIVETOTAL QUENTALIVE CYCLE      from here on, the counter callback
                                           sets these three values
  hold KEY                                 keep a client pointer to the preview
                                           (findMaster); its report then waits
                                           until the pointer is dropped
  release KEY                              drop that pointer
  sleep MS                                 pause for MS milliseconds

The whole input is checked before the first call: an unknown command, a wrong
number of arguments, a number that does not parse or an unterminated quote is
reported as FILE:LINE: message, and the tool exits with status 2 having made no
call into the library.

When the scenario has a callback line, the counter callback is registered once
(setCallBack) before the runs start; until a run reaches that line it leaves the
counters untouched. Pointers still held when a run ends are dropped then.

Load: --threads T --repeat N runs the scenario T x N times, T threads at once,
each N times in a row. Whenever T x N > 1 every master key gets the suffix
#t<thread>r<run> (counted from 0), so the runs use distinct previews; serials
and repr devices are not changed, so repr pairs are shared between runs. With
more than one thread, releaseManager would close the previews of the other
threads: its lines are skipped inside the runs and releaseManager is called once
after every thread has finished, with the callback values of its last line.

Output: while the replay runs longer than a second a progress line is shown on
standard error (left out with --verbose). At the end one summary line goes to
standard output: previews opened, reports sent and expected (one report per
addSub and one per opened preview), accepted, failed, elapsed time; then, when
some failed, the most frequent reasons with their counts. Reports of previews or
attempts still open at the end are sent when the process exits, after the
summary. The library returns no verdict: the tool reads the lines of the log4cxx
logger "ombrex" (it attaches its own appender, which also replaces the library's
default console output, and makes INFO lines enabled there). Each
"dcLogInfo ret: ..." line is a report sent; each "DCLog report not accepted: ..."
warning, the library's own verdict, is one that failed, whatever the service;
the others were accepted.

On SIGINT or SIGTERM no further call is started: the call under way ends,
releaseManager is called so that the previews still open are reported (as a
client closing down does), the summary is printed and the tool exits with 130.

Exit status: 0 when every report sent was accepted, 1 when some failed or the
replay stopped on an error, 2 for a bad command line or scenario, 130 when
stopped by SIGINT or SIGTERM.
)";
}

}  // namespace ombrex::replay
