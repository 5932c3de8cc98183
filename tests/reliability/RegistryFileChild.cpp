// A client process for the registry-file tests: obtains the registry, which reads the export
// named by OMBREX_REGISTRY_FILE, and prints on standard output how long that took, how much the
// process's peak resident size grew meanwhile and the version a new preview carries:
//   ms=<milliseconds> peak-growth-kib=<KiB> version=<text>
// It then ends at once, so that no report (and no log line of one) follows.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <ombrex/ombrex.h>

namespace {

// The peak resident size so far (VmHWM), in KiB; -1 when unknown.
long peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main() {
    const long peakBefore = peakResidentKib();
    const auto start = std::chrono::steady_clock::now();
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    const auto took = std::chrono::steady_clock::now() - start;
    const long peakAfter = peakResidentKib();

    const std::string version = registry.addMaster("registry-file", 1)->record->clnver;
    std::printf(
        "ms=%lld peak-growth-kib=%ld version=%s\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        peakBefore < 0 || peakAfter < 0 ? -1L : peakAfter - peakBefore, version.c_str());
    std::fflush(stdout);
    _exit(0);
}
