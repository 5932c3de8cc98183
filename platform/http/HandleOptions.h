#pragma once

#include <curl/curl.h>

// The options of a pooled handle that differ by platform (HandleOptions_posix.cpp,
// HandleOptions_windows.cpp).
namespace ombrex::http {

struct PooledHandle;

// Makes libcurl open and close the handle's sockets through callbacks that note their
// descriptors in the handle (PooledHandle::sockets), so that a forked child can close its
// copies without touching the connections. Where there is no fork, nothing is set. False when
// libcurl refuses an option.
bool applySocketTracking(PooledHandle& handle);

// Closes this process's descriptors of the handle's connections (of a handle inherited through
// fork), leaving the connections to the process that made them.
void closeTrackedSockets(PooledHandle& handle) noexcept;

// Makes the handle verify servers against the certificates of `caFile` alone. False when
// libcurl refuses an option.
bool applyCaFileOnly(CURL* curl, const char* caFile);

}  // namespace ombrex::http
