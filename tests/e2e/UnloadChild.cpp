// Loads a client module with LoadLibrary, lets it report `closed` previews and leave `open` ones
// open, and unloads it with FreeLibrary, which unloads the library with it: the open previews
// are reported (or dropped with a line) while the library is unloaded.
//
// Usage: e2e_unload_child MODULE.dll URL CLOSED OPEN
// Prints "sent before unload: N" and "library unloaded: yes|no"; exits 0 unless a step fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODULE.dll URL CLOSED OPEN\n", argv[0]);
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "LoadLibrary(%s) failed: %lu\n", argv[1], GetLastError());
        return 1;
    }
    using Run = int (*)(const char*, int, int);
    const FARPROC entry = GetProcAddress(module, "ombrexDlClientRun");
    if (entry == nullptr) {
        std::fprintf(stderr, "the module has no ombrexDlClientRun\n");
        return 1;
    }
    // Through void(*)(): the one function type that converts to any other without a warning.
    const Run run = reinterpret_cast<Run>(reinterpret_cast<void (*)()>(entry));
    const int sent = run(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::printf("sent before unload: %d\n", sent);
    std::fflush(stdout);
    if (!FreeLibrary(module)) {
        std::fprintf(stderr, "FreeLibrary failed: %lu\n", GetLastError());
        return 1;
    }
    std::printf("library unloaded: %s\n",
                GetModuleHandleA("libombrex.dll") == nullptr ? "yes" : "no");
    return 0;
}
