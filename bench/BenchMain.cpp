// The main of the benchmark programs: takes --ombrex_log=off|null|library (default off) out of the
// arguments, configures logging, then runs Google Benchmark between the program's hooks.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchLogging.h"
#include "bench/BenchMain.h"

int main(int argc, char** argv) {
    static const char kFlag[] = "--ombrex_log=";
    ombrex::bench::LogMode mode = ombrex::bench::LogMode::Off;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // Index 0 is the program name and is kept as it is. The length leaves out the NUL, so
        // "--ombrex_log=null" matches on 13 characters and parses "null". When the flag is
        // repeated, the last one wins.
        if (i > 0 && std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            if (!ombrex::bench::parseLogMode(argv[i] + sizeof kFlag - 1, mode)) {
                std::fprintf(stderr, "%s: --ombrex_log takes off, null or library\n", argv[0]);
                return 2;
            }
            continue;
        }
        rest.push_back(argv[i]);
    }
    // Keeps the null entry that ends an argv, which the count below leaves out: a program name and
    // one other argument give three entries and a count of 2.
    rest.push_back(nullptr);
    int restCount = static_cast<int>(rest.size()) - 1;

    ombrex::bench::configureLogging(mode);
    benchmark::AddCustomContext("ombrex_log", ombrex::bench::logModeName(mode));
    benchmark::Initialize(&restCount, rest.data());
    // Initialize has taken out the flags it knows, so anything left after the program name is a
    // mistake, caught before setUp runs.
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;
    if (!ombrex::bench::setUp())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    ombrex::bench::tearDown();
    benchmark::Shutdown();
    return 0;
}
