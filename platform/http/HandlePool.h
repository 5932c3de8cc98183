#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include <curl/curl.h>

#include "Foundation/Locks.h"
#include "platform/http/HttpSettings.h"

namespace ombrex::http {

// Where a request's body goes: appended to `body` up to `limit` bytes; a longer body sets
// `overflowed` and stops the transfer, and so does a body that memory cannot hold
// (`outOfMemory`). Each handle's write callback takes its own as its data.
struct BodySink {
    std::string* body;
    size_t limit;
    bool overflowed;
    bool outOfMemory;
};

// One libcurl easy handle with the options that never change between requests already set,
// and the buffer libcurl writes its error text into.
struct PooledHandle {
    static constexpr size_t kMostSockets = 8;

    CURL* curl = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    BodySink sink = {nullptr, 0, false, false};  // the write callback's data, set per request
    bool headerSeen = false;  // a header line (the status line first) came in this exchange
    // False while a request runs and after one that failed for a reason of the library's own
    // (memory, a refused option): such a handle is closed when it is given back, not reused.
    bool reusable = true;
    bool plainGet = true;  // the method options are a plain GET's (as in a new handle)
    pid_t owner = 0;       // the process that made it, and so the only one that may use it
    // The proxy options of the standard variables (useProxiesFor) and when they were read.
    std::chrono::steady_clock::time_point proxiesReadAt{};
    std::string httpProxy, httpsProxy;  // empty: no proxy
    enum class ProxyFor : unsigned char { Nothing, Http, Https } proxyFor = ProxyFor::Nothing;
    // The descriptors libcurl has open for this handle (its connections), as far as they fit.
    int sockets[kMostSockets] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Sets the handle's proxy options for a request to an http:// or (`https`) https:// address, as
// libcurl would read them from the standard variables for that request: the scheme's own
// variable ("http_proxy" in lower case only, "https_proxy" or "HTTPS_PROXY"), else "all_proxy"
// or "ALL_PROXY", and the exceptions of "no_proxy" or "NO_PROXY"; an empty variable counts as
// unset. The variables are read again when the last reading is over a second old, so that
// requests do not look through the environment five times each. False when libcurl refuses an
// option.
bool useProxiesFor(PooledHandle& handle, bool https);

// A pool of easy handles. A handle keeps its connections open after a request, so taking the
// most recently returned one reuses a warm keep-alive connection, and threads that run at the
// same time each get a handle (and a connection) of their own. The pool holds a user of
// libcurl's global initialisation for its whole life. Thread-safe.
//
// A process forked from the one that made a handle shares its connections: it never uses,
// closes or shuts down such a handle's connection (that would take answers meant for the other
// process, or end its TLS session), but drops its own descriptor of it and leaves the rest.
class HandlePool {
  public:
    // Gives a handle back to its pool when it goes out of scope.
    class Lease {
      public:
        Lease(HandlePool* pool, std::unique_ptr<PooledHandle> handle);
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        // False when no handle could be made.
        explicit operator bool() const { return handle_ != nullptr; }
        PooledHandle& operator*() const { return *handle_; }
        PooledHandle* operator->() const { return handle_.get(); }

      private:
        HandlePool* pool_;
        std::unique_ptr<PooledHandle> handle_;
    };

    // `maxIdle` bounds how many returned handles are kept; the others are closed.
    HandlePool(const Settings& settings, size_t maxIdle);
    ~HandlePool();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // A handle, taken from the pool or made afresh; an empty lease when libcurl cannot make one.
    Lease take();

  private:
    std::unique_ptr<PooledHandle> make() const;
    void giveBack(std::unique_ptr<PooledHandle> handle);
    static void close(std::unique_ptr<PooledHandle> handle);
    // Closes `handle` when this process made it, abandons it otherwise.
    static void dispose(std::unique_ptr<PooledHandle> handle);
    static void abandon(std::unique_ptr<PooledHandle> handle);

    const Settings settings_;
    const size_t maxIdle_;
    const bool curlReady_;
    detail::Mutex mutex_;
    std::vector<std::unique_ptr<PooledHandle>> idle_ OMBREX_GUARDED_BY(mutex_);
};

}  // namespace ombrex::http
