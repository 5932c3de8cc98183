#include "platform/http/ProcessId.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <utility>

#include "Foundation/KeptUntilUnload.h"

namespace ombrex::http {

namespace {

// The pid is kept in a page that the kernel hands a forked child as zeros (MADV_WIPEONFORK,
// Linux 4.14 and later), so a child finds it unset and asks again, whichever way it was forked.
// Without the page (a kernel that refuses, or the library being unloaded) every call asks.
class PidPage {
  public:
    PidPage() noexcept {
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pageSize < static_cast<long>(sizeof(std::atomic<pid_t>)))
            return;
        const size_t size = static_cast<size_t>(pageSize);
        void* const page =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return;
        if (madvise(page, size, MADV_WIPEONFORK) != 0) {
            munmap(page, size);
            return;
        }
        size_ = size;
        slot_ = new (page) std::atomic<pid_t>(0);
    }
    PidPage(PidPage&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PidPage(const PidPage&) = delete;
    PidPage& operator=(const PidPage&) = delete;
    PidPage& operator=(PidPage&&) = delete;
    ~PidPage() {
        if (slot_ != nullptr)
            munmap(slot_, size_);
    }

    // The slot, or null when there is no page.
    std::atomic<pid_t>* slot() const noexcept { return slot_; }

  private:
    std::atomic<pid_t>* slot_ = nullptr;
    size_t size_ = 0;
};

// Set up by the transport before its first request and unmapped when the library is finalised.
detail::KeptUntilUnload<PidPage> g_page;

}  // namespace

pid_t thisProcess() noexcept {
    PidPage* const page = g_page.get([] { return PidPage(); });
    std::atomic<pid_t>* const slot = page != nullptr ? page->slot() : nullptr;
    if (slot == nullptr)
        return getpid();
    pid_t pid = slot->load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        slot->store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace ombrex::http
