// Exceptions crossing libombrex.dll into a MinGW client: one thrown inside the library (out of
// memory: its copy of a key finds no room) and one thrown by the client's own counter
// callback through the library's frames. Each must reach the client's handler; an unwinder
// that cannot cross the DLL ends the process instead (abort, status 3).
//
// Usage: exceptions URL
// Prints "inside the library: caught std::bad_alloc", "through the library: caught" and
// "preview reported after the exception: yes|no"; exits 0.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <ombrex/ombrex.h>

namespace {

bool g_throwFromCallback = true;

void counters(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    if (g_throwFromCallback)
        throw std::runtime_error("the client's counters are not ready");
    liveTotal = 1;
    quentaLive = 1;
    cycle = 40;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Base::CSingleton<ombrex::CReportManager>::Instance().initManager(argv[1]);
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();

    {
        // The key is made first, then the address space is filled with blocks of 1 MiB until
        // none fits: the library's copy of the key cannot be made.
        const std::string key(std::size_t{16} << 20, 'k');
        std::vector<void*> blocks;
        while (void* block = std::malloc(std::size_t{1} << 20))
            blocks.push_back(block);
        try {
            registry.addMaster(key, 1);
            std::printf("inside the library: nothing thrown\n");
        } catch (const std::bad_alloc&) {
            std::printf("inside the library: caught std::bad_alloc\n");
        }
        for (void* block : blocks)
            std::free(block);
    }

    registry.setCallBack(&counters, nullptr);
    registry.addMaster("exceptions-1", 1);
    registry.updateBase("exceptions-1", "CAM-A1-000123", 1, 1);
    try {
        registry.reportMaster("exceptions-1");
        std::printf("through the library: nothing thrown\n");
    } catch (const std::runtime_error&) {
        std::printf("through the library: caught\n");
    }
    // The failed closing left the preview open: it is reported once the callback works.
    g_throwFromCallback = false;
    const bool open = registry.findMaster("exceptions-1") != nullptr;
    registry.reportMaster("exceptions-1");
    std::printf("preview reported after the exception: %s\n",
                open && !registry.findMaster("exceptions-1") ? "yes" : "no");
    return 0;
}
