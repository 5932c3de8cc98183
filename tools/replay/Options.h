#pragma once

#include <string>
#include <vector>

namespace ombrex::replay {

// The command line of ombrex-replay.
struct Options {
    bool help = false;
    bool version = false;
    bool check = false;    // check the files and stop, making no call
    bool verbose = false;  // also print the library's log lines on standard error
    bool hasService = false;
    std::string service;  // base address given to the report manager
    std::string trace;    // file that gets one line per stream attempt and preview, or empty
    int threads = 1;
    int repeat = 1;
    std::vector<std::string> files;
};

// Largest values accepted for --threads and --repeat.
constexpr int kMaxThreads = 1024;
constexpr int kMaxRepeat = 10000000;

// Reads the arguments (argv[0] excluded). Options may be written "--name VALUE" or
// "--name=VALUE"; "--" ends the options. Returns false with `error` set on a bad command line.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// Warnings about a --service address that is used as given but is unlikely to be meant: not
// http(s), a trailing "/", a "?" or "#". Each shows the address with its credentials masked, as
// the library's log lines do. Empty when there is nothing to say.
std::vector<std::string> serviceWarnings(const std::string& service);

struct Scenario;

// A warning when the scenario's sleeps make the replay last long: each thread runs the scenario
// --repeat times in a row, sleeping its `sleep` lines every time, so the replay lasts at least
// their sum times --repeat. Empty when that is under kLongReplaySeconds.
constexpr int kLongReplaySeconds = 10;
std::string durationWarning(const Scenario& scenario, const Options& options);

// The text printed by --help.
std::string helpText();

}  // namespace ombrex::replay
