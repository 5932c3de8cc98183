#include "bench/BareGets.h"

#include <curl/curl.h>

namespace ombrex::bench {
namespace {

size_t keepBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

void bareGets(benchmark::State& state, const std::string& address) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    for (auto _ : state) {
        body.clear();
        // Each report has an address of its own, so a client sending reports gives libcurl
        // the address of each request, as the library does.
        if (curl_easy_setopt(curl, CURLOPT_URL, address.c_str()) != CURLE_OK ||
            curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("bare GET failed");
            break;
        }
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (status != 200 && !state.error_occurred())
        state.SkipWithError("bare GET not answered 200");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace ombrex::bench
