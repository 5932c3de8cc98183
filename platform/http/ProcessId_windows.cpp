#include "platform/http/ProcessId.h"

#include <unistd.h>

namespace ombrex::http {

// Windows has no fork, and its pid is read from the thread's own block.
pid_t thisProcess() noexcept {
    return getpid();
}

}  // namespace ombrex::http
