// The typical use of the library by a video client, as the README shows it.
// Usage: consumer SERVICE_URL   (e.g. http://127.0.0.1:8080)
#include <cstdio>

#include <cjson/cJSON.h>
#include <ombrex/ombrex.h>

namespace {

void counters(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    liveTotal = 3;
    quentaLive = 1;
    cycle = 40;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SERVICE_URL\n", argv[0]);
        return 2;
    }
    using Base::CSingleton;
    using ombrex::COmbrexInfoManager;
    using ombrex::CReportManager;

    // 1. The service's base address, before any preview can be closed.
    CSingleton<CReportManager>::Instance().initManager(argv[1]);
    // 2. The counter callback.
    COmbrexInfoManager& registry = CSingleton<COmbrexInfoManager>::Instance();
    registry.setCallBack(&counters, nullptr);

    // 3. One preview: open, identify, two stream attempts, data, picture, close.
    const std::string key = "camera-1/channel-2";
    registry.addMaster(key, 1);
    registry.updateBase(key, "CAM-A1-000123", 2, 1);
    registry.addSub(key, "sdk-7f3a", 11, 5);  // first attempt fails with error 5
    registry.addSub(key, "sdk-7f3b", 6, 0);   // second attempt works
    registry.updateFlow(key, 512 * 1024);
    registry.updateData_t(key);
    registry.updateDisplay_t(key);
    // The preview's record as JSON while it is open; the tree is the caller's to free.
    if (const auto preview = registry.findMaster(key)) {
        if (cJSON* tree = preview->record->toJSON()) {
            const cJSON* serial = cJSON_GetObjectItemCaseSensitive(tree, "sn");
            std::printf("consumer: preview of %s\n",
                        cJSON_IsString(serial) ? serial->valuestring : "?");
            cJSON_Delete(tree);
        }
    }
    registry.reportMaster(key);  // reports both attempts, then the preview

    // 4. At the end, close whatever is still open.
    registry.releaseManager();
    std::printf("consumer: ombrex %s, 3 reports sent\n", OMBREX_VERSION_STRING);
    return 0;
}
