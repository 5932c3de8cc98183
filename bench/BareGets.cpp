#include "bench/BareGets.h"

namespace ombrex::bench {
namespace {

size_t keepBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The library's fixed options (platform/http/HandlePool.cpp) with the default time-outs, and
// its proxy options as set when no proxy variable is set.
void applyLibraryOptions(CURL* curl, char* errorText) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
}

}  // namespace

BareGet::BareGet(const std::string& address, Options options)
    : curl_(curl_easy_init()), options_(options), address_(address) {
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &keepBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    if (options_ == Options::Tuned) {
        applyLibraryOptions(curl_, errorText_);
        const size_t authority = address.find("://");
        const size_t path = address.find('/', authority == std::string::npos ? 0 : authority + 3);
        target_ = path == std::string::npos ? "/" : address.substr(path);
        address_ = address.substr(0, path == std::string::npos ? address.size() : path) + "/";
    }
}

BareGet::~BareGet() {
    curl_easy_cleanup(curl_);
}

bool BareGet::get() {
    body_.clear();
    if (options_ == Options::Tuned &&
        curl_easy_setopt(curl_, CURLOPT_REQUEST_TARGET, target_.c_str()) != CURLE_OK)
        return false;
    return curl_easy_setopt(curl_, CURLOPT_URL, address_.c_str()) == CURLE_OK &&
           curl_easy_perform(curl_) == CURLE_OK;
}

long BareGet::status() const {
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

void bareGets(benchmark::State& state, const std::string& address, BareGet::Options options) {
    BareGet bare(address, options);
    for (auto _ : state) {
        if (!bare.get()) {
            state.SkipWithError("bare GET failed");
            break;
        }
    }
    if (bare.status() != 200 && !state.error_occurred())
        state.SkipWithError("bare GET not answered 200");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace ombrex::bench
