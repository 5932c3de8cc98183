// The main of the benchmark programs: takes --ombrex_log=off|null|library (default off) and
// --ombrex_count=NAME (with --ombrex_count_iterations=N) out of the arguments, configures
// logging, then runs Google Benchmark, or the counted step NAME (bench/Counted.h), between the
// program's hooks.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchLogging.h"
#include "bench/BenchMain.h"
#include "bench/Counted.h"

int main(int argc, char** argv) {
    static const char kFlag[] = "--ombrex_log=";
    static const char kCount[] = "--ombrex_count=";
    static const char kCountIterations[] = "--ombrex_count_iterations=";
    ombrex::bench::LogMode mode = ombrex::bench::LogMode::Off;
    std::string counted;
    long countIterations = 1000;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], kCount, sizeof kCount - 1) == 0) {
            counted = argv[i] + sizeof kCount - 1;
            continue;
        }
        if (i > 0 && std::strncmp(argv[i], kCountIterations, sizeof kCountIterations - 1) == 0) {
            countIterations = std::strtol(argv[i] + sizeof kCountIterations - 1, nullptr, 10);
            if (countIterations <= 0) {
                std::fprintf(stderr, "%s: --ombrex_count_iterations takes a positive count\n",
                             argv[0]);
                return 2;
            }
            continue;
        }
        if (i > 0 && std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            if (!ombrex::bench::parseLogMode(argv[i] + sizeof kFlag - 1, mode)) {
                std::fprintf(stderr, "%s: --ombrex_log takes off, null or library\n", argv[0]);
                return 2;
            }
            continue;
        }
        rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    int restCount = static_cast<int>(rest.size()) - 1;

    ombrex::bench::configureLogging(mode);
    benchmark::AddCustomContext("ombrex_log", ombrex::bench::logModeName(mode));
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;
    if (!ombrex::bench::setUp())
        return 1;
    if (!counted.empty()) {
        const bool ran = ombrex::bench::runCounted(counted, countIterations);
        ombrex::bench::tearDown();
        return ran ? 0 : 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ombrex::bench::tearDown();
    benchmark::Shutdown();
    return 0;
}
