#pragma once

namespace ombrex::http {

// libcurl's process-wide initialisation, shared by counted users: the first acquire runs
// curl_global_init, the release of the last user runs curl_global_cleanup. libcurl does not
// make those two calls thread-safe, so one lock guards them. Every member is thread-safe and
// usable at any time of the process, exit included.
class CurlGlobal {
  public:
    // Adds a user; false (and no user added) when curl_global_init failed.
    static bool acquire();
    // Drops a user; does nothing when there is none.
    static void release();
    // The number of users now.
    static int users();
};

}  // namespace ombrex::http
