#include "platform/base/RefusedSetting.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "Foundation/KeptUntilUnload.h"
#include "Foundation/Locks.h"
#include "platform/base/Log.h"

namespace Base {
namespace {

// The most of a refused value a line shows: a variable can be megabytes long.
constexpr size_t kValueShown = 4096;

struct Refusals {
    ombrex::detail::Mutex mutex;
    // Each setting's value last logged as refused; looked up by the name's text as it is.
    std::map<std::string, std::string, std::less<>> logged OMBREX_GUARDED_BY(mutex);
};

// Settings are read at exit too (a connection handle made for an exit-time report).
ombrex::detail::KeptUntilUnload<Refusals> g_refusals;

// Whether the refusal of `name` with `value` is not the one logged last for it.
bool isNewRefusal(const char* name, const std::string& value) {
    Refusals* refusals = g_refusals.get();
    if (refusals == nullptr)
        return true;  // the library is being unloaded: nothing is remembered any more
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(refusals->mutex);
    const auto [entry, added] = refusals->logged.try_emplace(name, value);
    if (added)
        return true;
    if (entry->second == value)
        return false;
    entry->second = value;
    return true;
}

}  // namespace

void details::settingRefused(const char* name, const char* text, const char* why,
                             const char* instead) noexcept {
    try {
        const std::string value(text);
        if (!isNewRefusal(name, value))
            return;
        std::string shown = value.substr(0, kValueShown);
        if (value.size() > kValueShown)
            shown += "... (" + std::to_string(value.size()) + " bytes)";
        OMBREX_LOG_WARN("%s=\"%s\" is not used: %s; %s", name, shown.c_str(), why, instead);
    } catch (...) {
        // Out of memory: the line is dropped, the setting is still refused.
    }
}

void details::settingAccepted(const char* name) noexcept {
    Refusals* refusals = g_refusals.get();
    if (refusals == nullptr)
        return;
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(refusals->mutex);
    const auto entry = refusals->logged.find(name);
    if (entry != refusals->logged.end())
        refusals->logged.erase(entry);
}

}  // namespace Base
