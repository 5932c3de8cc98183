#include "platform/http/ProcessId.h"

#include <unistd.h>

#if !defined(_WIN32)
#include <sys/mman.h>

#include <atomic>
#include <new>
#endif

namespace ombrex::http {

#if defined(_WIN32)
// Windows has no fork, and its pid is read from the thread's own block.
pid_t thisProcess() noexcept {
    return getpid();
}
#else
namespace {

// The pid is kept in a page that the kernel hands a forked child as zeros (MADV_WIPEONFORK,
// Linux 4.14 and later), so a child finds it unset and asks again, whichever way it was forked.
// Null where the kernel refuses: then every call asks.
std::atomic<pid_t>* pidSlot() noexcept {
    static std::atomic<pid_t>* const slot = []() noexcept -> std::atomic<pid_t>* {
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pageSize < static_cast<long>(sizeof(std::atomic<pid_t>)))
            return nullptr;
        const size_t size = static_cast<size_t>(pageSize);
        void* const page =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return nullptr;
        if (madvise(page, size, MADV_WIPEONFORK) != 0) {
            munmap(page, size);
            return nullptr;
        }
        // Kept for the life of the process: nothing unmaps it, so it serves at exit too.
        return new (page) std::atomic<pid_t>(0);
    }();
    return slot;
}

}  // namespace

pid_t thisProcess() noexcept {
    std::atomic<pid_t>* const slot = pidSlot();
    if (slot == nullptr)
        return getpid();
    pid_t pid = slot->load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        slot->store(pid, std::memory_order_relaxed);
    }
    return pid;
}
#endif

}  // namespace ombrex::http
