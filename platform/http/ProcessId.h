#pragma once

#include <sys/types.h>

namespace ombrex::http {

// The id of the calling process, as getpid() gives it, mostly without a system call: the
// transport asks it for every request to tell whether its handles were made by this process or
// inherited through fork(). Thread-safe and usable at any time, exit included.
pid_t thisProcess() noexcept;

}  // namespace ombrex::http
