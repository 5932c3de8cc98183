// A client module that a test loads with dlopen and unloads with dlclose: it uses ombrex
// through its exported API and leaves previews open on purpose, so that they are reported when
// the library is unloaded with it.
#include <string>

#include <ombrex/ombrex.h>

// Reports `closed` previews and leaves `open` previews open (serials "closed-N", "open-N"), each
// with one attempt. Returns the number of reports already sent.
#if defined(_WIN32)
#define OMBREX_DL_CLIENT_EXPORT __declspec(dllexport)
#else
#define OMBREX_DL_CLIENT_EXPORT __attribute__((visibility("default")))
#endif
extern "C" OMBREX_DL_CLIENT_EXPORT int ombrexDlClientRun(const char* baseUrl, int closed,
                                                         int open) {
    // The report manager first: it must outlive the registry, whose destructor reports.
    Base::CSingleton<ombrex::CReportManager>::Instance().initManager(baseUrl);
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    const auto track = [&registry](const std::string& key) {
        registry.addMaster(key, 1);
        registry.updateBase(key, key, 1, 1);
        registry.addSub(key, "sdk-" + key, 6, 0);
        registry.updateFlow(key, 2048);
    };
    for (int i = 0; i < closed; ++i) {
        const std::string key = "closed-" + std::to_string(i);
        track(key);
        registry.reportMaster(key);
    }
    for (int i = 0; i < open; ++i) {
        track("open-" + std::to_string(i));
    }
    return 2 * closed;
}
