// A program that loads a client module (a plug-in DLL that uses ombrex) from a sub-folder
// holding the module with libombrex.dll and the DLLs it needs; its own folder has none of them.
// Plain LoadLibrary searches the program's folder, not the module's, for the module's imports;
// LoadLibraryEx with LOAD_WITH_ALTERED_SEARCH_PATH searches the module's folder first.
//
// Usage: plugin-host MODULE.dll URL CLOSED OPEN
// Prints "LoadLibrary: error N" (the plain call, expected to fail), "LoadLibraryEx: loaded",
// "sent before unload: N" and "library unloaded: yes|no"; exits 0 unless a step fails.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODULE.dll URL CLOSED OPEN\n", argv[0]);
        return 2;
    }
    // Windows wants a full path with LOAD_WITH_ALTERED_SEARCH_PATH.
    char path[MAX_PATH];
    if (GetFullPathNameA(argv[1], MAX_PATH, path, nullptr) == 0)
        return 1;
    // No error box for the plain call's missing DLLs.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    HMODULE plain = LoadLibraryA(path);
    if (plain != nullptr) {
        std::printf("LoadLibrary: loaded\n");
        FreeLibrary(plain);
    } else {
        std::printf("LoadLibrary: error %lu\n", GetLastError());
    }
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        std::printf("LoadLibraryEx: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("LoadLibraryEx: loaded\n");
    using Run = int (*)(const char*, int, int);
    const FARPROC entry = GetProcAddress(module, "ombrexDlClientRun");
    if (entry == nullptr)
        return 1;
    // Through void(*)(): the one function type that converts to any other without a warning.
    const Run run = reinterpret_cast<Run>(reinterpret_cast<void (*)()>(entry));
    std::printf("sent before unload: %d\n", run(argv[2], std::atoi(argv[3]), std::atoi(argv[4])));
    if (!FreeLibrary(module))
        return 1;
    std::printf("library unloaded: %s\n",
                GetModuleHandleA("libombrex.dll") == nullptr ? "yes" : "no");
    return 0;
}
