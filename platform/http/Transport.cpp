#include "platform/http/Transport.h"

#include <new>
#include <string>

#include "Foundation/KeptUntilUnload.h"
#include "platform/http/HandlePool.h"
#include "platform/http/HttpSettings.h"
#include "platform/http/RequestTarget.h"
#include "platform/http/SystemProxy.h"

namespace ombrex::http {
namespace {

// Idle handles kept for reuse, each with its open connections.
constexpr size_t kMaxIdleHandles = 16;

// Room for a request target on the stack: addresses up to about 1.3 KiB, every byte encoded.
constexpr size_t kTargetOnStack = 4096;

// Reports are still sent while static objects are destroyed at exit (the registry's), and the
// pool's own user of libcurl's initialisation keeps libcurl usable after others let go. It goes
// when the library is finalised, taking its handles and connections with it.
detail::KeptUntilUnload<HandlePool> g_pool;

HandlePool* pool() {
    return g_pool.get([] { return HandlePool(settings(), kMaxIdleHandles); });
}

bool applyMethod(CURL* curl, Method method) {
    // Back to a plain GET first: a handle keeps the method of its previous request.
    if (curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr)) != CURLE_OK) {
        return false;
    }
    switch (method) {
        case Method::Get:
            return true;
        case Method::Head:
            return curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
        case Method::Delete:
            return curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
        case Method::Post:
        case Method::Put:
            if (curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "") != CURLE_OK ||
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L) != CURLE_OK) {
                return false;
            }
            return method == Method::Post ||
                   curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT") == CURLE_OK;
    }
    return false;
}

// The failures where the service gave nothing back at all.
bool isNoAnswer(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return true;
        default:
            return false;
    }
}

// The failures of libcurl itself or of the library's use of it, not of the service: out of
// memory, a handle or option it will not work with.
bool isOwnFailure(CURLcode code) {
    switch (code) {
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return true;
        default:
            return false;
    }
}

// Why a request failed, in libcurl's words: its error text for the exchange, else the code's.
std::string errorOf(const PooledHandle& handle, CURLcode code) {
    return handle.errorText[0] != '\0' ? handle.errorText : curl_easy_strerror(code);
}

Response failure(Outcome outcome, std::string error) {
    Response response;
    response.outcome = outcome;
    response.error = std::move(error);
    return response;
}

}  // namespace

void prepare() {
    pool();
    systemProxy();  // a first reading, for reports made while the library is detached
}

Response perform(const Request& request) {
    if (!hasHttpScheme(request.address)) {
        return failure(Outcome::Rejected, "not sent: only http:// and https:// addresses are used");
    }
    HandlePool* handles = pool();
    if (!handles) {
        return failure(Outcome::Failed, "not sent: the library is being unloaded");
    }
    HandlePool::Lease handle = handles->take();
    if (!handle) {
        return failure(Outcome::Failed, "not sent: libcurl could not make a handle");
    }
    CURL* curl = handle->curl;
    // Until the exchange ends in a way that leaves the handle sound: an early return or an
    // exception below closes it rather than reusing it with half-set options.
    handle->reusable = false;

    Response response;
    handle->sink = BodySink{&response.body, request.bodyLimit, false, false};
    const BodySink& sink = handle->sink;
    // The target of a usual address is written on the stack in one pass (libcurl copies it);
    // a longer one is sized first.
    char onStack[kTargetOnStack];
    std::string onHeap;
    char* target = onStack;
    size_t targetSize = 0;
    if (3 * request.address.size() < sizeof onStack) {
        char* const end = writeRequestTarget(onStack, request.address);
        *end = '\0';
        targetSize = static_cast<size_t>(end - onStack);
    } else {
        onHeap = encodeRequestTarget(request.address);
        target = &onHeap[0];
        targetSize = onHeap.size();
    }
    const bool https = hasHttpsScheme(request.address);
    if (!useProxiesFor(*handle, https))
        return failure(Outcome::Failed, "not sent: libcurl refused the request's options");
    // libcurl parses the whole address and writes it out again a byte at a time twice (its copy
    // of the URL, the request line's "?query"): most of its work for a report's long address.
    // Where it would send the path and query exactly as they stand, it gets them as the request
    // target, which it copies into the request line, and only "scheme://authority/" as the URL.
    // Through an http proxy (not a tunnel) the request line holds the whole address: then, and
    // for any other address, libcurl gets all of it.
    char* const path =
        https || handle->httpProxy.empty() ? plainRequestPath(target, targetSize) : nullptr;
    if (curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, path) != CURLE_OK) {
        return failure(Outcome::Failed, "not sent: libcurl refused the request's options");
    }
    if (path != nullptr)
        path[1] = '\0';  // after libcurl's copy: the URL ends at the path's first '/'
    // The method's options are set only when they change: most requests are GETs.
    const bool methodKept = request.method == Method::Get && handle->plainGet;
    if (!methodKept)
        handle->plainGet = false;  // until they are all set
    if (curl_easy_setopt(curl, CURLOPT_URL, target) != CURLE_OK ||
        (!methodKept && !applyMethod(curl, request.method))) {
        return failure(Outcome::Failed, "not sent: libcurl refused the request's options");
    }
    handle->plainGet = request.method == Method::Get;

    handle->errorText[0] = '\0';
    handle->headerSeen = false;
    const CURLcode code = curl_easy_perform(curl);
    if (sink.outOfMemory)
        throw std::bad_alloc();  // the body's memory, as any allocation failure of a call
    // A transfer that never started leaves the status of the handle's previous exchange.
    if (handle->headerSeen)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);

    if (isOwnFailure(code)) {
        // Nothing the service did: no answer to judge, and the handle is not trusted again.
        response.outcome = Outcome::Failed;
        response.body.clear();
        response.error = errorOf(*handle, code);
        return response;
    }
    handle->reusable = true;
    if (code == CURLE_OK) {
        response.outcome = Outcome::Answered;
    } else if (sink.overflowed && request.overflow == Overflow::Cut) {
        response.outcome = Outcome::Answered;
        response.truncated = true;
    } else if (sink.overflowed) {
        response.outcome = Outcome::TooLong;
        response.body.clear();
        response.error = "answer longer than " + std::to_string(request.bodyLimit) + " bytes";
    } else {
        response.body.clear();
        response.error = errorOf(*handle, code);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // A service that keeps a request waiting (endless interim answers, headers
            // trickling in, a body cut short) is no better than one that never answers.
            response.outcome = Outcome::TimedOut;
        } else if (response.status != 0) {
            response.outcome = Outcome::Incomplete;
        } else if (isNoAnswer(code)) {
            response.outcome = Outcome::NoAnswer;
        } else {
            response.outcome = Outcome::Failed;
        }
    }
    return response;
}

}  // namespace ombrex::http
