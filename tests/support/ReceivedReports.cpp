#include "tests/support/ReceivedReports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace ombrex::test {

const std::vector<std::string>& subReportKeys() {
    static const std::vector<std::string> keys{"systemName", "cpuId",   "clientType", "clnver",
                                               "uuid",       "sdkuuid", "seq",        "sbt",
                                               "via",        "sst",     "flow"};
    return keys;
}

const std::vector<std::string>& masterReportKeys() {
    static const std::vector<std::string> keys{
        "systemName", "cpuId",   "clientType", "display_t", "stop_t",  "data_t",
        "clnver",     "start_t", "cn",         "sn",        "r",       "v1",
        "pw",         "via",     "uuid",       "repr",      "playtype"};
    return keys;
}

std::vector<std::string> paramKeys(const ReceivedRequest& request) {
    std::vector<std::string> keys;
    keys.reserve(request.params.size());
    for (const auto& [key, value] : request.params) {
        keys.push_back(key);
    }
    return keys;
}

std::optional<std::string> param(const ReceivedRequest& request, const std::string& key) {
    for (const auto& [name, value] : request.params) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

std::string valueOf(const ReceivedRequest& request, const std::string& key) {
    return param(request, key).value_or("<missing>");
}

std::vector<ReceivedRequest> reportsTo(const std::vector<ReceivedRequest>& requests,
                                       const std::string& table) {
    std::vector<ReceivedRequest> found;
    for (const ReceivedRequest& request : requests) {
        if (param(request, "systemName") == table) {
            found.push_back(request);
        }
    }
    return found;
}

void expectReportedOpen(const ReceivedRequest& master) {
    EXPECT_EQ(valueOf(master, "systemName"), kMasterTable) << master.target;
    EXPECT_EQ(valueOf(master, "stop_t"), "") << master.target;
    EXPECT_EQ(valueOf(master, "pw"), "") << master.target;
    EXPECT_EQ(valueOf(master, "via"), "-1") << master.target;
}

std::optional<int64_t> stampValue(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(text);
}

int64_t wallClockMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string uniqueKey(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace ombrex::test
