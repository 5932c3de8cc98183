// A client that returns from main with previews still open, for the exit-time tests.
//
// Usage: e2e_exit_child MODE TAG [URL]
//   typical         the report manager first (initManager with URL), then the registry; no
//                   report is sent before the process exits
//   typical-sent    as typical, and the preview "<TAG>-closed" is opened and closed (so
//                   reported) while main runs
//   registry-first  the registry first, then the report manager (initManager with URL), and
//                   "<TAG>-closed" as in typical-sent
//   registry-alone  the registry only: nothing is logged before the process exits
// Every mode leaves the previews "<TAG>-a" and "<TAG>-b" open, each with two attempts whose
// flows are 3000 and 5000 bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include <ombrex/ombrex.h>

namespace {

using ombrex::COmbrexInfoManager;
using ombrex::CReportManager;

COmbrexInfoManager& registry() {
    return Base::CSingleton<COmbrexInfoManager>::Instance();
}

void initReports(const char* url) {
    Base::CSingleton<CReportManager>::Instance().initManager(url);
}

void openAndClose(const std::string& key) {
    registry().addMaster(key, 1);
    registry().updateBase(key, key, 1, 1);
    registry().reportMaster(key);
}

void leaveOpen(const std::string& key) {
    registry().addMaster(key, 1);
    registry().updateBase(key, key, 2, 3);
    registry().addSub(key, "sdk-0", 5, 5);
    registry().updateFlow(key, 3000);
    registry().addSub(key, "sdk-1", 6, 0);
    registry().updateFlow(key, 5000);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    const bool needsUrl = mode == "typical" || mode == "typical-sent" || mode == "registry-first";
    if ((!needsUrl && mode != "registry-alone") || (needsUrl && argc != 4)) {
        std::fprintf(stderr,
                     "usage: %s typical|typical-sent|registry-first|registry-alone TAG [URL]\n",
                     argv[0]);
        return 2;
    }
    const std::string tag = argv[2];

    if (mode == "typical" || mode == "typical-sent") {
        initReports(argv[3]);
        registry().setCallBack(nullptr, nullptr);
        if (mode == "typical-sent") {
            openAndClose(tag + "-closed");
        }
    } else if (mode == "registry-first") {
        registry().setCallBack(nullptr, nullptr);
        initReports(argv[3]);
        openAndClose(tag + "-closed");
    } else {
        registry().setCallBack(nullptr, nullptr);
    }
    leaveOpen(tag + "-a");
    leaveOpen(tag + "-b");
    return 0;
}
