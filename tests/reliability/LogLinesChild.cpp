// A client process for the log-line test: takes its locale from the environment, is given a
// faulty base address first (one Warn line), then reports one preview per hostile value to
// BASE_URL, each value as the device serial and the SDK identifier of its one attempt.
#include <clocale>
#include <cstdio>
#include <string>

#include <ombrex/ombrex.h>

#include "tests/reliability/HostileValues.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BASE_URL\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_ALL, "");
    const std::string base = argv[1];
    ombrex::CReportManager& reports = Base::CSingleton<ombrex::CReportManager>::Instance();
    reports.initManager(base + "/dc-\xc3\x9c\xce\xb2#\x1b[0m\xff");
    reports.initManager(base);
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    for (const ombrex::reliability::HostileValue& hostile : ombrex::reliability::hostileValues()) {
        registry.addMaster(hostile.name, 1);
        registry.updateBase(hostile.name, hostile.value, 1, 1);
        registry.addSub(hostile.name, hostile.value, 6, 0);
        registry.reportMaster(hostile.name);
    }
    return 0;
}
