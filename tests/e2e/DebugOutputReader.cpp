// Reads the debugger output of the programs of this session, as DebugView does (the
// DBWIN_BUFFER shared page and its two events), while it runs one program, and prints each
// text on its own line of standard output.
//
// Usage: e2e_debug_output_reader PROGRAM [ARGUMENTS...]
// Exits with the program's status (1 when it cannot be started).
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

// Arguments quoted for a command line (none of ours holds a quote).
std::string commandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? " \"" : "\"") + std::string(argv[i]) + "\"";
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    HANDLE bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
    if (bufferReady == nullptr || dataReady == nullptr || mapping == nullptr)
        return 1;
    const auto* page = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
    if (page == nullptr)
        return 1;

    std::string line = commandLine(argc, argv);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 1;
    SetEvent(bufferReady);
    // Reads until the program has ended and no text came for a while after.
    bool ended = false;
    for (int quiet = 0; quiet < 5;) {
        if (WaitForSingleObject(dataReady, 100) == WAIT_OBJECT_0) {
            // The writer's process id, then its text of at most 4092 bytes.
            std::string text(page + sizeof(DWORD), strnlen(page + sizeof(DWORD), 4092));
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            quiet = 0;
            SetEvent(bufferReady);
        } else if (ended || (ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)) {
            ++quiet;
        }
    }
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
