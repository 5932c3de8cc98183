#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombrex::http {

// Proxy options as libcurl takes them: the proxy of http:// and of https:// addresses (empty:
// none) and the no-proxy list.
struct ProxySettings {
    std::string http;
    std::string https;
    std::string noProxy;
};

// Windows' static proxy settings in libcurl's terms. `proxy` is one proxy for every scheme
// ("host:port") or a list of "scheme=host:port" entries; `bypass` lists names and addresses
// separated by ';', blanks or ','. Bypass entries become libcurl's: "*.example.com" ->
// ".example.com" (the domain and the names under it), "*" -> "*", an IPv4 address ending in
// ".*" -> its range ("192.0.2.*" -> "192.0.2.0/24"), others as they are. What libcurl's list
// cannot say ("<local>", names without a dot; other wildcards) is left out and added to
// `dropped`.
ProxySettings translateSystemProxy(const std::string& proxy, const std::string& bypass,
                                   std::vector<std::string>& dropped);

// The current user's static proxy settings in libcurl's terms, or nothing when the system has
// none (no proxy set, or not Windows). Read from the system at most once a second; while the
// library is unloaded or the process exits (under the loader lock) the system is not asked and
// the last reading is given. An automatic configuration (a script's address or automatic
// discovery) is not followed: one log line says so when the settings name one. Thread-safe.
std::optional<ProxySettings> systemProxy();

}  // namespace ombrex::http
