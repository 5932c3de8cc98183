// A GUI program (Windows subsystem) that uses the library as a client that sets no logging up:
// started plainly, it starts itself again with no standard handles, as Explorer starts a GUI
// program, and waits for that copy. The copy closes one preview and leaves one open for the
// exit, both reported to URL, and says through the debugger output whether it has a standard
// error.
//
// Usage: e2e_gui_child URL
// Exits with the copy's status.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include <ombrex/ombrex.h>

namespace {

int startWithoutStandardHandles() {
    wchar_t* const commandLine = GetCommandLineW();
    std::wstring child = commandLine;
    child += L" --child";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &child[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2)
        return startWithoutStandardHandles();
    if (argc != 3 || std::strcmp(argv[2], "--child") != 0)
        return 2;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    OutputDebugStringA(error == nullptr || error == INVALID_HANDLE_VALUE
                           ? "gui child: no standard error\n"
                           : "gui child: a standard error\n");
    Base::CSingleton<ombrex::CReportManager>::Instance().initManager(argv[1]);
    ombrex::COmbrexInfoManager& registry = Base::CSingleton<ombrex::COmbrexInfoManager>::Instance();
    for (const char* key : {"gui-closed", "gui-open"}) {
        registry.addMaster(key, 1);
        registry.updateBase(key, "CAM-A1-000123", 1, 1);
    }
    registry.reportMaster("gui-closed");
    return 0;
}
