#pragma once

#include <functional>
#include <optional>

namespace ombrex::http {

// Time-outs of every HTTP request the library makes, in milliseconds.
struct Settings {
    long connectTimeoutMs;
    long totalTimeoutMs;
};

inline constexpr long kDefaultConnectTimeoutMs = 2000;
inline constexpr long kDefaultTotalTimeoutMs = 5000;
inline constexpr const char* kConnectTimeoutVariable = "OMBREX_HTTP_CONNECT_TIMEOUT_MS";
inline constexpr const char* kTotalTimeoutVariable = "OMBREX_HTTP_TIMEOUT_MS";
// A PEM file of CA certificates that https services are verified against instead of the
// system's; read whenever a connection handle is made.
inline constexpr const char* kCaFileVariable = "OMBREX_HTTP_CA_FILE";

// A time-out text: decimal digits only, with a value from 1 to 2147483647. Anything else
// (sign, blank, other character, zero, overflow) gives nothing.
std::optional<long> parseTimeoutMs(const char* text);

// Looks a variable up by name and gives its text, or null when it is not set (getenv's shape).
using EnvironmentLookup = std::function<const char*(const char*)>;

// Reads both settings through `lookup`. An unset or empty variable gives its default; an
// invalid one gives its default and writes one Warn line naming the variable, its text and the
// default (Base::details::settingRefused).
Settings loadSettings(const EnvironmentLookup& lookup);

// The settings in use in this process: read from the environment on the first call, then kept
// for the life of the process. Thread-safe.
const Settings& settings();

}  // namespace ombrex::http
