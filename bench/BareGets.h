#pragma once

#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace ombrex::bench {

// A bare libcurl GET of one address from one easy handle kept for its whole life (so one
// kept-alive connection), the body kept in memory. Each GET gives the handle its address again,
// as every report has its own.
//   Plain  libcurl's defaults beside CURLOPT_NOSIGNAL: the whole address as CURLOPT_URL.
//   Tuned  the options the library sets on its handles (protocols, no redirects, the path as
//          is, its time-outs, TCP keep-alive, an error buffer, no proxy), and the address as
//          the library gives it: "scheme://authority/" as CURLOPT_URL and the path and query
//          as CURLOPT_REQUEST_TARGET, both set for each GET. The floor of a report's delivery.
class BareGet {
  public:
    enum class Options { Plain, Tuned };

    BareGet(const std::string& address, Options options);
    ~BareGet();
    BareGet(const BareGet&) = delete;
    BareGet& operator=(const BareGet&) = delete;

    // One GET; false when libcurl failed.
    bool get();
    // The HTTP status of the last GET.
    long status() const;

  private:
    CURL* curl_;
    Options options_;
    std::string address_;  // Plain: the whole address; Tuned: "scheme://authority/"
    std::string target_;   // Tuned: the path and query
    std::string body_;
    char errorText_[CURL_ERROR_SIZE] = {};
};

// GETs of `address` per iteration (BareGet). The benchmark fails when a GET fails or the last
// one is not answered 200.
void bareGets(benchmark::State& state, const std::string& address,
              BareGet::Options options = BareGet::Options::Plain);

}  // namespace ombrex::bench
