// A client process for the version tests: reports one preview with one attempt to the base
// address given as its argument and exits. The registry reads the installed version from the
// export named by OMBREX_REGISTRY_FILE when it is created.
#include <cstdio>

#include <ombrex/ombrex.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BASE_URL\n", argv[0]);
        return 2;
    }
    Base::CSingleton<ombrex::CReportManager>::Instance().initManager(argv[1]);
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    registry.addMaster("version", 1);
    registry.updateBase("version", "sn-version", 1, 1);
    registry.addSub("version", "sdk-version", 6, 0);
    registry.reportMaster("version");
    return 0;
}
