/*
 * Turns the text of environment variables into request time-outs, with defaults in place of what
 * is unset or invalid. The process-wide copy is built once through getenv, while loadSettings
 * takes its lookup as a parameter and can read from any other source.
 */
#include "platform/http/HttpSettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/base/RefusedSetting.h"

namespace ombrex::http {
namespace {

long readOne(const EnvironmentLookup& lookup, const char* name, long fallback) {
    const char* text = lookup(name);
    // Tested before parsing because parseTimeoutMs gives nothing for an empty text too, and the
    // variable would then be reported as refused.
    if (text == nullptr || *text == '\0') {
        Base::details::settingAccepted(name);
        return fallback;
    }
    if (const std::optional<long> value = parseTimeoutMs(text)) {
        Base::details::settingAccepted(name);
        return *value;
    }
    char instead[32];
    std::snprintf(instead, sizeof instead, "using %ld", fallback);
    Base::details::settingRefused(name, text, "not a positive whole number of milliseconds",
                                  instead);
    return fallback;
}

}  // namespace

std::optional<long> parseTimeoutMs(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return std::nullopt;
        }
        value = value * 10 + (*p - '0');
        // Tested after every digit, so value never exceeds 2147483647 before the next
        // multiplication and the 64-bit sum cannot overflow, however long the text.
        if (value > INT32_MAX) {
            return std::nullopt;
        }
    }
    // Catches "000" as well; other leading zeros pass, so "0050" gives 50.
    if (value == 0) {
        return std::nullopt;
    }
    return static_cast<long>(value);
}

Settings loadSettings(const EnvironmentLookup& lookup) {
    Settings result{};
    result.connectTimeoutMs = readOne(lookup, kConnectTimeoutVariable, kDefaultConnectTimeoutMs);
    result.totalTimeoutMs = readOne(lookup, kTotalTimeoutVariable, kDefaultTotalTimeoutMs);
    return result;
}

const Settings& settings() {
    static const Settings kSettings =
        loadSettings([](const char* name) -> const char* { return std::getenv(name); });
    return kSettings;
}

}  // namespace ombrex::http
