// The main of the GoogleTest programs on Windows, in place of gtest_main.
//
// GoogleTest keeps its per-thread state on Windows with a helper thread per thread that uses it,
// started the first time that thread does (a SCOPED_TRACE, say). A helper started by a short test
// may still be starting when the program exits, and Wine's process exit then kills a thread that
// has no thread environment yet: Wine itself crashes and the program ends with SIGSEGV after its
// tests passed. So the main thread's helper is started here, before any test, and the program
// waits until that thread runs (its thread-attach notification has come).

#include <windows.h>

#include <atomic>

#include <gtest/gtest.h>

namespace {

std::atomic<long> gThreadsAttached{0};

// Called by the loader in each new thread of the process once the thread is set up.
void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH)
        gThreadsAttached.fetch_add(1, std::memory_order_release);
}

}  // namespace

// The loader calls every pointer between .CRT$XLA and .CRT$XLZ (MinGW's TLS callback list).
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK ombrexOnThreadEvent = onThreadEvent;

namespace {

// Waits until a thread started after `before` threads had attached has attached itself; a
// thread that does not within a minute is not waited for longer.
void waitForAnotherThread(long before) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (gThreadsAttached.load(std::memory_order_acquire) == before &&
           GetTickCount64() < deadline)
        Sleep(1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const long before = gThreadsAttached.load(std::memory_order_acquire);
    {
        // Pushing a trace makes GoogleTest start the main thread's helper.
        testing::ScopedTrace startsHelper(__FILE__, __LINE__, "");
    }
    waitForAnotherThread(before);
    return RUN_ALL_TESTS();
}
